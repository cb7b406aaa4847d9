// The pattern cells of the director's rule passes: each expression, group or list of
// expressions is decoded and compiled once, on its first use, by whichever thread comes
// first, and then read by every thread without a lock. A stored text that does not decode
// or compile stops the program at its first use (one policy for every protected cell);
// the pattern-cell test builds every cell, so such a text cannot ship.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "game_parsers/wow_spell_table.h"
#include "util/regex.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

enum class Cell : std::uint8_t {
    // the text-rules core pass
    DROP_SENTENCE_PATTERNS,
    GUARDED_SENTENCE_PATTERNS,
    CLAUSE_PAIR_PATTERNS,
    NUMBER_CLAIM_PATTERNS,
    RATIONED_PHRASE_RE,
    AMOUNT_CLAIM_RE,
    EVIDENCE_COUNT_RE,
    COUNT_CLAIM_RE,
    TERM_REPLACE_RE,
    LISTED_CLAUSE_REWRITE_RE,
    PREACHY_RE,
    REPEATED_NUMBER_RE,
    ONCE_ONLY_PHRASE_RE,
    REFERENCE_NAME_RE,
    CLAIM_WITHIN_10S_RE,
    FLAG_COUNT_RE,
    CLAIM_AFTER_EVENT_RE,
    CLAIM_WITHIN_15S_RE,
    CLAIM_WITHIN_30S_RE,
    KEYWORD_GROUP_RE,
    LEAKED_SECONDS_RE,
    DROP_CLAUSE_RE,
    CLASS_CLAIM_RE,
    COOLDOWN_CUE_RE,
    DURATION_RE,
    HALF_MINUTE_RE,
    DISTINCT_ITEM_RE,
    LISTED_ITEM_RE,
    MUSING_RE,
    REFERENCE_SUBJECT_RE,
    // the claim checks and evidence readers
    GOAL_MENTION_RE,
    KILL_CLAIM_RE,
    HIT_EVIDENCE_PATTERNS,
    ROLL_EXEMPT_RE,
    ROLL_NUMBER_PATTERNS,
    SEGMENT_HIT_RE,
    PERCENT_RE,
    SEGMENT_TERM_RE,
    EVIDENCE_LINE_PATTERNS,
    NARRATION_SCAN_RE,
    DEATH_ORDINAL_RE,
};
inline constexpr std::size_t kCellCount = static_cast<std::size_t>(Cell::DEATH_ORDINAL_RE) + 1;

// The compiled members of a cell, in the order of its definition (one for a pattern).
std::span<const Regex> cell(Cell c);
inline const Regex& cell_re(Cell c) { return cell(c)[0]; }
std::string_view cell_name(Cell c);

// The cell LEAKED_SECONDS_RE's replace_all_into(text, "$1", out), read byte by byte: the
// number of matches, `out` the rewritten text when there is one. Nothing where the pattern's
// \d would meet a character outside ASCII that the walk cannot tell from a decimal digit
// (the digits of other scripts); the pattern answers those texts.
std::optional<std::size_t> replace_leaked_time_codes(std::string_view text, std::string& out);

enum class Digit { No, Yes, Unknown };

// Whether `c` is in \d (\p{Nd}). Outside ASCII only the full-width digits are known to be;
// U+0080-U+065F, U+2000-U+A61F and the rest of the full-width forms hold no decimal digit.
// 0xFFFFFFFF, a byte no valid sequence begins, is none.
inline Digit digit_kind(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9' ? Digit::Yes : Digit::No;
    if (c == 0xFFFFFFFF) return Digit::No;
    if (c >= 0xFF10 && c <= 0xFF19) return Digit::Yes;
    if (c <= 0x65F || (c >= 0x2000 && c <= 0xA61F) || (c >= 0xFF00 && c <= 0xFFFF)) return Digit::No;
    return Digit::Unknown;
}

struct CooldownRange {
    float min_cd = 0;
    float max_cd = 0;
};
using SpellCooldownByName = std::unordered_map<std::string, CooldownRange>;
// Player spells with a cooldown, by Chinese and English name (two characters at least):
// the smallest effective cooldown and the largest base cooldown of the spells of a name.
SpellCooldownByName build_spell_cooldown_by_name(const game_parsers::SpellCooldownTable& table);
// The cell SPELL_COOLDOWN_BY_NAME, built from the built-in spell table.
const SpellCooldownByName& spell_cooldown_by_name();

}  // namespace velkaro::director
