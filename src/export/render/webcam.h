// The recorded webcam drawn over a finished segment: a rotated rounded window with a
// border, mirrored and cropped to its aspect, shrinking while a highlight zooms. The
// webcam video is decoded while the segment is re-encoded, one frame at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/records/export_jobs.h"
#include "export/records/export_records.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::exporting {

struct ExportContext;

struct WebcamPosChange {
    double t = 0, x = 0, y = 0, size = 0;
};
struct WebcamPosLog {
    WebcamPosChange initial;  // t unused
    std::vector<WebcamPosChange> changes;
    std::optional<double> started_at_ms;
};
// The position log's strict reader: "initial" and "changes" required, "startedAtMs"
// optional (null: absent), other keys skipped, a key given twice refused; each record
// also as an array of its values ([x, y, size], [t, x, y, size], [initial, changes,
// startedAtMs?]).
Result<WebcamPosLog> parse_webcam_pos_log(std::string_view text);
// The placement in force at the start: "initial" unless the first change is at t <= 0;
// then the last change before the first one at t > 0 (or the last of all).
WebcamPosChange webcam_pos_at_start(const WebcamPosLog& log);

// (startedAtMs - input-log base time) / 1000 when both exist, are positive and lie less
// than 30 s apart; else 0. The base time is read beside either input-log name.
double read_webcam_pos_log(const std::string& video_path);

struct WebcamOverlay {
    std::string video;                 // the webcam recording
    std::uint32_t width = 0, height = 0;
    std::uint32_t video_width = 0, video_height = 0;  // the screen recording's size
    WebcamPosLog pos;
    std::optional<double> trim_start, trim_end;
    std::optional<double> x, y, scale;
    bool hidden = false, shrink_on_highlight = false, mirror = false;
    double rotation = 0, aspect = 1.0, radius = 50, border_width = 3;
    std::array<std::uint8_t, 3> border{255, 255, 255};
    double time_offset = 0;
    double rate = 30.0;
};

// "W:H" → W/H, else 1.0; "#RRGGBB" → bytes, else white.
double parse_webcam_aspect(const std::string& text);
std::array<std::uint8_t, 3> parse_border_color(const std::string& text);

// The overlay of a segment when `<stem>_webcam.webm` and `<stem>_webcam_pos.json` exist
// and read; nothing otherwise. The webcam's frames are not decoded here into memory: the
// post-composite decodes them as it draws them, since a long segment's webcam frames in
// rgb24 would take gigabytes (ten minutes of 720p at 30 fps are about 50 GB).
std::optional<WebcamOverlay> prepare_webcam_overlay(const std::string& ffmpeg, const std::string& video_path,
                                                    std::optional<double> trim_start, std::optional<double> trim_end,
                                                    std::uint32_t src_w, std::uint32_t src_h, const WebcamSettings& s,
                                                    std::optional<std::int64_t> offset_ms);

struct OutputHighlightSpan {
    double out_start = 0, out_end = 0, duration = 0, zoom = 3.0, ramp = 0.4, slow = 2.0;
};
std::vector<OutputHighlightSpan> output_highlight_spans(const UserHighlights& h, const std::vector<SpeedRange>& ranges,
                                                        std::optional<double> trim_start);
// The highlight zoom of a span at output time t (1 outside it).
double span_zoom_at(const OutputHighlightSpan& s, double t);

// Re-encodes the segment with the webcam drawn on it and puts the result in its place.
// It stops at the context's cancel (none given: one made for this call).
Result<void> webcam_post_composite(const std::string& ffmpeg, const std::string& segment, const WebcamOverlay& o,
                                   const std::vector<OutputHighlightSpan>& spans, const ExportContext* context = nullptr);

}  // namespace velkaro::exporting
