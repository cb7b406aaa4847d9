// Screenshots and the frame cache against what an X client drew; snips and the clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "capture/cmd_capture.h"
#include "capture/cmd_recording.h"
#include "capture/dxgi_capture.h"
#include "capture/image_ops.h"
#include "platform/process.h"
#include "test_support.h"

// Last: X11's macros.
#include <X11/Xlib.h>

namespace velkaro::capture {
namespace {

using test::SolidWindow;
using test::TempDir;
namespace fs = std::filesystem;

Rgba decode_url(const std::string& url, const std::string& prefix = "data:image/png;base64,") {
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
    auto bytes = decode_base64(data_url_payload(url));
    EXPECT_TRUE(bytes);
    auto pic = decode_picture(*bytes);
    EXPECT_TRUE(pic);
    return pic ? *pic : Rgba{};
}

std::array<std::uint8_t, 4> rgba_at(const Rgba& p, std::uint32_t x, std::uint32_t y) {
    const auto* q = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * 4];
    return {q[0], q[1], q[2], q[3]};
}

std::string png_data_url(const Rgba& img) {
    auto png = encode_png_rgba(img);
    return "data:image/png;base64," + encode_base64(*png);
}

Rgba solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
    Rgba r{{}, w, h};
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) r.pixels.insert(r.pixels.end(), c.begin(), c.end());
    return r;
}

