#include <gtest/gtest.h>

#include <span>

#include "compositing/par_resize.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

TEST(Resize, StripsGiveTheSameRowsAsOneWholeResize) {
    const std::uint32_t sw = 333, sh = 211;  // odd sizes: odd row strides
    auto src = test::pattern_rgb(sw, sh);
    struct Case {
        Crop crop;
        std::uint32_t dw, dh;
    } cases[] = {
        {{10.25, 5.5, 300.5, 190.75}, 150, 600},  // enlarge vertically, shrink across
        {{0, 0, 333, 211}, 121, 333},
        {{40.7, 30.1, 100.3, 60.9}, 301, 700},  // strong enlargement
        {{0, 0, 333, 211}, 97, 130},            // shrink both ways, two strips
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> whole(std::size_t{c.dw} * c.dh * 3), strips(whole.size());
        ASSERT_TRUE(resize_into_rect(src, sw, sh, whole, c.dw, c.dh, {0, 0, c.dw, c.dh}, c.crop, 0));
        ASSERT_TRUE(resize_into_rect(src, sw, sh, strips, c.dw, c.dh, {0, 0, c.dw, c.dh}, c.crop, 8));
        auto d = test::compare_bytes(whole, strips, 0);
        EXPECT_LE(d.max, 1) << c.dw << "x" << c.dh;
        EXPECT_LT(d.share_over, 0.001);
    }
}

// Whole-frame fingerprints (FNV-1a) of the resampler's output on a fixed noise picture
// of exactly sw x sh pixels (no slack to read past): a faster inner loop must not move a
// single value.
struct PinnedCase {
    Crop crop;
    std::uint32_t dw, dh;
    std::uint64_t fnv;
};

