// The fluid wallpaper's cursor motion: velocity, heading, the wake trail and the ripple
// ring, updated per frame.
#include "overlays/fluid_motion.h"

#include <algorithm>

namespace velkaro::overlays {

namespace {
constexpr float kPi = 3.14159265358979f;
float len(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
}  // namespace

FluidMotionState::FluidMotionState(float screen_height, float cursor_px, Instant now)
    : last_move(now), screen_h(screen_height), cursor_size(cursor_px) {
    ripple_times.fill(-100);
}

void reset_wake_trail(FluidMotionState& s, Vec2 point, float t) {
    s.wake_points.fill(point);
    s.wake_times.fill(t);
    s.trail_ready = true;
}

void update_fluid_motion(FluidMotionState& s, float x, float y, float dt_ms, FluidMotionState::Instant now, float t) {
    const Vec2 p{x, y};
    const Vec2 prev = s.has_prev ? s.prev_cursor : p;
    s.has_prev = true;
    const Vec2 d{p.x - prev.x, p.y - prev.y};
    const float dist = len(d);
    s.prev_cursor = p;

    const auto since = now > s.last_move ? std::chrono::duration_cast<std::chrono::milliseconds>(now - s.last_move).count() : 0;
    bool continuous = true;
    if (dist > 0.35f) {
        continuous = since < 451 && dist <= 180;
        s.last_move = now;
    }

    const float c = std::max(dt_ms, 1.0f);
    const float j = dist > 180 ? 0.0f : (dist > 96 ? 96 / dist : 1.0f);
    const Vec2 v{d.x * j * (16.66f / c), d.y * j * (16.66f / c)};
    const float vlen = len(v);
    if (vlen < 1.5f) {
        s.velocity.x *= 0.72f;
        s.velocity.y *= 0.72f;
    } else {
        s.velocity = {0.78f * s.velocity.x + 0.22f * v.x, 0.78f * s.velocity.y + 0.22f * v.y};
    }
    s.speed = vlen > s.speed ? 0.5f * s.speed + 0.5f * vlen : 0.95f * s.speed + 0.05f * vlen;

    if (dist >= 1.4f && vlen >= 3.5f) {
        const float m = std::max(vlen, 0.001f);
        const Vec2 dir{v.x / m, v.y / m};
        const float w = std::clamp((vlen - 3.5f) / 38.5f, 0.0f, 1.0f);
        if (!std::isfinite(s.direction.x) || !std::isfinite(s.direction.y)) {
            s.direction = dir;
        } else {
            const float a = std::exp(-(10 * w + 6.5f) * c / 1000);
            s.direction = {s.direction.x + (1 - a) * (dir.x - s.direction.x), s.direction.y + (1 - a) * (dir.y - s.direction.y)};
            const float l = std::max(len(s.direction), 0.001f);
            s.direction = {s.direction.x / l, s.direction.y / l};
        }
        const float target = std::atan2(s.direction.y, s.direction.x);
        float delta = target - s.heading;
        while (delta > kPi) delta -= 2 * kPi;
        while (delta < -kPi) delta += 2 * kPi;
        s.heading += (1 - std::exp(-(9 * w + 6) * c / 1000)) * delta;
    }
    const float h = std::isfinite(s.heading) ? s.heading : -kPi / 2;
    const float e = 0.1f * s.cursor_size;
    const Vec2 head{x - std::cos(h) * e, s.screen_h - (y - std::sin(h) * e)};
    s.head = head;

    if (!s.trail_ready || !continuous) {
        reset_wake_trail(s, head, t);
    } else {
        const float g = len(Vec2{head.x - s.wake_points[1].x, head.y - s.wake_points[1].y});
        if (g > 180) {
            reset_wake_trail(s, head, t);
        } else if (g > 28) {
            for (int i = 31; i >= 2; --i) {
                s.wake_points[i] = s.wake_points[i - 1];
                s.wake_times[i] = s.wake_times[i - 1];
            }
            s.wake_points[1] = head;
            s.wake_times[1] = t;
        }
    }
    s.wake_points[0] = head;
    s.wake_times[0] = t;

    const float rd = len(Vec2{p.x - s.last_ripple_pos.x, p.y - s.last_ripple_pos.y});
    if ((t - s.last_ripple_time >= 0.022f || t < s.last_ripple_time) && rd > 4) {
        s.ripple_points[s.ripple_next] = {x, s.screen_h - y};
        s.ripple_times[s.ripple_next] = t;
        s.ripple_next = (s.ripple_next + 1) % 256;
        s.last_ripple_time = t;
        s.last_ripple_pos = p;
    }
}

}  // namespace velkaro::overlays
