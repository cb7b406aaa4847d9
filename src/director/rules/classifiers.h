// The clause classifier family's plain members and the clause tests behind the members
// whose rules belong to the text-rules pass; the goal and duration finders they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/timing.h"
#include "director/rules/word_set.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

// The starts (lower_case_word_starts) of the English phrases that preach: a text holding
// none holds none of the phrases in its lower case.
const WordSet& english_preaching_starts();

// --- plain members ---
std::vector<bool> flag_clauses_listed_a(const std::vector<std::string_view>& phrases);
// False when no piece of the narration can be flagged by flag_clauses_listed_a.
bool may_flag_listed_a_in(std::string_view narration);
std::vector<bool> flag_clauses_listed_c(const std::vector<std::string_view>& clauses);
std::vector<bool> flag_clauses_listed_d(const std::vector<std::string_view>& clauses);
std::vector<bool> flag_clauses_regex_unless_exempt(const std::vector<std::string_view>& clauses, const Regex& pattern);
std::vector<bool> flag_clauses_regex_unless_exempt_b(const std::vector<std::string_view>& clauses, const Regex& pattern);
std::vector<bool> flag_clauses_regex_with_lists(const std::vector<std::string_view>& clauses, const Regex& pattern);
// With the musing switch, a match whose group 1 is an excluded word does not qualify.
std::vector<bool> flag_clauses_regex_group_unless_exempt(const std::vector<std::string_view>& clauses,
                                                         const Regex& pattern, bool musing);
std::vector<bool> flag_unbacked_pattern_matches(const std::vector<std::string_view>& clauses, const Regex& pattern,
                                                std::string_view reference);

// --- finders ---
bool mentions_goal(std::string_view text);
bool mentions_goal_phrase(std::string_view text);
bool mentions_work_topic(std::string_view text);

struct NarrationHole {
    std::size_t first = 0;
    double start = 0;
    double end = 0;
};
// Silent runs (joined within 0.3 s) of at least 2.5 s that no window [s − 0.5, e) hides.
std::vector<NarrationHole> find_narration_holes(const std::vector<DirSeg>& segs,
                                                const std::vector<std::pair<double, double>>& windows);
// Phrases of the text the notes share: "N%" captures and CJK windows of 4 down to 2 characters.
std::vector<std::string> shared_phrases(std::string_view text, const std::vector<std::string>& notes);
// One of the last two body lines by start holds a shared phrase without ASCII digits.
bool ending_mentions_phrase(const std::vector<DirSeg>& segs, const std::vector<std::size_t>& sorted_body,
                            const std::vector<std::string>& phrases);
struct CallbackSeed {
    std::vector<std::string> phrases;
    std::size_t last_body = 0;
    std::string narration;
};
std::optional<CallbackSeed> collect_ending_callbacks(const std::vector<DirSeg>& segs,
                                                     const std::vector<std::string>& notes);

struct DurationMention {
    std::size_t start = 0;
    float seconds = 0;
    std::size_t end = 0;
};
// Spoken durations ("三分半", "2 minutes 20", "30秒"): byte spans and seconds.
std::vector<DurationMention> find_duration_mentions(std::string_view text);

// --- tests of the members whose rules the text-rules pass owns ---
bool preachy_clause_test(std::string_view clause, bool goal_talk_allowed, const std::vector<std::string>& s_list,
                         const Regex& pattern, const std::vector<std::string>& p_list, std::string_view reference);
struct TimedPhraseSet {
    double t = 0;
    std::vector<std::string> phrases;
};
// One flag per clause: an evidence phrase heard more than 20 s before its time.
std::vector<bool> early_event_mention_test(const std::vector<std::string_view>& clauses, ClauseTiming& timing,
                                           const std::vector<TimedPhraseSet>& sets, std::string& out);
bool absent_name_test(std::string_view clause, const std::vector<std::string>& names,
                      const std::vector<std::pair<std::string, double>>& entries, double s, double e, std::string& out);
bool flag_claim_test(std::string_view clause);
bool trigger_with_name_test(std::string_view clause, const std::vector<std::string>& names);
struct ActorTimes {
    std::string name;
    std::optional<std::string> second_name;
    std::vector<double> times;
};
bool absent_actor_test(std::string_view clause, std::span<const ActorTimes> actors, double start, double end,
                       std::string& out);
bool opener_payoff_test(std::string_view clause, const std::vector<std::string>& evidence_texts,
                        const std::vector<double>& evidence_times, double s, double e);
