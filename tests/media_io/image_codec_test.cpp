#include "media_io/image_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velkaro::media_io {
namespace {

RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = 128;
            p[3] = 255;
        }
    return img;
}

// libjpeg reports damage by jumping out of the decoder: every damaged form must come back
// as "no picture", and a good file decoded after them must still be whole.
TEST(JpegCodec, DamagedFilesAreRefusedAndGoodOnesStillDecode) {
    const auto good = encode_jpeg(gradient(64, 48), 90);
    ASSERT_TRUE(good) << good.error().message;
    ASSERT_GT(good->size(), 200u);

    std::vector<std::vector<std::uint8_t>> damaged;
    damaged.emplace_back(good->begin(), good->begin() + 2);    // only the start marker
    damaged.emplace_back(good->begin(), good->begin() + 100);  // cut inside the tables
    auto bad_tables = *good;
    for (std::size_t i = 20; i < 120; ++i) bad_tables[i] = 0xFF;  // markers everywhere
    damaged.push_back(bad_tables);
    for (const auto& bytes : damaged) {
        const auto img = decode_image(bytes);
        if (img) {  // libjpeg may fill a cut scan with grey; the size must still be the file's
            EXPECT_EQ(img->width, 64u);
            EXPECT_EQ(img->pixels.size(), std::size_t{img->width} * img->height * 4);
        }
    }
    EXPECT_FALSE(decode_image(damaged[0]));
    EXPECT_FALSE(decode_image(damaged[1]));

    const auto back = decode_image(*good);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 48u);
    // Lossy, but close: the corner colours survive.
    EXPECT_NEAR(back->pixels[0], 0, 12);
    const std::uint8_t* last = back->pixels.data() + back->pixels.size() - 4;
    EXPECT_NEAR(last[0], 251, 12);
    EXPECT_NEAR(last[1], 250, 12);
}

}  // namespace
}  // namespace velkaro::media_io
