// Replays a recording's pen log into timed drawing items (in output pixels) and board
// spans for the editor and the export.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "util/json.h"

namespace velkaro::input {

// Maps a point in input-log coordinates to output pixels.
using PenPointMap = std::function<std::pair<double, double>(double, double)>;

// {"captured", "exclude_failed", "items", "boards", "last"}; nothing when the file cannot
// be read or parsed, its root is not an object or its "ops" is not an array.
std::optional<Json> load_pen_log(const std::filesystem::path& path, const PenPointMap& map, double scale);
// The same for an already parsed pen log.
std::optional<Json> replay_pen_log(const Json& log, const PenPointMap& map, double scale);

}  // namespace velkaro::input
