// Small text forms the director's passes share: character counts and previews.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/word_set.h"
#include "util/text.h"  // first_chars

namespace velkaro::director {

// The characters of a UTF-8 text (an invalid sequence reads as U+FFFD), and back.
std::u32string u32_chars(std::string_view text);
std::string utf8_text(std::u32string_view chars);
// Unicode scalar values in a UTF-8 text (an invalid byte counts as one).
std::size_t char_count(std::string_view text);
// The words (split at Unicode white space) joined by single spaces.
std::string join_words(std::string_view text);
// The same, cut to 18 characters: how the rules quote a narration in their notes.
std::string note_excerpt(std::string_view text);

}  // namespace velkaro::director

namespace velkaro::director {

// Unicode Alphabetic or numeric (decimal digit, letter number, other number), asked of the library.
bool is_unicode_alphanumeric_slow(char32_t c);
// ASCII letters and digits, and any character that is Unicode Alphabetic or numeric
// (decimal digit, letter number, other number). Inline for the characters of most
// narrations: ASCII, the unified ideographs, and the CJK and full-width marks.
inline bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c >= 0x4E00 && c <= 0x9FFF) return true;  // the unified ideographs, every one a letter
    // the CJK marks and brackets (U+3000-U+3004, U+3008-U+3020) and the full-width marks
    // (U+FF01-U+FF0F, U+FF1A-U+FF20): none is a letter or a number
    if ((c >= 0x3000 && c <= 0x3004) || (c >= 0x3008 && c <= 0x3020) || (c >= 0xFF01 && c <= 0xFF0F) ||
        (c >= 0xFF1A && c <= 0xFF20))
        return false;
    return is_unicode_alphanumeric_slow(c);
}
// The alphanumeric characters of a text.
std::size_t count_alphanumeric(std::string_view text);
// min(count_alphanumeric(text), limit), reading no further than the limit-th of them.
std::size_t count_alphanumeric_up_to(std::string_view text, std::size_t limit);
// The text from its first alphanumeric character on (empty when it has none).
std::string_view skip_to_alphanumeric(std::string_view text);
// Full Unicode lower-casing (final sigma included).
std::string lower_full(std::string_view text);
// Whether lower_full(text) can hold an ASCII letter: the text holds one, or one of the two
// characters that lower to one (U+212A KELVIN SIGN, U+0130). A rule looking for ASCII words
// in the lower case can pass over a text without.
bool lower_may_hold_ascii_letters(std::string_view text);

// A list of words sought in the lower case of texts, lower-cased once. Words written in
// ideographs alone, or of ASCII without letters, are sought in the text as it stands
// (lower-casing leaves them and makes none); the other ASCII words in its lower case when
// that can hold an ASCII letter; any other word in its lower case. So a text is lowered
// only when a word needs it.
class LowerCaseWords {
public:
    explicit LowerCaseWords(std::span<const std::string_view> words);
    // Whether lower_full(text) holds any of the words.
    bool any_in_lower_of(std::string_view text) const;
    // False only when no piece of `whole` holds a word in its lower case: a character lowers
    // the same in a piece as in the whole, but for the final sigma, so a list with σ or ς
    // answers true.
    bool may_be_in_a_piece_of(std::string_view whole) const {
        return has_sigma_ || any_in_lower_of(whole);
    }

private:
    friend LowerCaseWords fixed_lower_case_words(std::span<const std::string_view> words);
    WordSet caseless_;
    std::vector<std::string> ascii_, other_;
    WordSet ascii_set_, lowered_set_;  // the ASCII words; the ASCII and other words
    bool has_sigma_ = false;
};
// A list built once (a static): the words sought in the text as it stands join the union of
// fixed word sets (word_set.h).
LowerCaseWords fixed_lower_case_words(std::span<const std::string_view> words);
// A set that every text whose lower case (lower_full) holds one of `words` holds itself:
// a word lowering cannot make (ideographs, ASCII without letters) as it is, an ASCII word
// by its first four bytes in each ASCII case, and the two signs that lower to an ASCII
// letter (U+212A, U+0130); any other word makes the set hold the empty word, so every
// text holds it. A cheap test, answered from the narration records once joined, before
// the text is lowered.
WordSet lower_case_word_starts(std::span<const std::string_view> words);

// A fixed word list sought in texts' lower case (LowerCaseWords), with a quick "no" first.
// A text's lower case holds a word only if the text as it stands holds what the word's
// lower case comes from: a caseless word itself; the first four bytes of an ASCII word in
// some mix of cases; or one of the two signs that lower to ASCII letters (K, İ). Those keys
// make a fixed word set of the union, which a narration's record answers, so a narration
// (or any stretch of one) holding none of them is passed over without being folded or lowered.
// A list with any other word cannot be keyed so: every text is asked in full. Build once
// (a static): the keys join the union.
class GatedLowerCaseWords {
public:
    explicit GatedLowerCaseWords(std::span<const std::string_view> words);
    // Whether lower_full(text) holds any of the words.
    bool any_in_lower_of(std::string_view text) const { return may_hold(text) && words_.any_in_lower_of(text); }
    // False only when no stretch of `whole` holds a word in its lower case.
    bool may_be_in_part_of(std::string_view whole) const {
        return may_hold(whole) && words_.may_be_in_a_piece_of(whole);
    }
    // False only when neither `text` nor any stretch of it holds a word in its lower case.
    bool may_hold(std::string_view text) const { return open_ || keys_.any_in(text); }

private:
    LowerCaseWords words_;
    WordSet keys_;
    bool open_ = false;
};

// Full Unicode upper-casing (ß becomes SS).
std::string upper_full(std::string_view text);

}  // namespace velkaro::director
