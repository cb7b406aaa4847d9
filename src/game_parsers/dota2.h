// Dota 2 console logs: the player's kills (with kill streaks) and deaths.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "game_parsers/common/game_event.h"

namespace velkaro::game_parsers {

// Lines "[clock or seconds] X is killed by Y" / "[...] X killed Y". A kill by the player
// scores 80..100 by the kills still within 5000 ms before it; a death clears the streak.
std::vector<GameHighlightEvent> parse_dota2_log(std::string_view text, std::uint64_t base_ms,
                                                std::uint64_t duration_ms, std::string_view player_name,
                                                std::int32_t tz_minutes);

}  // namespace velkaro::game_parsers
