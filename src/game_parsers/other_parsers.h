// The parsers of the other games' logs and the key-binding inference.
//
// Every parser takes (log text, base time in Unix ms in the log's clock, duration in ms,
// player name, time-zone offset in minutes) and answers the events of the recorded span
// in line order; none fails. The game-specific readers are not built yet and answer an
// empty list; `infer_keybinds` answers nothing until then.
#pragma once

#include <cstdint>
#include <optional>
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

// One key press or click of the recording's input log, for the key-binding inference.
struct InputRecord {
    std::uint64_t t = 0;      // ms from the recording's start
    bool is_click = false;
    std::int32_t key = 0;     // key code, or the click's grid column (floor(x / 48))
    std::int32_t row = 0;     // 0 for a key, the click's grid row (floor(y / 48))
    std::uint8_t mods = 0;    // modifier bits of a key press
};

// "键位(按键与施法配对推断):{}" pairing presses with the spell casts of `events`, or
// nothing when nothing pairs.
std::optional<std::string> infer_keybinds(const std::vector<GameHighlightEvent>& events,
                                          const std::vector<InputRecord>& records);

}  // namespace velkaro::game_parsers
