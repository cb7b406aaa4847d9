#include "export/render/overlay_elements.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "export/render/frame_pipeline.h"
#include "media_io/image_codec.h"
#include "support/log_capture.h"
#include "platform/process.h"

namespace velkaro::exporting {
namespace {

namespace fs = std::filesystem;
using export_options::StickerExportConfig;

// A small output frame of one colour with a full-frame (or card) geometry.
struct Canvas {
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    compositing::CompositeParams geom;
    Canvas(std::uint32_t w_, std::uint32_t h_, std::uint8_t v = 0) : w(w_), h(h_), px(std::size_t{w_} * h_ * 3, v) {
        geom.crop = {0, 0, double(w_), double(h_)};
    }
    OverlayFrame at(double source_t, double film_t = 0, std::uint32_t src_w = 0, std::uint32_t src_h = 0) {
        return OverlayFrame{px, w, h, src_w ? src_w : w, src_h ? src_h : h, &geom, source_t, film_t};
    }
    const std::uint8_t* pixel(int x, int y) const { return &px[(std::size_t(y) * w + std::size_t(x)) * 3]; }
    bool coloured(int x, int y) const {
        const auto* p = pixel(x, y);
        return p[0] || p[1] || p[2];
    }
};

StickerExportConfig element(std::string type, std::string tracking, double x, double y, double scale) {
    StickerExportConfig s;
    s.sticker_type = std::move(type);
    s.tracking = std::move(tracking);
    s.pos_x = x;
    s.pos_y = y;
    s.scale = scale;
    s.color = "#ffffff";
    s.start = 0;
    s.end = 10;
    s.anim_style = "none";
    return s;
}

compositing::MipSprite white_sprite(std::uint32_t n = 8) {
    return compositing::make_mip_sprite(std::vector<std::uint8_t>(std::size_t{n} * n * 4, 255), n, n);
}

// Length of the run of coloured pixels through (x, y) along the row.
int run_width(const Canvas& c, int x, int y) {
    if (!c.coloured(x, y)) return 0;
    int a = x, b = x;
    while (a > 0 && c.coloured(a - 1, y)) --a;
    while (b + 1 < int(c.w) && c.coloured(b + 1, y)) ++b;
    return b - a + 1;
}

TEST(OverlayElements, ActiveWindowUsesFilmTimesOnlyWhenBothArePresent) {
    struct Case {
        const char* name;
        std::optional<double> film_start, film_end;
        double source_t, film_t;
        std::optional<double> local;
    };
    const Case cases[] = {
        {"source window", std::nullopt, std::nullopt, 3.5, 99, 1.5},
        {"outside the source window", std::nullopt, std::nullopt, 6.5, 0, std::nullopt},
        {"film window ignores start and end", 10.0, 12.0, 99, 11.0, 1.0},
        {"outside the film window", 10.0, 12.0, 3.5, 12.5, std::nullopt},
        {"only one film time: source window", 10.0, std::nullopt, 3.0, 11.0, 1.0},
        {"inclusive end", std::nullopt, std::nullopt, 6.0, 0, 4.0},
    };
    for (const auto& c : cases) {
        auto s = element("box", "fixed", 0.5, 0.5, 0.1);
        s.start = 2;
        s.end = 6;
        s.film_start = c.film_start;
        s.film_end = c.film_end;
        auto got = element_local_time(s, c.source_t, c.film_t);
        ASSERT_EQ(got.has_value(), c.local.has_value()) << c.name;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.local) << c.name;
        }
    }
}

