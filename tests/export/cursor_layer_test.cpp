#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/records/export_records.h"
#include "export/render/cursor_layer.h"
#include "export/render/cursor_log.h"
#include "export/segment/segment.h"
#include "platform/process.h"
#include "test_media.h"
#include "util/log.h"

namespace velkaro::exporting {
namespace {

using compositing::CompositeParams;
using media_io::CursorFrame;

constexpr std::uint32_t kW = 96, kH = 64;

fs::path cursor_file(const char* name) {
    fs::path p = fs::path("/work/shared/testdata/cursors") / name;
    if (!fs::exists(p)) p = fs::path(VELKARO_SOURCE_DIR) / "tests/data/cursors" / name;
    return p;
}

MouseEvent ev(std::uint64_t t, double x, double y, std::string type = "move",
              std::optional<std::string> cursor = std::nullopt, double weight = 1.0) {
    MouseEvent e;
    e.t = t;
    e.x = static_cast<std::int32_t>(x);
    e.y = static_cast<std::int32_t>(y);
    e.draw_x = x;
    e.draw_y = y;
    e.draw_weight = weight;
    e.type = std::move(type);
    e.cursor = std::move(cursor);
    return e;
}

// The whole source shown 1:1 on the output (effect scale 1).
CompositeParams full_frame() {
    CompositeParams g;
    g.crop = {0, 0, double(kW), double(kH)};
    g.panel_w = kW;
    g.panel_h = kH;
    return g;
}

// Only the effects under test are on; no sprites.
CursorCompositing bare(std::vector<MouseEvent> events) {
    CursorCompositing c;
    c.events = std::move(events);
    c.effects.highlight.enabled = false;
    c.effects.click.enabled = false;
    c.effects.trail.enabled = false;
    return c;
}

CursorFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                  std::uint32_t delay = 0) {
    CursorFrame f;
    f.width = w;
    f.height = h;
    f.delay = delay;
    for (std::uint32_t i = 0; i < w * h; ++i) f.pixels.insert(f.pixels.end(), {r, g, b, 255});
    return f;
}

struct Frame {
    std::vector<std::uint8_t> px = std::vector<std::uint8_t>(kW * kH * 3, 0);
    std::span<std::uint8_t> span() { return px; }
    const std::uint8_t* at(int x, int y) const { return &px[(std::size_t(y) * kW + x) * 3]; }
    bool black(int x, int y) const { return at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 0; }
    bool all_black() const {
        return std::all_of(px.begin(), px.end(), [](std::uint8_t v) { return v == 0; });
    }
    // Columns of row y whose pixel is exactly (r, g, b).
    int run(int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        int n = 0;
        for (int x = 0; x < int(kW); ++x) n += at(x, y)[0] == r && at(x, y)[1] == g && at(x, y)[2] == b;
        return n;
    }
};

// Draws one frame at cursor time `key` ms (source time key / 1000).
void draw(Frame& f, const CursorCompositing& c, CursorLayerState& st, double key,
          const CompositeParams& g = full_frame()) {
    draw_cursor_layer(f.span(), kW, kH, c, g, 0, key, key / 1000.0, st);
}

TEST(CursorLayerPosition, RestsThenMovesOnLongGapsAndInterpolatesShortOnes) {
    const std::vector<MouseEvent> long_gap = {ev(1000, 0, 0, "move", "text", 1.0), ev(2000, 100, 40, "move", "link", 0.0)};
    const std::vector<MouseEvent> short_gap = {ev(1000, 0, 0), ev(1200, 100, 40)};
    struct Case {
        const std::vector<MouseEvent>* events;
        double key, x, y, opacity;
        int kind;
    } cases[] = {
        {&long_gap, 500, 0, 0, 1.0, 1},      // before the first event
        {&long_gap, 1500, 0, 0, 0.5, 1},     // resting; the opacity moves the whole gap
        {&long_gap, 1880, 0, 0, 0.12, 1},    // the move starts 120 ms before the next event
        {&long_gap, 1940, 50, 20, 0.06, 1},  // halfway
        {&long_gap, 2000, 100, 40, 0.0, 2},  // on the second event
        {&long_gap, 9000, 100, 40, 0.0, 2},  // after the last
        {&short_gap, 1100, 50, 20, 1.0, 0},  // under 251 ms: linear
    };
    for (const auto& c : cases) {
        auto s = cursor_position_at(*c.events, c.key);
        EXPECT_NEAR(s.x, c.x, 1e-9) << c.key;
        EXPECT_NEAR(s.y, c.y, 1e-9) << c.key;
        EXPECT_NEAR(s.opacity, c.opacity, 1e-9) << c.key;
        EXPECT_EQ(s.kind, c.kind) << c.key;
    }
    // A gap of exactly 251 ms already rests: at 100 ms in, the cursor has not moved.
    EXPECT_EQ(cursor_position_at({ev(0, 0, 0), ev(251, 100, 0)}, 100).x, 0.0);
}

TEST(CursorLayerSprite, CursorTextPicksTheKindSprite) {
    struct Case {
        std::optional<std::string> cursor;
        const char* sprite;
    } cases[] = {
        {std::nullopt, "default"}, {"default", "default"}, {"text", "text"},        {"ibeam", "text"},
        {"Text", "default"},       {"link", "link"},       {"hand", "link"},        {"pointer", "link"},
        {"busy", "busy"},          {"wait", "busy"},       {"progress", "busy"},    {"size_we", "size_we"},
        {"size_ns", "size_ns"},    {"size_nwse", "size_nwse"}, {"size_nesw", "size_nesw"}, {"move", "move"},
        {"cross", "cross"},        {"help", "help"},       {"no", "no"},            {"grab", "default"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(cursor_sprite_kind(cursor_kind_code(c.cursor)), c.sprite) << c.cursor.value_or("(absent)");

    // Drawn: the kind's sprite, else the default one, else effects only.
    struct Draw {
        std::optional<std::string> cursor;
        bool with_default;
        int red, green;  // pixels of each sprite colour in the cursor's row
    } draws[] = {{"ibeam", true, 0, 4}, {"move", true, 4, 0}, {"move", false, 0, 0}};
    for (const auto& d : draws) {
        auto c = bare({ev(0, 40, 30, "move", d.cursor)});
        c.effects.highlight.enabled = true;
        c.sprites["text"] = {solid(4, 4, 0, 255, 0)};
        if (d.with_default) c.sprites["default"] = {solid(4, 4, 255, 0, 0)};
        Frame f;
        CursorLayerState st;
        draw(f, c, st, 0);
        EXPECT_EQ(f.run(31, 255, 0, 0), d.red) << d.cursor.value_or("");
        EXPECT_EQ(f.run(31, 0, 255, 0), d.green) << d.cursor.value_or("");
        EXPECT_FALSE(f.black(40 + 28, 30)) << "the highlight ring is drawn without a sprite";
    }
}

TEST(CursorLayerSprite, AnimatedFramesFollowTheSixtiethClock) {
    // 6, 6 and 12 sixtieths: 100, 100 and 200 ms, looping every 400 ms.
    std::vector<CursorFrame> frames = {solid(1, 1, 1, 0, 0, 6), solid(1, 1, 2, 0, 0, 6), solid(1, 1, 3, 0, 0, 12)};
    struct Case {
        std::uint64_t ms;
        std::size_t frame;
    } cases[] = {{0, 0}, {99, 0}, {100, 1}, {199, 1}, {200, 2}, {399, 2}, {400, 0}, {1850, 2}};
    for (const auto& c : cases) EXPECT_EQ(cursor_sprite_frame(frames, c.ms), &frames[c.frame]) << c.ms;

    // One sixtieth per frame: 16 ms steps (floor(1000 / 60)), 50 ms a loop.
    std::vector<CursorFrame> quick = {solid(1, 1, 1, 0, 0, 1), solid(1, 1, 2, 0, 0, 1), solid(1, 1, 3, 0, 0, 1)};
    EXPECT_EQ(cursor_sprite_frame(quick, 15), &quick[0]);
    EXPECT_EQ(cursor_sprite_frame(quick, 16), &quick[1]);
    EXPECT_EQ(cursor_sprite_frame(quick, 49), &quick[2]);
    EXPECT_EQ(cursor_sprite_frame(quick, 50), &quick[0]);

    std::vector<CursorFrame> still = {solid(1, 1, 1, 0, 0, 0), solid(1, 1, 2, 0, 0, 0)};
    EXPECT_EQ(cursor_sprite_frame(still, 500), &still[0]);

    // A real animated cursor: 4 frames at 12 sixtieths (200 ms each).
    auto ani = media_io::load_cursor_frames(cursor_file("aniFileExtractor_test.ani"));
    ASSERT_TRUE(ani);
    ASSERT_EQ(ani->size(), 4u);
    EXPECT_EQ(cursor_sprite_frame(*ani, 199), &(*ani)[0]);
    EXPECT_EQ(cursor_sprite_frame(*ani, 200), &(*ani)[1]);
    EXPECT_EQ(cursor_sprite_frame(*ani, 799), &(*ani)[3]);
    EXPECT_EQ(cursor_sprite_frame(*ani, 800), &(*ani)[0]);
}

TEST(CursorLayerSprite, AnimationRunsOnTheSegmentClock) {
    // A segment trimmed to start at 5 s: its first frame shows the first sprite frame.
    auto c = bare({ev(0, 40, 30)});
    c.sprites["default"] = {solid(2, 2, 10, 0, 0, 6), solid(2, 2, 20, 0, 0, 6)};
    c.clock_start_ms = 5000;
    struct Case {
        double key;
        std::uint8_t red;
    } cases[] = {{5000, 10}, {5099, 10}, {5100, 20}, {5200, 10}};
    CursorLayerState st;
    for (const auto& k : cases) {
        Frame f;
        draw(f, c, st, k.key);
        EXPECT_EQ(f.at(40, 30)[0], k.red) << k.key;
    }
}

TEST(CursorLayerSprite, RealCursorDrawnWithItsHotspotOnThePoint) {
    auto deer = media_io::load_cursor_frames(cursor_file("pillow_deerstalker.cur"));
    ASSERT_TRUE(deer);
    auto c = bare({ev(0, 20, 10)});
    c.sprites["default"] = *deer;
    Frame f;
    CursorLayerState st;
    draw(f, c, st, 0);
    // Hotspot (0, 0) on (20, 10): the cursor's pixel (16, 16) lands on (36, 26).
    EXPECT_EQ(std::vector<std::uint8_t>(f.at(36, 26), f.at(36, 26) + 3), (std::vector<std::uint8_t>{84, 87, 86}));
    EXPECT_TRUE(f.black(19, 26));  // left of the hotspot
}

TEST(CursorLayerClicks, RingsOrPressDip) {
    // A 10 x 10 sprite with its hotspot at the top-left, a click at 1000 ms.
    struct Case {
        const char* style;
        double key;
        int sprite_width;  // white pixels in the sprite's first row
        bool ring;         // click-colour pixels on the ring's radius
    } cases[] = {
        {"ripple", 1000, 10, false},  // the ring starts at radius 0 under the sprite
        {"ripple", 1250, 10, true},   // halfway: radius 30
        {"ripple", 1600, 10, false},  // after the duration
        {"press", 1000, 10, false},
        {"press", 1075, 8, false},    // 0.82 of the size 75 ms after the click
        {"press", 1150, 10, false},   // back to full size
        {"press", 1250, 10, false},   // never a ring
    };
    for (const auto& k : cases) {
        auto c = bare({ev(0, 30, 20), ev(1000, 30, 20, "click"), ev(3000, 30, 20)});
        c.effects.click.enabled = true;
        c.effects.click.style = k.style;
        c.effects.click.color = "#00ff00";
        c.effects.click.max_radius = 60;
        c.effects.click.duration_ms = 500;
        c.sprites["default"] = {solid(10, 10, 255, 255, 255)};
        Frame f;
        CursorLayerState st;
        draw(f, c, st, k.key);
        EXPECT_EQ(f.run(20, 255, 255, 255), k.sprite_width) << k.style << " " << k.key;
        const bool ring = f.at(30 + 30, 20)[1] > 0 && f.at(30 + 30, 20)[0] == 0;
        EXPECT_EQ(ring, k.ring) << k.style << " " << k.key;
    }
}

TEST(CursorLayerTrail, TrailFollowsTheCursorAndKeepsLengthPlusOnePoints) {
    // The cursor moves 4 px right per frame along row 32, from x = 10.
    auto c = bare({ev(0, 10, 32), ev(200, 90, 32)});
    c.effects.trail.enabled = true;
    c.effects.trail.color = "#ff0000";
    c.effects.trail.opacity = 1.0;
    c.effects.trail.particle_size = 4;
    c.effects.trail.length = 5;
    CursorLayerState st;
    Frame f;
    for (int i = 0; i <= 10; ++i) {
        f = Frame{};
        draw(f, c, st, i * 10.0);
    }
    EXPECT_EQ(st.trail.size(), 6u);
    EXPECT_EQ(st.trail.back(), (std::pair<std::int64_t, std::int64_t>{50, 32}));
    EXPECT_GT(f.at(46, 32)[0], 0) << "behind the cursor";
    EXPECT_GT(f.at(46, 32)[0], f.at(34, 32)[0]) << "fainter toward the oldest point";
    EXPECT_TRUE(f.black(58, 32)) << "ahead of the cursor";
    EXPECT_TRUE(f.black(20, 32)) << "older than the trail's length";

    // Length 0: one point is kept and nothing is drawn.
    c.effects.trail.length = 0;
    CursorLayerState one;
    for (int i = 0; i <= 10; ++i) {
        f = Frame{};
        draw(f, c, one, i * 10.0);
    }
    EXPECT_EQ(one.trail.size(), 1u);
    EXPECT_TRUE(f.all_black());
}

TEST(CursorLayerGate, HiddenRangesAndCanvasVisibility) {
    auto base = bare({ev(0, 40, 30)});
    base.effects.highlight.enabled = true;
    base.sprites["default"] = {solid(4, 4, 255, 255, 255)};

    CompositeParams card = full_frame();  // a card in the middle of a canvas, 2x zoom
    card.has_bg = true;
    card.crop = {20, 15, 48, 32};
    card.panel_x = 24;
    card.panel_y = 16;
    card.panel_w = 48;
    card.panel_h = 32;

    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> hidden;
        bool canvas, cursor_draw;
        double cursor_x;  // source x
        const CompositeParams* g;
        bool drawn;
        std::size_t trail;  // history length after the frame
    } cases[] = {
        {"visible", {}, false, true, 40, nullptr, true, 1},
        {"inside a hidden range", {{0.5, 2.0}, {-1, 1.0}}, false, true, 40, nullptr, false, 0},
        {"at a hidden range's end", {{0.0, 1.0}}, false, true, 40, nullptr, true, 1},
        {"record for a spotlight only", {}, false, false, 40, nullptr, false, 0},
        {"canvas, inside the card", {}, true, true, 40, &card, true, 1},
        {"canvas, outside the card", {}, true, true, 80, &card, false, 1},
        {"no canvas, outside the card", {}, false, true, 80, &card, true, 1},
    };
    for (const auto& k : cases) {
        auto c = base;
        c.hidden_ranges = k.hidden;
        c.canvas_mode = k.canvas;
        c.draw_cursor = k.cursor_draw;
        c.events = {ev(0, k.cursor_x, 30)};
        Frame f;
        CursorLayerState st;
        draw(f, c, st, 1000, k.g ? *k.g : full_frame());
        EXPECT_EQ(!f.all_black(), k.drawn) << k.what;
        EXPECT_EQ(st.trail.size(), k.trail) << k.what;
    }
}

TEST(CursorLayerEffects, HighlightRingScalesWithTheCrop) {
    auto c = bare({ev(0, 40, 30)});
    c.effects.highlight.enabled = true;
    c.effects.highlight.color = "#0000ff";
    c.effects.highlight.radius = 10;
    c.effects.highlight.thickness = 2;
    c.effects.highlight.glow_spread = 4;
    c.effects.highlight.opacity = 1.0;
    // 2x zoom: a 48 x 32 crop centred on the cursor fills the frame; ring radius 20.
    CompositeParams g = full_frame();
    g.crop = {16, 14, 48, 32};
    Frame f;
    CursorLayerState st;
    draw(f, c, st, 0, g);
    const int cx = 48, cy = 32;  // the cursor on the output
    EXPECT_EQ(f.at(cx + 20, cy)[2], 255);  // on the ring
    EXPECT_GT(f.at(cx + 24, cy)[2], 0);    // in the glow
    EXPECT_LT(f.at(cx + 24, cy)[2], 255);
    EXPECT_TRUE(f.black(cx, cy));          // the centre stays clear
    EXPECT_TRUE(f.black(cx + 34, cy));     // beyond the glow
}

TEST(CursorSetup, DpiFactorOfLogicalAndPhysicalCoordinates) {
    struct Case {
        std::uint32_t dpi;
        double mx, my;
        std::uint32_t w, h;
        bool physical;
        double scale;
    } cases[] = {
        {144, 1700, 950, 2560, 1440, false, 1.5},  // fits 2560 / 1.5 * 1.05 = 1792 and 1008
        {144, 1900, 950, 2560, 1440, true, 1.0},   // past the logical width
        {144, 1700, 1100, 2560, 1440, true, 1.0},  // past the logical height
        {96, 500, 400, 1920, 1080, true, 1.0},
        {97, 500, 400, 1920, 1080, false, 97.0 / 96},  // 1.0104 is above 1.01
        {120, 1500, 800, 1920, 1080, false, 1.25},
    };
    for (const auto& c : cases) {
        auto d = decide_dpi_scale(c.dpi, c.mx, c.my, c.w, c.h);
        EXPECT_EQ(d.coords_physical, c.physical) << c.dpi << " " << c.mx;
        EXPECT_DOUBLE_EQ(d.dpi_scale, c.scale) << c.dpi << " " << c.mx;
    }
}

TEST(CursorSetup, RecordRegionOffsetAndWhenItIsMade) {
    auto dir = fresh_dir("setup");
    const auto video = dir / "rec.mp4";
    std::ofstream(dir / "rec_mouse_meta.json") << R"({"region_x": 0, "region_y": 240})";
    const std::vector<MouseEvent> events = {ev(0, 100, 100), ev(500, 300, 400, "click"), ev(900, 1, 1, "highlight")};

    CursorSetupInputs in;
    in.events = &events;
    in.video_path = video.string();
    in.src_w = 1280;
    in.src_h = 720;
    in.system_dpi = 144;
    in.smooth = false;
    in.trim_start = 2.5;
    in.hidden_ranges = {{1.0, 2.0}};
    auto c = build_cursor_compositing(in);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->events.size(), 2u);  // the highlight marker is no cursor position
    EXPECT_EQ(c->events[0].y, 0);     // 100 - 240, floored at 0
    EXPECT_EQ(c->events[1].y, 160);
    EXPECT_EQ(c->events[1].draw_y, 160.0);
    EXPECT_EQ(c->events[1].draw_weight, 1.0);
    EXPECT_EQ(c->dpi_scale, 1.0);  // region recordings skip the DPI detection
    EXPECT_TRUE(c->draw_cursor);
    EXPECT_EQ(c->clock_start_ms, 2500);
    EXPECT_EQ(c->hidden_ranges, in.hidden_ranges);

    // Without the region file the logical coordinates are scaled by the system DPI.
    fs::remove(dir / "rec_mouse_meta.json");
    auto scaled = build_cursor_compositing(in);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->dpi_scale, 1.5);

