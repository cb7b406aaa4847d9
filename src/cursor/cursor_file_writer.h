// Writers of Windows cursor files: a static cursor (.cur, an icon directory of 32-bit
// bitmap entries with their AND masks and hotspots) and an animated cursor (.ani, RIFF
// "ACON" with an "anih" header and one "icon" chunk per frame).
#pragma once

#include <cstdint>
#include <vector>

#include "media_io/image_codec.h"

namespace velkaro::cursor {

struct CursorEntry {
    media_io::RgbaImage image;  // at most 256 x 256
    std::uint16_t hotspot_x = 0;
    std::uint16_t hotspot_y = 0;
};

std::vector<std::uint8_t> encode_cur(const std::vector<CursorEntry>& entries);

// Each frame is a whole .cur file; `rate` is the frame time in sixtieths of a second.
std::vector<std::uint8_t> encode_ani(const std::vector<std::vector<std::uint8_t>>& frames, std::uint32_t rate,
                                     std::uint32_t width, std::uint32_t height);

}  // namespace velkaro::cursor
