// The fluid desktop: payload rules, the uniform block, and the wallpaper on a small
// private X display drawn by the software Vulkan device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../input/x_test_support.h"
#include "overlays/fluid_desktop.h"
#include "fluid_scene_reference.h"
#include "support/log_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velkaro::overlays {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FluidDesktop, SceneAndModeFromPayloads) {
    struct SceneCase {
        Json payload;
        FluidScene scene;
    };
    const std::vector<SceneCase> scenes{
        {"ripple", FluidScene::Ripple},
        {{{"scene", "ripple"}}, FluidScene::Ripple},
        {"Ripple", FluidScene::Speedboat},
        {{{"scene", "RIPPLE"}}, FluidScene::Speedboat},
        {{{"scene", 1}}, FluidScene::Speedboat},
        {Json::object(), FluidScene::Speedboat},
        {nullptr, FluidScene::Speedboat},
        {"speedboat", FluidScene::Speedboat},
        {{{"mode", "ripple"}}, FluidScene::Speedboat},
    };
    for (const auto& c : scenes) EXPECT_EQ(fluid_scene_from_payload(c.payload), c.scene) << c.payload.dump();

    struct ModeCase {
        Json payload;
        FluidPerfMode mode;
    };
    const std::vector<ModeCase> modes{
        {"saver", FluidPerfMode::Saver},
        {{{"mode", "balanced"}}, FluidPerfMode::Balanced},
        {{{"mode", "saver"}}, FluidPerfMode::Saver},
        {"Saver", FluidPerfMode::Quality},
        {{{"mode", 2}}, FluidPerfMode::Quality},
        {Json::object(), FluidPerfMode::Quality},
        {"quality", FluidPerfMode::Quality},
        {42, FluidPerfMode::Quality},
    };
    for (const auto& c : modes) EXPECT_EQ(fluid_perf_mode_from_payload(c.payload), c.mode) << c.payload.dump();
}

TEST(FluidDesktop, PerformanceTableAndOffscreenSize) {
    struct Case {
        FluidPerfMode mode;
        int moving, idle;
        float scale;
    };
    for (const auto& c : std::vector<Case>{{FluidPerfMode::Quality, 30, 24, 1.0f},
                                           {FluidPerfMode::Balanced, 24, 18, 0.75f},
                                           {FluidPerfMode::Saver, 15, 12, 0.55f}}) {
        const auto s = fluid_perf_settings(c.mode);
        EXPECT_EQ(s.moving_fps, c.moving);
        EXPECT_EQ(s.idle_fps, c.idle);
        EXPECT_FLOAT_EQ(s.render_scale, c.scale);
    }
    EXPECT_EQ(fluid_offscreen_size(1920, 1080, 0.55f), (std::pair<std::uint32_t, std::uint32_t>{1056, 594}));
    EXPECT_EQ(fluid_offscreen_size(1920, 1080, 0.75f), (std::pair<std::uint32_t, std::uint32_t>{1440, 810}));
    // Tiny desktops still get a 16-pixel target; halves round away from zero.
    EXPECT_EQ(fluid_offscreen_size(1, 1080, 0.55f), (std::pair<std::uint32_t, std::uint32_t>{16, 594}));
    EXPECT_EQ(fluid_offscreen_size(30, 30, 0.75f), (std::pair<std::uint32_t, std::uint32_t>{23, 23}));
}