TEST(OverlayElements, PlacementByTracking) {
    Canvas card(400, 200);
    // The card shows source region (100, 50, 200 x 100) in the output rectangle (40, 20, 320 x 160).
    card.geom.has_bg = true;
    card.geom.crop = {100, 50, 200, 100};
    card.geom.panel_x = 40;
    card.geom.panel_y = 20;
    card.geom.panel_w = 320;
    card.geom.panel_h = 160;

    struct Case {
        const char* name;
        StickerExportConfig s;
        double t;
        ElementPlacement want;
    };
    auto tracked = element("redact", "scene", 0.9, 0.9, 0.1);
    tracked.track_t = std::vector<double>{0, 2};
    tracked.track_x = std::vector<double>{0.25, 0.5};
    tracked.track_y = std::vector<double>{0.25, 0.25};
    tracked.track_s = std::vector<double>{1, 2};
    tracked.track_k = std::vector<double>{2, 2};
    auto capped = tracked;
    capped.track_k_max = 1.5;
    auto bad_k = tracked;
    bad_k.track_k = std::vector<double>{-1, -1};
    auto untracked = element("redact", "scene", 0.5, 0.5, 0.1);
    auto stretched = element("redact", "fixed", 0.25, 0.5, 0.1);
    stretched.scale_x = 0.3;

    // Source 400 x 200: tracked point (0.375, 0.25) at t = 1 is source (150, 50), which the
    // card shows at (40 + 50 / 200 x 320, 20 + 0) = (120, 20). Size unit: 200 / 100 x 160 = 320.
    const Case cases[] = {
        {"fixed", element("box", "fixed", 0.25, 0.75, 0.1), 0, {100, 150, 20, 20, 1, 0, 0, false}},
        {"fixed with one axis scale", stretched, 0, {100, 100, 60, 20, 1, 0, 0, false}},
        {"other tracking pulled toward the centre", element("box", "float", 1.0, 0.0, 0.1), 0, {240, 80, 20, 20, 1, 0, 0, false}},
        {"scene between keys", tracked, 1.0, {120, 20, 0.1 * 320 * 1.5 * 2, 0.1 * 320 * 1.5 * 2, 2, 0.375, 0.25, true}},
        {"scene scale limited for the size only", capped, 1.0, {120, 20, 0.1 * 320 * 1.5 * 1.5, 0.1 * 320 * 1.5 * 1.5, 2, 0.375, 0.25, true}},
        {"scene with unusable scale", bad_k, 1.0, {120, 20, 0.1 * 320 * 1.5, 0.1 * 320 * 1.5, 1, 0.375, 0.25, true}},
        {"scene without a track", untracked, 1.0, {200, 100, 32, 32, 1, 0.5, 0.5, true}},
    };
    for (const auto& c : cases) {
        auto got = place_element(card.at(c.t), c.s);
        EXPECT_NEAR(got.cx, c.want.cx, 1e-9) << c.name;
        EXPECT_NEAR(got.cy, c.want.cy, 1e-9) << c.name;
        EXPECT_NEAR(got.w, c.want.w, 1e-9) << c.name;
        EXPECT_NEAR(got.h, c.want.h, 1e-9) << c.name;
        EXPECT_NEAR(got.track_scale, c.want.track_scale, 1e-9) << c.name;
        EXPECT_EQ(got.scene, c.want.scene) << c.name;
    }
}

TEST(OverlayElements, AnimationAlphaProgressAndSize) {
    struct Case {
        const char* name;
        std::string type, style;
        std::optional<double> opacity;
        double since, until;
        double alpha, progress, size;
    };
    const Case cases[] = {
        {"fade in, half way", "image", "fade", std::nullopt, 0.15, 5, 0.5, 1, 1},
        {"fade, start", "image", "fade", std::nullopt, 0.0, 5, 0.0, 1, 1},
        {"fade out, last 0.1 s", "image", "fade", std::nullopt, 2, 0.1, 1.0 / 3, 1, 1},
        {"fade, middle, with opacity", "image", "fade", 0.4, 2, 2, 0.4, 1, 1},
        {"opacity clamped", "image", "none", 3.0, 2, 2, 1, 1, 1},
        {"draw box at 0.25 s", "box", "draw", std::nullopt, 0.25, 5, 1, 0.875, 1},
        {"draw arrow done after 0.5 s", "arrow", "draw", std::nullopt, 0.7, 5, 1, 1, 1},
        {"draw ink has no progress", "ink", "draw", std::nullopt, 0.1, 5, 1, 1, 1},
        {"draw fades out at the end", "box", "draw", std::nullopt, 1, 0.15, 0.5, 1, 1},
        {"bounce image at start", "image", "bounce", std::nullopt, 0, 5, 1, 1, 1},
        {"bounce image at its peak", "image", "bounce", std::nullopt, 0.45, 5, 1, 1, 1.25},
        {"bounce image at its trough", "image", "bounce", std::nullopt, 0.15, 5, 1, 1, 0.75},
        {"bounce box never pulses", "box", "bounce", std::nullopt, 0.45, 5, 1, 1, 1},
        {"bounce arrow never pulses", "arrow", "bounce", std::nullopt, 0.45, 5, 1, 1, 1},
    };
    for (const auto& c : cases) {
        auto s = element(c.type, "fixed", 0.5, 0.5, 0.1);
        s.anim_style = c.style;
        s.opacity = c.opacity;
        auto got = animate_element(s, c.since, c.until);
        EXPECT_NEAR(got.alpha, c.alpha, 1e-9) << c.name;
        EXPECT_NEAR(got.progress, c.progress, 1e-9) << c.name;
        EXPECT_NEAR(got.size, c.size, 1e-9) << c.name;
    }
}

