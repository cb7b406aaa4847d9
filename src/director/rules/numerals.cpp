// Digits and Chinese numerals read and written, and the number collectors over pattern
// matches and item names.
#include "director/rules/numerals.h"
#include "director/rules/utf8_step.h"

#include <algorithm>

#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The digit characters for 0 to 9, in value order, 3 bytes each.
VK_PROTECTED_TEXT(kDigitString, "零一二三四五六七八九");
// The digits of the short count words, one character per value.
VK_PROTECTED_TEXT(kCountDigits, "零一二三四五六七八九");
// Words of a span or distance that a number may close (only the last 3 characters count).
VK_PROTECTED_WORDS(kTimeWords, "过了", "等了", "花了", "用了", "持续", "还有", "相隔", "相距", "离", "差", "大约", "最后");
VK_WORD_LIST_VIEW(kTimeWordView, kTimeWords);

constexpr std::string_view kNumeralTable[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

std::optional<std::uint32_t> count_digit(char32_t c) {
    if (c == U'两') return 2;
    const std::string_view digits = kCountDigits.get();
    std::string one;
    append_utf8(one, c);
    const auto at = digits.find(one);
    if (at == std::string_view::npos || one.size() != 3 || at % 3 != 0) return std::nullopt;
    return static_cast<std::uint32_t>(at / 3);
}

// The 十-forms of one to three characters over a digit reader.
template <typename Digit>
std::optional<std::uint32_t> read_ten_form(std::string_view text, Digit digit) {
    const auto cps = utf8_code_points(text);
    if (cps.size() == 1) {
        if (cps[0] == U'十') return 10;
        return digit(cps[0]);
    }
    if (cps.size() == 2) {
        if (cps[0] == U'十') {
            if (auto d = digit(cps[1])) return 10 + *d;
            return std::nullopt;
        }
        if (cps[1] == U'十') {
            if (auto d = digit(cps[0])) return 10 * *d;
        }
        return std::nullopt;
    }
    if (cps.size() == 3 && cps[1] == U'十') {
        auto a = digit(cps[0]), b = digit(cps[2]);
        if (a && b) return 10 * *a + *b;
    }
    return std::nullopt;
}

std::string_view trim_white_end(std::string_view s) {
    const auto cps = utf8_code_points(s);
    std::size_t cut = s.size();
    for (auto it = cps.rbegin(); it != cps.rend() && is_unicode_white_space(*it); ++it) {
        std::string one;
        append_utf8(one, *it);
        cut -= one.size();
    }
    return s.substr(0, cut);
}

}  // namespace

std::optional<std::uint32_t> parse_chinese_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (auto d = parse_decimal_u32(text)) return d;
    std::uint64_t sum = 0, pending = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += utf8_step(text, i, c);
        std::uint64_t unit = 0;
        if (c == U'十') unit = 10;
        else if (c == U'百') unit = 100;
        else if (c == U'千') unit = 1000;
        if (unit) {
            sum += (pending ? pending : 1) * unit;
            pending = 0;
        } else if (c == U'零') {
            pending = 0;
        } else if (auto d = cjk_digit_value(c); d && *d > 0) {
            pending = *d;
        } else {
            return std::nullopt;
        }
        if (sum + pending > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(sum + pending);
}