TEST(FluidDesktop, UniformBlockForBothScenes) {
    const auto t0 = Clock::now();
    FluidMotionState m(1080, 32, t0);
    update_fluid_motion(m, 500, 300, 16, t0, 10.0f);
    update_fluid_motion(m, 540, 280, 16, t0 + 16ms, 10.5f);
    const auto boat = fluid_uniforms(m, FluidScene::Speedboat, 12.0f, 1920, 1080, 48, 0.55f);
    EXPECT_EQ(sizeof(boat), 4160u);
    EXPECT_FLOAT_EQ(boat[0], 1920);
    EXPECT_FLOAT_EQ(boat[1], 1080);
    EXPECT_FLOAT_EQ(boat[2], 12.0f);
    EXPECT_FLOAT_EQ(boat[3], 0.9f);
    EXPECT_FLOAT_EQ(boat[4], 0.9f);
    EXPECT_FLOAT_EQ(boat[5], m.speed);
    EXPECT_FLOAT_EQ(boat[6], m.head.x);
    EXPECT_FLOAT_EQ(boat[7], m.head.y);
    EXPECT_FLOAT_EQ(boat[8], m.velocity.x);
    EXPECT_FLOAT_EQ(boat[9], -m.velocity.y);  // y-up
    EXPECT_GT(boat[9], 0);                     // the cursor moved up the screen
    EXPECT_FLOAT_EQ(boat[10], 0.35f * 48);
    EXPECT_FLOAT_EQ(boat[11], 0.0f);
    EXPECT_FLOAT_EQ(boat[12], 0.55f);
    for (int i = 13; i < 16; ++i) EXPECT_EQ(boat[i], 0.0f);
    // Speedboat: 32 wake entries with their ages, the rest zero.
    for (int i = 0; i < 32; ++i) {
        EXPECT_FLOAT_EQ(boat[16 + i * 4], m.wake_points[i].x);
        EXPECT_FLOAT_EQ(boat[16 + i * 4 + 1], m.wake_points[i].y);
        EXPECT_FLOAT_EQ(boat[16 + i * 4 + 2], std::max(12.0f - m.wake_times[i], 0.0f));
        EXPECT_EQ(boat[16 + i * 4 + 3], 0.0f);
    }
    for (std::size_t i = 16 + 32 * 4; i < boat.size(); ++i) ASSERT_EQ(boat[i], 0.0f) << i;
    // Ripple: every ring slot in slot order; unwritten slots are far in the past.
    const auto ripple = fluid_uniforms(m, FluidScene::Ripple, 12.0f, 1920, 1080, 48, 1.0f);
    EXPECT_FLOAT_EQ(ripple[11], 1.0f);
    EXPECT_FLOAT_EQ(ripple[16], 500);
    EXPECT_FLOAT_EQ(ripple[17], 1080 - 300);
    EXPECT_FLOAT_EQ(ripple[18], 2.0f);
    EXPECT_FLOAT_EQ(ripple[16 + 4], 540);
    EXPECT_FLOAT_EQ(ripple[16 + 4 + 2], 1.5f);
    EXPECT_FLOAT_EQ(ripple[16 + 255 * 4 + 2], 112.0f);
}

// A small private X server (the software device draws a small desktop quickly); DISPLAY
// is set back after each test.
class FluidDesktopOnX : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "DISPLAY is not set; X tests need an X server";
        saved_ = d;
        static const std::string small = [] {
            static input_test::PrivateDisplay server("160x120x24");
            return std::string(std::getenv("DISPLAY"));
        }();
        if (small == saved_) GTEST_SKIP() << "no private X server";
        setenv("DISPLAY", small.c_str(), 1);
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(dpy_);
        thread_log_ = std::make_unique<test::LogCapture>("fluid_desktop");
        set_fluid_desktop_services({[this](app::AppHandle) { ++launched_; }, [this](app::AppHandle) { ++shut_; },
                                    [this] { return covered_.load(); }});
        set_fluid_perf_mode("quality");
    }
    void TearDown() override {
        if (!thread_log_) return;  // skipped before anything started
        // The stop does not wait; the thread is done with the display once its window is
        // gone (the private server ends with the process).
        stop_fluid_desktop();
        wait_inactive();
        if (dpy_) EXPECT_TRUE(window_gone(3000ms));
        const auto end = Clock::now() + 3s;
        while (thread_log_->count("[FluidDesktop] stopped") < thread_log_->count("[FluidDesktop] started") && Clock::now() < end)
            std::this_thread::sleep_for(5ms);
        set_fluid_desktop_services({});
        if (dpy_) XCloseDisplay(dpy_);
        if (!saved_.empty()) setenv("DISPLAY", saved_.c_str(), 1);
    }
    bool wait_inactive(std::chrono::milliseconds limit = 3000ms) {
        const auto end = Clock::now() + limit;
        while (is_fluid_desktop_active() && Clock::now() < end) std::this_thread::sleep_for(5ms);
        return !is_fluid_desktop_active();
    }
    bool wait_frames(std::uint64_t more, std::chrono::milliseconds limit = 5000ms) {
        const auto target = fluid_frames_presented() + more;
        const auto end = Clock::now() + limit;
        while (fluid_frames_presented() < target && Clock::now() < end) std::this_thread::sleep_for(5ms);
        return fluid_frames_presented() >= target;
    }
    // The wallpaper window among the root's children (bottom first), by its name.
    // The render thread may destroy its window while a walk reads the windows' names: such
    // a window's BadWindow is expected, never the end of the test program (Xlib's default).
    struct WindowsMayVanish {
        Display* dpy;
        XErrorHandler previous;
        explicit WindowsMayVanish(Display* d) : dpy(d), previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
        ~WindowsMayVanish() {
            XSync(dpy, False);
            XSetErrorHandler(previous);
        }
    };
    std::optional<std::size_t> wallpaper_index(std::vector<Window>* children = nullptr) {
        WindowsMayVanish tolerate(dpy_);
        XSync(dpy_, False);
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n)) return std::nullopt;
        std::optional<std::size_t> found;
        for (unsigned int i = 0; i < n; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy_, kids[i], &name) && name) {
                if (std::string(name) == "velkaro-fluid-desktop") found = i;
                XFree(name);
            }
            if (children) children->push_back(kids[i]);
        }
        if (kids) XFree(kids);
        return found;
    }
    bool window_gone(std::chrono::milliseconds limit = 2000ms) {
        const auto end = Clock::now() + limit;
        while (wallpaper_index() && Clock::now() < end) std::this_thread::sleep_for(10ms);
        return !wallpaper_index();
    }
    double frames_per_second(std::chrono::milliseconds span) {
        const auto f0 = fluid_frames_presented();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(span);
        return (fluid_frames_presented() - f0) / std::chrono::duration<double>(Clock::now() - t0).count();
    }

    std::string saved_;
    Display* dpy_ = nullptr;
    // Every thread started here has ended (its display closed) before the test is over.
    std::unique_ptr<test::LogCapture> thread_log_;
    std::atomic<int> launched_{0}, shut_{0};
    std::atomic<bool> covered_{false};
};