TEST(OverlayElements, BounceImageMeasuresOnTheFrame) {
    // Scale 0.1 on a 200-pixel-high output: 20 pixels at the start, 25 at the pulse's peak.
    OverlayImages images;
    images.emplace("star", white_sprite());
    auto s = element("star", "fixed", 0.5, 0.5, 0.1);
    s.anim_style = "bounce";
    s.start = 1;
    for (auto [t, want] : {std::pair{1.0, 20}, std::pair{1.45, 25}}) {
        Canvas c(400, 200);
        draw_overlay_elements(c.at(t), {s}, images);
        EXPECT_NEAR(run_width(c, 200, 100), want, 1) << "at " << t;
    }
}

TEST(OverlayElements, FadeAndOpacityOnPixels) {
    struct Case {
        const char* name;
        std::string style;
        std::optional<double> opacity;
        double t;
        int want;
    };
    // A white solid redaction over black: the centre pixel carries the element's alpha.
    const Case cases[] = {
        {"fade at its start", "fade", std::nullopt, 0.0, 0},
        {"fade half way in", "fade", std::nullopt, 0.15, 128},
        {"fade fully in", "fade", std::nullopt, 1.0, 255},
        {"fade half way out", "fade", std::nullopt, 9.85, 128},
        {"static at half opacity", "none", 0.5, 1.0, 128},
        {"draw fades at its end", "draw", std::nullopt, 10.0, 0},
    };
    for (const auto& c : cases) {
        Canvas cv(80, 40);
        auto s = element("redact", "fixed", 0.5, 0.5, 0.5);
        s.anim_style = c.style;
        s.opacity = c.opacity;
        draw_overlay_elements(cv.at(c.t), {s}, {});
        EXPECT_EQ(cv.pixel(40, 20)[0], c.want) << c.name;
    }
}

TEST(OverlayElements, RedactionFills) {
    struct Case {
        const char* name;
        std::optional<std::string> fill;
        std::string color;
        compositing::RedactMode want;
    };
    const Case cases[] = {
        {"solid colour", std::nullopt, "#ff8000", compositing::redact_solid(255, 128, 0)},
        {"several leading hashes", "solid", "##0a0b0c", compositing::redact_solid(10, 11, 12)},
        {"invalid colour", std::nullopt, "#12345", compositing::redact_solid(11, 11, 16)},
        {"not hex", std::nullopt, "#gg0000", compositing::redact_solid(11, 11, 16)},
        {"blur ignores the colour", "blur", "#ff0000", compositing::kRedactBlur},
        {"mosaic", "mosaic", "", compositing::kRedactMosaic},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_redact_fill(c.fill, c.color), c.want) << c.name;
}

TEST(OverlayElements, RedactionModesOnPixels) {
    // Vertical stripes 1 pixel wide, black and white: blur and mosaic average them to grey.
    auto stripes = [] {
        Canvas c(120, 60);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) c.px[(y * c.w + x) * 3 + k] = x % 2 ? 255 : 0;
        return c;
    };
    struct Case {
        const char* name;
        std::optional<std::string> fill;
        std::string color;
        int lo, hi;  // the centre's red channel
    };
    const Case cases[] = {
        {"solid", std::nullopt, "#204060", 0x20, 0x20},
        {"invalid colour", std::nullopt, "nope", 11, 11},
        {"blur", "blur", "#ff0000", 90, 165},
        {"mosaic", "mosaic", "#ff0000", 90, 165},
    };
    for (const auto& c : cases) {
        auto cv = stripes();
        auto s = element("redact", "fixed", 0.5, 0.5, 0.5);
        s.redact_fill = c.fill;
        s.color = c.color;
        draw_overlay_elements(cv.at(1), {s}, {});
        const auto* p = cv.pixel(60, 30);
        EXPECT_GE(p[0], c.lo) << c.name;
        EXPECT_LE(p[0], c.hi) << c.name;
        EXPECT_EQ(cv.pixel(2, 2)[0], 0) << c.name << ": outside the box";
        EXPECT_EQ(cv.pixel(3, 2)[0], 255) << c.name << ": outside the box";
    }
}

