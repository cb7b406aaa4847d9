#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "compositing/yuv.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

using test::compare_bytes;

std::vector<std::uint8_t> yuv_solid(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    std::vector<std::uint8_t> b(std::size_t{w} * h, y);
    b.resize(b.size() + std::size_t{w / 2} * (h / 2), u);
    b.resize(b.size() + std::size_t{w / 2} * (h / 2), v);
    return b;
}

TEST(Yuv, MatrixEndPointsAndClamping) {
    struct Case {
        std::uint8_t y, u, v;
        std::uint8_t r, g, b;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {255, 255, 255, 255, 125, 255},  // clamps, never wraps
        {0, 0, 0, 0, 135, 0},
    };
    for (const auto& c : cases) {
        auto yuv = yuv_solid(2, 2, c.y, c.u, c.v);
        std::vector<std::uint8_t> rgb(12);
        ASSERT_TRUE(yuv420p_to_rgb24(yuv, 2, 2, rgb, 4));
        EXPECT_EQ(rgb[0], c.r) << int(c.y);
        EXPECT_EQ(rgb[1], c.g) << int(c.y);
        EXPECT_EQ(rgb[2], c.b) << int(c.y);
    }
}

TEST(Yuv, Nv12RangeEndPoints) {
    struct Case {
        std::uint8_t grey;
        bool limited;
        std::uint8_t y;
    } cases[] = {{255, false, 255}, {0, false, 0}, {255, true, 235}, {0, true, 16}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> rgb(4 * 4 * 3, c.grey), nv(4 * 4 * 3 / 2);
        ASSERT_TRUE(rgb24_to_nv12(rgb, 4, 4, nv, 2, c.limited));
        EXPECT_EQ(nv[0], c.y);
        EXPECT_EQ(nv[16], 128);
        EXPECT_EQ(nv[17], 128);
    }
}

TEST(Yuv, RefusesBadSizesWithoutWriting) {
    std::vector<std::uint8_t> rgb(3 * 2 * 3, 7), yuv(9, 0);
    auto r = yuv420p_to_rgb24(yuv, 3, 2, rgb, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "4:2:0 needs an even non-zero size, got 3x2");
    EXPECT_EQ(yuv420p_to_rgb24(yuv, 0, 2, rgb, 1).error().message, "4:2:0 needs an even non-zero size, got 0x2");

    std::vector<std::uint8_t> short_yuv(4 * 4 * 3 / 2 - 1), out(4 * 4 * 3, 7);
    r = yuv420p_to_rgb24(short_yuv, 4, 4, out, 1);
    EXPECT_EQ(r.error().message, "yuv420p buffer 23 != 4x4x1.5");
    EXPECT_EQ(out, std::vector<std::uint8_t>(48, 7));

    std::vector<std::uint8_t> good_yuv(24), small_rgb(47);
    EXPECT_EQ(yuv420p_to_rgb24(good_yuv, 4, 4, small_rgb, 1).error().message, "rgb24 buffer 47 != 4x4x3");
    std::vector<std::uint8_t> nv(23);
    EXPECT_EQ(rgb24_to_nv12(out, 4, 4, nv, 1, true).error().message, "nv12 buffer 23 != 4x4x1.5");
    EXPECT_EQ(rgb24_to_nv12(small_rgb, 4, 4, nv, 1, true).error().message, "rgb24 buffer 47 != 4x4x3");
}

