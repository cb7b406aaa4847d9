// The editor's camera preview: the camera path the export would follow over a
// recording (smart zoom, game camera, dead-zone camera or a static camera), without
// rendering anything.
#pragma once

#include <cstdint>
#include <memory>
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
// The reply's JSON text: {"src_w","src_h","frames":[{"cx","cy","zoom","cursor_x","cursor_y"}],"fps"}.
Result<std::string> zoom_preview_text(const ZoomPreview& p);

// The plan for the request: made, or the editor's plan of the very same inputs (the
// request with the log it finds, and the versions of the files it reads) when it has one.
Result<std::shared_ptr<const ZoomPreview>> render_zoom_preview(const ZoomPreviewRequest& request);
// Lets go of the plans kept for the editor (it closed).
void forget_zoom_previews();

// Reads the command's arguments in their order (the texts of the export's reader).
Result<ZoomPreviewRequest> read_zoom_preview_request(const app::CommandContext& ctx, const Json& args);

}  // namespace velkaro::exporting
