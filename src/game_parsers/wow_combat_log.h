// The World of Warcraft combat-log parser.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "game_parsers/common/game_event.h"

namespace velkaro::game_parsers {

// The events of the recorded span (t_ms from the recording's start; `base_ms` is already
// in the log's clock), with the "你的专精:"/"你的职业:" facts and "spell_cast"/"heal"
// events among them. Never fails: a text without usable lines gives an empty list.
// The parser itself is not built yet: every log gives an empty list for now.
std::vector<GameHighlightEvent> parse_wow_combat_log(std::string_view text, std::uint64_t base_ms,
                                                     std::uint64_t duration_ms, std::string_view player_name,
                                                     std::int32_t tz_minutes);

}  // namespace velkaro::game_parsers
