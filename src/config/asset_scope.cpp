// The asset protocol's scope: the default globs and the folders added to them.
#include "config/asset_scope.h"

#include <optional>
#include <system_error>

#include "config/glob.h"

namespace velkaro::config {
namespace fs = std::filesystem;

namespace {

// The folder's real location as a glob prefix, or nothing when it is unknown.
std::optional<std::string> folder_prefix(const fs::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    std::string text = real.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return escape_glob(text);
}

std::optional<std::string> expand(std::string_view pattern, const AssetScopeFolders& folders) {
    auto with = [&](std::string_view variable, const fs::path& folder) -> std::optional<std::optional<std::string>> {
        if (!pattern.starts_with(variable)) return std::nullopt;
        const std::string_view rest = pattern.substr(variable.size());
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        auto prefix = folder_prefix(folder);
        if (!prefix) return std::optional<std::string>{};
        return std::optional<std::string>{*prefix + std::string(rest)};
    };
    if (auto r = with(kAppDataVariable, folders.app_data)) return *r;
    if (auto r = with(kRecordingsVariable, folders.recordings)) return *r;
    if (pattern.starts_with("$")) return std::nullopt;  // an unknown variable admits nothing
    return std::string(pattern);
}

}  // namespace

std::vector<std::string> default_asset_protocol_scope() {
    return {std::string(kAppDataVariable) + "/**", std::string(kRecordingsVariable) + "/**"};
}

void allow_asset_folder(std::vector<std::string>& scope, const fs::path& folder) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(folder, ec);
    if (ec) real = folder.lexically_normal();
    std::string text = real.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    scope.push_back(escape_glob(text) + "/**");
}

Result<fs::path> check_asset_path(const std::vector<std::string>& scope, const fs::path& requested,
                                  const AssetScopeFolders& folders) {
    if (!requested.is_absolute()) return fail("asset path is not absolute: {}", requested.string());
    std::error_code ec;
    const fs::path real = fs::canonical(requested, ec);
    if (ec) return fail("asset not found: {}", requested.string());
    if (!fs::is_regular_file(real, ec)) return fail("asset is not a file: {}", requested.string());
    const std::string text = real.generic_string();
    for (const auto& pattern : scope) {
        auto expanded = expand(pattern, folders);
        if (!expanded) continue;
        auto glob = GlobPattern::parse(*expanded, GlobPattern::Mode::Path);
        if (glob && glob->matches(text)) return real;
    }
    return fail("asset path not allowed: {}", requested.string());
}

}  // namespace velkaro::config