    // Neither drawn nor needed by a spotlight, or no events: no record.
    in.composite_cursor = std::nullopt;
    EXPECT_FALSE(build_cursor_compositing(in));
    in.composite_cursor = false;
    EXPECT_FALSE(build_cursor_compositing(in));
    const auto before = export_settings();
    {
        auto s = *before;
        s.spotlight_segments.resize(1);
        s.spotlight_segments[0].mode = "follow";
        replace_export_settings(std::move(s));
    }
    auto for_spotlight = build_cursor_compositing(in);
    replace_export_settings(*before);
    ASSERT_TRUE(for_spotlight);
    EXPECT_FALSE(for_spotlight->draw_cursor);
    const std::vector<MouseEvent> none;
    in.events = &none;
    in.composite_cursor = true;
    EXPECT_FALSE(build_cursor_compositing(in));
    fs::remove_all(dir);
}

// A logged pointer: glides sampled at 125 Hz, rests, clicks, and typing whose key events
// repeat the pointer's position (at 0,0 before the pointer first moved).
struct LoggedPointer {
    std::vector<MouseEvent> events;
    double x = 640, y = 360;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rests;  // [from, to) ms
    std::vector<std::uint64_t> clicks;
    std::uint64_t rest_from = 0;
    void glide(std::uint64_t t0, std::uint64_t t1, double bx, double by) {
        rests.emplace_back(rest_from, t0);
        const double ax = x, ay = y;
        for (std::uint64_t t = t0 + 8; t <= t1; t += 8) {
            const double f = double(t - t0) / double(t1 - t0), e = f * f * (3 - 2 * f);
            events.push_back(ev(t, std::round(ax + (bx - ax) * e), std::round(ay + (by - ay) * e)));
        }
        x = bx;
        y = by;
        rest_from = t1;
    }
    void click(std::uint64_t t) {
        events.push_back(ev(t, x, y, "click"));
        events.push_back(ev(t, x, y, "mousedown"));
        events.push_back(ev(t + 90, x, y, "mouseup"));
        clicks.push_back(t);
    }
};

