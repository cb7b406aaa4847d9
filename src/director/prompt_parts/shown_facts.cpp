// Reading what a recording shows into facts (dates in their written forms, numbers, sizes,
// the texts themselves), and a narration line's claims checked against them.
#include "director/prompt_parts/shown_facts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>

#include "util/text.h"

namespace velkaro::director {

namespace {

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
std::string lower_ascii(std::u32string_view w) {
    std::string s;
    for (char32_t c : w) s += static_cast<char>(ascii_upper(c) ? c - 'A' + 'a' : c);
    return s;
}
std::string ascii_of(std::u32string_view w) {
    std::string s;
    for (char32_t c : w) s += static_cast<char>(c);
    return s;
}

constexpr std::array<std::string_view, 7> kWeekdays = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                      "july",    "august",   "september", "october", "november", "december"};

// The weekday a word names (full, or an abbreviation when `abbreviations`), or -1.
int weekday_of(std::string_view lower, bool abbreviations) {
    for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
        if (lower == kWeekdays[i]) return static_cast<int>(i);
        if (!abbreviations) continue;
        if (lower == kWeekdays[i].substr(0, 3)) return static_cast<int>(i);
    }
    if (abbreviations && (lower == "tues")) return 2;
    if (abbreviations && (lower == "weds")) return 3;
    if (abbreviations && (lower == "thur" || lower == "thurs")) return 4;
    return -1;
}
int month_of(std::string_view lower, bool abbreviations) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (lower == kMonths[i]) return static_cast<int>(i);
        if (abbreviations && lower == kMonths[i].substr(0, 3)) return static_cast<int>(i);
    }
    if (abbreviations && lower == "sept") return 8;
    return -1;
}

// The weekday of a date of the Gregorian calendar (0 = Sunday), or -1 when it is none.
int weekday_of_date(int year, int month0, int day) {
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month0 + 1)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return -1;
    return static_cast<int>(weekday{sys_days{ymd}}.c_encoding());
}

// Chinese weekday and month characters.
int zh_weekday(char32_t c) {
    constexpr std::u32string_view days = U"日一二三四五六";
    if (c == U'天') return 0;
    const auto p = days.find(c);
    return p == std::u32string_view::npos ? -1 : static_cast<int>(p);
}
// The value of a Chinese numeral of one to three characters (一 to 十二), or -1.
int zh_small_number(std::u32string_view s) {
    constexpr std::u32string_view digits = U"零一二三四五六七八九";
    if (s.empty() || s.size() > 3) return -1;
    if (s.size() == 1) {
        if (s[0] == U'十') return 10;
        const auto p = digits.find(s[0]);
        return p == std::u32string_view::npos ? -1 : static_cast<int>(p);
    }
    if (s[0] == U'十') {
        const auto p = digits.find(s[1]);
        return s.size() == 2 && p != std::u32string_view::npos ? 10 + static_cast<int>(p) : -1;
    }
    return -1;
}

// The text split into ASCII words, numbers (digits with a "." or "," between digits) and
// single other characters, each with where it starts.
struct Tok {
    enum Kind { Word, Num, Other } kind;
    std::u32string text;
};
std::vector<Tok> tokens_of(std::u32string_view s) {
    std::vector<Tok> out;
    for (std::size_t i = 0; i < s.size();) {
        if (ascii_letter(s[i])) {
            std::size_t j = i;
            while (j < s.size() && ascii_letter(s[j])) ++j;
            out.push_back({Tok::Word, std::u32string(s.substr(i, j - i))});
            i = j;
        } else if (ascii_digit(s[i])) {
            std::size_t j = i;
            while (j < s.size() && (ascii_digit(s[j]) || ((s[j] == '.' || s[j] == ',') && j + 1 < s.size() && ascii_digit(s[j + 1])))) ++j;
            out.push_back({Tok::Num, std::u32string(s.substr(i, j - i))});
            i = j;
        } else {
            out.push_back({Tok::Other, std::u32string(1, s[i])});
            ++i;
        }
    }
    return out;
}

