// How much happened in a recording, for the epic style's activity ledger.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "director/prompt_parts/prompt_parts.h"
#include "util/json.h"

namespace velkaro::director {

struct ActivityCounts {
    // "clicks", "typed", "kills", "deaths", "casts", "quests", "done", "zones", always all eight.
    std::vector<std::pair<std::string_view, std::string>> pairs;
    bool any = false;  // something to report
};

// A game event of the player's own: "self" does not read as a whole number other than 1.
bool is_own_game_event(const Json& event);

// The counts of the timeline's input and game events. With game events the clicks and casts
// texts are notes instead of numbers. The flag is set by a positive output length (to the
// millisecond), any click, or any kill, death, cast, quest dialog or zone.
ActivityCounts summarize_activity_counts(const Json& timeline, double out_dur);

// The text of one entry of the counts; empty when there is none.
std::string pick_count_text(const ActivityCounts& counts, std::string_view name);

}  // namespace velkaro::director
