// The segment camera: which mode a segment gets, the output size and path rate that go
// with it, guide-panel planning, manual keyframes and the follow-demo camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "export/records/export_records.h"
#include "export/render/camera_choice.h"
#include "export/render/frame_geometry.h"
#include "support/mouse_events.h"

namespace velkaro::exporting {
namespace {

MouseEvent ev(std::uint64_t t, int x, int y, const char* type, std::optional<double> cam = std::nullopt) {
    MouseEvent e = test::mouse_event(t, x, y, type);
    if (cam) e.cam_x = *cam, e.cam_y = *cam;
    return e;
}

const std::vector<MouseEvent>& sample_events() {
    static const std::vector<MouseEvent> events{
        ev(0, 300, 300, "move", 500),   ev(200, 400, 300, "click", 520),  ev(700, 900, 500, "move", 600),
        ev(1200, 1500, 800, "click", 700), ev(1600, 1600, 850, "move", 720), ev(1990, 1650, 860, "move", 730)};
    return events;
}

// Settings and environment a case changes, put back afterwards.
struct Scoped {
    Scoped() { unsetenv("VELKARO_DEMO_FOLLOW"); }
    ~Scoped() {
        auto s = *export_settings();
        s.game_camera = false;
        s.guide_panel_layout = 0;
        s.portrait_fill = false;
        s.canvas_mode = false;
        replace_export_settings(std::move(s));
        unsetenv("VELKARO_DEMO_FOLLOW");
    }
    // Runs the case with these settings.
    template <typename Change>
    void set(Change change) {
        auto s = *export_settings();
        change(s);
        replace_export_settings(std::move(s));
    }
};

CameraChoiceInputs inputs(std::uint32_t out_w, std::uint32_t out_h, std::uint64_t duration_ms) {
    CameraChoiceInputs in;
    in.events = &sample_events();
    in.src_w = 1920;
    in.src_h = 1080;
    in.out_w = out_w;
    in.out_h = out_h;
    in.duration_ms = duration_ms;
    in.src_fps = 30;
    in.strength = 0.7;
    in.log_event_count = sample_events().size();
    in.ffmpeg_path = "/nonexistent/ffmpeg";
    return in;
}

void expect_same_path(const CameraPath& got, const CameraPath& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].center_x, want[i].center_x) << i;
        EXPECT_DOUBLE_EQ(got[i].center_y, want[i].center_y) << i;
        EXPECT_DOUBLE_EQ(got[i].zoom, want[i].zoom) << i;
    }
}

TEST(CameraChoice, ModeOrderSizesAndRates) {
    const double intensity = 0.7 * 2.2 + 1.0;
    const auto& E = sample_events();
    // A vertical film of the desktop shows it in a card: the moving cameras plan their
    // view in the card's shape.
    const std::uint32_t card_h = apply_panel_height(606, 1080, letterbox_card_aspect(606, 1080)).second;
    struct Case {
        const char* name;
        const char* aspect;
        bool click_pan, smart, deadzone, game_camera, demo_follow;
        std::size_t log_events;
        std::uint32_t out_w, out_h;  // expected
        double path_fps;
        std::function<CameraPath()> expected;
    } cases[] = {
        {"click-pan wins over smart", "9:16", true, true, false, false, false, E.size(), 606, 1080, 60,
         [&] { return compute_click_pan_path(E, 1920, 1080, 606, card_h, 60, 2000, intensity); }},
        {"smart follows the demo camera", "9:16", false, true, false, false, true, E.size(), 606, 1080, 60,
         [&] { return follow_camera_path(E, 1920, 1080, 606, card_h, 60, 2000, intensity); }},
        {"smart game camera searches a fill zoom", "9:16", false, true, false, true, false, E.size(), 606, 1080, 60,
         [&] { return compute_game_camera_path(E, 1920, 1080, 606, card_h, 60, 2000, true, GameFillMode::Search); }},
        {"smart zoom proper", "16:9", false, true, false, false, false, E.size(), 1920, 1080, 60,
         [&] {
             SmartZoomOptions o;
             o.intensity = intensity;
             return compute_smart_zoom_path(E, 1920, 1080, 1920, 1080, 60, 2000, o);
         }},
        {"effects-only game camera", "9:16", false, false, false, false, false, 0, 608, 1080, 60,
         [&] { return compute_game_camera_path(E, 1920, 1080, 608, 1080, 60, 2000, false, GameFillMode::Plain); }},
        {"effects-only even when the log looked like dead-zone", "9:16", false, false, true, false, false, 0, 608, 1080, 60,
         [&] { return compute_game_camera_path(E, 1920, 1080, 608, 1080, 60, 2000, false, GameFillMode::Plain); }},
    };
    for (const auto& c : cases) {
        Scoped scope;
        scope.set([&](ExportSettings& s) { s.game_camera = c.game_camera; });
        if (c.demo_follow) setenv("VELKARO_DEMO_FOLLOW", "", 1);
        SegmentParams sp;
        sp.aspect = c.aspect;
        sp.click_pan = c.click_pan;
        auto in = inputs(std::string(c.aspect) == "9:16" ? 608 : 1920, 1080, 2000);
        in.smart = c.smart;
        in.has_deadzone = c.deadzone;
        in.log_event_count = c.log_events;
        auto got = choose_segment_camera(sp, in);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(got.out_w, c.out_w);
        EXPECT_EQ(got.out_h, c.out_h);
        EXPECT_EQ(got.path_fps, c.path_fps);
        expect_same_path(got.path, c.expected());
    }
}

