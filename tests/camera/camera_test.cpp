#include <chrono>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "camera/camera.h"
#include "camera/deadzone.h"
#include "camera/interaction_times.h"
#include "support/log_capture.h"
#include "support/mouse_events.h"

using namespace velkaro;

namespace {

MouseEvent camera_event(std::uint64_t t, int x, int y, const char* type) { return test::mouse_event(t, x, y, type); }
MouseEvent key_at(std::uint64_t t, int fx, int fy, std::optional<std::uint8_t> kc = std::nullopt) {
    MouseEvent e = camera_event(t, fx, fy, "keydown");
    e.key_class = kc;
    e.fx = fx; e.fy = fy; e.fw = 200; e.fh = 24;
    return e;
}
// Cursor moves from a to b over [t0, t1] at 60 Hz.
void glide_moves(std::vector<MouseEvent>& out, std::uint64_t t0, std::uint64_t t1, int ax, int ay, int bx, int by) {
    for (std::uint64_t t = t0; t <= t1; t += 16) {
        const double f = t1 == t0 ? 1.0 : double(t - t0) / double(t1 - t0);
        out.push_back(camera_event(t, int(ax + (bx - ax) * f), int(ay + (by - ay) * f), "move"));
    }
}
double view_w_at(double z, double sw, double sh, double aspect) { return std::min(sw / z, sh / z * aspect); }

// A small session: typing at the top left, a far click at the bottom right, then idle.
std::vector<MouseEvent> session_events() {
    std::vector<MouseEvent> e;
    glide_moves(e, 0, 1000, 900, 500, 300, 200);
    for (std::uint64_t t = 1500; t <= 5000; t += 150) e.push_back(key_at(t, 320, 210));
    glide_moves(e, 6000, 9900, 300, 200, 1700, 950);
    e.push_back(camera_event(10000, 1700, 950, "click"));
    e.push_back(camera_event(10000, 1700, 950, "mousedown"));
    e.push_back(camera_event(10080, 1700, 950, "mouseup"));
    e.push_back(camera_event(11500, 100, 1000, "jump"));
    return e;
}

using PathFn = std::function<CameraPath(const std::vector<MouseEvent>&)>;
struct Mode {
    const char* name;
    PathFn fn;
};
std::vector<Mode> modes() {
    return {
        {"smart", [](const std::vector<MouseEvent>& e) { return compute_smart_zoom_path(e, 1920, 1080, 1920, 1080, 60, 30000, {}); }},
        {"smart_tight", [](const std::vector<MouseEvent>& e) { SmartZoomOptions o; o.deadzone_radius = 300; o.intensity = 3.2; return compute_smart_zoom_path(e, 1920, 1080, 1920, 1080, 60, 30000, o); }},
        {"smart_portrait", [](const std::vector<MouseEvent>& e) { return compute_smart_zoom_path(e, 1920, 1080, 1080, 1920, 60, 30000, {}); }},
        {"click_pan", [](const std::vector<MouseEvent>& e) { return compute_click_pan_path(e, 1920, 1080, 1920, 1080, 60, 30000, 2.0); }},
        {"deadzone", [](const std::vector<MouseEvent>& e) {
             auto v = derive_deadzone_view(1920, 1080, 16.0 / 9.0, 2.5);
             return compute_deadzone_path(e, 1920, 1080, v.view_w, v.view_h, 60, 1800, v.zoom); }},
        {"game", [](const std::vector<MouseEvent>& e) { return compute_game_camera_path(e, 1920, 1080, 1080, 1920, 60, 30000, true, GameFillMode::Search); }},
    };
}

TEST(CameraModes, CropStaysInsideTheSourceAndResultsAreDeterministic) {
    const std::vector<std::vector<MouseEvent>> logs = {
        {},
        session_events(),
        {camera_event(0, -500, -500, "click"), camera_event(500, 5000, 4000, "click"), camera_event(900, 1919, 1079, "keydown"), camera_event(1200, 0, 0, "rclick")},
    };
    for (const auto& mode : modes()) {
        for (std::size_t li = 0; li < logs.size(); ++li) {
            const auto a = mode.fn(logs[li]);
            const auto b = mode.fn(logs[li]);
            ASSERT_FALSE(a.empty()) << mode.name;
            EXPECT_EQ(a, b) << mode.name << " log " << li;
            const std::uint32_t ow = std::string(mode.name).find("portrait") != std::string::npos || std::string(mode.name) == "game" ? 1080 : 1920;
            const std::uint32_t oh = ow == 1080 ? 1920 : 1080;
            for (std::size_t i = 0; i < a.size(); ++i) {
                const auto& f = a[i];
                ASSERT_TRUE(std::isfinite(f.center_x) && std::isfinite(f.center_y) && std::isfinite(f.zoom)) << mode.name << " frame " << i;
                ASSERT_GE(f.zoom, 1.0) << mode.name;
                const auto c = camera_crop_rect(f, 1920, 1080, ow, oh);
                ASSERT_GE(c.x, -1e-9) << mode.name << " frame " << i;
                ASSERT_GE(c.y, -1e-9) << mode.name << " frame " << i;
                ASSERT_LE(c.x + c.w, 1920 + 1e-9) << mode.name << " frame " << i;
                ASSERT_LE(c.y + c.h, 1080 + 1e-9) << mode.name << " frame " << i;
            }
        }
    }
}

TEST(SmartZoom, TypingZoomsOntoTheCaretAFarClickIsFramedIdleZoomsOut) {
    // Mouse clusters of this size hold the camera while the cursor rests near them;
    // the session ends with the cursor parked far from every cluster.
    SmartZoomOptions o;
    o.deadzone_radius = 300;
    const auto path = compute_smart_zoom_path(session_events(), 1920, 1080, 1920, 1080, 60, 30000, o);
    auto at = [&](double s) { return path[std::size_t(s * 60)]; };
    // Typing burst: zoomed in, caret inside the view.
    const auto typing = at(4.0);
    EXPECT_GT(typing.zoom, 1.5);
    const double tw = view_w_at(typing.zoom, 1920, 1080, 16.0 / 9.0);
    EXPECT_LT(std::abs(typing.center_x - 320), tw / 2);
    EXPECT_LT(std::abs(typing.center_y - 210), tw / (16.0 / 9.0) / 2);
    // The far click: at the frame the click happens, it is inside the view.
    for (double s : {10.0, 10.2, 10.5}) {
        const auto f = at(s);
        const double w = view_w_at(f.zoom, 1920, 1080, 16.0 / 9.0), h = w / (16.0 / 9.0);
        EXPECT_LE(std::abs(f.center_x - 1700), w / 2) << s;
        EXPECT_LE(std::abs(f.center_y - 950), h / 2) << s;
    }
    // Idle: back to the whole picture.
    EXPECT_LT(at(25.0).zoom, 1.05);
    // The cursor never leaves the view, but for the moment the camera takes to ease after
    // the pointer jumped across the screen (it widens and pans there at a paced speed,
    // never cuts).
    std::size_t out_of_view = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto& f = path[i];
        const double w = view_w_at(f.zoom, 1920, 1080, 16.0 / 9.0), h = w / (16.0 / 9.0);
        const bool out = std::abs(f.cursor_x - f.center_x) > w / 2 + 1e-6 || std::abs(f.cursor_y - f.center_y) > h / 2 + 1e-6;
        if (!out) continue;
        ++out_of_view;
        EXPECT_GE(i, 11500u * 60 / 1000) << "frame " << i << " before the jump";
    }
    EXPECT_LE(out_of_view, 60u) << "frames (at 60 a second) with the cursor out of view after the jump";
}

