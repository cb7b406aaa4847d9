// The World of Warcraft client flavour of a log, named from its path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro::analysis {

// "正式服", "泰坦怀旧服", "60 怀旧服", "怀旧服" or "无限服" by the flavour folder
// ("\_retail_\", "\_classic_titan_\", ...) the path runs through; ASCII case and the kind
// of slash do not matter. Nothing when no flavour folder is followed by a separator.
std::optional<std::string> detect_wow_client_flavor(std::string_view path);

}  // namespace velkaro::analysis