TEST(CursorSetup, SmoothedCursorSitsOnTheLoggedPointerAtRestAndAtClicks) {
    LoggedPointer p;
    for (std::uint64_t t = 300; t < 900; t += 120) p.events.push_back(ev(t, 0, 0, "keydown"));  // before any move
    p.glide(1000, 1800, 1100, 200);
    p.click(1900);
    p.glide(2100, 2500, 300, 650);
    for (std::uint64_t t = 2600; t < 4000; t += 70) p.events.push_back(ev(t, 300, 650, "keydown"));
    p.glide(5000, 5600, 900, 500);  // onto a button, rests there
    p.click(7000);
    p.glide(16000, 16300, 200, 100);
    p.rests.emplace_back(p.rest_from, 20000);

    CursorSetupInputs in;
    in.events = &p.events;
    in.video_path = (fresh_dir("smooth") / "rec.mp4").string();
    in.src_w = 1280;
    in.src_h = 720;
    in.system_dpi = 96;
    in.smooth = true;
    auto c = build_cursor_compositing(in);
    ASSERT_TRUE(c);
    for (const auto& e : c->events) EXPECT_NE(e.type, "keydown") << "key events are no pointer samples";
    // Where the export draws the arrow at each 30 fps frame, against the log.
    auto logged_at = [&](double key) {
        const MouseEvent* last = nullptr;
        for (const auto& e : p.events)
            if (e.type != "keydown" && static_cast<double>(e.t) <= key) last = &e;
        return last;
    };
    for (const auto& [from, to] : p.rests) {
        for (double key = std::max<double>(from, 1000); key < static_cast<double>(to); key += 1000.0 / 30) {
            const auto* m = logged_at(key);
            ASSERT_NE(m, nullptr);
            const auto at = cursor_position_at(c->events, key);
            EXPECT_LE(std::hypot(at.x - m->x, at.y - m->y), 2.0) << "at rest, t=" << key;
        }
    }
    for (auto t : p.clicks) {
        for (double key : {double(t), t + 40.0, t + 90.0}) {
            const auto at = cursor_position_at(c->events, key);
            const auto* m = logged_at(key);
            EXPECT_LE(std::hypot(at.x - m->x, at.y - m->y), 2.0) << "click at " << t << ", t=" << key;
        }
    }

    // Before the first pointer sample nothing is drawn: its place is not known yet.
    CursorCompositing ring = bare(c->events);
    ring.effects.highlight.enabled = true;
    ring.effects.highlight.radius = 10;
    ring.effects.highlight.opacity = 1.0;
    CompositeParams g;
    g.crop = {0, 0, 1280, 720};
    g.panel_w = 1280;
    g.panel_h = 720;
    std::vector<std::uint8_t> px(std::size_t(1280) * 720 * 3, 0);
    CursorLayerState st;
    draw_cursor_layer(px, 1280, 720, ring, g, 0, 500.0, 0.5, st);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](std::uint8_t v) { return v == 0; }));
    draw_cursor_layer(px, 1280, 720, ring, g, 0, 1900.0, 1.9, st);
    EXPECT_FALSE(std::all_of(px.begin(), px.end(), [](std::uint8_t v) { return v == 0; }));
    fs::remove_all(fs::path(in.video_path).parent_path());
}

