// Decoding and encoding of the pictures the drawing primitives use: PNG and JPEG through
// libpng and libjpeg, BMP and ICO/CUR read here. Pixels are 8-bit RGBA, straight alpha.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::media_io {

struct RgbaImage {
    std::vector<std::uint8_t> pixels;  // width*height*4, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The colour layout a PNG stream declares.
enum class PngKind { Rgba, Rgb, Other };

struct DecodedPng {
    RgbaImage image;
    PngKind kind = PngKind::Other;
};

bool is_png(std::span<const std::uint8_t> bytes);

// Any PNG stream (every colour type and depth), converted to RGBA.
std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> bytes);

// PNG, JPEG, BMP or ICO/CUR recognised from the first bytes.
std::optional<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

// Encodes RGBA pixels as PNG.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// Encodes RGBA pixels (alpha dropped) as a baseline JPEG with a JFIF header (aspect
// 1:1, no density unit), every component sampled 1x1, at `quality` (100: every table
// entry 1).
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality = 100);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

}  // namespace velkaro::media_io
