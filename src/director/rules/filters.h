// Timed-text and word-list filters of the text-rules pass, the sort orders of the rule
// passes, and the JSON forms of the director's result records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"
#include "util/json.h"
#include "util/orderings.h"

namespace velkaro::director {

struct TimedName {
    double t = 0;
    std::string name;
};
struct NamedText {
    std::string name;
    std::optional<std::string> short_name;
    double t = 0;
    std::string text;
};
struct TimedAliases {
    double t = 0;
    std::vector<std::string> aliases;
};
struct BackingTexts {
    std::string reference;
    std::vector<std::string> evidence;
};

std::optional<TimedName> timed_text_name(const TimedText& item);
std::vector<TimedName> collect_timed_names(const std::vector<TimedText>& items);
std::optional<NamedText> named_text_record(const TimedText& item);
std::vector<NamedText> collect_named_texts(const std::vector<TimedText>& first, const std::vector<TimedText>& second);
bool text_matches_alias_gate(const TimedText& item);
std::optional<TimedAliases> alias_hit(const TimedText& item);
std::vector<TimedAliases> collect_list_matches_b(const std::vector<TimedText>& items);
bool mentions_either_phrase(const TimedText& item);
std::vector<double> collect_phrase_times(const std::vector<TimedText>& items);
bool is_digitless_name(std::string_view text);
std::vector<std::string_view> collect_digitless_names(const std::vector<std::string>& texts);
// The text is ASCII without capitals, ideographs (U+4000-U+9FFF), CJK marks (U+3000-U+303F)
// and full-width marks and digits (U+FF00-U+FF1F) alone: lower_full leaves it as it is.
bool holds_no_cased_letter(std::string_view text);
bool clause_avoids_excluded_words(std::string_view clause);
std::vector<std::string> collect_unlisted_clauses(const std::vector<std::string_view>& clauses);
bool sentence_backed_musing(const BackingTexts& backing, std::string_view sentence);
std::vector<std::string_view> collect_items_by_list_a(const std::vector<std::string_view>& sentences,
                                                      const BackingTexts& backing);
bool sentence_backed_by_evidence(const std::vector<std::u32string>& runs, std::string_view sentence);
std::vector<std::string_view> collect_items_by_list_b(const std::vector<std::string_view>& sentences,
                                                      const std::vector<std::u32string>& runs);
// Whether a sentence holds a member of the claim list.
bool holds_backing_claim(std::string_view sentence);
// Kept, not blank, neither held nor the opener.
bool is_body_segment(const std::vector<DirSeg>& segs, std::size_t i);

// The rule passes' orders are stable sorts by one time key, ascending; a key that is not a
// number goes after every number (util's start ordering), where a comparison that "counts
// it equal" would leave the sort undefined.
// Rows 1-4: a sorted copy of a time list.
std::vector<double> sorted_times(const std::vector<double>& times);
// Row 6: the finite times, sorted.
std::vector<double> sorted_finite_times(const std::vector<double>& times);
// Rows 5, 7, 9: records by their `t`.
template <typename T>
void sort_by_time(std::vector<T>& items) {
    // Records already in that order (evidence usually comes sorted) are left as they are,
    // as the stable sort would leave them: NaN times last, the others rising.
    const auto before = [](const T& a, const T& b) {
        const bool an = std::isnan(a.t), bn = std::isnan(b.t);
        return an || bn ? !an && bn : a.t < b.t;
    };
    if (std::is_sorted(items.begin(), items.end(), before)) return;
    sort_by_start_key(items, [](const T& x) { return x.t; });
}
// Rows 8 and 10: segment indices by tStart.
void sort_indices_by_start(std::vector<std::size_t>& indices, const std::vector<DirSeg>& segs);
// Row 11: loot mentions (length, roll) by length, longest first.
void sort_loot_mentions(std::vector<std::pair<std::size_t, std::size_t>>& mentions);

struct FillPoint {
    std::uint64_t idx = 0;
    double t = 0;
};
struct TeachStep {
    double t = 0;
    std::string label;
    std::string from;
};
struct RelatedEvent {
    double t = 0;
    std::string desc;
    std::string name;
    std::string kind;
    std::string role;
};
Json write_fill_point(const FillPoint& p);
Json write_teach_step(const TeachStep& s);
Json write_related_event(const RelatedEvent& e);
// A list of records as a JSON array, in list order.
template <typename T, typename Writer>
Json write_record_list(const std::vector<T>& items, Writer write) {
    Json out = Json::array();
    for (const auto& i : items) out.push_back(write(i));
    return out;
}

}  // namespace velkaro::director
