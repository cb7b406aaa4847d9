// The World of Warcraft combat-log parser: one pass over the log text of a recording,
// then the closing steps. The parse state and its steps are in context.h, the line
// reader in line_reader.h and the spell table in spell_table.h, all beside this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "game_parsers/common/highlight_event.h"

namespace velkaro::game_parsers {

// The events of the recorded span (t_ms from the recording's start; `base_ms` is already
// in the log's clock), with the fact lines ("进入:", kills, deaths, boss fights, the
// opening rosters with "你的专精:") among them. Never fails: unreadable lines are skipped
// and a text without usable lines gives the closing steps' lines only.
// `line_threads` > 1 prepares the lines (cutting, time stamps, window, field splits) in
// parallel chunks on that many workers ahead of the sequential pass, 0 on all cores.
// The events are the same whatever the number.
std::vector<GameHighlightEvent> parse_wow_combat_log(std::string_view text, std::uint64_t base_ms,
                                                     std::uint64_t duration_ms, std::string_view player_name,
                                                     std::int32_t tz_minutes, std::size_t line_threads = 1);

// Event types the parser writes for later passes only; the dispatch's ledger step
// removes them before any reply.
inline constexpr std::string_view kWowInternalEventTypes[] = {"note", "cc_dr", "cd_gap", "cc_break"};
bool is_wow_internal_event_type(std::string_view event_type);

}  // namespace velkaro::game_parsers
