// Reading the models' replies: the beat script and a critic's review.
#include "director/beat_story/replies.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "director/beat_story/helpers.h"
#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"
#include "util/json_loose.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// A line that ends like this goes on in the next entry of its slot.
VK_PROTECTED_TEXT(kMergeSuffix, "的时候");
// A line that opens with one of these and has no comma is only the first half of a sentence.
VK_PROTECTED_WORDS(kMergeLead, "虽然", "因为", "如果", "就在", "等到", "每当", "眼看", "刚要", "正当", "趁着", "随着");
VK_WORD_LIST_VIEW(kMergeLeadView, kMergeLead);
// An entry that opens with one of these finishes the line before.
VK_PROTECTED_WORDS(kMergeFollow, "然后", "于是", "接着", "所以", "才");
VK_WORD_LIST_VIEW(kMergeFollowView, kMergeFollow);

// The number at the end of a decorated index text ("#3", "S2", "L+1"), or nothing.
std::optional<std::uint64_t> index_from_text(std::string_view s, std::string_view decorations) {
    s = trim_unicode_white(s);
    while (!s.empty() && decorations.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    return parse_decimal_u64(s);
}

std::optional<std::uint64_t> index_from_json(const Json& obj, const char* key, std::string_view decorations) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
    }
    if (it->is_string()) return index_from_text(it->get_ref<const std::string&>(), decorations);
    return std::nullopt;
}

bool has_alphanumeric(std::string_view text) { return count_alphanumeric(text) > 0; }

// The text from its first character that is not Unicode white space.
std::string_view trim_start_white(std::string_view s) {
    const std::string_view kept = trim_unicode_white(s);
    return s.substr(static_cast<std::size_t>(kept.data() - s.data()));
}

bool same_slot(const Line& prev, const Line& cur) {
    if (prev.beat && cur.beat) return *prev.beat == *cur.beat;
    if (prev.stretch && cur.stretch) return *prev.stretch == *cur.stretch;
    if (prev.beat && cur.stretch) return *prev.beat == *cur.stretch;
    return false;
}

double read_story(const Json& obj) {
    const auto it = obj.find("story");
    double v = 0;
    if (it == obj.end()) v = 0;
    else if (it->is_number()) v = it->get<double>();
    else if (it->is_string()) {
        std::string_view s = trim_unicode_white(it->get_ref<const std::string&>());
        const bool plus = s.starts_with('+');
        if (plus) s.remove_prefix(1);
        double x = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
        const bool ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() &&
                        s.find('(') == std::string_view::npos && !(plus && (s.starts_with('-') || s.starts_with('+')));
        v = ok ? x : 0;
    }
    if (v < 0) v = 0;
    if (v > 10) v = 10;
    return v;
}

}  // namespace

std::string_view trim_end_soft_punct(std::string_view text) {
    static constexpr std::string_view kSoft[] = {"。", "，", ",", ".", "…", "!", "！", "?", "？", ";", "；", "、", " "};
    return trim_end_marks(text, kSoft);
}

std::optional<BeatScript> parse_beat_script(std::string_view raw) {
    const std::optional<Json> obj = find_json_with_key(raw, "lines");
    if (!obj) return std::nullopt;
    const Json& entries = (*obj)["lines"];
    if (!entries.is_array()) return std::nullopt;

    std::vector<Line> lines;
    for (const Json& e : entries) {
        if (!e.is_object()) continue;
        const auto t = e.find("text");
        if (t == e.end() || !t->is_string()) continue;
        std::string text = join_words(t->get_ref<const std::string&>());
        if (!has_alphanumeric(text)) continue;
        if (auto b = index_from_json(e, "beat", "#Ss")) lines.push_back({*b, std::nullopt, std::move(text)});
        else if (auto s = index_from_json(e, "stretch", "#Ss")) lines.push_back({std::nullopt, *s, std::move(text)});
    }
    if (lines.empty()) return std::nullopt;

    BeatScript script;
    script.title = string_member(*obj, "title");
    script.intent = string_member(*obj, "intent");
    for (Line& cur : lines) {
        if (script.lines.empty() || !same_slot(script.lines.back(), cur)) {
            script.lines.push_back(std::move(cur));
            continue;
        }
        Line& prev = script.lines.back();
        const std::string_view p = trim_end_soft_punct(trim_unicode_white(prev.text));
        const auto starts_with_any = [](std::string_view s, auto words) {
            return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return !w.empty() && s.starts_with(w); });
        };
        const bool joins = p.ends_with(kMergeSuffix.get()) ||
                           (starts_with_any(p, kMergeLeadView.get()) && p.find("，") == std::string_view::npos &&
                            p.find(',') == std::string_view::npos) ||
                           starts_with_any(trim_start_white(cur.text), kMergeFollowView.get());
        if (!joins) {
            script.lines.push_back(std::move(cur));
            continue;
        }
        prev.text = std::string(p) + "，" + std::string(trim_unicode_white(cur.text));
    }
    return script;
}

std::optional<CriticReview> parse_critic_reply(std::string_view reply, std::uint64_t line_count) {
    const std::optional<Json> obj = find_json_with_key(reply, "issues");
    if (!obj) return std::nullopt;
    CriticReview review;
    std::vector<std::pair<std::uint64_t, std::string>> taken;
    const Json& entries = (*obj)["issues"];
    if (entries.is_array())
        for (const Json& e : entries) {
            if (!e.is_object()) continue;
            const auto line = index_from_json(e, "line", "Ll#");
            if (!line || *line >= line_count) continue;
            const std::string kind = upper_full(trim_unicode_white(string_member(e, "kind")));
            const std::string why = first_chars(string_member(e, "why"), 160);
            if (kind.empty()) continue;
            // One issue per line and kind, the first entry winning; kinds compare whole, so
            // FACT after FACTUAL on one line still counts.
            const bool seen = std::any_of(taken.begin(), taken.end(),
                                          [&](const auto& t) { return t.first == *line && t.second == kind; });
            if (seen) continue;
            taken.emplace_back(*line, kind);
            std::string msg = kind == "LESSON" ? VK_TEXT("LESSON (editor): the writer ") + why +
                                                     VK_TEXT(" — keep this in mind for every later line, not only here")
                                               : kind + " (editor): " + why;
            review.issues.push_back({*line, std::nullopt, kind == "INVENTED" ? "invented" : "style", std::move(msg)});
        }
    sort_critic_issues(review.issues);
    review.story = read_story(*obj);
    review.story_why = first_chars(string_member(*obj, "storyWhy"), 200);
    return review;
}

}  // namespace velkaro::director
