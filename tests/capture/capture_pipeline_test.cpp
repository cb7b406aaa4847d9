// Screen grabs against what an X client drew, frame pacing into a pipe, and the video
// writer stand-in producing a playable MP4.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "capture/mf_writer.h"
#include "capture/wgc_capture.h"
#include "media_io/ffmpeg_child.h"
#include "test_support.h"

namespace velkaro::capture {
namespace {

using test::SolidWindow;
using test::TempDir;

std::uint32_t last_rows = 0;  // rows the last compared grab of the changed rows asked for

std::array<std::uint8_t, 3> bgr_at(const platform::BgraFrame& f, std::uint32_t x, std::uint32_t y) {
    const auto* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
    return {p[0], p[1], p[2]};
}

TEST(ScreenGrab, MonitorAndRegionMatchWhatAClientDrew) {
    VELKARO_NEED_DISPLAY();
    SolidWindow red(1000, 700, 200, 150, 0xff0000);
    SolidWindow green(1300, 900, 64, 32, 0x00ff00);
    ASSERT_TRUE(red.dpy);

    auto mon = create_capture_item_for_monitor(false);
    ASSERT_TRUE(mon) << mon.error().message;
    const platform::BgraFrame* f = latest_frame_bgra(*mon);
    ASSERT_NE(f, nullptr);
    struct Case { std::uint32_t x, y; std::array<std::uint8_t, 3> bgr; };
    for (auto c : {Case{1000, 700, {0, 0, 255}}, Case{1199, 849, {0, 0, 255}}, Case{1300, 900, {0, 255, 0}},
                   Case{1363, 931, {0, 255, 0}}}) {
        EXPECT_EQ(bgr_at(*f, c.x, c.y), c.bgr) << c.x << "," << c.y;
    }
    EXPECT_NE(bgr_at(*f, 1200, 850), (std::array<std::uint8_t, 3>{0, 0, 255}));

    // A region grab starts at its own top-left.
    auto g = platform::ScreenGrabber::open(platform::ScreenRect{1290, 890, 100, 60});
    ASSERT_TRUE(g);
    platform::BgraFrame region;
    ASSERT_TRUE((*g)->grab(region));
    EXPECT_EQ(region.width, 100u);
    EXPECT_EQ(bgr_at(region, 10, 10), (std::array<std::uint8_t, 3>{0, 255, 0}));
    EXPECT_NE(bgr_at(region, 9, 9), (std::array<std::uint8_t, 3>{0, 255, 0}));

    // The picture changes with the screen.
    red.fill(0x0000ff);
    f = latest_frame_bgra(*mon);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(bgr_at(*f, 1050, 750), (std::array<std::uint8_t, 3>{255, 0, 0}));
}

TEST(ScreenGrab, AWindowLeftOutShowsWhatItCoversAndStaysOnTheScreen) {
    VELKARO_NEED_DISPLAY();
    SolidWindow below(100, 100, 300, 200, 0xff0000);
    SolidWindow hud(150, 150, 80, 40, 0x00ff00);  // the record panel over the work
    ASSERT_TRUE(below.dpy);
    const std::array<std::uint8_t, 3> red{0, 0, 255}, green{0, 255, 0};
    auto g = platform::ScreenGrabber::open(platform::ScreenRect{100, 100, 300, 200});
    ASSERT_TRUE(g);
    platform::BgraFrame f;
    ASSERT_TRUE((*g)->grab(f));
    EXPECT_EQ(bgr_at(f, 60, 60), green);

    auto left_out = (*g)->set_excluded_windows({hud.win});
    if (!left_out) GTEST_SKIP() << left_out.error().message;
    below.fill(0xff0000);  // a client repaints what the redirection asked it to
    ASSERT_TRUE((*g)->grab(f));
    EXPECT_EQ(f.width, 300u);
    for (auto [x, y] : {std::pair{60u, 60u}, std::pair{129u, 89u}, std::pair{10u, 10u}, std::pair{299u, 199u}})
        EXPECT_EQ(bgr_at(f, x, y), red) << x << "," << y;
    // The panel is still on the screen for the person, and for an ordinary grab.
    auto plain = platform::ScreenGrabber::open(platform::ScreenRect{100, 100, 300, 200});
    ASSERT_TRUE(plain);
    platform::BgraFrame shown;
    ASSERT_TRUE((*plain)->grab(shown));
    EXPECT_EQ(bgr_at(shown, 60, 60), green);
    // What changes below the panel shows in the next grab; an empty list ends it.
    below.fill(0x0000ff);
    ASSERT_TRUE((*g)->grab(f));
    EXPECT_EQ(bgr_at(f, 60, 60), (std::array<std::uint8_t, 3>{255, 0, 0}));
    ASSERT_TRUE((*g)->set_excluded_windows({}));
    ASSERT_TRUE((*g)->grab(f));
    EXPECT_EQ(bgr_at(f, 60, 60), green);
}

// The picture handed out in place is the one a copying grab makes: of the whole screen
// (the shared-memory image itself) and of a region, a window left out included. The
// pictures are compared where the windows stand.
TEST(ScreenGrab, InPlaceGrabHoldsThePictureOfACopyingGrab) {
    VELKARO_NEED_DISPLAY();
    SolidWindow below(500, 400, 300, 200, 0xff0000);
    SolidWindow hud(550, 450, 80, 40, 0x00ff00);
    SolidWindow corner(1800, 1000, 120, 80, 0x0000ff);
    ASSERT_TRUE(below.dpy);
    const platform::ScreenRect compared[] = {{499, 399, 302, 202}, {1800, 1000, 120, 80}};
    struct Case { std::optional<platform::ScreenRect> area; bool leave_hud_out; };
    for (auto c : {Case{std::nullopt, false}, Case{platform::ScreenRect{501, 399, 299, 201}, false},
                   Case{platform::ScreenRect{501, 399, 299, 201}, true}, Case{std::nullopt, true}}) {
        SCOPED_TRACE(::testing::Message() << (c.area ? "region" : "screen") << (c.leave_hud_out ? ", hud left out" : ""));
        auto g = platform::ScreenGrabber::open(c.area);
        ASSERT_TRUE(g);
        if (c.leave_hud_out) {
            if (auto r = (*g)->set_excluded_windows({hud.win}); !r) GTEST_SKIP() << r.error().message;
            below.fill(0xff0000);
        }
        platform::BgraFrame copied;
        ASSERT_TRUE((*g)->grab(copied));
        auto view = (*g)->grab_in_place();
        ASSERT_TRUE(view) << view.error().message;
        ASSERT_EQ(view->width, copied.width);
        ASSERT_EQ(view->height, copied.height);
        ASSERT_GE(view->stride, std::size_t{view->width} * 4);
        const auto area = (*g)->area();
        for (const auto& r : compared)
            for (int sy = std::max(r.y, area.y); sy < std::min(r.y + static_cast<int>(r.height), area.y + static_cast<int>(area.height)); ++sy)
                for (int sx = std::max(r.x, area.x); sx < std::min(r.x + static_cast<int>(r.width), area.x + static_cast<int>(area.width)); ++sx) {
                    const std::size_t x = static_cast<std::size_t>(sx - area.x), y = static_cast<std::size_t>(sy - area.y);
                    ASSERT_EQ(0, std::memcmp(view->pixels + y * view->stride + x * 4, &copied.pixels[(y * copied.width + x) * 4], 3))
                        << sx << "," << sy;
                }
        const auto at = [&](int sx, int sy) {
            const std::uint8_t* p = view->pixels + std::size_t(sy - area.y) * view->stride + std::size_t(sx - area.x) * 4;
            return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
        };
        EXPECT_EQ(at(560, 460), c.leave_hud_out ? (std::array<std::uint8_t, 3>{0, 0, 255}) : (std::array<std::uint8_t, 3>{0, 255, 0}));
        if (!c.area) {
            EXPECT_EQ(at(1900, 1070), (std::array<std::uint8_t, 3>{255, 0, 0}));
        }
    }
}

// Rows as the grabs ask the server for them: clipped, sorted, joined where they touch or
// lie close, and made one span when too many are left.
TEST(ScreenGrab, ChangedRowsAreMergedIntoFewBands) {
    using B = platform::RowBand;
    struct Case { std::vector<B> in; std::vector<B> out; };
    for (const auto& c : std::vector<Case>{
             {{}, {}},
             {{{40, 60}, {0, 10}}, {{0, 10}, {40, 60}}},
             {{{0, 10}, {20, 30}}, {{0, 30}}},          // 10 rows apart: one request
             {{{0, 10}, {5, 8}, {9, 12}}, {{0, 12}}},
             {{{1070, 1200}, {500, 500}}, {{1070, 1080}}},  // cut to the picture, empty ones dropped
             {{{0, 1}, {100, 101}, {200, 201}, {300, 301}, {400, 401}, {500, 501}, {600, 601}, {700, 701}, {800, 801}},
              {{0, 801}}},
         }) {
        EXPECT_EQ(platform::merge_row_bands(c.in, 1080), c.out);
    }
    EXPECT_TRUE(platform::row_bands_meet({{10, 20}}, {19, 30}));
    EXPECT_FALSE(platform::row_bands_meet({{10, 20}}, {20, 30}));
}

// A grab of only the changed rows holds, after every change, the picture a whole grab
// takes; an unchanged screen asks for nothing, and a small change for few rows.
TEST(ScreenGrab, AGrabOfTheChangedRowsHoldsThePictureOfAWholeGrab) {
    VELKARO_NEED_DISPLAY();
    SolidWindow page(300, 200, 400, 300, 0xffffff);
    ASSERT_TRUE(page.dpy);
    auto changed = create_capture_item_for_monitor(false);
    ASSERT_TRUE(changed) << changed.error().message;
    auto whole = create_capture_item_for_monitor(false);
    ASSERT_TRUE(whole);
    auto first = grab_changed_in_place(*changed);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rows, (std::vector<platform::RowBand>{{0, first->picture.height}}));
    auto same_as_whole = [&](const char* after) {
        auto got = grab_changed_in_place(*changed);
        ASSERT_TRUE(got) << after;
        const platform::BgraFrame* all = latest_frame_bgra(*whole);
        ASSERT_NE(all, nullptr);
        ASSERT_EQ(got->picture.width, all->width);
        for (std::uint32_t y = 0; y < all->height; ++y)
            for (std::uint32_t x = 0; x < all->width; ++x)
                ASSERT_EQ(0, std::memcmp(got->picture.pixels + y * got->picture.stride + x * 4, &all->pixels[(y * all->width + x) * 4], 3))
                    << after << ": " << x << "," << y;
        std::uint32_t rows = 0;
        for (const auto& b : got->rows) rows += b.bottom - b.top;
        last_rows = rows;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)grab_changed_in_place(*changed);
    auto still = grab_changed_in_place(*changed);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->rows.empty());
    {
        SolidWindow caret(320, 240, 2, 18, 0x000000);  // a caret shown on the page
        same_as_whole("a caret shown");
        EXPECT_GT(last_rows, 0u);
        EXPECT_LT(last_rows, 120u);
        caret.move(340, 240);
        same_as_whole("the caret moved");
    }
    same_as_whole("the caret gone");
    page.fill(0x2040ff);
    same_as_whole("the page repainted");
    page.move(900, 500);
    same_as_whole("the page moved");
}

