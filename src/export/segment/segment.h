// One trim segment of a recording from its inputs to a finished file: inputs and effects,
// the camera path, the timing plan, the render (frame pipeline, fallback crop or the
// audio-only stand-in), the audio mux and the result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "compositing/burn_in.h"
#include "compositing/filter.h"
#include "export/records/export_context.h"
#include "export/records/export_jobs.h"
#include "export/records/export_records.h"
#include "export/records/ffmpeg_run.h"
#include "export_options/export_options.h"
#include "util/result.h"

namespace velkaro::exporting {

// One segment of an export, reading the export's context.
ZoomExportResult export_segment(const ExportContext& context, const SegmentParams& params);
// The same outside an export, with a context made for this call.
ZoomExportResult export_segment(const SegmentParams& params);

// The segment's length on the edited timeline (freezes and slow motion included) as its
// render makes it; none without a trim end.
std::optional<double> planned_edited_length(const SegmentParams& params, std::optional<double> source_seconds);
// Where the source time `t` (inside the segment's window) falls on the segment's edited
// timeline, in seconds from its first frame: freezes, slow motion and speed ranges as its
// render makes them.
double segment_edited_time(const SegmentParams& params, std::optional<double> source_seconds, double t);

// Output size for an aspect name and height limit (all sizes even).
std::pair<std::uint32_t, std::uint32_t> segment_output_size(std::uint32_t src_w, std::uint32_t src_h,
                                                            const std::string& aspect, std::uint32_t max_height);

// Input-log shift: t + offset, below 1 becomes 0.
void apply_log_offset(std::vector<MouseEvent>& events, std::int64_t offset_ms);

// `<folder>/<base>.mp4`, else `<base>_1.mp4`, `<base>_2.mp4`, ...: the first name no file
// holds yet, created empty (exclusively) so that a second export cannot take it too.
Result<std::string> claim_output_name(const std::string& folder, const std::string& base);

// The effects snapshot beside a log: its extension replaced by "effects.json"; empty
// when there is no log.
std::string effects_path_for_log(const std::string& log_path);

// The smart path's fallback: one FFmpeg crop filter over the trim window.
Result<void> render_fallback_crop(const std::string& ffmpeg, const std::string& video_path,
                                  const std::vector<compositing::CameraFrame>& path, std::uint32_t src_w,
                                  std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h,
                                  std::optional<double> trim_start, std::optional<double> trim_end,
                                  const std::string& output, const ExportContext* context = nullptr);

// A still black video of the segment's length for an audio-only recording.
Result<void> export_audio_only(const std::string& ffmpeg, const std::string& output, std::uint32_t out_w,
                               std::uint32_t out_h, std::optional<double> trim_start, std::optional<double> trim_end,
                               std::uint64_t duration_ms, std::uint32_t fps, const ExportContext* context = nullptr);

// The stand-in's length: the trim window within the source, at least 0.1 s.
double audio_only_length(std::optional<double> trim_start, std::optional<double> trim_end, std::uint64_t duration_ms);

// The camera path's average zoom for the fallback crop: the mean zoom, at least 1 (also
// for an empty path or a mean that is no number).
double fallback_average_zoom(const std::vector<compositing::CameraFrame>& path);

}  // namespace velkaro::exporting
