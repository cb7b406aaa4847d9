// The camera path of one segment: click-pan, the smart camera (or its game-camera
// variant), the dead-zone camera, or a fixed camera, then the user's keyframes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "auto_zoom/camera/camera.h"
#include "auto_zoom/export/segment.h"
#include "input/mouse_event.h"

namespace velkaro::exporting {

struct CameraChoiceInputs {
    const std::vector<MouseEvent>* events = nullptr;  // shifted log with highlight events
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    std::uint64_t duration_ms = 0;
    double src_fps = 30;
    double strength = 0.7;
    bool smart = true;
    std::size_t highlight_count = 0;
    std::size_t log_event_count = 0;  // events of the log itself (before highlights)
    const std::map<std::uint64_t, double>* eases = nullptr;
    bool has_deadzone = false;
};

// Never empty: an empty path becomes one full-frame sample; non-finite samples become
// full-frame ones.
CameraPath choose_segment_camera_path(const SegmentParams& sp, const CameraChoiceInputs& in);

// Path of 60 Hz samples at a fixed centre and zoom.
CameraPath fixed_camera_path(std::uint64_t n, std::uint32_t w, std::uint32_t h, double fx, double fy, double zoom);

}  // namespace velkaro::exporting
