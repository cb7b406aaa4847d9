// The parsers of the other games' logs: Counter-Strike 2 (cs2.cpp), Minecraft
// (minecraft.cpp), Path of Exile (poe.cpp), Final Fantasy XIV ACT logs (ffxiv.cpp),
// League of Legends (lol.cpp) and the keyword parser for any other game (generic.cpp).
//
// Every parser takes (log text, base time in Unix ms in the log's clock, duration in ms,
// player name, time-zone offset in minutes) and answers the events of the recorded span
// in line order; none fails. Player names compare in Unicode lower case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game_parsers/common/game_event.h"

namespace velkaro::game_parsers {

std::vector<GameHighlightEvent> parse_cs2_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                              std::string_view player_name, std::int32_t tz_minutes);
std::vector<GameHighlightEvent> parse_poe_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                              std::string_view player_name, std::int32_t tz_minutes);
std::vector<GameHighlightEvent> parse_ffxiv_act_log(std::string_view text, std::uint64_t base_ms,
                                                    std::uint64_t duration_ms, std::string_view player_name,
                                                    std::int32_t tz_minutes);
std::vector<GameHighlightEvent> parse_minecraft_log(std::string_view text, std::uint64_t base_ms,
                                                    std::uint64_t duration_ms, std::string_view player_name,
                                                    std::int32_t tz_minutes);
std::vector<GameHighlightEvent> parse_generic_game_log(std::string_view text, std::uint64_t base_ms,
                                                       std::uint64_t duration_ms, std::string_view player_name,
                                                       std::int32_t tz_minutes);
// League of Legends logs carry no usable clock: no time-zone offset.
std::vector<GameHighlightEvent> parse_lol_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                              std::string_view player_name);

}  // namespace velkaro::game_parsers