TEST(OverlayElements, ArrowDrawsInAndHasItsHead) {
    // A white arrow from (40, 50) pointing right by 0.5 of a 200 x 100 frame: tip at x = 140.
    auto arrow = element("arrow", "fixed", 0.2, 0.5, 0.1);
    arrow.vec_x = 0.5;
    arrow.stroke = 0.02;  // 2 px shaft
    {
        Canvas c(200, 100);
        draw_overlay_elements(c.at(5), {arrow}, {});
        EXPECT_TRUE(c.coloured(138, 50)) << "the tip";
        EXPECT_FALSE(c.coloured(145, 50)) << "past the tip";
        // Head length max(4 x 2, 0.0167 x 100) = 8 px, wings 0.6 x 8 = 4.8 px to each side.
        EXPECT_TRUE(c.coloured(133, 53)) << "head wing";
        EXPECT_FALSE(c.coloured(100, 53)) << "beside the shaft";
    }
    {
        auto headless = arrow;
        headless.head = false;
        Canvas c(200, 100);
        draw_overlay_elements(c.at(5), {headless}, {});
        EXPECT_TRUE(c.coloured(138, 50));
        EXPECT_FALSE(c.coloured(133, 53)) << "no head";
    }
    {
        // Drawing on: 0.25 s after its start the arrow reaches 0.875 of its length (x = 127.5).
        auto drawn = arrow;
        drawn.anim_style = "draw";
        drawn.start = 1;
        Canvas c(200, 100);
        draw_overlay_elements(c.at(1.25), {drawn}, {});
        EXPECT_TRUE(c.coloured(125, 50));
        EXPECT_FALSE(c.coloured(131, 50));
    }
}

TEST(OverlayElements, SceneTrackedElementFollowsItsTrack) {
    auto s = element("redact", "scene", 0, 0, 0.1);
    s.color = "#ffffff";
    s.track_t = std::vector<double>{0, 2};
    s.track_x = std::vector<double>{0.25, 0.75};
    s.track_y = std::vector<double>{0.5, 0.5};
    for (auto [t, x] : {std::pair{0.0, 50}, std::pair{1.0, 100}, std::pair{2.0, 150}}) {
        Canvas c(200, 100);
        draw_overlay_elements(c.at(t), {s}, {});
        EXPECT_EQ(c.pixel(x, 50)[0], 255) << "at " << t;
        EXPECT_EQ(c.pixel(x + 20, 50)[0], 0) << "at " << t;
        EXPECT_EQ(c.pixel(x - 20, 50)[0], 0) << "at " << t;
    }
}

