// A generated desktop session with known pointer rests, clicks, typing and idle spells,
// checked against what the camera plans and where the cursor is drawn.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "camera/camera.h"
#include "camera/smart_zoom_steps.h"
#include "support/mouse_events.h"

using namespace velkaro;

namespace {

constexpr double kSw = 1920, kSh = 1080;

constexpr auto near_event = test::mouse_event_near;

struct Session {
    std::vector<MouseEvent> events;
    double px = 960, py = 540;  // where the pointer is
    struct Rest { std::uint64_t t; double x, y; };
    std::vector<Rest> rests, clicks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> idle;  // spells without input

    // An eased glide sampled at 125 Hz, as a pointer device reports it.
    void glide(std::uint64_t t0, std::uint64_t t1, double bx, double by) {
        const double ax = px, ay = py;
        for (std::uint64_t t = t0 + 8; t <= t1; t += 8) {
            const double f = double(t - t0) / double(t1 - t0);
            const double s = f * f * (3 - 2 * f);
            events.push_back(near_event(t, ax + (bx - ax) * s, ay + (by - ay) * s, "move"));
        }
        if ((t1 - t0) % 8 != 0) events.push_back(near_event(t1, bx, by, "move"));
        px = bx;
        py = by;
        rests.push_back({t1, bx, by});
    }
    void click(std::uint64_t t) {
        events.push_back(near_event(t, px, py, "click"));
        events.push_back(near_event(t, px, py, "mousedown"));
        events.push_back(near_event(t + 80, px, py, "mouseup"));
        clicks.push_back({t, px, py});
    }
    // Keys carry the pointer's position, as the hook records them.
    void type(std::uint64_t t0, std::uint64_t t1) {
        for (std::uint64_t t = t0; t <= t1; t += 60) {
            events.push_back(near_event(t, px, py, "keydown"));
            events.push_back(near_event(t + 30, px, py, "keyup"));
        }
    }
};

// Typing on a terminal's top line after clicking it, a button clicked and rested on,
// a drag and scrolls, and two idle spells (10.7 s and 21 s).
Session desktop_session() {
    Session s;
    s.glide(1200, 2000, 200, 40);  // to the terminal's top line
    s.click(2100);
    s.glide(2400, 3000, 1400, 700);  // the pointer leaves; the text stays
    s.type(3900, 5100);
    s.glide(5500, 6300, 1600, 900);  // onto a button
    s.click(6600);
    s.idle.push_back({6680, 17400});
    s.glide(17400, 18200, 700, 600);
    s.click(18400);
    s.events.push_back(near_event(18600, 700, 600, "mousedown"));
    for (std::uint64_t t = 18608; t <= 19400; t += 8) {
        const double f = double(t - 18600) / 800.0;
        s.events.push_back(near_event(t, 700 + 300 * f, 600 + 200 * f, "drag"));
    }
    s.px = 1000;
    s.py = 800;
    s.events.push_back(near_event(19480, 1000, 800, "mouseup"));
    for (std::uint64_t t = 20000; t <= 20400; t += 100) s.events.push_back(near_event(t, 1000, 800, "scroll"));
    s.idle.push_back({20400, 41400});
    s.glide(41400, 42200, 300, 900);
    s.click(42500);
    std::stable_sort(s.events.begin(), s.events.end(), [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; });
    return s;
}

constexpr std::uint64_t kDurationMs = 50000;

CameraPath smart_plan(const Session& s, SmartZoomOptions o = {}) {
    return compute_smart_zoom_path(s.events, 1920, 1080, 1920, 1080, 60, kDurationMs, o);
}

double view_width(double z) { return std::min(kSw / z, kSh / z * (16.0 / 9.0)); }
bool in_view(const CameraFrame& f, double x, double y) {
    const double w = view_width(f.zoom), h = w / (16.0 / 9.0);
    return std::abs(x - f.center_x) <= w / 2 && std::abs(y - f.center_y) <= h / 2;
}

// The export's smoothing of the drawn cursor.
std::vector<MouseEvent> smoothed(std::vector<MouseEvent> e) {
    for (auto& m : e) {
        m.draw_x = m.x;
        m.draw_y = m.y;
    }
    smooth_cursor_path(e);
    return e;
}

TEST(SmoothedCursor, LandsOnRestsAndClicksAndNeverTrailsTheMotion) {
    const Session s = desktop_session();
    const auto sm = smoothed(s.events);
    auto err = [&](std::size_t i) { return std::hypot(sm[i].draw_x - sm[i].x, sm[i].draw_y - sm[i].y); };
    for (std::size_t i = 0; i < sm.size(); ++i) {
        const bool at_click = sm[i].type == "click" || sm[i].type == "mousedown" || sm[i].type == "mouseup";
        const bool at_rest = i + 1 == sm.size() || sm[i + 1].t >= sm[i].t + 100;
        if (at_click || at_rest) {
            EXPECT_LE(err(i), 2.0) << sm[i].type << " at t=" << sm[i].t;
        }
        // In motion: never farther off than the pointer travels in two frames at 30 fps.
        double reach = 0;
        for (std::size_t k = i; k > 0 && sm[i].t - sm[k - 1].t <= 67; --k)
            reach = std::max(reach, std::hypot(double(sm[k - 1].x - sm[i].x), double(sm[k - 1].y - sm[i].y)));
        for (std::size_t k = i + 1; k < sm.size() && sm[k].t - sm[i].t <= 67; ++k)
            reach = std::max(reach, std::hypot(double(sm[k].x - sm[i].x), double(sm[k].y - sm[i].y)));
        EXPECT_LE(err(i), reach + 1.0) << "t=" << sm[i].t;
    }
}

TEST(SmoothedCursor, StillRoundsJitterBetweenSamples) {
    // A straight glide with +-4 px of sensor jitter: the smoothed path lies closer to
    // the line than the samples do.
    std::vector<MouseEvent> e;
    for (int i = 0; i <= 100; ++i) e.push_back(near_event(std::uint64_t(i) * 8, 100 + 5 * i, 300 + (i % 2 ? 4 : -4), "move"));
    const auto sm = smoothed(e);
    double raw = 0, smooth = 0;
    for (std::size_t i = 1; i + 1 < sm.size(); ++i) {
        raw += std::abs(sm[i].y - 300);
        smooth += std::abs(sm[i].draw_y - 300);
    }
    EXPECT_LT(smooth, 0.5 * raw);
    // Table of the fixed points: a lone sample, a click between moves, the ends.
    const std::vector<std::vector<MouseEvent>> cases = {
        {near_event(0, 10, 10, "move")},
        {near_event(0, 0, 0, "move"), near_event(8, 50, 0, "move"), near_event(16, 100, 0, "click"), near_event(24, 300, 0, "move"), near_event(32, 320, 0, "move")},
        {near_event(0, 0, 0, "move"), near_event(1, 100, 0, "move")},
    };
    for (const auto& c : cases) {
        const auto out = smoothed(c);
        EXPECT_DOUBLE_EQ(out.front().draw_x, c.front().x);
        EXPECT_DOUBLE_EQ(out.back().draw_x, c.back().x);
        for (std::size_t i = 0; i < c.size(); ++i)
            if (c[i].type == "click") {
                EXPECT_DOUBLE_EQ(out[i].draw_x, c[i].x);
            }
    }
}

TEST(SmartZoomSession, IdleSpellsZoomBackOutAndStayOut) {
    const Session s = desktop_session();
    // The default dead zone makes clusters large enough to hold a resting pointer;
    // a tight one makes small clusters. Neither keeps the camera in while idle, nor
    // brings it back in before the pointer moves again.
    for (double dz : {750.0, 300.0}) {
        SmartZoomOptions o;
        o.deadzone_radius = dz;
        o.intensity = 1 + 2.2 * 0.7;
        const auto path = smart_plan(s, o);
        double zoomed_before = 0;
        for (const auto& [a, b] : s.idle) {
            for (std::uint64_t t = a + 4000; t <= b; t += 100) {
                const auto& f = path[t * 60 / 1000];
                ASSERT_LE(f.zoom, 1.01) << "deadzone " << dz << " idle since " << a << " at t=" << t;
            }
            for (std::uint64_t t = a > 1000 ? a - 1000 : 0; t < a; t += 50)
                zoomed_before = std::max(zoomed_before, path[t * 60 / 1000].zoom);
        }
        EXPECT_GT(zoomed_before, 1.3) << "the camera was in before the idle spells";
    }
}

TEST(SmartZoomSession, TypingIsFramedWhereTheClickPutTheTextAndTheZoomWaitsForThePointer) {
    const Session s = desktop_session();
    SmartZoomOptions o;
    o.intensity = 1 + 2.2 * 0.7;
    const auto path = smart_plan(s, o);
    // The text goes where the terminal was clicked, though the pointer rests far away.
    for (std::uint64_t t = 3900; t <= 5100; t += 50) {
        const auto& f = path[t * 60 / 1000];
        EXPECT_TRUE(in_view(f, 200, 40)) << "t=" << t << " centre " << f.center_x << "," << f.center_y << " zoom " << f.zoom;
        EXPECT_GT(f.zoom, 1.3) << "t=" << t;
    }
    // Nothing moves before the pointer sets off at 1.2 s.
    for (std::uint64_t i = 0; i < 1200 * 60 / 1000; ++i) {
        EXPECT_EQ(path[i].zoom, 1.0) << "frame " << i;
        EXPECT_EQ(path[i].center_x, kSw / 2) << "frame " << i;
    }
    // The zones of the first click and the typing start once the pointer sets off.
    const auto zones = plan_smart_zones(s.events, 1920, 1080, 1920, 1080, o);
    for (std::size_t i = 0; i < zones.priority_count; ++i) EXPECT_GE(zones.zones[i].start_ms, 1200u + 300u) << i;
}

// How fast the picture moves in a 30 fps export of the path: per output frame, the
// largest displacement of a corner of the crop, in output pixels (pans and zooms alike).
std::vector<double> output_speeds(const CameraPath& path) {
    std::vector<double> v;
    for (std::size_t i = 2; i < path.size(); i += 2) {
        const auto a = camera_crop_rect(path[i - 2], 1920, 1080, 1920, 1080);
        const auto b = camera_crop_rect(path[i], 1920, 1080, 1920, 1080);
        const double scale = 1920.0 / b.w;
        double m = 0;
        for (double fx : {0.0, 1.0})
            for (double fy : {0.0, 1.0})
                m = std::max(m, std::hypot(b.x + fx * b.w - a.x - fx * a.w, b.y + fy * b.h - a.y - fy * a.h));
        v.push_back(m * scale);
    }
    return v;
}

TEST(SmartZoomSession, PansStartEasedLikeTheyStop) {
    const Session s = desktop_session();
    for (double strength : {0.7, 1.0}) {
        SmartZoomOptions o;
        o.intensity = 1 + 2.2 * strength;
        const auto v = output_speeds(smart_plan(s, o));
        const double peak = *std::max_element(v.begin(), v.end());
        ASSERT_GT(peak, 5.0);
        double worst = 0;
        for (std::size_t i = 1; i < v.size(); ++i) worst = std::max(worst, v[i] - v[i - 1]);
        std::printf("strength %.1f: peak %.0f px/frame, largest rise %.0f px/frame\n", strength, peak, worst);
        // From one output frame to the next, the speed never grows by more than a
        // quarter of the fastest move's speed, and a move from rest starts slow.
        for (std::size_t i = 1; i < v.size(); ++i) {
            EXPECT_LE(v[i] - v[i - 1], 0.25 * peak) << "strength " << strength << " output frame " << i << " (t="
                                                   << i * 2000 / 60 << " ms): " << v[i - 1] << " -> " << v[i];
            if (v[i - 1] < 0.01) {
                EXPECT_LE(v[i], 0.12 * peak) << "start at output frame " << i;
            }
        }
    }
}

TEST(EasedSpring, StartsFromRestGentlyAndKeepsItsVelocityOnARetarget) {
    smart_zoom::EasedSpring s;
    s.spring = CameraSpring{0, 0, 0, 0, 1.107, 0.3};
    s.retarget(500, 10);
    std::vector<double> vel;
    for (int i = 0; i < 30; ++i) {
        const double before = s.spring.position;
        smart_zoom::advance_eased_spring(s, 1.0 / 60);
        vel.push_back((s.spring.position - before) * 60);
        if (i == 10) s.retarget(-200, 14);  // turn back mid-move
    }
    const double peak = *std::max_element(vel.begin(), vel.end());
    EXPECT_LT(vel[0], 0.15 * peak);
    // The velocity never steps, and neither does the acceleration at the turn: the
    // change per frame changes smoothly.
    for (std::size_t i = 2; i < vel.size(); ++i) {
        const double acc = vel[i] - vel[i - 1], before = vel[i - 1] - vel[i - 2];
        EXPECT_LT(std::abs(acc - before), 0.25 * peak) << i;
    }
    // It still settles exactly on its target.
    for (int i = 0; i < 600 && !(s.spring.position == -200 && s.spring.velocity == 0); ++i)
        smart_zoom::advance_eased_spring(s, 1.0 / 60);
    EXPECT_EQ(s.spring.position, -200);
}

TEST(SmartZoomSteps, IdleAndActionStartRules) {
    using smart_zoom::is_idle;
    const std::vector<std::uint64_t> inputs = {1000, 1100, 9000};
    struct Case { std::uint64_t t; bool idle; };
    for (const auto& c : std::vector<Case>{{0, false}, {100, false}, {1500, false}, {2600, true}, {6400, true},
                                           {6600, false}, {12000, true}})
        EXPECT_EQ(is_idle(inputs, c.t), c.idle) << c.t;
    EXPECT_TRUE(is_idle({}, 5));
    // A click the pointer rested before starts at the click; one glided to starts
    // 300 ms after the glide began, never more than the lead ahead.
    EXPECT_EQ(smart_zoom::action_zone_start(5000, 1000, 5000), 5000u);
    EXPECT_EQ(smart_zoom::action_zone_start(5000, 1000, 4500), 4800u);
    EXPECT_EQ(smart_zoom::action_zone_start(5000, 1000, 1000), 4000u);
    std::vector<MouseEvent> e = {near_event(0, 0, 0, "move"), near_event(1000, 10, 0, "move"), near_event(1100, 20, 0, "move"),
                                 near_event(1200, 30, 0, "click")};
    smart_zoom::EventRefs refs;
    for (const auto& m : e) refs.push_back(&m);
    EXPECT_EQ(smart_zoom::approach_starts(refs), (std::vector<std::uint64_t>{0, 1000, 1000, 1000}));
}

TEST(SmartZoomSteps, TypingZoneSourceTable) {
    auto key = [](std::uint64_t t, double x, double y) { return near_event(t, x, y, "keydown"); };
    struct Case {
        const char* name;
        std::vector<MouseEvent> events;
        std::optional<std::pair<double, double>> centre;  // none: no zone
        bool pinned;
    };
    MouseEvent caret = key(5000, 900, 900);
    caret.fx = 400; caret.fy = 300; caret.fw = 10; caret.fh = 20;
    MouseEvent other_win = near_event(3000, 50, 50, "click");
    other_win.win = "notes";
    MouseEvent term_key = key(5000, 900, 900);
    term_key.win = "xterm";
    MouseEvent term_click = near_event(1000, 120, 30, "click");
    term_click.win = "xterm";
    const std::vector<Case> cases = {
        {"caret reported", {near_event(100, 900, 900, "move"), caret}, std::make_pair(400.0, 300.0), true},
        {"last click long before", {near_event(100, 120, 30, "click"), near_event(200, 900, 900, "move"), key(9000, 900, 900)},
         std::make_pair(120.0, 30.0), true},
        {"click in that window", {term_click, other_win, term_key}, std::make_pair(120.0, 30.0), true},
        {"a later click of no window", {term_click, near_event(2000, 300, 40, "click"), other_win, term_key}, std::make_pair(300.0, 40.0), true},
        {"only the pointer", {near_event(100, 700, 600, "move"), near_event(4000, 20, 20, "scroll"), key(5000, 900, 900)},
         std::make_pair(700.0, 600.0), false},
        {"nowhere known", {near_event(100, 900, 900, "scroll"), key(5000, 900, 900)}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        smart_zoom::EventRefs refs;
        for (const auto& m : c.events) refs.push_back(&m);
        std::vector<char> consumed(refs.size(), 0);
        const auto zones = smart_zoom::typing_zones(refs, smart_zoom::approach_starts(refs), consumed);
        if (!c.centre) {
            EXPECT_TRUE(zones.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(zones.size(), 1u) << c.name;
        EXPECT_EQ(zones[0].center_x, c.centre->first) << c.name;
        EXPECT_EQ(zones[0].center_y, c.centre->second) << c.name;
        EXPECT_EQ(zones[0].pinned, c.pinned) << c.name;
        // A click long before the keys places the text but neither opens the zone early
        // nor is used up (its own text-field zone stays).
        EXPECT_GE(zones[0].start_ms + 1500, c.events.back().t - 4000) << c.name;
        if (std::string(c.name) == "last click long before") {
            EXPECT_EQ(consumed[0], 0) << c.name;
        }
    }
}

}  // namespace

namespace {

TEST(SmartZoomSteps, ZoneChoiceLetsGoWhileIdleExceptForHighlightsAndAgentPlaces) {
    // One click at 1 s, the next at 20 s; a zone of each kind covers the whole stretch.
    const std::vector<MouseEvent> events = {near_event(1000, 1000, 500, "click"), near_event(20000, 1000, 500, "click")};
    auto zone = [](double x, double y, std::uint64_t s, std::uint64_t e) {
        SmartZone z;
        z.center_x = x; z.center_y = y; z.radius = 150; z.start_ms = s; z.end_ms = e;
        return z;
    };
    SmartZone automatic = zone(1000, 500, 500, 30000);
    SmartZone highlight = zone(1000, 500, 500, 30000);
    highlight.zoom_override = 2.0;
    SmartZone agent = zone(1000, 500, 2000, 15000);  // pinned, no input inside its window
    agent.pinned = true;
    SmartZone typed = zone(1000, 500, 500, 15000);  // pinned, made from input
    typed.pinned = true;
    struct Case {
        const char* name;
        SmartZone z;
        bool held_when_idle;
    };
    for (const auto& c : std::vector<Case>{{"automatic", automatic, false}, {"highlight", highlight, true},
                                           {"agent place", agent, true}, {"typed place", typed, false}}) {
        SmartZonePlan plan;
        plan.zones = {c.z};
        plan.priority_count = 1;
        SmartZoomOptions o;
        const smart_zoom::SmartContext ctx(events, plan, o, 1920, 1080, 1920, 1080, 60);
        auto st = smart_zoom::start_frame_loop(ctx, 0);
        const smart_zoom::SmartCamera cam(1920, 1080);
        std::optional<std::size_t> at_busy, at_idle;
        for (std::uint64_t t = 0; t <= 8000; t += 16) {
            const bool idle = smart_zoom::is_idle(ctx.inputs, t);
            const auto zc = smart_zoom::choose_zone(ctx, st, cam, t, 1000, 500, false, idle);
            if (t == 2496) at_busy = zc.chosen;
            if (t == 8000) at_idle = zc.chosen;
        }
        EXPECT_EQ(at_busy, std::optional<std::size_t>(0)) << c.name;
        EXPECT_EQ(at_idle.has_value(), c.held_when_idle) << c.name;
    }
}

}  // namespace

// The largest output-pixel move from one 30 fps frame to the next when the frame before
// held still (a start from rest), and the largest rise of speed between frames.
struct Starts {
    double from_rest = 0, rise = 0;
};
Starts pan_starts(const CameraPath& path) {
    Starts s;
    const auto v = output_speeds(path);
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] < 1.0) s.from_rest = std::max(s.from_rest, v[i]);
        s.rise = std::max(s.rise, v[i] - v[i - 1]);
    }
    return s;
}

