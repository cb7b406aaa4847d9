// Cursor sprites: the per-scheme sprite map of decoded cursor files, and drawing one
// cursor frame onto an rgb24 frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media_io/cursor_codec.h"

namespace velkaro::compositing {

using CursorSpriteMap = std::map<std::string, std::vector<media_io::CursorFrame>>;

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
                        std::uint32_t frame_h, const media_io::CursorFrame& cursor, std::int32_t x, std::int32_t y,
                        double scale, double opacity);

}  // namespace velkaro::compositing