TEST(CameraChoice, DeadZoneRunsAtTheSourceRateWithItsOwnOutput) {
    Scoped scope;
    SegmentParams sp;
    sp.aspect = "16:9";
    auto in = inputs(1920, 1080, 10000);
    in.smart = false;
    in.has_deadzone = true;
    auto got = choose_segment_camera(sp, in);
    EXPECT_EQ(got.path_fps, 30);
    EXPECT_EQ(got.path.size(), 300u);
    EXPECT_EQ(got.out_w, 1920u);
    EXPECT_EQ(got.out_h, 1080u);
    // No dead-zone settings: user zoom 2.5 gives a 768 x 432 crop, effective zoom 2.5.
    for (const auto& f : got.path) EXPECT_NEAR(f.zoom, 2.5, 1e-9);

    // A portrait dead-zone output keeps the source height, whatever the height limit.
    sp.aspect = "9:16";
    sp.max_height = 720;
    in.out_w = 406, in.out_h = 720;
    got = choose_segment_camera(sp, in);
    EXPECT_EQ(got.out_w, 606u);
    EXPECT_EQ(got.out_h, 1080u);
}

TEST(CameraChoice, GuidePanelPlansThePortraitCameraForThePanel) {
    EXPECT_EQ(apply_panel_height(606, 1080, 4.0 / 3.0), (std::pair<std::uint32_t, std::uint32_t>{606, 454}));
    EXPECT_EQ(apply_panel_height(606, 1080, 1.0), (std::pair<std::uint32_t, std::uint32_t>{606, 606}));
    EXPECT_EQ(apply_panel_height(607, 1080, 16.0 / 9.0), (std::pair<std::uint32_t, std::uint32_t>{606, 342}));
    EXPECT_EQ(apply_panel_height(606, 1080, std::nullopt), (std::pair<std::uint32_t, std::uint32_t>{606, 1080}));
    EXPECT_EQ(apply_panel_height(606, 1080, 0.0), (std::pair<std::uint32_t, std::uint32_t>{606, 1080}));
    EXPECT_EQ(guide_panel_aspect_for(4), std::nullopt);

    Scoped scope;
    scope.set([](ExportSettings& s) { s.guide_panel_layout = 1; });
    SegmentParams sp;
    sp.aspect = "9:16";
    sp.click_pan = true;
    auto got = choose_segment_camera(sp, inputs(608, 1080, 2000));
    EXPECT_EQ(got.out_w, 606u);
    EXPECT_EQ(got.out_h, 1080u);
    expect_same_path(got.path, compute_click_pan_path(sample_events(), 1920, 1080, 606, 454, 60, 2000, 2.54));

    // A landscape output never plans for a panel.
    sp.aspect = "16:9";
    got = choose_segment_camera(sp, inputs(1920, 1080, 2000));
    expect_same_path(got.path, compute_click_pan_path(sample_events(), 1920, 1080, 1920, 1080, 60, 2000, 2.54));
}