// The whole path of fixed sessions, every frame's centre and zoom to a millionth of a
// pixel, folded into one number: how the camera moves is tuned by eye, and a change to
// its code that is meant to keep the motion (a reorganisation) must keep this.
std::uint64_t path_digest(const CameraPath& path) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](double v) {
        const auto q = static_cast<std::uint64_t>(std::llround(v * 1e6));
        for (int b = 0; b < 8; ++b) {
            h ^= (q >> (8 * b)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    for (const auto& f : path) {
        mix(f.center_x);
        mix(f.center_y);
        mix(f.zoom);
    }
    return h;
}

TEST(SmartZoom, PathOfFixedSessionsIsKept) {
    // A highlight with its own zoom and length next to clicks (the zoom retargets on its
    // ease), and a second one over a fast pan.
    std::vector<MouseEvent> lit = session_events();
    MouseEvent hl = camera_event(5000, 800, 400, "highlight");
    hl.draw_x = 2.0;
    hl.draw_y = 4.0;
    lit.push_back(hl);
    MouseEvent hl2 = camera_event(8000, 1500, 800, "highlight");
    hl2.draw_x = 3.0;
    lit.push_back(hl2);
    lit.push_back(camera_event(3500, 300, 300, "click"));
    lit.push_back(camera_event(6000, 1200, 700, "click"));
    std::stable_sort(lit.begin(), lit.end(), [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; });
    SmartZoomOptions tight;
    tight.deadzone_radius = 300;
    tight.intensity = 3.2;
    const struct {
        const char* name;
        CameraPath path;
        std::uint64_t digest;
    } cases[] = {
        {"typing, far click, jump", compute_smart_zoom_path(session_events(), 1920, 1080, 1920, 1080, 60, 30000, {}), 14960787958243705495ull},
        {"tight and strong", compute_smart_zoom_path(session_events(), 1920, 1080, 1920, 1080, 60, 30000, tight), 473206585417807506ull},
        {"portrait", compute_smart_zoom_path(session_events(), 1920, 1080, 1080, 1920, 60, 30000, {}), 877631610934538712ull},
        {"30 fps", compute_smart_zoom_path(session_events(), 1920, 1080, 1920, 1080, 30, 30000, {}), 15639554145677083337ull},
        {"highlights", compute_smart_zoom_path(lit, 1920, 1080, 1920, 1080, 60, 30000, {}), 12240468832113767325ull},
        {"highlights in portrait", compute_smart_zoom_path(lit, 1920, 1080, 1080, 1920, 60, 30000, {}), 12435255582516790808ull},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.empty()) << c.name;
        const auto& mid = c.path[c.path.size() / 3];
        EXPECT_EQ(path_digest(c.path), c.digest)
            << c.name << ": frame " << c.path.size() / 3 << " at (" << mid.center_x << ", " << mid.center_y << ") zoom " << mid.zoom;
    }
}

TEST(SmartZoom, EmptyLogAndTrimRange) {
    const auto empty = compute_smart_zoom_path({}, 1920, 1080, 1920, 1080, 60, 1000, {});
    ASSERT_EQ(empty.size(), 60u);
    for (const auto& f : empty) EXPECT_EQ(f, (CameraFrame{960, 540, 1.0, 960, 540}));

    // A stretch after a cut is planned from 5 s before it; a film's first stretch from
    // its first frame, which shows the whole picture, held for a second.
    std::vector<MouseEvent> e;
    glide_moves(e, 0, 30000, 100, 100, 1800, 1000);
    for (bool opens : {false, true}) {
        SmartZoomOptions o;
        o.trim_start_s = 10;
        o.trim_end_s = 20;
        o.opens_film = opens;
        const auto p = compute_smart_zoom_path(e, 1920, 1080, 1920, 1080, 60, 30000, o);
        ASSERT_EQ(p.size(), 1800u);
        const std::size_t first = opens ? 600 : 300;
        EXPECT_EQ(p[first - 1], (CameraFrame{960, 540, 1.0, 960, 540})) << opens;
        EXPECT_EQ(p[1500], (CameraFrame{960, 540, 1.0, 960, 540})) << opens;
        EXPECT_NE(p[first].cursor_x, 960) << opens;
        if (opens)
            for (std::size_t i = 600; i < 660; ++i) EXPECT_EQ(p[i].zoom, 1.0) << i;
    }
}

TEST(SmartZones, ZoneRulesTable) {
    SmartZoomOptions o;
    auto zones_of = [&](const std::vector<MouseEvent>& e) { return plan_smart_zones(e, 1920, 1080, 1920, 1080, o); };
    // Six events over 2 s: no cluster; seven: one, radius at least the dead-zone radius.
    std::vector<MouseEvent> six, seven;
    for (int i = 0; i < 6; ++i) six.push_back(camera_event(i * 400, 500 + i, 500, "move"));
    seven = six;
    seven.push_back(camera_event(2400, 510, 500, "move"));
    EXPECT_EQ(zones_of(six).zones.size(), 0u);
    auto c = zones_of(seven);
    ASSERT_EQ(c.zones.size(), 1u);
    EXPECT_EQ(c.priority_count, 0u);
    EXPECT_GE(c.zones[0].radius, 750.0);

    // Keys 4.5 s apart: two typing runs; a key of class 2 makes none.
    auto k = zones_of({camera_event(0, 100, 100, "move"), key_at(1000, 300, 300), key_at(5500, 300, 300), key_at(7000, 1500, 900, 2)});
    EXPECT_EQ(k.priority_count, 1u);  // the two runs merge: automatic, close together
    auto far = zones_of({camera_event(0, 100, 100, "move"), key_at(1000, 300, 300), key_at(5500, 1500, 900)});
    EXPECT_EQ(far.priority_count, 2u);

    // A 79 px drag is none, a long one is a drag zone (log line counted).
    auto drag = zones_of({camera_event(0, 100, 100, "mousedown"), camera_event(50, 150, 150, "move"), camera_event(100, 155, 150, "mouseup")});
    EXPECT_EQ(drag.priority_count, 0u);
    auto drag2 = zones_of({camera_event(0, 100, 100, "mousedown"), camera_event(50, 300, 200, "drag"), camera_event(100, 400, 300, "mouseup")});
    ASSERT_EQ(drag2.priority_count, 1u);
    EXPECT_EQ(drag2.zones[0].radius, 150.0);

    // Two clicks 399 px apart merge, 400 px apart they do not.
    EXPECT_EQ(zones_of({camera_event(1000, 100, 100, "click"), camera_event(3000, 499, 100, "click")}).priority_count, 1u);
    EXPECT_EQ(zones_of({camera_event(1000, 100, 100, "click"), camera_event(3000, 500, 100, "click")}).priority_count, 2u);

    // A highlight never merges; a long one with two click groups splits.
    MouseEvent hl = camera_event(5000, 800, 400, "highlight");
    hl.draw_x = 2.0;
    hl.draw_y = 4.0;
    auto h = zones_of({camera_event(3500, 300, 300, "click"), camera_event(6000, 1200, 700, "click"), hl});
    int highlight_zones = 0;
    for (const auto& z : h.zones) highlight_zones += z.zoom_override.has_value();
    EXPECT_EQ(highlight_zones, 2);

    // Portrait with no zones: (intensity - 1) * 0.5 + 1, at least 1.2; intensity below 1 is raised.
    o.intensity = 2.0;
    EXPECT_DOUBLE_EQ(plan_smart_zones({}, 1920, 1080, 1080, 1920, o).portrait_stable_zoom, 1.5);
    o.intensity = 0.3;
    EXPECT_DOUBLE_EQ(plan_smart_zones(seven, 1920, 1080, 1080, 1920, o).portrait_stable_zoom, 1.2);
}

TEST(CameraSpring, SettlesOnTheTargetWithoutOvershoot) {
    CameraSpring s{1.0, 0, 2.0, 0, 1.107, 0.002};
    double max_pos = 0;
    int steps = 0;
    while (!(s.position == 2.0 && s.velocity == 0.0) && steps < 600) {
        advance_camera_spring(s, 1.0 / 60);
        max_pos = std::max(max_pos, s.position);
        ++steps;
    }
    EXPECT_EQ(s.position, 2.0);
    EXPECT_LE(max_pos, 2.0);
    EXPECT_LT(steps, 120);  // within two seconds
    EXPECT_DOUBLE_EQ(s.omega, 8.09);
}

TEST(CameraPathBasics, FrameTimesSmoothingAndStaticPath) {
    EXPECT_EQ(frame_time_ms(0, 60), 0u);
    EXPECT_EQ(frame_time_ms(1, 60), 16u);
    EXPECT_EQ(frame_count_for(1001, 60), 61u);
    EXPECT_EQ(saturate_u64(std::nan("")), 0u);
    EXPECT_EQ(clamp_center(5000, 3000, 1920), 1500);

    // Moves between two anchors are pulled towards their neighbours; the anchors (the
    // ends, a click) keep their recorded positions.
    std::vector<MouseEvent> r = {camera_event(0, 0, 0, "move"), camera_event(8, 100, 0, "move"), camera_event(16, 100, 0, "click"),
                                 camera_event(24, 300, 0, "scroll"), camera_event(32, 310, 0, "move")};
    for (auto& m : r) { m.draw_x = m.x; m.draw_y = m.y; }
    smooth_cursor_path(r);
    EXPECT_DOUBLE_EQ(r[0].draw_x, 0);
    EXPECT_DOUBLE_EQ(r[2].draw_x, 100);
    EXPECT_LT(r[3].draw_x, 300);
    EXPECT_GT(r[3].draw_x, 100);
    EXPECT_DOUBLE_EQ(r[4].draw_x, 310);
}

TEST(ClickPan, KeypointRules) {
    // No keypoint kinds: static frames at zoom 1.
    auto s = compute_click_pan_path({camera_event(0, 10, 10, "move"), camera_event(10, 10, 10, "mclick")}, 1920, 1080, 1920, 1080, 60, 1000, 2.0);
    ASSERT_EQ(s.size(), 60u);
    EXPECT_EQ(s[30], (CameraFrame{960, 540, 1.0, 960, 540}));
    // The camera starts toward a far keypoint 500 ms before it and gets there in time.
    std::vector<MouseEvent> e = {camera_event(0, 200, 200, "click")};
    glide_moves(e, 100, 3990, 200, 200, 1700, 900);
    e.push_back(camera_event(4000, 1700, 900, "click"));
    auto p = compute_click_pan_path(e, 1920, 1080, 1920, 1080, 60, 6000, 2.0);
    EXPECT_DOUBLE_EQ(p[0].zoom, 2.0);
    const double vw = 960, vh = 540;
    EXPECT_LT(p[size_t(3.4 * 60)].center_x, p[size_t(3.6 * 60)].center_x);
    const auto& at_click = p[240];
    EXPECT_LE(std::abs(at_click.center_x - 1700), vw / 2);
    EXPECT_LE(std::abs(at_click.center_y - 900), vh / 2);
    // zoom 1.0 is used as 1.01
    auto z = compute_click_pan_path({camera_event(0, 200, 200, "click")}, 1920, 1080, 1920, 1080, 60, 100, 1.0);
    EXPECT_DOUBLE_EQ(z[0].zoom, 1.01);
}

TEST(DeadzoneCamera, RecordingGetsItsOwnLiveCameraOnlyWhileOn) {
    set_deadzone_config(DeadzoneConfig{false, 2.0, 1920, 1080});
    EXPECT_FALSE(live_deadzone_camera());

    set_deadzone_config(DeadzoneConfig{true, 2.0, 1920, 1080});
    auto first = live_deadzone_camera();
    auto second = live_deadzone_camera();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first(1000, 500), std::make_pair(1000.0, 500.0));
    EXPECT_EQ(first(1226, 500), std::make_pair(1010.0, 500.0));  // the 432 px square is dragged
    // Each recording starts its own camera: the second has not been moved yet.
    EXPECT_EQ(second(300, 300), std::make_pair(300.0, 300.0));
    set_deadzone_config(DeadzoneConfig{false, 2.0, 1920, 1080});
}

