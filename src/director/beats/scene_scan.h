// Reading the picture and the microphone track of a recording with FFmpeg: scene-change
// scores at a low frame rate, and the voice intervals of the microphone side track.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/orderings.h"

namespace velkaro::director {

struct SceneSample {
    double t = 0;      // presentation time, seconds
    double score = 0;  // FFmpeg's scene-change score, 0..1
    bool operator==(const SceneSample&) const = default;
};

// The "-vf" chain of the scene scan for the two flags.
std::string scene_filter_chain(bool use_cuda, bool key_frames_only);
// The whole FFmpeg argument list; `input` is the FFmpeg input argument ("file:...").
std::vector<std::string> scene_scan_args(const std::string& input, bool use_cuda, bool key_frames_only);
// Samples from the "metadata=print:file=-" output: "pts_time:" sets the current time,
// "lavfi.scene_score=" adds a sample at it.
std::vector<SceneSample> parse_scene_scores(std::string_view text);
// Runs the scan; an empty list when FFmpeg fails, exits non-zero or the video is no
// existing local file.
std::vector<SceneSample> scan_scene_scores(const std::string& ffmpeg, const std::string& video_path, bool use_cuda,
                                           bool key_frames_only);

// Silences read from silencedetect's error output, as (start, end); a silence still open
// after the last line ends at `duration`. Sorted by start.
std::vector<TimePair> parse_silences(std::string_view text, double duration);
// The voiced stretches between silences: gaps longer than 0.35 s.
std::vector<TimePair> voice_between_silences(const std::vector<TimePair>& silences, double duration);
// Runs silencedetect over an audio file; nothing when FFmpeg cannot run it.
std::optional<std::vector<TimePair>> detect_silences(const std::string& ffmpeg, const std::string& audio_path,
                                                     std::string_view noise, std::string_view min_duration, double duration);

}  // namespace velkaro::director
