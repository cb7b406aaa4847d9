// The text-rules pass's timed-text and word-list filters, the passes' sort orders, and the
// result records as JSON.
#include "director/rules/utf8_step.h"
#include "director/rules/filters.h"

#include "director/rules/clauses.h"
#include "director/rules/list_ops.h"
#include "director/rules/text_forms.h"
#include "director/rules/word_set.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kNameSkipPrefix, "系统:");
VK_PROTECTED_TEXT(kRejectedNameA, "未知目标");
VK_PROTECTED_TEXT(kRejectedNameB, "你");
VK_PROTECTED_TEXT(kPhrasePairA, "进入战斗");
VK_PROTECTED_TEXT(kPhrasePairB, "发起攻击");
VK_PROTECTED_TEXT(kGateA, "目标");
VK_PROTECTED_TEXT(kGateB, "首领");
VK_PROTECTED_TEXT(kGateC, "精英");
VK_PROTECTED_TEXT(kGateD, "稀有");
VK_PROTECTED_TEXT(kAliasSeparator, "目标:");
VK_PROTECTED_WORDS(kOptionalAliases, "首领", "精英", "稀有", "霸王", "守卫", "队长", "长老", "领主");
VK_PROTECTED_WORDS(kFixedAliases, "boss", "BOSS", "老板", "大怪");
// Sweeping claims (the whole time, never once, every single time) that only the player's own
// typed words can back, in both Chinese scripts and English.
VK_PROTECTED_WORDS(kClaimList,
                   "全程", "始终", "从头到尾", "每回", "整整", "自始至终", "从始至终", "从来没", "从来不", "从未",
                   "一次都没", "一次也没", "无时无刻", "每一次都", "每次都", "一直都", "永远", "全场都", "整场都",
                   "次次都", "回回都", "无一例外", "百分之百", "一刻不停", "一秒都没", "始終", "從頭到尾",
                   "自始至終", "從始至終", "從來沒", "從來不", "從未", "無時無刻", "永遠", "全場都",
                   "整場都", "無一例外", "the whole time", "all along", "every single time", "never once", "not once",
                   "from start to finish", "without exception");
// Of those, the ones a musing narration may say when it does not copy the screen.
VK_PROTECTED_WORDS(kToleratedClaims,
                   "始终", "每回", "一直都", "每次都", "次次都", "回回都", "始終");
VK_PROTECTED_WORDS(kExclusionA, "我觉得", "感觉");
VK_PROTECTED_WORDS(kExclusionB, "可能", "也许");

bool has(std::string_view text, std::string_view p) { return text.find(p) != std::string_view::npos; }

std::string last_two(std::string_view text) {
    const auto cps = utf8_code_points(text);
    return utf8_from_code_points(std::span(cps).subspan(cps.size() - 2));
}

}  // namespace

std::optional<TimedName> timed_text_name(const TimedText& item) {
    if (std::string_view(item.second).starts_with(kNameSkipPrefix.get())) return std::nullopt;
    const auto cut = name_cut(item.second);
    if (char_count(cut) < 2) return std::nullopt;
    return TimedName{item.first, std::string(cut)};
}

std::vector<TimedName> collect_timed_names(const std::vector<TimedText>& items) {
    std::vector<TimedName> out;
    for (const auto& i : items)
        if (auto n = timed_text_name(i)) out.push_back(std::move(*n));
    return out;
}

std::optional<NamedText> named_text_record(const TimedText& item) {
    const std::string_view name = name_cut(item.second);
    if (char_count(name) < 2 || name == kRejectedNameA.get() || name == kRejectedNameB.get()) return std::nullopt;
    NamedText r{std::string(name), std::nullopt, item.first, item.second};
    const auto cps = utf8_code_points(name);
    if (cps.size() == 4 && cps[2] != U'之') r.short_name = last_two(name);
    return r;
}

