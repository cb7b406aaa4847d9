#include <gtest/gtest.h>

#include "compositing/composite.h"
#include "compositing/yuv.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

std::uint8_t px(const std::vector<std::uint8_t>& f, std::uint32_t w, std::uint32_t x, std::uint32_t y, int c = 0) {
    return f[(std::size_t{y} * w + x) * 3 + c];
}

struct StaticStyleScope {
    BackdropStyle saved = backdrop_style();
    explicit StaticStyleScope(BackdropStyle s) { set_backdrop_style(s); }
    ~StaticStyleScope() { set_backdrop_style(saved); }
};

CompositeParams panel(std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h, double sw, double sh) {
    CompositeParams p;
    p.crop = {0, 0, sw, sh};
    p.panel_x = x;
    p.panel_y = y;
    p.panel_w = w;
    p.panel_h = h;
    p.bg_kind = 1;
    p.has_bg = true;
    return p;
}

TEST(Composite, PanelOutsideTheFrameShowsOnlyTheBackdrop) {
    StaticStyleScope style({1, 0x102030, 0, std::nullopt, 180});
    auto src = test::pattern_rgb(40, 30);
    auto c = make_cpu_compositor(64, 48, 2);
    std::vector<std::uint8_t> out(64 * 48 * 3);
    ASSERT_TRUE(cpu_composite_frame(c, src, 40, 30, panel(100, 0, 40, 30, 40, 30), out, true));
    for (std::size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], 0x10);
        ASSERT_EQ(out[i + 1], 0x20);
        ASSERT_EQ(out[i + 2], 0x30);
    }
}

TEST(Composite, ClippedPanelShowsTheSamePartOfTheSource) {
    StaticStyleScope style({1, 0, 0, std::nullopt, 180});
    auto src = test::pattern_rgb(200, 100);
    auto wide = make_cpu_compositor(300, 100, 1);
    auto narrow = make_cpu_compositor(200, 100, 1);
    std::vector<std::uint8_t> ref(300 * 100 * 3), out(200 * 100 * 3);
    ASSERT_TRUE(cpu_composite_frame(wide, src, 200, 100, panel(0, 0, 200, 100, 200, 100), ref, true));
    ASSERT_TRUE(cpu_composite_frame(narrow, src, 200, 100, panel(-100, 0, 200, 100, 200, 100), out, true));
    int worst = 0;
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 100; ++x)
            worst = std::max(worst, std::abs(int(px(out, 200, x, y)) - int(px(ref, 300, x + 100, y))));
    EXPECT_LE(worst, 1);
}

TEST(Composite, RimAndRoundedCorners) {
    StaticStyleScope style({1, 0x000000, 0, std::nullopt, 180});
    std::vector<std::uint8_t> src(60 * 60 * 3, 100);
    auto c = make_cpu_compositor(80, 80, 1);
    std::vector<std::uint8_t> out(80 * 80 * 3);

    auto p = panel(10, 10, 60, 60, 60, 60);
    p.rim_alpha = 0.12f;
    ASSERT_TRUE(cpu_composite_frame(c, src, 60, 60, p, out, true));
    const auto lit = static_cast<std::uint8_t>(0.88f * 100 + 30.6f);  // integer part of 0.88c + 30.6
    EXPECT_EQ(px(out, 80, 10, 10), lit);
    EXPECT_EQ(px(out, 80, 69, 40), lit);
    EXPECT_EQ(px(out, 80, 40, 69), lit);
    EXPECT_EQ(px(out, 80, 11, 11), 100);
    EXPECT_EQ(px(out, 80, 9, 10), 0);

    p.corner_r = 24;
    p.rim_alpha = 0;
    ASSERT_TRUE(cpu_composite_frame(c, src, 60, 60, p, out, true));
    EXPECT_EQ(px(out, 80, 10, 10), 0);     // panel (0,0) is cut out
    EXPECT_EQ(px(out, 80, 34, 34), 100);   // panel (24,24) unchanged
    EXPECT_EQ(px(out, 80, 69, 69), 0);
    EXPECT_EQ(px(out, 80, 40, 10), 100);   // straight edge without rim
}

