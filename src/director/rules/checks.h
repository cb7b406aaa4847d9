// Claim checks that the director's text rules call on single clauses and pieces of
// narration, and the priority of evidence items.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"  // is_alphanumeric

namespace velkaro {
class Regex;
}

namespace velkaro::director {

// The pattern of flag-capture claims: group 1 an ordinal mark (optional), group 2 the
// claimed number, group 3 the words after it.
const Regex& capture_claim_pattern();


// True when the clause's first capture claim contradicts `count`: an ordinal that differs
// from it, or an amount above it. A clause with a capture word but no "旗" is never judged.
bool flag_capture_claim_check(std::string_view clause, const Regex& pattern, std::uint64_t count);
// The clause with its first claim carrying `count` (0 to 10), when the check holds;
// otherwise the clause unchanged.
std::string rewrite_capture_claim(std::string_view clause, const Regex& pattern, std::uint64_t count);

// Priority 1 (lowest) to 5 of an evidence item from its kind word and description.
std::uint8_t evidence_item_priority(std::string_view kind, std::string_view text);

// Letters and digits (Alphabetic, Nd, Nl, No), U+0020 and U+0027 kept, single spaces,
// full Unicode lower-casing.
std::string normalize_clause_text(std::string_view text);
// The characters normalize_clause_text keeps.
inline bool keeps_in_normalized_clause(char32_t c) { return c == U' ' || c == U'\'' || is_alphanumeric(c); }

// Whether the marks after a piece (its `punct`) end its sentence: one of 。！？….!? among them.
bool marks_end_sentence(std::string_view punct);

using PiecePredicate = std::function<bool(std::string_view current, std::optional<std::string_view> context)>;
// One flag per piece; the previous piece is the context unless its marks end a sentence.
std::vector<bool> flag_pieces_with_context(const std::vector<SentencePiece>& pieces, const PiecePredicate& pred);
// The same with the pieces' texts already normalized (normalize_clause_text of each).
std::vector<bool> flag_normalized_pieces_with_context(const std::vector<SentencePiece>& pieces,
                                                      const std::vector<std::string>& normalized,
                                                      const PiecePredicate& pred);
// The same with each piece's normalized text made on first use: `normalized(i)` gives
// piece i's (a reference that lasts the call), and a piece `may_flag` passes over is not
// flagged, nor made unless it is the context of one that is asked.
std::vector<bool> flag_normalized_pieces_with_context(const std::vector<SentencePiece>& pieces,
                                                      const std::function<const std::string&(std::size_t)>& normalized,
                                                      const std::function<bool(std::size_t)>& may_flag,
                                                      const PiecePredicate& pred);

// True when a match of pattern A, then of pattern B, quotes in group 1 a number of 10 or
// more that `allowed` lacks, or an unreadable text of two or more characters.
bool clause_quotes_unlisted_number(std::string_view clause, const Regex& a, const Regex& b,
                                   const std::vector<std::int32_t>& allowed);

}  // namespace velkaro::director