std::string run_ffmpeg(std::vector<std::string> args) {
    return testing::run_tool(std::move(args), std::chrono::seconds(60)).stdout_bytes;
}

// One segment of "rec.mp4" in `dir` with its "rec_mouse.json", the whole frame unzoomed,
// the cursor drawn by the export, written to "out.mp4".
SegmentParams cursor_segment(const fs::path& dir) {
    SegmentParams sp;
    sp.video_path = (dir / "rec.mp4").string();
    sp.mouse_log_path = (dir / "rec_mouse.json").string();
    sp.aspect = "16:9";
    sp.smart_zoom = false;
    sp.composite_cursor = true;
    sp.output_path = (dir / "out.mp4").string();
    sp.emit_progress = false;
    return sp;
}

// The RGB picture of `film` at `t` s, scaled to 320x180.
std::string frame_320x180(const std::string& film, double t) {
    auto bytes = run_ffmpeg({"-nostdin", "-v", "error", "-ss", std::to_string(t), "-i", film, "-frames:v", "1", "-vf",
                             "scale=320:180", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    EXPECT_EQ(bytes.size(), 320u * 180 * 3) << film << " at " << t << " s";
    bytes.resize(320 * 180 * 3);
    return bytes;
}

TEST(CursorSegment, ExportedFramesCarryTheSchemeCursorOutsideHiddenRanges) {
    auto dir = fresh_dir("segment");
    const auto video = dir / "rec.mp4";
    run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=2", "-f", "lavfi",
                "-i", "sine=frequency=500:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()});
    std::ofstream(dir / "rec_mouse.json") << R"([{"t":0,"x":200,"y":100,"type":"move"},
                                                 {"t":1900,"x":200,"y":100,"type":"move"}])";
    // The active scheme: a real cursor file as the normal cursor.
    const auto data = dir / "data";
    fs::create_directories(data / "Velkaro" / "cursors" / "s");
    std::ofstream(data / "Velkaro" / "settings.json") << R"({"activeSchemeId":"s"})";
    fs::copy_file(cursor_file("pillow_deerstalker.cur"), data / "Velkaro" / "cursors" / "s" / "Normal.cur");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("DISPLAY");  // the system DPI is 96 here

    SegmentParams sp = cursor_segment(dir);
    sp.cursor_hidden_ranges = {{1.2, 1.8}};
    auto r = export_segment(sp);
    ASSERT_TRUE(r.success) << r.error.value_or("");

    auto frame = [&](double t) { return frame_320x180(*r.path, t); };
    auto px = [](const std::string& f, int x, int y) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(f.data()) + (std::size_t(y) * 320 + x) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto shown = frame(0.8), hidden = frame(1.5);
    // The cursor's grey body (its pixel (16, 16) is (84, 87, 86)) with the hotspot on (200, 100).
    for (int c : px(shown, 216, 116)) EXPECT_NEAR(c, 85, 20);
    // The highlight ring, radius 28, in its light blue.
    EXPECT_GT(px(shown, 200, 72)[2], 60);
    EXPECT_LT(px(shown, 200, 72)[0], px(shown, 200, 72)[2]);
    EXPECT_LT(px(shown, 40, 150)[2], 20) << "far from the cursor";
    for (int c : px(hidden, 216, 116)) EXPECT_LT(c, 20) << "hidden range";
    EXPECT_LT(px(hidden, 200, 72)[2], 20) << "hidden range";

    // A recording whose picture holds the system cursor gets its effects and no second
    // cursor, even when the page sends its own effect choices.
    std::ofstream(dir / "rec_mouse.effects.json") << R"({"cursor_baked": true})";
    for (const bool page_effects : {false, true}) {
        const auto before = export_settings();
        if (page_effects) {
            auto s = *before;
            s.effects_override = input::EffectsConfig{};
            replace_export_settings(std::move(s));
        }
        sp.output_path = (dir / (page_effects ? "baked_page.mp4" : "baked.mp4")).string();
        auto baked = export_segment(sp);
        replace_export_settings(*before);
        ASSERT_TRUE(baked.success) << baked.error.value_or("");
        r = baked;
        const auto f = frame(0.8);
        // (only the faint edge of the ring's glow there, far below the cursor's grey)
        for (int c : px(f, 216, 116)) EXPECT_LT(c, 45) << "no scheme cursor over the recorded one, page effects " << page_effects;
        EXPECT_GT(px(f, 200, 72)[2], 60) << "the highlight ring stays, page effects " << page_effects;
    }
    fs::remove_all(dir);
}

