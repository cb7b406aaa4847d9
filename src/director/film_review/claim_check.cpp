// Checking a "wrong" criticism: the disputed words' numbers compared with the cited log
// line.
#include "director/film_review/claim_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "util/regex.h"
#include "util/text.h"

namespace velkaro::film_review {

namespace {

constexpr std::u32string_view kDigits = U"零一二三四五六七八九";
constexpr std::u32string_view kDeterminers = U"第这這那哪每另同某唯后後";
constexpr std::u32string_view kWideMeasures = U"个個只隻条條张張星级級秒成帧幀版段环環杀殺层層次分点點码碼米件步把场場趟遍项項颗顆块塊人怪了";
constexpr std::u32string_view kNarrowMeasures = U"个個只隻条條张張星级級秒成帧幀版段环環杀殺层層";
constexpr std::u32string_view kRemaining = U"差缺剩";
constexpr std::u32string_view kStopWords[] = {U"一个", U"这个", U"那个", U"还是", U"就是", U"没有", U"不是",
                                              U"可以", U"现在", U"然后", U"已经", U"时候", U"这次", U"那次",
                                              U"之前", U"一下", U"一次", U"这一", U"那一", U"的是"};

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }
bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_percent(char32_t c) { return c == U'%' || c == U'％'; }

// The value of one Chinese numeral character as a digit; -1 for 十, 百 and others.
int digit_value(char32_t c) {
    if (const auto p = kDigits.find(c); p != std::u32string_view::npos) return static_cast<int>(p);
    if (c == U'两' || c == U'兩') return 2;
    return -1;
}
bool is_chinese_numeral(char32_t c) { return digit_value(c) >= 0 || c == U'十' || c == U'百'; }

std::optional<double> parse_double(std::string_view s) {
    double x = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return x;
}

const Regex& time_mark_re() {
    static const Regex re = *Regex::compile(R"(t=\d+(?:\.\d+)?)");
    return re;
}
const Regex& number_re() {
    static const Regex re = *Regex::compile(R"((\d+(?:\.\d+)?)\s*([%％]?))");
    return re;
}
const Regex& fraction_re() {
    static const Regex re = *Regex::compile(R"((\d+)\s*/\s*(\d+))");
    return re;
}

struct EvidenceNumbers {
    std::vector<double> all, percent;
    std::vector<std::pair<double, double>> fractions;
};

EvidenceNumbers read_evidence_numbers(std::string_view line) {
    EvidenceNumbers ev;
    const std::string text = time_mark_re().replace_all(line, " ");
    for (const auto& m : fraction_re().find_all(text)) {
        auto a = parse_double(*m.group(1));
        auto b = parse_double(*m.group(2));
        if (a && b) ev.fractions.emplace_back(*a, *b);
    }
    for (const auto& m : number_re().find_all(text)) {
        auto x = parse_double(*m.group(1));
        if (!x) continue;
        ev.all.push_back(*x);
        if (m.group(2) && !m.group(2)->empty()) ev.percent.push_back(*x);
    }
    return ev;
}

bool remaining_before(const std::u32string& s, std::size_t run_start) {
    for (std::size_t k = 1; k <= 3 && k <= run_start; ++k)
        if (in(kRemaining, s[run_start - k])) return true;
    return false;
}

}  // namespace

std::string compact_key(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text))
        if (is_unicode_alnum(c)) out += unicode_lower(utf8_from_code_points(std::span<const char32_t>(&c, 1)));
    return out;
}

bool shares_content_word(std::string_view text, std::string_view other) {
    const auto cps = utf8_code_points(text);
    for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
        if (!is_cjk(cps[i]) || !is_cjk(cps[i + 1])) continue;
        const std::u32string word{cps[i], cps[i + 1]};
        if (std::ranges::find(kStopWords, std::u32string_view(word)) != std::end(kStopWords)) continue;
        if (other.find(utf8_from_code_points(word)) != std::string_view::npos) return true;
    }
    const std::string other_lower = unicode_lower(other);
    for (std::size_t i = 0; i < cps.size();) {
        if (!is_ascii_alnum(cps[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        bool letter = false;
        std::string run;
        for (; j < cps.size() && is_ascii_alnum(cps[j]); ++j) {
            letter = letter || !is_ascii_digit(cps[j]);
            run += static_cast<char>(cps[j]);
        }
        if (run.size() >= 3 && letter && other_lower.find(ascii_lower(run)) != std::string::npos) return true;
        i = j;
    }
    return false;
}

std::vector<ClaimNumber> extract_claim_numbers(std::string_view claim) {
    const auto v = utf8_code_points(claim);
    const std::u32string s(v.begin(), v.end());
    std::vector<ClaimNumber> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = s[i];
        if (is_ascii_digit(c)) {
            std::size_t j = i;
            while (j < s.size() && (is_ascii_digit(s[j]) || (s[j] == U'.' && j + 1 < s.size() && is_ascii_digit(s[j + 1])))) ++j;
            std::string run;
            for (std::size_t k = i; k < j; ++k) run += static_cast<char>(s[k]);
            const auto value = parse_double(run);
            const char32_t before = i > 0 ? s[i - 1] : 0;
            const char32_t after = j < s.size() ? s[j] : 0;
            if (after != U'/' && value && std::isfinite(*value) && before != U'/' && before != U'第')
                out.push_back({*value, is_percent(after), remaining_before(s, i)});
            i = j;
            continue;
        }
        if (!is_chinese_numeral(c)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && is_chinese_numeral(s[j])) ++j;
        double sum = 0, digit = 0;
        for (std::size_t k = i; k < j; ++k) {
            const int d = digit_value(s[k]);
            if (d >= 0) {
                digit = d;
            } else {
                const double unit = s[k] == U'十' ? 10 : 100;
                sum += unit * (digit == 0 ? 1 : digit);
                digit = 0;
            }
        }
        const double value = sum + digit;
        const char32_t before = i > 0 ? s[i - 1] : 0;
        const char32_t after = j < s.size() ? s[j] : 0;
        const std::size_t len = j - i;
        std::size_t next = j;
        if (before == U'第') {
            // an ordinal
        } else if (i >= 3 && s.compare(i - 3, 3, U"百分之") == 0) {
            out.push_back({value, true, false});
        } else if (len == 1 && c == U'百' && after == U'分') {
            // the 百 of 百分之
        } else if (after == U'成') {
            const int d = j + 1 < s.size() ? digit_value(s[j + 1]) : -1;
            out.push_back({value * 10 + (d > 0 ? d : 0), true, false});
            next = j + 1 + (d > 0 ? 1 : 0);
        } else if (len >= 2) {
            out.push_back({value, is_percent(after), remaining_before(s, i)});
        } else {
            const bool determined = before != 0 && in(kDeterminers, before);
            const bool small = c == U'一' || c == U'两' || c == U'兩';
            const bool counted = remaining_before(s, i) ||
                                 (small ? in(kNarrowMeasures, after) : (in(kWideMeasures, after) || is_percent(after)));
            if (!determined && counted) out.push_back({value, is_percent(after), remaining_before(s, i)});
        }
        i = next;
    }
    return out;
}

std::string find_evidence_line(std::string_view facts, std::string_view record_key, std::string_view record) {
    std::string text(facts);
    for (const std::string_view sep : {std::string_view(" | "), std::string_view("; ")}) {
        for (std::size_t p = text.find(sep); p != std::string::npos; p = text.find(sep, p + 1)) text.replace(p, sep.size(), "\n");
    }
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!record_key.empty() && compact_key(line).find(record_key) != std::string::npos) return std::string(line);
        pos = nl + 1;
    }
    return std::string(record);
}

