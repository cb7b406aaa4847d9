// Cursor scheme folders: the "cursors" folder of the data folder, one sub-folder per
// scheme (its name is the scheme id), the 17 cursor roles with their file stems, meta.json,
// and the guarded paths through which every page-sent id or file name passes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::cursor {

namespace fs = std::filesystem;

struct SchemeRole {
    std::string_view stem;           // file stem in a scheme folder, and the role's name
    std::string_view alt;            // alternative stem ("" when none)
    std::string_view windows_value;  // the system cursor value the role stands for
};

// The 17 roles in listing order.
const std::array<SchemeRole, 17>& scheme_roles();

inline constexpr std::string_view kMetaFile = "meta.json";
inline constexpr std::string_view kDefaultSchemeName = "Custom Scheme";
inline constexpr std::string_view kDefaultUtilityStyle = "Classic";
inline constexpr std::string_view kMakerName = "Velkaro";
inline constexpr std::string_view kMakerUrl = "https://velkaro.app";

// ---- Guarded paths ------------------------------------------------------------------

// The id unchanged, or "Security Error: Invalid scheme ID format (Path Traversal blocked)".
Result<std::string> validate_scheme_id(std::string_view id);

// data/cursors, created when missing and made canonical.
Result<fs::path> cursors_root_dir(const fs::path& data_dir);

// cursors/<id> (need not exist), never outside the cursors folder.
Result<fs::path> resolve_scheme_dir(const fs::path& data_dir, std::string_view id);

// cursors/<id>/<name>: a plain name (no "/", "\" or ".."), never outside the cursors folder.
Result<fs::path> resolve_scheme_file(const fs::path& data_dir, std::string_view id, std::string_view name);

// The role stem for a page's cursor type: first character upper-cased; nothing for an
// empty type or one holding "/", "\" or "..".
std::optional<std::string> role_from_type(std::string_view type);

// ---- Files ----------------------------------------------------------------------------

// True when <stem>.png, .cur or .ani exists in the folder.
bool role_file_exists(const fs::path& dir, std::string_view stem);
// The stem a role uses in `dir` (own stem first, then the alternative), or nothing.
std::optional<std::string> resolve_role_stem(const fs::path& dir, const SchemeRole& role);

// The click point from a .cur file's first entry / the first "icon" chunk of an .ani.
std::optional<Json> hotspot_from_cur_file(std::span<const std::uint8_t> bytes);
std::optional<Json> hotspot_from_ani_file(std::span<const std::uint8_t> bytes);

// True for animated cursor bytes: longer than 12 bytes, "RIFF" at 0 and "ACON" at 8.
bool is_ani_bytes(std::span<const std::uint8_t> bytes);

// Whole file, or the system's error text.
Result<std::vector<std::uint8_t>> read_file(const fs::path& path);
// Writes a whole file through a unique temporary sibling and a rename.
Result<void> write_file_replacing(const fs::path& path, std::span<const std::uint8_t> bytes);

// ---- meta.json ----------------------------------------------------------------------

// The parsed meta.json when it is a JSON object; nothing when missing or broken.
std::optional<Json> read_scheme_meta(const fs::path& dir);

enum class MetaState { Missing, Object, NotObject, Broken };
struct MetaRead {
    MetaState state = MetaState::Missing;
    Json value;  // the parsed value (Object / NotObject)
};
MetaRead read_scheme_meta_file(const fs::path& dir);

// Pretty-printed (2 spaces), written through a temporary file and a rename.
Result<void> write_scheme_json_atomic(const fs::path& target, const Json& value);

// ---- Page values ---------------------------------------------------------------------

// Cursor bytes from a page: base64 text (lenient) or an array of byte numbers.
std::vector<std::uint8_t> read_cursor_bytes(const Json& value);
// The bytes of an image data URL (the base64 after the first ","); nothing when absent
// or not decodable.
std::optional<std::vector<std::uint8_t>> decode_image_string(const Json& value);

std::vector<std::string> normalize_scheme_tags(const Json* tags);
// groups (array) or else group (string), trimmed, cut to 30 characters, deduplicated.
std::vector<std::string> normalize_scheme_groups(const Json* groups, const Json* group);
// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string first_utf8_chars(std::string_view s, std::size_t n);
// Unicode white space (White_Space property) removed at both ends.
std::string trim_unicode_space(std::string_view s);
// At most `max` bytes, never cut inside a UTF-8 character.
std::string cut_utf8_bytes(std::string_view s, std::size_t max);
// A designer link: 8..256 bytes starting with "https://".
bool is_valid_designer_url(std::string_view url);

std::string data_url_png(std::span<const std::uint8_t> bytes);

// ---- New schemes ---------------------------------------------------------------------

// A new, empty staging folder inside the cursors folder (not listed: it lacks the
// "scheme_" prefix). Move it into place with `publish_scheme_folder`.
Result<fs::path> make_staging_folder(const fs::path& cursors_root);
// A new id "scheme_<ms>" that no folder of the cursors folder has and this process never
// gave out before (the clock value is bumped on a clash).
std::string new_scheme_id(const fs::path& cursors_root);
// Renames the staging folder to cursors/<id>; fails (and leaves the staging folder) when
// that folder appeared meanwhile.
Result<void> publish_scheme_folder(const fs::path& cursors_root, const fs::path& staging, std::string_view id);

// Removes a folder tree and logs a failure.
void remove_folder_quietly(const fs::path& dir);

}  // namespace velkaro::cursor
