// The automatic project writer: projects that features write without the user picking
// the place ("quickedit" saves, the all-day recording's clips). It marks them with
// `autoSavedBy` and never replaces a file the user owns (one without that mark, one it
// cannot read, or the project the editor has open): it writes "<stem>-<n>.<ext>" beside
// it instead and answers the path it really wrote. Writes go through a temporary file in
// the same folder, so a failed save never leaves a half-written project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/project_text.h"
#include "util/result.h"

namespace velkaro::settings {

// Comparison form of a project path: "/" as "\", ASCII lower case, no "\\?\" prefix.
std::string normalize_project_path(std::string_view path);

// Whether the writer may replace `candidate`: it is missing, or it is an automatically
// written project that is not the protected (open) one.
bool may_replace_auto_project(const std::optional<std::string>& protected_path,
                              const std::filesystem::path& candidate);

// "<stem>-<n>.<ext>" beside `requested` ("velkaro" when the name has no extension).
std::filesystem::path numbered_project_name(const std::filesystem::path& requested, long long n);

// Writes the project and returns the path written. `requested` is a real path (its folder
// is reached with no link on the way, or the save is refused), the names are all placed in
// that folder as it was opened. Errors: "project data is not JSON: {}",
// "project data is not a JSON object", "Failed to save project: {}".
Result<std::string> save_auto_project(const std::filesystem::path& requested, std::string_view text,
                                      std::string_view tag, const std::optional<std::string>& protected_path);

}  // namespace velkaro::settings
