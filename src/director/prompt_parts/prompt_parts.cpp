// The shared prompt parts: template filling, the narration languages, one-decimal numbers
// and the battleground map names.
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/renderers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kMissingTemplate, "prompt template gone:");
// The map lines of the game-log parsers: a battleground or arena map, then the colon.
VK_PROTECTED_WORDS(kMapPrefixes, "战场地图", "竞技场地图", "Battleground map", "Arena map");
VK_WORD_LIST_VIEW(kMapPrefixView, kMapPrefixes);

// The WoW parser's battleground lines. Another party's event naming a flag or orb shows a
// battleground unless it is the duel note that says it is none; a boss line shows one too.
VK_PROTECTED_TEXT(kBgSkipPhrase, "也不是战场");
VK_PROTECTED_WORDS(kBgPhrases, "战旗", "携旗", "掉旗", "能量球");
VK_WORD_LIST_VIEW(kBgPhraseView, kBgPhrases);
VK_PROTECTED_TEXT(kBgPrefix, "战场首领");
// The per-minute fight-centre line and the announcer line exist only in a battleground.
VK_PROTECTED_WORDS(kBgOnlyPrefixes, "战况(", "系统播报「");
VK_WORD_LIST_VIEW(kBgOnlyPrefixView, kBgOnlyPrefixes);

constexpr std::array<NarrationLanguage, 19> kLanguages{{
    {"zh-hant", "Traditional Chinese (Taiwan)", true},
    {"zh", "Simplified Chinese", true},
    {"en", "English", false},
    {"ja", "Japanese", true},
    {"ko", "Korean", true},
    {"es", "Spanish", false},
    {"fr", "French", false},
    {"de", "German", false},
    {"it", "Italian", false},
    {"pt", "Portuguese", false},
    {"ru", "Russian", false},
    {"ar", "Arabic", false},
    {"hi", "Hindi", false},
    {"id", "Indonesian", false},
    {"vi", "Vietnamese", false},
    {"th", "Thai", false},
    {"tr", "Turkish", false},
    {"pl", "Polish", false},
    {"nl", "Dutch", false},
}};

}  // namespace

