// Output layout (guide panel, corner mask), the per-frame crop and card, and the
// motion-blur sub-frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "export/render/frame_geometry.h"

namespace velkaro::exporting {
namespace {

GeometryContext geometry_context(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
    GeometryContext g;  // the settings' initial values: radius 16, canvas 90 %, follow 100 %, bg kind 2
    g.src_w = sw, g.src_h = sh, g.out_w = ow, g.out_h = oh;
    g.path_fps = 60;
    g.out_fps = 60;
    return g;
}

TEST(GuideLayout, PanelBetweenTitleAndSteps) {
    struct Case {
        std::uint32_t w, h, layout;
        bool steps;
        bool active;
        double aspect;
        std::uint32_t y, height;
    } cases[] = {
        {1080, 1920, 3, true, true, 16.0 / 9, 536, 608},   // title 382 above, steps 354 below
        {1080, 1920, 3, false, true, 16.0 / 9, 890, 608},  // all the rest is title
        {1080, 1920, 2, false, true, 1.0, 418, 1080},       // safe bands 154/422; 1344 left; title 264
        {1080, 1350, 1, false, true, 4.0 / 3, 540, 810},    // 4:5 is portrait but not narrow: no bands
        {1080, 1920, 0, false, false, 1080.0 / 1920, 0, 0},
        {1080, 1920, 4, false, false, 1080.0 / 1920, 0, 0},
        {1920, 1080, 3, true, false, 1920.0 / 1080, 0, 0},  // landscape: no panel
        {1080, 1080, 1, false, false, 1.0, 0, 0},          // 1:1 is above 0.8
    };
    for (const auto& c : cases) {
        auto g = geometry_context(1920, 1080, c.w, c.h);
        g.guide_panel_layout = c.layout;
        g.guide_has_steps = c.steps;
        prepare_layout(g);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " layout " << c.layout << " steps " << c.steps);
        EXPECT_EQ(g.guide_layout_active, c.active);
        EXPECT_DOUBLE_EQ(g.guide_panel_aspect, c.aspect);
        EXPECT_EQ(g.guide_panel_y, c.y);
        EXPECT_EQ(g.guide_panel_height, c.height);
    }
}

TEST(CornerMask, OnlyNonWideOutputsWithoutFillOrCanvas) {
    struct Case {
        const char* name;
        std::uint32_t w, h, radius;
        bool fill, canvas;
        std::uint32_t r;  // expected radius, 0 = no mask
    } cases[] = {
        {"16:9 never", 1920, 1080, 16, false, false, 0},
        {"near 16:9 never", 1280, 722, 16, false, false, 0},
        {"square", 1080, 1080, 16, false, false, 16},
        {"portrait scaled by width", 720, 1280, 16, false, false, 11},
        {"small width scales by at least a half", 300, 400, 16, false, false, 8},
        {"radius setting 0", 1080, 1080, 0, false, false, 0},
        {"portrait fill", 1080, 1920, 16, true, false, 0},
        {"canvas", 1080, 1920, 16, false, true, 0},
    };
    for (const auto& c : cases) {
        auto g = geometry_context(1920, 1080, c.w, c.h);
        g.corner_radius_setting = c.radius;
        g.portrait_fill = c.fill;
        g.canvas_mode = c.canvas;
        prepare_layout(g);
        SCOPED_TRACE(c.name);
        if (c.r == 0) {
            EXPECT_TRUE(g.corner_mask.empty());
            continue;
        }
        // The outermost corner pixel of every corner is listed, in the order top-left,
        // top-right, bottom-left, bottom-right; the pixel r-1 in from both edges is not.
        ASSERT_GE(g.corner_mask.size(), 4u);
        const std::uint32_t W = c.w, H = c.h;
        EXPECT_EQ(g.corner_mask[0], 0u);
        EXPECT_EQ(g.corner_mask[1], W - 1);
        EXPECT_EQ(g.corner_mask[2], (H - 1) * W);
        EXPECT_EQ(g.corner_mask[3], (H - 1) * W + W - 1);
        auto listed = [&](std::uint32_t col, std::uint32_t row) {
            return std::find(g.corner_mask.begin(), g.corner_mask.end(), row * W + col) != g.corner_mask.end();
        };
        EXPECT_FALSE(listed(c.r - 1, c.r - 1));
        EXPECT_FALSE(listed(c.r, 0)) << "nothing outside the r x r corner square";
        for (auto i : g.corner_mask) EXPECT_LT(i, W * H);
    }
}

TEST(CornerMask, Radius16OnASquareOutput) {
    auto g = geometry_context(1920, 1080, 1080, 1080);
    prepare_layout(g);
    auto listed = [&](std::uint32_t col, std::uint32_t row) {
        return std::find(g.corner_mask.begin(), g.corner_mask.end(), row * 1080 + col) != g.corner_mask.end();
    };
    // Top-left measures from (16, 16): (0, 15) is 257 away squared, (1, 15) 226.
    EXPECT_TRUE(listed(0, 15));
    EXPECT_FALSE(listed(1, 15));
    EXPECT_TRUE(listed(4, 4));    // 144 + 144
    EXPECT_FALSE(listed(5, 5));   // 121 + 121
    // Top-right measures from one pixel further in: (1079, j) is 225 + (j - 16)^2 away.
    EXPECT_TRUE(listed(1079, 10));
    EXPECT_FALSE(listed(1079, 11));
    // Bottom-right: both offsets from r - 1.
    EXPECT_TRUE(listed(1076, 1076));   // 144 + 144
    EXPECT_FALSE(listed(1075, 1075));  // 121 + 121
    // Bottom-left: the column from r, the row from r - 1.
    EXPECT_TRUE(listed(0, 1079 - 10));
    EXPECT_FALSE(listed(1, 1079 - 15));

    std::vector<std::uint8_t> frame(1080 * 1080 * 3, 200);
    apply_corner_mask(g, frame);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[(540 * 1080 + 540) * 3], 200);
    EXPECT_EQ(static_cast<std::size_t>(std::count(frame.begin(), frame.end(), 0)), g.corner_mask.size() * 3);
}