// The same where a window is left out: the changed rows are composed as the whole picture
// is, so what changes under the panel shows and the panel never does, wherever it goes.
TEST(ScreenGrab, AGrabOfTheChangedRowsLeavesOutWhatAWholeGrabLeavesOut) {
    VELKARO_NEED_DISPLAY();
    SolidWindow page(300, 200, 400, 300, 0xffffff);
    SolidWindow hud(350, 250, 120, 40, 0x00ff00);
    ASSERT_TRUE(page.dpy);
    auto changed = create_capture_item_for_monitor(false);
    auto whole = create_capture_item_for_monitor(false);
    ASSERT_TRUE(changed && whole);
    changed->left_out = whole->left_out = [&] { return platform::LeftOut{{hud.win}, {}}; };
    if (auto r = changed->grabber->set_excluded_windows({hud.win}); !r) GTEST_SKIP() << r.error().message;
    page.fill(0xffffff);  // a client repaints what the redirection asked it to
    int hud_x = 350, hud_y = 250;
    auto same_as_whole = [&](const char* after) {
        auto got = grab_changed_in_place(*changed);
        ASSERT_TRUE(got) << after;
        const platform::BgraFrame* all = latest_frame_bgra(*whole);
        ASSERT_NE(all, nullptr);
        for (std::uint32_t y = 0; y < all->height; ++y)
            ASSERT_EQ(0, std::memcmp(got->picture.pixels + y * got->picture.stride, &all->pixels[std::size_t{y} * all->width * 4],
                                     std::size_t{all->width} * 4))
                << after << ": row " << y;
        const std::uint8_t* under = got->picture.pixels + std::size_t(hud_y + 10) * got->picture.stride + std::size_t(hud_x + 10) * 4;
        EXPECT_NE((std::array<std::uint8_t, 3>{under[0], under[1], under[2]}), (std::array<std::uint8_t, 3>{0, 255, 0}))
            << after << ": the panel shows";
    };
    same_as_whole("the first grab");
    (void)grab_changed_in_place(*changed);
    auto still = grab_changed_in_place(*changed);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->rows.empty());
    page.fill(0x2040ff);
    same_as_whole("the page under the panel repainted");
    hud.move(hud_x = 360, hud_y = 380);
    same_as_whole("the panel moved");
    {
        SolidWindow caret(380, 390, 2, 18, 0x000000);  // under the panel now
        same_as_whole("a caret under the panel");
    }
    same_as_whole("the caret gone");
}