void expect_pinned(std::uint32_t sw, std::uint32_t sh, std::uint32_t seed, std::span<const PinnedCase> cases) {
    std::vector<std::uint8_t> src(std::size_t{sw} * sh * 3);
    for (auto& b : src) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 23);
    }
    for (const auto& c : cases) {
        std::vector<std::uint8_t> dst(std::size_t{c.dw} * c.dh * 3);
        resample_rgb24(src.data(), sw, sh, c.crop, dst.data(), std::size_t{c.dw} * 3, c.dw, c.dh);
        std::uint64_t h = 1469598103934665603ull;
        for (auto b : dst) {
            h ^= b;
            h *= 1099511628211ull;
        }
        EXPECT_EQ(h, c.fnv) << sw << "x" << sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(Resize, OutputIsPinnedBitForBit) {
    const PinnedCase cases[] = {
        {{10.25, 5.5, 60.5, 40.75}, 150, 90, 0x3a735e36de2d56b0ull},   // enlarge
        {{0, 0, 97, 61}, 97, 61, 0x985a23076982c0c1ull},               // same size
        {{0, 0, 97, 61}, 40, 23, 0xf6adca35fa5a6755ull},               // shrink
        {{50.5, 30.25, 46.5, 30.75}, 120, 77, 0x2abed7e78cdad6faull},  // reaches the last pixel
        {{3.3, 2.2, 90.1, 11.7}, 33, 70, 0x587d7b0dca2b091cull},       // shrink across, enlarge down
    };
    expect_pinned(97, 61, 12345, cases);
}

// Screen-sized pictures are made a group of rows at a time: each group's rows must come
// out as one pass over the whole picture gave them.
TEST(Resize, ScreenSizedOutputIsPinnedBitForBit) {
    const PinnedCase cases[] = {
        {{0, 0, 1920, 1080}, 1920, 1080, 0xe5a39c42745b8d83ull},              // same size
        {{480.25, 270.5, 960.5, 540.25}, 1920, 1080, 0xd72954d4407cdc66ull},  // a 2x zoom
        {{1000.7, 600.3, 919.3, 479.7}, 1920, 1080, 0xc644335da075510dull},   // reaches the last row and column
        {{0, 0, 1920, 1080}, 640, 360, 0x4c504b2ec8f1418full},                // the backdrop's shrink
    };
    expect_pinned(1920, 1080, 777, cases);
}

TEST(Resize, LeavesPixelsOutsideTheRectangleAlone) {
    const std::uint32_t sw = 64, sh = 64, dw = 101, dh = 301;
    auto src = test::pattern_rgb(sw, sh);
    std::vector<std::uint8_t> dst(std::size_t{dw} * dh * 3, 9);
    const Rect r{7, 11, 61, 250};
    ASSERT_TRUE(resize_into_rect(src, sw, sh, dst, dw, dh, r, {0, 0, 64, 64}, 4));
    for (std::uint32_t y = 0; y < dh; ++y)
        for (std::uint32_t x = 0; x < dw; ++x) {
            const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            if (!inside) {
                ASSERT_EQ(dst[(y * dw + x) * 3], 9) << x << "," << y;
            }
        }
}

// FFmpeg's bilinear scaler is the peer for whole-pixel crops.
TEST(Resize, MatchesFfmpegBilinearScaling) {
    const std::uint32_t sw = 331, sh = 207;
    auto src = test::pattern_rgb(sw, sh, 3);
    test::TempDir dir;
    test::write_bytes(dir / "src.rgb", src);
    struct Case {
        std::uint32_t cx, cy, cw, ch, dw, dh;
    } cases[] = {{10, 7, 301, 181, 151, 91}, {10, 7, 301, 181, 457, 263}, {0, 0, 331, 207, 331, 207}};
    for (const auto& c : cases) {
        auto peer = test::run_program(
            {"ffmpeg", "-hide_banner", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
             fmt::format("{}x{}", sw, sh), "-i", (dir / "src.rgb").string(), "-vf",
             fmt::format("crop={}:{}:{}:{},scale={}:{}:flags=bilinear+accurate_rnd+full_chroma_int", c.cw, c.ch, c.cx,
                         c.cy, c.dw, c.dh),
             "-pix_fmt", "rgb24", "-f", "rawvideo", "pipe:1"});
        ASSERT_EQ(peer.exit_code, 0) << peer.err;
        std::vector<std::uint8_t> ours(std::size_t{c.dw} * c.dh * 3);
        ASSERT_TRUE(resize_into_rect(src, sw, sh, ours, c.dw, c.dh, {0, 0, c.dw, c.dh},
                                     {double(c.cx), double(c.cy), double(c.cw), double(c.ch)}, 4));
        auto d = test::compare_bytes(ours, peer.out, 3);
        // The peer reads only inside its crop, so border rows may differ more.
        EXPECT_LT(d.mean, 1.5) << c.dw;
        EXPECT_LT(d.share_over, 0.05) << c.dw;
    }
}

TEST(Resize, ChecksComeBeforeAnyWrite) {
    std::vector<std::uint8_t> src(10 * 10 * 3, 1), dst(20 * 20 * 3, 5);
    EXPECT_EQ(resize_into_rect(src, 10, 10, std::span(dst).first(11), 20, 20, {0, 0, 5, 5}, {0, 0, 10, 10}, 1)
                  .error().message,
              "dst size 11 != 20x20x3");
    EXPECT_EQ(resize_into_rect(src, 10, 10, dst, 20, 20, {15, 0, 6, 5}, {0, 0, 10, 10}, 1).error().message,
              "rect (15,0) 6x5 outside 20x20");
    EXPECT_EQ(resize_into_rect(std::span(src).first(5), 10, 10, dst, 20, 20, {0, 0, 5, 5}, {0, 0, 10, 10}, 1)
                  .error().message,
              "src size 5 != 10x10x3");
    EXPECT_EQ(resize_into_rect(src, 10, 10, dst, 20, 20, {0, 0, 5, 5}, {10, 0, 4, 4}, 1).error().message,
              "empty crop (10, 0, 4, 4) in 10x10");
    EXPECT_EQ(dst, std::vector<std::uint8_t>(20 * 20 * 3, 5));
    // Width 0 succeeds and writes nothing; a crop past the source is clamped.
    EXPECT_TRUE(resize_into_rect(src, 10, 10, dst, 20, 20, {0, 0, 0, 5}, {0, 0, 10, 10}, 1));
    EXPECT_EQ(dst, std::vector<std::uint8_t>(20 * 20 * 3, 5));
    EXPECT_TRUE(resize_into_rect(src, 10, 10, dst, 20, 20, {0, 0, 20, 20}, {5, 5, 100, 100}, 1));
    EXPECT_EQ(dst[0], 1);
}

TEST(Resize, BackdropWorkingSizes) {
    struct Case {
        std::uint32_t w, h, radius;
        BackdropPlan want;
    } cases[] = {
        {1920, 1080, 18, {3, 640, 360, 6}},
        {1280, 720, 18, {2, 640, 360, 9}},
        {700, 700, 18, {1, 700, 700, 18}},
        {1920, 1080, 1, {3, 1920, 1080, 1}},  // radius 1 never shrinks
        {1920, 1080, 4, {3, 640, 360, 1}},    // 4/3 rounds to 1
    };
    for (const auto& c : cases) {
        auto p = plan_backdrop(c.w, c.h, c.radius);
        EXPECT_EQ(p.factor, c.want.factor) << c.w;
        EXPECT_EQ(p.work_w, c.want.work_w) << c.w;
        EXPECT_EQ(p.work_h, c.want.work_h) << c.w;
        EXPECT_EQ(p.work_radius, c.want.work_radius) << c.w;
    }
}

TEST(Resize, BackdropIsDarkenedByBrightness) {
    std::vector<std::uint8_t> src(64 * 36 * 3, 200), out(64 * 36 * 3);
    ASSERT_TRUE(blurred_backdrop(src, 64, 36, out, 64, 36, 3, 0.5f, 2));
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[out.size() / 2], 100);
}

}  // namespace
}  // namespace velkaro::compositing