TEST(CursorSegment, SmoothedRingIsDrawnOnTheRestingPointer) {
    // Smoothing on (the default): the pointer glides to a spot, rests there, then glides
    // elsewhere and rests again; in the rendered frames the highlight ring is centred
    // on the logged pointer while it rests.
    auto dir = fresh_dir("segment_rest");
    const auto video = dir / "rec.mp4";
    run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=3", "-c:v",
                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video.string()});
    std::string log = R"([{"t":0,"x":60,"y":60,"type":"move"})";
    auto glide = [&](int t0, int t1, double ax, double ay, double bx, double by) {
        for (int t = t0 + 8; t <= t1; t += 8) {
            const double f = double(t - t0) / (t1 - t0), e = f * f * (3 - 2 * f);
            log += fmt::format(R"(,{{"t":{},"x":{},"y":{},"type":"move"}})", t, std::lround(ax + (bx - ax) * e),
                               std::lround(ay + (by - ay) * e));
        }
    };
    glide(200, 1000, 60, 60, 220, 110);
    glide(2000, 2400, 220, 110, 110, 70);
    log += "]";
    std::ofstream(dir / "rec_mouse.json") << log;
    const auto data = dir / "data";
    fs::create_directories(data / "Velkaro");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("DISPLAY");

    auto r = export_segment(cursor_segment(dir));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    // The centre of the ring's light-blue pixels.
    auto ring_centre = [&](double t) {
        const auto bytes = frame_320x180(*r.path, t);
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + (std::size_t(y) * 320 + x) * 3;
                if (p[2] > 60 && p[2] > p[0] + 30) { sx += x; sy += y; n += 1; }
            }
        return std::array<double, 3>{n > 0 ? sx / n : -1, n > 0 ? sy / n : -1, n};
    };
    for (auto [t, x, y] : {std::array<double, 3>{1.5, 220, 110}, {1.9, 220, 110}, {2.8, 110, 70}}) {
        const auto c = ring_centre(t);
        ASSERT_GT(c[2], 50) << "ring drawn at " << t;
        EXPECT_LE(std::hypot(c[0] - x, c[1] - y), 2.0) << "t=" << t << " ring at " << c[0] << "," << c[1];
    }
    fs::remove_all(dir);
}