TEST(OverlayElements, CalloutLeadEndsOnTheRoundedBox) {
    Canvas c(400, 200);
    auto s = element("image", "fixed", 0.5, 0.5, 0.2);  // 40 x 40 at (200, 100)
    s.lead_box = std::array<double, 4>{0, 0, 1, 1};
    s.lead_rr = 0.25;                                         // r = 10
    s.lead = std::vector<export_options::Point2>{{0.2, 0.0},  // (280, 100), straight right
                                                 {0.2, 0.2},  // (280, 140), past the corner
                                                 {0.01, 0.0}};  // (204, 100), inside the box
    const auto at = place_element(c.at(1), s);
    const auto targets = map_lead_targets(c.at(1), s, at);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_NEAR(targets[0].x, 280, 1e-9);
    EXPECT_NEAR(targets[1].y, 140, 1e-9);
    const auto path = build_lead_path(s, at, targets);
    ASSERT_EQ(path.points.size(), 3u);
    ASSERT_TRUE(path.points[0].end);
    EXPECT_NEAR(path.points[0].end->x, 220, 1e-9) << "the box's right edge";
    EXPECT_NEAR(path.points[0].end->y, 100, 1e-9);
    ASSERT_TRUE(path.points[1].end);
    // On the corner arc: 10 px from the corner circle's centre (210, 110).
    EXPECT_NEAR(std::hypot(path.points[1].end->x - 210, path.points[1].end->y - 110), 10, 1e-9);
    EXPECT_GT(path.points[1].end->x, 210);
    EXPECT_GT(path.points[1].end->y, 110);
    EXPECT_FALSE(path.points[2].end) << "a target inside the box has no lead segment";
    EXPECT_NEAR(path.line_width, 0.02 * 40, 1e-9);
    EXPECT_NEAR(path.dot_radius, 0.05 * 40, 1e-9);

    // A box 40 x 10 in the lower half (its own y 0..10), r = 5: turned 90 degrees clockwise
    // its top edge faces the target and runs through the element's centre.
    auto turned = s;
    turned.lead_box = std::array<double, 4>{0, 0.5, 1, 0.25};
    turned.angle = 90;
    const auto tpath = build_lead_path(turned, at, targets);
    ASSERT_TRUE(tpath.points[0].end);
    EXPECT_NEAR(tpath.points[0].end->x, 200, 1e-9);
    EXPECT_NEAR(tpath.points[0].end->y, 100, 1e-9);
    turned.angle = 0;
    const auto upright = build_lead_path(turned, at, targets);
    ASSERT_TRUE(upright.points[0].end);
    EXPECT_GT(upright.points[0].end->x, 219) << "unturned, the right edge faces it";

    // On pixels the lead runs from the target to the box edge and not into the box.
    s.lead_color = "#ffffff";
    s.lead_w = 0.1;  // 4 px
    draw_overlay_elements(c.at(1), {s}, {});
    EXPECT_TRUE(c.coloured(280, 100)) << "target dot";
    EXPECT_TRUE(c.coloured(250, 100)) << "along the lead";
    EXPECT_TRUE(c.coloured(222, 100)) << "at the box edge";
    EXPECT_FALSE(c.coloured(212, 100)) << "inside the box";
    EXPECT_FALSE(c.coloured(250, 120)) << "off the lead";
}

TEST(OverlayElements, InkScalesWithTheCameraAndTrack) {
    // A line of 10 source pixels to the right of the element's centre; source 100 x 50,
    // output 200 x 100.
    struct Case {
        const char* name;
        std::string tracking;
        double crop_w;
        int end_x;  // where the line ends on the output
    };
    const Case cases[] = {
        {"on the output: out width / source width", "fixed", 100, 100 + 10 * 2},
        {"in the scene: card width / crop width x track scale", "scene", 50, 100 + 10 * 6},
    };
    for (const auto& c : cases) {
        Canvas cv(200, 100);
        cv.geom.crop = {50 - c.crop_w / 2, 25 - c.crop_w / 4, c.crop_w, c.crop_w / 2};
        auto s = element("ink", c.tracking, 0.5, 0.5, 0.1);
        s.ink = compositing::InkCfg{};
        s.ink->kind = "line";
        s.ink->w = 1;
        s.ink->from = std::array<double, 2>{0, 0};
        s.ink->to = std::array<double, 2>{10, 0};
        s.track_t = std::vector<double>{0};
        s.track_x = std::vector<double>{0.5};
        s.track_y = std::vector<double>{0.5};
        s.track_k = std::vector<double>{1.5};
        draw_overlay_elements(cv.at(1, 0, 100, 50), {s}, {});
        EXPECT_TRUE(cv.coloured(c.end_x - 2, 50)) << c.name;
        EXPECT_FALSE(cv.coloured(c.end_x + 5, 50)) << c.name;
        EXPECT_FALSE(cv.coloured(95, 45)) << c.name;
    }
}

TEST(OverlayElements, BoxBadgeCorner) {
    // A 40 x 40 box at the centre of 200 x 100; its badge (radius about 5 px) sits on a corner
    // just outside the frame line.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> num;
        std::optional<std::string> corner;
        bool top_left, bottom_right;
    };
    const Case cases[] = {
        {"number without corner: top left", 3, std::nullopt, true, false},
        {"bottom right", 3, "br", false, true},
        {"no number: no badge", std::nullopt, "br", false, false},
    };
    for (const auto& c : cases) {
        Canvas cv(200, 100);
        auto s = element("box", "fixed", 0.5, 0.5, 0.4);
        s.badge_num = c.num;
        s.badge_corner = c.corner;
        draw_overlay_elements(cv.at(1), {s}, {});
        EXPECT_TRUE(cv.coloured(100, 29)) << c.name << ": the frame line, drawn outside the box";
        EXPECT_EQ(cv.coloured(77, 27), c.top_left) << c.name;
        EXPECT_EQ(cv.coloured(122, 72), c.bottom_right) << c.name;
    }
}

