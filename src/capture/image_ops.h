// Picture helpers of the capture commands: Base64 and data URLs, RGBA resizing (Lanczos
// and triangle filters), JPEG encoding, the clipboard's DIB block, and decoding of any
// picture the image codec knows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.h"
#include "util/result.h"

namespace velkaro::capture {

// Base64 (util/base64.h) under the names the capture commands use: the lenient decoder
// for pictures pages send, the strict one for page streams.
inline std::string encode_base64(std::span<const std::uint8_t> bytes) { return base64_encode(bytes); }
inline std::string encode_base64(std::string_view bytes) { return base64_encode(bytes); }
inline Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) { return base64_decode_lenient(text); }
inline Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(bytes.error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}
// The Base64 part of a data URL: the text after the first comma up to a second comma or
// the end; empty without a comma.
std::string_view data_url_payload(std::string_view data_url);

struct Rgba {
    std::vector<std::uint8_t> pixels;  // width*height*4, straight alpha, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes PNG, JPEG, BMP or ICO from their first bytes.
std::optional<Rgba> decode_picture(std::span<const std::uint8_t> bytes);
bool is_png_signature(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> encode_png_rgba(const Rgba& image);
// JPEG of the picture (alpha dropped) at the given quality.
Result<std::vector<std::uint8_t>> encode_jpeg_rgba(const Rgba& image, int quality);

enum class ResizeFilter { Triangle, Lanczos3 };
// Separable resampling to w x h (both > 0).
Rgba resize_rgba(const Rgba& src, std::uint32_t w, std::uint32_t h, ResizeFilter filter);

// The clipboard's device-independent bitmap: 40-byte BITMAPINFOHEADER, 24-bit rows bottom
// up, stride (3w + 3) & ~3. Fails above 2^31 - 1 bytes.
Result<std::vector<std::uint8_t>> build_dib(const Rgba& image);
// A BMP file of that block (14-byte file header in front).
std::vector<std::uint8_t> dib_to_bmp_file(const std::vector<std::uint8_t>& dib);

// Float to signed 32-bit: truncating, saturating, NaN to 0.
std::int32_t saturating_i32(double v);

}  // namespace velkaro::capture
