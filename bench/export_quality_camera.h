// The camera an export of a recording draws, planned by the export's own code with the
// editor's default choices (automatic zoom 0.7, 30 frames a second) for an aspect and
// height, and read as the export's frame geometry does: the source rectangle each output
// frame shows. Shared by the quality bench and the journey tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera/export_inputs.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "export/render/camera_choice.h"
#include "export/render/frame_geometry.h"
#include "export/segment/segment.h"
#include "input/input_log_reader.h"

namespace velkaro::export_quality {

struct PlannedCamera {
    CameraPath path;
    double path_fps = 60;
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    exporting::HighlightTrack track;
    // The source rectangle (x, y, w, h) the output frame at `t_s` shows.
    std::array<double, 4> view_at(double t_s) const { return view_of_frame(static_cast<std::uint64_t>(std::max(0.0, t_s) * 30)); }
    // The same for output frame `k` (30 a second).
    std::array<double, 4> view_of_frame(std::uint64_t k) const {
        exporting::GeometryContext g;
        g.path = &path;
        g.track = &track;
        g.path_fps = path_fps;
        g.out_fps = 30;
        g.src_w = src_w;
        g.src_h = src_h;
        g.out_w = out_w;
        g.out_h = out_h;
        g.smart_zoom = true;
        const auto geo = exporting::compute_frame_geometry(g, k);
        const auto& c = geo.params.crop;
        return {c.x, c.y, c.width, c.height};
    }
    double zoom_at(double t_s) const {
        if (path.empty()) return 1;
        const auto i = std::min(path.size() - 1, static_cast<std::size_t>(std::max(0.0, t_s) * path_fps));
        return path[i].zoom;
    }
    // The largest move of the view's centre in output pixels from one 30 fps frame to the
    // next, at any frame.
    double max_pan() const {
        const auto frames = static_cast<std::uint64_t>(path.size() / std::max(path_fps, 1.0) * 30);
        double worst = 0;
        std::optional<std::array<double, 4>> prev;
        for (std::uint64_t k = 0; k < frames; ++k) {
            const auto v = view_of_frame(k);
            if (prev) {
                const double scale = out_w / std::max(v[2], 1.0);
                worst = std::max(worst, std::hypot(v[0] + v[2] / 2 - (*prev)[0] - (*prev)[2] / 2,
                                                   v[1] + v[3] / 2 - (*prev)[1] - (*prev)[3] / 2) * scale);
            }
            prev = v;
        }
        return worst;
    }
    // The largest move of the view's centre in output pixels from one 30 fps frame to the
    // next when the frame before held still (a start from rest).
    double max_pan_from_rest() const {
        const auto frames = static_cast<std::uint64_t>(path.size() / std::max(path_fps, 1.0) * 30);
        double worst = 0, prev_step = 0;
        std::optional<std::array<double, 4>> prev;
        for (std::uint64_t k = 0; k < frames; ++k) {
            const auto v = view_of_frame(k);
            if (prev) {
                const double scale = out_w / std::max(v[2], 1.0);
                const double step = std::hypot(v[0] + v[2] / 2 - (*prev)[0] - (*prev)[2] / 2, v[1] + v[3] / 2 - (*prev)[1] - (*prev)[3] / 2) * scale;
                if (prev_step < 1.0) worst = std::max(worst, step);
                prev_step = step;
            }
            prev = v;
        }
        return worst;
    }
};

// The camera of an export of `video` with its input log at `aspect` ("16:9", "9:16") and
// `max_height` (0: the source's), as the default export plans it.
inline std::optional<PlannedCamera> plan_export_camera(const std::string& ffmpeg, const std::string& video, const std::string& log,
                                                       const std::string& aspect, std::uint32_t max_height) {
    auto info = video_info(media_io::media_facts(ffmpeg, video));
    auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg, video));
    auto events = input::load_input_log(log);
    if (!info || !dur || !events) return std::nullopt;
    exporting::SegmentParams sp;
    sp.video_path = video;
    sp.mouse_log_path = log;
    sp.aspect = aspect;
    sp.strength = 0.7;
    sp.smart_zoom = true;
    sp.target_fps = 30;
    if (max_height) sp.max_height = max_height;
    std::uint64_t duration_ms = static_cast<std::uint64_t>(std::llround(*dur * 1000));
    if (!events->empty()) duration_ms = std::max<std::uint64_t>(duration_ms, events->back().t);
    exporting::CameraChoiceInputs in;
    in.events = &*events;
    in.src_w = info->width;
    in.src_h = info->height;
    auto [ow, oh] = exporting::segment_output_size(info->width, info->height, aspect, max_height);
    in.out_w = ow;
    in.out_h = oh;
    in.duration_ms = duration_ms;
    in.src_fps = info->fps;
    in.strength = 0.7;
    in.smart = true;
    in.log_event_count = events->size();
    in.ffmpeg_path = ffmpeg;
    auto choice = exporting::choose_segment_camera(sp, in);
    PlannedCamera out;
    out.path = std::move(choice.path);
    out.path_fps = choice.path_fps;
    out.src_w = info->width;
    out.src_h = info->height;
    out.out_w = choice.out_w;
    out.out_h = choice.out_h;
    out.track = exporting::build_highlight_track(out.path.size(), out.path_fps, 0, true, {});
    return out;
}

}  // namespace velkaro::export_quality
