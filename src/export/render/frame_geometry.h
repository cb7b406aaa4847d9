// Per output frame: which part of the source the camera shows (crop), where it lands in
// the output (card) and how the card is dressed; plus the highlight zoom track that
// user highlights add on top of the camera path, and the output's guide layout and
// corner mask.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "camera/camera.h"
#include "compositing/composite.h"
#include "export/records/export_records.h"
#include "input/mouse_event.h"

namespace velkaro::exporting {

struct HighlightTrack {
    std::vector<double> zoom;    // 1.0 = none
    std::vector<double> weight;  // 0 = none
    std::vector<double> focus_x; // fractions of the source
    std::vector<double> focus_y;
};

// The largest even size not above `v` (0 for none or a negative, 0xFFFFFFFE from the
// top of the range up).
std::uint32_t even_down(double v);

// The highlight ease: rises from 0 to exactly 1 on (0, 1) without overshoot.
double highlight_ease(double e);

// One entry per camera sample (sample j at trim_start + j / path_fps source seconds).
// Smart zoom leaves the zoom neutral. `events` (source-time ms, source pixels of a
// src_w x src_h frame) let highlights that follow clicks move their focus from click
// to click and along a drag.
HighlightTrack build_highlight_track(std::size_t samples, double path_fps, double trim_start, bool smart_zoom,
                                     const UserHighlights& h, std::span<const MouseEvent> events = {},
                                     std::uint32_t src_w = 0, std::uint32_t src_h = 0);

struct GeometryContext {
    const CameraPath* path = nullptr;
    const HighlightTrack* track = nullptr;
    double path_fps = 60;
    double out_fps = 60;
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    bool smart_zoom = false;
    bool portrait_fill = false;
    bool canvas_mode = false;
    std::uint32_t canvas_scale_pct = 90;
    std::uint32_t canvas_follow_pct = 100;
    std::uint32_t canvas_bg_kind = 2;
    std::uint32_t corner_radius_setting = 16;
    std::uint32_t guide_panel_layout = 0;  // 0 none, 1 "4:3", 2 "1:1", 3 "16:9"
    bool guide_has_steps = false;
    // Output layout, filled by prepare_layout once the sizes above are set.
    bool guide_layout_active = false;
    double guide_panel_aspect = 16.0 / 9.0;
    std::uint32_t guide_panel_y = 0, guide_panel_height = 0;
    std::vector<std::uint32_t> corner_mask;  // output pixel indices cleared on every frame
    // Output frames whose card placement was logged (the first three).
    mutable std::uint64_t logged_frames = 0;
};
GeometryContext geometry_context_from_settings(const ExportSettings& settings);

// The guide panel layout and the corner mask of the output (sizes and settings set).
void prepare_layout(GeometryContext& g);
// Clears the corner-mask pixels of an rgb24 output frame.
void apply_corner_mask(const GeometryContext& g, std::span<std::uint8_t> frame);

struct FrameGeometry {
    compositing::CompositeParams params;
    double zoom = 1;
    bool letterbox = false;
    std::size_t sample = 0;
};
// The aspect of the card a source clearly wider than the output goes into (the band
// between a phone's top and bottom bars): with the smart camera, also that of the crop
// at every zoom, so the camera plans its view in it.
double letterbox_card_aspect(std::uint32_t out_w, std::uint32_t out_h);
// Whether a source of src_w x src_h goes into that card in an output of out_w x out_h.
bool letterboxed(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h, bool portrait_fill,
                 bool canvas_mode);

// Geometry of the output frame at source position p (output-rate frames).
FrameGeometry compute_frame_geometry(const GeometryContext& g, std::uint64_t p);

// Shutter sub-frames between the previous and the current frame (0 to 10 records).
std::vector<compositing::CompositeParams> plan_shutter_subframes(const compositing::CompositeParams& cur,
                                                                const compositing::CompositeParams& prev,
                                                                double shutter_fraction);

}  // namespace velkaro::exporting
