// The frames' grab times a capture notes: a fast glide recorded by the real capture, some
// grabs slow enough that their slots repeat an older picture, and the arrow in every frame
// against the pointer where it was at that frame's own grab.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

#include "../input/x_test_support.h"
#include "capture/wgc_capture.h"
#include "platform/screen_capture.h"
#include "test_support.h"

namespace velkaro::capture {
namespace {

constexpr int kAreaX = 0, kAreaY = 700, kAreaW = 1920, kAreaH = 160, kRow = 760;
constexpr std::uint32_t kBackdrop = 0x305070;

// Where the pointer was, as the test moved it: (Unix ms, x), time order.
struct PointerTrack {
    std::mutex m;
    std::vector<std::pair<double, int>> moves;
    std::optional<int> x_at(double t_ms) {
        std::lock_guard lk(m);
        std::optional<int> x;
        for (const auto& [t, at] : moves) {
            if (t > t_ms) break;
            x = at;
        }
        return x;
    }
};

// The arrow's left edge in each frame read from the pipe: the leftmost column that is not
// the backdrop (nothing for a frame without one).
struct ArrowReader {
    int fd;
    std::vector<std::optional<int>> left;
    std::thread thread;
    explicit ArrowReader(int read_fd) : fd(read_fd) {
        thread = std::thread([this] {
            std::vector<std::uint8_t> f(static_cast<std::size_t>(kAreaW) * kAreaH * 4);
            for (;;) {
                std::size_t got = 0;
                while (got < f.size()) {
                    const ssize_t n = ::read(fd, f.data() + got, f.size() - got);
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                if (got < f.size()) break;
                std::optional<int> minx;
                for (int y = 0; y < kAreaH; ++y)
                    for (int x = 0; x < (minx ? *minx : kAreaW); ++x) {
                        const std::uint8_t* p = &f[(static_cast<std::size_t>(y) * kAreaW + x) * 4];
                        if (std::abs(p[0] - 0x70) + std::abs(p[1] - 0x50) + std::abs(p[2] - 0x30) > 120) minx = x;
                    }
                left.push_back(minx);
            }
            ::close(fd);
        });
    }
    ~ArrowReader() {
        if (thread.joinable()) thread.join();
    }
};

// A glide at 1500 px/s, as fast as a person flicks the pointer across the screen, with
// every fifth grab taking longer than a frame and every fourth slow to begin: each frame's
// arrow is where the pointer was at the frame's own grab (the slot's time, moved by the
// offset the capture noted). At the slots' times alone the repeated pictures are a whole
// glide step off.
TEST(FrameGrabTimes, EachFrameShowsThePointerOfItsOwnGrab) {
    SKIP_WITHOUT_DISPLAY();
    test::SolidWindow backdrop(0, 0, 1920, 1080, kBackdrop);
    ASSERT_TRUE(backdrop.dpy);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 100, kRow);
    XSync(dpy, False);
    const auto cursor = platform::pointer_image();
    ASSERT_TRUE(cursor);
    // The arrow's leftmost drawn column, from its hot spot.
    int visible_from = static_cast<int>(cursor->width);
    for (std::uint32_t y = 0; y < cursor->height; ++y)
        for (std::uint32_t x = 0; x < cursor->width; ++x)
            if (cursor->bgra_premultiplied[(static_cast<std::size_t>(y) * cursor->width + x) * 4 + 3] > 128)
                visible_from = std::min(visible_from, static_cast<int>(x));
    visible_from -= static_cast<int>(cursor->hot_x);

