// The clause machinery of the narration rules beyond split / drop / rejoin (declared with
// the segment record): sentence tests, punctuation trims, the meaningful and dangling
// tests, the cut-off rule, and the bookkeeping around a pass.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

// A character in U+4E00..9FFF, U+3040..30FF or U+AC00..D7AF.
bool is_east_asian_char(char32_t c);
// The text holds at least one East-Asian character.
bool is_east_asian_text(std::string_view text);

// Not empty after trailing white space is removed, and ends with one of 。.！!？?.
bool closes_sentence(std::string_view clause);
// The very last character is one of 。.！!？? (no white space skipped).
bool ends_sentence(std::string_view text);

// Trims: each removes the longest run of its set's characters at its side(s).
std::string_view trim_end_clause_marks(std::string_view text);        // end: ，,。.！!？?；;—…· and space
std::string_view trim_clause_marks(std::string_view text);            // both ends, the same set
std::string_view strip_trailing_clause_punct(std::string_view text);  // end: 。.！!？?，,；;—
std::string_view trim_end_punct(std::string_view text);               // end: ，,。.；;！!？?
std::string_view trim_trailing_punctuation(std::string_view text);    // end: .,!?;:…—-– and space
std::string_view trim_start_punct(std::string_view text);             // start: ，,

// split_clauses(text) written into `out` (its old contents replaced, its room kept).
void split_clauses_into(std::string_view text, std::vector<std::string_view>& out);

// Cut after every one of 。.！!？?；; (one piece per mark, no empty piece).
std::vector<std::string_view> split_sentences(std::string_view text);

// The clauses whose flag is false (a clause without a flag stays).
std::vector<std::string_view> keep_unflagged_clauses(const std::vector<std::string_view>& clauses,
                                                     const std::vector<bool>& flags);

// The clause before `index` ends with a comma and `text` has fewer than 9 letters or digits.
bool is_dangling_after_comma(const std::vector<std::string_view>& clauses, std::size_t index, std::string_view text);

// The clause at `index` does not close its sentence and the next clause (trimmed, marks
// trimmed) matches `pattern` anywhere.
bool open_clause_continues_with(const std::vector<std::string_view>& clauses, const Regex& pattern, std::size_t index);
// The clause (trimmed, marks trimmed) matches A, or matches B and continues with C.
bool clause_matches_patterns(const std::vector<std::string_view>& clauses, const Regex& a, const Regex& b,
                             const Regex& c, std::size_t index);
// For each index in [first, last) not in `excluded`: the clause with trim_end_punct and then
// white space trimmed.
void collect_trimmed_clauses_except(const std::vector<std::string_view>& clauses, std::size_t first, std::size_t last,
                                    const std::vector<std::size_t>& excluded, std::vector<std::string>& out);

// The segment's "keyWord" when it is a JSON string.
std::optional<std::string_view> key_word_of(const DirSeg& seg);
// The segment's extra field `key` is JSON true.
bool extra_flag_true(const DirSeg& seg, std::string_view key);

// A copy of every narration, in plan order.
std::vector<std::string> snapshot_narrations(const std::vector<DirSeg>& segs);
// Indices in [first, last) whose segment is kept and has a narration not blank.
std::vector<std::size_t> kept_segment_indices(const std::vector<DirSeg>& segs, std::size_t first, std::size_t last);
// Removes the empty texts, order kept.
void drop_empty_strings(std::vector<std::string>& texts);

}  // namespace velkaro::director