TEST(ScreenGrab, WindowCaptureFollowsTheWindowAndPublishesItsOrigin) {
    VELKARO_NEED_DISPLAY();
    SolidWindow w(1500, 100, 80, 40, 0x123456);
    auto cap = create_window_capture_item(w.win, false);
    ASSERT_TRUE(cap) << cap.error().message;
    const auto* f = latest_frame_bgra(*cap);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 80u);
    EXPECT_EQ(bgr_at(*f, 0, 0), (std::array<std::uint8_t, 3>{0x56, 0x34, 0x12}));
    CaptureOrigin origin;
    publish_origin(w.win, origin);
    EXPECT_EQ(origin.x.load(), 1500);
    EXPECT_EQ(origin.y.load(), 100);
    w.move(1700, 300);
    f = latest_frame_bgra(*cap);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(bgr_at(*f, 79, 39), (std::array<std::uint8_t, 3>{0x56, 0x34, 0x12}));
    publish_origin(w.win, origin);
    EXPECT_EQ(origin.x.load(), 1700);

    EXPECT_FALSE(create_window_capture_item(0x7ffffff0, false));
    close_winrt_object(*cap);
    EXPECT_EQ(latest_frame_bgra(*cap), nullptr);
}

TEST(Pacing, TargetAndRate) {
    struct Case { double elapsed; std::uint32_t rate; std::uint64_t target; };
    for (auto c : {Case{0, 30, 1}, Case{1.0, 30, 31}, Case{0.999, 30, 30}, Case{2.5, 1, 3}}) {
        EXPECT_EQ(pacing_target(c.elapsed, c.rate), c.target) << c.elapsed;
    }
    EXPECT_EQ(pacing_target(1e300, 120), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(pacing_rate(0), 1u);
    EXPECT_EQ(pacing_rate(240), 120u);
    EXPECT_EQ(pacing_rate(60), 60u);
}

std::size_t bytes_hash(const std::vector<std::uint8_t>& b) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Reads everything from a pipe in the background and counts whole frames.
struct PipeCounter {
    int fds[2];
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> stall_ms{0};
    std::thread reader;
    std::vector<std::uint8_t> first_frame, last_frame, partial;
    std::vector<std::size_t> frame_hashes;  // of every whole frame, in the order read
    std::size_t frame_size;
    explicit PipeCounter(std::size_t frame) : frame_size(frame) {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        reader = std::thread([this] {
            std::vector<std::uint8_t> buf(1 << 16);
            for (;;) {
                if (int s = stall_ms.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(s));
                ssize_t n = read(fds[0], buf.data(), buf.size());
                if (n <= 0) break;
                if (first_frame.size() < frame_size)
                    first_frame.insert(first_frame.end(), buf.begin(),
                                       buf.begin() + std::min<std::size_t>(n, frame_size - first_frame.size()));
                for (ssize_t i = 0; i < n;) {
                    const auto take = std::min<std::size_t>(static_cast<std::size_t>(n - i), frame_size - partial.size());
                    partial.insert(partial.end(), buf.begin() + i, buf.begin() + i + static_cast<std::ptrdiff_t>(take));
                    i += static_cast<ssize_t>(take);
                    if (partial.size() == frame_size) {
                        frame_hashes.push_back(bytes_hash(partial));
                        last_frame = std::exchange(partial, {});
                    }
                }
                bytes += static_cast<std::uint64_t>(n);
            }
            close(fds[0]);
        });
    }
    platform::UniqueFd write_end() { return platform::UniqueFd(fds[1]); }
    // Waits until `n` whole frames have been read (20 s at the most).
    void wait_for_frames(std::uint64_t n) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (bytes.load() < n * frame_size && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~PipeCounter() {
        if (reader.joinable()) reader.join();
    }
};

TEST(Pacing, HoldsTheRateRepeatsFramesAndPadsTheCanvas) {
    const std::uint32_t cw = 8, ch = 4;
    // The first byte of the picture's pixel and of the black around it: BGRA, or the luma
    // plane of 4:2:0 (grey 0x7f is luma 125 at limited range, black 16).
    struct Case { PipePixels pixels; std::uint8_t picture, black; std::size_t bytes_per_row; };
    for (auto c : {Case{PipePixels::Bgra, 0x7f, 0, cw * 4}, Case{PipePixels::Yuv420p, 125, 16, cw}}) {
        if (c.pixels == PipePixels::Yuv420p && !yuv420p_conversion_built_in()) continue;
        const std::size_t frame_bytes = pipe_frame_bytes(c.pixels, cw, ch);
        PipeCounter pipe(frame_bytes);
        platform::BgraFrame frame{std::vector<std::uint8_t>(4 * 2 * 4, 0x7f), 4, 2};
        int calls = 0;
        PacingInput in;
        in.next_frame = [&]() -> const platform::BgraFrame* { return ++calls == 1 ? &frame : nullptr; };  // static screen
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.fps = 30;
        std::thread stopper([s = in.stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            s->store(true);
        });
        PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), cw, ch, c.pixels);
        stopper.join();
        pipe.reader.join();
        EXPECT_GE(stats.written, 27u);  // 1 s at 30 fps
        EXPECT_LE(stats.written, 34u);
        EXPECT_EQ(pipe.bytes.load(), stats.written * frame_bytes);
        // A smaller frame sits at the top-left on black.
        ASSERT_EQ(pipe.first_frame.size(), frame_bytes);
        const std::size_t px = c.bytes_per_row / cw;
        EXPECT_NEAR(pipe.first_frame[0], c.picture, 1);
        EXPECT_EQ(pipe.first_frame[5 * px], c.black);                    // right of the frame
        EXPECT_EQ(pipe.first_frame[3 * c.bytes_per_row], c.black);       // below the frame
    }
}

