// Small list operations of the text-rules pass: times in windows, name and field cuts of
// text lines, letters-and-digits sequences, names found in texts; and the clause tests
// the pass hands to the generic rule drivers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "director/rules/compare_forms.h"
#include "director/rules/requests.h"
#include "game_parsers/wow_pvp_table.h"
#include "game_parsers/wow_spell_table.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

// One flag per text: the pattern matches somewhere in it.
std::vector<bool> flag_texts_by_regex(const std::vector<std::string>& texts, const Regex& re);
inline std::vector<bool> flag_texts_by_regex_b(const std::vector<std::string>& texts, const Regex& re) {
    return flag_texts_by_regex(texts, re);
}
// The times b with b ≤ upper and start − b ≤ 20.
std::vector<double> collect_times_in_window(const std::vector<double>& times, double upper, double start);
// The Chinese names of the rows of the class (or of class "any"), empty names skipped.
std::vector<std::string> collect_class_spell_names(std::span<const game_parsers::PvpSpellRow> rows,
                                                   std::string_view class_name);
std::vector<std::u32string> collect_alnum_char_seqs(const std::vector<std::string>& texts);    // more than 3
std::vector<std::u32string> collect_alnum_char_seqs_b(const std::vector<std::string>& texts);  // at least 1
std::vector<std::pair<double, std::u32string>> collect_timed_alnum_seqs(const std::vector<TimedText>& texts);  // > 2

// The name cut: before 【, after the last ": ", before ( and （, trimmed.
std::string_view name_cut(std::string_view text);
// The field cut: between the first ":"/"：" and the next, before 【, trimmed.
std::string_view field_cut(std::string_view text);
// The name cut of a timed text within [lo, hi], when it has at least 2 characters.
std::optional<std::string> colon_tail_of(const TimedText& item, double lo, double hi);
// The field cut of a timed text within [r − 15, r + 0.05], when it has at least 2 characters.
std::optional<std::string> colon_field_of(const TimedText& item, double r);
std::vector<std::string> collect_colon_tails(std::span<const TimedText> items, double lo, double hi);
inline std::vector<std::string> collect_colon_tails(const std::vector<TimedText>& items, double lo, double hi) {
    return collect_colon_tails(std::span<const TimedText>(items), lo, hi);
}
// The times of the items ascend (none is NaN), so a time window is one stretch of them.
bool times_ascend(std::span<const TimedText> items);
// The items that can have a time in [lo, hi], in list order: when `ascending`, only the
// stretch inside the window; otherwise all of them.
std::span<const TimedText> time_stretch(std::span<const TimedText> items, bool ascending, double lo, double hi);
std::vector<std::string> collect_colon_fields(const std::vector<TimedText>& items, double r);
// Times within [r − 15, r + 8] of the events whose text holds one of the phrases.
std::vector<double> collect_event_times_mentioning(const std::vector<TimedText>& events, double r,
                                                   const std::vector<std::string>& phrases);

// The entries of a map whose name the text contains (map order).
template <typename V>
std::vector<const std::pair<const std::string, V>*> find_entries_named_in(
    const std::unordered_map<std::string, V>& map, std::string_view text) {
    std::vector<const std::pair<const std::string, V>*> out;
    for (const auto& e : map)
        if (text.find(e.first) != std::string_view::npos) out.push_back(&e);
    return out;
}
// Removes the entries whose name lies inside a strictly longer name of `names`.
template <typename Entry>
void drop_contained_names(std::vector<const Entry*>& entries, const std::vector<std::string_view>& names) {
    std::erase_if(entries, [&](const Entry* e) {
        const std::string_view name = e->first;
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
            return n.size() > name.size() && n.find(name) != std::string_view::npos;
        });
    });
}
// The names the text contains.
std::vector<std::string_view> collect_names_in_text(const std::vector<std::string_view>& names, std::string_view text);
// The given times, then those of the timed texts holding the listed word.
std::vector<double> collect_listed_times(const std::optional<std::vector<double>>& times,
                                         const std::vector<TimedText>& items);
std::vector<double> collect_prefixed_times(const std::vector<TimedText>& items);
std::vector<double> collect_prefixed_times_b(const std::vector<TimedText>& items);
std::vector<std::string> copy_record_texts(const std::vector<TimedText>& items);
// The texts that are none of the excluded texts.
std::vector<std::string> collect_unlisted_texts(const std::vector<TimedText>& items);
// Letters and digits with the Chinese digits as ASCII digits (十 and the rest kept).
std::string normalize_cjk_numerals(std::string_view text);
// normalize_cjk_numerals, when the result has more than 3 characters.
std::optional<std::string> long_numeral_form_of(std::string_view text);
std::vector<std::string> collect_numeral_normalized_texts(const std::vector<std::string>& texts);
// Indices in [from, to) of the clauses holding one of the names.
std::vector<std::size_t> collect_clause_indices_mentioning(const std::vector<std::string_view>& clauses,
                                                           const std::vector<std::string>& names, std::size_t from,
                                                           std::size_t to);

// --- clause tests handed to the rule drivers ---

// Any pattern of the pass's first list matches.
struct MatchesAnyPattern {
    std::span<const Regex> patterns;
    bool operator()(std::string_view text, std::optional<std::string_view> = std::nullopt) const;
};
MatchesAnyPattern matches_any_pattern();
// Not an interface remark, not after a condition, and a pattern of the second list matches.
struct PatternClaimNotConditional {
    std::span<const Regex> patterns;
    bool operator()(std::string_view clause, std::optional<std::string_view> preceding = std::nullopt) const;
};
PatternClaimNotConditional pattern_claim_not_conditional();
// The lower-cased text holds a listed phrase.
bool mentions_listed_phrase(std::string_view text);
// A key word, and the pattern or a confirming word.
bool keyword_with_pattern_or_word(std::string_view text);

}  // namespace velkaro::director