bool is_space(const Tok& t) { return t.kind == Tok::Other && is_unicode_white_space(t.text[0]); }
// The next token after `i` that is not white space, or tokens.size().
std::size_t next_solid(const std::vector<Tok>& toks, std::size_t i) {
    ++i;
    while (i < toks.size() && is_space(toks[i])) ++i;
    return i;
}
bool other_is(const std::vector<Tok>& toks, std::size_t i, char32_t c) {
    return i < toks.size() && toks[i].kind == Tok::Other && toks[i].text[0] == c;
}

// A number as written with its thousands' commas dropped ("1,024" → "1024"; "3,5" stays).
std::string number_text(std::u32string_view raw) {
    std::string s = ascii_of(raw);
    bool thousands = s.find(',') != std::string::npos;
    for (std::size_t p = s.find(','); p != std::string::npos; p = s.find(',', p + 1)) {
        std::size_t q = p + 1;
        while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) ++q;
        if (q - p - 1 != 3) thousands = false;
    }
    if (thousands) std::erase(s, ',');
    return s;
}
std::optional<double> number_value(std::string_view s) {
    if (s.empty() || std::count(s.begin(), s.end(), '.') > 1 || s.find(',') != std::string_view::npos) return std::nullopt;
    try {
        return std::stod(std::string(s));
    } catch (...) {
        return std::nullopt;
    }
}
std::optional<int> small_int(const Tok& t, int lo, int hi) {
    if (t.kind != Tok::Num || t.text.size() > 4 || t.text.find_first_of(U".,") != std::u32string::npos) return std::nullopt;
    const int v = std::stoi(ascii_of(t.text));
    return v >= lo && v <= hi ? std::optional<int>(v) : std::nullopt;
}

// The power of a size unit ("bytes" 0, "K" and "KB" 1, "MiB" 2, ...), or -1 when the
// word is none.
int byte_power(std::string_view lower) {
    if (lower == "b" || lower == "byte" || lower == "bytes") return 0;
    std::string_view s = lower;
    if (s.ends_with("ib")) s.remove_suffix(2);
    else if (s.ends_with("b")) s.remove_suffix(1);
    if (s.size() != 1) return -1;
    const auto p = std::string_view("kmgtp").find(s[0]);
    return p == std::string_view::npos ? -1 : static_cast<int>(p + 1);
}
// A size in bytes, read both ways a unit is used (1000- and 1024-based).
std::array<double, 2> in_bytes(double value, int power) {
    return {value * std::pow(1000.0, power), value * std::pow(1024.0, power)};
}

void add_date(ShownFacts& f, std::optional<int> year, int month0, std::optional<int> day) {
    if (month0 < 0 || month0 > 11) return;
    f.months.set(static_cast<std::size_t>(month0));
    if (!day || *day < 1 || *day > 31) return;
    f.days.emplace_back(month0, *day);
    if (year) {
        if (const int w = weekday_of_date(*year, month0, *day); w >= 0) f.weekdays.set(static_cast<std::size_t>(w));
    }
}

// A four-digit year among the few tokens after `i` ("Jan 3 13:20:27 UTC 2027", "Jan 3, 2027").
std::optional<int> year_after(const std::vector<Tok>& toks, std::size_t i) {
    for (std::size_t k = i + 1, seen = 0; k < toks.size() && seen < 8; ++k) {
        if (is_space(toks[k])) continue;
        ++seen;
        if (auto y = small_int(toks[k], 1900, 2199)) return y;
    }
    return std::nullopt;
}

