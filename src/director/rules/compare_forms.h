// Forms in which the narration rules compare lines: comparable forms, opening keys, unit
// bigram sets and shingle sets, and the small set builders behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velkaro::director {

// 32-bit FNV-1a of the bytes.
std::uint32_t fnv1a_32(std::string_view bytes);

// Runs of letters, digits and apostrophes, full lower-cased.
std::vector<std::string> lower_words(std::string_view text);

struct ComparableForm {
    std::string text;
    std::size_t units = 0;
};
// East-Asian: the letters and digits, one unit per character. Latin: " w1 w2 … " with one
// unit per lower-cased word ("  " and 0 without words).
ComparableForm comparable_form(std::string_view text);
// The letters and digits of a text, as characters.
std::u32string alnum_chars(std::string_view text);
// Appends the letters and digits of a text to `out` as UTF-8 (a valid text's own bytes) and
// answers how many characters they are; the East-Asian comparable form is exactly these.
std::size_t append_letters_and_digits(std::string_view text, std::string& out);
// The first 4 words or 5 characters of the comparable form.
std::optional<std::string> opening_key(std::string_view text);

struct UnitPairHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const noexcept {
        return (static_cast<std::size_t>(p.first) << 32) ^ p.second;
    }
};
using BigramSet = std::unordered_set<std::pair<std::uint32_t, std::uint32_t>, UnitPairHash>;
// Adjacent unit pairs: code points of wide East-Asian text, else FNV-1a word units with the
// top bit set; one unit u gives (u, 0).
BigramSet bigram_set_of(std::string_view text);
// The same pairs as (first << 32 | second), sorted, each once.
std::vector<std::uint64_t> bigram_keys_of(std::string_view text);

using ShingleSet = std::unordered_set<std::string>;
// Word mode: neighbouring content-word pairs; character mode: 3-character windows free of
// function characters and ASCII digits.
ShingleSet shingle_set_of(bool word_mode, std::string_view text);
bool is_content_word(std::string_view word);
void insert_content_word_pairs(const std::vector<std::string>& words, ShingleSet& out);
void insert_char_window(const std::u32string& chars, std::size_t i, ShingleSet& out);
// Every n-character window from first to last start position (default: all).
void insert_char_windows(const std::u32string& chars, std::size_t n, ShingleSet& out,
                         std::optional<std::size_t> first = std::nullopt, std::optional<std::size_t> last = std::nullopt);
// " " + k words from `start` + " ".
void insert_word_window(const std::vector<std::string>& words, std::size_t start, std::size_t k, ShingleSet& out);
// The texts counted more than `limit` times.
ShingleSet keep_counts_above(std::unordered_map<std::string, std::size_t> counts, std::size_t limit);
// The comparable form text when it has at least `min_units` units.
std::optional<std::string> long_clause_form_of(std::string_view clause, std::size_t min_units);

// Appends the leading letters, digits and apostrophes.
void take_word_chars(std::u32string_view chars, std::string& out);
// Appends the characters last first.
void append_chars_reversed(std::u32string_view chars, std::string& out);

}  // namespace velkaro::director