std::vector<NamedText> collect_named_texts(const std::vector<TimedText>& first, const std::vector<TimedText>& second) {
    std::vector<NamedText> out;
    for (const auto* list : {&first, &second})
        for (const auto& i : *list)
            if (auto r = named_text_record(i)) out.push_back(std::move(*r));
    return out;
}

bool text_matches_alias_gate(const TimedText& item) {
    const std::string_view t = item.second;
    return has(t, kGateA.get()) && (has(t, kGateB.get()) || (has(t, kGateC.get()) && has(t, kGateD.get())));
}

std::optional<TimedAliases> alias_hit(const TimedText& item) {
    if (!text_matches_alias_gate(item)) return std::nullopt;
    const std::string_view text = item.second, sep = kAliasSeparator.get();
    std::string_view part;
    if (const auto at = text.find(sep); at != std::string_view::npos) {
        part = text.substr(at + sep.size());
        if (const auto next = part.find(sep); next != std::string_view::npos) part = part.substr(0, next);
    }
    if (const auto b = part.find("【"); b != std::string_view::npos) part = part.substr(0, b);
    const std::string_view name = trim_unicode_white(part);
    TimedAliases out{item.first, {}};
    const std::size_t n = char_count(name);
    if (n >= 2) out.aliases.emplace_back(name);
    if (n >= 3) out.aliases.push_back(last_two(name));
    for (auto p : kOptionalAliases.get())
        if (has(text, p)) out.aliases.emplace_back(p);
    for (auto p : kFixedAliases.get()) out.aliases.emplace_back(p);
    return out;
}

std::vector<TimedAliases> collect_list_matches_b(const std::vector<TimedText>& items) {
    std::vector<TimedAliases> out;
    for (const auto& i : items)
        if (auto a = alias_hit(i)) out.push_back(std::move(*a));
    return out;
}

bool mentions_either_phrase(const TimedText& item) {
    return has(item.second, kPhrasePairA.get()) || has(item.second, kPhrasePairB.get());
}

std::vector<double> collect_phrase_times(const std::vector<TimedText>& items) {
    std::vector<double> out;
    for (const auto& i : items)
        if (mentions_either_phrase(i)) out.push_back(i.first);
    return out;
}

bool is_digitless_name(std::string_view text) {
    return char_count(text) >= 2 && std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> collect_digitless_names(const std::vector<std::string>& texts) {
    std::vector<std::string_view> out;
    for (const auto& t : texts)
        if (is_digitless_name(t)) out.emplace_back(t);
    return out;
}

bool holds_no_cased_letter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') return false;
            ++i;
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
        if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
        const bool caseless = (b >= 0xE4 && b <= 0xE9)            // U+4000-U+9FFF
                              || (b == 0xE3 && b1 == 0x80)         // U+3000-U+303F
                              || (b == 0xEF && b1 == 0xBC && b2 <= 0x9F);  // U+FF00-U+FF1F
        if (!caseless) return false;
        i += 3;
    }
    return true;
}

// The words of both exclusion lists as one fixed set, which the narration records answer
// for a clause read in place.
const WordSet& excluded_words() {
    static const WordSet kSet = [] {
        std::vector<std::string_view> words;
        for (auto w : kExclusionA.get()) words.push_back(w);
        for (auto w : kExclusionB.get()) words.push_back(w);
        return joined_word_set(WordSet(words));
    }();
    return kSet;
}

bool clause_avoids_excluded_words(std::string_view clause) { return !excluded_words().any_in(clause); }

std::vector<std::string> collect_unlisted_clauses(const std::vector<std::string_view>& clauses) {
    std::vector<std::string> out;
    out.reserve(clauses.size());
    for (auto c : clauses)
        if (clause_avoids_excluded_words(c)) out.push_back(holds_no_cased_letter(c) ? std::string(c) : lower_full(c));
    return out;
}

bool holds_backing_claim(std::string_view sentence) { return contains_any_word(sentence, kClaimList.get()); }

