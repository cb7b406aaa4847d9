#include "auto_zoom/export/camera_choice.h"

#include <algorithm>
#include <cmath>

#include "auto_zoom/camera/deadzone.h"
#include "auto_zoom/export/export_records.h"

namespace velkaro::exporting {

CameraPath fixed_camera_path(std::uint64_t n, std::uint32_t w, std::uint32_t h, double fx, double fy, double zoom) {
    CameraFrame f{fx * w, fy * h, std::max(1.0, std::isfinite(zoom) ? zoom : 1.0), w / 2.0, h / 2.0};
    return CameraPath(std::max<std::uint64_t>(n, 1), f);
}

CameraPath choose_segment_camera_path(const SegmentParams& sp, const CameraChoiceInputs& in) {
    const double rate = 60.0;
    CameraPath path;
    const double intensity = in.strength * 2.2 + 1.0;
    if (sp.click_pan.value_or(false) && !in.events->empty()) {
        path = compute_click_pan_path(*in.events, in.src_w, in.src_h, in.out_w, in.out_h, rate, in.duration_ms, intensity);
    } else if (in.smart && setting(export_settings().game_camera) && !in.events->empty()) {
        path = compute_game_camera_path(*in.events, in.src_w, in.src_h, in.out_w, in.out_h, rate, in.duration_ms, in.highlight_count > 0, GameFillMode::None);
    } else if (in.smart && in.log_event_count + in.highlight_count > 0) {
        SmartZoomOptions o;
        o.intensity = intensity;
        o.escape_distance = sp.smart_escape_distance.value_or(500.0);
        o.deadzone_radius = sp.smart_deadzone_radius.value_or(750.0);
        o.trim_start_s = sp.trim_start;
        o.trim_end_s = sp.trim_end;
        o.highlight_eases = *in.eases;
        path = compute_smart_zoom_path(*in.events, in.src_w, in.src_h, in.out_w, in.out_h, rate, in.duration_ms, o);
    } else if (in.has_deadzone) {
        auto view = derive_deadzone_view(in.src_w, in.src_h, static_cast<double>(in.out_w) / in.out_h, 2.5);
        path = compute_deadzone_path(*in.events, in.src_w, in.src_h, view.view_w, view.view_h, in.src_fps, frame_count_for(in.duration_ms, in.src_fps),
                                     view.zoom);
    } else {
        path = fixed_camera_path(frame_count_for(in.duration_ms, rate), in.src_w, in.src_h, sp.static_focus_x.value_or(0.5),
                                 sp.static_focus_y.value_or(0.5), sp.static_zoom.value_or(1.0));
    }
    if (!sp.camera_keyframes.empty()) apply_camera_overrides(path, sp.camera_keyframes, in.src_w, in.src_h);
    if (path.empty()) path.push_back(CameraFrame{in.src_w / 2.0, in.src_h / 2.0, 1.0, in.src_w / 2.0, in.src_h / 2.0});
    for (auto& f : path)
        if (!std::isfinite(f.zoom) || !std::isfinite(f.center_x) || !std::isfinite(f.center_y)) f = {in.src_w / 2.0, in.src_h / 2.0, 1.0, f.cursor_x, f.cursor_y};

    return path;
}

}  // namespace velkaro::exporting
