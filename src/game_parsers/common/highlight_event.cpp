#include "game_parsers/common/highlight_event.h"

#include <algorithm>

namespace velkaro::game_parsers {

GameHighlightEvent make_game_event(std::uint64_t t_ms, std::string event_type, std::string description,
                                   std::uint32_t score) {
    GameHighlightEvent e;
    e.t_ms = t_ms;
    e.event_type = std::move(event_type);
    e.description = std::move(description);
    e.score = score;
    return e;
}

void sort_events_by_time(std::vector<GameHighlightEvent>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const GameHighlightEvent& a, const GameHighlightEvent& b) { return a.t_ms < b.t_ms; });
}

}  // namespace velkaro::game_parsers