TEST(Pacing, APictureThatShrinksLeavesBlackWhereTheLargerOneWas) {
    // A window made smaller while recorded: the canvas around its new picture is black
    // again, not the larger picture's edge.
    const std::uint32_t cw = 8, ch = 4;
    struct Case { PipePixels pixels; std::uint8_t picture, black; std::size_t bytes_per_row; };
    for (auto c : {Case{PipePixels::Bgra, 0x7f, 0, cw * 4}, Case{PipePixels::Yuv420p, 125, 16, cw}}) {
        if (c.pixels == PipePixels::Yuv420p && !yuv420p_conversion_built_in()) continue;
        SCOPED_TRACE(std::string(pipe_pixel_format_name(c.pixels)));
        const std::size_t frame_bytes = pipe_frame_bytes(c.pixels, cw, ch);
        PipeCounter pipe(frame_bytes);
        const platform::BgraFrame large{std::vector<std::uint8_t>(cw * ch * 4, 0xff), cw, ch};
        const platform::BgraFrame small{std::vector<std::uint8_t>(4 * 2 * 4, 0x7f), 4, 2};
        std::atomic<int> calls{0};
        PacingInput in;
        in.next_frame = [&]() -> const platform::BgraFrame* { return ++calls <= 5 ? &large : &small; };
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.fps = 30;
        std::thread stopper([s = in.stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            s->store(true);
        });
        PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), cw, ch, c.pixels);
        stopper.join();
        pipe.reader.join();
        ASSERT_GT(calls.load(), 6) << "the smaller picture was grabbed";
        ASSERT_GE(stats.written, 10u);
        ASSERT_EQ(pipe.last_frame.size(), frame_bytes);
        const std::size_t px = c.bytes_per_row / cw;
        EXPECT_NEAR(pipe.last_frame[0], c.picture, 1);
        EXPECT_EQ(pipe.last_frame[5 * px], c.black);               // right of the picture
        EXPECT_EQ(pipe.last_frame[3 * c.bytes_per_row], c.black);  // below it
    }
}

std::array<std::uint8_t, 3> yuv_at(const std::vector<std::uint8_t>& f, std::uint32_t w, std::uint32_t h,
                                   std::uint32_t x, std::uint32_t y) {
    const std::size_t cw = (w + 1) / 2, chh = (h + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    return {f[static_cast<std::size_t>(y) * w + x], f[luma + (y / 2) * cw + x / 2], f[luma + cw * chh + (y / 2) * cw + x / 2]};
}

platform::BgraFrame solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
    platform::BgraFrame f{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
        f.pixels[i] = rgb & 0xff;
        f.pixels[i + 1] = (rgb >> 8) & 0xff;
        f.pixels[i + 2] = (rgb >> 16) & 0xff;
        f.pixels[i + 3] = 0xff;
    }
    return f;
}