struct GeoCase {
    const char* name;
    std::uint32_t sw, sh, ow, oh;
    double cx, cy, zoom;
    bool smart, fill, canvas;
    // expected
    double crop_x, crop_y, crop_w, crop_h;
    std::int64_t card_x, card_y;
    std::uint32_t card_w, card_h, radius;
    bool has_bg;
};

TEST(FrameGeometry, CropAndCardPlacement) {
    const GeoCase cases[] = {
        {"zoom 1, output of the source's shape: the whole frame", 1920, 1080, 1920, 1080, 960, 540, 1.0, false, false, false,
         0, 0, 1920, 1080, 0, 0, 1920, 1080, 0, false},
        {"zoom 1.06: a thin zoom card", 1920, 1080, 1920, 1080, 960, 540, 1.06, false, false, false,
         55, 31, 1811, 1019, 2, 1, 1916, 1078, 28, true},
        {"zoom 3: margins stop at 4 %", 1920, 1080, 1920, 1080, 960, 540, 3.0, false, false, false,
         640, 360, 640, 360, 76, 43, 1768, 994, 28, true},
        {"zoom 1.02 pulls the crop to the centre", 1920, 1080, 1920, 1080, 1000, 560, 1.02, false, false, false,
         19, 11, 1882, 1059, 0, 0, 1920, 1080, 0, false},
        {"zoom 1.05 halfway", 1920, 1080, 1920, 1080, 1001, 561, 1.05, false, false, false,
         66, 36, 1829, 1029, 0, 0, 1920, 1080, 0, false},
        {"zoom 1.08 keeps the camera centre", 1920, 1080, 1920, 1080, 1000, 560, 1.08, false, false, false,
         111, 60, 1778, 1000, 3, 2, 1914, 1076, 28, true},
        {"crop stops at the source edge", 1920, 1080, 1920, 1080, 0, 1080, 2.0, false, false, false,
         0, 540, 960, 540, 48, 27, 1824, 1026, 28, true},
        {"portrait fill: the largest 9:16 crop, full card, square", 1920, 1080, 608, 1080, 960, 540, 1.0, false, true, false,
         656, 0, 608, 1080, 0, 0, 608, 1080, 0, true},
        {"letterbox into a square output", 1920, 1080, 1080, 1080, 960, 540, 1.0, false, false, false,
         0, 0, 1920, 1080, 43, 185, 994, 558, 16, true},
        {"smart letterbox at zoom 1: the card's shape, the source's whole height", 1920, 1080, 1080, 1080, 960, 540, 1.0, true,
         false, false, 251, 0, 1419, 1080, 43, 86, 994, 756, 16, true},
        {"smart letterbox at zoom 1 follows the camera", 1920, 1080, 1080, 1080, 300, 540, 1.0, true, false, false,
         0, 0, 1419, 1080, 43, 86, 994, 756, 16, true},
        {"smart letterbox at zoom 1.8: the same shape, smaller", 1920, 1080, 1080, 1080, 960, 540, 1.8, true, false, false,
         566, 240, 789, 600, 43, 87, 994, 754, 16, true},
        {"canvas follows a camera at the left edge", 1920, 1080, 1920, 1080, 0, 540, 2.0, false, false, true,
         0, 270, 960, 540, 624, 54, 1728, 972, 28, true},
    };
    for (const auto& c : cases) {
        CameraPath path{CameraFrame{c.cx, c.cy, c.zoom, c.cx, c.cy}};
        auto g = geometry_context(c.sw, c.sh, c.ow, c.oh);
        g.path = &path;
        g.smart_zoom = c.smart;
        g.portrait_fill = c.fill;
        g.canvas_mode = c.canvas;
        prepare_layout(g);
        auto geo = compute_frame_geometry(g, 0);
        const auto& p = geo.params;
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(p.crop.x, c.crop_x);
        EXPECT_DOUBLE_EQ(p.crop.y, c.crop_y);
        EXPECT_DOUBLE_EQ(p.crop.width, c.crop_w);
        EXPECT_DOUBLE_EQ(p.crop.height, c.crop_h);
        EXPECT_EQ(p.panel_x, c.card_x);
        EXPECT_EQ(p.panel_y, c.card_y);
        EXPECT_EQ(p.panel_w, c.card_w);
        EXPECT_EQ(p.panel_h, c.card_h);
        EXPECT_EQ(p.has_bg, c.has_bg);
        if (c.has_bg) {
            EXPECT_EQ(p.corner_r, c.radius);
            EXPECT_FLOAT_EQ(p.rim_alpha, c.radius ? 0.12f : 0.0f);
        }
        EXPECT_EQ(p.blur_radius, std::min(c.ow, c.oh) / 60);
        EXPECT_EQ(p.bg_kind, c.canvas ? 1u : 0u);
    }
}