TEST(SmartZoomSession, StartsFromRestEaseInEvenForALongFastGlideOrTextFarAway) {
    // Zoomed in on a button the pointer rests on; then, from rest, a long fast glide to
    // the other corner (0.3 s for 1700 px), or keys whose text appears far from the
    // parked pointer.
    Session glide;
    glide.glide(500, 1300, 1500, 300);
    glide.click(1600);
    glide.glide(5000, 5300, 200, 950);
    glide.click(5600);
    Session text;
    text.glide(500, 1300, 1500, 300);
    text.click(1600);
    for (std::uint64_t t = 5000; t <= 7000; t += 90) {
        auto k = near_event(t, 1500, 300, "keydown");
        k.fx = 300 + static_cast<std::int32_t>((t - 5000) / 15);
        k.fy = 880;
        k.fw = 8;
        k.fh = 14;
        text.events.push_back(k);
        text.events.push_back(near_event(t + 40, 1500, 300, "keyup"));
    }
    for (const Session* s : {&glide, &text}) {
        SmartZoomOptions o;
        o.intensity = 1 + 2.2 * 0.7;
        const auto path = compute_smart_zoom_path(s->events, 1920, 1080, 1920, 1080, 60, 12000, o);
        double zoomed = 0;
        for (std::uint64_t t = 3000; t < 5000; t += 100) zoomed = std::max(zoomed, path[t * 60 / 1000].zoom);
        ASSERT_GT(zoomed, 1.5) << "the camera was in before the move";
        const auto starts = pan_starts(path);
        EXPECT_LE(starts.from_rest, 60.0) << (s == &glide ? "glide" : "text");
        EXPECT_LE(starts.rise, 60.0) << (s == &glide ? "glide" : "text");
        // And the camera gets there: the glide's end and the text are framed soon after.
        const auto& later = path[(s == &glide ? 6500 : 7000) * 60 / 1000];
        if (s == &glide) {
            EXPECT_TRUE(in_view(later, 200, 950)) << later.center_x << "," << later.center_y << " zoom " << later.zoom;
        } else {
            EXPECT_TRUE(in_view(later, 420, 880)) << later.center_x << "," << later.center_y << " zoom " << later.zoom;
        }
    }
}

