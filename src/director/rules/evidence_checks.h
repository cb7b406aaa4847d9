// Clause classifiers that hold what a clause says against timed evidence: heal claims,
// on-screen texts named early, counts, actors, evidence phrases and run-on segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/timing.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

// The caller's heal pattern of the text-rules pass.
const Regex& heal_claim_pattern();
// Heal claims heard before the heal they describe, the clauses timed from `timing`; `claim`
// gets the claim of the last flagged clause.
std::vector<bool> flag_heal_claim_clauses(const std::vector<std::string_view>& clauses, ClauseTiming timing,
                                          const std::vector<double>& heal_times,
                                          const std::vector<std::string>& healer_names, const Regex& heal_pattern,
                                          const DirSeg& seg, std::string& claim);
// False when flag_heal_claim_clauses flags no clause of the narration: it holds no heal
// phrase, pattern word, healer name or key of a lower-case heal phrase (a caller's own pattern
// may match anything).
bool may_hold_heal_claim(std::string_view narration, const std::vector<std::string>& healer_names,
                         const Regex& heal_pattern);

struct TimedSceneChars {
    double t = 0;
    std::u32string chars;  // its letters and digits
};
// The scene text holds the clause's first two characters.
bool scene_text_holds_clause_start(std::u32string_view scene, std::string_view clause);
// Clauses (from `first` in `all`) naming an on-screen text shown more than 6 s after they are heard.
std::vector<bool> flag_early_scene_text_mentions(const std::vector<std::string>& all, std::size_t first,
                                                 ClauseTiming& timing, const std::vector<TimedSceneChars>& scenes);

// A stated count in [lowest, highest] below the count already reached.
std::vector<bool> flag_clauses_by_captured_number(const std::vector<std::string_view>& clauses, const Regex& count_re,
                                                  std::uint32_t lowest, std::uint32_t highest, std::uint32_t reached);
// A stated count first reached later than end + 0.5 s.
std::vector<bool> flag_clauses_by_captured_amount(const std::vector<std::string_view>& clauses, const Regex& count_re,
                                                  const std::vector<std::pair<std::uint32_t, double>>& timeline,
                                                  std::uint32_t highest, double end_time);
// A written count whose evidence comes more than 0.5 s after the segment start.
std::vector<bool> flag_clauses_naming_later_counts(const std::vector<std::string_view>& clauses,
                                                   const std::vector<std::pair<std::vector<std::string>, double>>& counts,
                                                   double seg_start);

struct ActorRecord {
    std::string name;
    std::optional<std::string> second_name;
    std::vector<double> times;
};
// A named actor the evidence shows within [start − 30, start + 0.5].
std::vector<bool> flag_named_actor_clauses(const std::vector<std::string_view>& clauses,
                                           const std::vector<ActorRecord>& actors, double seg_start,
                                           std::string& actor);
// Trigger phrases unless exempt or keyed; flagged when nearby, or when a phrase set up to
// tEnd + 10 holds a phrase of the clause.
std::vector<bool> flag_clauses_listed_unless_keyword(
    const std::vector<std::string_view>& clauses, std::string_view lower_narration, const DirSeg& seg, bool nearby,
    const std::vector<std::pair<double, std::vector<std::string>>>& phrase_sets);
// Whether the text holds a trigger phrase of flag_clauses_listed_unless_keyword.
bool holds_listed_trigger(std::string_view lower_text);
// Segments whose next kept segment follows within 1.5 s and continues them.
std::vector<bool> flag_run_on_segments(const std::vector<DirSeg>& segs, std::size_t first, std::size_t end);

}  // namespace velkaro::director
