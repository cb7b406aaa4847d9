// The camera model: one CameraFrame per path frame, in one of the camera modes
// (smart zoom, click pan, dead zone, game camera), with the user's override keyframes
// laid on top and the drawn cursor smoothed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "input/mouse_event.h"

namespace velkaro {

struct CameraFrame {
    double center_x = 0.0;  // view centre, source pixels
    double center_y = 0.0;
    double zoom = 1.0;      // 1.0 shows the whole source
    double cursor_x = 0.0;  // cursor at the frame's time
    double cursor_y = 0.0;
    bool operator==(const CameraFrame&) const = default;
};
using CameraPath = std::vector<CameraFrame>;

// Time of path frame j at `rate` frames per second, in whole milliseconds (saturating).
std::uint64_t frame_time_ms(std::uint64_t j, double rate);
// A double converted to an unsigned count: NaN and negatives give 0, huge values saturate.
std::uint64_t saturate_u64(double v);
// ceil(duration_ms / 1000 * rate), saturating.
std::uint64_t frame_count_for(std::uint64_t duration_ms, double rate);

// Clamps a view centre so a view of w x h never shows anything outside the source.
double clamp_center(double c, double view, double src);

// The source rectangle a consumer crops for a frame with the output's shape: the view
// at max(zoom, 1) (NaN or infinite zoom counts as 1), its centre kept so that the crop
// never leaves the source.
struct CropRect {
    double x = 0, y = 0, w = 0, h = 0;
};
CropRect camera_crop_rect(const CameraFrame& f, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                          std::uint32_t out_h);

// n frames at the source centre with zoom 1.0.
CameraPath static_camera_path(std::uint64_t n, std::uint32_t src_w, std::uint32_t src_h);

// Forward/backward exponential smoothing of draw_x/draw_y over time (a 24 ms time
// constant, so dense and sparse samples smooth alike); results are the average of both
// passes. Anchors keep their recorded position: button events, jumps, "ANCHOR" events,
// the first and last sample and every sample where the pointer rests or sets off.
void smooth_cursor_path(std::span<MouseEvent> events);

// Click pan: a fixed zoom that glides between merged interaction keypoints.
CameraPath compute_click_pan_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                  std::uint32_t out_w, std::uint32_t out_h, double rate, std::uint64_t duration_ms,
                                  double zoom);

// Game camera: centre gravity, an inner dead zone, highlight zoom and focus windows.
enum class GameFillMode { None, Plain, Search };
// The system DPI that the game camera scales event coordinates by (96 = 100 %).
void set_system_dpi_for_camera(double dpi);
double system_dpi_for_camera();
CameraPath compute_game_camera_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                    std::uint32_t out_w, std::uint32_t out_h, double rate, std::uint64_t duration_ms,
                                    bool highlights, GameFillMode fill);

// Override keyframes [t s, zoom factor, u, v]; keyframes with fewer than four finite
// numbers or a zoom factor that is not positive are dropped (logged).
using OverrideKeyframe = std::vector<double>;
void apply_camera_overrides(CameraPath& path, const std::vector<OverrideKeyframe>& keyframes, std::uint32_t src_w,
                            std::uint32_t src_h);

// Smart zoom.
struct ActivityBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};
using ContentProbe = std::function<std::optional<std::pair<double, double>>(std::uint64_t t_ms, const ActivityBox& box)>;

// A key for the typing probe: its time (ms) and where the pointer was.
struct ProbeKey {
    std::uint64_t t = 0;
    double x = 0, y = 0;
    bool operator==(const ProbeKey&) const = default;
    auto operator<=>(const ProbeKey&) const = default;
};
// Where typed text appeared in the recording, for keys in time order: per key a box
// (left, top, right, bottom, source pixels), or nothing.
using TypingProbe = std::function<std::vector<std::optional<std::array<double, 4>>>(const std::vector<ProbeKey>& keys)>;

struct SmartZoomOptions {
    double intensity = 2.54;
    double escape_distance = 500.0;
    double deadzone_radius = 750.0;
    ContentProbe content_probe;  // portrait output only
    // Asked for the keys whose event names no caret (the text is framed where it appears).
    TypingProbe typing_probe;
    std::optional<double> trim_start_s;
    std::optional<double> trim_end_s;
    // The path begins a film (not a stretch after a cut): it opens on the whole picture
    // at the film's first frame (the trim start), held a moment before the camera goes in.
    bool opens_film = true;
    std::map<std::uint64_t, double> highlight_eases;  // highlight t -> seconds
    // Asked between the planning steps and at every frame: once true, the
    // plan and the path come back empty.
    std::function<bool()> cancelled;
};

CameraPath compute_smart_zoom_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                   std::uint32_t out_w, std::uint32_t out_h, double fps, std::uint64_t duration_ms,
                                   const SmartZoomOptions& options);

// One zone of the smart zoom (exposed for tests and tools).
struct SmartZone {
    std::optional<double> zoom_override;
    std::optional<double> ease_secs;
    double center_x = 0, center_y = 0, radius = 0;
    bool pinned = false;
    std::uint64_t start_ms = 0, end_ms = 0;
    // Typed text: the width of its widest line (source px, 0 for no text). A view is
    // never narrower than it (as far as the picture allows).
    double text_width = 0;
};
struct SmartZonePlan {
    std::vector<SmartZone> zones;  // priority zones first, then mouse clusters
    std::size_t priority_count = 0;
    double portrait_stable_zoom = 1.0;
};
SmartZonePlan plan_smart_zones(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                               std::uint32_t out_w, std::uint32_t out_h, const SmartZoomOptions& options);

// One axis of the smart-zoom camera: a damped spring.
struct CameraSpring {
    double position = 0, velocity = 0, target = 0;
    double omega = 0;  // 0 means the default 8.09
    double zeta = 1.107;
    double epsilon = 0.3;
    bool settled() const;
    double effective_target() const;
};
void advance_camera_spring(CameraSpring& s, double dt);

}  // namespace velkaro