// The capture's 4:2:0 frames carry the BT.601 matrix at limited range, the colours the
// recording's tags name.
TEST(PipePixels, Yuv420pIsTheLimitedRangeBt601OfThePicture) {
    if (!yuv420p_conversion_built_in()) GTEST_SKIP() << "built without the conversion";
    struct Case { std::uint32_t rgb; std::array<int, 3> yuv; };
    for (auto c : {Case{0xffffff, {235, 128, 128}}, Case{0x000000, {16, 128, 128}}, Case{0x808080, {126, 128, 128}},
                   Case{0xff0000, {81, 90, 240}}, Case{0x00ff00, {145, 54, 34}}, Case{0x0000ff, {41, 240, 110}},
                   Case{0xffff00, {210, 16, 146}}}) {
        std::vector<std::uint8_t> out = blank_pipe_frame(PipePixels::Yuv420p, 4, 2);
        paint_pipe_frame(PipePixels::Yuv420p, solid(4, 2, c.rgb), out.data(), 4, 2);
        auto got = yuv_at(out, 4, 2, 3, 1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.yuv[i], 2) << std::hex << c.rgb << " plane " << i;
    }
}

// A picture of odd size at the top-left of the canvas keeps the black around it, and one
// larger than the canvas is cropped, its rows read at the picture's own width.
TEST(PipePixels, Yuv420pPlacesThePictureAtTheTopLeftAndCropsIt) {
    if (!yuv420p_conversion_built_in()) GTEST_SKIP() << "built without the conversion";
    const std::uint32_t w = 8, h = 6;
    std::vector<std::uint8_t> out = blank_pipe_frame(PipePixels::Yuv420p, w, h);
    ASSERT_EQ(out.size(), pipe_frame_bytes(PipePixels::Yuv420p, w, h));
    ASSERT_EQ(out.size(), 8u * 6 + 2 * 4 * 3);
    paint_pipe_frame(PipePixels::Yuv420p, solid(5, 3, 0xff0000), out.data(), w, h);
    const std::array<std::uint8_t, 3> black{16, 128, 128};
    EXPECT_NEAR(yuv_at(out, w, h, 4, 2)[0], 81, 2);
    EXPECT_NEAR(yuv_at(out, w, h, 4, 2)[2], 240, 2);  // the odd last column keeps its colour
    EXPECT_EQ(yuv_at(out, w, h, 6, 0), black);
    EXPECT_EQ(yuv_at(out, w, h, 0, 4), black);
    EXPECT_EQ(yuv_at(out, w, h, 5, 1)[0], 16);

    platform::BgraFrame wide = solid(12, 8, 0xff0000);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 8; x < 12; ++x) std::memcpy(&wide.pixels[(y * 12 + x) * 4], "\x00\xff\x00\xff", 4);
    out = blank_pipe_frame(PipePixels::Yuv420p, w, h);
    paint_pipe_frame(PipePixels::Yuv420p, wide, out.data(), w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) EXPECT_NEAR(yuv_at(out, w, h, x, y)[2], 240, 2) << x << "," << y;
}

// A 4:2:0 pipe fed by grabs in place reads each picture's rows at the picture's own
// stride (the padding past its width never shows) and needs no copying grab.
TEST(Pacing, A420PipeConvertsGrabsWhereTheyLie) {
    if (!yuv420p_conversion_built_in()) GTEST_SKIP() << "built without the conversion";
    const std::uint32_t cw = 8, ch = 4, w = 4, h = 2, stride_px = 6;
    std::vector<std::uint8_t> held(std::size_t{stride_px} * h * 4, 0xff);  // white padding
    for (std::uint32_t y = 0; y < h; ++y) std::memset(&held[std::size_t{y} * stride_px * 4], 0x7f, w * 4);
    const std::size_t frame_bytes = pipe_frame_bytes(PipePixels::Yuv420p, cw, ch);
    PipeCounter pipe(frame_bytes);
    std::atomic<int> grabs{0};
    PacingInput in;
    in.grab_in_place = [&]() -> std::optional<platform::BgraView> {
        ++grabs;
        return platform::BgraView{held.data(), w, h, std::size_t{stride_px} * 4};
    };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.fps = 30;
    std::thread stopper([s = in.stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        s->store(true);
    });
    PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), cw, ch, PipePixels::Yuv420p);
    stopper.join();
    pipe.reader.join();
    EXPECT_GT(grabs.load(), 5);
    EXPECT_GE(stats.new_frames, 5u);
    ASSERT_EQ(pipe.last_frame.size(), frame_bytes);
    const std::array<std::uint8_t, 3> black{16, 128, 128};
    for (std::uint32_t y = 0; y < ch; ++y)
        for (std::uint32_t x = 0; x < cw; ++x) {
            if (x < w && y < h) EXPECT_NEAR(yuv_at(pipe.last_frame, cw, ch, x, y)[0], 125, 1) << x << "," << y;
            else if (x >= w && y >= h) EXPECT_EQ(yuv_at(pipe.last_frame, cw, ch, x, y), black) << x << "," << y;
            else EXPECT_EQ(yuv_at(pipe.last_frame, cw, ch, x, y)[0], 16) << x << "," << y;
        }
}

