// Cursor sprites: Windows cursor and icon resources (.cur/.ico) and animated cursors
// (.ani), the per-scheme sprite map, and drawing one cursor frame onto an rgb24 frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkaro::compositing {

struct CursorFrame {
    std::vector<std::uint8_t> pixels;  // RGBA, straight alpha, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hotspot_x = 0;
    std::uint32_t hotspot_y = 0;
    std::uint32_t delay = 0;  // jiffies of 1/60 s; 0 for a still cursor
};

using CursorSpriteMap = std::map<std::string, std::vector<CursorFrame>>;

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

// The 13 cursor kinds with the file names tried for each, in order.
struct CursorKindFiles {
    const char* kind;
    std::vector<const char*> files;
};
const std::vector<CursorKindFiles>& cursor_kind_table();

// Loads every kind found in a scheme folder. Never fails; the map may be empty.
CursorSpriteMap load_cursor_sprites(const std::filesystem::path& folder);

// Nearest-neighbour draw with the hotspot on (x, y), integer blend. Writes only inside
// the frame.
void draw_cursor_sprite(std::uint8_t* frame, std::size_t frame_len, std::uint32_t frame_w,
                        std::uint32_t frame_h, const CursorFrame& cursor, std::int32_t x, std::int32_t y,
                        double scale, double opacity);

}  // namespace velkaro::compositing
