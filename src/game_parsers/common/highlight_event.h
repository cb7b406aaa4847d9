// The timed game event that every game-log parser makes (`GameHighlightEvent`), without
// its JSON form (game_event.h), so that the parsers need nothing beyond the standard library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::game_parsers {

struct GameHighlightEvent {
    std::uint64_t t_ms = 0;  // ms from the recording's start (0 for facts)
    std::string event_type;
    std::string description;
    std::uint32_t score = 0;
    std::optional<std::string> source_name;
    std::optional<bool> is_opponent;
    std::optional<std::uint32_t> spell_id;
    std::optional<std::uint64_t> dur_ms;

    bool operator==(const GameHighlightEvent&) const = default;
};

// An event without optional fields.
GameHighlightEvent make_game_event(std::uint64_t t_ms, std::string event_type, std::string description,
                                   std::uint32_t score);

// Stable sort by t_ms only.
void sort_events_by_time(std::vector<GameHighlightEvent>& events);

}  // namespace velkaro::game_parsers