TEST(FrameGeometry, GuidePanelCardAndHighlightFocus) {
    // A canvas on a portrait output with a 16:9 guide panel: the card is the panel, the
    // crop has the panel's aspect, and the corners stay square.
    CameraPath path{CameraFrame{960, 540, 1.0, 960, 540}};
    auto g = geometry_context(1920, 1080, 1080, 1920);
    g.path = &path;
    g.canvas_mode = true;
    g.guide_panel_layout = 3;
    g.guide_has_steps = true;
    prepare_layout(g);
    auto p = compute_frame_geometry(g, 0).params;
    EXPECT_EQ(p.panel_x, 0);
    EXPECT_EQ(p.panel_y, 536);
    EXPECT_EQ(p.panel_w, 1080u);
    EXPECT_EQ(p.panel_h, 608u);
    EXPECT_DOUBLE_EQ(p.crop.width, 1920);
    EXPECT_DOUBLE_EQ(p.crop.height, 1080);
    EXPECT_EQ(p.corner_r, 0u);

    // The highlight track multiplies the zoom and pulls the crop toward its focus.
    auto h = geometry_context(1920, 1080, 1920, 1080);
    CameraPath cam(120, CameraFrame{960, 540, 1.0, 960, 540});
    HighlightTrack track{std::vector<double>(120, 1.0), std::vector<double>(120, 0.0), std::vector<double>(120, 0.5),
                         std::vector<double>(120, 0.5)};
    track.zoom[60] = 2.0;
    track.weight[60] = 1.0;
    track.focus_x[60] = 0.75;
    track.focus_y[60] = 0.25;
    h.path = &cam;
    h.track = &track;
    h.out_fps = 30;  // output frame 30 reads camera sample 60
    auto geo = compute_frame_geometry(h, 30);
    EXPECT_EQ(geo.sample, 60u);
    EXPECT_DOUBLE_EQ(geo.zoom, 2.0);
    EXPECT_DOUBLE_EQ(geo.params.crop.x, 1440 - 480);
    EXPECT_DOUBLE_EQ(geo.params.crop.y, 0);
    // Positions beyond the path read its last sample.
    EXPECT_EQ(compute_frame_geometry(h, 1000000).sample, 119u);
}