TEST(Composite, BlurredBackdropRefreshesEveryFifteenthFrame) {
    for (std::size_t subframes : {1u, 4u}) {
        auto c = make_cpu_compositor(64, 36, 1);
        std::vector<std::uint8_t> out(64 * 36 * 3);
        CompositeParams p = panel(100, 100, 10, 10, 64, 36);  // panel off-frame: out == backdrop
        p.bg_kind = 0;
        p.blur_radius = 2;
        p.bg_brightness = 1;
        std::vector<CompositeParams> subs(subframes, p);
        std::vector<int> refreshed;
        for (int frame = 0; frame < 31; ++frame) {
            const std::vector<std::uint8_t> src(64 * 36 * 3, static_cast<std::uint8_t>(10 + 7 * frame));
            ASSERT_TRUE(composite_motion_blur(c, src, 64, 36, subs, out));
            if (out[0] == src[0]) refreshed.push_back(frame);
        }
        EXPECT_EQ(refreshed, (std::vector<int>{0, 15, 30})) << subframes;
    }
}

// Drawing in two steps (backdrop first, then the frame) gives the frames one-by-one
// compositing gives, and the frames whose backdrop step changes nothing may be drawn
// together.
TEST(Composite, StepwiseDrawingMatchesWholeFrames) {
    const std::uint32_t sw = 64, sh = 36, ow = 48, oh = 28;
    auto whole = make_cpu_compositor(ow, oh, 2);
    auto steps = make_cpu_compositor(ow, oh, 2);
    std::vector<std::uint8_t> a(std::size_t{ow} * oh * 3), b(a.size()), b2(a.size());
    std::vector<int> changes;
    for (int frame = 0; frame < 32; ++frame) {
        const auto src = test::pattern_rgb(sw, sh, 1 + frame % 3);
        CompositeParams p = panel(4 + frame % 5, 3, 36, 20, 50, 30);
        p.crop.x = frame * 0.37;
        p.bg_kind = 0;
        p.blur_radius = 3;
        p.bg_brightness = 0.5f;
        p.corner_r = 4;
        p.rim_alpha = 0.2f;
        p.has_bg = frame % 7 != 3;  // some full-frame frames between panel ones
        ASSERT_TRUE(cpu_composite_frame(whole, src, sw, sh, p, a, true));
        if (backdrop_would_change(steps, p)) changes.push_back(frame);
        ASSERT_TRUE(advance_backdrop(steps, src, sw, sh, p));
        ASSERT_TRUE(draw_composite(steps, src, sw, sh, p, b));
        ASSERT_TRUE(draw_composite(steps, src, sw, sh, p, b2));  // drawing reads the compositor only
        ASSERT_EQ(a, b) << frame;
        ASSERT_EQ(b, b2) << frame;
    }
    // The blurred backdrop changes on every fifteenth panel frame (frames 3, 10, 17, 24
    // and 31 are full-frame ones and do not count).
    EXPECT_EQ(changes, (std::vector<int>{0, 18}));
}

