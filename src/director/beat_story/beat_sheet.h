// The beat sheet of a recording: what the narration of a calm, repeated activity may rest
// on. This holds its summary part: the moving spans, the repeated activity and whether it
// is fishing, and the visible facts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/activity_span.h"
#include "director/beat_story/records.h"
#include "director_rules/building_blocks.h"
#include "util/json.h"

namespace velkaro::director {

// The "moving" pairs with end > start, in order.
std::vector<TimeSpan> read_moving_spans(const Json& list);

// The sheet of the timeline, its on-screen texts, the player's own casts (when empty, those
// among the timeline's game events) and the output length. Never fails.
Sheet build_beat_sheet(const Json& projected, const std::vector<VisibleScene>& scenes,
                       const std::vector<std::pair<double, std::string>>& own_casts, double out_dur);

}  // namespace velkaro::director
