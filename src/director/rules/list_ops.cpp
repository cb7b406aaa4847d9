// Small list operations of the text-rules pass: times in windows, name and field cuts,
// letter-and-digit runs, names found in texts.
#include "director/rules/list_ops.h"
#include <cmath>

#include "director/rules/text_forms.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/word_set.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The own casts that open a big cooldown ("开启大招: <spell>").
VK_PROTECTED_TEXT(kFirstLabelPrefix, "开启大招");
VK_PROTECTED_TEXT(kSecondLabelPrefix, "获得成就：");
VK_PROTECTED_TEXT(kListedWord, "升级了");
VK_PROTECTED_WORDS(kExcludedTexts, "未知", "Unknown", "无", "-", "（空）");

// Claims a body clause may not make: rankings, records and promises no evidence holds.
// Claims about how the game works, made as facts.
VK_PROTECTED_WORDS(kListedPhrases, "马上就", "即将", "待会儿", "等一下就", "about to", "in a moment", "coming up");
VK_PROTECTED_WORDS(kKeyWords, "任务", "成就", "坐骑", "宠物", "称号", "声望", "装备", "奖励", "副本");
VK_PROTECTED_WORDS(kConfirmingWords, "完成了", "拿到了", "到手了", "解锁了", "搞定了", "获得了", "刷出了", "出了",
                   "交了");

constexpr std::string_view kInterfaceWords[] = {"键", "鍵", "按钮", "按鈕", "设成", "設成", "功能", "进度条", "進度條"};

bool has(std::string_view text, std::string_view p) { return text.find(p) != std::string_view::npos; }

std::string_view trim(std::string_view s) { return trim_unicode_white(s); }

std::string_view before_first(std::string_view s, std::string_view mark) {
    const auto at = s.find(mark);
    return at == std::string_view::npos ? s : s.substr(0, at);
}

bool ok_time(double t, double lo, double hi) { return t >= lo && t <= hi; }

}  // namespace

std::vector<bool> flag_texts_by_regex(const std::vector<std::string>& texts, const Regex& re) {
    std::vector<bool> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(re.is_match(t));
    return out;
}

std::vector<double> collect_times_in_window(const std::vector<double>& times, double upper, double start) {
    std::vector<double> out;
    for (double b : times)
        if (b <= upper && start - b <= 20) out.push_back(b);
    return out;
}

std::vector<std::string> collect_class_spell_names(std::span<const game_parsers::PvpSpellRow> rows,
                                                   std::string_view class_name) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        if ((r.class_key == class_name || r.class_key == "any") && !r.zh_name.empty()) out.push_back(r.zh_name);
    return out;
}

std::vector<std::u32string> collect_alnum_char_seqs(const std::vector<std::string>& texts) {
    std::vector<std::u32string> out;
    for (const auto& t : texts)
        if (auto a = alnum_chars(t); a.size() > 3) out.push_back(std::move(a));
    return out;
}

std::vector<std::u32string> collect_alnum_char_seqs_b(const std::vector<std::string>& texts) {
    std::vector<std::u32string> out;
    for (const auto& t : texts)
        if (auto a = alnum_chars(t); !a.empty()) out.push_back(std::move(a));
    return out;
}

std::vector<std::pair<double, std::u32string>> collect_timed_alnum_seqs(const std::vector<TimedText>& texts) {
    std::vector<std::pair<double, std::u32string>> out;
    for (const auto& [t, text] : texts)
        if (auto a = alnum_chars(text); a.size() > 2) out.emplace_back(t, std::move(a));
    return out;
}

std::string_view name_cut(std::string_view text) {
    std::string_view s = before_first(text, "【");
    if (const auto at = s.rfind(": "); at != std::string_view::npos) s = s.substr(at + 2);
    s = before_first(s, "(");
    s = before_first(s, "（");
    return trim(s);
}

std::string_view field_cut(std::string_view text) {
    std::string_view s = text;
    std::size_t first = std::string_view::npos, len = 0;
    for (std::string_view m : {std::string_view(":"), std::string_view("：")}) {
        const auto at = text.find(m);
        if (at != std::string_view::npos && at < first) {
            first = at;
            len = m.size();
        }
    }
    if (first != std::string_view::npos) {
        s = text.substr(first + len);
        std::size_t next = std::min(s.find(":"), s.find("："));
        if (next != std::string_view::npos) s = s.substr(0, next);
    }
    s = before_first(s, "【");
    return trim(s);
}

std::optional<std::string> colon_tail_of(const TimedText& item, double lo, double hi) {
    if (!ok_time(item.first, lo, hi)) return std::nullopt;
    const auto cut = name_cut(item.second);
    if (char_count(cut) < 2) return std::nullopt;
    return std::string(cut);
}

std::optional<std::string> colon_field_of(const TimedText& item, double r) {
    if (!ok_time(item.first, r - 15, r + 0.05)) return std::nullopt;
    const auto cut = field_cut(item.second);
    if (char_count(cut) < 2) return std::nullopt;
    return std::string(cut);
}

std::vector<std::string> collect_colon_tails(std::span<const TimedText> items, double lo, double hi) {
    std::vector<std::string> out;
    for (const auto& i : items)
        if (auto t = colon_tail_of(i, lo, hi)) out.push_back(std::move(*t));
    return out;
}

bool times_ascend(std::span<const TimedText> items) {
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (std::isnan(items[k].first)) return false;
        if (k > 0 && items[k].first < items[k - 1].first) return false;
    }
    return true;
}

std::span<const TimedText> time_stretch(std::span<const TimedText> items, bool ascending, double lo, double hi) {
    if (!ascending) return items;
    const auto from = std::lower_bound(items.begin(), items.end(), lo,
                                       [](const TimedText& item, double t) { return item.first < t; });
    const auto to = std::upper_bound(from, items.end(), hi, [](double t, const TimedText& item) { return t < item.first; });
    return items.subspan(static_cast<std::size_t>(from - items.begin()), static_cast<std::size_t>(to - from));
}

