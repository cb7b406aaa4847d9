// Pointer-behaviour metrics of a recording's input log: duration, samples, speed and
// three scores (smoothness from jerk, stability from direction spread, efficiency).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::analysis {

struct BehaviorMetrics {
    double duration_s = 0;
    std::uint64_t points = 0;
    double avg_speed = 0;
    double smoothness_score = 0;
    double stability_score = 0;
    double efficiency = 0;
};

struct PointerSample {
    double x = 0, y = 0, t = 0;  // pixels, seconds
};

// The pointer samples of an input-log text: every event of type "move", "jump",
// "click", "rclick" or "mousedown", in file order. Each event must carry `t`, `x`, `y`
// and `type` (object or 4-element array form). Error: the JSON reader's message.
Result<std::vector<PointerSample>> read_pointer_samples(std::string_view text);

// The metrics of samples. Errors: "Not enough coordinate samples for analysis (minimum
// 10 required)", "Session duration is zero".
Result<BehaviorMetrics> metrics_of_samples(const std::vector<PointerSample>& samples);

// Reads the log and computes. Errors also "Failed to read log: {}" and "Failed to parse
// mouse events: {}".
Result<BehaviorMetrics> compute_behavior_metrics(const std::string& log_path);

// The input log beside a video ("Mouse log not found for this video" when none).
Result<BehaviorMetrics> behavior_metrics_for_video(const std::string& video_path);

Json behavior_metrics_to_json(const BehaviorMetrics& m);

}  // namespace velkaro::analysis
