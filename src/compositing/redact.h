// Redaction boxes: a rotated, optionally rounded rectangle filled with a solid colour,
// a mosaic or a blur of the picture under it, with a soft edge outside and an opacity.
#pragma once

#include <cstdint>
#include <span>

namespace velkaro::compositing {

struct RedactBox {
    double cx = 0, cy = 0;  // centre, output pixels
    double w = 0, h = 0;    // size before rotation
    double angle = 0;       // degrees
    double feather = 0;     // soft edge, fraction of the shorter side (at least 1 px)
    double radius = 0;      // corner radius, fraction of the shorter side, 0..0.5
    double cell = 0;        // mosaic block size or blur radius
    double opacity = 1;
};

// Lowest byte: 0 solid, 1 mosaic, 2 blur; for solid the next bytes are red, green, blue.
using RedactMode = std::uint32_t;
constexpr RedactMode redact_solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{r} << 8 | std::uint32_t{g} << 16 | std::uint32_t{b} << 24;
}
constexpr RedactMode kRedactMosaic = 1;
constexpr RedactMode kRedactBlur = 2;

void draw_redactions(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height, const RedactBox& box,
                     RedactMode mode);

}  // namespace velkaro::compositing
