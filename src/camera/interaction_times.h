// When a recording's user acted: the times of interaction events (clicks, keys, scrolls)
// and of bursts of pointer movement, the anchors the camera and the beats plan around.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "input/mouse_event.h"

namespace velkaro {

// True for exactly "click", "rclick", "mclick", "scroll", "keydown", "mousedown",
// "ctrl_scroll".
bool is_interaction_type(std::string_view type);

// Sorted times of interaction events and of movement bursts (80 px of cursor path
// inside a 500 ms window).
std::vector<std::uint64_t> collect_interaction_times(const std::vector<MouseEvent>& events);
std::vector<std::uint64_t> collect_interaction_times(const std::vector<const MouseEvent*>& events);

}  // namespace velkaro
