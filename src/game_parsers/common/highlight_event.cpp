// Sorting game events by time.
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
    const auto by_time = [](const GameHighlightEvent& a, const GameHighlightEvent& b) { return a.t_ms < b.t_ms; };
    if (std::is_sorted(events.begin(), events.end(), by_time)) return;
    // The (time, place) pairs are sorted, then each event is moved once into its place:
    // the same order as a stable sort, without moving whole events at every merge step.
    std::vector<std::pair<std::uint64_t, std::size_t>> order(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) order[i] = {events[i].t_ms, i};
    std::sort(order.begin(), order.end());
    std::vector<GameHighlightEvent> sorted;
    sorted.reserve(events.size());
    for (const auto& [t, i] : order) sorted.push_back(std::move(events[i]));
    events = std::move(sorted);
}

}  // namespace velkaro::game_parsers
