// The highlight reel: the stretches of a recording that make a reel of about a target
// length, chosen from its beats and the user's marks and speed changes, shaped into
// watchable shots.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/orderings.h"
#include "util/result.h"

namespace velkaro::director {

// A user mark on the timeline; arrives as [t, dur, kind, value].
struct ReelUserEvent {
    std::string kind;
    double t = 0, dur = 0, value = 0;
};
// A hand-drawn speed change; arrives as [start, end, speed].
struct SpeedRange {
    double start = 0, end = 0, speed = 1;
};

struct ReelResult {
    std::vector<TimePair> segments;  // source seconds, time order
    double kept = 0;                 // sum of the segment lengths
    double work_total = 0;           // output seconds of all work beats
    double source_duration = 0;
};

Result<ReelUserEvent> read_reel_user_event(const Json& v);
Result<SpeedRange> read_speed_range(const Json& v);
// Keeps ranges with end > start, speed > 0.05 and |speed - 1| > 0.01, ordered by start.
std::vector<SpeedRange> clean_speed_ranges(std::vector<SpeedRange> ranges);

// Output seconds of the source span [a, b] under the (cleaned) speed ranges.
double output_length(double a, double b, const std::vector<SpeedRange>& speeds);
// Cuts one range out of the pieces; remnants shorter than 0.8 s vanish.
std::vector<TimePair> cut_ranges(const std::vector<TimePair>& pieces, TimePair range);

// What shot shaping needs besides the chosen spans.
struct ShotContext {
    std::vector<TimePair> prep_spans;
    std::vector<TimePair> skips;
    std::vector<double> chapters;
    std::vector<double> highlights;
    double source_duration = 0;
};
std::vector<TimePair> shape_shots(const std::vector<TimePair>& chosen, const ShotContext& ctx);
std::vector<TimePair> drop_short_shots(const std::vector<TimePair>& shots, const std::vector<double>& highlights);

// The selection over a beats result (the object of beat_extract).
Result<ReelResult> select_highlight_reel(const Json& beats, double target, double card_reserve,
                                         const std::vector<ReelUserEvent>& events, const std::vector<SpeedRange>& speeds);
// The same confined to [win_start, win_end] of the source.
Result<ReelResult> select_reel_in_window(const Json& beats, double target, double card_reserve,
                                         const std::vector<ReelUserEvent>& events, const std::vector<SpeedRange>& speeds,
                                         double win_start, double win_end);

// The reply object of highlight_reel_select.
Json reel_reply(const ReelResult& r, double target, const Json& beats);

// The blocking job: beats through the cache, then the selection; the reply object.
Result<Json> run_highlight_reel(const std::string& video_path, double target, std::optional<double> card_reserve,
                                const std::vector<ReelUserEvent>& events, const std::vector<SpeedRange>& speeds,
                                std::optional<TimePair> window);

}  // namespace velkaro::director
