// Naming the WoW client flavour from a log's path.
#include "analysis/wow_flavor.h"

#include <utility>

#include "util/text.h"

namespace velkaro::analysis {

std::optional<std::string> detect_wow_client_flavor(std::string_view path) {
    std::string p = ascii_lower(path);
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    static constexpr std::pair<std::string_view, std::string_view> kMarkers[] = {
        {"\\_retail_\\", "正式服"},       {"\\_classic_titan_\\", "泰坦怀旧服"},
        {"\\_classic_era_\\", "60 怀旧服"}, {"\\_classic_\\", "怀旧服"},
        {"\\_forever_\\", "无限服"},      {"\\_cn_beta_\\", "无限服"},
    };
    for (const auto& [marker, label] : kMarkers) {
        if (p.find(marker) != std::string::npos) return std::string(label);
    }
    return std::nullopt;
}

}  // namespace velkaro::analysis
