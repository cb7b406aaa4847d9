// The scheme listing and the origin classification of a scheme.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/json.h"

namespace velkaro::cursor {

// All schemes under data/cursors (or the one named `scheme_id`): user schemes newest
// first, built-ins after them, built-ins shadowed by a user scheme of the same name left out.
Json list_cursor_schemes(const std::filesystem::path& data_dir, bool full, const std::optional<std::string>& scheme_id);

// "builtin", "ai", "import", "editor", "workshop", "creator" or "mine".
std::string scheme_source_kind(std::string_view id, const std::filesystem::path& dir);

}  // namespace velkaro::cursor
