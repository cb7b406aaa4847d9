// Cursor and icon pictures: Windows cursor and icon resources (.cur/.ico), their
// device-independent bitmaps, and animated cursors (.ani), decoded to RGBA frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace velkaro::media_io {

struct CursorFrame {
    std::vector<std::uint8_t> pixels;  // RGBA, straight alpha, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hotspot_x = 0;
    std::uint32_t hotspot_y = 0;
    std::uint32_t delay = 0;  // jiffies of 1/60 s; 0 for a still cursor
};

// All frames of a .cur/.ico or .ani file; nothing when unreadable or without a usable image.
std::optional<std::vector<CursorFrame>> load_cursor_frames(const std::filesystem::path& path);
std::optional<std::vector<CursorFrame>> load_cursor_frames_from_bytes(std::span<const std::uint8_t> bytes);

// One icon or cursor resource: the largest entry that decodes (PNG, or a bitmap of 1, 4,
// 8, 16, 24 or 32 bits with its AND mask), delay 0.
std::optional<CursorFrame> decode_cursor_image(std::span<const std::uint8_t> bytes);

// A device-independent bitmap (40-byte header first). In `icon_mode` the header's height
// counts the colour and mask rows together and the AND mask gives transparency where
// the colour rows carry none; entry_w/entry_h stand in for zero header sizes. A non-zero
// `pixel_offset` says where the colour rows start (bitmap files). Hotspot left at 0.
std::optional<CursorFrame> decode_dib(std::span<const std::uint8_t> dib, std::uint32_t entry_w,
                                      std::uint32_t entry_h, bool icon_mode,
                                      std::size_t pixel_offset = 0);

}  // namespace velkaro::media_io
