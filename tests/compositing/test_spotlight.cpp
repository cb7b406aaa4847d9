#include <gtest/gtest.h>

#include "compositing/redact.h"
#include "compositing/spotlight.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

TEST(SpotSeg, ReadForms) {
    auto s = read_spot_seg(Json::parse("[1.5, 3]"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->start, 1.5);
    EXPECT_EQ(s->mode, "follow");
    EXPECT_EQ(s->radius, 0.2);
    EXPECT_EQ(s->dim, 0.7);
    EXPECT_EQ(s->feather, 0.01);
    EXPECT_FALSE(read_spot_seg(Json::parse("[1.5]")));
    EXPECT_FALSE(read_spot_seg(Json::parse("[0,1,\"follow\",null,null,0.2,0.7,0,0.01,5]")));
    auto o = read_spot_seg(Json::parse(R"({"end":2,"start":1,"x":null,"y":0.25,"mode":"fixed","other":{}})"));
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->x);
    EXPECT_EQ(*o->y, 0.25);
    EXPECT_EQ(read_spot_seg(Json::parse(R"({"start":1})")).error().message, "missing field `end`");
    EXPECT_FALSE(read_spot_seg(Json::parse(R"({"start":1,"end":2,"dim":null})")));
    EXPECT_FALSE(read_spot_seg(Json::parse(R"({"start":1,"end":2,"mode":3})")));
}

TEST(SpotTrackResolve, ModesAndClamps) {
    const std::vector<double> t = {0.5, 1.0, 1.1, 1.2, 5.0}, xs = {1, 100, 102, 400, 9}, ys = {1, 100, 100, 100, 9};
    auto track = [&](std::string mode, SpotSeg s = {}) {
        s.start = 1;
        s.end = 2;
        s.mode = std::move(mode);
        return resolve_spot_track(s, t, xs, ys, 1000, 500);
    };
    auto screen = track("screen");
    EXPECT_TRUE(screen.screen);
    EXPECT_EQ(screen.radius_px, 0);
    ASSERT_EQ(screen.pts.size(), 1u);
    EXPECT_EQ(screen.pts[0].x, 500);

    SpotSeg fixed;
    fixed.x = 2;
    auto f = track("fixed", fixed);
    EXPECT_EQ(f.pts[0].x, 1000);
    EXPECT_EQ(f.pts[0].y, 250);

    auto lock = track("lock");
    ASSERT_EQ(lock.pts.size(), 3u);
    EXPECT_EQ(lock.pts[2].x, 400);

    auto follow = track("Follow");  // any other text follows with dead zone and lag
    ASSERT_EQ(follow.pts.size(), 3u);
    EXPECT_EQ(follow.pts[0].x, 100);   // first sample exactly
    EXPECT_EQ(follow.pts[1].x, 100);   // within 0.55 * 100 px: the circle stays
    EXPECT_GT(follow.pts[2].x, 100);
    EXPECT_LT(follow.pts[2].x, 400 - 55);

    SpotSeg big;
    big.radius = 5;
    big.dim = -1;
    auto b = track("follow", big);
    EXPECT_EQ(b.radius_px, 750);
    EXPECT_EQ(b.dim, 0);

    SpotSeg none;
    none.start = 3;
    none.end = 4;
    auto empty = resolve_spot_track(none, t, xs, ys, 1000, 500);
    ASSERT_EQ(empty.pts.size(), 1u);
    EXPECT_EQ(empty.pts[0].t, 3);
    EXPECT_EQ(empty.pts[0].x, 500);
}

