// The checks of the lines a text model wrote for a beat sheet, once they are placed on the
// output timeline: facts the evidence does not back, wording the director does not want,
// repeats, pacing and the line counts of the stretches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/beat_story/records.h"

namespace velkaro::director {

// The issues of the kept (not dropped, not opener) placed lines, in the order found.
// `context` is what the user told about the recording (may be empty). Never fails.
std::vector<Issue> check_beat_lines(const Sheet& sheet, const std::vector<PlacedLine>& placed, std::string_view context);

// The duration phrase the text claims that `seconds` of video cannot back, or nothing.
std::optional<std::string> find_duration_claim(std::string_view text, double seconds);

}  // namespace velkaro::director
