// Desktop duplication: one process-wide duplication of a display output behind one lock,
// used live by the pages (start, frames with the pointer drawn in, a pulsing "breath"
// pointer, stop) and one-shot by the screenshots.
//
// On Linux an output is an XRandR monitor, grabbed through MIT-SHM; the pointer shape is
// XFixes' cursor image (a colour shape). When a grab fails (the output changed size or
// went away) the duplication is reopened on the same output after 500 ms; if that output
// no longer exists the duplication stays released. Log tag "[DXGI]".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"
#include "util/json.h"

namespace velkaro::capture {

// A pointer shape as the duplication reports it.
struct PointerShape {
    enum Type : std::uint32_t { Monochrome = 1, Color = 2, MaskedColor = 4 };
    std::uint32_t type = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // monochrome: both masks, so twice the visible height
    std::uint32_t pitch = 0;   // bytes per row
    std::vector<std::uint8_t> bytes;
};

// Draws the shape with its top-left at (x, y), clipped to the frame. Colour shapes are
// straight-alpha BGRA blended with alpha * breath; monochrome shapes use the AND/XOR
// masks; masked-colour shapes XOR where the fourth byte is set.
void draw_pointer_shape(platform::BgraFrame& frame, const PointerShape& shape, int x, int y, double breath);
// 0.6 + 0.4 cos(2 pi t / 3) for t seconds since the breath started; 1.0 when off.
double breath_factor(bool enabled, std::optional<std::chrono::steady_clock::time_point> start,
                     std::chrono::steady_clock::time_point now);

struct OverlaySettings {
    std::int32_t style = 0;
    std::int32_t size = 48;
    float opacity = 0.5f;
    float dpi_scale = 1.0f;
    std::uint8_t r = 0, g = 210, b = 211;
};

// All take the duplication's lock for their whole run.
bool start_duplication(std::uint32_t output_index, float dpi_scale);
void release_duplication();
// One frame; the pointer drawn in when asked. Nothing when not started.
std::optional<platform::BgraFrame> grab_duplication_frame(bool draw_pointer);
void set_breath(bool enabled);
void set_overlay_settings(const OverlaySettings& settings);
OverlaySettings overlay_settings();
// The duplication's size now (0, 0 when released).
std::pair<std::uint32_t, std::uint32_t> duplication_size();
// Screenshot grabs: reuse a running duplication, else open output 0 for the grab.
std::optional<platform::BgraFrame> grab_single_frame(float dpi_scale);
// The frame for the cache: the windows and parts in `left_out` (and what the windows open
// over themselves) leave the desktop and the windows under them in the picture.
std::optional<platform::BgraFrame> grab_frame_for_cache(float dpi_scale, const platform::LeftOut& left_out = {});

// The frame reply of `dxgi_capture_frame`: u32 LE width, u32 LE height, RGBA with alpha
// 255; frames wider than 1920 are reduced to 1920 wide (nearest neighbour, even height).
std::vector<std::uint8_t> frame_reply_bytes(const platform::BgraFrame& frame);

// The command bodies (argument reading included), for the registry.
Json dxgi_start_capture(std::optional<std::uint32_t> monitor_index, std::optional<float> dpi_scale);
std::vector<std::uint8_t> dxgi_capture_frame(bool cursor_composite);

}  // namespace velkaro::capture