// A recording whose picture shows the system cursor (baked into the frames), the pointer
// circling fast (1880 px a second, two and a half turns a second): the ring
// the export draws around it stays on the recorded arrow in every frame in motion, as the
// log has it at the frame's grab; the smoothing that rounds a drawn cursor's path would
// move it off an arrow the picture already holds.
TEST(CursorSegment, TheRingStaysOnARecordedArrowInFastMoves) {
    auto dir = fresh_dir("segment_fast");
    const double cx = 320, cy = 180, r = 120, turns = 2.5;
    // The arrow: a white 8x8 box whose top-left is the pointer, where the log puts it.
    const std::string x = fmt::format("{}+{}*cos(2*PI*{}*t)", cx, r, turns), y = fmt::format("{}+{}*sin(2*PI*{}*t)", cy, r, turns);
    run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=640x360:r=30:d=3", "-f", "lavfi", "-i",
                "color=c=white:s=8x8:r=30:d=3", "-filter_complex", "[0:v][1:v]overlay=x='" + x + "':y='" + y + "':eval=frame", "-c:v",
                "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p", (dir / "rec.mp4").string()});
    std::string log = "[";
    for (int t = 0; t <= 3000; t += 8) {
        const double a = 2 * M_PI * turns * t / 1000.0;
        log += fmt::format(R"({}{{"t":{},"x":{},"y":{},"type":"move"}})", t ? "," : "", t, std::lround(cx + r * std::cos(a)),
                           std::lround(cy + r * std::sin(a)));
    }
    std::ofstream(dir / "rec_mouse.json") << log << "]";
    std::ofstream(dir / "rec_mouse.effects.json") << R"({"cursor_baked": true})";
    const auto data = dir / "data";
    fs::create_directories(data / "Velkaro");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("DISPLAY");
    auto made = export_segment(cursor_segment(dir));  // smoothing on, as the editor exports
    ASSERT_TRUE(made.success) << made.error.value_or("");
    const auto frames = run_ffmpeg({"-nostdin", "-v", "error", "-i", *made.path, "-vf", "scale=640:360", "-f", "rawvideo", "-pix_fmt",
                                    "rgb24", "pipe:1"});
    std::vector<double> apart;
    for (std::size_t f = 6; (f + 1) * 640 * 360 * 3 <= frames.size() && f < 85; ++f) {
        const auto* px = reinterpret_cast<const std::uint8_t*>(frames.data()) + f * 640 * 360 * 3;
        double rx = 0, ry = 0, rn = 0, ax = 0, ay = 0, an = 0;
        for (int py = 0; py < 360; ++py)
            for (int qx = 0; qx < 640; ++qx) {
                const auto* p = px + (std::size_t(py) * 640 + qx) * 3;
                if (p[0] > 200 && p[1] > 200 && p[2] > 200) ax += qx, ay += py, an += 1;
                else if (p[2] > 60 && p[2] > p[0] + 30) rx += qx, ry += py, rn += 1;
            }
        if (an < 20 || rn < 50) continue;
        // The arrow's top-left is the pointer: its box's centre less half its side.
        apart.push_back(std::hypot(rx / rn - (ax / an - 3.5), ry / rn - (ay / an - 3.5)));
    }
    ASSERT_GE(apart.size(), 60u);
    std::sort(apart.begin(), apart.end());
    const double p95 = apart[apart.size() * 95 / 100];
    EXPECT_LE(p95, 3.0) << "the ring's distance from the arrow, p95 px; median " << apart[apart.size() / 2];
    fs::remove_all(dir);
}