// Each frame on a 4:2:0 pipe is one grab's picture converted whole, byte for byte as a
// conversion onto black gives it, and the frames follow the grabs' order: a repeated
// frame holds the picture before it, never one painted over it while it waited. An
// encoder stalled for longer than the canvases last makes the grabs wait for a canvas.
TEST(Pacing, EveryFrameOfA420PipeIsOneWholeGrabInGrabOrder) {
    if (!yuv420p_conversion_built_in()) GTEST_SKIP() << "built without the conversion";
    const std::uint32_t cw = 1024, ch = 512, w = 1000, h = 500, stride_px = 1024;
    const std::size_t frame_bytes = pipe_frame_bytes(PipePixels::Yuv420p, cw, ch);
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "grabs in place" : "copied grabs");
        PipeCounter pipe(frame_bytes);
        std::mutex m;
        std::unordered_map<std::size_t, int> grab_of;  // a converted picture's hash: its grab
        grab_of[bytes_hash(blank_pipe_frame(PipePixels::Yuv420p, cw, ch))] = -1;
        int grabs = 0;
        std::vector<std::uint8_t> held(std::size_t{stride_px} * h * 4);
        platform::BgraFrame copy{{}, w, h};
        // The next grab's picture, a pattern of its own, noted with its conversion.
        const auto picture = [&]() -> platform::BgraView {
            std::lock_guard lk(m);
            const int k = grabs++;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < stride_px * 4; ++x)
                    held[std::size_t{y} * stride_px * 4 + x] = static_cast<std::uint8_t>(x / 4 + 3 * y + 7 * k + x % 4 * 50);
            const platform::BgraView view{held.data(), w, h, std::size_t{stride_px} * 4};
            std::vector<std::uint8_t> expected = blank_pipe_frame(PipePixels::Yuv420p, cw, ch);
            paint_pipe_frame(PipePixels::Yuv420p, view, expected.data(), cw, ch);
            grab_of[bytes_hash(expected)] = k;
            return view;
        };
        PacingInput in;
        if (in_place) {
            in.grab_in_place = [&]() -> std::optional<platform::BgraView> { return picture(); };
        } else {
            in.next_frame = [&]() -> const platform::BgraFrame* {
                const auto view = picture();
                copy.pixels.resize(std::size_t{w} * h * 4);
                for (std::uint32_t y = 0; y < h; ++y)
                    std::memcpy(&copy.pixels[std::size_t{y} * w * 4], view.pixels + y * view.stride, std::size_t{w} * 4);
                return &copy;
            };
        }
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.fps = 30;
        std::thread stopper([&pipe, s = in.stop] {
            pipe.wait_for_frames(5);
            pipe.stall_ms = 900;  // longer than the sixteen canvases last at 30 fps
            pipe.wait_for_frames(50);
            s->store(true);
        });
        PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), cw, ch, PipePixels::Yuv420p);
        stopper.join();
        pipe.reader.join();
        ASSERT_FALSE(stats.pipe_failed);
        ASSERT_EQ(pipe.frame_hashes.size(), stats.written);
        int last = -1, pictures = 0, repeats = 0;
        for (std::size_t i = 0; i < pipe.frame_hashes.size(); ++i) {
            const auto it = grab_of.find(pipe.frame_hashes[i]);
            ASSERT_NE(it, grab_of.end()) << "frame " << i << " is no grab's whole picture";
            EXPECT_GE(it->second, last) << "frame " << i << " holds an older picture than the frame before it";
            if (it->second == last && last >= 0) ++repeats;
            else ++pictures;
            last = std::max(last, it->second);
        }
        EXPECT_GE(pictures, 10);
        EXPECT_GE(repeats, 1) << "the grabs never waited for a canvas";
    }
}

TEST(Pacing, WarmUpWritesNothingThenBlackAndAStallIsCaughtUp) {
    PipeCounter pipe(4 * 4 * 4);
    PacingInput in;
    in.next_frame = [] { return nullptr; };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.fps = 30;
    in.warmup = std::chrono::milliseconds(300);
    std::thread stopper([&pipe, s = in.stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(pipe.bytes.load(), 0u);  // still warming up
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        pipe.stall_ms = 200;  // the reader stalls; the pipe's buffer absorbs it
        std::this_thread::sleep_for(std::chrono::milliseconds(550));
        s->store(true);
    });
    PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), 4, 4);
    stopper.join();
    pipe.reader.join();
    EXPECT_GE(stats.written, 18u);  // ~0.75 s of black frames after the warm-up
    EXPECT_LE(stats.written, 28u);
}

// An encoder that stops reading for a moment (a busy machine) delays the writes, not the
// captures: frames two pipe-fulls in size, a reader stalled for 150 ms, and the frame
// source is still asked at the frame rate.
TEST(Pacing, AStalledEncoderDoesNotHoldBackTheCaptures) {
    const std::uint32_t cw = 1024, ch = 512;
    PipeCounter pipe(static_cast<std::size_t>(cw) * ch * 4);
    platform::BgraFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(cw) * ch * 4, 9), cw, ch};
    std::vector<std::chrono::steady_clock::time_point> asked;
    PacingInput in;
    in.next_frame = [&]() -> const platform::BgraFrame* {
        asked.push_back(std::chrono::steady_clock::now());
        return &frame;
    };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.fps = 30;
    std::thread stopper([&pipe, s = in.stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pipe.stall_ms = 150;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        s->store(true);
    });
    PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), cw, ch);
    stopper.join();
    pipe.reader.join();
    EXPECT_EQ(pipe.bytes.load(), stats.written * cw * ch * 4);
    ASSERT_GE(asked.size(), 10u);
    double worst_ms = 0;
    for (std::size_t i = 1; i < asked.size(); ++i)
        worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(asked[i] - asked[i - 1]).count());
    EXPECT_LT(worst_ms, 120) << "the capture waited for the encoder";
    EXPECT_LE(stats.repeated, 2u) << "frame slots were written late";
}

