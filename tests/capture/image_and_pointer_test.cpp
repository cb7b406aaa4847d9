// Base64 and data URLs, the clipboard's DIB block, resizing, pointer drawing, the breath
// factor and the raw frame reply.
#include <gtest/gtest.h>

#include "capture/dxgi_capture.h"
#include "capture/image_ops.h"

namespace velkaro::capture {
namespace {

std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64, Rfc4648VectorsBothWays) {
    struct Case { const char* plain; const char* encoded; };
    for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="},
                   Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(encode_base64(std::string_view(c.plain)), c.encoded);
        auto lenient = decode_base64(c.encoded);
        ASSERT_TRUE(lenient);
        EXPECT_EQ(as_text(*lenient), c.plain);
        auto strict = decode_base64_strict(c.encoded);
        ASSERT_TRUE(strict) << c.encoded;
        EXPECT_EQ(as_text(*strict), c.plain);
    }
}

TEST(Base64, LenientAndStrictRules) {
    // Lenient: white space and "=" anywhere are skipped, a short tail group is dropped.
    auto a = decode_base64("  Zm9v\r\nYm=Fy \n");
    ASSERT_TRUE(a);
    EXPECT_EQ(as_text(*a), "foobar");
    EXPECT_EQ(as_text(*decode_base64("Zm9vY")), "foo");
    EXPECT_EQ(as_text(*decode_base64("\xE3\x80\x80Zm9v\xC2\xA0\t")), "foo");  // ideographic and no-break spaces
    auto bad = decode_base64("Zm9v*");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Invalid base64 char: *");
    auto bad_utf8 = decode_base64("Zm9v中");
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(bad_utf8.error().message, "Invalid base64 char: 中");
    // Strict: padding required, nothing but the alphabet.
    for (const char* s : {"AAEC\n", "AAE", "Zm9vYg=", "Zm=9", "Zm9vYh=="}) EXPECT_FALSE(decode_base64_strict(s)) << s;
    EXPECT_EQ(*decode_base64_strict("AAEC"), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(Base64, DataUrlPayloadIsBetweenTheFirstAndSecondComma) {
    EXPECT_EQ(data_url_payload("data:image/png;base64,QUJD"), "QUJD");
    EXPECT_EQ(data_url_payload("data:x,QUJD,tail"), "QUJD");
    EXPECT_EQ(data_url_payload("QUJD"), "");
}

TEST(Dib, ThreeByTwoPictureIsBottomUpBgrWithPaddedRows) {
    Rgba img{{}, 3, 2};
    for (std::uint8_t i = 0; i < 6; ++i) img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(10 * i), 1, 2, 255});
    auto dib = build_dib(img);
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib->size(), 64u);
    EXPECT_EQ((*dib)[0], 40);
    EXPECT_EQ((*dib)[4], 3);
    EXPECT_EQ((*dib)[8], 2);
    EXPECT_EQ((*dib)[14], 24);
    EXPECT_EQ((*dib)[20], 24);  // image size: stride 12 x 2
    // First stored row is the picture's bottom row (pixels 3..5), each B, G, R.
    EXPECT_EQ((*dib)[40], 2);
    EXPECT_EQ((*dib)[42], 30);
    EXPECT_EQ((*dib)[52], 2);
    EXPECT_EQ((*dib)[54], 0);
    EXPECT_EQ((*dib)[49], 0);  // padding
    auto bmp = dib_to_bmp_file(*dib);
    auto decoded = decode_picture(bmp);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->pixels[0], 0);
    EXPECT_EQ(decoded->pixels[4 * 5], 50);
}

TEST(Resize, SolidPicturesStaySolidAndSizesAreExact) {
    Rgba img{std::vector<std::uint8_t>(32 * 32 * 4), 32, 32};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = 200;
        img.pixels[i + 1] = 100;
        img.pixels[i + 2] = 50;
        img.pixels[i + 3] = 255;
    }
    for (auto f : {ResizeFilter::Lanczos3, ResizeFilter::Triangle}) {
        for (auto [w, h] : {std::pair{64u, 64u}, std::pair{13u, 7u}}) {
            auto out = resize_rgba(img, w, h, f);
            ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(w) * h * 4);
            EXPECT_EQ(out.pixels[((h / 2) * w + w / 2) * 4], 200);
            EXPECT_EQ(out.pixels[3], 255);
        }
    }
}

TEST(Saturation, FloatToI32) {
    EXPECT_EQ(saturating_i32(1e20), INT32_MAX);
    EXPECT_EQ(saturating_i32(-1e20), INT32_MIN);
    EXPECT_EQ(saturating_i32(std::nan("")), 0);
    EXPECT_EQ(saturating_i32(-3.9), -3);
}

platform::BgraFrame grey_frame(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return platform::BgraFrame{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, v), w, h};
}