TEST(DeadzoneCamera, LiveUpdateStateAndPath) {
    DeadzoneConfig cfg{true, 2.0, 1920, 1080};
    auto cam = DeadzoneCamera::from_config(cfg);
    EXPECT_DOUBLE_EQ(cam.side, 432);
    EXPECT_NEAR(deadzone_square_side(1080, 1.0), 855.445, 0.001);
    EXPECT_EQ(cam.update(1000, 500), std::make_pair(1000.0, 500.0));
    EXPECT_EQ(cam.update(1100, 600), std::make_pair(1000.0, 500.0));   // inside the square
    EXPECT_EQ(cam.update(1226, 500), std::make_pair(1010.0, 500.0));   // 10 px past the right border
    EXPECT_EQ(cam.update(0, 0), std::make_pair(216.0, 216.0));         // clamped to the screen

    set_deadzone_config(cfg);
    auto st = deadzone_state_json();
    EXPECT_EQ(st["enabled"], true);
    EXPECT_EQ(st["square_size"], 432.0);
    cfg.enabled = false;
    set_deadzone_config(cfg);
    EXPECT_EQ(deadzone_state_json(), Json({{"enabled", false}}));
    EXPECT_TRUE(check_deadzone_state().has_value());
    EXPECT_FALSE(deadzone_enabled());

    EXPECT_TRUE(deadzone_config_from_json(Json::parse(R"([true, 2.5, 1920, 1080])")));
    EXPECT_FALSE(deadzone_config_from_json(Json::parse(R"({"enabled":true,"zoom_level":2})")));
    EXPECT_FALSE(set_deadzone_config_command(Json::parse(R"({"config":{"enabled":"yes","zoom_level":2,"screen_w":1,"screen_h":1}})")));

    // The cursor far from the smoothed centre drags the view so it sits 2 px inside.
    std::vector<MouseEvent> e = {camera_event(0, 960, 540, "move"), camera_event(100, 1500, 540, "move")};
    e[0].cam_x = 960; e[0].cam_y = 540;
    auto p = compute_deadzone_path(e, 1920, 1080, 800, 450, 60, 12, 2.5);
    ASSERT_EQ(p.size(), 12u);
    EXPECT_DOUBLE_EQ(p[6].center_x, 1500 - (400 - 2));
    EXPECT_DOUBLE_EQ(p[6].cursor_x, 1500);
    EXPECT_DOUBLE_EQ(p[0].zoom, 2.5);
}