std::optional<std::uint32_t> parse_count_word(std::string_view text) {
    if (auto d = parse_decimal_u32(text)) return d;
    return read_ten_form(text, &count_digit);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    const std::string_view digits = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::uint64_t> parse_death_count(std::string_view text) {
    if (auto d = parse_decimal_u64(text)) return d;
    auto v = read_ten_form(text, &cjk_digit_value);
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

std::optional<std::uint32_t> cjk_digit_value(char32_t c) {
    const std::string_view digits = kDigitString.get();
    std::string one;
    append_utf8(one, c);
    const auto at = digits.find(one);
    if (at != std::string_view::npos && one.size() == 3 && at % 3 == 0) return static_cast<std::uint32_t>(at / 3);
    if (c == U'两' || c == U'兩') return 2;
    return std::nullopt;
}

std::string chinese_number_text(std::uint32_t value) {
    if (value < 10) return std::string(kNumeralTable[value]);
    if (value == 10) return "十";
    if (value < 20) return "十" + std::string(kNumeralTable[value - 10]);
    if (value < 100) {
        std::string out(kNumeralTable[value / 10]);
        out += "十";
        if (value % 10) out += kNumeralTable[value % 10];
        return out;
    }
    return std::to_string(value);
}

std::string count_numeral_replacement(std::uint32_t n, const RegexMatch& match) {
    const std::string_view numeral = (!match.group(1) && n == 2) ? std::string_view("两")
                                     : n <= 10                    ? kNumeralTable[n]
                                                                  : std::string_view();
    std::string out;
    if (match.group(1)) out += "第";
    if (n <= 10) out += numeral;
    else out += chinese_number_text(n);
    if (auto tail = match.group(3)) out += *tail;
    return out;
}

std::vector<std::uint32_t> collect_regex_numbers(const Regex& re, std::string_view text) {
    std::vector<std::uint32_t> out;
    for (const auto& m : re.find_all(text))
        if (auto g = m.group(1))
            if (auto v = parse_decimal_u32(*g)) out.push_back(*v);
    return out;
}

std::vector<std::uint32_t> collect_regex_chinese_numbers(const Regex& re, std::string_view text) {
    std::vector<std::uint32_t> out;
    for (const auto& m : re.find_all(text)) {
        if (m.group(2)) continue;
        if (auto g = m.group(1))
            if (auto v = parse_chinese_number(*g)) out.push_back(*v);
    }
    return out;
}

std::vector<WrittenCount> collect_regex_counts(const Regex& re,
                                               const std::vector<std::pair<double, std::string>>& items) {
    std::vector<WrittenCount> out;
    for (const auto& [t, text] : items) {
        const auto m = re.find(text);
        if (!m || !m->group(1)) continue;
        const auto n = parse_decimal_u32(*m->group(1));
        if (!n) continue;
        const std::string unit(m->group(2).value_or(std::string_view()));
        out.push_back({std::to_string(*n) + unit, chinese_number_text(*n) + unit, t});
    }
    return out;
}

std::pair<bool, std::size_t> longest_mentioned_suffix(std::string_view item, std::string_view text) {
    const auto cps = utf8_code_points(item);
    const std::size_t n = cps.size();
    if (n <= 1) return {false, 0};
    for (std::size_t len = n; len >= 2; --len) {
        const std::string suffix = utf8_from_code_points(std::span(cps).subspan(n - len));
        if (text.find(suffix) != std::string_view::npos) return {true, len};
    }
    return {false, 2};
}

std::vector<char32_t> last_chars_reversed(std::string_view text, std::size_t n) {
    auto cps = utf8_code_points(text);
    std::vector<char32_t> out;
    for (auto it = cps.rbegin(); it != cps.rend() && out.size() < n; ++it) out.push_back(*it);
    return out;
}

bool outside_time_phrase(std::string_view text, const FoundNumber& number) {
    static constexpr std::string_view kAfterMarks[] = {"前", "后", "後", "内", "內", "以", "之"};
    static constexpr std::string_view kBeforeMarks[] = {"剩", "距", "隔"};
    const std::string_view rest = number.end <= text.size() ? text.substr(number.end) : std::string_view();
    std::size_t cut = 0;
    for (int k = 0; k < 3 && cut < rest.size(); ++k) {
        char32_t c;
        cut += utf8_step(rest, cut, c);
    }
    const std::string_view after = skip_leading_white(rest.substr(0, cut));
    for (auto m : kAfterMarks)
        if (after.starts_with(m)) return false;
    const std::string_view head = trim_white_end(text.substr(0, std::min(number.start, text.size())));
    const auto last = last_chars_reversed(head, 3);
    std::string before;
    for (auto it = last.rbegin(); it != last.rend(); ++it) append_utf8(before, *it);
    for (auto m : kBeforeMarks)
        if (std::string_view(before).ends_with(m)) return false;
    for (auto w : kTimeWordView.get())
        if (!w.empty() && std::string_view(before).ends_with(w)) return false;
    return true;
}

std::vector<std::uint32_t> numbers_outside_time_phrases(std::string_view text, const std::vector<FoundNumber>& found) {
    std::vector<std::uint32_t> out;
    for (const auto& f : found)
        if (outside_time_phrase(text, f)) out.push_back(f.value);
    return out;
}

}  // namespace velkaro::director
