// Custom styles: style packs (a ZIP holding "manifest.json" and SVG/PNG templates), the
// style store ("styles/<id>" in the application data folder), import from a path or
// from bytes, export into an editable folder, listing and deletion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::workshop {

namespace fs = std::filesystem;

// Limits of a pack: entries, bytes of one entry, bytes in all, inflation ratio.
inline constexpr std::uint64_t kStylePackMaxEntries = 512;
inline constexpr std::uint64_t kStylePackMaxEntryBytes = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kStylePackMaxTotalBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kStylePackMaxRatio = 200;
inline constexpr std::size_t kStylePackMaxBytesArg = 64u * 1024 * 1024;

// `base` joined with the relative text ("\" taken as "/"); nothing for a drive, a root,
// ".." or a text without a normal name.
std::optional<fs::path> safe_join(const fs::path& base, std::string_view text);
bool is_valid_style_id(std::string_view id);

Result<Json> import_style_pack(const fs::path& data_dir, const fs::path& pack);
Result<Json> import_style_pack_bytes(const fs::path& data_dir, std::string_view file_name, std::vector<std::uint8_t> bytes);
Result<Json> export_style_pack(const fs::path& data_dir, std::string_view style_id, std::string_view templates_json);
Json get_custom_styles(const fs::path& data_dir);
Result<Json> delete_custom_style(const fs::path& data_dir, std::string_view style_id);

}  // namespace velkaro::workshop
