// The two X11 questions this module asks, kept apart so that no other file of the
// module sees the X headers (their macros clash with ordinary names).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace velkaro::settings::x11 {

// The default screen's size in pixels; nothing without a display.
std::optional<std::pair<int, int>> screen_size();

// Milliseconds since the last keyboard or mouse input (screen saver extension).
std::optional<std::uint64_t> idle_ms();

}  // namespace velkaro::settings::x11