void read_dates(ShownFacts& f, const std::vector<Tok>& toks) {
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Tok& t = toks[i];
        if (t.kind == Tok::Word) {
            const std::string lower = lower_ascii(t.text);
            // An abbreviation counts when it is written as one: "Sun", "SUN", never "sun".
            const bool abbreviations = ascii_upper(t.text[0]);
            if (const int w = weekday_of(lower, abbreviations); w >= 0) f.weekdays.set(static_cast<std::size_t>(w));
            if (const int m = month_of(lower, abbreviations); m >= 0) {
                const std::size_t n = next_solid(toks, i);
                const auto day = n < toks.size() ? small_int(toks[n], 1, 31) : std::nullopt;
                add_date(f, day ? year_after(toks, n) : std::nullopt, m, day);
            }
        } else if (t.kind == Tok::Num) {
            const std::string s = ascii_of(t.text);
            // 2027.01.03
            if (std::count(s.begin(), s.end(), '.') == 2 && s.find('.') == 4) {
                const auto a = s.find('.'), b = s.rfind('.');
                if (b - a - 1 <= 2 && s.size() - b - 1 <= 2 && b > a + 1 && s.size() > b + 1)
                    add_date(f, std::stoi(s.substr(0, a)), std::stoi(s.substr(a + 1, b - a - 1)) - 1, std::stoi(s.substr(b + 1)));
                continue;
            }
            // 2027-01-03, 2027/1/3 and 03/01/2027 (both readings), 3 Jan
            for (const char32_t sep : {U'-', U'/'}) {
                if (!other_is(toks, i + 1, sep) || i + 4 >= toks.size() || !other_is(toks, i + 3, sep)) continue;
                const auto a = small_int(toks[i], 1, 9999), b = small_int(toks[i + 2], 1, 31), c = small_int(toks[i + 4], 1, 9999);
                if (!a || !b || !c) continue;
                if (*a >= 1000) add_date(f, *a, *b - 1, *c);
                else if (*c >= 1000 || sep == U'/') {
                    std::optional<int> year;
                    if (*c >= 1000) year = *c;
                    add_date(f, year, *a - 1, *b);
                    add_date(f, year, *b - 1, *a);
                }
            }
            if (const auto day = small_int(t, 1, 31)) {
                const std::size_t n = next_solid(toks, i);
                if (n < toks.size() && toks[n].kind == Tok::Word)
                    if (const int m = month_of(lower_ascii(toks[n].text), ascii_upper(toks[n].text[0])); m >= 0)
                        add_date(f, year_after(toks, n), m, day);
            }
            // 2027年1月3日, 1月3日, 1月
            const std::size_t after = next_solid(toks, i);
            if (small_int(t, 1900, 2199) && other_is(toks, after, U'年')) {
                const std::size_t m = next_solid(toks, after), mk = next_solid(toks, m);
                const auto month = m < toks.size() ? small_int(toks[m], 1, 12) : std::nullopt;
                if (month && other_is(toks, mk, U'月')) {
                    const std::size_t d = next_solid(toks, mk), dk = next_solid(toks, d);
                    const auto day = d < toks.size() ? small_int(toks[d], 1, 31) : std::nullopt;
                    add_date(f, small_int(t, 1900, 2199), *month - 1,
                             day && (other_is(toks, dk, U'日') || other_is(toks, dk, U'号')) ? day : std::nullopt);
                }
            } else if (const auto month = small_int(t, 1, 12); month && other_is(toks, after, U'月')) {
                const std::size_t d = next_solid(toks, after), dk = next_solid(toks, d);
                const auto day = d < toks.size() ? small_int(toks[d], 1, 31) : std::nullopt;
                add_date(f, std::nullopt, *month - 1, day && (other_is(toks, dk, U'日') || other_is(toks, dk, U'号')) ? day : std::nullopt);
            }
        } else if (t.text[0] == U'星' && other_is(toks, i + 1, U'期') && i + 2 < toks.size() && toks[i + 2].kind == Tok::Other) {
            if (const int w = zh_weekday(toks[i + 2].text[0]); w >= 0) f.weekdays.set(static_cast<std::size_t>(w));
        } else if ((t.text[0] == U'周' || (t.text[0] == U'拜' && i > 0 && other_is(toks, i - 1, U'礼'))) && i + 1 < toks.size() &&
                   toks[i + 1].kind == Tok::Other) {
            if (const int w = zh_weekday(toks[i + 1].text[0]); w >= 0) f.weekdays.set(static_cast<std::size_t>(w));
        }
    }
}

