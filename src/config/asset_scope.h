// The files that pages may load through the asset protocol. Patterns are path globs;
// a pattern may begin with "$APPDATA" or "$RECORDINGS", which stand for the folders the
// caller passes in when checking. The scope is a list the caller can extend.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::config {

inline constexpr std::string_view kAppDataVariable = "$APPDATA";
inline constexpr std::string_view kRecordingsVariable = "$RECORDINGS";

// The folders the variables stand for (an empty one matches nothing).
struct AssetScopeFolders {
    std::filesystem::path app_data;
    std::filesystem::path recordings;
};

// The scope every page gets: the application data folder and the recordings folder.
std::vector<std::string> default_asset_protocol_scope();

// Adds a folder and everything below it (the folder's name is matched literally).
void allow_asset_folder(std::vector<std::string>& scope, const std::filesystem::path& folder);

// The real file a request may read: an absolute path to an existing file whose real
// location (links resolved) lies inside the scope. Fails otherwise.
Result<std::filesystem::path> check_asset_path(const std::vector<std::string>& scope,
                                               const std::filesystem::path& requested,
                                               const AssetScopeFolders& folders);

}  // namespace velkaro::config
