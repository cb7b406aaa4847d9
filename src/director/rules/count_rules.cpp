// The count rules: counted forms of Chinese numerals with their measure word rewritten in
// narration.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/numerals.h"
#include "director/rules/word_set.h"
#include "util/protected.h"
#include "util/text.h"
#include "util/zh_t2s.h"

namespace velkaro::director {

namespace {

// The numerals 0 to 10, a character's place being its value.
VK_PROTECTED_TEXT(kChineseDigits, "零一二三四五六七八九十");
// Per counter form (numeral pair, single-digit link, digit slash): the word for a full
// counter, and the lead of "n still to go" in simplified and traditional script.
VK_PROTECTED_WORDS(kCountWords, "满了", "还差", "還差", "齐了", "还剩", "還剩", "完成", "还有", "還有");
VK_WORD_LIST_VIEW(kCountWordView, kCountWords);

constexpr std::array<std::u32string_view, 11> kTradNumerals = {U"零", U"一", U"兩", U"三", U"四", U"五",
                                                               U"六", U"七", U"八", U"九", U"十"};
constexpr std::u32string_view kEndMarks = U"，,。.；;！!？?：:—";
constexpr std::u32string_view kDupSeparators = U"，,、 ";
constexpr std::u32string_view kCommaMarks = U"，,、。";

enum Form { kFormA = 0, kFormB = 1, kFormC = 2 };

std::u32string to_u32(std::string_view s) {
    auto cps = utf8_code_points(s);
    return {cps.begin(), cps.end()};
}

const std::u32string& numerals() {
    static const std::u32string n = to_u32(kChineseDigits.get());
    return n;
}

struct CountWords {
    std::u32string done[3];
    std::u32string lead[3][2];
};
const CountWords& count_words() {
    static const CountWords w = [] {
        CountWords out;
        auto v = kCountWordView.get();
        for (int f = 0; f < 3; ++f) {
            out.done[f] = to_u32(v[static_cast<std::size_t>(f * 3)]);
            out.lead[f][0] = to_u32(v[static_cast<std::size_t>(f * 3 + 1)]);
            out.lead[f][1] = to_u32(v[static_cast<std::size_t>(f * 3 + 2)]);
        }
        return out;
    }();
    return w;
}

bool is_in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

using Cps = std::u32string;

std::optional<unsigned> digit_at(const Cps& s, std::size_t i) {
    if (i >= s.size()) return std::nullopt;
    return numeral_digit_value(s[i]);
}

std::u32string count_numeral_u32(unsigned n, bool traditional) { return to_u32(count_numeral(n, traditional)); }

bool starts_with_at(const Cps& s, std::size_t j, const std::u32string& w) {
    return !w.empty() && s.compare(j, w.size(), w) == 0 && j + w.size() <= s.size();
}

// After a rewrite ending at `e`: a copy of the same replacement right after duplicate
// separators is left out together with them.
std::size_t skip_duplicate(const Cps& s, std::size_t e, const std::u32string& rep) {
    std::size_t j = e;
    while (j < s.size() && is_in(kDupSeparators, s[j])) ++j;
    if (starts_with_at(s, j, rep)) return j + rep.size();
    return e;
}

struct CountRewrite {
    std::u32string rep;
    std::size_t next = 0;
};

std::u32string to_go(Form f, unsigned n, bool trad, const std::u32string& measure) {
    const auto& w = count_words();
    return w.lead[f][trad ? 1 : 0] + count_numeral_u32(n, trad) + measure;
}

std::optional<CountRewrite> form_a(const Cps& s, std::size_t i, bool trad, const std::u32string& measure) {
    auto a = numeral_at(s, i);
    if (!a) return std::nullopt;
    if (i > 0 && numeral_digit_value(s[i - 1])) return std::nullopt;
    const auto [x, m] = *a;
    const std::size_t sep = i + m;
    if (sep >= s.size()) return std::nullopt;
    std::size_t sep_len = 0;
    const bool bi = s[sep] == U'比';
    if (bi || s[sep] == U'杠' || s[sep] == U'槓')
        sep_len = 1;
    else if (s[sep] == U'斜' && sep + 1 < s.size() && (s[sep + 1] == U'杠' || s[sep + 1] == U'槓'))
        sep_len = 2;
    if (sep_len == 0) return std::nullopt;
    auto b = numeral_at(s, sep + sep_len);
    if (!b) return std::nullopt;
    const auto [y, n] = *b;
    const std::size_t e = sep + sep_len + n;
    const bool tail_free = e == s.size() || !numeral_digit_value(s[e]);
    bool ok = false;
    if (bi && e != s.size()) {
        ok = (m >= 2 || n >= 2) && y > x && is_in(kEndMarks, s[e]);
    } else {
        if (bi && !(m >= 2 || n >= 2) ) return std::nullopt;
        if (bi && !(y > x)) return std::nullopt;
        ok = y != 0 && y >= x && tail_free;
    }
    if (!ok) return std::nullopt;
    CountRewrite r;
    r.rep = y == x ? count_words().done[kFormA] : to_go(kFormA, y - x, trad, measure);
    r.next = skip_duplicate(s, e, r.rep);
    return r;
}

std::optional<CountRewrite> form_b(const Cps& s, std::size_t i, bool trad, const std::u32string& measure) {
    auto d1 = digit_at(s, i);
    if (!d1 || i + 1 >= s.size()) return std::nullopt;
    std::size_t j = 0;
    bool fraction = false;
    if (s[i + 1] == U'比') {
        j = i + 2;
    } else if (s[i + 1] == U'之') {
        j = i + 2;
        if (j < s.size() && (s[j] == U'于' || s[j] == U'於')) ++j;
    } else if (s[i + 1] == U'分' && i + 2 < s.size() && s[i + 2] == U'之') {
        j = i + 3;
        fraction = true;
    } else {
        return std::nullopt;
    }
    auto d2 = digit_at(s, j);
    if (!d2) return std::nullopt;
    if (fraction && *d1 != *d2 && !(j + 1 == s.size() || is_in(kEndMarks, s[j + 1]))) return std::nullopt;
    if (i > 0 && numeral_digit_value(s[i - 1])) return std::nullopt;
    if (j + 1 < s.size() && numeral_digit_value(s[j + 1])) return std::nullopt;
    const unsigned part = fraction ? *d2 : *d1;
    const unsigned total = fraction ? *d1 : *d2;
    if (total == 0 || total < part || (part == 8 && total == 9)) return std::nullopt;
    CountRewrite r;
    r.rep = *d1 == *d2 ? count_words().done[kFormB] : to_go(kFormB, total - part, trad, measure);
    r.next = j + 1;
    return r;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

struct FormC {
    unsigned a = 0, b = 0;
    std::size_t end = 0;
};
std::optional<FormC> form_c_at(const Cps& s, std::size_t i) {
    if (i > 0 && (is_ascii_digit(s[i - 1]) || s[i - 1] == U'/')) return std::nullopt;
    std::size_t j = i;
    unsigned a = 0;
    while (j < s.size() && is_ascii_digit(s[j])) a = a * 10 + static_cast<unsigned>(s[j++] - U'0');
    if (j == i || j - i > 3 || j >= s.size() || s[j] != U'/') return std::nullopt;
    const std::size_t k0 = ++j;
    unsigned b = 0;
    while (j < s.size() && is_ascii_digit(s[j])) b = b * 10 + static_cast<unsigned>(s[j++] - U'0');
    if (j == k0 || j - k0 > 3 || (j < s.size() && s[j] == U'/')) return std::nullopt;
    if (b == 0 || b < a) return std::nullopt;
    return FormC{a, b, j};
}

bool is_traditional(std::string_view text, std::string_view lang) {
    return ascii_lower(lang) == "zh-hant" || has_traditional_chinese(text);
}

std::u32string measure_of(bool trad) { return trad ? U"個" : U"个"; }

}  // namespace

std::string count_numeral(unsigned n, bool traditional) {
    if (n > 10) return std::to_string(n);
    const std::string t = utf8_from_code_points(kTradNumerals[n]);
    return traditional ? t : simplify_two_numeral(t);
}

std::string simplify_two_numeral(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text)) append_utf8(out, c == U'兩' ? U'两' : c);
    return out;
}

