// The musing style's game-event timeline: the notable events picked for the film's length
// with their on-screen scene text, and the activity counts of the epic ledger.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velkaro::director {

struct EventLine {
    std::string label;
    double t = 0;
    int weight = 0;
    std::string text;
};
// The notable events, merged within 5 s, at most max(3, floor(outDur / 25)) with 12 s
// between them, in time order.
std::vector<EventLine> format_game_event_lines(const std::vector<Json>& events, const Json& projected,
                                               double out_dur);
// "- @{t}s {label} — {text}" per line.
std::vector<std::string> render_event_lines(const std::vector<EventLine>& lines);

struct ActivityCounts {
    std::vector<std::pair<std::string, std::string>> values;  // clicks, typed, kills, deaths, casts, quests, done, zones
    bool any = false;
};
ActivityCounts summarize_activity_counts(const Json& projected, double out_dur);

}  // namespace velkaro::director