TEST_F(FluidDesktopOnX, DrawsTheSeaOnADesktopWindowBelowOthers) {
    test::LogCapture log("fluid_desktop");
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, 80, 60);
    XSync(dpy_, False);
    start_fluid_scene({}, Json::object());
    EXPECT_EQ(launched_.load(), 1);
    EXPECT_TRUE(is_fluid_desktop_active());
    ASSERT_TRUE(wait_frames(3)) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_TRUE(log.contains("[FluidDesktop] started (scene 0)"));
    EXPECT_TRUE(log.contains("[FluidDesktop] adapter = "));

    // A desktop-type window covering the screen, at the bottom of the stack.
    const auto index = wallpaper_index();
    ASSERT_TRUE(index);
    std::vector<Window> kids;
    (void)wallpaper_index(&kids);
    const Window wall = kids[*index];
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy_, wall, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), 0, 4, False, XA_ATOM, &type, &format,
                                 &count, &after, &data),
              Success);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(reinterpret_cast<Atom*>(data)[0], XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DESKTOP", False));
    XFree(data);
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(dpy_, wall, &attrs));
    EXPECT_EQ(attrs.x, 0);
    EXPECT_EQ(attrs.y, 0);
    EXPECT_EQ(attrs.width, 160);
    EXPECT_EQ(attrs.height, 120);
    EXPECT_EQ(attrs.map_state, IsViewable);

    // An ordinary window opened afterwards lies above it.
    const Window plain = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 10, 10, 40, 30, 0, 0, 0xFFFFFF);
    XMapWindow(dpy_, plain);
    XSync(dpy_, False);
    ASSERT_TRUE(wait_frames(2));
    kids.clear();
    const auto wall_at = wallpaper_index(&kids);
    ASSERT_TRUE(wall_at);
    const auto plain_at = std::find(kids.begin(), kids.end(), plain) - kids.begin();
    EXPECT_LT(*wall_at, static_cast<std::size_t>(plain_at));

    // The sea: dark, blue-green, never the black the pass is cleared to; the white window
    // stays on top of it.
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, 160, 120, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    int sea = 0, black = 0;
    for (int y = 50; y < 120; y += 3)
        for (int x = 0; x < 160; x += 3) {
            const unsigned long p = XGetPixel(img, x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r == 0 && g == 0 && b == 0) ++black;
            if (b > r && g > r && b < 160) ++sea;
        }
    const unsigned long white = XGetPixel(img, 30, 25);
    XDestroyImage(img);
    EXPECT_EQ(black, 0);
    EXPECT_GT(sea, 1100);
    EXPECT_EQ(white & 0xFFFFFF, 0xFFFFFFu);
    XDestroyWindow(dpy_, plain);

    // The haze brightens the sea towards the top, also when a reduced rendering is
    // stretched onto the window (saver mode), and the window stays fully covered.
    auto top_over_bottom = [this](int* black_pixels) {
        XImage* shot = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, 160, 120, AllPlanes, ZPixmap);
        if (!shot) return 0.0;
        double top = 0, bottom = 0;
        *black_pixels = 0;
        for (int y = 0; y < 120; y += 2)
            for (int x = 0; x < 160; x += 2) {
                const unsigned long p = XGetPixel(shot, x, y);
                const int sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
                *black_pixels += sum == 0;
                if (y < 20) top += sum;
                if (y >= 100) bottom += sum;
            }
        XDestroyImage(shot);
        return top / std::max(bottom, 1.0);
    };
    XSync(dpy_, False);
    ASSERT_TRUE(wait_frames(2));  // the next frame paints where the window was
    int black_quality = 0, black_saver = 0;
    EXPECT_GT(top_over_bottom(&black_quality), 1.5);
    set_fluid_perf_mode("saver");
    ASSERT_TRUE(wait_frames(3));
    EXPECT_GT(top_over_bottom(&black_saver), 1.5);
    EXPECT_EQ(black_quality, 0);
    EXPECT_EQ(black_saver, 0);

    // A stop ends the thread and frees the window.
    stop_fluid_desktop();
    EXPECT_TRUE(wait_inactive(1000ms));
    EXPECT_TRUE(window_gone());
    const auto end = Clock::now() + 1s;
    while (!log.contains("[FluidDesktop] stopped") && Clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(log.contains("[FluidDesktop] stopped"));
    EXPECT_FALSE(log.contains("render loop failed"));
}