std::optional<unsigned> numeral_digit_value(char32_t c) {
    const auto& n = numerals();
    if (auto p = n.find(c); p != std::u32string::npos) return static_cast<unsigned>(p);
    if (c == U'两' || c == U'兩') return 2u;
    return std::nullopt;
}

std::optional<std::pair<unsigned, std::size_t>> numeral_at(std::u32string_view s, std::size_t i) {
    auto val = [&](std::size_t k) -> std::optional<unsigned> {
        return k < s.size() ? numeral_digit_value(s[k]) : std::nullopt;
    };
    auto v = val(i);
    if (!v) return std::nullopt;
    if (*v == 10) {
        auto d = val(i + 1);
        if (d && *d >= 1 && *d <= 9) return std::pair{10 + *d, std::size_t{2}};
        return std::pair{10u, std::size_t{1}};
    }
    if (*v >= 1 && *v <= 9) {
        auto t = val(i + 1);
        if (t && *t == 10) {
            auto d = val(i + 2);
            if (d && *d >= 1 && *d <= 9) return std::pair{10 * *v + *d, std::size_t{3}};
            return std::pair{10 * *v, std::size_t{2}};
        }
    }
    return std::pair{*v, std::size_t{1}};
}

namespace {

// Every form has one of these between its numbers; a text without any has no count. A fixed
// word set, joined before any run: a narration's record answers it, from the first run on.
const WordSet kCountSeparators =
    joined_word_set(WordSet(std::array<std::string_view, 5>{"比", "杠", "槓", "之", "/"}));

}  // namespace