TEST(GameCamera, BaseZoomAndHighlights) {
    auto p = compute_game_camera_path({}, 1920, 1080, 1920, 1080, 60, 1000, false, GameFillMode::Plain);
    EXPECT_DOUBLE_EQ(p[10].zoom, 1.0);
    EXPECT_EQ(p[10].center_x, 960);
    auto q = compute_game_camera_path({}, 1920, 1080, 1440, 1080, 60, 100, false, GameFillMode::Plain);
    EXPECT_NEAR(q[0].zoom, (16.0 / 9) / ((4.0 / 3) * 0.92 / 0.7), 1e-3);
    auto r = compute_game_camera_path({}, 1920, 1080, 1080, 1920, 60, 100, false, GameFillMode::Plain);
    EXPECT_NEAR(r[0].zoom, 2.405, 1e-3);
    MouseEvent h = camera_event(10000, 960, 540, "highlight");
    h.draw_x = 2.0;
    h.draw_y = 2.0;
    auto g = compute_game_camera_path({camera_event(0, 960, 540, "move"), h}, 1920, 1080, 1920, 1080, 60, 12000, true, GameFillMode::None);
    EXPECT_LT(g[size_t(8.3 * 60)].zoom, 1.01);
    EXPECT_GT(g[size_t(10.3 * 60)].zoom, 1.5);
    EXPECT_LT(g[size_t(11.9 * 60)].zoom, g[size_t(10.3 * 60)].zoom);
}