// An encoder that stops reading for longer than the canvas queue holds makes the pacing
// loop wait for it; the wait is counted as such, and the slots it cost are written as
// repeats once the encoder reads again, so the timeline keeps its length.
TEST(Pacing, AnEncoderStalledPastTheQueueIsCountedAsEncoderWaits) {
    const std::uint32_t cw = 1024, ch = 512;
    const std::size_t frame_bytes = static_cast<std::size_t>(cw) * ch * 4;
    PipeCounter pipe(frame_bytes);
    platform::BgraFrame frame{std::vector<std::uint8_t>(frame_bytes, 5), cw, ch};
    PacingInput in;
    in.next_frame = [&]() -> const platform::BgraFrame* { return &frame; };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.fps = 30;
    std::thread stopper([&pipe, s = in.stop] {
        pipe.wait_for_frames(1);
        pipe.stall_ms = 2000;  // longer than the queue's 32 slots at 30 fps
        pipe.wait_for_frames(90);  // read again and caught up past the stall
        s->store(true);
    });
    PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), cw, ch);
    stopper.join();
    pipe.reader.join();
    EXPECT_EQ(pipe.bytes.load(), stats.written * frame_bytes);
    EXPECT_GE(stats.encoder_waits, 1u);
    EXPECT_GE(stats.overruns, 1u);
    EXPECT_GE(stats.repeated, 1u);
}

// A grab that takes longer than a frame (the X server busy) repeats the picture in its
// slot; the slots themselves keep their time, so nothing is caught up late.
TEST(Pacing, ASlowGrabRepeatsThePictureButKeepsTheSlots) {
    PipeCounter pipe(4 * 4 * 4);
    platform::BgraFrame frame{std::vector<std::uint8_t>(4 * 4 * 4, 3), 4, 4};
    PacingInput in;
    in.next_frame = [&]() -> const platform::BgraFrame* {
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        return &frame;
    };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.fps = 30;
    std::thread stopper([s = in.stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        s->store(true);
    });
    PacingStats stats = wgc_pacing_writer(std::move(in), pipe.write_end(), 4, 4);
    stopper.join();
    pipe.reader.join();
    EXPECT_GE(stats.written, 28u);
    EXPECT_LE(stats.repeated, 3u) << "slots were caught up after the grabs";
    EXPECT_GE(stats.new_frames, 7u);
    EXPECT_LE(stats.new_frames, 12u);
}

TEST(Pacing, BrokenPipeStopsTheThread) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    platform::BgraFrame frame{std::vector<std::uint8_t>(16, 1), 2, 2};
    PacingInput in;
    in.next_frame = [&] { return &frame; };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    auto stats = wgc_pacing_writer(in, platform::UniqueFd(fds[1]), 2, 2);
    EXPECT_TRUE(stats.pipe_failed);
    EXPECT_TRUE(in.stop->load());
    EXPECT_EQ(stats.written, 0u);
}

std::string ffprobe_entries(const std::string& file, const std::string& entries) {
    auto ff = media_io::find_ffmpeg();
    if (!ff) return {};
    platform::Command cmd(media_io::ffprobe_path_for(*ff),
                          {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", entries, "-of",
                           "default=noprint_wrappers=1", file});
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(cmd, std::chrono::seconds(20), "probe");
    return out ? out->stdout_text() : std::string();
}

TEST(VideoWriter, WritesAPlayableMp4WithFrameCountTimestamps) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir("writer");
    struct Case { bool fragmented; std::uint32_t w, h; const char* size; };
    for (auto c : {Case{false, 321, 241, "width=320\nheight=240"}, Case{true, 160, 90, "width=160\nheight=90"}}) {
        auto path = (dir.path / (c.fragmented ? "frag.mp4" : "plain.mp4")).string();
        MfWriterOptions o;
        o.capture_width = c.w;
        o.capture_height = c.h;
        o.fps = 30;
        o.bitrate = 2'000'000;
        o.fragmented = c.fragmented;
        auto w = open_mf_writer(path, o);
        ASSERT_TRUE(w) << w.error().message;
        EXPECT_EQ(w->ring_width, c.w & ~1u);
        platform::BgraFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(c.w) * c.h * 4, 200), c.w, c.h};
        for (int i = 0; i < 30; ++i) {
            if (i % 10 == 0) copy_frame_to_ring(*w, frame);
            ASSERT_TRUE(write_surface_sample(*w));
        }
        auto n = finalize_mf_writer(std::move(*w));
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(*n, 30u);
        auto probe = ffprobe_entries(path, "stream=codec_name,width,height,nb_read_frames,profile");
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.size), std::string::npos) << probe;
        EXPECT_NE(probe.find("nb_read_frames=30"), std::string::npos) << probe;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find("moof") != std::string::npos, c.fragmented);
    }
    EXPECT_EQ(mf_sample_time(30, 30), 9'999'990u);
    EXPECT_EQ(mf_sample_time(60, 60), 9'999'960u);
}

