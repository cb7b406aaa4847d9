// Repetition across a plan: phrases used in more than two segments, and clauses that say
// again what an earlier segment said.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/compare_forms.h"

namespace velkaro::director {

// The look-back limit of the two repeat rules for a style: none for "game", "game_fun" and
// "game_musing", 120 s for "game_epic"; nothing for the styles that do not run them.
std::optional<double> repeat_rules_lookback(std::string_view style);

// Windows of n characters (East-Asian) or max(⌊2n/3⌋, 3) words (Latin) of the comparable form.
ShingleSet collect_phrase_windows(std::string_view text, std::size_t n);
std::vector<bool> flag_clauses_with_overused_windows(const std::vector<std::string_view>& clauses, const DirSeg& seg,
                                                     const std::vector<std::string>& overused);
// A phrase may stand in two segments; from the third on its clauses go.
std::vector<std::string> apply_repeated_phrase_rule(std::vector<DirSeg>& segs);

struct RememberedClause {
    std::optional<double> moment;
    std::string form;
    double start = 0;
};
std::vector<bool> flag_repeat_clauses(const std::vector<std::string_view>& clauses, const DirSeg& seg,
                                      const std::vector<RememberedClause>& memory, double lookback);
std::vector<bool> flag_cuttable_repeats(const std::vector<std::string_view>& clauses, const std::vector<bool>& repeats);
void remember_clauses(std::vector<RememberedClause>& memory, const std::vector<std::string_view>& clauses,
                      const DirSeg& seg);
// Clauses that repeat an earlier segment's go: a short one inside a sentence alone, any
// other with the rest of its sentence.
std::vector<std::string> apply_cross_segment_repeat_rule(std::vector<DirSeg>& segs, double lookback);

}  // namespace velkaro::director