TEST_F(FluidDesktopOnX, PerformanceModeSetsTheFrameRate) {
    start_fluid_scene({}, "ripple");
    EXPECT_EQ(shut_.load(), 1);
    EXPECT_EQ(launched_.load(), 0);
    ASSERT_TRUE(wait_frames(3));
    // The pointer rests: after 1.5 s the idle rates hold.
    std::this_thread::sleep_for(1600ms);
    const double quality = frames_per_second(1000ms);
    set_fluid_perf_mode({{"mode", "saver"}});
    std::this_thread::sleep_for(150ms);
    const double saver = frames_per_second(1000ms);
    // The rates are caps: pacing never exceeds them, and a busy machine may fall a little
    // short of them.
    EXPECT_LE(quality, 24 * 1.1);
    EXPECT_GE(quality, 24 * 0.6);
    EXPECT_LE(saver, 12 * 1.1);
    EXPECT_GE(saver, 12 * 0.6);
    EXPECT_LT(saver, quality * 0.75);
    // Moving the pointer raises the saver rate to 15.
    std::atomic<bool> moving{true};
    std::thread mover([&] {
        Display* d = XOpenDisplay(nullptr);
        for (int i = 0; moving; ++i) {
            XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 20 + (i * 7) % 120, 60);
            XSync(d, False);
            std::this_thread::sleep_for(10ms);
        }
        XCloseDisplay(d);
    });
    std::this_thread::sleep_for(150ms);
    // A machine busy with other work can stall a second's count: the best of three counts.
    double saver_moving = 0;
    for (int i = 0; i < 3 && !(saver_moving > saver + 1); ++i)
        saver_moving = std::max(saver_moving, frames_per_second(1000ms));
    moving = false;
    mover.join();
    EXPECT_LE(saver_moving, 15 * 1.1);
    EXPECT_GE(saver_moving, 15 * 0.6);
    EXPECT_GT(saver_moving, saver + 1);
}

TEST_F(FluidDesktopOnX, CoveredDesktopPausesDrawing) {
    start_fluid_scene({}, {{"scene", "ripple"}});
    ASSERT_TRUE(wait_frames(2));
    covered_ = true;
    std::this_thread::sleep_for(200ms);
    const auto paused_at = fluid_frames_presented();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(fluid_frames_presented(), paused_at);
    EXPECT_TRUE(is_fluid_desktop_active());
    // A stop is noticed within one 120 ms poll even while paused.
    covered_ = false;
    EXPECT_TRUE(wait_frames(2));
}

