// The composited cursor of an export: its position at a cursor time, the trail, the
// highlight ring and click rings of the effects settings, and the sprite of the active
// scheme for the cursor kind of the moment (effects only when the scheme has none).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compositing/composite.h"
#include "compositing/cursor_compositor.h"
#include "input/effects_config.h"
#include "input/frame_times.h"
#include "input/mouse_event.h"

namespace velkaro::exporting {

struct ExportContext;

// What the frame loop draws the cursor from. Per event: `draw_x`/`draw_y` hold the
// (smoothed) cursor position and `draw_weight` its opacity factor, all in input-log
// pixels; `x`/`y` hold the click position.
struct CursorCompositing {
    std::vector<MouseEvent> events;  // time order
    input::EffectsConfig effects;
    compositing::CursorSpriteMap sprites;  // by kind name ("default", "text", ...); may be empty
    std::vector<std::pair<double, double>> hidden_ranges;  // [start, end) in source seconds
    double cursor_scale = 1.0;
    double dpi_scale = 1.0;  // input-log pixels to video pixels
    std::int64_t time_offset_ms = 0;
    bool draw_cursor = true;
    bool canvas_mode = false;         // the cursor shows only inside the card
    std::int64_t clock_start_ms = 0;  // whole ms of the segment's trim start: the sprite clock's zero
    // When each source frame's picture was grabbed (none listed: every frame on its slot).
    input::FrameTimes frame_times;
    // The picture shows the system cursor: the effects are drawn where its frame has it,
    // also over the output frames that repeat a source frame.
    bool arrow_in_picture = false;
};

// The cursor time (ms) to draw the cursor at over the output frame whose cursor time is
// `key_ms` and which shows the source at `source_ms` (exact, not whole ms): moved by the
// source frame's grab offset, so that the cursor sits where the recorded picture has it.
double cursor_key_at_grab(const CursorCompositing& c, double key_ms, double source_ms);

// The cursor at a cursor time.
struct CursorSample {
    double x = 0, y = 0;  // input-log pixels
    double opacity = 1;
    int kind = 0;  // cursor kind code 0..11
};

// Between two events the cursor moves linearly; when they are 251 ms or more apart it
// rests on the first and moves in the last min(0.4 * gap, 120) ms. Before the first
// event and after the last the cursor is on that event. The opacity factor moves
// linearly over the whole gap; the kind is the earlier event's.
CursorSample cursor_position_at(const std::vector<MouseEvent>& events, double key_ms);

// The sprite map's kind name of a cursor kind code ("default" for 0 and unknown codes).
const char* cursor_sprite_kind(int kind_code);

// The frame of an animated sprite shown `clock_ms` after the segment's start: frame
// delays are sixtieths of a second, the animation loops; a single frame, or frames
// without delays, give the first.
const media_io::CursorFrame* cursor_sprite_frame(const std::vector<media_io::CursorFrame>& frames,
                                                    std::uint64_t clock_ms);

// What the cursor layer keeps from one output frame to the next of a segment.
struct CursorLayerState {
    std::deque<std::pair<std::int64_t, std::int64_t>> trail;  // output points, oldest first
    std::uint64_t frames = 0;                                 // frames the layer has drawn
};

// The effect drawers (rgb24 frames; everything is clipped to the frame).
// Points oldest first; fades and shrinks toward the oldest.
void draw_cursor_trail(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h,
                       const std::deque<std::pair<std::int64_t, std::int64_t>>& points,
                       const input::TrailConfig& trail, double effect_scale);
void draw_cursor_highlight(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h, std::int64_t x,
                           std::int64_t y, const input::HighlightConfig& hl, double effect_scale);
// One expanding ring at `progress` 0..1 of the click's duration.
void draw_click_ring(std::span<std::uint8_t> frame, std::uint32_t w, std::uint32_t h, std::int64_t x, std::int64_t y,
                     double progress, const input::ClickConfig& click, double effect_scale);

// Inputs of the cursor set-up of one segment.
struct CursorSetupInputs {
    const std::vector<MouseEvent>* events = nullptr;  // the segment's input log (time order)
    // The same list when its owner needs it no more: its pointer samples are taken rather
    // than copied (a long log is then held once). Left as it was when no cursor is made.
    std::vector<MouseEvent>* spare_events = nullptr;
    std::string video_path;
    std::uint32_t src_w = 0, src_h = 0;
    input::EffectsConfig effects;
    std::vector<std::pair<double, double>> hidden_ranges;  // source seconds
    bool smooth = true;
    // The request's compositeCursor option: the sprite and effects are drawn only when
    // it is present and true. Without it the record is still made when a spotlight
    // follows the cursor.
    std::optional<bool> composite_cursor = true;
    double trim_start = 0;  // seconds
    // The system DPI (96 = 100 %); nothing asks the display.
    std::optional<std::uint32_t> system_dpi;
    // The export's context (its settings); not owned. Null: one made for this call.
    const ExportContext* context = nullptr;
};

// The composited cursor of a segment: events moved into the video's frame (region
// offset, smoothing, DPI factor), the active scheme's sprites, effects and scale.
// Nothing when the cursor is neither drawn nor needed by a spotlight, or there are no
// events.
std::optional<CursorCompositing> build_cursor_compositing(const CursorSetupInputs& in);

// The DPI factor from input-log coordinates to video pixels: the system factor when the
// log's largest position fits the video's logical size (5 % slack), else 1.
struct DpiDecision {
    double sys_dpi = 1.0;
    bool coords_physical = true;
    double dpi_scale = 1.0;
};
DpiDecision decide_dpi_scale(std::uint32_t system_dpi, double mouse_max_x, double mouse_max_y, std::uint32_t src_w,
                             std::uint32_t src_h);

// Draws the cursor layer on an rgb24 output frame for the output frame at source
// position `pos` (output-rate frames), its cursor time in ms and source time in
// seconds: trail, highlight ring, click rings, sprite. Skips the frame (trail history
// included) when the cursor is hidden then.
void draw_cursor_layer(std::span<std::uint8_t> frame, std::uint32_t out_w, std::uint32_t out_h,
                       const CursorCompositing& c, const compositing::CompositeParams& geometry, std::uint64_t pos,
                       double t_ms, double src_secs, CursorLayerState& state);

}  // namespace velkaro::exporting
