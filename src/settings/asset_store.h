// The asset store: large images and sounds that pages put into the settings as data URLs
// live as content-named files in "<data dir>/assets", and the documents hold
// "velkaro-asset://<name>" references in their place. Also the assets location: where
// large downloaded data ("tts", "asr") lives, named by "assets_location.txt".
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kernel/app.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

inline constexpr std::string_view kAssetRefPrefix = "velkaro-asset://";
inline constexpr std::string_view kAssetsLocationFile = "assets_location.txt";
// Data URLs shorter than this stay inside the documents.
inline constexpr std::size_t kOutlineMinBytes = 1024;
// Unreferenced store files older than this are removed at start.
inline constexpr long long kAssetGcAgeSeconds = 3600;

// The assets location: the folder "assets_location.txt" in `app_data_dir` names when it
// is an existing folder, else `app_data_dir`. Read anew at every call.
std::filesystem::path get_data_dir(const std::filesystem::path& app_data_dir);
// The same for the running program's application data folder.
std::filesystem::path get_data_dir();

// `folder` / "assets".
std::filesystem::path assets_dir_in(const std::filesystem::path& folder);

// 1 to 64 bytes of ASCII letters, digits, ".", "-", "_", without "..".
bool is_valid_asset_name(std::string_view name);

// The reference for a base64 data URL of a kind the store takes and of at least 1024
// bytes, after writing its bytes to the store (once per content); nothing otherwise.
std::optional<std::string> store_data_url(std::string_view text, const std::filesystem::path& store);

// Replaces every eligible data URL in the value (any depth) by its reference. True when
// at least one was replaced.
bool outline_data_urls(Json& value, const std::filesystem::path& store);

// Replaces every reference to a readable store file of a known kind by a data URL.
void inline_asset_refs(Json& value, const std::filesystem::path& store);

// Adds the name part of every string that begins with the reference prefix.
void collect_asset_refs(const Json& value, std::set<std::string>& names);

// The bytes of one store file; errors "Invalid asset name: {}" and
// "Failed to read asset {}: {}".
Result<std::string> read_asset_file(const std::filesystem::path& store, std::string_view name);

// The start-up job: moves data URLs still embedded in the settings into the store (and
// writes the settings at once when something moved), then removes store files that the
// settings do not reference and that are older than an hour. `now` is for tests.
struct AssetGcReport {
    bool migrated = false;
    int removed = 0;
};
AssetGcReport migrate_embedded_assets(app::AppHandle app);

}  // namespace velkaro::settings