// The all-day writer's cheap settings still give what the day browser cuts on: every
// frame written, a keyframe at each interval, no B-frames, fragments on disk as it goes.
TEST(VideoWriter, StillDesktopKeepsFramesAndKeyframeGrid) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir("still");
    // Fed BGRA, and 4:2:0 converted before the pipe as the all-day recorder feeds it.
    for (PipePixels pixels : {PipePixels::Bgra, PipePixels::Yuv420p}) {
        SCOPED_TRACE(std::string(pipe_pixel_format_name(pixels)));
        auto path = (dir.path / ("day-" + std::string(pipe_pixel_format_name(pixels)) + ".mp4")).string();
        MfWriterOptions o;
        o.capture_width = 320;
        o.capture_height = 180;
        o.fps = 15;
        o.bitrate = 1'000'000;
        o.fragmented = true;
        o.keyframe_interval = 30;
        o.still_desktop = true;
        o.pixels = pixels;
        auto w = open_mf_writer(path, o);
        ASSERT_TRUE(w) << w.error().message;
        platform::BgraFrame frame{std::vector<std::uint8_t>(320u * 180 * 4, 255), 320, 180};
        for (int i = 0; i < 75; ++i) {
            // A caret moving over a still page: a small change now and then.
            if (i % 5 == 0) {
                for (std::size_t y = 40; y < 60; ++y)
                    for (std::size_t x = 0; x < 4; ++x) frame.pixels[(y * 320 + (i * 2 + x) % 320) * 4] = 0;
                copy_frame_to_ring(*w, frame);
            }
            ASSERT_TRUE(write_surface_sample(*w));
        }
        auto n = finalize_mf_writer(std::move(*w));
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(*n, 75u);
        auto probe = ffprobe_entries(path, "stream=nb_read_frames,has_b_frames");
        EXPECT_NE(probe.find("nb_read_frames=75"), std::string::npos) << probe;
        EXPECT_NE(probe.find("has_b_frames=0"), std::string::npos) << probe;
        auto frames = ffprobe_entries(path, "frame=key_frame,pict_type");
        std::vector<int> keys;
        int index = 0;
        for (std::size_t pos = 0; (pos = frames.find("key_frame=", pos)) != std::string::npos; pos += 10, ++index)
            if (frames.compare(pos + 10, 1, "1") == 0) keys.push_back(index);
        for (int k : {0, 30, 60}) EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k << "\n" << frames;
        EXPECT_EQ(frames.find("pict_type=B"), std::string::npos) << frames;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(bytes.find("moof"), std::string::npos);
    }
}

TEST(VideoWriter, OutputSizeRules) {
    struct Case { std::uint32_t w, h; bool scale; std::uint32_t max_h; std::uint32_t ow, oh; };
    for (auto c : {Case{2560, 1440, true, 1080, 1920, 1080}, Case{1919, 1081, false, 0, 1918, 1080},
                   Case{2560, 1440, true, 1440, 2560, 1440}, Case{1, 1, false, 0, 2, 2}}) {
        MfWriterOptions o;
        o.capture_width = c.w;
        o.capture_height = c.h;
        o.scale = c.scale;
        o.max_height = c.max_h;
        auto [ow, oh] = mf_output_size(o);
        EXPECT_EQ(ow, c.ow) << c.w;
        EXPECT_EQ(oh, c.oh) << c.w;
    }
}

TEST(VideoWriter, ZeroCopyPathSendsTheFirstFrameOnceAndFinalizes) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir("zc");
    auto path = (dir.path / "zc.mp4").string();
    MfWriterOptions o;
    o.capture_width = 64;
    o.capture_height = 48;
    o.fps = 20;
    o.bitrate = 500'000;
    auto w = open_mf_writer(path, o);
    ASSERT_TRUE(w);
    platform::BgraFrame frame{std::vector<std::uint8_t>(64 * 48 * 4, 90), 64, 48};
    auto sender = std::make_shared<FirstFrameSender>();
    PacingInput in;
    in.next_frame = [&] { return &frame; };
    in.stop = std::make_shared<std::atomic<bool>>(false);
    in.fps = 20;
    auto before = PacingClock::now();
    PacingStats stats;
    std::thread t([&] { stats = wgc_zero_copy_writer(sender, std::move(*w), in); });
    auto first = sender->wait_for(std::chrono::seconds(2));
    ASSERT_TRUE(first);
    EXPECT_GE(*first, before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    in.stop->store(true);
    t.join();
    auto probe = ffprobe_entries(path, "stream=nb_read_frames");
    auto pos = probe.find("nb_read_frames=");
    ASSERT_NE(pos, std::string::npos) << probe;
    int frames = std::stoi(probe.substr(pos + 15));
    EXPECT_EQ(static_cast<std::uint64_t>(frames), stats.written);  // every sample is in the file
    EXPECT_GE(frames, 6);   // ~0.5 s at 20 fps, with room for a loaded machine
    EXPECT_LE(frames, 20);
}

TEST(AwayTracker, SpansOpenAndCloseOnForegroundChanges) {
    take_away_spans();
    AwayTracker t;
    t.target_process = 42;
    away_update(t, 42, 1000);
    away_update(t, 7, 2000);
    away_update(t, 8, 2500);  // still away
    away_update(t, 0, 4000);  // unknown foreground ends the stretch
    away_update(t, 9, 5000);
    away_finish(t);
    auto spans = take_away_spans();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (std::pair<std::uint64_t, std::uint64_t>{2000, 4000}));
    EXPECT_EQ(spans[1].first, 5000u);
    AwayTracker off;
    away_update(off, 5, 10);
    EXPECT_FALSE(off.away);
}

}  // namespace
}  // namespace velkaro::capture