bool may_hold_count_form(std::string_view text) { return kCountSeparators.any_in(text); }

CountRewriteResult apply_count_rules(std::string_view text, std::string_view lang) {
    CountRewriteResult res;
    if (!may_hold_count_form(text)) {
        res.text = std::string(text);
        return res;
    }
    const bool trad = is_traditional(text, lang);
    const std::u32string measure = measure_of(trad);
    const Cps in = to_u32(text);
    Cps p1;
    p1.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        auto r = form_a(in, i, trad, measure);
        if (!r) r = form_b(in, i, trad, measure);
        if (r) {
            p1 += r->rep;
            ++res.count;
            i = r->next;
        } else {
            p1 += in[i++];
        }
    }
    bool has_han = false;
    for (char32_t c : p1) has_han = has_han || (c >= 0x4E00 && c <= 0x9FFF);
    const std::string p1_text = utf8_from_code_points(std::span<const char32_t>(p1.data(), p1.size()));
    // Unchanged by the first forms, the text keeps the script already found for it.
    const bool trad2 = has_han && (p1_text == text ? trad : is_traditional(p1_text, lang));
    Cps p2;
    p2.reserve(p1.size());
    for (std::size_t i = 0; i < p1.size();) {
        auto c = form_c_at(p1, i);
        if (!c) {
            p2 += p1[i++];
            continue;
        }
        std::u32string rep;
        if (!has_han) {
            rep = c->a == c->b ? std::u32string(U"done") : to_u32(std::to_string(c->b - c->a) + " to go");
        } else {
            rep = c->a == c->b ? count_words().done[kFormC] : to_go(kFormC, c->b - c->a, trad2, measure_of(trad2));
            std::size_t k = p2.size();
            while (k > 0 && p2[k - 1] == U' ') --k;
            if (k < p2.size() && k > 0 && is_in(kCommaMarks, p2[k - 1])) p2.resize(k);
        }
        p2 += rep;
        ++res.count;
        i = skip_duplicate(p1, c->end, rep);
    }
    res.text = res.count == 0 ? std::string(text)
                              : utf8_from_code_points(std::span<const char32_t>(p2.data(), p2.size()));
    return res;
}

}  // namespace velkaro::director