// The view centre's speed per 30 fps output frame, in output pixels of that frame.
std::vector<double> centre_speeds(const CameraPath& path) {
    std::vector<double> v;
    for (std::size_t i = 2; i < path.size(); i += 2) {
        const auto a = camera_crop_rect(path[i - 2], 1920, 1080, 1920, 1080);
        const auto b = camera_crop_rect(path[i], 1920, 1080, 1920, 1080);
        v.push_back(std::hypot(b.x + b.w / 2 - a.x - a.w / 2, b.y + b.h / 2 - a.y - a.h / 2) * 1920.0 / b.w);
    }
    return v;
}

TEST(SmartZoomSession, AZoomOutAtTheEdgeOfThePictureStartsItsPanSmoothly) {
    // Zoomed in on a place by an edge or a corner of the desktop; then nothing for 10 s,
    // so the camera goes back out to the whole picture, or a fast glide to the far side.
    // Widening against the edge moves the view's centre with it: that move must gather
    // speed like any pan instead of starting at full pace when the edge is reached.
    struct Case {
        const char* name;
        double x, y;
        bool glide_away;
    };
    const Case cases[] = {
        {"left edge", 250, 670, false},
        {"right edge", 1700, 500, false},
        {"top left corner", 180, 90, false},
        {"bottom right corner", 1760, 1000, false},
        {"left edge, then a glide to the right", 250, 670, true},
    };
    for (const auto& c : cases) {
        Session s;
        s.glide(500, 1300, c.x, c.y);
        s.click(1600);
        s.glide(2600, 3000, c.x + (c.x < 960 ? 40 : -40), c.y + 20);
        s.click(3300);
        s.type(3600, 5000);
        if (c.glide_away) s.glide(7000, 7300, 1900 - c.x, 1080 - c.y);
        std::stable_sort(s.events.begin(), s.events.end(), [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; });
        SmartZoomOptions o;
        o.intensity = 1 + 2.2 * 0.7;
        const auto path = compute_smart_zoom_path(s.events, 1920, 1080, 1920, 1080, 60, 20000, o);
        double zoomed = 0;
        for (std::uint64_t t = 3000; t < 5000; t += 100) zoomed = std::max(zoomed, path[t * 60 / 1000].zoom);
        ASSERT_GT(zoomed, 1.5) << c.name << ": the camera was in before it went out";
        const auto v = centre_speeds(path);
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 1; i < v.size(); ++i)
            if (v[i] - v[i - 1] > worst) worst = v[i] - v[i - 1], at = i;
        EXPECT_LE(worst, 12.0) << c.name << ": at " << at * 1000 / 30 << " ms, " << v[at - 1] << " -> " << v[at] << " px/frame";
        // The camera still ends on the whole picture, or on the glide's end.
        const auto& end = path.back();
        if (c.glide_away) {
            EXPECT_TRUE(in_view(end, 1900 - c.x, 1080 - c.y)) << c.name;
        } else {
            EXPECT_LE(end.zoom, 1.01) << c.name;
        }
    }
}

