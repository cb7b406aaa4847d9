// The input hook against a pointer glided by warps on a real X display.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "input/mouse_hook.h"
#include "x_test_support.h"

// Last: X11's macros.
#include <X11/Xlib.h>

using namespace velkaro;
using namespace velkaro::input;

// A remote tool gliding the pointer by warps (no raw motion events) at 60 steps a second:
// each step is logged within a few milliseconds of the warp, not a whole pointer poll
// later, so a recorded frame grabbed just after a step and the log agree on the place.
TEST(HookOnDisplay, AGlideOfWarpsIsLoggedAsItHappens) {
    SKIP_WITHOUT_DISPLAY();
    reset_hook_state_for_tests();
    start_mouse_hook();
    ASSERT_TRUE(mouse_hook_running());
    auto sub = open_hook_subscription(0);
    const double base_ms = static_cast<double>(hook_base_time_ns()) / 1e6;
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 100, 500);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (sub.receiver->try_recv()) {
    }
    const auto wall = [] {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // (x, when the warp was made) of each step.
    std::vector<std::pair<int, double>> steps;
    for (int i = 1; i <= 30; ++i) {
        const int x = 100 + 20 * i;
        XWarpPointer(dpy, None, root, 0, 0, 0, 0, x, 500);
        XSync(dpy, False);
        steps.emplace_back(x, wall());
        std::this_thread::sleep_for(std::chrono::microseconds(16600));
    }
    XCloseDisplay(dpy);
    std::vector<HookEvent> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end &&
           std::none_of(got.begin(), got.end(), [](const HookEvent& e) { return e.kind == kHookMove && e.x == 700; }))
        if (auto e = sub.receiver->recv_for(20)) got.push_back(*e);
    std::size_t seen = 0;
    std::string late;
    for (const auto& [x, at] : steps) {
        const auto it = std::find_if(got.begin(), got.end(), [x = x](const HookEvent& e) { return e.kind == kHookMove && e.x == x; });
        if (it == got.end()) continue;
        ++seen;
        // The log's whole milliseconds: up to one early.
        const double lag = static_cast<double>(it->t) + base_ms - at;
        if (lag > 3.0) late += " x " + std::to_string(x) + " after " + std::to_string(lag) + " ms;";
    }
    EXPECT_GE(seen, 25u) << "steps logged";
    // A busy machine may hold the hook thread back now and then.
    EXPECT_LE(std::count(late.begin(), late.end(), ';'), 2) << "steps logged late:" << late;
    close_hook_subscription(0);
    stop_mouse_hook();
}