// The camera modes announce themselves in the log in their own words (a "?" and runs of
// blanks where an arrow might be expected).
TEST(CameraLog, ModesAnnounceTheirSizes) {
    test::LogCapture log("auto_zoom");
    MouseEvent h = camera_event(1000, 960, 540, "highlight");
    (void)compute_game_camera_path({camera_event(0, 960, 540, "move"), h}, 1920, 1080, 1080, 1920, 60, 3000, true, GameFillMode::None);
    (void)compute_smart_zoom_path({camera_event(0, 960, 540, "move"), camera_event(500, 900, 500, "click")}, 1920, 1080, 1920, 1080, 60, 3000, {});
    for (const char* line : {"[GameCamera] 2 events, 1920x1080    ?1080x1920, fps=60, dpi=",
                             "[GameCamera] Found 1 highlight markers    ?enabling dynamic parameter modulation",
                             "[SmartZoom] 2 events, 1920x1080     1920x1080, fps=60, intensity=",
                             " after merge     "})
        EXPECT_EQ(log.count(line), 1) << line;
}

TEST(CameraOverrides, KeyframeTable) {
    auto base = [] { return CameraPath(180, CameraFrame{960, 540, 1.0, 960, 540}); };
    {
        auto p = base();
        apply_camera_overrides(p, {{0, 1, 0.5, 0.5}, {2, 4, 0.5, 0.5}}, 1920, 1080);
        EXPECT_NEAR(p[60].zoom, 2.0, 1e-9);
        EXPECT_NEAR(p[30].zoom, std::pow(4.0, std::pow(2.0, -5) / 2), 1e-9);
        EXPECT_NEAR(p[150].zoom, 4.0, 1e-9);
    }
    {
        auto p = base();  // out of order behaves as sorted
        apply_camera_overrides(p, {{2, 4, 0.5, 0.5}, {0, 1, 0.5, 0.5}}, 1920, 1080);
        EXPECT_NEAR(p[60].zoom, 2.0, 1e-9);
    }
    {
        auto p = base();
        apply_camera_overrides(p, {{1, 2.0, 1.0, 0.5}}, 1920, 1080);
        EXPECT_EQ(p[0].zoom, 2.0);
        EXPECT_EQ(p[0].center_x, 1920);
    }
    {
        // Zoom <= 0, short or non-finite keyframes never reach the interpolation.
        auto p = base();
        apply_camera_overrides(p, {{0, 0.0, 0.5, 0.5}, {1, -2, 0.5, 0.5}, {2, 3}, {3, NAN, 0.5, 0.5}, {4, 0.5, 0.5, 0.5}}, 1920, 1080);
        for (const auto& f : p) {
            ASSERT_TRUE(std::isfinite(f.zoom));
            EXPECT_DOUBLE_EQ(f.zoom, 0.5);  // only the last keyframe counts
            const auto c = camera_crop_rect(f, 1920, 1080, 1920, 1080);
            EXPECT_EQ(c.x, 0);
            EXPECT_EQ(c.w, 1920);
        }
        auto untouched = base();
        apply_camera_overrides(untouched, {{0, 0.0, 0.5, 0.5}}, 1920, 1080);
        EXPECT_EQ(untouched, base());
    }
}

}  // namespace

