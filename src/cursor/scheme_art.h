// The art of the built-in cursor schemes: every role drawn from the program's own
// vector shapes (signed-distance primitives) in a scheme's theme of colours, outline
// and shape variant, rasterised with 4x4 supersampling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media_io/image_codec.h"

namespace velkaro::cursor {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct SchemeTheme {
    std::string folder;   // resource folder name, e.g. "gaming-red"
    std::string name;     // display name
    std::string name_zh;  // Chinese display name
    Rgba fill;            // body colour
    Rgba outline;         // outline colour
    Rgba accent;          // colour of marks (spinner, question mark, ...)
    Rgba halo;            // soft outer glow (alpha 0: none)
    float outline_width = 1.5f;  // in 32-pixel units
    int arrow_variant = 0;       // 0 classic, 1 dart, 2 wide, 3 notched
};

const std::vector<SchemeTheme>& builtin_scheme_themes();

struct RoleArt {
    media_io::RgbaImage image;
    std::uint16_t hotspot_x = 0;
    std::uint16_t hotspot_y = 0;
};

// True for the roles drawn with several frames (Working, Busy).
bool role_is_animated(std::string_view role);
inline constexpr int kAnimationFrames = 8;

// One role at `size` pixels; `frame` picks the phase of an animated role.
RoleArt render_role(const SchemeTheme& theme, std::string_view role, std::uint32_t size, int frame = 0);

}  // namespace velkaro::cursor