void read_numbers(ShownFacts& f, const std::vector<Tok>& toks) {
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != Tok::Num) continue;
        const std::string n = number_text(toks[i].text);
        f.numbers.push_back(n);
        // A size: "14M", "4.0K", "1.2 GB", "512 KiB".
        std::size_t u = i + 1;
        if (u < toks.size() && is_space(toks[u])) ++u;
        if (u < toks.size() && toks[u].kind == Tok::Word)
            if (const auto v = number_value(n))
                if (const int power = byte_power(lower_ascii(toks[u].text)); power >= 0)
                    for (double b : in_bytes(*v, power)) f.byte_sizes.push_back(b);
    }
}

void add_text(ShownFacts& f, std::string_view raw) {
    if (trim_unicode_white(raw).empty()) return;
    f.text += unicode_lower(raw);
    f.text += '\n';
    const auto cps = utf8_code_points(raw);
    const auto toks = tokens_of(std::u32string_view(cps.data(), cps.size()));
    read_dates(f, toks);
    read_numbers(f, toks);
}

void gather(ShownFacts& f, const Json& v) {
    if (v.is_string()) add_text(f, v.get_ref<const std::string&>());
    else if (v.is_array() || v.is_object())
        for (const auto& x : v) gather(f, x);
}

// Capitalised words that are no names wherever a line puts them (after a joined line, an
// opening quote or a dash).
constexpr std::string_view kOrdinaryWords[] = {
    "a",     "about", "after", "again", "all",   "also",  "an",    "and",   "any",   "are",  "as",    "at",
    "be",    "before", "but",  "by",    "can",   "do",    "each",  "even",  "every", "finally", "first", "for",
    "from",  "good",  "great", "he",    "her",   "here",  "his",   "how",   "i",     "if",   "in",    "is",
    "it",    "its",   "just",  "last",  "let",   "lets",  "look",  "me",    "my",    "next", "no",    "not",
    "now",   "of",    "ok",    "okay",  "on",    "once",  "one",   "only",  "or",    "our",  "right", "second",
    "she",   "so",    "some",  "still", "that",  "the",   "their", "then",  "there", "these", "they", "this",
    "those", "to",    "two",   "up",    "us",    "we",    "well",  "what",  "when",  "where", "which", "while",
    "who",   "why",   "with",  "yes",   "yet",   "you",   "your",  "im",    "ive",   "ill",  "were",  "youre"};
bool ordinary_word(std::string_view lower) {
    return std::find(std::begin(kOrdinaryWords), std::end(kOrdinaryWords), lower) != std::end(kOrdinaryWords);
}

// Units that follow a number and are part of its claim, never a name.
bool unit_word(std::string_view lower) {
    static constexpr std::array<std::string_view, 22> units = {"hz", "khz", "mhz", "ghz", "fps", "ms", "s", "sec", "min", "h", "px", "dpi",
                                                               "x", "mp", "k", "gbps", "mbps", "kbps", "v", "w", "mah", "lufs"};
    return byte_power(lower) >= 0 || std::find(units.begin(), units.end(), lower) != units.end();
}

// Characters after which a capitalised word opens a sentence.
bool ends_sentence(char32_t c) {
    return c == '.' || c == '!' || c == '?' || c == ':' || c == ';' || c == U'。' || c == U'！' || c == U'？' || c == U'：' || c == U'；';
}
// Characters that leave the sentence where it was (spaces, quotes, brackets, dashes, ellipses).
bool keeps_sentence(char32_t c) {
    return is_unicode_white_space(c) || c == '"' || c == '\'' || c == '(' || c == '[' || c == '-' || c == U'“' || c == U'”' ||
           c == U'‘' || c == U'’' || c == U'「' || c == U'」' || c == U'（' || c == U'—' || c == U'–' || c == U'…' || c == U'《';
}

struct Claim {
    enum Kind { Name, Number, Weekday, Month } kind;
    std::string shown;
    std::string number;  // Number: as written, thousands' commas dropped
    int power = -1;      // Number: the power of its size unit (-1: none)
    int which = -1;      // Weekday or Month
    std::optional<int> day;
};

