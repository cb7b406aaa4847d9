#include <cmath>

#include <gtest/gtest.h>

#include "camera/own_zoom.h"
#include "support/log_capture.h"

using namespace velkaro;

namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;

// An automatic camera of 10 s at 60 fps that keeps moving: the centre sweeps the picture
// and the zoom breathes between 1.2 and 1.8.
CameraPath moving_path() {
    CameraPath p;
    for (int j = 0; j < 600; ++j) {
        const double t = j / 60.0;
        p.push_back(CameraFrame{600 + 60 * t, 400 + 20 * t, 1.5 + 0.3 * std::sin(t), 500 + 70 * t, 300 + 30 * t});
    }
    return p;
}

struct View {
    double zoom, cx, cy;
};

}  // namespace

TEST(OwnZoomBlocks, ReplaceTheCameraOnlyInsideTheirSpans) {
    // Centre of a 16:9 view of 1920x1080 at zoom 2 (960x540), asked at shares (x, y),
    // kept inside the picture.
    struct Case {
        const char* name;
        OwnZoomBlock block;
        View held;                 // the view once eased in
        std::vector<int> held_at;  // frames that show it exactly
        bool eases_in, eases_out;
    };
    const std::vector<Case> cases = {
        {"in the middle", {2, 5, 2, 0.3, 0.4}, {2, 576, 432}, {145, 200, 275}, true, true},
        {"clamped to the picture", {3, 6, 2, 0.0, 1.0}, {2, 480, 810}, {205, 300, 335}, true, true},
        {"at the clip's start", {0, 2, 3, 0.5, 0.5}, {3, 960, 540}, {0, 1, 60, 95}, false, true},
        {"at the clip's end", {8, 12, 2.5, 0.6, 0.5}, {2.5, 1152, 540}, {505, 550, 599}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraPath smart = moving_path();
        CameraPath p = smart;
        apply_own_zoom_blocks(p, 60, {c.block}, kW, kH, 16.0 / 9.0);
        ASSERT_EQ(p.size(), smart.size());
        for (std::size_t j = 0; j < p.size(); ++j) {
            const double t = j / 60.0;
            if (t < c.block.start || t >= c.block.end) {
                EXPECT_EQ(p[j], smart[j]) << "outside, frame " << j;
            }
            // Every frame keeps the pointer where it was.
            EXPECT_EQ(p[j].cursor_x, smart[j].cursor_x);
            EXPECT_EQ(p[j].cursor_y, smart[j].cursor_y);
        }
        for (int j : c.held_at) {
            EXPECT_NEAR(p[j].zoom, c.held.zoom, 1e-9) << "frame " << j;
            EXPECT_NEAR(p[j].center_x, c.held.cx, 1e-6) << "frame " << j;
            EXPECT_NEAR(p[j].center_y, c.held.cy, 1e-6) << "frame " << j;
        }
        // The edges: from the automatic camera at the edge, half way 0.2 s in, the view
        // by 0.4 s.
        const int in = static_cast<int>(std::lround(c.block.start * 60));
        if (c.eases_in) {
            EXPECT_EQ(p[in], smart[in]);
            const double mid = std::exp((std::log(smart[in + 12].zoom) + std::log(c.held.zoom)) / 2);
            EXPECT_NEAR(p[in + 12].zoom, mid, 1e-9);
            EXPECT_NEAR(p[in + 6].zoom, smart[in + 6].zoom, std::abs(c.held.zoom - smart[in + 6].zoom) * 0.05);
            EXPECT_NEAR(p[in + 24].zoom, c.held.zoom, 1e-9);
        } else {
            EXPECT_NEAR(p[in].zoom, c.held.zoom, 1e-9);
        }
        const int last = std::min<int>(599, static_cast<int>(std::ceil(c.block.end * 60)) - 1);
        if (c.eases_out) {
            EXPECT_NEAR(p[last].zoom, smart[last].zoom, std::abs(c.held.zoom - smart[last].zoom) * 0.01);
            const int mid_f = static_cast<int>(std::lround(c.block.end * 60)) - 12;
            const double mid = std::exp((std::log(smart[mid_f].zoom) + std::log(c.held.zoom)) / 2);
            EXPECT_NEAR(p[mid_f].zoom, mid, 1e-9);
        } else {
            EXPECT_NEAR(p[last].zoom, c.held.zoom, 1e-9);
        }
    }
}

TEST(OwnZoomBlocks, ATrimmedClipHoldsTheViewFromItsCut) {
    // A stretch after a cut starting at 3 s: a block from the cut has nothing to come from.
    const CameraPath smart = moving_path();
    CameraPath p = smart;
    apply_own_zoom_blocks(p, 60, {{3, 5, 2, 0.5, 0.5}}, kW, kH, 16.0 / 9.0, 3.0, 7.0);
    EXPECT_NEAR(p[180].zoom, 2, 1e-9);
    EXPECT_EQ(p[179], smart[179]);
    EXPECT_NEAR(p[299].zoom, smart[299].zoom, 0.02);  // eases out before 5 s
}

TEST(OwnZoomBlocks, RowsOfWrongShapeOrOverlappingAreDropped) {
    test::LogCapture log("auto_zoom");
    const auto blocks = own_zoom_blocks({
        {6, 8, 2, 0.5, 0.5},
        {1, 3, 2.5, 1.5, -1},          // focus outside: clamped, kept
        {2.5, 4, 2, 0.5, 0.5},         // overlaps the one at 1-3 s
        {4, 4, 2, 0.5, 0.5},           // empty
        {5, 6, 0, 0.5, 0.5},           // no zoom
        {5, 6, NAN, 0.5, 0.5},         // not finite
        {5, 6, 2, 0.5},                // short
        {3, 6, 1.5, 0.2, 0.8},         // meets its neighbours: kept
    });
    const std::vector<OwnZoomBlock> want = {{1, 3, 2.5, 1, 0}, {3, 6, 1.5, 0.2, 0.8}, {6, 8, 2, 0.5, 0.5}};
    EXPECT_EQ(blocks, want);
    EXPECT_EQ(log.count("Own zoom block dropped (needs"), 4);
    EXPECT_EQ(log.count("Own zoom block 2.500-4.000 s dropped: it overlaps the block 1.000-3.000 s"), 1);

    // Dropped rows leave the automatic camera as it is.
    const CameraPath smart = moving_path();
    CameraPath p = smart;
    apply_own_zoom_blocks(p, 60, own_zoom_blocks({{4, 4, 2, 0.5, 0.5}, {1, 2}}), kW, kH, 16.0 / 9.0);
    EXPECT_EQ(p, smart);
}
