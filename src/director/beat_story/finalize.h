// Turning checked beat lines into the director's narration segments.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/beat_story/records.h"
#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct FinalizedLines {
    std::vector<DirSeg> segments;
    std::vector<std::string> log;  // drops for editor notes, then fact lines, then lines that did not fit
};

// Drops every line the line checks find a fact issue on, and lines flagged "(editor)" that
// their stretch can spare without a long silence; places the rest again and makes one
// segment per placed line (times to 0.01 s). Never fails.
FinalizedLines finalize_beat_lines(const Sheet& sheet, const std::vector<Line>& lines, const std::vector<Issue>& issues,
                                   double cps, std::string_view opener, std::string_view context);

}  // namespace velkaro::director
