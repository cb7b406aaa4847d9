// The dead-zone camera: a square viewfinder that moves only when the cursor pushes its
// border. The live half runs in the input-log collector during recording; the export
// half turns the recorded camera points into a path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "camera/camera.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro {

struct DeadzoneConfig {
    bool enabled = false;
    double zoom_level = 2.5;
    double screen_w = 0;
    double screen_h = 0;
};
// From a JSON object (all four keys required) or an array of exactly four values.
Result<DeadzoneConfig> deadzone_config_from_json(const Json& value);

// Square side for a zoom level: screen_h / max(zoom, 1.01) * 0.8.
double deadzone_square_side(double screen_h, double zoom_level);

struct DeadzoneCamera {
    double center_x = 0, center_y = 0;
    double side = 0;
    double screen_w = 0, screen_h = 0;
    bool started = false;

    static DeadzoneCamera from_config(const DeadzoneConfig& c);
    // Drags the square along so the point stays inside; returns the new centre.
    std::pair<double, double> update(double x, double y);
};

// Process-wide state set by the pages.
void set_deadzone_config(const DeadzoneConfig& config);
std::optional<DeadzoneConfig> check_deadzone_state();
bool deadzone_enabled();
Json deadzone_state_json();

// A fresh live camera for one recording's input log, made from the current
// configuration: takes a pointer position and returns the camera centre after it.
// Empty while the dead zone is off.
std::function<std::pair<double, double>(double, double)> live_deadzone_camera();

// The view (even sides) and zoom that export and preview use for a dead-zone path.
struct DeadzoneView {
    std::uint32_t view_w = 0, view_h = 0;
    double zoom = 1.0;
};
DeadzoneView derive_deadzone_view(std::uint32_t src_w, std::uint32_t src_h, double out_aspect, double zoom_level);

CameraPath compute_deadzone_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                 std::uint32_t view_w, std::uint32_t view_h, double rate, std::uint64_t n, double zoom);

// IPC handlers.
Result<Json> set_deadzone_config_command(const Json& args);
Result<Json> get_deadzone_state_command(const Json& args);

}  // namespace velkaro