    auto capture = create_capture_item_for_area({kAreaX, kAreaY, kAreaW, kAreaH}, true);
    ASSERT_TRUE(capture) << capture.error().message;
    // Every fourth grab is slow to learn which windows to leave out, as a busy desktop
    // makes it: its picture is taken that much after the grab began.
    int asked = 0;
    capture->left_out = [&asked] {
        if (++asked % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(12));
        return platform::LeftOut{};
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ArrowReader arrows(fds[0]);
    std::atomic<int> grabs{0};
    PacingInput in;
    in.grab_into = [&](platform::BgraFrame& out) {
        const bool ok = grab_frame_into(*capture, out);
        // Every fifth grab holds the grab thread past the next slot.
        if (++grabs % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(45));
        return ok;
    };
    in.grab_time = [&] { return capture->grabbed_unix_ms; };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.fps = 30;
    const auto clock = std::make_shared<FrameClock>();
    in.clock = clock;

    PointerTrack track;
    std::thread user([&, stop = in.stop] {
        const auto zero = clock->wait_zero(std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (zero) {
            auto next = std::chrono::steady_clock::now();
            for (int x = 100; x <= 1800; x += 3) {
                std::this_thread::sleep_until(next);
                next += std::chrono::milliseconds(2);
                const double before = unix_ms_precise();
                XWarpPointer(dpy, None, root, 0, 0, 0, 0, x, kRow);
                XSync(dpy, False);
                std::lock_guard lk(track.m);
                track.moves.emplace_back((before + unix_ms_precise()) / 2, x);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        stop->store(true);
    });
    // What the journal takes while the recording runs, a round at a time.
    std::vector<std::pair<std::uint64_t, double>> journalled;
    std::thread journal([&, stop = in.stop] {
        while (!stop->load()) {
            const auto taken = clock->take_new();
            EXPECT_TRUE(taken.frames.empty() || taken.rate == 30u);
            journalled.insert(journalled.end(), taken.frames.begin(), taken.frames.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    (void)wgc_pacing_writer(std::move(in), platform::UniqueFd(fds[1]), kAreaW, kAreaH);
    user.join();
    journal.join();
    arrows.thread.join();
    XCloseDisplay(dpy);

    const auto zero = clock->wait_zero(std::chrono::milliseconds(0));
    ASSERT_TRUE(zero) << "the frames' clock never started";
    ASSERT_FALSE(track.moves.empty());
    const auto offsets = clock->offsets();
    ASSERT_EQ(offsets.rate, 30u);
    // The rounds taken while it ran, with the last one at the stop, hold each kept offset once.
    const auto last = clock->take_new();
    journalled.insert(journalled.end(), last.frames.begin(), last.frames.end());
    std::sort(journalled.begin(), journalled.end());
    EXPECT_EQ(journalled, offsets.frames);
    const auto offset_of = [&](std::size_t k) {
        for (const auto& [frame, off] : offsets.frames)
            if (frame == k) return off;
        return 0.0;
    };
    const double glide_from = track.moves.front().first, glide_to = track.moves.back().first;
    double worst_at_grab = 0, worst_at_slot = 0;
    std::size_t measured = 0, moved = 0;
    for (std::size_t k = 0; k < arrows.left.size(); ++k) {
        const double slot = *zero + static_cast<double>(k) * 1000.0 / 30;
        const double grab = slot + offset_of(k);
        if (grab < glide_from + 20 || grab > glide_to - 20 || slot > glide_to - 20) continue;  // in motion only
        const auto seen = arrows.left[k];
        if (!seen || *seen < 50 || *seen > kAreaW - 80) continue;
        const int arrow_x = *seen - visible_from;
        const auto at_grab = track.x_at(grab), at_slot = track.x_at(slot);
        if (!at_grab || !at_slot) continue;
        ++measured;
        moved += std::abs(offset_of(k)) > FrameClock::kNotedOffsetMs;
        const double e_grab = std::abs(arrow_x - *at_grab), e_slot = std::abs(arrow_x - *at_slot);
        EXPECT_LE(e_grab, 8.0) << "frame " << k << " grabbed " << offset_of(k) << " ms from its slot: the arrow at x "
                               << arrow_x << ", the pointer at " << *at_grab;
        worst_at_grab = std::max(worst_at_grab, e_grab);
        worst_at_slot = std::max(worst_at_slot, e_slot);
    }
    ASSERT_GE(measured, 25u) << "frames of the glide measured";
    ASSERT_GE(moved, 3u) << "frames grabbed away from their slot";
    EXPECT_GT(worst_at_slot, 30.0) << "at the slots' times the repeated pictures are off the pointer";
    std::fprintf(stderr, "%zu frames of the glide, %zu grabbed away from their slot: worst %.1f px at the grab, %.1f px at the slot\n",
                 measured, moved, worst_at_grab, worst_at_slot);
}

}  // namespace
}  // namespace velkaro::capture

namespace velkaro::capture {
namespace {

// A window repainted by a thread of its own in a new colour every few milliseconds, each
// colour's time on the screen noted (the middle of the request that painted it).
struct PaintedWindow {
    Display* dpy = nullptr;
    Window win = 0;
    std::atomic<bool> run{true};
    std::mutex m;
    std::vector<std::pair<double, unsigned long>> painted;  // (time, 0xRRGGBB)
    std::thread painter;
    PaintedWindow(int x, int y, unsigned w, unsigned h) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.background_pixel = 0x000010;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &at);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        painter = std::thread([this] {
            for (unsigned long k = 1; run; ++k) {
                const unsigned long rgb = ((k * 37) & 0xff) << 16 | ((k >> 3) & 0xff) << 8 | 0x40;
                const double before = unix_ms_precise();
                XSetWindowBackground(dpy, win, rgb);
                XClearWindow(dpy, win);
                XSync(dpy, False);
                {
                    std::lock_guard lk(m);
                    painted.emplace_back((before + unix_ms_precise()) / 2, rgb);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~PaintedWindow() {
        run = false;
        if (painter.joinable()) painter.join();
        if (dpy) {
            XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }
    // When the colour `rgb` was on the screen: from its paint to the next one.
    std::optional<std::pair<double, double>> shown(unsigned long rgb) {
        std::lock_guard lk(m);
        for (std::size_t i = painted.size(); i-- > 0;)
            if (painted[i].second == rgb)
                return std::pair{painted[i].first, i + 1 < painted.size() ? painted[i + 1].first : unix_ms_precise()};
        return std::nullopt;
    }
};

// A desktop of many windows, one of them left out of the picture: a grab takes a while to
// learn where they all lie before it takes the pixels. The time a grab gives its picture is
// when the pixels were taken: the colour a repainted window shows in each frame is the one
// it had at that time.
TEST(FrameGrabTimes, AGrabOnADesktopOfManyWindowsIsTimedAtItsPixels) {
    SKIP_WITHOUT_DISPLAY();
    auto hold = platform::WindowContentsHold::take();
    if (!hold) GTEST_SKIP() << hold.error().message;
    // The windows of a busy desktop (most of them hidden, as a desktop's are).
    Display* many = XOpenDisplay(nullptr);
    ASSERT_TRUE(many);
    std::vector<Window> windows;
    for (int i = 0; i < 600; ++i) {
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.background_pixel = 0x202020;
        const Window w = XCreateWindow(many, DefaultRootWindow(many), 1700 + (i % 20) * 10, 900 + (i / 20) * 5, 8, 4, 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &at);
        if (i % 10 == 0) XMapWindow(many, w);
        windows.push_back(w);
    }
    XSync(many, False);
    const std::unique_ptr<Display, void (*)(Display*)> close_many(many, [](Display* d) { XCloseDisplay(d); });
    PaintedWindow painted(200, 200, 400, 200);
    ASSERT_TRUE(painted.dpy);
    test::SolidWindow hud(300, 260, 120, 40, 0x00ff00);
    auto capture = create_capture_item_for_area({200, 200, 400, 200}, false);
    ASSERT_TRUE(capture) << capture.error().message;
    capture->left_out = [&hud] { return platform::LeftOut{{hud.win}, {}}; };
    platform::BgraFrame frame;
    std::vector<double> off;  // how far each grab's time lies outside its colour's time, ms
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(grab_frame_into(*capture, frame));
        const auto* p = &frame.pixels[(static_cast<std::size_t>(150) * frame.width + 30) * 4];
        const unsigned long rgb = static_cast<unsigned long>(p[2]) << 16 | static_cast<unsigned long>(p[1]) << 8 | p[0];
        const auto when = painted.shown(rgb);
        if (!when) continue;
        const double t = capture->grabbed_unix_ms;
        off.push_back(t < when->first ? when->first - t : t > when->second ? t - when->second : 0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    ASSERT_GT(off.size(), 30u);
    std::sort(off.begin(), off.end());
    EXPECT_LE(off[off.size() * 9 / 10], 3.0) << "the 90th of " << off.size() << " grabs is timed " << off[off.size() * 9 / 10]
                                             << " ms from its picture (the largest " << off.back() << " ms)";
}

}  // namespace
}  // namespace velkaro::capture