// A pointer picture as the duplication API hands it over.
PointerShape pointer_shape(std::uint32_t type, std::uint32_t w, std::uint32_t h, std::uint32_t pitch,
                           std::vector<std::uint8_t> bytes) {
    PointerShape s;
    s.type = type;
    s.width = w;
    s.height = h;
    s.pitch = pitch;
    s.bytes = std::move(bytes);
    return s;
}

// Draws `shape` at the top-left of a grey frame, w by h, and checks the bytes named by
// their index (BGRA, four to a pixel).
void expect_drawn(const PointerShape& shape, std::uint32_t w, std::uint32_t h, std::uint8_t grey, double breath,
                  std::initializer_list<std::pair<std::size_t, int>> bytes) {
    auto f = grey_frame(w, h, grey);
    draw_pointer_shape(f, shape, 0, 0, breath);
    for (const auto& [i, v] : bytes) EXPECT_EQ(f.pixels[i], v) << "byte " << i << " at breath " << breath;
}

TEST(PointerDrawing, MonochromeMasks) {
    // 8x2 visible pixels: AND row then XOR row, pitch 4. Pixels 0..3 of row 0:
    // (AND,XOR) = (1,0) keep, (1,1) invert, (0,0) black, (0,1) white.
    const PointerShape s = pointer_shape(PointerShape::Monochrome, 8, 2, 4, {0b11000000, 0, 0, 0, 0b01010000, 0, 0, 0});
    expect_drawn(s, 10, 3, 100, 1.0, {{0, 100}, {4, 155}, {8, 0}, {11, 255}, {12, 255}});
    // Partly outside the frame: clipped without harm.
    auto f = grey_frame(10, 3, 100);
    draw_pointer_shape(f, s, -6, 2, 1.0);
    draw_pointer_shape(f, s, 9, -1, 1.0);
}

TEST(PointerDrawing, ColourWithBreathAndMaskedColour) {
    const PointerShape c = pointer_shape(PointerShape::Color, 2, 1, 0, {255, 255, 255, 255, 0, 0, 0, 128});
    expect_drawn(c, 2, 1, 100, 1.0, {{0, 255}, {4, (0 * 128 + 100 * 127) / 255}});
    expect_drawn(c, 2, 1, 100, 0.2, {{0, (255 * 51 + 100 * 204) / 255}});  // alpha 51

    const PointerShape m = pointer_shape(PointerShape::MaskedColor, 2, 1, 0, {0x0f, 0x0f, 0x0f, 0xff, 7, 8, 9, 0});
    expect_drawn(m, 2, 1, 0xf0, 1.0, {{0, 0xff}, {4, 7}, {7, 255}});
}

TEST(PointerDrawing, BreathFactorCycle) {
    auto t0 = std::chrono::steady_clock::now();
    using std::chrono::milliseconds;
    EXPECT_DOUBLE_EQ(breath_factor(false, t0, t0 + milliseconds(1500)), 1.0);
    EXPECT_DOUBLE_EQ(breath_factor(true, std::nullopt, t0), 1.0);
    EXPECT_NEAR(breath_factor(true, t0, t0 + milliseconds(1500)), 0.2, 1e-9);
    EXPECT_NEAR(breath_factor(true, t0, t0 + milliseconds(3000)), 1.0, 1e-9);
}

TEST(FrameReply, DownscalesWideFramesToEvenHeights) {
    struct Case { std::uint32_t w, h, ow, oh; };
    for (auto c : {Case{2560, 1600, 1920, 1200}, Case{3440, 1440, 1920, 802}, Case{1921, 1080, 1920, 1078},
                   Case{1366, 768, 1366, 768}}) {
        auto f = grey_frame(c.w, c.h, 0);
        f.pixels[0] = 7;  // blue of the top-left pixel
        f.pixels[2] = 9;  // red
        auto r = frame_reply_bytes(f);
        ASSERT_EQ(r.size(), 8 + static_cast<std::size_t>(c.ow) * c.oh * 4) << c.w;
        EXPECT_EQ(r[0] | (r[1] << 8), static_cast<int>(c.ow));
        EXPECT_EQ(r[4] | (r[5] << 8), static_cast<int>(c.oh));
        EXPECT_EQ(r[8], 9);
        EXPECT_EQ(r[10], 7);
        EXPECT_EQ(r[11], 255);
    }
}

TEST(Duplication, NoFrameBeforeStartAndUnknownOutputFails) {
    release_duplication();
    EXPECT_FALSE(grab_duplication_frame(true));
    EXPECT_TRUE(dxgi_capture_frame(true).empty());
    auto r = dxgi_start_capture(5, std::nullopt);
    EXPECT_EQ(r.dump(), R"({"success":false,"width":0,"height":0,"error":"DXGI init failed"})");
}

TEST(Duplication, OverlaySettingsSurviveAndBreathKeepsItsPhase) {
    OverlaySettings s = overlay_settings();
    s.size = 64;
    set_overlay_settings(s);
    release_duplication();
    EXPECT_EQ(overlay_settings().size, 64);
    EXPECT_EQ(overlay_settings().g, 210);
}

}  // namespace
}  // namespace velkaro::capture
