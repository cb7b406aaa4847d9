// The editor's camera preview: the camera path the export would follow over a
// recording (smart zoom, game camera, dead-zone camera or a static camera), without
// rendering anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera.h"
#include "kernel/commands.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::exporting {

struct ZoomPreviewRequest {
    std::string input_path;
    std::string mouse_log_path;  // empty: the pending export's log, else the search beside the video
    std::optional<std::string> output_aspect;
    std::optional<double> zoom_strength;
    bool smart_zoom = false;
    std::optional<std::int64_t> offset_ms;
    std::optional<std::vector<std::uint64_t>> user_highlights;
    std::vector<std::pair<double, double>> user_focus;
    std::vector<double> user_durations, user_zooms, user_eases;
    std::vector<bool> user_focus_sets;
    std::optional<double> smart_escape_distance, smart_deadzone_radius;
    bool game_camera = false, portrait_fill = false, canvas_mode = false;
    std::optional<std::string> guide_panel;
};

struct ZoomPreview {
    std::uint32_t src_w = 0, src_h = 0;
    CameraPath frames;
    double fps = 60;
};
Json zoom_preview_json(const ZoomPreview& p);

Result<ZoomPreview> render_zoom_preview(const ZoomPreviewRequest& request);

// Reads the command's arguments in their order (the texts of the export's reader).
Result<ZoomPreviewRequest> read_zoom_preview_request(const app::CommandContext& ctx, const Json& args);

}  // namespace velkaro::exporting
