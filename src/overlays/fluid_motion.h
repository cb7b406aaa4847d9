// The fluid wallpaper's cursor motion model: smoothed velocity, speed and heading, the
// head point behind the cursor tip, the 32-point wake polyline and the 256-slot ripple
// ring, updated once per rendered frame. Plain arithmetic, owned by the render thread.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>

namespace velkaro::overlays {

struct Vec2 {
    float x = 0, y = 0;
};

struct FluidMotionState {
    using Instant = std::chrono::steady_clock::time_point;

    Instant last_move;
    std::array<Vec2, 32> wake_points{};
    std::array<float, 32> wake_times{};
    std::array<Vec2, 256> ripple_points{};
    std::array<float, 256> ripple_times{};
    std::size_t ripple_next = 0;
    Vec2 prev_cursor{};
    Vec2 velocity{};
    float speed = 0;
    Vec2 direction{NAN, NAN};
    float heading = -3.14159265f / 2;
    float last_ripple_time = -100;
    Vec2 last_ripple_pos{};
    float screen_h = 0;
    float cursor_size = 32;
    Vec2 head{};
    bool has_prev = false;
    bool trail_ready = false;

    FluidMotionState(float screen_height, float cursor_px, Instant now);
};

void reset_wake_trail(FluidMotionState& s, Vec2 point, float t);
void update_fluid_motion(FluidMotionState& s, float x, float y, float dt_ms, FluidMotionState::Instant now, float t);

}  // namespace velkaro::overlays