Result<std::string> fill_prompt_template(const Json& pack, std::string_view key, const TemplateValues& values) {
    const auto it = pack.is_object() ? pack.find(std::string(key)) : pack.end();
    if (!pack.is_object() || it == pack.end() || !it->is_string())
        return fail_text(std::string(kMissingTemplate.get()) + std::string(key));
    std::string text = it->get<std::string>();
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{{" + std::string(name) + "}}";
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        while (true) {
            const std::size_t at = text.find(placeholder, from);
            if (at == std::string::npos) break;
            out.append(text, from, at - from);
            out += value;
            from = at + placeholder.size();
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

const NarrationLanguage& lookup_narration_language(std::string_view code) {
    if (code == "zh-hant") return kLanguages[0];
    if (code.size() == 2)
        for (const auto& row : kLanguages)
            if (row.code == code) return row;
    return kLanguages[2];
}

std::string_view length_unit_word(const NarrationLanguage& lang) { return lang.counts_characters ? "characters" : "words"; }

std::string join_texts(const std::vector<std::string>& parts, std::string_view sep) {
    return fmt::format("{}", fmt::join(parts, sep));
}
std::string join_texts(const std::vector<std::string_view>& parts, std::string_view sep) {
    return fmt::format("{}", fmt::join(parts, sep));
}

std::string format_tenths(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    const double l = 20.0 * x;
    if (std::floor(l) == l && std::fmod(l, 2.0) != 0.0)
        x = (std::floor(10.0 * x) + 1.0) / 10.0;
    return fmt::format("{:.1f}", x);
}

std::optional<std::string> localize_bg_map_name(const std::vector<Json>& events) {
    for (const auto& e : events) {
        const std::string_view desc = json_text(e, "desc");
        for (std::string_view prefix : kMapPrefixView.get()) {
            if (!desc.starts_with(prefix)) continue;
            const auto rest = after_label_colon(desc.substr(prefix.size()));
            if (!rest) continue;
            const std::string_view name = trim_unicode_white(*rest);
            if (!name.empty()) return std::string(name);
        }
    }
    return std::nullopt;
}

namespace {

std::string_view desc_of(const Json& e) {
    const auto it = e.find("desc");
    return it != e.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

bool is_other_party(const Json& e) {
    const auto it = e.find("self");
    return it != e.end() && it->is_number_integer() && *it == 0;
}

bool shows_battleground(const Json& e) {
    if (!e.is_object()) return false;
    if (const auto type = e.find("type"); type != e.end() && type->is_string() && *type == "flag") return true;
    const std::string_view desc = desc_of(e);
    if (is_other_party(e) && desc.find(kBgSkipPhrase.get()) == std::string_view::npos)
        for (std::string_view phrase : kBgPhraseView.get())
            if (desc.find(phrase) != std::string_view::npos) return true;
    return desc.starts_with(kBgPrefix.get());
}

bool is_battleground_only(const Json& e) {
    if (!e.is_object()) return false;
    const auto it = e.find("desc");
    if (it == e.end() || !it->is_string()) return false;
    const std::string_view desc = it->get_ref<const std::string&>();
    for (std::string_view prefix : kBgOnlyPrefixView.get())
        if (desc.starts_with(prefix)) return true;
    return false;
}

}  // namespace

Json drop_battleground_only_events(Json events) {
    if (!events.is_array()) return events;
    if (std::any_of(events.begin(), events.end(), shows_battleground)) return events;
    Json kept = Json::array();
    for (auto& e : events)
        if (!is_battleground_only(e)) kept.push_back(std::move(e));
    return kept;
}

std::int64_t saturating_int(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

std::vector<std::pair<double, double>> collect_number_pairs(const Json& list) {
    std::vector<std::pair<double, double>> out;
    if (!list.is_array()) return out;
    for (const auto& e : list)
        if (e.is_array() && e.size() >= 2 && e[0].is_number() && e[1].is_number())
            out.emplace_back(e[0].get<double>(), e[1].get<double>());
    return out;
}

std::vector<std::pair<double, std::string>> collect_own_casts(const Json& events) {
    std::vector<std::pair<double, std::string>> out;
    if (!events.is_array()) return out;
    for (const auto& e : events) {
        if (!e.is_object()) continue;
        const auto type = e.find("type");
        const auto self = e.find("self");
        const auto t = e.find("t");
        const auto desc = e.find("desc");
        if (type == e.end() || !type->is_string() || type->get_ref<const std::string&>() != "spell_cast") continue;
        if (self == e.end() || !self->is_number_integer() || *self != 1) continue;
        if (t == e.end() || !t->is_number() || desc == e.end() || !desc->is_string()) continue;
        out.emplace_back(t->get<double>(), desc->get<std::string>());
    }
    return out;
}

double round_to_tenth(double x) { return std::round(x * 10.0) / 10.0; }

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

namespace {

constexpr StyleProfile kStyles[] = {
    {"talkthrough", 4.2, true}, {"teach", 5.5, false},      {"summary", 11.0, false},
    {"hype", 7.0, false},       {"game", 4.2, true},        {"game_fun", 4.2, true},
    {"game_teach", 5.5, true},  {"game_epic", 3.8, true},   {"game_musing", 5.5, true},
};

double positive_span_sum(const TimeRanges& ranges) {
    double sum = 0;
    for (const auto& [s, e] : ranges) sum += std::max(e - s, 0.0);
    return sum;
}

}  // namespace

const StyleProfile& lookup_style_profile(std::string_view style) {
    for (const auto& p : kStyles)
        if (p.name == style) return p;
    return kStyles[0];
}

SegmentBudget compute_segment_budget(const TimeRanges& compressed, double duration, std::string_view style,
                                     bool force_sparse, std::optional<SegmentOverride> override_counts,
                                     const TimeRanges& cutscenes) {
    const StyleProfile& profile = lookup_style_profile(style);
    SegmentBudget b;
    b.comp_secs = positive_span_sum(compressed);
    const double left = duration - b.comp_secs - positive_span_sum(cutscenes);
    b.speakable = std::isnan(left) ? 3.0 : std::max(left, 3.0);
    if (override_counts && override_counts->seg_max >= 1.0) {
        const std::int64_t floor_count =
            profile.continuous ? 0 : saturating_int(std::floor(b.speakable / (profile.pace * 1.4)));
        const std::int64_t lo = std::max<std::int64_t>(saturating_int(std::round(override_counts->seg_min)), 1);
        const std::int64_t hi = std::max<std::int64_t>(saturating_int(std::round(override_counts->seg_max)), 1);
        b.seg_max = floor_count > lo ? std::max(floor_count + 1, hi) : hi;
        b.seg_min = std::min(b.seg_max, std::max(floor_count, lo));
        b.pace_secs = std::max(b.speakable / static_cast<double>(b.seg_max), 4.0);
        return b;
    }
    const double x = profile.continuous ? duration : b.speakable;
    const std::int64_t min_cap = profile.continuous ? 80 : 40;
    const std::int64_t max_cap = profile.continuous ? 120 : 60;
    const double p = !profile.continuous && force_sparse ? std::max(profile.pace, 8.0) : profile.pace;
    b.seg_min = std::min(min_cap, std::max<std::int64_t>(saturating_int(std::floor(x / (1.4 * p))), 3));
    b.seg_max = std::min(max_cap, std::max(saturating_int(std::ceil(x / (0.8 * p))), b.seg_min + 2));
    b.pace_secs = p;
    return b;
}

std::optional<StoryChapter> parse_story_chapter(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto t0 = v.find("t0");
    const auto t1 = v.find("t1");
    if (t0 == v.end() || t1 == v.end() || !t0->is_number() || !t1->is_number()) return std::nullopt;
    StoryChapter c;
    c.t0 = t0->get<double>();
    c.t1 = t1->get<double>();
    if (!std::isfinite(c.t0) || !std::isfinite(c.t1) || !(c.t0 < c.t1)) return std::nullopt;
    const auto text = [&](const char* key) {
        const auto it = v.find(key);
        return it != v.end() && it->is_string() ? std::string(trim_unicode_white(it->get_ref<const std::string&>()))
                                                : std::string();
    };
    c.title = text("title");
    c.question = text("question");
    c.ends_with = text("endsWith");
    c.next_goes_to = text("nextGoesTo");
    return c;
}

std::vector<StoryChapter> read_chosen_chapters(std::string_view plan_text) {
    std::vector<StoryChapter> out;
    const auto plan = parse_json_value(trim_unicode_white(plan_text));
    if (!plan || !plan->is_object()) return out;
    const auto chosen = plan->find("chosen");
    if (chosen == plan->end() || !chosen->is_object()) return out;
    const auto chapters = chosen->find("chapters");
    if (chapters == chosen->end() || !chapters->is_array()) return out;
    for (const auto& e : *chapters)
        if (auto c = parse_story_chapter(e)) out.push_back(std::move(*c));
    order_chapters(out);
    return out;
}

std::string format_whole(double x) {
    if (!std::isfinite(x)) return format_tenths(x);
    return fmt::format("{:.0f}", x);
}

namespace {

VK_PROTECTED_TEXT(kNotedActivity, "钓鱼");
VK_PROTECTED_TEXT(kNotedActivityNote, " (a catch is only won when the float dips)");

}  // namespace

Result<std::string> build_state_lines(const Json& pack, const std::optional<analysis::ActivitySpan>& span,
                                      const TimeRanges& moving, double w0, double w1) {
    std::vector<std::string> lines;
    const auto add = [&](std::string_view key, const TemplateValues& values) -> Result<void> {
        auto line = fill_prompt_template(pack, key, values);
        if (!line) return std::unexpected(std::move(line.error()));
        lines.push_back(std::move(*line));
        return {};
    };
    if (span) {
        const std::string ex = span->spell == kNotedActivity.get() ? std::string(kNotedActivityNote.get()) : "";
        if (span->first > w0 && span->first > span->gap_max)
            if (auto r = add("stateNotYet", {{"spell", span->spell}, {"t", format_tenths(span->first)}, {"ex", ex}}); !r)
                return std::unexpected(std::move(r.error()));
        if (w1 > span->first && span->last > w0)
            if (auto r = add("stateGoing", {{"spell", span->spell},
                                            {"first", format_tenths(span->first)},
                                            {"last", format_tenths(span->last)},
                                            {"gmin", format_whole(span->gap_min)},
                                            {"gmax", format_whole(span->gap_max)}});
                !r)
                return std::unexpected(std::move(r.error()));
        if (w1 > span->last && span->stop - span->last > span->gap_max)
            if (auto r = add("stateEnds", {{"spell", span->spell},
                                           {"last", format_tenths(span->last)},
                                           {"t", format_tenths(span->last + span->gap_max)},
                                           {"ex", ex}});
                !r)
                return std::unexpected(std::move(r.error()));
    }
    for (const auto& [s, e] : moving)
        if (w1 > s && e > w0)
            if (auto r = add("stateMoving", {{"a", format_tenths(s)}, {"b", format_tenths(e)}, {"n", format_whole(e - s)}});
                !r)
                return std::unexpected(std::move(r.error()));
    if (lines.empty()) return std::string();
    return fill_prompt_template(pack, "stateHead", {{"lines", join_lines(lines)}});
}

}  // namespace velkaro::director
