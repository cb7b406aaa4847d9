// Claim checks of narration against game evidence: deaths, sent-home claims, the active
// voice, and the percentages a strike left or took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro {
struct RegexMatch;
}

namespace velkaro::director {

// The text says the player died or lay down.
bool claims_own_death(std::string_view text);
// Death talk the death and kill times do not back goes; a segment with too little left
// leaves the plan. One note per changed segment.
std::vector<std::string> apply_death_claim_rules(std::vector<DirSeg>& segs, const std::vector<double>& death_times,
                                                 const std::vector<double>& kill_times);

// The earliest listed active phrase has no 被 before it.
bool mentions_active_phrase(std::string_view text);
// The clause claims to have sent someone home.
bool check_sent_home_claims(std::string_view clause);
// False only when no piece of `text` can be a sent-home claim: it holds no claim word, and
// not both an action and a completion marker.
bool may_hold_sent_home_claim(std::string_view text);

// One rewrite of a narration: a byte range and its replacement.
struct TextRewrite {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string replacement;
};
// Each clause (a view into `narration`) copied with the rewrites that lie wholly inside it.
std::vector<std::string> rebuild_clauses_with_rewrites(const std::vector<std::string_view>& clauses,
                                                       std::string_view narration,
                                                       const std::vector<TextRewrite>& rewrites);

struct PercentClaim {
    std::uint32_t value = 0;
    std::uint32_t tolerance = 0;
    bool explicit_number = false;
    bool digits = false;
};
// One match of the claim pattern read as a claim.
std::optional<PercentClaim> read_percent_claim(const RegexMatch& match);
// The values of every readable claim in the narration, in text order.
std::vector<std::uint32_t> narration_claim_values(std::string_view narration);
// The texts of the notes within [start − 15, end + 4].
std::vector<std::string_view> notes_in_window(const std::vector<std::pair<double, std::string>>& notes, double t_start,
                                              double t_end);
// The pairs whose after value lies within the tolerance of the value.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_near_value(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::uint32_t value, std::uint32_t tolerance);
// What the review notes say of the target's health: after values (of before → after
// pairs and of "left at" notes), the pairs, the amounts hits took (a pair's difference, a
// stated loss or share), and every percentage they hold.
struct HitEvidence {
    std::vector<std::uint32_t> afters, amounts, percents;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    // A note says in words that a target was killed (a clause that claims a kill and
    // holds no number: "直接收掉", not the count "击杀 0").
    bool kill_noted = false;
};
HitEvidence read_hit_evidence(const std::vector<std::string_view>& texts);
// The least health the notes leave the target with when they show it alive after every
// hit; nothing when they show it at 0 %, say it was killed, or say nothing of what it had
// left.
std::optional<std::uint32_t> kill_contradicted(const HitEvidence& ev);
// Whether a clause claims a kill: it holds a kill word and does not say the kill almost
// happened, did not happen, or was done to the player.
bool claims_kill(std::string_view clause);
// The kill and hit claims of a narration that claims either (the cell KILL_CLAIM_RE), held
// against the review notes near each segment (the cell HIT_EVIDENCE_PATTERNS): a kill the
// notes contradict goes with its clause, unless the log records a kill (`kill_times`) in
// the segment's window; a percentage they do not back is rewritten or goes.
std::vector<std::string> check_percent_claims(std::vector<DirSeg>& segs,
                                              const std::vector<std::pair<double, std::string>>& review_notes,
                                              const std::vector<double>& kill_times = {});

}  // namespace velkaro::director
