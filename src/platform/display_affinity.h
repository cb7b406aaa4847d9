// Keeping a top-level window out of screen captures. A stand-in here: the affinity of
// each window (found by its title) is kept in memory, so the recording's own logic runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::platform {

// Registers a window by title as present (the stand-in's window list).
void standin_register_window(std::string_view title, bool present);
// Whether a top-level window with exactly that title exists.
bool window_with_title_exists(std::string_view title);
// Sets the window's capture exclusion; fails when no such window exists.
Result<void> set_window_capture_excluded(std::string_view title, bool excluded);
// The current exclusion of a window, if it exists.
std::optional<bool> window_capture_excluded(std::string_view title);

}  // namespace velkaro::platform