// A kill statement: no 我, no statement exception (他 and the ignored entries aside) and a
// listed kill statement; gives the first listed statement the clause holds.
std::optional<std::string_view> missing_first_person_test(std::string_view clause);
// The statement exceptions the death and kill statements share.
std::span<const std::string_view> statement_exception_words();
bool missing_first_person_test_b(std::string_view clause);
bool beat_word_number_test(std::string_view clause, const Regex& pattern,
                           const std::unordered_map<std::string, std::pair<float, float>>& vocabulary, std::string& out);
bool unseen_race_test(std::string_view clause, const std::vector<std::string>& seen_keys);

// A stated cooldown outside the one named spell's range (±1 s); names and clause compared lower-cased.
std::vector<bool> flag_cooldown_claim_clauses(const std::vector<std::string_view>& clauses, const Regex& cue,
                                              const SpellCooldownByName& table,
                                              std::string& note);
// Gathering claims no evidence line backs, or timed claims near an event.
std::vector<bool> flag_gathering_claim_clauses(const std::vector<std::string_view>& clauses,
                                               const std::vector<std::string>& evidence_lines,
                                               const std::vector<double>& event_times, double t_start, double t_end);

// Member forms over a clause list.
std::vector<bool> flag_flag_claim_clauses(const std::vector<std::string_view>& clauses);
std::vector<bool> flag_clauses_missing_first_person(const std::vector<std::string_view>& clauses);
std::vector<bool> flag_clauses_missing_first_person_b(const std::vector<std::string_view>& clauses);
std::vector<bool> flag_unseen_race_mentions(const std::vector<std::string_view>& clauses,
                                            const std::vector<std::string>& seen_keys);
std::vector<bool> flag_preachy_clauses(const std::vector<std::string_view>& clauses, bool goal_talk_allowed,
                                       const std::vector<std::string>& l1, const Regex& pattern,
                                       const std::vector<std::string>& l2, std::string_view reference);
// The same with the phrases of l1 and l2 gathered once by preaching_words.
WordSet preaching_words(const std::vector<std::string>& l1, const std::vector<std::string>& l2,
                        std::string_view reference);
// `pattern_needs`, when given, holds a word of every text the pattern matches: a clause
// without any is not matched against it. `clause_needs`, when given, holds a word of every
// clause that preaches by any of the tests (a phrase, goal talk, the pattern, an English
// phrase): a clause without any is passed over.
std::vector<bool> flag_preachy_clauses(const std::vector<std::string_view>& clauses, bool goal_talk_allowed,
                                       const WordSet& words, const Regex& pattern,
                                       const WordSet* pattern_needs = nullptr, const WordSet* clause_needs = nullptr);
// The same with `holds_phrase` answering whether a clause holds a phrase of the lists.
std::vector<bool> flag_preachy_clauses(const std::vector<std::string_view>& clauses, bool goal_talk_allowed,
                                       const std::function<bool(std::string_view)>& holds_phrase,
                                       const Regex& pattern, const WordSet* pattern_needs,
                                       const WordSet* clause_needs = nullptr);
std::vector<bool> flag_clauses_listed_zhi(const std::vector<std::string_view>& clauses,
                                          const std::vector<std::string>& names,
                                          const std::vector<std::pair<std::string, double>>& events, double start,
                                          double end, std::string& note);
// Whether the text holds a trigger word of flag_clauses_listed_zhi_b (no clause of a text
// without one is flagged).
bool holds_name_trigger(std::string_view text);
std::vector<bool> flag_clauses_listed_zhi_b(const std::vector<std::string_view>& clauses,
                                            const std::vector<std::string>& names);
std::vector<bool> flag_absent_actor_mentions(const std::vector<std::string_view>& clauses,
                                             std::span<const ActorTimes> actors, double start, double end,
                                             std::string& note);

// The names the same members carry in the text-rules core pass.
inline std::vector<bool> flag_clauses_listed_e(const std::vector<std::string_view>& clauses,
                                               const std::vector<std::string>& races) {
    return flag_unseen_race_mentions(clauses, races);
}
inline std::vector<bool> flag_first_person_clauses(const std::vector<std::string_view>& clauses) {
    return flag_clauses_missing_first_person(clauses);
}
inline std::vector<bool> flag_first_person_clauses_c(const std::vector<std::string_view>& clauses) {
    return flag_clauses_missing_first_person_b(clauses);
}
inline std::vector<bool> flag_off_time_mention_clauses(const std::vector<std::string_view>& clauses,
                                                       const std::vector<ActorTimes>& things, double start, double end,
                                                       std::string& note) {
    return flag_absent_actor_mentions(clauses, things, start, end, note);
}
inline std::vector<bool> flag_early_name_clauses(const std::vector<std::string_view>& clauses, ClauseTiming& timing,
                                                 const std::vector<TimedPhraseSet>& entries, std::string& note) {
    return early_event_mention_test(clauses, timing, entries, note);
}

}  // namespace velkaro::director
