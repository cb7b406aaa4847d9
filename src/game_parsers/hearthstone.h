// Hearthstone Power.log: the end of the player's game, won or lost (beta reader).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "game_parsers/common/game_event.h"

namespace velkaro::game_parsers {

// At most one "flag" event: the first TAG_CHANGE ... PLAYSTATE won/lost/conceded line
// whose entity names the player. A line "D hh:mm:ss.fff..." is placed by its clock
// against the recording's start (`base_ms` in the log's clock, `tz_minutes`) when that
// falls within the recording; otherwise the event lies at duration - 1000 ms.
std::vector<GameHighlightEvent> parse_hearthstone_log(std::string_view text, std::uint64_t base_ms,
                                                      std::uint64_t duration_ms, std::string_view player_name,
                                                      std::int32_t tz_minutes);

}  // namespace velkaro::game_parsers
