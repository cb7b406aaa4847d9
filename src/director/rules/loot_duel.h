// Loot rolls and duels: the loot note reader, the loot-roll claim check and the duel-result
// phrases of the narration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro::director {

enum class LootOutcome { Won, NotWon, Unknown };

// One loot roll read from a loot note line.
struct LootRollRecord {
    std::string item;
    std::vector<std::uint32_t> own_values;
    std::vector<std::uint32_t> mate_values;
    std::string choice;
    double time = 0;
    bool declined = false;
    LootOutcome outcome = LootOutcome::Unknown;
};

// The numbers of a "、"-separated text; pieces that are not decimal are skipped.
// The opening of a segment's "ev" that names a looted item.
std::string_view loot_event_prefix();
std::vector<std::uint32_t> parse_roll_values(std::string_view text);
std::optional<LootRollRecord> parse_loot_note(double time, std::string_view text);
std::vector<LootRollRecord> parse_loot_notes(const std::vector<std::pair<double, std::string>>& notes);

struct ClaimedRollNumbers {
    std::vector<std::uint32_t> primary;
    std::vector<std::uint32_t> secondary;
};
ClaimedRollNumbers claimed_roll_numbers(std::string_view text);
bool any_claimed_in_roll(const ClaimedRollNumbers& claimed, const LootRollRecord& roll);
// (matched length in characters, roll position) of every roll whose item the narration names.
std::vector<std::pair<std::size_t, std::size_t>> rank_item_mentions(const std::vector<LootRollRecord>& rolls,
                                                                    std::string_view narration);
// The clause where the roll talk begins: after the first roll-start clause, the first one
// that names an item, talks of the roll or claims a number.
std::optional<std::size_t> find_roll_talk_clause(const std::vector<std::string_view>& clauses,
                                                 const std::vector<LootRollRecord>& rolls);
// Narration claims about loot rolls held against the loot notes; one note per changed segment.
std::vector<std::string> check_loot_roll_claims(std::vector<DirSeg>& segs,
                                                const std::vector<std::pair<double, std::string>>& loot_notes);

// Seconds into the narration at which the phrase is spoken (4.1 units/s in CJK text, else
// 2.6 words/s).
double estimate_spoken_offset(std::string_view text, std::string_view phrase);

struct DuelPhraseHit {
    std::string phrase;
    std::size_t segment = 0;
    double distance = 0;
};
// The first duel-result phrase of segment `pos` near the duel end, and how far from it it is spoken.
std::optional<DuelPhraseHit> locate_duel_result_phrase(const std::vector<DirSeg>& segs, double duel_end,
                                                       std::size_t pos);

struct DuelClaimContext {
    double speech_start = 0;
    double clock = 0;  // read and advanced clause by clause
    double span = 0.5;
    const DirSeg* seg = nullptr;
    std::vector<double> duel_ends;
    std::string phrase;  // the phrase of the last flagged clause
};
// Flags the clauses that name a duel result while a duel is still running.
std::vector<bool> flag_duel_claim_clauses(const std::vector<std::string_view>& clauses, DuelClaimContext& ctx);

}  // namespace velkaro::director