TEST(OverlayElements, BoardTintCoversTheCard) {
    Canvas c(100, 50, 200);
    c.geom.has_bg = true;
    c.geom.panel_x = 10;
    c.geom.panel_y = 5;
    c.geom.panel_w = 60;
    c.geom.panel_h = 30;
    auto board = element("ink", "fixed", 0.5, 0.5, 1);
    board.ink = compositing::InkCfg{};
    board.ink->kind = "board";
    board.color = "bad";  // (26, 26, 26)
    board.opacity = 0.5;
    auto later = board;
    later.start = 5;
    draw_board_tints(c.at(1), {board, later});
    EXPECT_EQ(c.pixel(10, 5)[0], 113) << "round(26 x 0.5 + 0.5 x 200)";
    EXPECT_EQ(c.pixel(69, 34)[2], 113);
    EXPECT_EQ(c.pixel(70, 34)[0], 200) << "right of the card";
    EXPECT_EQ(c.pixel(9, 5)[0], 200) << "left of the card";
    // A board is a tint only: the element pass draws nothing for it.
    Canvas d(100, 50, 200);
    draw_overlay_elements(d.at(1), {board}, {});
    EXPECT_EQ(d.pixel(40, 20)[0], 200);
}

TEST(OverlayElements, SpotlightDrawsOnlyTheFirstActiveTrack) {
    auto screen = [](double start, double end, double dim) {
        compositing::SpotTrack t;
        t.start = start;
        t.end = end;
        t.dim = dim;
        t.screen = true;
        t.pts = {{start, 0, 0}};
        return t;
    };
    auto run = [](std::vector<compositing::SpotTrack> tracks, double t) {
        Canvas c(40, 20, 255);
        compositing::BlurScratch scratch;
        draw_spotlight_layer(c.at(t), tracks, scratch);
        return int(c.pixel(5, 5)[0]);
    };
    auto direct = [](float dim) {
        Canvas c(40, 20, 255);
        compositing::BlurScratch scratch;
        compositing::dim_blur_frame(c.px, c.w, c.h, dim, 0, 1, scratch);
        return int(c.pixel(5, 5)[0]);
    };
    EXPECT_EQ(run({screen(0, 10, 0.5), screen(0, 10, 0.9)}, 5), direct(0.5)) << "overlap: the earlier track";
    EXPECT_EQ(run({screen(6, 10, 0.5), screen(0, 10, 0.9)}, 5), direct(0.9)) << "the first active one";
    EXPECT_EQ(run({screen(0, 10, 0.5)}, 0), 255) << "faded out at its start";
    EXPECT_EQ(run({screen(0, 10, 0.5)}, 0.125), direct(0.25)) << "half way through the 0.25 s fade";
    EXPECT_EQ(run({screen(0, 0.01, 0.8)}, 0.005), direct(0.4)) << "a 0.01 s track reaches half strength";
    EXPECT_EQ(run({screen(0, 0.2, 0.8), screen(-10, 10, 0.4)}, 0.2), direct(0.4))
        << "a track at strength 0 gives way to the next";
}

TEST(OverlayElements, SpotlightCircleFollowsItsPoints) {
    compositing::SpotTrack t;
    t.start = 0;
    t.end = 10;
    t.dim = 1;
    t.radius_px = 10;
    t.feather = 0;
    t.pts = {{1, 20, 50}, {3, 180, 50}};
    Canvas c(200, 100, 255);
    compositing::BlurScratch scratch;
    draw_spotlight_layer(c.at(2), {t}, scratch);  // centre (100, 50)
    EXPECT_EQ(c.pixel(100, 50)[0], 255) << "inside the circle";
    EXPECT_LT(c.pixel(20, 50)[0], 50) << "outside it";
}