TEST(CameraChoice, ViewSizeOfClickPanAndSmart) {
    struct Case {
        std::uint32_t sw, sh;
        double r;
        std::uint32_t max_h, w, h;
    } cases[] = {
        {1920, 1080, 9.0 / 16, 0, 606, 1080},   // 607.5 truncated, made even
        {1920, 1080, 9.0 / 16, 720, 404, 720},  // the height asked for applies
        {1920, 1080, 9.0 / 16, 1920, 1080, 1920}, // above the source's too: the vertical preset
        {1920, 1080, 16.0 / 9, 2160, 3840, 2160},
        {1280, 1024, 16.0 / 9, 0, 1280, 720},   // too wide: width-limited
        {1920, 1080, 16.0 / 9, 0, 1920, 1080},
    };
    for (const auto& c : cases) {
        auto [w, h] = camera_view_size(c.sw, c.sh, c.r, c.max_h);
        EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh << " r=" << c.r << " max_h=" << c.max_h;
        EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh << " r=" << c.r << " max_h=" << c.max_h;
    }
}

TEST(CameraChoice, FixedCameraFromStaticFocusAndZoom) {
    Scoped scope;
    SegmentParams sp;
    sp.aspect = "9:16";
    sp.static_zoom = 1.5;
    sp.static_focus_x = 0.0;
    sp.static_focus_y = 0.5;
    auto in = inputs(608, 1080, 1000);
    in.smart = false;
    auto got = choose_segment_camera(sp, in);
    EXPECT_EQ(got.out_w, 608u);
    EXPECT_EQ(got.out_h, 1080u);
    ASSERT_EQ(got.path.size(), 60u);
    for (const auto& f : got.path) {
        EXPECT_DOUBLE_EQ(f.center_x, 202.5);
        EXPECT_DOUBLE_EQ(f.center_y, 540.0);
        EXPECT_DOUBLE_EQ(f.zoom, 1.5);
    }
}

TEST(CameraChoice, ManualKeyframesEaseAndBlendZoomGeometrically) {
    using KF = std::vector<std::vector<double>>;
    // Source 1920x1080 with a 16:9 crop base: the view at zoom z is 1920/z wide and the
    // centre x is view/2 + fraction * (1920 - view).
    auto centre_x = [](double z, double fx) {
        double vw = std::max(2.0, std::round(1920 / z));
        return 0.5 * vw + fx * std::max(1920 - vw, 0.0);
    };
    struct Case {
        const char* name;
        KF keyframes;
        std::size_t frame;
        double zoom, fx;
    } cases[] = {
        {"midpoint is the geometric mean", {{0, 1, 0.5, 0.5}, {2, 4, 0.25, 0.5}}, 60, 2.0, 0.375},
        {"before the first keyframe", {{1, 2, 0.25, 0.5}, {2, 4, 0.75, 0.5}}, 30, 2.0, 0.25},
        {"after the last keyframe", {{0, 1, 0.5, 0.5}, {1, 3, 0.75, 0.5}}, 100, 3.0, 0.75},
        {"given out of order", {{2, 4, 0.25, 0.5}, {0, 1, 0.5, 0.5}}, 60, 2.0, 0.375},
        {"early in the ease", {{0, 1, 0.5, 0.5}, {2, 4, 0.5, 0.5}}, 30, std::pow(4.0, std::pow(2.0, -5) / 2), 0.5},
        {"same time twice: the first pair ends there", {{0, 1, 0.5, 0.5}, {1, 2, 0.5, 0.5}, {1, 3, 0.5, 0.5}, {2, 3, 0.5, 0.5}}, 60, 2.0, 0.5},
        {"same time twice: after it the next pair", {{0, 1, 0.5, 0.5}, {1, 2, 0.5, 0.5}, {1, 3, 0.5, 0.5}, {2, 3, 0.5, 0.5}}, 90, 3.0, 0.5},
        {"short and non-positive keyframes are dropped", {{0, 2}, {1, 0, 0.5, 0.5}, {1, -1, 0.5, 0.5}, {0, 3, 0.5, 0.5}}, 60, 3.0, 0.5},
        {"no usable keyframe: static", {{0, 2}, {std::nan(""), 2, 0.5, 0.5}}, 60, 1.0, 0.5},
    };
    for (const auto& c : cases) {
        auto path = manual_camera_path(150, 1920, 1080, 16.0 / 9, 1.0, 0.5, 0.5, c.keyframes);
        ASSERT_EQ(path.size(), 150u) << c.name;
        EXPECT_NEAR(path[c.frame].zoom, c.zoom, 1e-9) << c.name;
        EXPECT_NEAR(path[c.frame].center_x, centre_x(c.zoom, c.fx), 1e-6) << c.name;
        for (const auto& f : path) ASSERT_TRUE(std::isfinite(f.zoom) && std::isfinite(f.center_x)) << c.name;
    }
}

