// The highlight zoom track: zoom ramps of user highlights, the strongest one winning,
// clusters of nearby highlights and the focus that follows clicks and drags.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "export/render/frame_geometry.h"
#include "support/mouse_events.h"

namespace velkaro::exporting {
namespace {

struct Hl {
    std::uint64_t t_ms;
    double fx = 0.5, fy = 0.5, dur = 1.0, zoom = 2.0, ease = 0;
    bool anchor = false, follow = false;
};

UserHighlights highlights_of(const std::vector<Hl>& list) {
    UserHighlights h;
    for (const auto& x : list) {
        h.times_ms.push_back(x.t_ms);
        h.focus.push_back({x.fx, x.fy});
        h.durations.push_back(x.dur);
        h.slow_motions.push_back(1.0);
        h.zooms.push_back(x.zoom);
        h.eases.push_back(x.ease);
        h.anchor_start.push_back(x.anchor);
        h.follow_clicks.push_back(x.follow);
        h.focus_sets.push_back(0);
    }
    return h;
}

MouseEvent mouse_ev(std::uint64_t t, int x, int y, const char* type) { return test::mouse_event(t, x, y, type); }

constexpr double kFps = 60;

TEST(HighlightTrack, EaseRisesToOneWithoutOvershoot) {
    EXPECT_EQ(highlight_ease(0), 0);
    EXPECT_EQ(highlight_ease(1), 1);
    EXPECT_NEAR(highlight_ease(1 - 1e-12), 1, 1e-9);
    double last = 0;
    for (int i = 1; i < 1000; ++i) {
        double v = highlight_ease(i / 1000.0);
        EXPECT_GT(v, last) << i;
        EXPECT_LE(v, 1.0) << i;
        last = v;
    }
}

TEST(HighlightTrack, NeutralWithoutHighlightsOrUnderSmartZoom) {
    const auto one = highlights_of({{10000}});
    struct Case {
        const char* name;
        UserHighlights h;
        bool smart;
    } cases[] = {{"no highlights", {}, false}, {"smart zoom", one, true}};
    for (const auto& c : cases) {
        auto t = build_highlight_track(900, kFps, 0, c.smart, c.h);
        for (std::size_t j = 0; j < 900; ++j) {
            ASSERT_EQ(t.zoom[j], 1.0) << c.name << " " << j;
            ASSERT_EQ(t.weight[j], 0.0) << c.name << " " << j;
            ASSERT_EQ(t.focus_x[j], 0.5) << c.name << " " << j;
            ASSERT_EQ(t.focus_y[j], 0.5) << c.name << " " << j;
        }
    }
}

TEST(HighlightTrack, ZoomRampsAndWindows) {
    // A highlight at 10 s, 2 s long, zoom 2: the automatic ramp 1.15 is limited to half the
    // window (1 s), so it eases in over 9..10 s and out over 10..11 s.
    const double half_in = std::pow(2.0, highlight_ease(0.5));
    struct Case {
        const char* name;
        std::vector<Hl> list;
        double trim_start;
        double at_s;  // segment time of the sample
        double zoom, weight;
    } cases[] = {
        {"window start", {{10000, 0.5, 0.5, 2, 2}}, 0, 9.0, 1.0, 0.0},
        {"halfway up", {{10000, 0.5, 0.5, 2, 2}}, 0, 9.5, half_in, highlight_ease(0.5)},
        {"peak", {{10000, 0.5, 0.5, 2, 2}}, 0, 10.0, 2.0, 1.0},
        {"halfway down", {{10000, 0.5, 0.5, 2, 2}}, 0, 10.5, std::pow(2.0, 1 - highlight_ease(0.5)), 1 - highlight_ease(0.5)},
        {"window end is outside", {{10000, 0.5, 0.5, 2, 2}}, 0, 11.0, 1.0, 0.0},
        {"trim start moves the window", {{10000, 0.5, 0.5, 2, 2}}, 4, 6.0, 2.0, 1.0},
        {"anchored: starts at the time", {{10000, 0.5, 0.5, 2, 2, 0, true}}, 0, 10.0, 1.0, 0.0},
        {"anchored: peak a second later", {{10000, 0.5, 0.5, 2, 2, 0, true}}, 0, 11.0, 2.0, 1.0},
        {"user ease of 0.5 s", {{10000, 0.5, 0.5, 4, 2, 0.5}}, 0, 8.25, std::pow(2.0, highlight_ease(0.5)), highlight_ease(0.5)},
        {"user ease above half the window is cut to it", {{10000, 0.5, 0.5, 1, 2, 3}}, 0, 9.75, std::pow(2.0, highlight_ease(0.5)),
         highlight_ease(0.5)},
        // 0.3 s long: the 0.2 s ramp covers two thirds, so the middle is still easing in.
        {"short highlight", {{10000, 0.5, 0.5, 0.3, 2}}, 0, 10.0, std::pow(2.0, highlight_ease(0.75)), highlight_ease(0.75)},
        {"window ended before the segment", {{1000, 0.5, 0.5, 1, 2}}, 5, 0.0, 1.0, 0.0},
        {"zoom below 1 never wins", {{10000, 0.5, 0.5, 2, 0.5}}, 0, 10.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        auto t = build_highlight_track(900, kFps, c.trim_start, false, highlights_of(c.list));
        const auto j = static_cast<std::size_t>(std::llround(c.at_s * kFps));
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(t.zoom[j], c.zoom, 1e-9);
        EXPECT_NEAR(t.weight[j], c.weight, 1e-9);
    }
}

TEST(HighlightTrack, StrongestZoomWinsWithItsFocus) {
    auto t = build_highlight_track(900, kFps, 0, false,
                                   highlights_of({{10000, 0.2, 0.2, 2, 2}, {10500, 0.8, 0.8, 2, 3}}));
    const std::size_t j = 630;  // 10.5 s: the first is easing out, the second at its peak
    EXPECT_NEAR(t.zoom[j], 3.0, 1e-9);
    EXPECT_NEAR(t.focus_x[j], 0.8, 1e-9);
    EXPECT_NEAR(t.focus_y[j], 0.8, 1e-9);
    // Early on only the first one counts.
    EXPECT_NEAR(t.focus_x[570], 0.2, 1e-9);
}

TEST(HighlightTrack, ClustersShareTheFirstFocus) {
    struct Case {
        const char* name;
        std::vector<Hl> list;
        double fx;  // focus x at the second highlight's peak
    } cases[] = {
        {"0.05 apart and 2.5 s apart: one cluster", {{10000, 0.5, 0.5, 1, 2}, {12500, 0.55, 0.5, 1, 2}}, 0.5},
        {"0.1 apart: two clusters", {{10000, 0.5, 0.5, 1, 2}, {12500, 0.6, 0.5, 1, 2}}, 0.6},
        {"0.1 apart, both follow clicks (none made): one cluster",
         {{10000, 0.5, 0.5, 1, 2, 0, false, true}, {12500, 0.6, 0.5, 1, 2, 0, false, true}},
         0.5},
        {"close but 4 s apart: two clusters", {{10000, 0.5, 0.5, 1, 2}, {14500, 0.55, 0.5, 1, 2}}, 0.55},
    };
    for (const auto& c : cases) {
        auto t = build_highlight_track(1200, kFps, 0, false, highlights_of(c.list), {}, 1920, 1080);
        const auto j = static_cast<std::size_t>(c.list[1].t_ms * kFps / 1000);
        EXPECT_NEAR(t.focus_x[j], c.fx, 1e-9) << c.name;
    }
}

TEST(HighlightTrack, FollowClicksThroughPressDragAndClicks) {
    // One follow highlight over 3..8 s; a press at 5.0 s, a drag, the release at 6.0 s and
    // a click at 6.8 s on the far side.
    const std::vector<MouseEvent> events{
        mouse_ev(5000, 192, 108, "mousedown"), mouse_ev(5500, 960, 540, "move"), mouse_ev(5800, 1728, 972, "move"),
        mouse_ev(6000, 1728, 972, "mouseup"),  mouse_ev(6800, 192, 972, "click")};
    const std::vector<MouseEvent> shuffled{events[3], events[0], events[4], events[2], events[1]};
    struct Case {
        double at_s, fx, fy;
    } cases[] = {
        {5.2, 0.1, 0.1},   // held: the pressed point
        {5.6, 0.5, 0.5},   // dragged: the latest cursor position
        {5.9, 0.9, 0.9},
        {6.1, 0.9, 0.9},   // just released: the release point
        {6.35, 0.5, 0.9},  // travelling to the click: halfway at 6.35 s
        {6.5, 0.1, 0.9},   // arrived
        {7.5, 0.1, 0.9},   // after the last click
    };
    for (const auto* list : {&events, &shuffled}) {
        auto t = build_highlight_track(600, kFps, 0, false, highlights_of({{5500, 0.5, 0.5, 5, 2, 0, false, true}}), *list, 1920, 1080);
        for (const auto& c : cases) {
            const auto j = static_cast<std::size_t>(std::llround(c.at_s * kFps));
            EXPECT_NEAR(t.focus_x[j], c.fx, 1e-6) << c.at_s << (list == &shuffled ? " (events out of order)" : "");
            EXPECT_NEAR(t.focus_y[j], c.fy, 1e-6) << c.at_s << (list == &shuffled ? " (events out of order)" : "");
        }
    }
}

TEST(HighlightTrack, FollowClicksSkipsClicksTheViewAlreadyShows) {
    // Clicks close to each other stay inside the zoomed view: the focus is their mean.
    const std::vector<MouseEvent> close{mouse_ev(4000, 960, 540, "click"), mouse_ev(5000, 1056, 540, "click"),
                                        mouse_ev(6000, 1152, 540, "click")};
    auto t = build_highlight_track(600, kFps, 0, false, highlights_of({{5500, 0.5, 0.5, 5, 2, 0, false, true}}), close, 1920, 1080);
    EXPECT_NEAR(t.focus_x[330], 0.55, 1e-9);
    EXPECT_NEAR(t.focus_y[330], 0.5, 1e-9);

    // Without the follow flag the clicks do not move the focus.
    auto still = build_highlight_track(600, kFps, 0, false, highlights_of({{5500, 0.3, 0.7, 5, 2}}), close, 1920, 1080);
    EXPECT_NEAR(still.focus_x[330], 0.3, 1e-9);
    EXPECT_NEAR(still.focus_y[330], 0.7, 1e-9);
}

}  // namespace
}  // namespace velkaro::exporting
