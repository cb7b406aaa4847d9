// How much happened in a recording, for the epic style's activity ledger.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/timeline_lines.h"
#include "util/json.h"

namespace velkaro::director {


// A game event of the player's own: "self" does not read as a whole number other than 1.
bool is_own_game_event(const Json& event);

// summarize_activity_counts and its record stand with the timeline lines.

// The text of one entry of the counts; empty when there is none.
std::string pick_count_text(const ActivityCounts& counts, std::string_view name);

}  // namespace velkaro::director
