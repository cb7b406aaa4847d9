// Mixed-script character operations: CJK punctuation widening and copula subjects (zone
// events and quest-state lines are in quest_lines.h, keywords in evidence_shift.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro::director {

// ASCII ! , : ; ? next to CJK text become full width in every segment but the opener;
// gives the number of segments changed.
std::size_t widen_cjk_punct(std::vector<DirSeg>& segs);
// Per clause, the text before its first copula marker.
std::vector<std::string> copula_subjects(std::string_view text);

}  // namespace velkaro::director