// The decoder's yuv420p frame, read by the compositor as it is, draws exactly what its
// conversion to rgb24 draws: the resampler converts each row it reads over the columns
// its weights reach, from an even column, so every sampled pixel is the one the whole
// conversion gives. Crops reach the last row and column, begin at odd columns, enlarge
// and shrink; panels are clipped, rounded and rimmed over a blurred backdrop.
TEST(Composite, AYuv420pSourceDrawsWhatItsRgbConversionDraws) {
    const std::uint32_t sw = 96, sh = 54;
    std::vector<std::uint8_t> yuv(std::size_t{sw} * sh * 3 / 2);
    std::uint32_t seed = 7;
    for (auto& b : yuv) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(16 + (seed >> 23) % 225);
    }
    std::vector<std::uint8_t> rgb(std::size_t{sw} * sh * 3);
    ASSERT_TRUE(yuv420p_to_rgb24(yuv, sw, sh, rgb, 1));
    const SourceFrame as_yuv = SourceFrame::yuv(yuv, sw, sh), as_rgb = SourceFrame::rgb24(rgb, sw, sh);

    struct Case {
        const char* name;
        std::uint32_t ow, oh;
        CompositeParams p;
    };
    CompositeParams zoom_in;
    zoom_in.crop = {13.3, 7.6, 40.2, 22.6};
    CompositeParams to_the_corner;
    to_the_corner.crop = {55.25, 30.5, 40.75, 23.5};  // ends on the last column and row
    CompositeParams odd_column;
    odd_column.crop = {31, 9, 33, 19};
    CompositeParams shrink;
    shrink.crop = {0, 0, 96, 54};
    CompositeParams blurred = panel(-7, -3, 70, 40, 96, 54);
    blurred.crop = {5.5, 3.25, 81, 45.5};
    blurred.bg_kind = 0;
    blurred.blur_radius = 6;
    blurred.bg_brightness = 0.6f;
    blurred.corner_r = 6;
    blurred.rim_alpha = 0.25f;
    const Case cases[] = {
        {"zoomed in", 160, 90, zoom_in},
        {"to the last column and row", 150, 88, to_the_corner},
        {"from an odd column", 66, 38, odd_column},
        {"shrunk", 40, 22, shrink},
        {"clipped panel over a blurred backdrop", 96, 54, blurred},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 4u}) {
            auto from_yuv = make_cpu_compositor(c.ow, c.oh, threads);
            auto from_rgb = make_cpu_compositor(c.ow, c.oh, threads);
            std::vector<std::uint8_t> a(std::size_t{c.ow} * c.oh * 3), b(a.size());
            for (int frame = 0; frame < 2; ++frame) {  // the second draws over the kept backdrop
                ASSERT_TRUE(cpu_composite_frame(from_yuv, as_yuv, c.p, a, true)) << c.name;
                ASSERT_TRUE(cpu_composite_frame(from_rgb, as_rgb, c.p, b, true)) << c.name;
                ASSERT_EQ(a, b) << c.name << ", " << threads << " threads, frame " << frame;
            }
            std::vector<CompositeParams> subs(3, c.p);
            for (int i = 1; i < 3; ++i) subs[i].crop.x += 0.5 * i;
            ASSERT_TRUE(composite_motion_blur(from_yuv, as_yuv, subs, a)) << c.name;
            ASSERT_TRUE(composite_motion_blur(from_rgb, as_rgb, subs, b)) << c.name;
            ASSERT_EQ(a, b) << c.name << ", motion blur, " << threads << " threads";
        }
    }

    // A frame that is not the yuv420p it says it is is refused before anything is drawn.
    auto c = make_cpu_compositor(8, 8, 1);
    std::vector<std::uint8_t> out(8 * 8 * 3, 9);
    const std::vector<std::uint8_t> odd(7 * 5 * 3 / 2);
    EXPECT_FALSE(draw_composite(c, SourceFrame::yuv(std::span(yuv).first(yuv.size() - 1), sw, sh), zoom_in, out));
    EXPECT_FALSE(draw_composite(c, SourceFrame::yuv(odd, 7, 5), shrink, out));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 9; }));
}

TEST(Composite, MotionBlurAveragesSubframesWithRounding) {
    // Three one-pixel columns 10, 11, 11; each subframe shows one of them.
    std::vector<std::uint8_t> src = {10, 10, 10, 11, 11, 11, 11, 11, 11};
    auto c = make_cpu_compositor(1, 1, 1);
    std::vector<std::uint8_t> out(3);
    std::vector<CompositeParams> subs(3);
    for (int i = 0; i < 3; ++i) subs[i].crop = {double(i), 0, 1, 1};
    ASSERT_TRUE(composite_motion_blur(c, src, 3, 1, subs, out));
    EXPECT_EQ(out[0], 11);  // (32 + 1) / 3
    ASSERT_TRUE(composite_motion_blur(c, src, 3, 1, std::span(subs).first(1), out));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(composite_motion_blur(c, src, 3, 1, {}, out).error().message, "shutter: no subframes");
    std::vector<std::uint8_t> wrong(4);
    EXPECT_EQ(cpu_composite_frame(c, src, 3, 1, subs[0], wrong, true).error().message, "out buffer 4 != 1x1x3");
}

TEST(Composite, GradientBackdropFollowsTheCssAngle) {
    std::vector<std::uint8_t> buf(1 * 2 * 3);
    fill_static_backdrop(buf, 1, 2, {2, 0x000000, 0xc8c8c8, std::nullopt, 180});
    EXPECT_EQ(buf[0], 50);   // t = 0.25
    EXPECT_EQ(buf[3], 150);  // t = 0.75
    std::vector<std::uint8_t> row(2 * 1 * 3);
    fill_static_backdrop(row, 2, 1, {2, 0x000000, 0xc8c8c8, 0x640000, 90});
    EXPECT_EQ(row[0], 50);  // left: half way to the middle colour's red 100
    EXPECT_EQ(row[4], 100); // right, green: from middle 0 half way to 200
}

}  // namespace
}  // namespace velkaro::compositing
