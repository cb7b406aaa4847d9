// Beats of a recording: its timeline cut into idle, prep and active segments from the
// picture's scene changes, the input log, agent step marks and the microphone voice; each
// segment measured and scored. Cached in memory (one entry per process) and beside the
// video in `<stem>_beats.json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera/agent_focus.h"
#include "director/beats/scene_scan.h"
#include "input/mouse_event.h"
#include "util/json.h"
#include "util/orderings.h"
#include "util/result.h"

namespace velkaro::director {

inline constexpr std::uint64_t kBeatsAlgo = 505;

struct BeatSegment {
    double start = 0, end = 0;
    bool idle = false, prep = false;
    bool operator==(const BeatSegment&) const = default;
};

// Everything the beats are computed from.
struct BeatInputs {
    double duration = 0;
    std::vector<MouseEvent> events;   // input log, log order
    std::vector<FocusItem> steps;     // agent step spans (collect_mark_spans)
    std::vector<SceneSample> scenes;  // scene-change samples
    std::vector<TimePair> voice;      // voice intervals of the microphone track
};

struct ActivityPoint {
    std::optional<double> anchor;
    double t = 0;
    bool look = false;
};

bool is_action_event(const MouseEvent& e);
std::vector<ActivityPoint> collect_action_points(const std::vector<MouseEvent>& events, const std::vector<FocusItem>& steps);
// Scene cut times: 0.5, then samples scoring over 0.35 inside (0.6, duration - 0.3), at
// least 1.2 s apart, at most 14 (evenly thinned).
std::vector<double> pick_scene_cuts(const std::vector<SceneSample>& samples, double duration);
// Of cut times in order, those at least 1.2 s after the last one kept; more than 14 are
// thinned to 14 spread evenly over them.
std::vector<double> space_scene_cuts(const std::vector<double>& sorted_cuts);

struct BusySpans {
    std::vector<TimePair> spans;
    std::vector<double> anchors;  // where agent steps begin; they stop merging
};
// Busy spans of the input log (bursts of action points, split at scene cuts), or of the
// picture alone when the log is empty; the voice intervals are appended.
BusySpans collect_busy_spans(const BeatInputs& in);
std::vector<TimePair> merge_busy_spans(std::vector<TimePair> spans, const std::vector<double>& anchors);
std::vector<BeatSegment> segments_from_spans(const std::vector<TimePair>& merged, double duration);
// The whole first half: busy spans, merging, segments.
std::vector<BeatSegment> beat_segments(const BeatInputs& in);

// 90th percentile of the finite positive values (0 when none).
double percentile90(std::vector<double> values);

// The `BeatsResult` JSON object of the segments (measures, calibration, scores).
Json beats_result(const BeatInputs& in, const std::vector<BeatSegment>& segments, std::uint64_t src_mtime);

// `<folder>/<stem>_beats.json` ("clip" when the path has no usable stem).
std::string beats_side_file_path(const std::string& video_path);
// The text of the side file: pretty-printed, two-space indent, non-finite numbers null.
std::string beats_side_file_text(const Json& result);

// Computes the beats of a video with FFmpeg and writes the side file. Errors:
// "ffmpeg not found", "video too short (or probe failed)".
Result<Json> extract_beats(const std::string& video_path);
// The cache layer over extract_beats (memory entry, then side file).
Result<Json> load_or_extract_beats(const std::string& video_path);
// Forgets the memory entry (tests).
void clear_beats_memory();

}  // namespace velkaro::director