TEST(OverlayElements, HostileValuesDrawNothingHarmful) {
    // Values a page could send: huge scales, positions and cells, and tracks with
    // extreme keys. Each must return quickly and leave a frame of the right size.
    std::vector<StickerExportConfig> list;
    for (const std::string type : {"redact", "box", "arrow", "image", "star"}) {
        for (double scale : {1e300, 1e7, -5.0, 0.0}) {
            auto s = element(type, "fixed", 0.5, 0.5, scale);
            s.lead = std::vector<export_options::Point2>{{1e300, -1e300}, {0.1, 0.1}};
            s.lead_box = std::array<double, 4>{0, 0, 1e300, 1};
            s.vec_x = 1e300;
            list.push_back(s);
        }
        auto far = element(type, "scene", 1e300, -1e300, 0.1);
        far.track_t = std::vector<double>{0, 1};
        far.track_x = std::vector<double>{1e300, -1e300};
        far.track_y = std::vector<double>{0.5, 0.5};
        far.track_k = std::vector<double>{1e300, 1e300};
        list.push_back(far);
    }
    for (const char* fill : {"mosaic", "blur"}) {
        auto s = element("redact", "fixed", 0.5, 0.5, 1e6);
        s.redact_fill = fill;
        s.cell = 1e-300;
        list.push_back(s);
        s.angle = 45;
        list.push_back(s);
    }
    for (double v : {1e300, 1e30}) {
        auto ink = element("ink", "scene", 0.5, 0.5, 0.1);
        ink.ink = compositing::InkCfg{};
        ink.ink->kind = "badge";
        ink.ink->at = std::array<double, 2>{v, v};
        ink.ink->r = v;
        ink.track_t = std::vector<double>{0};
        ink.track_x = std::vector<double>{0.5};
        ink.track_y = std::vector<double>{0.5};
        ink.track_k = std::vector<double>{1e300};
        list.push_back(ink);
    }
    OverlayImages images;
    images.emplace("star", white_sprite());
    Canvas c(64, 32, 7);
    const auto t0 = std::chrono::steady_clock::now();
    draw_overlay_elements(c.at(0.5), list, images);
    compositing::SpotTrack spot;
    spot.end = 1;
    spot.radius_px = 1e300;
    spot.blur = 1e300;
    spot.dim = 1e300;
    spot.pts = {{0, 1e300, -1e300}};
    compositing::BlurScratch scratch;
    draw_spotlight_layer(c.at(0.5), {spot}, scratch);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(c.px.size(), 64u * 32 * 3);
}

TEST(OverlayElements, MediaImagesMustBeRegularLocalFiles) {
    const fs::path dir = fs::path(std::getenv("VELKARO_TEST_TMP") ? std::getenv("VELKARO_TEST_TMP") : "/tmp") /
                         ("overlay_media_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    media_io::RgbaImage img{std::vector<std::uint8_t>(4 * 4 * 4, 255), 4, 4};
    auto png = media_io::encode_png(img);
    ASSERT_TRUE(png);
    {
        std::ofstream(dir / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    auto item = [](std::string path) {
        auto s = element("image", "fixed", 0.5, 0.5, 0.1);
        s.image_path = std::move(path);
        return s;
    };
    const auto images = load_overlay_images({item((dir / "pic.png").string()), item(dir.string()), item("/dev/zero"),
                                             item((dir / "missing.png").string()), item("http://127.0.0.1:1/x.png")});
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images.count((dir / "pic.png").string()));
    fs::remove_all(dir);
}

// Built-in stickers are looked for under the working directory ("public/sticker", then
// "sticker") and then in "sticker" beside the program; a candidate that does not load
// gives way to the next.
TEST(OverlayElements, StickersFromTheWorkingDirectoryThenBesideTheProgram) {
    const fs::path dir = fs::path(std::getenv("VELKARO_TEST_TMP") ? std::getenv("VELKARO_TEST_TMP") : "/tmp") /
                         ("overlay_stickers_" + std::to_string(::getpid()));
    const auto exe = platform::current_executable();
    ASSERT_TRUE(exe);
    const fs::path exe_stickers = exe->parent_path() / "sticker";
    const bool made_exe_folder = !fs::exists(exe_stickers);
    const std::string exe_name = "exe_only_" + std::to_string(::getpid());
    auto write_png = [](const fs::path& p, std::uint32_t n) {
        fs::create_directories(p.parent_path());
        auto png = media_io::encode_png({std::vector<std::uint8_t>(std::size_t{n} * n * 4, 255), n, n});
        ASSERT_TRUE(png);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    };
    write_png(dir / "public" / "sticker" / "star.png", 4);
    write_png(dir / "sticker" / "star.png", 2);
    fs::create_directories(dir / "public" / "sticker");
    std::ofstream(dir / "public" / "sticker" / "broken.png") << "not a picture";
    write_png(dir / "sticker" / "broken.png", 3);
    write_png(exe_stickers / (exe_name + ".png"), 5);
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    test::LogCapture log("auto_zoom::export");
    const auto images = load_overlay_images({element("star", "fixed", 0.5, 0.5, 0.1),
                                             element("broken", "fixed", 0.5, 0.5, 0.1),
                                             element(exe_name, "fixed", 0.5, 0.5, 0.1),
                                             element("nowhere", "fixed", 0.5, 0.5, 0.1)});
    fs::current_path(was);
    fs::remove(exe_stickers / (exe_name + ".png"));
    if (made_exe_folder) fs::remove(exe_stickers);
    fs::remove_all(dir);

    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images.at("star").width, 4u);
    EXPECT_EQ(images.at("broken").width, 3u);
    EXPECT_EQ(images.at(exe_name).width, 5u);
    EXPECT_TRUE(log.contains("[AutoZoom] Loaded sticker image: " + (dir / "public" / "sticker" / "star.png").string() +
                             " (4x4)"));
    EXPECT_TRUE(log.contains("[AutoZoom] Loaded sticker image: " + (dir / "sticker" / "broken.png").string()));
    EXPECT_TRUE(log.contains("[AutoZoom] Loaded sticker from exe dir: " +
                             fs::weakly_canonical(exe_stickers / (exe_name + ".png")).string() + " (5x5)"));
    EXPECT_TRUE(log.contains("[AutoZoom] Sticker image not found: nowhere"));
}

// Runs FFmpeg with an argument list and answers its standard output.
std::string ffmpeg_out(std::vector<std::string> args) {
    platform::Command cmd("ffmpeg", std::move(args));
    cmd.stdin_mode = platform::Stdio::Null;
    platform::WaitOptions wait;
    wait.timeout = std::chrono::seconds(60);
    auto out = platform::run_to_completion(std::move(cmd), wait);
    EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text() : out.error().message);
    return out ? out->stdout_bytes : std::string();
}

