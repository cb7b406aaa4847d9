#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compositing/effects_renderer.h"
#include "media_io/image_codec.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

TEST(HexColor, Table) {
    struct Case {
        const char* text;
        std::uint32_t want;
    } cases[] = {
        {"#ff8000", 0x0080ff}, {"ff8000", 0x0080ff}, {"##00ff00", 0x00ff00}, {"#00ff0", 0x808080},
        {"#fff", 0x808080},    {"#zz8000", 0x008080}, {"#00ff00cc", 0x00ff00}, {"#\xc3\xa9" "0000", 0x000080},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << c.text;
}

TEST(MipSprite, LevelsAndPremultiplication) {
    auto s = make_mip_sprite({255, 0, 0, 128, 10, 20, 30, 255, 200, 100, 50, 255}, 3, 1);
    ASSERT_EQ(s.levels.size(), 3u);
    EXPECT_EQ(s.levels[0].pixels[0], 128);  // (255*128+127)/255
    EXPECT_EQ(s.levels[1].width, 2u);
    EXPECT_EQ(s.levels[1].pixels[4], 200);  // the third source pixel alone
    EXPECT_EQ(s.levels[2].width, 1u);
    auto clear = make_mip_sprite({255, 255, 255, 0}, 1, 1);
    EXPECT_EQ(clear.levels[0].pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    auto tall = make_mip_sprite(std::vector<std::uint8_t>(100 * 40 * 4, 255), 100, 40);
    EXPECT_EQ(tall.levels.size(), 8u);
}

TEST(RotatedSprite, CoversExactlyItsRectangleAndTurnsClockwise) {
    // Left half red, right half blue.
    std::vector<std::uint8_t> rgba(100 * 100 * 4);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            auto* p = &rgba[(y * 100 + x) * 4];
            p[0] = x < 50 ? 255 : 0;
            p[2] = x < 50 ? 0 : 255;
            p[3] = 255;
        }
    auto s = make_mip_sprite(rgba, 100, 100);
    std::vector<std::uint8_t> f(120 * 120 * 3, 0);
    draw_rotated_sprite(f.data(), f.size(), 120, 120, s, 50, 50, 100, 100, 0, 1.0f);
    auto at = [&](int x, int y, int c) { return f[(y * 120 + x) * 3 + c]; };
    EXPECT_EQ(at(0, 0, 0), 255);
    EXPECT_EQ(at(99, 99, 2), 255);
    EXPECT_EQ(at(100, 50, 0) + at(100, 50, 2), 0);
    EXPECT_EQ(at(50, 100, 0) + at(50, 100, 2), 0);

    std::fill(f.begin(), f.end(), 0);
    draw_rotated_sprite(f.data(), f.size(), 120, 120, s, 60, 60, 100, 100, 90, 1.0f);
    EXPECT_EQ(at(60, 20, 0), 255);  // the left half now lies on top
    EXPECT_EQ(at(60, 100, 2), 255);

    std::fill(f.begin(), f.end(), 7);
    draw_rotated_sprite(f.data(), f.size(), 120, 120, s, 60, 60, 100, 100, 0, 0.0f);
    EXPECT_EQ(f, std::vector<std::uint8_t>(120 * 120 * 3, 7));
    // Half outside the frame: only the inner half is drawn, nothing is written outside.
    draw_rotated_sprite(f.data(), f.size(), 120, 120, s, 0, 0, 100, 100, 0, 1.0f);
    EXPECT_EQ(at(10, 10, 2), 255);
}

TEST(BoxBlur, WindowsAreCutOffAtTheEdges) {
    std::vector<std::uint8_t> row = {0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0};
    clipped_box_blur(row.data(), row.size(), 5, 1, 1, 1);
    // across (0 85 85 85 0), down (one row: unchanged), across again
    EXPECT_EQ(row[0], 42);
    EXPECT_EQ(row[3], 56);
    EXPECT_EQ(row[6], 85);
    EXPECT_EQ(row[12], 42);

    std::vector<std::uint8_t> wide = {0, 0, 0, 30, 30, 30, 90, 90, 90};
    clipped_box_blur(wide.data(), wide.size(), 3, 1, 5, 1);
    EXPECT_EQ(wide[0], 40);
    EXPECT_EQ(wide[6], 40);
}

// The windowed means across, down and across again, each window cut off at the edges:
// the blur's definition, one pixel at a time.
std::vector<std::uint8_t> box_blur_by_definition(std::vector<std::uint8_t> f, int w, int h, int r) {
    auto pass = [&](bool down) {
        std::vector<std::uint8_t> out(f.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int at = down ? y : x, n = down ? h : w;
                    unsigned sum = 0, count = 0;
                    for (int k = std::max(0, at - r); k <= std::min(n - 1, at + r); ++k, ++count)
                        sum += f[((down ? k : y) * w + (down ? x : k)) * 3 + c];
                    out[(y * w + x) * 3 + c] = static_cast<std::uint8_t>(sum / count);
                }
        f = out;
    };
    pass(false);
    pass(true);
    pass(false);
    return f;
}

TEST(BoxBlur, PicturesMatchTheDefinitionOnAnyThreadCount) {
    struct Case {
        int w, h, r;
    } cases[] = {{640 / 4, 9, 6}, {150, 7, 3}, {7, 40, 2}, {9, 4, 5}, {3, 3, 40}, {1, 12, 1}, {131, 1, 2}};
    for (unsigned threads : {1u, 6u})
        for (const auto& c : cases) {
            std::vector<std::uint8_t> f(std::size_t(c.w) * c.h * 3);
            std::uint32_t seed = 12345;
            for (auto& v : f) v = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
            const auto want = box_blur_by_definition(f, c.w, c.h, c.r);
            clipped_box_blur(f.data(), f.size(), c.w, c.h, c.r, threads);
            EXPECT_EQ(f, want) << c.w << "x" << c.h << " r=" << c.r << " threads=" << threads;
        }
}

TEST(ImageSprite, LoadsPngFromDisk) {
    test::TempDir dir;
    media_io::RgbaImage img{{255, 0, 0, 255, 0, 255, 0, 128}, 2, 1};
    auto png = media_io::encode_png(img);
    ASSERT_TRUE(png);
    test::write_bytes(dir / "s.png", *png);
    auto s = load_image_mipmaps(dir / "s.png");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 2u);
    EXPECT_EQ(s->pixels, img.pixels);
    EXPECT_FALSE(load_image_mipmaps(dir / "missing.png"));
    test::write_bytes(dir / "junk.png", {1, 2, 3});
    EXPECT_FALSE(load_image_mipmaps(dir / "junk.png"));
}

TEST(ImageSprite, JpegBmpAndIcoFilesDecode) {
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* format;
    } cases[] = {{"s.jpg", "JPEG"}, {"s.bmp", "BMP3"}, {"s32.bmp", "BMP"}, {"s.ico", "ICO"}};
    for (const auto& c : cases) {
        const auto out = (dir / c.name).string();
        auto r = test::run_program({"convert", "-size", "12x6", "xc:#ff2000", std::string(c.format) + ":" + out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto s = load_image_mipmaps(out);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->width, 12u) << c.name;
        EXPECT_EQ(s->height, 6u) << c.name;
        EXPECT_NEAR(s->pixels[0], 255, 3) << c.name;
        EXPECT_NEAR(s->pixels[1], 32, 6) << c.name;
        EXPECT_EQ(s->pixels[3], 255) << c.name;
    }
}

}  // namespace
}  // namespace velkaro::compositing
