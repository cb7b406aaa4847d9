// The magnifier: its follow rule, and frames of the X screen around the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "../input/x_test_support.h"
#include "media_io/image_codec.h"
#include "overlays/magnifier.h"
#include "platform/screen_capture.h"
#include "util/base64.h"

namespace velkaro::overlays {
namespace {
using namespace std::chrono_literals;

TEST(MagnifierRules, FollowKeepsTheCursorInside) {
    struct Case {
        MagPoint e, p;
        bool circle;
        MagPoint want;
    } table[] = {
        {{1000, 500}, {1300, 500}, true, {1100, 500}},
        {{1000, 500}, {1100, 600}, true, {1000, 500}},
        {{1000, 500}, {1300, 650}, false, {1100, 500}},
        {{1000, 500}, {700, 200}, false, {900, 400}},
    };
    for (const auto& c : table) {
        auto e = magnifier_follow(c.e, c.p, 200, c.circle);
        EXPECT_NEAR(e.x, c.want.x, 1e-9);
        EXPECT_NEAR(e.y, c.want.y, 1e-9);
    }
}

// Moves the X pointer (XWarpPointer on the root window).
// A fresh server may drop the first moves; try until the pointer is there.
bool warp(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    for (int i = 0; i < 50; ++i) {
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XSync(d, False);
        auto p = platform::pointer_position();
        if (p && p->first == x && p->second == y) break;
        std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(d);
    auto p = platform::pointer_position();
    return p && p->first == x && p->second == y;
}

struct Frames {
    std::mutex m;
    std::vector<Json> list;
    std::size_t size() {
        std::lock_guard lk(m);
        return list.size();
    }
    Json at(std::size_t i) {
        std::lock_guard lk(m);
        return list.at(i);
    }
    bool wait_for(std::size_t n) {
        for (int i = 0; i < 100 && size() < n; ++i) std::this_thread::sleep_for(50ms);
        return size() >= n;
    }
};

// Mean of 20x20 blocks of the grey level, to compare a JPEG with the screen.
std::vector<double> blocks(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h, bool bgra) {
    std::vector<double> out;
    for (std::uint32_t by = 0; by + 20 <= h; by += 20)
        for (std::uint32_t bx = 0; bx + 20 <= w; bx += 20) {
            double s = 0;
            for (std::uint32_t y = by; y < by + 20; ++y)
                for (std::uint32_t x = bx; x < bx + 20; ++x) {
                    const auto* p = px.data() + (std::size_t{y} * w + x) * 4;
                    s += bgra ? (p[0] + p[1] + p[2]) / 3.0 : (p[0] + p[1] + p[2]) / 3.0;
                }
            out.push_back(s / 400);
        }
    return out;
}

TEST(Magnifier, FramesOfTheScreenAroundThePointer) {
    SKIP_WITHOUT_DISPLAY();
    Frames frames;
    set_magnifier_sink([&](const Json& j) {
        std::lock_guard lk(frames.m);
        frames.list.push_back(j);
    });
    ASSERT_TRUE(warp(500, 400));
    std::this_thread::sleep_for(100ms);
    start_magnifier(200, 2, "rect");
    ASSERT_TRUE(frames.wait_for(1));
    const Json first = frames.at(0);
    EXPECT_DOUBLE_EQ(first["cx"].get<double>(), 500);
    EXPECT_DOUBLE_EQ(first["cy"].get<double>(), 400);
    const double side = first["srcSize"].get<double>();
    auto jpeg = base64_decode(first["data"].get<std::string>());
    ASSERT_TRUE(jpeg);
    auto img = media_io::decode_image(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, static_cast<std::uint32_t>(side));
    // The same square of the screen, with the pointer drawn in as the magnifier does.
    const int n = static_cast<int>(side);
    auto grabber = platform::ScreenGrabber::open(platform::ScreenRect{500 - n / 2, 400 - n / 2, static_cast<std::uint32_t>(n),
                                                                      static_cast<std::uint32_t>(n)});
    ASSERT_TRUE(grabber);
    platform::BgraFrame screen;
    ASSERT_TRUE((*grabber)->grab(screen));
    if (auto ptr = platform::pointer_image()) draw_pointer(screen, 500 - n / 2, 400 - n / 2, *ptr);
    auto a = blocks(img->pixels, img->width, img->height, false), b = blocks(screen.pixels, screen.width, screen.height, true);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 12) << i;

    // Moving right past the square's edge drags the centre along (rect rule).
    const std::size_t before = frames.size();
    ASSERT_TRUE(warp(500 + n / 2 + 50, 400));
    ASSERT_TRUE(frames.wait_for(before + 1));
    EXPECT_DOUBLE_EQ(frames.at(frames.size() - 1)["cx"].get<double>(), 500 + 50 + (n / 2 - side / 2));
    // Standing still: no further frames.
    std::this_thread::sleep_for(150ms);
    const std::size_t still = frames.size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(frames.size(), still);

    // A start right after a stop is not refused.
    stop_magnifier();
    start_magnifier(200, 2, "circle");
    EXPECT_TRUE(magnifier_running());
    stop_magnifier();
    for (int i = 0; i < 50 && magnifier_running(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(magnifier_running());
    set_magnifier_sink({});
}

}  // namespace
}  // namespace velkaro::overlays
