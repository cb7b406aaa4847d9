// Sprite and colour primitives shared by the export's per-frame drawing: colour texts,
// image sprites with a mip chain, rotated sprite drawing, the clipped box blur.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velkaro::compositing {

// Packed colour: red bits 0-7, green 8-15, blue 16-23. Leading '#'s are dropped; fewer
// than six characters give grey 0x808080; a pair that is not hex gives 128.
std::uint32_t parse_hex_color(std::string_view text);

struct MipLevel {
    std::vector<std::uint8_t> pixels;  // RGBA, premultiplied
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct MipSprite {
    std::vector<std::uint8_t> pixels;  // RGBA, straight alpha
    std::vector<MipLevel> levels;      // level 0 full size ... 1x1
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Builds the premultiplied mip chain of straight-alpha RGBA pixels.
MipSprite make_mip_sprite(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// PNG, JPEG, BMP or ICO file; nothing when unreadable or undecodable.
std::optional<MipSprite> load_image_mipmaps(const std::filesystem::path& path);

// Draws the sprite centred on (cx, cy) at w x h, turned `angle` degrees clockwise.
void draw_rotated_sprite(std::uint8_t* frame, std::size_t frame_len, std::uint32_t frame_w,
                         std::uint32_t frame_h, const MipSprite& sprite, double cx, double cy, double w,
                         double h, double angle, float opacity);

// Box blur with windows cut off at the edges: horizontal, vertical, horizontal passes.
// The frame must be exactly w*h*3 bytes. Spread over at most `threads` threads (the
// caller's among them); the result does not depend on how many.
void clipped_box_blur(std::uint8_t* frame, std::size_t frame_len, std::uint32_t w, std::uint32_t h,
                      std::uint32_t radius, unsigned threads);

}  // namespace velkaro::compositing