compositing::CompositeParams composite_params(double crop_x, double crop_w, std::int64_t card_x) {
    compositing::CompositeParams p;
    p.crop = {crop_x, 0, crop_w, crop_w * 9 / 16};
    p.panel_x = card_x;
    p.panel_w = 1920;
    p.panel_h = 1080;
    return p;
}

TEST(ShutterSubframes, MovementDecidesTheCount) {
    struct Case {
        const char* name;
        compositing::CompositeParams prev, cur;
        double shutter;
        std::size_t n;
    } cases[] = {
        {"still", composite_params(100, 960, 0), composite_params(100, 960, 0), 1.0 / 3, 0},
        {"sub-pixel drift", composite_params(100, 960, 0), composite_params(100.5, 960, 0), 1.0 / 3, 0},
        {"pan of 10 source pixels = 20 output pixels", composite_params(100, 960, 0), composite_params(110, 960, 0), 1.0 / 3, 3},
        {"card slide of 100 px", composite_params(100, 960, 0), composite_params(100, 960, 100), 1.0 / 3, 10},
        {"cut: more than a quarter of the card", composite_params(100, 960, 0), composite_params(400, 960, 0), 1.0 / 3, 0},
        {"long move capped at 10", composite_params(100, 960, 0), composite_params(300, 960, 0), 0.5, 10},
        {"short shutter, at least 2", composite_params(100, 960, 0), composite_params(102, 960, 0), 0.05, 2},
    };
    for (const auto& c : cases) {
        auto subs = plan_shutter_subframes(c.cur, c.prev, c.shutter);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(subs.size(), c.n);
        if (c.n == 0) continue;
        EXPECT_DOUBLE_EQ(subs[0].crop.x, c.cur.crop.x);
        // The last sub-frame reaches back the shutter's fraction toward the previous frame.
        const double t = c.shutter;
        EXPECT_NEAR(subs.back().crop.x, c.cur.crop.x + (c.prev.crop.x - c.cur.crop.x) * t, 1e-9);
        EXPECT_EQ(subs.back().panel_x, std::llround(c.cur.panel_x + (c.prev.panel_x - c.cur.panel_x) * t));
        EXPECT_EQ(subs.back().panel_w, c.cur.panel_w);
    }
}

}  // namespace
}  // namespace velkaro::exporting