std::vector<Claim> claims_of(std::string_view line) {
    const auto cps = utf8_code_points(line);
    const auto toks = tokens_of(std::u32string_view(cps.data(), cps.size()));
    std::vector<Claim> out;
    bool sentence_start = true;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const Tok& t = toks[i];
        if (t.kind == Tok::Other) {
            const char32_t c = t.text[0];
            if (ends_sentence(c)) sentence_start = true;
            else if (!keeps_sentence(c)) sentence_start = false;
            // 星期天, 周三, 礼拜五; 三月, 十二月
            if (c == U'期' && i > 0 && other_is(toks, i - 1, U'星') && i + 1 < toks.size() && toks[i + 1].kind == Tok::Other) {
                if (const int w = zh_weekday(toks[i + 1].text[0]); w >= 0)
                    out.push_back({Claim::Weekday, "星期" + utf8_from_code_points(toks[i + 1].text), {}, -1, w});
            } else if ((c == U'周' || (c == U'拜' && i > 0 && other_is(toks, i - 1, U'礼'))) && i + 1 < toks.size() &&
                       toks[i + 1].kind == Tok::Other) {
                if (const int w = zh_weekday(toks[i + 1].text[0]); w >= 0)
                    out.push_back({Claim::Weekday, utf8_from_code_points(std::u32string{c, toks[i + 1].text[0]}), {}, -1, w});
            } else if (c == U'月') {
                std::u32string numeral;
                for (std::size_t k = i; k > 0 && toks[k - 1].kind == Tok::Other && numeral.size() < 3; --k) numeral.insert(0, 1, toks[k - 1].text[0]);
                while (!numeral.empty() && zh_small_number(numeral) < 1) numeral.erase(0, 1);
                if (const int m = zh_small_number(numeral); m >= 1 && m <= 12)
                    out.push_back({Claim::Month, utf8_from_code_points(numeral + U"月"), {}, -1, m - 1});
            }
            continue;
        }
        const bool opens = sentence_start;
        sentence_start = false;
        if (t.kind == Tok::Word) {
            const std::string lower = lower_ascii(t.text);
            if (const int w = weekday_of(lower, false); w >= 0) {
                out.push_back({Claim::Weekday, ascii_of(t.text), {}, -1, w});
                continue;
            }
            if (const int m = month_of(lower, false); m >= 0 && ascii_upper(t.text[0])) {
                const std::size_t n = next_solid(toks, i);
                const auto day = n < toks.size() ? small_int(toks[n], 1, 31) : std::nullopt;
                out.push_back({Claim::Month, ascii_of(t.text) + (day ? " " + std::to_string(*day) : ""), {}, -1, m, day});
                if (day) i = n;
                continue;
            }
            if (!ascii_upper(t.text[0]) || t.text.size() < 2 || opens || ordinary_word(lower)) continue;
            out.push_back({Claim::Name, ascii_of(t.text)});
            continue;
        }
        // A number glued to a word ("python3", "mp4") is part of it.
        if (i > 0 && toks[i - 1].kind == Tok::Word) continue;
        const std::string n = number_text(t.text);
        const std::size_t digits = static_cast<std::size_t>(std::count_if(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }));
        // A month and day in Chinese: 1 月 3 日.
        const std::size_t after = next_solid(toks, i);
        if (const auto month = small_int(t, 1, 12); month && other_is(toks, after, U'月')) {
            const std::size_t d = next_solid(toks, after), dk = next_solid(toks, d);
            const auto day = d < toks.size() ? small_int(toks[d], 1, 31) : std::nullopt;
            const bool dated = day && (other_is(toks, dk, U'日') || other_is(toks, dk, U'号'));
            out.push_back({Claim::Month, std::to_string(*month) + "月" + (dated ? std::to_string(*day) + "日" : ""), {}, -1, *month - 1,
                           dated ? day : std::nullopt});
            i = dated ? dk : after;
            continue;
        }
        std::size_t u = i + 1;
        if (u < toks.size() && is_space(toks[u])) ++u;
        const bool has_unit = u < toks.size() && toks[u].kind == Tok::Word && unit_word(lower_ascii(toks[u].text));
        if (digits >= 2 || n.find('.') != std::string::npos) {
            Claim c{Claim::Number, n, n};
            if (has_unit) {
                c.shown += (u == i + 1 ? "" : " ") + ascii_of(toks[u].text);
                c.power = byte_power(lower_ascii(toks[u].text));
            }
            out.push_back(std::move(c));
        }
        if (has_unit) i = u;
    }
    return out;
}

