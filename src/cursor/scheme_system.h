// The scheme core's side of the system cursors: applying a scheme, restoring the
// defaults, the base size, one custom system cursor, the active-cursor lookups and the
// save of the current system cursors as a scheme. The system cursors themselves sit
// behind platform/system_cursors.h.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/app.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {
struct AppState;
}

namespace velkaro::cursor {

// {"success":true,"effects":...} / {"success":false,"error":...} or an error text.
Result<Json> apply_cursor_scheme(app::AppHandle app, app::AppState& state, const Json& payload);
// {"success":true} or {"success":false,"error":...}.
Json reset_system_cursors();
// {"success":true,"size":n,"applied":k}; {"success":false,...,"error"} when no cursor
// could be installed; or an error text.
Result<Json> resize_system_cursors(app::AppState& state, const Json& payload);
Json read_cursor_base_size(const app::AppState& state);
Json read_active_scheme_id(const app::AppState& state);
// {"success":true,"path":p} / {"success":false,"error":...} or an error text.
Result<Json> apply_one_system_cursor(app::AppState& state, const Json& payload);

// The system cursor value for an apply_system_cursor type (case-insensitive).
std::string_view system_cursor_value_for_type(std::string_view type);

// "<SystemRoot or C:\Windows>\Cursors".
std::string system_cursors_dir();
std::filesystem::path windows_default_cursor_file(std::string_view kind);
// Trims white space and quotes; expands %SystemRoot%/%windir% when set.
std::string expand_cursor_path(std::string_view path);
std::optional<std::filesystem::path> current_windows_cursor_file(std::string_view kind);
std::optional<std::filesystem::path> find_scheme_cursor_file(const std::filesystem::path& data_dir,
                                                             std::string_view scheme_id, std::string_view kind);
// The default/text/link asset search of the active-cursor queries.
Json active_cursor_asset(const app::AppState& state, std::string_view kind);

// Registry listing helpers ("reg query" form).
std::vector<std::string> split_registry_line(std::string_view line);
std::vector<std::string> words_after_first(std::string_view text);
// Value name -> data. The data keeps its own spacing (only the type word and the
// separator run after it are removed).
std::map<std::string, std::string> parse_registry_listing(std::string_view text);

// Copies the current system cursor files into a new scheme; "NO_CHANGES" when none.
Result<std::filesystem::path> save_system_cursors_as_scheme(const std::filesystem::path& data_dir,
                                                            const std::string& name);

}  // namespace velkaro::cursor