TEST(Screenshot, InvalidRegionsAreRefusedBeforeAnySlotIsTouched) {
    put_cached_frame(CachedFrame{std::vector<std::uint8_t>(16, 1), 2, 2});
    struct Case { Json payload; const char* error; };
    for (const auto& c : {Case{Json{{"width", 0.9}, {"height", 10}}, "Invalid region dimensions"},
                          Case{Json::array(), "Invalid region dimensions"},
                          Case{Json{{"width", 50000}, {"height", 50000}}, "Failed to create image buffer"}}) {
        auto r = capture_screenshot(c.payload, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_TRUE(has_cached_frame());
    put_cached_frame(std::nullopt);
}

TEST(Screenshot, CachedFrameIsUsedOnceAndLayersStackInOrder) {
    // A 4x4 blue frame; the region reaches past its right edge.
    CachedFrame f{std::vector<std::uint8_t>(4 * 4 * 4), 4, 4};
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) f.pixels[i] = 255;  // B
    put_cached_frame(f);
    // A cached cursor: one opaque green pixel with its hotspot at the picture's top-left.
    put_cached_cursor(CachedCursor{1, 1, 0, 0, 1, 1, {0, 255, 0, 255}});
    Json p{{"x", 0}, {"y", 0}, {"width", 6}, {"height", 4},
           {"cursorImage", png_data_url(solid(2, 2, {255, 0, 0, 255}))},
           {"cursorX", 3}, {"cursorY", 3}};  // red 2x2 centred on (3,3)
    auto r = capture_screenshot(p, {});
    ASSERT_TRUE(r) << r.error().message;
    auto pic = decode_url(*r);
    ASSERT_EQ(pic.width, 6u);
    EXPECT_EQ(rgba_at(pic, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(rgba_at(pic, 1, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));  // system cursor
    EXPECT_EQ(rgba_at(pic, 2, 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));  // page cursor
    EXPECT_EQ(rgba_at(pic, 5, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));      // outside the frame
    EXPECT_FALSE(has_cached_frame());
    EXPECT_FALSE(has_cached_cursor());
}

// The still behind the day's pointer tools (a whole screen's pixels, with the pointer) is
// kept while a tool takes the pointer, for the snip cut from it, and let go when the tools
// close or the recording region's selector ends: a tool closed without a snip keeps nothing.
TEST(Screenshot, TheStillIsKeptUntilItsToolEnds) {
    struct Case {
        const char* what;
        std::function<void()> then;
        bool kept;
    } cases[] = {
        {"a tool takes the pointer", [] { apply_daily_clickthrough({}, "daily", false); }, true},
        {"the tools close", [] { apply_daily_clickthrough({}, "daily", true); }, false},
        {"the region selector is cancelled", [] { close_region_select({}); }, false},
        {"a region is chosen", [] { region_select_done({}, Json{{"x", 0}, {"y", 0}, {"width", 8}, {"height", 8}}, false); }, false},
    };
    for (const auto& c : cases) {
        put_cached_frame(CachedFrame{std::vector<std::uint8_t>(16, 1), 2, 2});
        put_cached_cursor(CachedCursor{1, 1, 0, 0, 1, 1, {0, 255, 0, 255}});
        c.then();
        EXPECT_EQ(has_cached_frame(), c.kept) << c.what;
        EXPECT_EQ(has_cached_cursor(), c.kept) << c.what;
    }
    put_cached_frame(std::nullopt);
    put_cached_cursor(std::nullopt);
}

TEST(Screenshot, VfxSnapshotMatchesItsIdOnly) {
    ASSERT_FALSE(set_vfx_snapshot(Json{{"requestId", "a"}, {"dataUrl", ""}}));
    ASSERT_TRUE(set_vfx_snapshot(Json{{"requestId", "snap1"}, {"dataUrl", png_data_url(solid(2, 2, {0, 0, 0, 255}))}}));
    ASSERT_FALSE(set_vfx_snapshot(Json{{"requestId", "b"}, {"dataUrl", ""}}));  // refused; snap1 stays
    for (auto [id, black] : {std::pair{"other", false}, std::pair{"snap1", true}}) {
        put_cached_frame(CachedFrame{std::vector<std::uint8_t>(2 * 2 * 4, 200), 2, 2});
        auto r = capture_screenshot(Json{{"width", 2}, {"height", 2}, {"vfxSnapshotId", id}}, {});
        ASSERT_TRUE(r);
        EXPECT_EQ(rgba_at(decode_url(*r), 0, 0)[0], black ? 0 : 200) << id;
    }
}

TEST(Screenshot, SnapshotAndCursorPictureLandInScreenPixels) {
    // The snapshot covers the screen: a region at x 1 shows its second pixel.
    Rgba strip{{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}, 3, 1};
    ASSERT_TRUE(set_vfx_snapshot(Json{{"requestId", "strip"}, {"dataUrl", png_data_url(strip)}}));
    put_cached_frame(CachedFrame{std::vector<std::uint8_t>(4 * 1 * 4, 0), 4, 1});
    auto shot = capture_screenshot(Json{{"x", 1}, {"y", 0}, {"width", 2}, {"height", 1}, {"vfxSnapshotId", "strip"}}, {});
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(rgba_at(decode_url(*shot), 0, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

    // A cursor picture kept at its own size is drawn at the screen's scale, hotspot included:
    // hotspot (1, 1) at dpiScale 2 puts the pixel 2 px up and left of the point (4, 4).
    struct Case { Json extra; std::uint32_t at; };
    for (const auto& c : {Case{Json::object(), 2}, Case{Json{{"cursorSize", 0}}, 2}}) {
        put_cached_frame(CachedFrame{std::vector<std::uint8_t>(8 * 8 * 4, 0), 8, 8});
        Json p{{"x", 0}, {"y", 0}, {"width", 4}, {"height", 4}, {"dpiScale", 2},
               {"cursorImage", png_data_url(solid(1, 1, {255, 0, 0, 255}))},
               {"cursorX", 2}, {"cursorY", 2}, {"cursorHotspotKnown", true}, {"cursorHotspotX", 1}, {"cursorHotspotY", 1}};
        p.update(c.extra);
        auto r = capture_screenshot(p, {});
        ASSERT_TRUE(r) << r.error().message;
        auto pic = decode_url(*r);
        EXPECT_EQ(rgba_at(pic, c.at, c.at), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << c.extra.dump();
        EXPECT_EQ(rgba_at(pic, c.at + 1, c.at + 1)[0], 0) << c.extra.dump();
    }
}

TEST(Screenshot, CursorFileMustLieInTheApplicationDataFolder) {
    TempDir data("shotdata"), outside("shotout");
    auto png = *encode_png_rgba(solid(1, 1, {0, 255, 0, 255}));
    for (const auto& dir : {data.path, outside.path}) {
        std::ofstream(dir / "c.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    for (auto [file, drawn] : {std::pair{data.path / "c.png", true}, std::pair{outside.path / "c.png", false}}) {
        put_cached_frame(CachedFrame{std::vector<std::uint8_t>(2 * 2 * 4, 0), 2, 2});
        Json p{{"width", 2}, {"height", 2}, {"cursorFilePath", file.string()}, {"cursorHotspotKnown", true}};
        auto r = capture_screenshot(p, ScreenshotContext{data.path});
        ASSERT_TRUE(r);
        EXPECT_EQ(rgba_at(decode_url(*r), 0, 0)[1], drawn ? 255 : 0) << file;
    }
}

TEST(Screenshot, LiveScreenshotAndCachedFrameMatchTheScreen) {
    VELKARO_NEED_DISPLAY();
    release_duplication();
    put_cached_frame(std::nullopt);
    SolidWindow w(1100, 200, 120, 80, 0x00a0ff);
    auto r = capture_screenshot(Json{{"x", 1090}, {"y", 190}, {"width", 40}, {"height", 30}, {"forceLive", true}}, {});
    ASSERT_TRUE(r) << r.error().message;
    auto pic = decode_url(*r);
    ASSERT_EQ(pic.width, 40u);
    EXPECT_EQ(rgba_at(pic, 15, 15), (std::array<std::uint8_t, 4>{0x00, 0xa0, 0xff, 255}));
    EXPECT_NE(rgba_at(pic, 5, 5), (std::array<std::uint8_t, 4>{0x00, 0xa0, 0xff, 255}));

    // dpiScale 2: logical (550,100) is physical (1100,200).
    auto r2 = capture_screenshot(Json{{"x", 550}, {"y", 100}, {"width", 10}, {"height", 10}, {"dpiScale", 2}}, {});
    ASSERT_TRUE(r2);
    auto pic2 = decode_url(*r2);
    EXPECT_EQ(pic2.width, 20u);
    EXPECT_EQ(rgba_at(pic2, 0, 0), (std::array<std::uint8_t, 4>{0x00, 0xa0, 0xff, 255}));

    // The cache holds the screen as it was when cached.
    auto preview = cache_dxgi_frame(1.0);
    auto jpeg = decode_url(preview, "data:image/jpeg;base64,");
    EXPECT_EQ(jpeg.width, 1920u);
    EXPECT_TRUE(has_cached_frame());
    put_cached_cursor(std::nullopt);  // the pointer may be anywhere; this test looks at the frame
    w.fill(0xff0000);
    auto r3 = capture_screenshot(Json{{"x", 1100}, {"y", 200}, {"width", 4}, {"height", 4}}, {});
    ASSERT_TRUE(r3);
    EXPECT_EQ(rgba_at(decode_url(*r3), 2, 2)[2], 0xff);  // still the old blue
    auto r4 = capture_screenshot(Json{{"x", 1100}, {"y", 200}, {"width", 4}, {"height", 4}}, {});
    ASSERT_TRUE(r4);
    EXPECT_EQ(rgba_at(decode_url(*r4), 2, 2)[0], 0xff);  // the cache was used up: live red
    // With dpiScale 1.5 the preview is the frame divided by the scale.
    auto small = decode_url(cache_dxgi_frame(1.5), "data:image/jpeg;base64,");
    EXPECT_EQ(small.width, 1280u);
    EXPECT_EQ(small.height, 720u);
    put_cached_frame(std::nullopt);
    put_cached_cursor(std::nullopt);
}

// A window that draws itself only when the server says a part of it came to light (no
// background of its own), as a terminal or a web view does, by a thread of its own.
struct SelfPaintingWindow {
    Display* dpy = nullptr;
    Window win = 0;
    std::atomic<bool> run{true};
    std::thread painter;
    SelfPaintingWindow(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.background_pixmap = None;
        at.event_mask = ExposureMask;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixmap | CWEventMask, &at);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        painter = std::thread([this, rgb] {
            GC gc = XCreateGC(dpy, win, 0, nullptr);
            XSetForeground(dpy, gc, rgb);
            while (run) {
                while (XPending(dpy)) {
                    XEvent e;
                    XNextEvent(dpy, &e);
                    if (e.type == Expose)
                        XFillRectangle(dpy, win, gc, e.xexpose.x, e.xexpose.y, static_cast<unsigned>(e.xexpose.width),
                                       static_cast<unsigned>(e.xexpose.height));
                }
                XFlush(dpy);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            XFreeGC(dpy, gc);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ~SelfPaintingWindow() {
        run = false;
        if (painter.joinable()) painter.join();
        if (dpy) {
            XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }
};

// The still the presenter tools draw over is of the desktop behind the program's own live
// overlays (the keystroke chips, a sign): where such a window lies, the still holds the
// window under it, not the overlay and not black; with a duplication running or without.
TEST(Screenshot, CachedStillHoldsTheWindowUnderAnOverlayKeptOutOfRecordings) {
    VELKARO_NEED_DISPLAY();
    constexpr unsigned long kBelow = 0x2060c0;
    const std::array<std::uint8_t, 4> below_rgba{0x20, 0x60, 0xc0, 255};
    struct Case {
        const char* what;
        bool self_painting;
        bool duplication_running;
    };
    for (const Case c : {Case{"a window with a background colour", false, false},
                         Case{"a window that draws itself when exposed", true, false},
                         Case{"a window that draws itself, the duplication running", true, true}}) {
        SCOPED_TRACE(c.what);
        release_duplication();
        put_cached_frame(std::nullopt);
        std::optional<SolidWindow> solid_below;
        std::optional<SelfPaintingWindow> painted_below;
        if (c.self_painting) {
            painted_below.emplace(300, 300, 400, 200, kBelow);
        } else {
            solid_below.emplace(300, 300, 400, 200, kBelow);
        }
        SolidWindow chip(400, 360, 160, 40, 0x141418);
        platform::keep_out_of_recordings(chip.win, true);
        if (c.duplication_running) {
            ASSERT_TRUE(dxgi_start_capture(std::nullopt, std::nullopt)["success"].get<bool>());
        }
        ASSERT_FALSE(cache_dxgi_frame(1.0).empty());
        put_cached_cursor(std::nullopt);  // the pointer may be anywhere; the frame is looked at
        auto r = capture_screenshot(Json{{"x", 390}, {"y", 350}, {"width", 180}, {"height", 60}}, {});
        platform::keep_out_of_recordings(chip.win, false);
        ASSERT_TRUE(r) << r.error().message;
        const Rgba pic = decode_url(*r);
        ASSERT_EQ(pic.width, 180u);
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < pic.height; ++y)
            for (std::uint32_t x = 0; x < pic.width; ++x) wrong += rgba_at(pic, x, y) != below_rgba;
        const auto mid = rgba_at(pic, 90, 30);
        EXPECT_EQ(wrong, 0u) << "pixels not of the window under the chip; at the chip's middle " << int(mid[0]) << ","
                             << int(mid[1]) << "," << int(mid[2]);
        if (c.duplication_running) {
            // The live frames still show what the screen shows: the chip.
            auto bytes = dxgi_capture_frame(false);
            ASSERT_EQ(bytes.size(), 8u + 1920u * 1080u * 4u);
            const std::size_t at = 8 + (380u * 1920u + 480u) * 4u;
            EXPECT_EQ((std::array<std::uint8_t, 3>{bytes[at], bytes[at + 1], bytes[at + 2]}),
                      (std::array<std::uint8_t, 3>{0x14, 0x14, 0x18}));
        }
        release_duplication();
    }
    put_cached_frame(std::nullopt);
}

TEST(Duplication, LiveFramesShowTheScreenAndThePointer) {
    VELKARO_NEED_DISPLAY();
    SolidWindow w(1600, 600, 100, 100, 0x404040);
    auto r = dxgi_start_capture(std::nullopt, std::nullopt);
    ASSERT_TRUE(r["success"].get<bool>());
    EXPECT_EQ(r["width"], 1920);
    auto bytes = dxgi_capture_frame(false);
    ASSERT_EQ(bytes.size(), 8u + 1920u * 1080u * 4u);
    EXPECT_EQ(bytes[8 + (610 * 1920 + 1610) * 4], 0x40);
    release_duplication();
    EXPECT_TRUE(dxgi_capture_frame(true).empty());
}

TEST(Snips, NamesAndNumbering) {
    struct Case { const char* prefix; const char* base; };
    for (auto c : {Case{"snip_", "step"}, Case{"shot__", "shot"}, Case{"snip", "snip"}, Case{"", ""}})
        EXPECT_EQ(snip_base(c.prefix), c.base);
    EXPECT_EQ(snip_file_name("step", 1), "step_001.png");
    EXPECT_EQ(snip_file_name("step", 1234), "step_1234.png");
    TempDir d("snipnum");
    EXPECT_EQ(next_snip_number(d.path, "step"), 1u);
    for (const char* f : {"step_007.png", "step_x.png", "step_+9.png", "step_9.jpg", "step_99999999999.png"})
        std::ofstream(d.path / f) << "x";
    EXPECT_EQ(next_snip_number(d.path, "step"), 10u);
    EXPECT_EQ(next_snip_number(d.path / "missing", "step"), 1u);
}

TEST(Snips, SavesPngsExclusivelyAndRefusesUnsafeInput) {
    TempDir d("snips");
    auto png_url = png_data_url(solid(3, 3, {1, 2, 3, 255}));
    auto saved = auto_save_snip(d.path, Json{{"dataUrl", png_url}});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ((*saved)["path"], (d.path / "snips" / "step_001.png").string());

    struct Bad { Json payload; const char* error_start; };
    for (const auto& b : {Bad{Json{{"dataUrl", "nocomma"}}, "No image data to save"},
                          Bad{Json{{"dataUrl", "data:,@@"}}, "Invalid base64 char: @"},
                          Bad{Json{{"dataUrl", png_url}, {"prefix", "../evil"}}, "Invalid snip prefix"},
                          Bad{Json{{"dataUrl", png_url}, {"prefix", "a/b"}}, "Invalid snip prefix"},
                          Bad{Json{{"dataUrl", "data:text/plain;base64," + encode_base64(std::string_view("#!/bin/sh"))}},
                              "Failed to save"}}) {
        auto r = auto_save_snip(d.path, b.payload);
        ASSERT_FALSE(r) << b.payload.dump();
        EXPECT_EQ(r.error().message.rfind(b.error_start, 0), 0u) << r.error().message;
    }
    // A JPEG is stored as a real PNG under its ".png" name.
    auto jpg = *encode_jpeg_rgba(solid(8, 8, {0, 0, 0, 255}), 75);
    auto r = auto_save_snip(d.path, Json{{"dataUrl", "data:image/jpeg;base64," + encode_base64(jpg)}, {"prefix", "shot_"}});
    ASSERT_TRUE(r);
    std::ifstream in((*r)["path"].get<std::string>(), std::ios::binary);
    std::vector<std::uint8_t> head(8);
    in.read(reinterpret_cast<char*>(head.data()), 8);
    EXPECT_TRUE(is_png_signature(head));

    // Concurrent snips never share a number.
    std::vector<std::thread> threads;
    std::mutex m;
    std::set<std::string> paths;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto s = auto_save_snip(d.path, Json{{"dataUrl", png_url}, {"path", (d.path / "many").string()}});
            ASSERT_TRUE(s);
            std::lock_guard lk(m);
            paths.insert((*s)["path"].get<std::string>());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(paths.size(), 8u);
}

// On the shared display: the clipboard's owner keeps its connection to the end of the
// process, which a private server ended first would break.
TEST(Clipboard, AnotherClientReadsThePicture) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    auto xclip = platform::find_program_on_path("xclip");
    if (!xclip) GTEST_SKIP() << "xclip not installed";
    EXPECT_FALSE(copy_image_to_clipboard(Json("nocomma")));
    auto url = png_data_url(solid(5, 4, {9, 8, 7, 255}));
    auto r = copy_image_to_clipboard(Json{{"dataUrl", url}});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(copy_image_to_clipboard(Json(url)));  // the bare text form
    for (const char* target : {"image/png", "image/bmp"}) {
        platform::WaitOptions wo;
        wo.timeout = std::chrono::seconds(5);
        auto out = platform::run_to_completion(
            platform::Command(xclip->string(), {"-selection", "clipboard", "-t", target, "-o"}), wo);
        ASSERT_TRUE(out);
        auto pic = decode_picture(std::vector<std::uint8_t>(out->stdout_bytes.begin(), out->stdout_bytes.end()));
        ASSERT_TRUE(pic) << target;
        EXPECT_EQ(pic->width, 5u);
        EXPECT_EQ(rgba_at(*pic, 4, 3), (std::array<std::uint8_t, 4>{9, 8, 7, 255}));
    }
}

}  // namespace
}  // namespace velkaro::capture