TEST(Yuv, BandCountDoesNotChangeTheResult) {
    const std::uint32_t w = 38, h = 10;  // h = 10 with 4 threads: bands of 4, 4, 2 rows
    auto rgb = test::pattern_rgb(w, h);
    std::vector<std::uint8_t> nv1(w * h * 3 / 2), nvn(w * h * 3 / 2);
    ASSERT_TRUE(rgb24_to_nv12(rgb, w, h, nv1, 1, true));
    for (unsigned threads : {0u, 4u, 100u}) {
        ASSERT_TRUE(rgb24_to_nv12(rgb, w, h, nvn, threads, true));
        EXPECT_EQ(nv1, nvn) << threads;
        std::vector<std::uint8_t> back1(w * h * 3), backn(w * h * 3);
        ASSERT_TRUE(yuv420p_to_rgb24(std::vector<std::uint8_t>(w * h * 3 / 2, 100), w, h, back1, 1));
        ASSERT_TRUE(yuv420p_to_rgb24(std::vector<std::uint8_t>(w * h * 3 / 2, 100), w, h, backn, threads));
        EXPECT_EQ(back1, backn);
    }
}

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 23);
    }
    return v;
}

// Rows are worked in vector steps of many pixels with a per-pixel tail; a wide frame must
// give every pixel what its own 2x2 block gives alone, in either range. The widths: one
// vector step and a tail of 2, two steps and 2, several steps and a tail of 6.
TEST(Yuv, WideRowsAgreeWithTheirTwoByTwoBlocks) {
    struct Case {
        std::uint32_t w;
        bool limited;
    } cases[] = {{18, true}, {34, false}, {134, true}, {134, false}};
    for (const auto [w, limited] : cases) {
        SCOPED_TRACE(::testing::Message() << w << (limited ? " limited" : " full"));
        const std::uint32_t h = 4;
        const std::size_t ys = std::size_t{w} * h, cs = ys / 4;
        const auto yuv = noise(ys * 3 / 2, 7);
        const auto rgb = noise(ys * 3, 11);
        std::vector<std::uint8_t> wide_rgb(ys * 3), wide_i420(ys * 3 / 2);
        ASSERT_TRUE(yuv420p_to_rgb24(yuv, w, h, wide_rgb, 2));
        ASSERT_TRUE(rgb24_to_i420(rgb, w, h, wide_i420, 2, limited));
        for (std::uint32_t by = 0; by < h; by += 2)
            for (std::uint32_t bx = 0; bx < w; bx += 2) {
                const std::size_t c = (by / 2) * (w / 2) + bx / 2;
                std::vector<std::uint8_t> block_yuv = {yuv[by * w + bx], yuv[by * w + bx + 1], yuv[(by + 1) * w + bx],
                                                       yuv[(by + 1) * w + bx + 1], yuv[ys + c], yuv[ys + cs + c]};
                std::vector<std::uint8_t> block_rgb(12), block_out(12), block_i420(6);
                for (int r = 0; r < 2; ++r)
                    std::copy_n(&rgb[((by + r) * w + bx) * 3], 6, &block_rgb[r * 6]);
                ASSERT_TRUE(yuv420p_to_rgb24(block_yuv, 2, 2, block_out, 1));
                ASSERT_TRUE(rgb24_to_i420(block_rgb, 2, 2, block_i420, 1, limited));
                for (int r = 0; r < 2; ++r) {
                    for (int k = 0; k < 6; ++k)
                        ASSERT_EQ(wide_rgb[((by + r) * w + bx) * 3 + k], block_out[r * 6 + k]) << bx << "," << by;
                    for (int k = 0; k < 2; ++k)
                        ASSERT_EQ(wide_i420[(by + r) * w + bx + k], block_i420[r * 2 + k]) << bx << "," << by;
                }
                ASSERT_EQ(wide_i420[ys + c], block_i420[4]) << bx << "," << by;
                ASSERT_EQ(wide_i420[ys + cs + c], block_i420[5]) << bx << "," << by;
            }
    }
}

