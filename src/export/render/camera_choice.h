// The camera of one segment: click-pan, the smart camera (or its follow-demo and
// game-camera variants), the dead-zone camera, a fixed camera or the user's manual
// keyframes, or the centre-centric game camera when there is no input log. Each mode
// also fixes the segment's output size and the path's sample rate.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera.h"
#include "export/records/export_jobs.h"
#include "input/mouse_event.h"

namespace velkaro::exporting {

struct ExportContext;

struct CameraChoiceInputs {
    const std::vector<MouseEvent>* events = nullptr;  // shifted log with highlight events
    std::uint32_t src_w = 0, src_h = 0;
    std::uint32_t out_w = 0, out_h = 0;  // the segment's output size before the camera mode
    std::uint64_t duration_ms = 0;
    double src_fps = 30;
    double strength = 0.7;
    bool smart = true;
    std::size_t highlight_count = 0;
    std::size_t log_event_count = 0;  // events of the log itself (before highlights)
    const std::map<std::uint64_t, double>* eases = nullptr;
    bool has_deadzone = false;
    std::string ffmpeg_path;  // for the smart camera's content probe; empty = look it up
    // The recording's length (s) when probed: the smart camera moves no further than it
    // (a log that runs on past the picture is never rendered there).
    std::optional<double> source_seconds;
    // The export's context (its settings and cancel); not owned. Null: one made for this call.
    const ExportContext* context = nullptr;
};

struct CameraChoice {
    CameraPath path;  // never empty
    std::uint32_t out_w = 0, out_h = 0;
    double path_fps = 60;  // 60, or the source rate for the dead-zone camera
};
CameraChoice choose_segment_camera(const SegmentParams& sp, const CameraChoiceInputs& in);

// Panel aspect of a guide layout code: 1 -> 4/3, 2 -> 1, 3 -> 16/9, else none.
std::optional<double> guide_panel_aspect_for(std::uint32_t layout);

// View and output size of the click-pan and smart cameras for the output ratio r.
std::pair<std::uint32_t, std::uint32_t> camera_view_size(std::uint32_t src_w, std::uint32_t src_h, double r,
                                                         std::uint32_t max_height);

// The view height for a guide panel of aspect p: 2 * round(w / p / 2), at least 2; the
// width made even. Without a usable panel the size is returned unchanged.
std::pair<std::uint32_t, std::uint32_t> apply_panel_height(std::uint32_t w, std::uint32_t h, std::optional<double> panel);

// The fixed camera (no keyframes) or the manual keyframes [t s, zoom, x, y fractions]
// over n samples at 60 Hz; `aspect` is the crop base's aspect.
CameraPath manual_camera_path(std::uint64_t n, std::uint32_t src_w, std::uint32_t src_h, double aspect, double zoom,
                              double fx, double fy, const std::vector<std::vector<double>>& keyframes);

// A camera that eases toward the latest cursor position (time constant 0.28 s) at a
// constant zoom of at least 1.05.
CameraPath follow_camera_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                              std::uint32_t out_w, std::uint32_t out_h, double rate, std::uint64_t duration_ms,
                              double zoom);

}  // namespace velkaro::exporting