// A recording whose frames 31 and 32 repeat frame 30's picture (its grabs ran late) while
// the pointer jumped at 1010 ms: over those frames the ring stays where the picture has the
// pointer, and moves with the picture at frame 33. A recording without grab times draws it
// at the frame's own slot.
TEST(CursorSegment, TheRingOverARepeatedPictureIsWhereThatPictureWasGrabbed) {
    auto dir = fresh_dir("segment_grabs");
    run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=2", "-c:v",
                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", (dir / "rec.mp4").string()});
    std::ofstream(dir / "rec_mouse.json") << R"([{"t":0,"x":60,"y":90,"type":"move"},{"t":1000,"x":60,"y":90,"type":"move"},
                                                 {"t":1010,"x":250,"y":90,"type":"move"},{"t":1900,"x":250,"y":90,"type":"move"}])";
    const auto data = dir / "data";
    fs::create_directories(data / "Velkaro");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("DISPLAY");
    // Where the ring's light-blue pixels lie across the film's frame at `in_frame` (0..1)
    // of the source frame `frame` (the film runs at 60 fps: two frames each).
    auto ring_x = [&](const std::string& film, int frame, double in_frame = 0.25) {
        const auto bytes = frame_320x180(film, (frame + in_frame) / 30.0);
        double sx = 0, n = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + (std::size_t(y) * 320 + x) * 3;
                if (p[2] > 60 && p[2] > p[0] + 30) sx += x, n += 1;
            }
        return n > 50 ? sx / n : -1.0;
    };
    SegmentParams sp = cursor_segment(dir);
    sp.smooth_cursor = false;
    const struct {
        const char* name;
        bool grab_times;
        double at_31, at_32, at_33;
    } cases[] = {
        {"frames 31 and 32 hold frame 30's picture", true, 60, 60, 250},
        {"no grab times: every frame on its slot", false, 250, 250, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "rec_mouse.frame_times.json");
        if (c.grab_times)
            std::ofstream(dir / "rec_mouse.frame_times.json") << R"({"version":1,"rate":30,"offsets":[[31,-33.3],[32,-66.7]]})";
        sp.output_path = (dir / (c.grab_times ? "grabs.mp4" : "slots.mp4")).string();
        auto r = export_segment(sp);
        ASSERT_TRUE(r.success) << r.error.value_or("");
        EXPECT_NEAR(ring_x(*r.path, 29), 60, 3);
        EXPECT_NEAR(ring_x(*r.path, 31), c.at_31, 3);
        EXPECT_NEAR(ring_x(*r.path, 32), c.at_32, 3);
        EXPECT_NEAR(ring_x(*r.path, 33), c.at_33, 3);
        // The film runs at 60 fps: the second half of a repeated picture keeps its ring.
        if (c.grab_times) EXPECT_NEAR(ring_x(*r.path, 31, 0.75), 60, 3);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