TEST(CameraChoice, ManualKeyframesReplaceTheFixedCameraOfASegment) {
    Scoped scope;
    SegmentParams sp;
    sp.aspect = "16:9";
    sp.camera_keyframes = {{0, 1, 0.5, 0.5}, {1, 1, 0.5, 0.5}, {1, 2, 0.5, 0.5}, {2, 2, 0.5, 0.5}};
    auto in = inputs(1920, 1080, 2000);
    in.smart = false;
    auto got = choose_segment_camera(sp, in);
    ASSERT_EQ(got.path.size(), 120u);
    EXPECT_DOUBLE_EQ(got.path[30].zoom, 1.0);
    EXPECT_DOUBLE_EQ(got.path[90].zoom, 2.0);
    EXPECT_DOUBLE_EQ(got.path[90].center_x, 960.0);
}

TEST(CameraChoice, OverridesOnTopOfClickPanAndEmptyPathFallback) {
    Scoped scope;
    SegmentParams sp;
    sp.aspect = "16:9";
    sp.click_pan = true;
    sp.camera_keyframes = {{0, 2, 0.5, 0.5}};
    auto got = choose_segment_camera(sp, inputs(1920, 1080, 1000));
    auto plain = compute_click_pan_path(sample_events(), 1920, 1080, 1920, 1080, 60, 1000, 2.54);
    ASSERT_EQ(got.path.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_DOUBLE_EQ(got.path[i].zoom, plain[i].zoom * 2);

    // A camera that yields nothing is replaced by one full-frame sample.
    sp.camera_keyframes.clear();
    got = choose_segment_camera(sp, inputs(1920, 1080, 0));
    ASSERT_EQ(got.path.size(), 1u);
    EXPECT_EQ(got.path[0], (CameraFrame{960, 540, 1.0, 960, 540}));
}

TEST(CameraChoice, OverrideKeyframesAtOneTimeStayFinite) {
    // Two override keyframes at 1 s: frames up to 1 s blend toward the first of them,
    // frames after it hold the second.
    CameraPath path(150, CameraFrame{960, 540, 1.0, 960, 540});
    apply_camera_overrides(path, {{0, 1, 0.5, 0.5}, {1, 2, 0.5, 0.5}, {1, 4, 0.5, 0.5}, {2, 4, 0.5, 0.5}}, 1920, 1080);
    for (const auto& f : path) ASSERT_TRUE(std::isfinite(f.zoom) && std::isfinite(f.center_x));
    EXPECT_DOUBLE_EQ(path[60].zoom, 2.0);
    EXPECT_DOUBLE_EQ(path[90].zoom, 4.0);
}

TEST(CameraChoice, DemoFollowNeedsValidText) {
    Scoped scope;
    SegmentParams sp;
    sp.aspect = "16:9";
    auto in = inputs(1920, 1080, 2000);
    setenv("VELKARO_DEMO_FOLLOW", "\xff\xfe", 1);
    SmartZoomOptions o;
    o.intensity = 2.54;
    expect_same_path(choose_segment_camera(sp, in).path, compute_smart_zoom_path(sample_events(), 1920, 1080, 1920, 1080, 60, 2000, o));
    setenv("VELKARO_DEMO_FOLLOW", "1", 1);
    expect_same_path(choose_segment_camera(sp, in).path,
                     follow_camera_path(sample_events(), 1920, 1080, 1920, 1080, 60, 2000, 2.54));
}

TEST(FollowCamera, SamplesLimitsAndEasing) {
    const std::vector<MouseEvent> none;
    struct Count {
        std::uint64_t ms;
        std::size_t n;
    } counts[] = {{0, 0}, {1000, 60}, {1001, 61}};
    for (auto c : counts) EXPECT_EQ(follow_camera_path(none, 1920, 1080, 1920, 1080, 60, c.ms, 2).size(), c.n) << c.ms;

    for (const auto& f : follow_camera_path(none, 1920, 1080, 1920, 1080, 60, 500, 2))
        EXPECT_EQ(f, (CameraFrame{960, 540, 2, 960, 540}));

    // Portrait output, zoom 2: a 303.75 x 540 crop; a cursor in the corner pins the centre
    // to the limits.
    std::vector<MouseEvent> corner{ev(0, 0, 0, "move")};
    auto p = follow_camera_path(corner, 1920, 1080, 1080, 1920, 60, 500, 2);
    EXPECT_DOUBLE_EQ(p.back().center_x, 151.875);
    EXPECT_DOUBLE_EQ(p.back().center_y, 270);
    std::vector<MouseEvent> far{ev(0, 1920, 1080, "move")};
    p = follow_camera_path(far, 1920, 1080, 1080, 1920, 60, 500, 2);
    EXPECT_DOUBLE_EQ(p.back().center_x, 1768.125);
    EXPECT_DOUBLE_EQ(p.back().center_y, 810);

    // Zoom below 1.05 is raised; NaN counts as 1.05.
    EXPECT_DOUBLE_EQ(follow_camera_path(none, 1920, 1080, 1920, 1080, 60, 100, 0.5)[0].zoom, 1.05);
    EXPECT_DOUBLE_EQ(follow_camera_path(none, 1920, 1080, 1920, 1080, 60, 100, std::nan(""))[0].zoom, 1.05);

    // A jump at 2000 ms is targeted from the sample at 2000 ms and 63 % covered 0.28 s later.
    std::vector<MouseEvent> jump{ev(500, 600, 540, "move"), ev(2000, 1300, 540, "move")};
    p = follow_camera_path(jump, 1920, 1080, 1920, 1080, 60, 4000, 2);
    EXPECT_EQ(p[119].cursor_x, 600);
    EXPECT_EQ(p[120].cursor_x, 1300);
    EXPECT_EQ(p[0].cursor_x, 600) << "before the second event the first one is the target";
    const double covered = (p[120 + 16].center_x - 600) / 700;  // 17 steps of 1/60 s: 0.283 s
    EXPECT_NEAR(covered, 1 - std::exp(-1.0), 0.03);
}


TEST(CameraChoice, OwnZoomBlocksTakeTheAutomaticCameraOnlyInsideTheirSpans) {
    Scoped scope;
    auto in = inputs(1920, 1080, 2000);
    in.smart = true;
    SegmentParams none;
    none.aspect = "16:9";
    const auto automatic = choose_segment_camera(none, in);
    SegmentParams own = none;
    own.own_zoom_blocks = {{0.8, 1.6, 3, 0.25, 0.75}};
    const auto got = choose_segment_camera(own, in);
    ASSERT_EQ(got.path.size(), automatic.path.size());
    EXPECT_EQ(std::make_pair(got.out_w, got.out_h), std::make_pair(automatic.out_w, automatic.out_h));
    for (std::size_t j = 0; j < got.path.size(); ++j) {
        const double t = j / 60.0;
        if (t < 0.8 || t >= 1.6) {
            EXPECT_EQ(got.path[j], automatic.path[j]) << j;
        } else if (t >= 1.2 - 1e-9 && t <= 1.2 + 1e-9) {
            // Held: zoom 3 of a 16:9 picture is a 640x360 view centred at a quarter across and
            // three quarters down.
            EXPECT_DOUBLE_EQ(got.path[j].zoom, 3) << j;
            EXPECT_DOUBLE_EQ(got.path[j].center_x, 480) << j;
            EXPECT_DOUBLE_EQ(got.path[j].center_y, 810) << j;
        }
    }

    // Blocks sent with a camera that is not automatic change nothing.
    in.smart = false;
    expect_same_path(choose_segment_camera(own, in).path, choose_segment_camera(none, in).path);
}

}  // namespace
}  // namespace velkaro::exporting
