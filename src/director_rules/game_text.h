// Mixed-script character operations, keywords, zone-event anchoring and quest-state lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director_rules/building_blocks.h"

namespace velkaro::director {

// ASCII ! , : ; ? next to CJK text become full width in every segment but the opener;
// gives the number of segments changed.
std::size_t widen_cjk_punct(std::vector<DirSeg>& segs);
// Per clause, the text before its first copula marker.
std::vector<std::string> copula_subjects(std::string_view text);

// Distinct ASCII words of at least 5 bytes (cut at 24), stop words dropped.
std::vector<std::string> extract_keywords(std::string_view text);

struct EventRecord {
    std::optional<std::string> text;
    double t = 0;
};
// Zone events checked against the zone names seen on screen: (moved, noted).
std::pair<std::size_t, std::size_t> anchor_zone_events(std::vector<EventRecord>& events,
                                                       const std::vector<VisibleScene>& zone_scenes, double lead);
bool is_turn_in_text(std::string_view lower);
bool is_quest_state_text(std::string_view lower);
struct PanelText {
    std::optional<std::string> text;
    double t = 0;
};
std::vector<std::pair<std::string, double>> quest_state_lines(const std::vector<PanelText>& panels, double gap);

}  // namespace velkaro::director