// The BT.709 limited-range codes of the primaries, black and white.
TEST(Yuv, I420GivesTheBt709CodesOfThePrimaries) {
    struct Case {
        std::uint8_t r, g, b;
        std::uint8_t y, u, v;
    } cases[] = {
        {255, 0, 0, 63, 102, 240}, {0, 255, 0, 173, 42, 26}, {0, 0, 255, 32, 240, 118},
        {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},
    };
    const std::uint32_t w = 130, h = 2;
    for (const auto& c : cases) {
        std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3), out(std::size_t{w} * h * 3 / 2);
        for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = c.r, rgb[i + 1] = c.g, rgb[i + 2] = c.b;
        ASSERT_TRUE(rgb24_to_i420(rgb, w, h, out, 1, true));
        const std::size_t ys = std::size_t{w} * h;
        EXPECT_EQ(std::count(out.begin(), out.begin() + ys, c.y), std::ptrdiff_t(ys)) << int(c.r) << int(c.g) << int(c.b);
        EXPECT_EQ(std::count(out.begin() + ys, out.begin() + ys * 5 / 4, c.u), std::ptrdiff_t(ys / 4));
        EXPECT_EQ(std::count(out.begin() + ys * 5 / 4, out.end(), c.v), std::ptrdiff_t(ys / 4));
    }
}

TEST(Yuv, I420IsNv12WithPlanarChroma) {
    const std::uint32_t w = 70, h = 6;
    const std::size_t ys = std::size_t{w} * h, cs = ys / 4;
    const auto rgb = noise(ys * 3, 3);
    for (bool limited : {false, true}) {
        std::vector<std::uint8_t> nv(ys * 3 / 2), planar(ys * 3 / 2);
        ASSERT_TRUE(rgb24_to_nv12(rgb, w, h, nv, 3, limited));
        ASSERT_TRUE(rgb24_to_i420(rgb, w, h, planar, 3, limited));
        EXPECT_TRUE(std::equal(nv.begin(), nv.begin() + ys, planar.begin()));
        for (std::size_t i = 0; i < cs; ++i) {
            ASSERT_EQ(nv[ys + 2 * i], planar[ys + i]) << i;
            ASSERT_EQ(nv[ys + 2 * i + 1], planar[ys + cs + i]) << i;
        }
    }
    std::vector<std::uint8_t> small(ys * 3 / 2 - 1);
    EXPECT_EQ(rgb24_to_i420(rgb, w, h, small, 1, true).error().message, "i420 buffer 629 != 70x6x1.5");
}

// FFmpeg's own conversion of the same frames is the peer; its chroma filtering differs
// from the 2x2 block rule, so edges may differ by a few levels.
struct PeerCase {
    std::uint32_t w, h;
};

class YuvPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(YuvPeer, Yuv420pToRgbMatchesFfmpeg) {
    const auto [w, h] = GetParam();
    test::TempDir dir;
    auto gen = test::run_program({"ffmpeg", "-hide_banner", "-v", "error", "-f", "lavfi", "-i",
                                  fmt::format("testsrc2=size={}x{}:rate=1", w, h), "-frames:v", "1", "-pix_fmt",
                                  "yuv420p", "-f", "rawvideo", "pipe:1"});
    ASSERT_EQ(gen.exit_code, 0) << gen.err;
    test::write_bytes(dir / "f.yuv", gen.out);
    auto peer = test::run_program({"ffmpeg", "-hide_banner", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                   "-s", fmt::format("{}x{}", w, h), "-i", (dir / "f.yuv").string(), "-vf",
                                   "scale=in_color_matrix=bt601:in_range=tv:flags=neighbor+accurate_rnd+full_chroma_int",
                                   "-pix_fmt", "rgb24", "-f", "rawvideo", "pipe:1"});
    ASSERT_EQ(peer.exit_code, 0) << peer.err;
    std::vector<std::uint8_t> ours(std::size_t{w} * h * 3);
    ASSERT_TRUE(yuv420p_to_rgb24(gen.out, w, h, ours, 3));
    auto d = compare_bytes(ours, peer.out, 2);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LT(d.share_over, 0.05);
}