// After the last input of a recording the camera comes to rest on the whole picture, and
// stays there to the end of the film, whatever the last thing the person did.
TEST(SmartZoomSession, TheCameraRestsOnTheWholePictureAfterTheLastInput) {
    struct Ending {
        const char* name;
        void (*act)(Session&);
    };
    const Ending endings[] = {
        {"a click on a button", [](Session& s) { s.glide(9000, 9800, 1600, 900); s.click(10000); }},
        {"typing after a click", [](Session& s) { s.glide(9000, 9800, 300, 200); s.click(9900); s.type(10200, 12000); }},
        {"a drag", [](Session& s) {
             s.glide(9000, 9600, 700, 600);
             s.events.push_back(near_event(9700, 700, 600, "mousedown"));
             for (std::uint64_t t = 9708; t <= 10500; t += 8)
                 s.events.push_back(near_event(t, 700 + 300 * double(t - 9700) / 800, 600, "drag"));
             s.events.push_back(near_event(10510, 1000, 600, "mouseup"));
         }},
        {"a fast glide across the screen", [](Session& s) { s.glide(9000, 9300, 1850, 1000); }},
        {"a slow glide away", [](Session& s) { s.glide(9000, 11000, 1700, 150); }},
        {"a glide back and forth", [](Session& s) { s.glide(9000, 9400, 1800, 900); s.glide(9500, 9900, 300, 200); s.glide(10000, 10400, 1500, 1000); }},
        {"scrolls", [](Session& s) { s.glide(9000, 9600, 1200, 500); for (std::uint64_t t = 9700; t <= 11000; t += 100) s.events.push_back(near_event(t, 1200, 500, "scroll")); }},
    };
    for (const auto& e : endings) {
        Session s;
        s.glide(1000, 1800, 400, 300);
        s.click(2000);
        s.type(2300, 4000);
        s.glide(5000, 5800, 1500, 800);
        s.click(6000);
        s.glide(6500, 7300, 500, 700);
        s.click(7500);
        e.act(s);
        std::stable_sort(s.events.begin(), s.events.end(), [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; });
        const std::uint64_t last = s.events.back().t;
        const std::uint64_t end = last + 12000;
        // A picture of the film's shape, and a taller one filmed at 16:9.
        for (const auto& [w, h, ow, oh] : {std::array<std::uint32_t, 4>{1920, 1080, 1920, 1080}, {2560, 1600, 2560, 1440}})
        for (double strength : {0.4, 0.7, 1.0}) {
            SmartZoomOptions o;
            o.intensity = 1 + 2.2 * strength;
            const auto path = compute_smart_zoom_path(s.events, w, h, ow, oh, 60, end, o);
            ASSERT_GE(path.size(), end * 60 / 1000);
            double before = 0;
            for (std::uint64_t t = 1000; t < last; t += 50) before = std::max(before, path[t * 60 / 1000].zoom);
            EXPECT_GT(before, 1.3) << e.name << ": the camera was in while the person worked";
            // Within 4 s the whole picture (to a hundredth), and still by the end.
            for (std::size_t i = (last + 4000) * 60 / 1000; i < path.size(); ++i)
                ASSERT_LE(path[i].zoom, 1.01) << e.name << ", " << w << "x" << h << ", strength " << strength << ": still in at t=" << i * 1000 / 60
                                              << " ms, the last input at " << last << " ms";
            EXPECT_LE(path.back().zoom, 1.001) << e.name << ", strength " << strength;
        }
    }
}
