// The action a player repeated most often in a list of timed game-event texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velkaro::analysis {

// The action name of an event text: the text must begin with "施放: " or "开启大招: "; the
// name is the rest up to the first "(", "【" or "（", trimmed. Nothing for an empty name.
std::optional<std::string> extract_action_name(std::string_view text);

struct ActivitySpan {
    std::string spell;
    double first = 0, last = 0, stop = 0;  // seconds
    double gap_min = 0, gap_max = 0;       // seconds between consecutive distinct repeats
    std::size_t distinct = 0;              // distinct occurrence times (not in the JSON form)
};

// The most frequent action (ties: the name greatest in byte order) with at least four
// distinct times (times within 1e-6 s of the previous kept one merge). `events` are
// (time in seconds, text) pairs; `stop` is carried through unchanged.
std::optional<ActivitySpan> find_activity_span(const std::vector<std::pair<double, std::string>>& events,
                                               double stop);

// {"spell", "first", "last", "stop", "gapMin", "gapMax"}.
Json activity_span_to_json(const ActivitySpan& span);

}  // namespace velkaro::analysis