TEST_F(FluidDesktopOnX, StartsAreSerialisedAndRestartWaitsForTheOldThread) {
    test::LogCapture log("fluid_desktop");
    start_fluid_desktop_thread(FluidScene::Speedboat);
    ASSERT_TRUE(wait_frames(1));
    // A second start while running only switches the scene.
    start_fluid_desktop_thread(FluidScene::Ripple);
    EXPECT_EQ(fluid_scene(), FluidScene::Ripple);
    EXPECT_EQ(log.count("[FluidDesktop] started"), 1);
    // Stop then start at once: the new thread starts after the old one has ended.
    stop_fluid_desktop();
    start_fluid_desktop_thread(FluidScene::Speedboat);
    // (An earlier test's thread may log its own stop before the first start here.)
    const auto lines = log.lines();
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.find("[FluidDesktop] started") != std::string::npos; });
    std::vector<std::string> order;
    for (auto it = first; it != lines.end(); ++it)
        for (const char* key : {"[FluidDesktop] started", "[FluidDesktop] stopped"})
            if (it->find(key) != std::string::npos) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"[FluidDesktop] started", "[FluidDesktop] stopped", "[FluidDesktop] started"}));
    EXPECT_TRUE(is_fluid_desktop_active());
    EXPECT_TRUE(wait_frames(1));
    std::vector<Window> kids;
    int walls = 0;
    (void)wallpaper_index(&kids);
    WindowsMayVanish tolerate(dpy_);
    for (Window w : kids) {
        char* name = nullptr;
        if (XFetchName(dpy_, w, &name) && name) {
            walls += std::string(name) == "velkaro-fluid-desktop";
            XFree(name);
        }
    }
    EXPECT_EQ(walls, 1);
}

TEST_F(FluidDesktopOnX, NoVulkanDeviceEndsTheThreadWithTheError) {
    test::LogCapture log("fluid_desktop");
    const char* old = std::getenv("VK_ICD_FILENAMES");
    const std::string saved = old ? old : "";
    setenv("VK_ICD_FILENAMES", "/nonexistent/no_icd.json", 1);
    start_fluid_scene({}, "ripple");
    const bool ended = wait_inactive(3000ms);
    if (old) setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
    else unsetenv("VK_ICD_FILENAMES");
    EXPECT_TRUE(ended);
    EXPECT_FALSE(is_fluid_desktop_active());
    const auto end = Clock::now() + 1s;
    while (!log.contains("[FluidDesktop] stopped") && Clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(log.contains("[FluidDesktop] render loop failed: no compatible GPU adapter"));
    EXPECT_TRUE(log.contains("[FluidDesktop] stopped"));
    EXPECT_TRUE(window_gone());
}

TEST(FluidDesktop, NoDisplayEndsTheThreadWithTheError) {
    test::LogCapture log("fluid_desktop");
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    setenv("DISPLAY", ":999", 1);
    start_fluid_desktop_thread(FluidScene::Speedboat);
    const auto end = Clock::now() + 3s;
    while ((is_fluid_desktop_active() || !log.contains("[FluidDesktop] stopped")) && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    if (old) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");
    EXPECT_FALSE(is_fluid_desktop_active());
    EXPECT_TRUE(log.contains("[FluidDesktop] render loop failed: create window: cannot open the X display"));
}


// A hand-made uniform block: a 160×90 desktop at scene time `t`.
FluidUniforms still_block(FluidScene scene, float t) {
    FluidUniforms u{};
    u[0] = 160;
    u[1] = 90;
    u[2] = t;
    u[3] = 0.9f;
    u[4] = 0.9f;
    u[11] = scene == FluidScene::Ripple ? 1.0f : 0.0f;
    u[12] = 1.0f;
    return u;
}

struct Comparison {
    double close = 0;  // share of pixels within 3 levels in every channel
    int worst = 0;
};
Comparison compare_with_reference(const FluidUniforms& u, const std::vector<std::uint8_t>& bgra, int w, int h) {
    int close = 0, worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = reference::pixel(u, x, y);
            const float want[3] = {c.z, c.y, c.x};  // BGRA
            int diff = 0;
            for (int k = 0; k < 3; ++k) {
                const int expect = static_cast<int>(std::lround(std::clamp(want[k], 0.0f, 1.0f) * 255));
                diff = std::max(diff, std::abs(expect - bgra[(y * w + x) * 4 + k]));
            }
            close += diff <= 3;
            worst = std::max(worst, diff);
        }
    return {static_cast<double>(close) / (w * h), worst};
}

int pixels_apart(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int threshold) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            if (std::abs(a[i + k] - b[i + k]) > threshold) {
                ++n;
                break;
            }
    return n;
}

