// The beat sheet of a recording: the moments its narration may rest on (beats), one
// stretch per beat with its state and line budget, and what the screen and the game log
// show (skill levels, catches, achievements, the repeated activity, moving spans).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "director/beat_story/records.h"
#include "director/beat_story/scene_evidence.h"
#include "director/rules/building_blocks.h"
#include "util/json.h"

namespace velkaro::director {

// The "moving" pairs whose first two elements are numbers and whose end > start, in order.
std::vector<TimeSpan> read_moving_spans(const Json& list);

// {"t": number, "note": string} elements as (t, note), in order; other elements skipped.
std::optional<TimedNote> read_visual_note(const Json& element);
std::vector<TimedNote> read_visual_notes(const Json& list);

// Removes every fact equal to the opening fact, keeping the others in order.
void drop_opening_fact(std::vector<std::string>& facts);

// The sheet of the timeline, its on-screen texts, the player's own casts (when empty, those
// among the timeline's game events) and the output length. Never fails.
Sheet build_beat_sheet(const Json& projected, const std::vector<VisibleScene>& scenes,
                       const std::vector<std::pair<double, std::string>>& own_casts, double out_dur);

}  // namespace velkaro::director
