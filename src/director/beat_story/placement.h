// Laying the written lines of a beat sheet out on the output timeline, and how long a
// line takes to say.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "director/beat_story/records.h"

namespace velkaro::director {

// Characters that are not white space when the text holds a CJK ideograph (U+4E00–U+9FFF),
// otherwise words between runs of white space.
std::uint64_t count_reading_units(std::string_view text);
// max(units / max(cps, 0.5), 0.8) seconds.
double spoken_duration(std::string_view text, double cps);

struct Placement {
    std::vector<PlacedLine> placed;  // by stretch: opener, beat lines, stretch lines
    std::vector<Issue> issues;       // one "coverage" issue per stretch with overflowing lines
};

// Places each line in the stretch of its beat (or of its stretch when the beat is out of
// range); a line with neither in range is left out. Never fails.
Placement place_beat_lines(const Sheet& sheet, const std::vector<Line>& lines, double cps, std::string_view opener);

}  // namespace velkaro::director