bool number_shown(const Claim& c, const ShownFacts& f) {
    const auto value = number_value(c.number);
    for (const auto& r : f.numbers) {
        if (r == c.number || r.starts_with(c.number + ".")) return true;
        if (value)
            if (const auto rv = number_value(r); rv && std::fabs(*rv - *value) < 1e-9) return true;
    }
    if (value && c.power >= 0)
        for (double bytes : f.byte_sizes)
            for (double claimed : in_bytes(*value, c.power))
                if (bytes > 0 && std::fabs(bytes - claimed) <= 0.03 * bytes) return true;
    return false;
}

bool supported(const Claim& c, const ShownFacts& f) {
    switch (c.kind) {
        case Claim::Name: return f.text.find(unicode_lower(c.shown)) != std::string::npos;
        case Claim::Number: return number_shown(c, f);
        case Claim::Weekday: return f.weekdays.test(static_cast<std::size_t>(c.which));
        case Claim::Month:
            if (!f.months.test(static_cast<std::size_t>(c.which))) return false;
            return !c.day || std::find(f.days.begin(), f.days.end(), std::pair{c.which, *c.day}) != f.days.end();
    }
    return false;
}

}  // namespace

ShownFacts read_shown_facts(const Json& projected, std::span<const std::string_view> extra) {
    ShownFacts f;
    gather(f, projected);
    for (auto t : extra) add_text(f, t);
    return f;
}

ShownFacts shown_facts_of(std::span<const std::string> texts) {
    ShownFacts f;
    for (const auto& t : texts) add_text(f, t);
    return f;
}

std::vector<std::string> unsupported_claims(std::string_view line, const ShownFacts& facts) {
    std::vector<std::string> out;
    for (const auto& c : claims_of(line))
        if (!supported(c, facts) && std::find(out.begin(), out.end(), c.shown) == out.end()) out.push_back(c.shown);
    return out;
}

namespace {

std::string time_mark(const Json& e) {
    const auto t = e.find("t");
    if (t == e.end() || !t->is_number()) return {};
    return "t=" + std::to_string(static_cast<long long>(std::llround(t->get<double>()))) + " ";
}

// What a text adds to the one shown before it: a terminal's screen keeps its earlier
// lines, so only what is new is worth a reader's time.
std::string new_part(std::string_view before, std::string_view now) {
    std::size_t k = 0;
    while (k < before.size() && k < now.size() && before[k] == now[k]) ++k;
    if (k < before.size()) return std::string(now);
    while (k < now.size() && (static_cast<unsigned char>(now[k]) & 0xC0) == 0x80) --k;
    return std::string(trim_unicode_white(now.substr(k)));
}

}  // namespace

std::string shown_text_block(const Json& projected) {
    if (!projected.is_object()) return {};
    std::vector<std::string> screen, speech;
    std::size_t chars = 0;
    if (const auto it = projected.find("scenes"); it != projected.end() && it->is_array()) {
        std::string before;
        for (const auto& s : *it) {
            if (!s.is_object() || !s.contains("text") || !s["text"].is_string()) continue;
            const std::string text(trim_unicode_white(s["text"].get_ref<const std::string&>()));
            const std::string part = new_part(before, text);
            if (!text.empty()) before = text;
            if (part.empty() || chars > 6000) continue;
            chars += part.size();
            screen.push_back(time_mark(s) + first_chars(part, 400));
        }
    }
    if (const auto it = projected.find("speech"); it != projected.end() && it->is_array())
        for (const auto& s : *it)
            if (s.is_object() && s.contains("text") && s["text"].is_string() && speech.size() < 60)
                speech.push_back(time_mark(s) + first_chars(trim_unicode_white(s["text"].get_ref<const std::string&>()), 200));
    std::string out;
    if (!screen.empty()) out += "SCREEN TEXT: " + join_texts(screen, " | ");
    if (!speech.empty()) out += (out.empty() ? "" : "\n") + std::string("SPEECH: ") + join_texts(speech, " | ");
    return out;
}

}  // namespace velkaro::director
