#include <gtest/gtest.h>

#include <cmath>

#include "compositing/annotate.h"

namespace velkaro::compositing {
namespace {

TEST(HexRgb, Table) {
    EXPECT_EQ(parse_hex_rgb("  #1A2b3C "), (Rgb{26, 43, 60}));
    EXPECT_EQ(parse_hex_rgb("1a2b3c"), (Rgb{26, 43, 60}));
    EXPECT_EQ(parse_hex_rgb("\xC2\xA0#1a2b3c\xE3\x80\x80"), (Rgb{26, 43, 60}));  // no-break and ideographic spaces
    EXPECT_EQ(parse_hex_rgb("##1a2b3c"), (Rgb{26, 43, 60}));
    EXPECT_FALSE(parse_hex_rgb("#1a2b3"));
    EXPECT_FALSE(parse_hex_rgb("#1a2b3c4"));
    EXPECT_FALSE(parse_hex_rgb("#1a2g3c"));
}

struct Box {
    double minx, maxx, miny, maxy;
    std::size_t points;
};
Box bounds(const std::vector<Contour>& cs) {
    Box b{1e9, -1e9, 1e9, -1e9, 0};
    for (const auto& c : cs)
        for (const auto& p : c) {
            b.minx = std::min(b.minx, p.x);
            b.maxx = std::max(b.maxx, p.x);
            b.miny = std::min(b.miny, p.y);
            b.maxy = std::max(b.maxy, p.y);
            ++b.points;
        }
    return b;
}

TEST(DigitOutlines, LayoutSizes) {
    auto seven = layout_digit_outlines(7, 50, 40, 20);
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_EQ(seven[0].size(), 8u);
    auto b = bounds(seven);
    EXPECT_NEAR(b.maxx - b.minx, 14.034, 0.05);
    EXPECT_NEAR(b.maxy - b.miny, 20, 1e-9);
    EXPECT_NEAR((b.minx + b.maxx) / 2, 50, 1e-9);
    EXPECT_NEAR((b.miny + b.maxy) / 2, 40, 1e-9);

    auto wide = bounds(layout_digit_outlines(1234567890, 0, 0, 20));
    EXPECT_NEAR(wide.maxx - wide.minx, 30, 1e-9);

    const std::size_t contours[10] = {2, 1, 1, 1, 2, 1, 2, 1, 3, 2};
    for (std::uint32_t d = 0; d < 10; ++d) EXPECT_EQ(layout_digit_outlines(d, 0, 0, 10).size(), contours[d]) << d;
}

TEST(DigitOutlines, SignedDistance) {
    auto zero = layout_digit_outlines(0, 100, 100, 40);
    EXPECT_GT(signed_distance_to_outlines(zero, 100, 100), 0);  // the hole
    auto b = bounds(zero);
    EXPECT_LT(signed_distance_to_outlines(zero, b.minx + 3, 100), 0);  // in the left stroke
    std::vector<Contour> square = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
    EXPECT_DOUBLE_EQ(signed_distance_to_outlines(square, 5, 0), 0);
    EXPECT_DOUBLE_EQ(signed_distance_to_outlines(square, 5, 3), -3);
    EXPECT_DOUBLE_EQ(signed_distance_to_outlines(square, 5, -2), 2);
}

TEST(Spans, Merge) {
    auto m = merge_spans({{5, 9}, {0, 2}, {3, 4}, {12, 11}, {20, 25}, {8, 15}});
    EXPECT_EQ(m, (std::vector<Span>{{0, 15}, {20, 25}}));
}

TEST(Ellipse, ClosestPoint) {
    auto c = closest_point_on_ellipse(0, 50, 30, 20);
    EXPECT_NEAR(c.x, 0, 1e-6);
    EXPECT_NEAR(c.y, 20, 1e-6);
    auto d = closest_point_on_ellipse(-40, 0, 30, 20);
    EXPECT_NEAR(d.x, -30, 1e-6);
    auto e = closest_point_on_ellipse(25, 25, 30, 30);  // a circle: along the ray
    EXPECT_NEAR(e.x, 30 / std::sqrt(2.0), 1e-6);
}

TEST(BadgeLayout, StrokeCornerAndClamp) {
    auto l = layout_number_badge(500, 500, 200, 100, 1920, 1080, std::nullopt, std::string("tl"), 3u, false,
                                 std::nullopt, false);
    EXPECT_NEAR(l.shape.stroke, 6.48, 1e-9);
    ASSERT_TRUE(l.badge);
    EXPECT_LT(l.badge->cx, 500 - 100);
    EXPECT_LT(l.badge->cy, 500 - 50);
    for (const char* code : {"br", "xx", "top-left"}) {
        auto r = layout_number_badge(500, 500, 200, 100, 1920, 1080, 0.05, std::string(code), 3u, false, std::nullopt,
                                     false);
        EXPECT_NEAR(r.shape.stroke, 0.02 * 1080, 1e-9);
        EXPECT_GT(r.badge->cx, 600) << code;
        EXPECT_GT(r.badge->cy, 550) << code;
    }
    auto small = layout_number_badge(50, 50, 10, 10, 200, 200, std::nullopt, std::string("tl"), 1u, false, std::nullopt, false);
    EXPECT_EQ(small.shape.stroke, 1.5);
    EXPECT_GE(small.badge->cx, small.badge->r + small.badge->ring);
    auto none = layout_number_badge(50, 50, 10, 10, 200, 200, std::nullopt, std::string("tl"), 0u, false, std::nullopt, false);
    EXPECT_FALSE(none.badge);
    auto hidden = layout_number_badge(80, 90, 10, 10, 200, 200, std::nullopt, std::nullopt, 12u, true, std::nullopt, false);
    EXPECT_EQ(hidden.shape.kind, 2);
    ASSERT_TRUE(hidden.badge);
    EXPECT_EQ(hidden.badge->cx, 80);
}

std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return std::vector<std::uint8_t>(std::size_t{w} * h * 3, v);
}
std::uint8_t annotated_px(const std::vector<std::uint8_t>& f, std::uint32_t w, int x, int y, int c = 0) {
    return f[(std::size_t(y) * w + x) * 3 + c];
}

TEST(ShapeMarks, BoxRevealAndBadgeContrast) {
    const std::uint32_t W = 200, H = 200;
    ShapeMark box{100, 100, 50, 50, 4, 6, 0};
    auto full = frame(W, H, 0);
    draw_shape_marks(full.data(), full.size(), W, H, box, std::nullopt, "#ff0000", 1, 1);
    EXPECT_EQ(annotated_px(full, W, 100, 47), 255);   // top band
    EXPECT_EQ(annotated_px(full, W, 100, 152), 255);  // bottom band
    EXPECT_EQ(annotated_px(full, W, 100, 100), 0);    // inside the region
    auto none = frame(W, H, 0);
    draw_shape_marks(none.data(), none.size(), W, H, box, std::nullopt, "#ff0000", 1, 0);
    EXPECT_EQ(none, frame(W, H, 0));
    auto half = frame(W, H, 0);
    draw_shape_marks(half.data(), half.size(), W, H, box, std::nullopt, "#ff0000", 1, 0.5);
    EXPECT_EQ(annotated_px(half, W, 100, 47), 255);   // top edge drawn
    EXPECT_EQ(annotated_px(half, W, 152, 100), 255);  // right edge drawn
    EXPECT_EQ(annotated_px(half, W, 100, 152), 0);    // bottom edge not yet
    EXPECT_EQ(annotated_px(half, W, 47, 100), 0);     // left edge not yet

    NumberBadge badge{layout_digit_outlines(8, 100, 100, 30), 100, 100, 30, 3};
    for (auto [colour, grey] : {std::pair{"#FFFF00", 17}, {"#FF3B30", 255}, {"junk", 255}}) {
        auto f = frame(W, H, 128);
        draw_shape_marks(f.data(), f.size(), W, H, std::nullopt, badge, colour, 1, 1);
        EXPECT_EQ(annotated_px(f, W, 100, 100 - 32), grey) << colour;  // the ring
    }
    auto early = frame(W, H, 128);
    draw_shape_marks(early.data(), early.size(), W, H, box, badge, "#FF3B30", 1, 0.7);
    EXPECT_EQ(annotated_px(early, W, 100, 100 - 32), 128);  // badge still invisible at 0.7
}

TEST(ShapeMarks, EllipseBand) {
    const std::uint32_t W = 120, H = 120;
    auto f = frame(W, H, 0);
    draw_shape_marks(f.data(), f.size(), W, H, ShapeMark{60, 60, 40, 20, 0, 4, 1}, std::nullopt, "#00ff00", 1, 1);
    EXPECT_EQ(annotated_px(f, W, 102, 60, 1), 255);
    EXPECT_EQ(annotated_px(f, W, 60, 38, 1), 255);
    EXPECT_EQ(annotated_px(f, W, 60, 60, 1), 0);
    EXPECT_EQ(annotated_px(f, W, 5, 5, 1), 0);
}

TEST(Arrow, ShaftHeadAndRules) {
    const std::uint32_t W = 100, H = 60;
    ArrowItem a{{10, 30}, {70, 30}, {90, 30}, {70, 20}, {70, 40}, 6};
    auto f = frame(W, H, 0);
    draw_stroke_item(f.data(), f.size(), W, H, a, "#ffffff", 1);
    EXPECT_EQ(annotated_px(f, W, 40, 30), 255);
    EXPECT_EQ(annotated_px(f, W, 80, 30), 255);  // inside the head
    EXPECT_EQ(annotated_px(f, W, 40, 40), 0);
    EXPECT_EQ(annotated_px(f, W, 5, 30), 0);
    auto faint = frame(W, H, 0);
    draw_stroke_item(faint.data(), faint.size(), W, H, a, "#ffffff", 0.004);
    EXPECT_EQ(faint, frame(W, H, 0));
    ArrowItem bad = a;
    bad.tip.x = std::nan("");
    draw_stroke_item(faint.data(), faint.size(), W, H, bad, "#ffffff", 1);
    EXPECT_EQ(faint, frame(W, H, 0));
    auto dflt = frame(W, H, 0);
    ArrowItem dot{{50, 30}, {50, 30}, {50, 30}, {50, 30}, {50, 30}, 10};
    draw_stroke_item(dflt.data(), dflt.size(), W, H, dot, "nope", 1);
    EXPECT_EQ(annotated_px(dflt, W, 50, 30, 0), 255);
    EXPECT_EQ(annotated_px(dflt, W, 50, 30, 1), 59);
    EXPECT_EQ(annotated_px(dflt, W, 50, 37), 0);
}

TEST(LeadLine, DotsSegmentsAndAlpha) {
    const std::uint32_t W = 100, H = 60;
    LeadLine line{{{10, 10, Point2{90, 50}}, {90, 50, std::nullopt}}, 2, 4};
    auto f = frame(W, H, 255);
    draw_lead_line(f.data(), f.size(), W, H, line, "bad colour", 1, 1);
    EXPECT_EQ(annotated_px(f, W, 10, 10), 0);
    EXPECT_EQ(annotated_px(f, W, 50, 30), 0);  // on the segment
    EXPECT_EQ(annotated_px(f, W, 50, 10), 255);
    auto g = frame(W, H, 255);
    draw_lead_line(g.data(), g.size(), W, H, line, "#000000", 0, 1);
    EXPECT_EQ(g, frame(W, H, 255));
    LeadLine tiny{{{30.5, 30.5, std::nullopt}}, 1, 0};
    draw_lead_line(g.data(), g.size(), W, H, tiny, "#000000", 1, 1);
    EXPECT_LT(annotated_px(g, W, 30, 30), 255);
}

}  // namespace
}  // namespace velkaro::compositing