class FluidScenePictures : public ::testing::Test {
protected:
    void SetUp() override {
        auto probe = render_fluid_still(still_block(FluidScene::Speedboat, 1), 16, 16);
        if (!probe) GTEST_SKIP() << "no Vulkan device: " << probe.error().message;
    }
};

TEST_F(FluidScenePictures, GpuMatchesTheReferenceForBothScenesAndTheWake) {
    const auto bare = still_block(FluidScene::Speedboat, 37.25f);
    // A wake running left from a cursor moving right at full speed.
    auto boat = bare;
    boat[5] = 14;                 // speed
    boat[6] = 110, boat[7] = 45;  // head point
    boat[8] = 9, boat[9] = 0.5f;  // velocity
    boat[10] = 0.35f * 32;
    for (int i = 0; i < 32; ++i) {
        boat[16 + i * 4] = 110 - 6.0f * i;
        boat[17 + i * 4] = 45 + 0.2f * i;
        boat[18 + i * 4] = 0.05f * i;
    }
    // Two ring sources of different ages, an old and an unborn one that add nothing.
    auto ripple = still_block(FluidScene::Ripple, 37.25f);
    const float sources[][3] = {{80, 45, 0.9f}, {30, 70, 2.2f}, {120, 20, 0.04f}, {10, 10, 6.0f}};
    for (int i = 0; i < 256; ++i) ripple[18 + i * 4] = 37.25f + 100;  // never written: far in the past
    for (int i = 0; i < 4; ++i) {
        ripple[16 + i * 4] = sources[i][0];
        ripple[17 + i * 4] = sources[i][1];
        ripple[18 + i * 4] = sources[i][2];
    }
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const FluidUniforms* u : std::array<const FluidUniforms*, 3>{&bare, &boat, &ripple}) {
        auto picture = render_fluid_still(*u, 160, 90);
        ASSERT_TRUE(picture) << picture.error().message;
        const auto cmp = compare_with_reference(*u, *picture, 160, 90);
        EXPECT_GT(cmp.close, 0.995) << "worst " << cmp.worst << " scene " << (*u)[11];
        for (std::size_t i = 3; i < picture->size(); i += 4) ASSERT_EQ((*picture)[i], 255) << "alpha is always 1";
        pictures.push_back(std::move(*picture));
    }
    // The effects are really there: the wake and the rings change many pixels.
    EXPECT_GT(pixels_apart(pictures[0], pictures[1], 20), 300);
    EXPECT_GT(pixels_apart(pictures[0], pictures[2], 6), 300);
}

TEST_F(FluidScenePictures, RestingCursorShowsTheBareSea) {
    auto rest = still_block(FluidScene::Speedboat, 5);
    rest[5] = 0.12f;  // motion 0.01: no wake
    rest[6] = 80, rest[7] = 45;
    rest[8] = 0.01f;
    for (int i = 0; i < 32; ++i) rest[16 + i * 4] = 80, rest[17 + i * 4] = 45;
    const auto bare = still_block(FluidScene::Speedboat, 5);
    auto a = render_fluid_still(rest, 160, 90), b = render_fluid_still(bare, 160, 90);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pixels_apart(*a, *b, 0), 0);
}

TEST_F(FluidScenePictures, ReducedScaleKeepsWakeSizesOnScreen) {
    // The same wake drawn at half the size covers the same share of the screen: a quarter
    // of the pixels, not a sixteenth.
    auto full = still_block(FluidScene::Speedboat, 3);
    full[5] = 14, full[6] = 110, full[7] = 45, full[8] = 9;
    for (int i = 0; i < 32; ++i) full[16 + i * 4] = 110 - 6.0f * i, full[17 + i * 4] = 45;
    auto half = full;
    half[12] = 0.5f;
    auto sea_full = still_block(FluidScene::Speedboat, 3), sea_half = sea_full;
    sea_half[12] = 0.5f;
    auto a = render_fluid_still(full, 160, 90), b = render_fluid_still(half, 80, 45);
    auto c = render_fluid_still(sea_full, 160, 90), d = render_fluid_still(sea_half, 80, 45);
    ASSERT_TRUE(a && b && c && d);
    const double wake_full = pixels_apart(*a, *c, 20), wake_half = pixels_apart(*b, *d, 20);
    ASSERT_GT(wake_half, 50);
    EXPECT_NEAR(wake_full / wake_half, 4.0, 0.8);
}

}  // namespace
}  // namespace velkaro::overlays