namespace {

// Many events packed into one place within less than 300 ms are the worst case for the
// cluster scan (every run is rejected and restarted one event later); it must stay
// linear, so this finishes in a blink instead of minutes.
TEST(SmartZones, ClusterScanStaysLinearOnItsWorstCase) {
    std::vector<MouseEvent> e;
    e.reserve(200000);
    for (int i = 0; i < 200000; ++i) e.push_back(camera_event(std::uint64_t(i) / 1000, 500 + (i % 7), 500, "move"));
    const auto t0 = std::chrono::steady_clock::now();
    auto plan = plan_smart_zones(e, 1920, 1080, 1920, 1080, {});
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(plan.zones.empty());
    EXPECT_LT(ms, 2000.0);
}

}  // namespace

namespace {

// Random logs (fixed seeds): every kind of event, positions beyond the source, bursts at
// one time stamp. No mode may produce a non-finite value or a crop outside the source.
TEST(CameraModes, RandomLogsKeepEveryFrameInsideTheSource) {
    const char* kinds[] = {"move", "jump", "click", "rclick", "mclick", "mousedown", "mouseup", "drag", "scroll",
                           "ctrl_scroll", "keydown", "mark", "highlight", "agent_focus", "ANCHOR", "other"};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        std::vector<MouseEvent> e;
        std::uint64_t t = 0;
        for (int i = 0; i < 600; ++i) {
            t += rng() % 400;
            MouseEvent m = camera_event(t, int(rng() % 2600) - 300, int(rng() % 1500) - 200, kinds[rng() % 16]);
            if (rng() % 3 == 0) m.key_class = std::uint8_t(rng() % 6);
            if (rng() % 4 == 0) { m.fx = m.x; m.fy = m.y; m.fw = int(rng() % 400); m.fh = int(rng() % 60); }
            if (m.type == "highlight") { m.draw_x = double(rng() % 50) / 10.0 - 1.0; m.draw_y = double(rng() % 80) / 10.0 - 1.0; }
            if (m.type == "agent_focus" && rng() % 2) m.label = "cut";
            if (rng() % 5 == 0) m.cursor = "text";
            if (rng() % 2) { m.cam_x = m.x; m.cam_y = m.y; }
            e.push_back(m);
        }
        const std::uint64_t dur = t + 2000;
        SmartZoomOptions portrait;
        portrait.content_probe = [](std::uint64_t, const ActivityBox& b) { return std::make_optional(std::make_pair(b.left - 900, b.right + 900)); };
        struct Run { const char* name; CameraPath path; std::uint32_t ow, oh; };
        auto dz = derive_deadzone_view(1920, 1080, 9.0 / 16.0, 2.5);
        const std::vector<Run> runs = {
            {"smart", compute_smart_zoom_path(e, 1920, 1080, 1920, 1080, 60, dur, {}), 1920, 1080},
            {"portrait", compute_smart_zoom_path(e, 1920, 1080, 1080, 1920, 60, dur, portrait), 1080, 1920},
            {"click_pan", compute_click_pan_path(e, 1920, 1080, 1440, 1080, 60, dur, 2.5), 1440, 1080},
            {"deadzone", compute_deadzone_path(e, 1920, 1080, dz.view_w, dz.view_h, 30, dur * 30 / 1000, dz.zoom), 1080, 1920},
            {"game", compute_game_camera_path(e, 1920, 1080, 1080, 1920, 60, dur, true, GameFillMode::Search), 1080, 1920},
        };
        for (const auto& r : runs) {
            ASSERT_FALSE(r.path.empty()) << r.name;
            for (std::size_t i = 0; i < r.path.size(); ++i) {
                const auto& f = r.path[i];
                ASSERT_TRUE(std::isfinite(f.center_x) && std::isfinite(f.center_y) && std::isfinite(f.zoom) &&
                            std::isfinite(f.cursor_x) && std::isfinite(f.cursor_y))
                    << r.name << " seed " << seed << " frame " << i;
                const auto c = camera_crop_rect(f, 1920, 1080, r.ow, r.oh);
                ASSERT_TRUE(c.x >= -1e-6 && c.y >= -1e-6 && c.x + c.w <= 1920 + 1e-6 && c.y + c.h <= 1080 + 1e-6)
                    << r.name << " seed " << seed << " frame " << i;
            }
        }
    }
}