std::vector<std::string> collect_colon_fields(const std::vector<TimedText>& items, double r) {
    std::vector<std::string> out;
    // Items in time order (the evidence's usual order) are read only within the window.
    for (const auto& i : time_stretch(items, times_ascend(items), r - 15, r + 0.05))
        if (auto t = colon_field_of(i, r)) out.push_back(std::move(*t));
    return out;
}

std::vector<double> collect_event_times_mentioning(const std::vector<TimedText>& events, double r,
                                                   const std::vector<std::string>& phrases) {
    std::vector<double> out;
    for (const auto& e : events)
        if (ok_time(e.first, r - 15, r + 8) &&
            std::any_of(phrases.begin(), phrases.end(), [&](const std::string& p) { return has(e.second, p); }))
            out.push_back(e.first);
    return out;
}

std::vector<std::string_view> collect_names_in_text(const std::vector<std::string_view>& names, std::string_view text) {
    std::vector<std::string_view> out;
    for (auto n : names)
        if (has(text, n)) out.push_back(n);
    return out;
}

std::vector<double> collect_listed_times(const std::optional<std::vector<double>>& times,
                                         const std::vector<TimedText>& items) {
    std::vector<double> out = times.value_or(std::vector<double>{});
    for (const auto& [t, text] : items)
        if (has(text, kListedWord.get())) out.push_back(t);
    return out;
}

std::vector<double> collect_prefixed_times(const std::vector<TimedText>& items) {
    std::vector<double> out;
    for (const auto& [t, text] : items)
        if (std::string_view(text).starts_with(kFirstLabelPrefix.get())) out.push_back(t);
    return out;
}

std::vector<double> collect_prefixed_times_b(const std::vector<TimedText>& items) {
    std::vector<double> out;
    for (const auto& [t, text] : items)
        if (std::string_view(text).starts_with(kSecondLabelPrefix.get())) out.push_back(t);
    return out;
}

std::vector<std::string> copy_record_texts(const std::vector<TimedText>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.second);
    return out;
}

std::vector<std::string> collect_unlisted_texts(const std::vector<TimedText>& items) {
    std::vector<std::string> out;
    const auto excluded = kExcludedTexts.get();
    for (const auto& i : items)
        if (std::find(excluded.begin(), excluded.end(), std::string_view(i.second)) == excluded.end())
            out.push_back(i.second);
    return out;
}

std::string normalize_cjk_numerals(std::string_view text) {
    static constexpr std::u32string_view kDigits = U"零一二两三四五六七八九";
    static constexpr char kAscii[] = "01223456789";
    std::string out;
    for (char32_t c : utf8_code_points(text)) {
        if (auto at = kDigits.find(c); at != std::u32string_view::npos) {
            out.push_back(kAscii[at]);
        } else if (is_alphanumeric(c)) {
            append_utf8(out, c);
        }
    }
    return out;
}

std::optional<std::string> long_numeral_form_of(std::string_view text) {
    std::string n = normalize_cjk_numerals(text);
    if (char_count(n) <= 3) return std::nullopt;
    return n;
}

std::vector<std::string> collect_numeral_normalized_texts(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts)
        if (auto n = long_numeral_form_of(t)) out.push_back(std::move(*n));
    return out;
}

std::vector<std::size_t> collect_clause_indices_mentioning(const std::vector<std::string_view>& clauses,
                                                           const std::vector<std::string>& names, std::size_t from,
                                                           std::size_t to) {
    std::vector<std::size_t> out;
    to = std::min(to, clauses.size());
    for (std::size_t i = from; i < to; ++i)
        if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return has(clauses[i], n); }))
            out.push_back(i);
    return out;
}

bool MatchesAnyPattern::operator()(std::string_view text, std::optional<std::string_view>) const {
    return std::any_of(patterns.begin(), patterns.end(), [&](const Regex& re) { return re.is_match(text); });
}

MatchesAnyPattern matches_any_pattern() { return {cell(Cell::DROP_SENTENCE_PATTERNS)}; }

bool PatternClaimNotConditional::operator()(std::string_view clause, std::optional<std::string_view> preceding) const {
    for (auto w : kInterfaceWords)
        if (has(clause, w)) return false;
    if (preceding) {
        const std::string_view p = *preceding;
        for (std::string_view o : {"如果", "要是", "假如", "已经", "已經"})
            if (p.size() >= 6 && p.starts_with(o)) return false;
        if (p.size() >= 3 && p.starts_with("if ")) return false;
        if (p.size() >= 5 && (p.starts_with("when ") || p.starts_with("once "))) return false;
        if (p.size() >= 6 && (p.ends_with("的话") || p.ends_with("的話"))) return false;
        if (p.size() >= 3 && p.ends_with("的")) return false;
    }
    return std::any_of(patterns.begin(), patterns.end(), [&](const Regex& re) { return re.is_match(clause); });
}

PatternClaimNotConditional pattern_claim_not_conditional() { return {cell(Cell::GUARDED_SENTENCE_PATTERNS)}; }

bool mentions_listed_phrase(std::string_view text) {
    const std::string lower = lower_full(text);
    for (auto p : kListedPhrases.get())
        if (!p.empty() && has(lower, p)) return true;
    return false;
}

bool keyword_with_pattern_or_word(std::string_view text) {
    if (!word_set_of<kKeyWords>().any_in(text)) return false;
    if (cell_re(Cell::KEYWORD_GROUP_RE).is_match(text)) return true;
    return word_set_of<kConfirmingWords>().any_in(text);
}

}  // namespace velkaro::director
