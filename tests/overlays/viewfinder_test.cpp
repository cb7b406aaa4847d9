// The recording viewfinder: its sizes and follow rule, and its window on an X display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <X11/Xlib.h>

#include "../input/x_test_support.h"
#include "overlays/viewfinder.h"
#include "platform/screen_capture.h"

namespace velkaro::overlays {
namespace {
using namespace std::chrono_literals;

TEST(ViewfinderRules, SidesMarksAndLimits) {
    struct Case {
        Json payload;
        std::uint32_t side, mark;
    } table[] = {
        {Json::object(), 345, 43},
        {Json{{"zoom", 1.0}}, 855, 80},
        {Json{{"zoom", 3.5}, {"screenH", 1080}}, 246, 30},
        {Json{{"zoom", 1.01}, {"screenH", 1000}, {"screenW", 1000}}, 792, 80},
        {Json{{"zoom", 1e300}}, 16, 30},                                  // never below 16 px
        {Json{{"zoom", 1.0}, {"screenW", 300}, {"screenH", 1080}}, 300, 37},  // never wider than the screen
        {Json{{"zoom", "x"}, {"screenW", true}}, 345, 43},               // wrong types: defaults
        {Json{{"screenH", 1e12}, {"screenW", 1e12}}, 10485, 80},
    };
    for (const auto& c : table) {
        auto cfg = read_viewfinder_config(c.payload);
        ASSERT_TRUE(cfg) << c.payload.dump();
        EXPECT_EQ(viewfinder_side(*cfg), c.side) << c.payload.dump();
        EXPECT_EQ(viewfinder_mark_length(viewfinder_side(*cfg)), c.mark) << c.payload.dump();
    }
    // The picture: teal corner marks, transparent between.
    auto pic = viewfinder_picture(345);
    auto at = [&](int x, int y) { return pic.pixels.data() + (std::size_t(y) * 345 + x) * 4; };
    EXPECT_EQ(at(0, 0)[3], 255);
    EXPECT_EQ(at(42, 2)[1], 229);
    EXPECT_EQ(at(43, 2)[3], 0);
    EXPECT_EQ(at(344, 344)[3], 255);
    EXPECT_EQ(at(172, 172)[3], 0);
    // Near the top-left corner the square stays on the screen.
    auto c = viewfinder_follow({500, 500}, {0, 0}, 172.5, 1920, 1080);
    EXPECT_DOUBLE_EQ(c.x, 172.5);
    EXPECT_DOUBLE_EQ(c.y, 172.5);
    auto d = viewfinder_follow({960, 540}, {1000, 600}, 172.5, 1920, 1080);  // inside the dead zone
    EXPECT_DOUBLE_EQ(d.x, 960);
    auto e = viewfinder_follow({960, 540}, {1300, 540}, 172.5, 1920, 1080);
    EXPECT_DOUBLE_EQ(e.x, 1300 - 172.5);
}

bool warp(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool ok = false;
    for (int i = 0; i < 50 && !ok; ++i) {
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XSync(d, False);
        auto p = platform::pointer_position();
        ok = p && p->first == x && p->second == y;
        if (!ok) std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(d);
    return ok;
}

bool teal(const platform::BgraFrame& f, int x, int y) {
    const auto* p = f.pixels.data() + (std::size_t(y) * f.width + x) * 4;
    return p[0] == 229 && p[1] == 229 && p[2] == 0;
}

platform::BgraFrame screenshot() {
    auto g = platform::ScreenGrabber::open();
    platform::BgraFrame f;
    if (g) (void)(*g)->grab(f);
    return f;
}

// The top-left corner of the first teal mark on the screen, scanning rows.
std::optional<std::pair<int, int>> first_teal(const platform::BgraFrame& f) {
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            if (teal(f, int(x), int(y))) return std::pair<int, int>{int(x), int(y)};
    return std::nullopt;
}

bool wait_for(auto pred) {
    for (int i = 0; i < 100; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(30ms);
    }
    return false;
}

TEST(Viewfinder, WindowOnTheDesktop) {
    SKIP_WITHOUT_DISPLAY();
    auto root = platform::screen_rect();
    ASSERT_TRUE(root);
    const double sw = root->width, sh = root->height;
    ASSERT_TRUE(warp(int(sw / 2), int(sh / 2)));
    ASSERT_TRUE(set_viewfinder_config({{"enabled", true}, {"zoom", 2.5}, {"screenW", sw}, {"screenH", sh}}));
    const std::uint32_t side = viewfinder_side(*read_viewfinder_config({{"zoom", 2.5}, {"screenW", sw}, {"screenH", sh}}));
    const int half = int(side / 2);
    const int left = int(sw / 2 - side * 0.5), top = int(sh / 2 - side * 0.5);
    ASSERT_TRUE(wait_for([&] {
        auto f = screenshot();
        return !f.pixels.empty() && teal(f, left, top);
    }));
    auto f = screenshot();
    const int L = int(viewfinder_mark_length(side));
    EXPECT_TRUE(teal(f, left + L - 1, top + 2));
    EXPECT_FALSE(teal(f, left + L, top + 2));
    EXPECT_TRUE(teal(f, left + int(side) - 1, top + int(side) - 1));
    EXPECT_FALSE(teal(f, left + half, top + half));  // the desktop shows between the marks
    EXPECT_EQ(first_teal(f), (std::pair<int, int>{left, top}));
    // Click-through: the window under a mark is not the viewfinder's.
    {
        ASSERT_TRUE(warp(left + 1, top + 1));
        Display* d = XOpenDisplay(nullptr);
        Window r = 0, child = 0;
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(d, DefaultRootWindow(d), &r, &child, &rx, &ry, &wx, &wy, &mask);
        char* name = nullptr;
        if (child) XFetchName(d, child, &name);
        EXPECT_FALSE(name && std::string(name) == "VelkaroVF6");
        if (name) XFree(name);
        XCloseDisplay(d);
    }
    // Following the pointer: a move out of the square drags it along.
    ASSERT_TRUE(warp(int(sw / 2) + half + 100, int(sh / 2)));
    const int moved_left = int(sw / 2) + half + 100 - int(side) + (int(side) - 2 * half);
    EXPECT_TRUE(wait_for([&] {
        auto g = screenshot();
        auto t = first_teal(g);
        return t && std::abs(t->first - moved_left) <= 1 && t->second == top;
    }));
    // Resized by a new zoom.
    ASSERT_TRUE(set_viewfinder_config({{"enabled", true}, {"zoom", 5}, {"screenW", sw}, {"screenH", sh}}));
    const std::uint32_t small = viewfinder_side(*read_viewfinder_config({{"zoom", 5}, {"screenW", sw}, {"screenH", sh}}));
    EXPECT_TRUE(wait_for([&] {
        auto g = screenshot();
        auto t = first_teal(g);
        if (!t) return false;
        return teal(g, t->first + int(small) - 1, t->second + int(small) - 1) && !teal(g, t->first + int(side) - 1, t->second + int(side) - 1);
    }));
    // Removed.
    ASSERT_TRUE(set_viewfinder_config({{"enabled", false}}));
    EXPECT_TRUE(wait_for([&] { return !first_teal(screenshot()); }));
    // Restarted at once: one thread, the window back.
    ASSERT_TRUE(set_viewfinder_config({{"enabled", true}, {"screenW", sw}, {"screenH", sh}}));
    EXPECT_TRUE(wait_for([&] { return first_teal(screenshot()).has_value(); }));
    shutdown_viewfinder();
    EXPECT_TRUE(wait_for([&] { return !first_teal(screenshot()); }));
}

}  // namespace
}  // namespace velkaro::overlays
