// The writing windows of a film: the plan's even split and the cut along the story plan's
// chapters, with the segment plan reply of `director_plan`.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "director/prompt/requests.h"
#include "director/prompt_parts/prompt_parts.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

using Window = std::pair<double, double>;

// Windows of 300 s, or of 34 paces (at least 120 s) when paced, over the measured time (the
// whole film when continuous, else the film less its compressed time, at least 3 s); one
// window (0, duration) below two, at most 16 equal parts of the whole duration otherwise.
std::vector<Window> split_plan_windows(double out_dur, const TimeRanges& compressed, bool continuous, bool paced,
                                       double pace);

// The most windows one story plan may be cut into.
inline constexpr std::size_t kMaxStoryWindows = 10000;

// Windows cut at the chosen chapters' ends and split into parts of at most `max_len`
// seconds, bounds to 0.1 s, windows under 5 s dropped; none when the plan covers less than
// 0.7 of the film. A `max_len` that is not a positive finite number, or one that would cut
// the film into more than kMaxStoryWindows parts, fails.
Result<std::vector<Window>> build_story_windows(std::string_view plan, double out_dur, double max_len);

// {segMin, segMax, paceSecs, speakable, compSecs, windows, continuous}.
Json plan_reply(const PlanReq& req);
Json windows_json(const std::vector<Window>& windows);

}  // namespace velkaro::director