TEST(SpotlightCommand, PayloadRules) {
    EXPECT_EQ(*spotlight_track(Json::parse(R"({"segs":[],"srcW":"x"})")), Json::array());
    auto missing = spotlight_track(Json::parse(R"({"times":[]})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("the spotlight segments do not read: ", 0), 0u);
    auto r = spotlight_track(Json::parse(
        R"({"payload":{"segs":[{"start":0,"end":2,"mode":"lock"}],"times":[0,"a",1],"xs":[5,6],"ys":[7,8],"srcW":0}})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)[0]["pts"], Json::parse("[[0,5,7],[1,6,8]]"));
    EXPECT_EQ((*r)[0]["radius_px"], 0.2 * 1080);
    EXPECT_EQ(r->dump().find("\"start\":0"), 2u);
    // A nested payload that is not an object is ignored.
    auto plain = spotlight_track(Json::parse(R"({"payload":3,"segs":[[0,1,"screen"]],"srcW":0})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[0]["pts"][0][1], 0.5);
}

TEST(SpotlightDraw, DimTableAndBlend) {
    BlurScratch scratch;
    std::vector<std::uint8_t> f(20 * 20 * 3, 255);
    dim_blur_frame(f, 20, 20, 0.5f, 0.4f, 1.0f, scratch);
    EXPECT_EQ(f[0], 127);
    auto pic = test::pattern_rgb(40, 30);
    auto copy = pic;
    dim_blur_frame(copy, 40, 30, 0.0f, 10.0f, 0.005f, scratch);  // no blur, no dim
    EXPECT_EQ(copy, pic);
    dim_blur_frame(copy, 40, 30, 0.0f, 10.0f, 1.0f, scratch);
    EXPECT_EQ(copy, scratch.blurred);
    std::vector<std::uint8_t> short_frame(10, 200);
    dim_blur_frame(short_frame, 20, 20, 1.0f, 0, 1, scratch);
    EXPECT_EQ(short_frame, std::vector<std::uint8_t>(10, 200));
}

TEST(SpotlightDraw, InnerDiscUntouchedOutsideDimmed) {
    BlurScratch scratch;
    for (float blur : {0.0f, 6.0f}) {
        auto f = test::pattern_rgb(64, 48);
        const auto before = f;
        draw_spotlight(f, 64, 48, 32, 24, 12, 0.25f, 0.5f, blur, 1.0f, scratch);
        const float r_in = 12 * 0.75f;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const float d = std::hypot(x + 0.5f - 32, y + 0.5f - 24);
                const std::size_t at = (y * 64 + x) * 3;
                if (d <= r_in) {
                    ASSERT_EQ(f[at], before[at]) << x << "," << y << " blur " << blur;
                }
            }
        const std::size_t corner = 0;
        if (blur == 0) {
            EXPECT_EQ(f[corner], before[corner] / 2);
        }
        EXPECT_LE(f[corner], before[corner]);
    }
    std::vector<std::uint8_t> g(16 * 16 * 3, 200);
    draw_spotlight(g, 16, 16, 8, 8, 0.5f, 0, 0.9f, 0, 1, scratch);  // radius 0.5: nothing on the plain path
    EXPECT_EQ(g, std::vector<std::uint8_t>(16 * 16 * 3, 200));
}

TEST(BoxBlurRgb, EdgesRepeatAndConstantsStay) {
    std::vector<std::uint8_t> flat(5 * 4 * 3, 77), work(flat.size());
    box_blur_rgb(flat.data(), work.data(), 5, 4, 2);
    EXPECT_EQ(flat, std::vector<std::uint8_t>(5 * 4 * 3, 77));
    std::vector<std::uint8_t> thin = {1, 2, 3, 200, 200, 200}, w2(6);
    box_blur_rgb(thin.data(), w2.data(), 1, 2, 1);
    EXPECT_EQ(thin, (std::vector<std::uint8_t>{1, 2, 3, 200, 200, 200}));
}

std::uint8_t pixel_at(const std::vector<std::uint8_t>& f, int w, int x, int y, int c = 0) { return f[(y * w + x) * 3 + c]; }

TEST(Redaction, SolidBoxEdgeAndOpacity) {
    std::vector<std::uint8_t> f(40 * 40 * 3, 0);
    RedactBox b{20, 20, 10, 10, 0, 0, 0, 0, 1};
    draw_redactions(f, 40, 40, b, redact_solid(255, 128, 0));
    EXPECT_EQ(pixel_at(f, 40, 15, 15), 255);
    EXPECT_EQ(pixel_at(f, 40, 15, 15, 1), 128);
    EXPECT_EQ(pixel_at(f, 40, 24, 24), 255);
    EXPECT_GT(pixel_at(f, 40, 25, 20), 0);  // the 1-pixel edge outside is blended
    EXPECT_LT(pixel_at(f, 40, 25, 20), 255);
    EXPECT_EQ(pixel_at(f, 40, 27, 20), 0);

    std::vector<std::uint8_t> g(10 * 10 * 3, 0);
    draw_redactions(g, 10, 10, {5, 5, 4, 4, 0, 0, 0, 0, 0.5}, redact_solid(255, 255, 255));
    EXPECT_EQ(pixel_at(g, 10, 5, 5), 128);
    auto untouched = g;
    draw_redactions(g, 10, 10, {5, 5, 0.5, 4, 0, 0, 0, 0, 1}, redact_solid(255, 255, 255));
    draw_redactions(g, 10, 10, {5, 5, 4, 4, 0, 0, 0, 0, 0.004}, redact_solid(255, 255, 255));
    draw_redactions(g, 10, 10, {50, 50, 4, 4, 0, 0, 0, 0, 1}, redact_solid(255, 255, 255));
    EXPECT_EQ(g, untouched);
}

TEST(Redaction, RotationAndRoundCorners) {
    std::vector<std::uint8_t> f(300 * 300 * 3, 0);
    draw_redactions(f, 300, 300, {150, 150, 200, 100, 90, 0, 0, 0, 1}, redact_solid(255, 0, 0));
    EXPECT_EQ(pixel_at(f, 300, 150, 60), 255);   // turned upright: 100 wide, 200 high
    EXPECT_EQ(pixel_at(f, 300, 60, 150), 0);
    std::vector<std::uint8_t> d(100 * 100 * 3, 0);
    draw_redactions(d, 100, 100, {50, 50, 60, 60, 0, 0, 0.9, 0, 1}, redact_solid(255, 0, 0));  // radius 0.5: a disc
    EXPECT_EQ(pixel_at(d, 100, 50, 50), 255);
    EXPECT_EQ(pixel_at(d, 100, 22, 22), 0);
}

TEST(Redaction, MosaicAndBlurFillFromThePicture) {
    auto f = test::pattern_rgb(60, 60);
    auto m = f;
    draw_redactions(m, 60, 60, {30, 30, 20, 20, 0, 0, 0, 5, 1}, kRedactMosaic);
    // Pixels of one block share one colour.
    EXPECT_EQ(pixel_at(m, 60, 22, 22), pixel_at(m, 60, 23, 22));
    EXPECT_EQ(pixel_at(m, 60, 0, 0), pixel_at(f, 60, 0, 0));
    auto bl = f;
    draw_redactions(bl, 60, 60, {30, 30, 20, 20, 0, 0, 0, 3, 1}, kRedactBlur);
    EXPECT_NE(bl, f);
    EXPECT_EQ(pixel_at(bl, 60, 0, 0), pixel_at(f, 60, 0, 0));
}

}  // namespace
}  // namespace velkaro::compositing