TEST_P(YuvPeer, RgbToNv12MatchesFfmpeg) {
    const auto [w, h] = GetParam();
    test::TempDir dir;
    auto rgb = test::pattern_rgb(w, h, 2);
    test::write_bytes(dir / "f.rgb", rgb);
    for (bool limited : {false, true}) {
        auto peer = test::run_program(
            {"ffmpeg", "-hide_banner", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
             fmt::format("{}x{}", w, h), "-i", (dir / "f.rgb").string(), "-vf",
             fmt::format("scale=out_color_matrix=bt709:out_range={}:flags=accurate_rnd+full_chroma_int",
                         limited ? "tv" : "pc"),
             "-pix_fmt", "nv12", "-f", "rawvideo", "pipe:1"});
        ASSERT_EQ(peer.exit_code, 0) << peer.err;
        std::vector<std::uint8_t> ours(std::size_t{w} * h * 3 / 2);
        ASSERT_TRUE(rgb24_to_nv12(rgb, w, h, ours, 4, limited));
        // Luma is per pixel and must agree closely; chroma within a few levels.
        std::vector<std::uint8_t> ly(ours.begin(), ours.begin() + w * h), py(peer.out.begin(), peer.out.begin() + w * h);
        auto dy = compare_bytes(ly, py, 1);
        EXPECT_LE(dy.max, 2) << limited;
        EXPECT_LT(dy.mean, 0.6) << limited;
        std::vector<std::uint8_t> lc(ours.begin() + w * h, ours.end()), pc(peer.out.begin() + w * h, peer.out.end());
        auto dc = compare_bytes(lc, pc, 3);
        EXPECT_LT(dc.mean, 1.5) << limited;
        EXPECT_LT(dc.share_over, 0.05) << limited;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, YuvPeer, ::testing::Values(PeerCase{64, 48}, PeerCase{126, 70}, PeerCase{2, 2}));

// A conversion stage's context for w x h frames: its four channels and its error slot new.
Nv12StageContext stage_context(std::uint32_t w, std::uint32_t h) {
    Nv12StageContext ctx;
    ctx.rgb_in = std::make_shared<Channel<Bytes>>();
    ctx.nv12_free = std::make_shared<Channel<Bytes>>();
    ctx.rgb_return = std::make_shared<Channel<Bytes>>();
    ctx.nv12_out = std::make_shared<Channel<Bytes>>();
    ctx.error = std::make_shared<ErrorSlot>();
    ctx.width = w;
    ctx.height = h;
    return ctx;
}

TEST(Yuv, ConvertStageConvertsUntilItsInputCloses) {
    const std::uint32_t w = 4, h = 2;
    Nv12StageContext ctx = stage_context(w, h);
    ctx.limited = true;
    auto in = ctx.rgb_in, free_nv = ctx.nv12_free, ret = ctx.rgb_return, out = ctx.nv12_out;
    std::thread stage(nv12_convert_stage, ctx);
    for (int i = 0; i < 3; ++i) {
        in->send(Bytes(w * h * 3, 255));
        free_nv->send(Bytes(w * h * 3 / 2));
    }
    in->close_send();
    for (int i = 0; i < 3; ++i) {
        auto f = out->recv();
        ASSERT_TRUE(f);
        EXPECT_EQ((*f)[0], 235);
        EXPECT_TRUE(ret->recv());
    }
    EXPECT_FALSE(out->recv());  // the stage closed its end
    stage.join();
    EXPECT_FALSE(ctx.error->get());
}

TEST(Yuv, ConvertStageReportsAFailureInTheErrorSlot) {
    Nv12StageContext ctx = stage_context(4, 2);
    ctx.rgb_in->send(Bytes(5));
    ctx.nv12_free->send(Bytes(12));
    auto out = ctx.nv12_out;
    std::thread stage(nv12_convert_stage, ctx);
    EXPECT_FALSE(out->recv());
    stage.join();
    ASSERT_TRUE(ctx.error->get());
    EXPECT_EQ(*ctx.error->get(), "rgb24 buffer 5 != 4x2x3");
}

}  // namespace
}  // namespace velkaro::compositing