TEST(OverlayPipeline, PictureAndCalloutLeadReachTheEncodedFrames) {
    const fs::path dir = fs::path(std::getenv("VELKARO_TEST_TMP") ? std::getenv("VELKARO_TEST_TMP") : "/tmp") /
                         ("overlay_pipeline_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto video = (dir / "rec.mp4").string();
    ffmpeg_out({"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x180:r=30:d=1", "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", video});
    media_io::RgbaImage red{{}, 8, 8};
    for (int i = 0; i < 64; ++i) red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
    auto png = media_io::encode_png(red);
    ASSERT_TRUE(png);
    std::ofstream(dir / "red.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));

    // A 54-pixel picture at the centre with a green lead to (256, 90).
    auto pic = element("image", "fixed", 0.5, 0.5, 0.3);
    pic.image_path = (dir / "red.png").string();
    pic.lead = std::vector<export_options::Point2>{{0.3, 0.0}};
    pic.lead_box = std::array<double, 4>{0, 0, 1, 1};
    pic.lead_color = "#00ff00";
    pic.lead_w = 0.1;

    PipelineParams p;
    p.ffmpeg_path = "ffmpeg";
    p.video_path = video;
    p.camera_path.assign(60, CameraFrame{160, 90, 1.0, 0, 0});
    p.src_width = p.out_width = 320;
    p.src_height = p.out_height = 180;
    p.render_output_path = (dir / "out.mp4").string();
    p.emit_progress = false;
    p.stickers = {pic};
    auto r = render_frame_pipeline(p);
    ASSERT_TRUE(r) << r.error().message;

    const auto frame = ffmpeg_out({"-v", "error", "-ss", "0.5", "-i", p.render_output_path, "-frames:v", "1", "-f", "rawvideo",
                                   "-pix_fmt", "rgb24", "pipe:1"});
    ASSERT_EQ(frame.size(), 320u * 180 * 3);
    auto px = [&](int x, int y) {
        const auto* q = reinterpret_cast<const std::uint8_t*>(frame.data()) + (y * 320 + x) * 3;
        return std::array<int, 3>{q[0], q[1], q[2]};
    };
    const auto centre = px(160, 90), lead = px(230, 90), away = px(290, 30);
    EXPECT_GT(centre[0], 180) << "the picture";
    EXPECT_LT(centre[1], 80);
    EXPECT_GT(lead[1], 180) << "the lead";
    EXPECT_LT(lead[0], 80);
    EXPECT_NEAR(away[0], away[1], 12) << "grey elsewhere";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
