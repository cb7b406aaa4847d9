// How the narration opens (a musing opener, a hook, the creator's own opener or the general
// opening rules, with the cold-open note on the first stretch) and the moving stretches of
// the musing style turned into game events.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The "desc" texts of the first four items (first 60 characters each).
std::vector<std::string> collect_cold_open_shows(const Json& items);

Result<std::string> build_opening_rules(const Json& pack, std::string_view style, std::string_view opener,
                                        std::string_view opener_kind, std::optional<double> hook_at,
                                        const Json& cold_open, bool first);

// For "game_musing": the timeline with a start and an end event per "moving" range merged
// into "gameEvents" by time; any other style gets the timeline unchanged.
Json add_moving_events(const Json& timeline, std::string_view style);

}  // namespace velkaro::director
