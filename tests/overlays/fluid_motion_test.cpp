// The fluid wallpaper's cursor motion model, sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "overlays/fluid_motion.h"

namespace velkaro::overlays {
namespace {
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(FluidMotion, FirstSampleJumpsAndClamps) {
    const auto t0 = clock::now();
    FluidMotionState s(1080, 32, t0);
    update_fluid_motion(s, 500, 300, 16, t0, 1.0f);
    EXPECT_FLOAT_EQ(s.heading, -3.14159265f / 2);
    EXPECT_NEAR(s.head.x, 500, 1e-3);
    EXPECT_NEAR(s.head.y, 776.8, 1e-3);
    for (const auto& w : s.wake_points) EXPECT_NEAR(w.y, 776.8, 1e-3);
    EXPECT_EQ(s.ripple_next, 1u);
    EXPECT_FLOAT_EQ(s.ripple_points[0].y, 780);
    // A 200 px jump: no velocity, and the wake is rebuilt at the new head.
    update_fluid_motion(s, 700, 300, 16.66f, t0 + 16ms, 1.016f);
    EXPECT_FLOAT_EQ(s.velocity.x, 0);
    EXPECT_NEAR(s.wake_points[31].x, s.head.x, 1e-3);
    // 120 px in a frame is taken as 96.
    FluidMotionState m(1080, 32, t0);
    update_fluid_motion(m, 0, 0, 16.66f, t0, 1.0f);
    update_fluid_motion(m, 120, 0, 16.66f, t0 + 16ms, 1.02f);
    EXPECT_NEAR(m.velocity.x, 0.22 * 96, 1e-3);
    EXPECT_NEAR(m.speed, 48, 1e-3);
    // Dt 0 counts as 1 ms.
    FluidMotionState z(1080, 32, t0);
    update_fluid_motion(z, 0, 0, 0, t0, 1.0f);
    update_fluid_motion(z, 1, 0, 0, t0, 1.0f);
    EXPECT_NEAR(z.velocity.x, 0.22 * 16.66, 1e-3);
}

TEST(FluidMotion, ContinuityHeadingAndRipples) {
    const auto t0 = clock::now();
    // A pause of 500 ms then a move resets the wake; 450 ms does not.
    for (auto [pause, resets] : {std::pair{500ms, true}, std::pair{450ms, false}}) {
        FluidMotionState s(1080, 32, t0);
        update_fluid_motion(s, 100, 100, 16, t0, 1);
        update_fluid_motion(s, 150, 100, 16, t0 + 16ms, 1.1f);  // commits a wake point (g > 28)
        update_fluid_motion(s, 150.2f, 100, 16, t0 + 32ms, 1.2f);  // 0.2 px: not a move
        const float before = s.wake_points[1].x;
        update_fluid_motion(s, 155, 100, 16, t0 + 16ms + pause, 2);
        EXPECT_EQ(s.wake_points[1].x != before, resets) << pause.count();
    }
    // Heading turns toward a steady rightward motion, along the shorter arc.
    FluidMotionState h(1080, 32, t0);
    float x = 0;
    for (int i = 0; i < 60; ++i) update_fluid_motion(h, x += 20, 500, 16.66f, t0 + i * 16ms, i * 0.0166f);
    EXPECT_NEAR(h.heading, 0, 0.05);
    // Back to the left and a little up the screen: the heading swings round through the
    // upper half (the shorter way) to about atan2(-5, -20).
    float y = 500;
    float lowest = 0;
    for (int i = 0; i < 120; ++i) {
        update_fluid_motion(h, x -= 20, y -= 5, 16.66f, t0 + (60 + i) * 16ms, (60 + i) * 0.0166f);
        lowest = std::min(lowest, h.heading);
    }
    EXPECT_NEAR(h.heading, std::atan2(-5.0, -20.0), 0.05);
    EXPECT_GT(lowest, -3.2f);
    // Slow moves leave the heading alone.
    FluidMotionState q(1080, 32, t0);
    for (int i = 0; i < 10; ++i) update_fluid_motion(q, 100 + i, 100, 16.66f, t0 + i * 16ms, i * 0.0166f);
    EXPECT_FLOAT_EQ(q.heading, -3.14159265f / 2);
    // Ripples: at least 22 ms apart and more than 4 px; after the clock wraps at once.
    FluidMotionState r(1080, 32, t0);
    update_fluid_motion(r, 100, 100, 16, t0, 3599.99f);
    update_fluid_motion(r, 110, 100, 16, t0, 3599.995f);
    EXPECT_EQ(r.ripple_next, 1u);
    update_fluid_motion(r, 120, 100, 16, t0, 0.01f);
    EXPECT_EQ(r.ripple_next, 2u);
    update_fluid_motion(r, 122, 100, 16, t0, 0.5f);
    EXPECT_EQ(r.ripple_next, 2u);
}

}  // namespace
}  // namespace velkaro::overlays
