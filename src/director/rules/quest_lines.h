// Game evidence turned into facts the director relies on: zone-entry events anchored to the
// zone names seen on screen, and labelled quest-state lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"

namespace velkaro::director {

// One game event as the zone anchoring sees it: its text (absent counts as empty) and time.
struct ZoneRetimeItem {
    std::optional<std::string> desc;
    double t = 0;
};

struct ZoneAnchorCounts {
    std::size_t moved = 0;
    std::size_t noted = 0;  // zone events seen in time or never seen: noted, time kept
};

// The zone marker that starts a zone-entry event text (before ":" or "："), as the game-log
// parsers write it.
std::string_view zone_marker();

// For each zone-entry event (marker, colon, a zone name without a line break), looks for the
// first scene in time order whose lower-cased text holds a keyword of the zone name. Seen at
// or before the event (+0.05 s): noted in its text, time kept. Seen later: moved to
// round((scene t + lead) x 10) / 10 and noted. Never seen: noted, time kept. Other events are
// left alone.
ZoneAnchorCounts anchor_zone_events(std::vector<ZoneRetimeItem>& events, const std::vector<VisibleScene>& scenes,
                                    double lead);

// A quest line: a label, ":" and up to 110 characters of the tidied text.
struct QuestDialogLine {
    std::string desc;
    double t = 0;
};
// The label is the turn-in one when `turn_in` is set; the text is collapsed to single
// spaces, trimmed and cut to 110 characters.
QuestDialogLine format_with_variant_phrase(double t, bool turn_in, std::string_view text);
// {"t": number or null, "desc": string}.
Json write_quest_dialog_line(const QuestDialogLine& line);

// Lower-cased text tests.
bool is_turn_in_text(std::string_view lower);
bool is_quest_state_text(std::string_view lower);

// Timed texts (text absent or empty: skipped) to labelled quest-state lines in time order,
// a finding less than `gap` seconds after the previous finding dropped.
std::vector<QuestDialogLine> quest_state_lines(const std::vector<std::pair<std::optional<std::string>, double>>& texts,
                                               double gap);

}  // namespace velkaro::director