bool sentence_backed_musing(const BackingTexts& backing, std::string_view sentence) {
    std::vector<std::string_view> hits;
    for (auto c : kClaimList.get())
        if (has(sentence, c)) hits.push_back(c);
    if (hits.empty()) return true;
    const auto tolerated = kToleratedClaims.get();
    for (auto h : hits)
        if (std::find(tolerated.begin(), tolerated.end(), h) == tolerated.end()) return false;
    std::string form = normalize_cjk_numerals(sentence);
    for (auto t : tolerated) {
        if (t.empty()) continue;
        for (auto at = form.find(t); at != std::string::npos; at = form.find(t, at + 1)) form.replace(at, t.size(), "|");
    }
    const auto cps = utf8_code_points(form);
    if (cps.size() < 4) return true;
    for (std::size_t i = 0; i + 4 <= cps.size(); ++i) {
        const auto run = std::span(cps).subspan(i, 4);
        if (std::find(run.begin(), run.end(), U'|') != run.end()) continue;
        const std::string text = utf8_from_code_points(run);
        if (has(backing.reference, text) &&
            std::none_of(backing.evidence.begin(), backing.evidence.end(), [&](const std::string& e) { return has(e, text); }))
            return false;
    }
    return true;
}

std::vector<std::string_view> collect_items_by_list_a(const std::vector<std::string_view>& sentences,
                                                      const BackingTexts& backing) {
    std::vector<std::string_view> out;
    for (auto s : sentences)
        if (sentence_backed_musing(backing, s)) out.push_back(s);
    return out;
}

bool sentence_backed_by_evidence(const std::vector<std::u32string>& runs, std::string_view sentence) {
    const std::u32string compact = alnum_chars(sentence);
    for (const auto& r : runs)
        for (std::size_t i = 0; i + 4 <= r.size(); ++i)
            if (compact.find(std::u32string_view(r).substr(i, 4)) != std::u32string::npos) return true;
    return !holds_backing_claim(sentence);
}

std::vector<std::string_view> collect_items_by_list_b(const std::vector<std::string_view>& sentences,
                                                      const std::vector<std::u32string>& runs) {
    std::vector<std::string_view> out;
    for (auto s : sentences)
        if (sentence_backed_by_evidence(runs, s)) out.push_back(s);
    return out;
}

bool is_body_segment(const std::vector<DirSeg>& segs, std::size_t i) {
    const auto& s = segs[i];
    return s.keep && !is_unicode_blank(s.narration) && !extra_flag_true(s, hold_key()) &&
           !extra_flag_true(s, "opener");
}

std::vector<double> sorted_times(const std::vector<double>& times) {
    std::vector<double> out = times;
    sort_by_start_key(out, [](double t) { return t; });
    return out;
}

std::vector<double> sorted_finite_times(const std::vector<double>& times) {
    std::vector<double> out;
    for (double t : times)
        if (std::isfinite(t)) out.push_back(t);
    sort_by_start_key(out, [](double x) { return x; });
    return out;
}

void sort_indices_by_start(std::vector<std::size_t>& indices, const std::vector<DirSeg>& segs) {
    sort_by_start_key(indices, [&](std::size_t i) { return segs[i].t_start; });
}

void sort_loot_mentions(std::vector<std::pair<std::size_t, std::size_t>>& mentions) {
    std::stable_sort(mentions.begin(), mentions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

Json write_fill_point(const FillPoint& p) {
    Json o = Json::object();
    o["idx"] = p.idx;
    o["t"] = finite_or_null(p.t);
    return o;
}

Json write_teach_step(const TeachStep& s) {
    Json o = Json::object();
    o["t"] = finite_or_null(s.t);
    o["label"] = s.label;
    o["from"] = s.from;
    return o;
}

Json write_related_event(const RelatedEvent& e) {
    Json o = Json::object();
    o["t"] = finite_or_null(e.t);
    o["desc"] = e.desc;
    o["name"] = e.name;
    o["kind"] = e.kind;
    if (!e.role.empty()) o["role"] = e.role;
    return o;
}

}  // namespace velkaro::director
