// Live zoom: settings, the loop's maths turn by turn, and the lens on an X display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "../input/x_test_support.h"
#include "overlays/live_zoom.h"
#include "platform/fullscreen_magnifier.h"
#include "platform/overlay_window.h"
#include "platform/screen_capture.h"

namespace velkaro::overlays {
namespace {
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(LiveZoomRules, Settings) {
    auto a = read_live_zoom_settings(Json{{"liveZoomLevel", 9}, {"liveZoomSpeed", 0}, {"liveZoomWheelModifier", "Ctrl+Shift"}});
    EXPECT_FLOAT_EQ(a.params.level, 4.0f);
    EXPECT_FLOAT_EQ(a.params.speed, 0.2f);
    EXPECT_EQ(a.wheel_mode, 0);
    auto b = read_live_zoom_settings(Json::array());
    EXPECT_FLOAT_EQ(b.params.level, 1.6f);
    EXPECT_TRUE(b.allow_recording);
    EXPECT_EQ(read_live_zoom_settings(Json{{"liveZoomWheelModifier", "ctrl+shift"}}).wheel_mode, 2);
}

LoopInputs screen_inputs(bool full, float level, float speed, double cx, double cy, clock::time_point now) {
    LoopInputs in;
    in.fullscreen_on = full;
    in.params = {level, speed};
    in.w = 1920;
    in.h = 1080;
    in.cx = cx;
    in.cy = cy;
    in.now = now;
    return in;
}

TEST(LiveZoomRules, LoopTurns) {
    const auto t0 = clock::now();
    {
        LoopState s;
        auto out = live_zoom_turn(s, screen_inputs(true, 1.6f, 0.6f, 960, 540, t0));
        EXPECT_NEAR(s.current, 1.0387, 1e-4);
        ASSERT_TRUE(out.set_transform);
        EXPECT_NEAR(s.ox, 960 - 960 / 1.0387, 0.02);
        EXPECT_NEAR(s.oy, 540 - 540 / 1.0387, 0.02);
        EXPECT_EQ(out.sleep, 8ms);
    }
    {
        LoopState s;
        live_zoom_turn(s, screen_inputs(true, 1.6f, 0.2f, 960, 540, t0));
        EXPECT_NEAR(s.current - 1, 0.6 * (1 - std::exp(-8.0 / 240)), 1e-5);
        LoopState j;
        live_zoom_turn(j, screen_inputs(true, 1.6f, 0.99f, 960, 540, t0));
        EXPECT_FLOAT_EQ(j.current, 1.6f);
    }
    {
        // Steady at 2 with offset (480, 270), cursor (1400, 500): x moves a quarter of the
        // way to 584, y stays.
        LoopState s;
        s.current = s.applied = 2;
        s.ox = s.ax = 480;
        s.oy = s.ay = 270;
        auto out = live_zoom_turn(s, screen_inputs(true, 2, 0.6f, 1400, 500, t0));
        EXPECT_NEAR(s.ox, 506, 1e-3);
        EXPECT_NEAR(s.oy, 270, 1e-3);
        EXPECT_TRUE(out.set_transform);
        // Far to the right: clamped to the screen.
        for (int i = 0; i < 100; ++i) live_zoom_turn(s, screen_inputs(true, 2, 0.6f, 1919, 500, t0));
        EXPECT_LE(s.ox, 960);
        // Switched off: zooms out, then one reset to 1.0 at (0, 0).
        LoopOutputs last;
        for (int i = 0; i < 2000 && s.current > 1.0f; ++i) last = live_zoom_turn(s, screen_inputs(false, 2, 0.6f, 1919, 500, t0));
        EXPECT_FLOAT_EQ(s.current, 1.0f);
        EXPECT_TRUE(last.set_transform);
        EXPECT_FLOAT_EQ(last.level, 1.0f);
        EXPECT_EQ(last.x, 0);
        EXPECT_FALSE(live_zoom_turn(s, screen_inputs(false, 2, 0.6f, 1919, 500, t0)).set_transform);
    }
    {
        // Lens: flashes 350 ms on arming, then shows while the button is held.
        LoopState s;
        LoopInputs in = screen_inputs(false, 1.6f, 0.6f, 0, 0, t0);
        in.lens_armed = true;
        EXPECT_TRUE(live_zoom_turn(s, in).start_lens);
        EXPECT_TRUE(s.lens_visible);
        in.now = t0 + 100ms;
        live_zoom_turn(s, in);
        EXPECT_TRUE(s.lens_visible);
        in.now = t0 + 400ms;
        live_zoom_turn(s, in);
        EXPECT_FALSE(s.lens_visible);
        in.button = true;
        live_zoom_turn(s, in);
        EXPECT_TRUE(s.lens_visible);
        in.button = false;
        live_zoom_turn(s, in);
        EXPECT_FALSE(s.lens_visible);
        // With the fullscreen zoom on too, presses show no lens.
        in.fullscreen_on = true;
        in.button = true;
        live_zoom_turn(s, in);
        EXPECT_FALSE(s.lens_visible);
    }
}

TEST(LiveZoom, ArmingToggles) {
    (void)input_test::have_display();  // the loop it starts talks to this test's display
    EXPECT_TRUE(disarm_live_zoom_lens());
    EXPECT_TRUE(live_zoom_lens_armed());
    EXPECT_FALSE(disarm_live_zoom_lens());
    arm_live_zoom_standby();
    EXPECT_TRUE(live_zoom_fullscreen_on());
    EXPECT_FLOAT_EQ(live_zoom_params().level, 1.0f);
    EXPECT_TRUE(release_auto_armed_standby());
    EXPECT_FALSE(live_zoom_fullscreen_on());
    // A user toggle in between makes it an ordinary state that daily mode leaves alone.
    arm_live_zoom_standby();
    EXPECT_FALSE(stop_fullscreen_zoom());
    EXPECT_TRUE(stop_fullscreen_zoom());
    EXPECT_FALSE(release_auto_armed_standby());
    EXPECT_TRUE(live_zoom_fullscreen_on());
    // The loop zooms toward the stored level; the stand-in records the transforms.
    platform::mag_clear_transforms();
    std::this_thread::sleep_for(300ms);
    auto zoomed = platform::mag_transforms();
    if (input_test::have_display()) {
        ASSERT_FALSE(zoomed.empty());
        EXPECT_GT(zoomed.back().level, 1.1f);
    }
    EXPECT_TRUE(disarm_live_zoom_for_capture());
    EXPECT_FALSE(live_zoom_fullscreen_on());
    if (input_test::have_display()) {
        // Reset to 1.0 at (0, 0) before the screenshot (the loop then eases out on its own).
        auto all = platform::mag_transforms();
        EXPECT_TRUE(std::any_of(all.begin() + zoomed.size(), all.end(),
                                [](const platform::MagTransform& t) { return t.level == 1.0f && t.x == 0 && t.y == 0; }));
    }
    EXPECT_FALSE(disarm_live_zoom_for_capture());
    shutdown_live_zoom();
}

bool warp(Display* d, int x, int y) {
    for (int i = 0; i < 50; ++i) {
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XSync(d, False);
        auto p = platform::pointer_position();
        if (p && p->first == x && p->second == y) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool red_at(int x, int y) {
    auto g = platform::ScreenGrabber::open(platform::ScreenRect{x, y, 1, 1});
    platform::BgraFrame f;
    if (!g || !(*g)->grab(f)) return false;
    return f.pixels[2] > 200 && f.pixels[0] < 50;
}

TEST(LiveZoom, LensShowsTheDesktopAtTwiceTheSize) {
    SKIP_WITHOUT_DISPLAY();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    // The desktop: red left of x = 620, blue from there, in a 400x400 square at (400, 200).
    auto desk = platform::OverlayWindow::create("desk", 400, 400);
    ASSERT_TRUE(desk);
    platform::BgraFrame pic;
    pic.width = pic.height = 400;
    pic.pixels.resize(400 * 400 * 4);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            auto* p = pic.pixels.data() + (y * 400 + x) * 4;
            const bool red = x + 400 < 620;
            p[0] = red ? 0 : 255, p[1] = 0, p[2] = red ? 255 : 0, p[3] = 255;
        }
    (*desk)->set_picture(pic);
    (*desk)->move(400, 200);
    (*desk)->show();
    ASSERT_TRUE(warp(d, 600, 400));
    std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(red_at(630, 400));
    ASSERT_TRUE(disarm_live_zoom_lens());
    std::this_thread::sleep_for(500ms);  // past the arming flash
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    bool magnified = false;
    for (int i = 0; i < 100 && !magnified; ++i) {
        std::this_thread::sleep_for(20ms);
        magnified = red_at(630, 400) && red_at(635, 400) && !red_at(645, 400);
    }
    EXPECT_TRUE(magnified) << "the lens shows the desktop 2x: red reaches 640";
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(20ms);
        gone = !red_at(630, 400) && !live_zoom_lens_visible();
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(disarm_live_zoom_lens());
    shutdown_live_zoom();
    XCloseDisplay(d);
}

}  // namespace
}  // namespace velkaro::overlays
