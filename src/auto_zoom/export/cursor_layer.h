// The composited cursor: its position at a cursor time, the highlight ring and click
// ripples of the effects settings, and the sprite of the active scheme (a plain dot when
// the scheme has none).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "auto_zoom/compositing/composite.h"
#include "auto_zoom/compositing/cursor_compositor.h"
#include "auto_zoom/compositing/effects_config.h"
#include "input/mouse_event.h"

namespace velkaro::exporting {

struct CursorCompositing {
    std::vector<MouseEvent> events;  // time order
    compositing::EffectsConfig effects;
    compositing::CursorSpriteMap sprites;
    std::vector<std::pair<double, double>> hidden_ranges;  // source seconds
    double cursor_scale = 1.0;
    double dpi_scale = 1.0;
    std::int64_t time_offset_ms = 0;
    bool draw_cursor = true;
};

// Cursor position at a cursor time: between samples the cursor rests, and moves in the
// last min(0.4 * gap, 120) ms before the next sample when the gap is 251 ms or longer.
std::pair<double, double> cursor_position_at(const std::vector<MouseEvent>& events, double t_ms);

// What the cursor layer keeps from one output frame to the next of a segment.
struct CursorLayerState {
    std::vector<std::pair<double, double>> trail;  // output points, oldest first
    std::uint64_t frames = 0;                      // output frames the layer has seen
};

// Inputs of the cursor set-up of one segment.
struct CursorSetupInputs {
    const std::vector<MouseEvent>* events = nullptr;  // the segment's input log (time order)
    std::string video_path;
    std::uint32_t src_w = 0, src_h = 0;
    compositing::EffectsConfig effects;
    std::vector<std::pair<double, double>> hidden_ranges;  // source seconds
    bool smooth = true;
};
// The composited cursor of a segment: events moved into the video's frame, the active
// scheme's sprites, effects and scale.
CursorCompositing build_cursor_compositing(const CursorSetupInputs& in);

// Draws the cursor layer on an rgb24 output frame for the output frame at source position
// `pos` (output-rate frames), its cursor time in ms and source time in seconds. Skips
// the frame (trail included) when the cursor is hidden then.
void draw_cursor_layer(std::span<std::uint8_t> frame, std::uint32_t out_w, std::uint32_t out_h,
                       const CursorCompositing& c, const compositing::CompositeParams& geometry, std::uint64_t pos,
                       double t_ms, double src_secs, CursorLayerState& state);

}  // namespace velkaro::exporting