std::string_view verdict_name(EvidenceVerdict v) {
    switch (v) {
        case EvidenceVerdict::Conflict: return "Conflict";
        case EvidenceVerdict::NoNumbers: return "NoNumbers";
        case EvidenceVerdict::Agree: return "Agree";
        case EvidenceVerdict::Unrelated: return "Unrelated";
    }
    return "";
}

std::optional<EvidenceVerdict> check_wrong_claim(std::string_view line, std::string_view claim, std::string_view record,
                                                 std::string_view facts) {
    auto cjk = [](std::string_view t) { return std::ranges::any_of(utf8_code_points(t), is_cjk); };
    if (cjk(claim) != cjk(record)) return std::nullopt;
    const std::string claim_key = compact_key(claim), record_key = compact_key(record);
    const std::string evidence = find_evidence_line(facts, record_key, record);

    const auto cv = utf8_code_points(claim_key), rv = utf8_code_points(record_key);
    const std::u32string c(cv.begin(), cv.end()), r(rv.begin(), rv.end());
    if (c.size() > 3 && r.size() > 3 && c != r && std::ranges::any_of(c, is_ascii_alnum) &&
        std::ranges::any_of(r, is_ascii_alnum) && (c.size() > r.size() ? c.size() - r.size() : r.size() - c.size()) <= 1 &&
        char_edit_distance(c, r) <= 2)
        return EvidenceVerdict::Conflict;

    const EvidenceNumbers ev = read_evidence_numbers(evidence);
    const auto numbers = extract_claim_numbers(claim);
    if (!numbers.empty()) {
        bool unmatched = false, strong = false;
        auto near_any = [&](double v) {
            return std::ranges::any_of(ev.all, [&](double x) { return std::fabs(v - x) <= 0.01; });
        };
        for (const auto& n : numbers) {
            bool matched = false, matched_strong = false;
            if (n.percent) {
                matched = std::ranges::any_of(ev.percent, [&](double p) {
                    return std::fabs(n.value - p) <= 1 || std::fabs(n.value - (100 - p)) <= 1;
                });
                for (std::size_t a = 0; !matched && a < ev.percent.size(); ++a)
                    for (std::size_t b = a + 1; !matched && b < ev.percent.size(); ++b)
                        matched = std::fabs(n.value - std::fabs(ev.percent[a] - ev.percent[b])) <= 1;
                matched = matched || near_any(n.value);
                matched_strong = matched;
            } else if (n.remaining && !ev.fractions.empty()) {
                matched = std::ranges::any_of(ev.fractions, [&](const auto& f) {
                    return std::fabs(n.value - (f.second - f.first)) <= 0.01;
                });
            } else {
                matched = near_any(n.value);
            }
            if (matched && n.value >= 10) matched_strong = true;
            unmatched = unmatched || !matched;
            strong = strong || matched_strong;
        }
        if (!unmatched) return EvidenceVerdict::Agree;
        if (!ev.fractions.empty() && std::ranges::any_of(numbers, [](const ClaimNumber& n) { return n.remaining && !n.percent; }))
            return EvidenceVerdict::Conflict;
        if (strong) return EvidenceVerdict::Conflict;
    }
    const auto found = numbers.empty() ? EvidenceVerdict::NoNumbers : EvidenceVerdict::Conflict;
    if (shares_content_word(line, evidence)) return found;
    if (shares_content_word(claim, evidence)) return found;
    return EvidenceVerdict::Unrelated;
}

}  // namespace velkaro::film_review
