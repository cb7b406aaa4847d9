// An input log's pointer event in one call, for the tests that feed logs to the planners.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "input/mouse_event.h"

namespace velkaro::test {

// The event `type` at `t` ms from the recording's start, at (x, y).
inline MouseEvent mouse_event(std::uint64_t t, int x, int y, std::string type) {
    MouseEvent e;
    e.t = t;
    e.x = x;
    e.y = y;
    e.type = std::move(type);
    return e;
}

// The same at a point between pixels (a glide, a caret's edge): rounded to the nearest pixel
// as the hook logs it.
inline MouseEvent mouse_event_near(std::uint64_t t, double x, double y, std::string type) {
    return mouse_event(t, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), std::move(type));
}

}  // namespace velkaro::test