TEST(InteractionTimes, BurstsAndInteractions) {
    struct Case { std::vector<MouseEvent> events; std::vector<std::uint64_t> want; };
    const std::vector<Case> cases = {
        {{}, {}},
        {{camera_event(0, 0, 0, "move"), camera_event(100, 50, 0, "move"), camera_event(200, 90, 0, "move")}, {200}},
        {{camera_event(0, 0, 0, "move"), camera_event(600, 100, 0, "move")}, {600}},
        {{camera_event(0, 0, 0, "move"), camera_event(400, 40, 0, "move"), camera_event(900, 79, 0, "move")}, {}},
        {{camera_event(0, 0, 0, "move"), camera_event(250, 50, 0, "jump"), camera_event(500, 90, 0, "move"), camera_event(300, 5, 5, "click")}, {300, 500}},
        {{camera_event(10, 0, 0, "mouseup"), camera_event(20, 0, 0, "Click"), camera_event(30, 0, 0, "ctrl_scroll")}, {30}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(collect_interaction_times(cases[i].events), cases[i].want) << i;
    EXPECT_TRUE(is_interaction_type("mclick"));
    EXPECT_FALSE(is_interaction_type("Click"));
    EXPECT_FALSE(is_interaction_type("mouseup"));
}

}  // namespace
