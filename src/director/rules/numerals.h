// Numbers in narration and evidence texts: ASCII digits and Chinese numerals, read and
// written, the collectors over pattern matches, item-name mentions and the numbers that
// stand outside time phrases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.h"

namespace velkaro {
class Regex;
struct RegexMatch;
}  // namespace velkaro

namespace velkaro::director {

// The decimal form, else a Chinese numeral of 零..九/两/兩 with the units 十 百 千: a digit
// replaces the pending one, a unit takes the pending digit (1 when none) into the sum
// (二百五 is 205, 五五 is 5, 三零 is 0). Nothing for any other character.
std::optional<std::uint32_t> parse_chinese_number(std::string_view text);
// The decimal form, else a count of one to three characters with 十 as the only unit
// (十两 12, 两十两 22); nothing for 一百 and longer texts.
std::optional<std::uint32_t> parse_count_word(std::string_view text);
// An optional "+" and then ASCII digits only, while the value fits in 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
// The decimal form in 64 bits, else the 十-forms of one to three characters.
std::optional<std::uint64_t> parse_death_count(std::string_view text);

// The value of one Chinese digit character 零..九 (两 and 兩 are 2).
std::optional<std::uint32_t> cjk_digit_value(char32_t c);
inline std::optional<std::uint32_t> digit_char_value(char32_t c) { return cjk_digit_value(c); }

// The position of a character in the counters' numeral list (零..十), else 2 for 两/兩.
std::optional<unsigned> numeral_digit_value(char32_t c);
// The Chinese numeral starting at `i` (up to 99: 十二, 三十, 三十五): value and length.
std::optional<std::pair<unsigned, std::size_t>> numeral_at(std::u32string_view chars, std::size_t i);

// A remaining count for a counter rewrite: 0-10 as numerals (兩 in traditional script, 两
// otherwise), larger counts in ASCII digits.
std::string count_numeral(unsigned n, bool traditional);
// Every 兩 as 两.
std::string simplify_two_numeral(std::string_view text);

// 0-99 in Chinese numerals (十五, 二十, 九十九), 100 and more in ASCII digits.
std::string chinese_number_text(std::uint32_t value);

// The replacement for a count match (groups: 1 ordinal mark, 3 the words after the
// number) carrying n: "第" + numeral + tail for an ordinal, else numeral + tail with 两 for 2.
std::string count_numeral_replacement(std::uint32_t n, const RegexMatch& match);

// Group 1 of every match, decimal form only.
std::vector<std::uint32_t> collect_regex_numbers(const Regex& re, std::string_view text);
// Group 1 of every match in which group 2 took no part, read by parse_chinese_number.
std::vector<std::uint32_t> collect_regex_chinese_numbers(const Regex& re, std::string_view text);

struct WrittenCount {
    std::string digits;   // "3个"
    std::string numeral;  // "三个"
    double t = 0;
};
// Per item, its first match: group 1 (decimal) and the unit in group 2, in both scripts.
std::vector<WrittenCount> collect_regex_counts(const Regex& re, const std::vector<std::pair<double, std::string>>& items);

// Whether the text holds the item's whole name or an ending of it of at least 2 characters,
// and how many characters the longest such ending has.
std::pair<bool, std::size_t> longest_mentioned_suffix(std::string_view item, std::string_view text);
// At most n characters from the end of the text, the last first.
std::vector<char32_t> last_chars_reversed(std::string_view text, std::size_t n);

// One number found in a text: byte range and value.
struct FoundNumber {
    std::size_t start = 0;
    std::uint32_t value = 0;
    std::size_t end = 0;
};
// Not followed by 前/后/後/内/內/以/之, not preceded by a time word or 剩/距/隔.
bool outside_time_phrase(std::string_view text, const FoundNumber& number);
std::vector<std::uint32_t> numbers_outside_time_phrases(std::string_view text, const std::vector<FoundNumber>& found);

}  // namespace velkaro::director
