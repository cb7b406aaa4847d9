// Reading a recording's game events for the prompts: key and situation events, sides,
// labelled descriptions and counts.
#include "director/prompt_parts/game_events.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/renderers.h"
#include "util/protected.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::director {

namespace {

// Heal lines that matter: a friend breaking a control on the player, a big saving cast.
VK_PROTECTED_WORDS(kHealPhrases, "解了", "神级救");
VK_WORD_LIST_VIEW(kHealPhraseView, kHealPhrases);
// Situation lines too general to count as moments: match statistics, out-of-combat
// stretches, the opening roster.
VK_PROTECTED_WORDS(kSituationSkipPrefixes, "全场统", "脱战 ", "开局名单(");
VK_WORD_LIST_VIEW(kSituationSkipView, kSituationSkipPrefixes);
// An enemy cast that never met the player.
VK_PROTECTED_TEXT(kCastSkipPhrase, "未与你交");
// The setting lines of a match: rosters, spec and class, client, where the recording began
// and every zone entered.
VK_PROTECTED_WORDS(kSituationPrefixes, "对手阵容(", "我方阵容(", "你的专精:", "你的职业:", "游戏版本:",
                   "录制开始时位于:", "进入:");
VK_WORD_LIST_VIEW(kSituationPrefixView, kSituationPrefixes);
// The labels of place descriptions, tried in this order.
VK_PROTECTED_WORDS(kDescLabels, "进入", "位于", "地图", "录制开始时位于");
VK_WORD_LIST_VIEW(kDescLabelView, kDescLabels);
// Words that name an arena in a place description.
VK_PROTECTED_WORDS(kArenaKeywords, "竞技场", "競技場", "Arena", "纳格兰", "刀锋山", "洛丹伦废墟", "达拉然下水道",
                   "勇气竞技场", "托尔维恩", "Nagrand", "Blade's Edge", "Lordaeron", "Dalaran Sewers");
VK_WORD_LIST_VIEW(kArenaKeywordView, kArenaKeywords);
// The WoW parser's spell notes: the player's control casts and the other side's saving
// heals.
VK_PROTECTED_TEXT(kOwnCastMarker, "【控制");
VK_PROTECTED_TEXT(kOtherSideMarker, "【救命治疗");
// The scene texts' counters: a skill level as the game's chat writes it ("你的钓鱼技能提高到
// 了 75") and as the director scan puts it into the scenes ("【系统】钓鱼技能提高到了 75", an
// English client's skill name such as "First Aid" included). Group 1 is the skill's name
// (empty when the line names none), group 2 the level; the level group also takes a sign
// or nothing, so such a match is cut from the text without being counted.
VK_PROTECTED_TEXT(kCounterMarker, "技能提高");
VK_PROTECTED_PATTERN(kCounterPattern,
                     R"((?:你的)?((?:[A-Za-z]+ )*[^\s\d【】\[\]:：，。,.!！]{0,8}?)技能提高(?:到)?了\s*([+\-]?[0-9]*))");
// Pieces of a progress line.
VK_PROTECTED_TEXT(kProgressNameSuffix, "技能");
VK_PROTECTED_TEXT(kProgressDefaultLabel, "技能");
VK_PROTECTED_TEXT(kProgressFrom, " 从");
VK_PROTECTED_TEXT(kProgressAtFirst, " (第一次见于 t=");
VK_PROTECTED_TEXT(kProgressTo, "s) 到");
VK_PROTECTED_TEXT(kProgressAtLast, " (最后一次 t=");
VK_PROTECTED_TEXT(kProgressCount, "s,");
VK_PROTECTED_TEXT(kProgressNote,
                  " sightings) — the levels the game's chat showed; say a level only as it stands here.");

bool starts_with_any(std::string_view text, std::span<const std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text.starts_with(w); });
}

double number_or_zero(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return 0;
    const auto it = obj.find(std::string(key));
    return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

std::string_view json_text(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(std::string(key));
    return it != obj.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

std::optional<std::string_view> after_label_colon(std::string_view rest) {
    if (rest.starts_with(":")) return rest.substr(1);
    if (rest.starts_with("：")) return rest.substr(std::string_view("：").size());
    return std::nullopt;
}

std::optional<std::uint64_t> read_count_after(const Json& e, std::string_view label) {
    const std::string_view desc = json_text(e, "desc");
    if (!desc.starts_with(label)) return std::nullopt;
    std::string_view rest = desc.substr(label.size());
    return read_plus_count<std::uint64_t>(trim_unicode_white(rest.substr(0, rest.find(')'))));
}

std::optional<double> finite_time(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    const auto it = e.find("t");
    if (it == e.end() || !it->is_number()) return std::nullopt;
    const double t = it->get<double>();
    return std::isfinite(t) ? std::optional(t) : std::nullopt;
}

std::optional<std::int64_t> self_integer(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    const auto it = e.find("self");
    if (it == e.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

bool is_other_side(const Json& e) {
    const auto s = self_integer(e);
    return s && *s != 1;
}

bool has_other_bracket_tag(std::string_view text) {
    static constexpr std::string_view kOpen = "【";
    std::size_t at = text.find(kOpen);
    if (at == std::string_view::npos) return false;
    while (at != std::string_view::npos) {
        const std::string_view piece = text.substr(at + kOpen.size());
        if (!piece.starts_with("冷却") && !piece.starts_with("递减") && !piece.starts_with("重置")) return true;
        at = text.find(kOpen, at + kOpen.size());
    }
    return false;
}

bool is_key_event(const Json& e) {
    if (!e.is_object()) return false;
    const std::string_view type = json_text(e, "type");
    const std::string_view desc = json_text(e, "desc");
    if (type == "kill" || type == "flag" || type == "death" || type == "assist" || type == "engage" ||
        type == "interrupt")
        return true;
    if (type == "heal") return contains_any_word(desc, kHealPhraseView.get());
    if (type == "situation") return !starts_with_any(desc, kSituationSkipView.get());
    if (type == "spell_cast") {
        if (self_integer(e) == 0 && has_other_bracket_tag(desc) &&
            desc.find(kCastSkipPhrase.get()) == std::string_view::npos)
            return true;
        return desc.starts_with(game_parsers::kWowBigCastLabel);
    }
    return false;
}

bool is_situation_event(const Json& e) {
    if (!e.is_object() || json_text(e, "type") != "situation") return false;
    const auto it = e.find("desc");
    if (it == e.end() || !it->is_string()) return false;
    return starts_with_any(it->get_ref<const std::string&>(), kSituationPrefixView.get());
}

std::pair<std::vector<Json>, std::vector<Json>> partition_situation_events(const std::vector<Json>& events) {
    std::pair<std::vector<Json>, std::vector<Json>> out;
    for (const auto& e : events) (is_situation_event(e) ? out.first : out.second).push_back(e);
    return out;
}

std::optional<std::string> read_desc_entries(const Json& e) {
    const std::string_view desc = json_text(e, "desc");
    for (std::string_view label : kDescLabelView.get()) {
        if (!desc.starts_with(label)) continue;
        auto after = after_label_colon(desc.substr(label.size()));
        if (!after) continue;
        const std::string_view rest = after->substr(0, std::min(after->find('('), after->find("（")));
        const std::string_view value = trim_unicode_white(rest);
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::vector<std::string> collect_labelled_desc_values(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (auto v = read_desc_entries(e)) out.push_back(std::move(*v));
    return out;
}

std::optional<LabelledDescItem> parse_labelled_desc(const Json& e) {
    auto value = read_desc_entries(e);
    const auto t = finite_time(e);
    if (!value || !t) return std::nullopt;
    return LabelledDescItem{*t, std::move(*value)};
}

std::vector<LabelledDescItem> collect_labelled_desc_items(const std::vector<Json>& events) {
    std::vector<LabelledDescItem> out;
    for (const auto& e : events)
        if (auto v = parse_labelled_desc(e)) out.push_back(std::move(*v));
    return out;
}

std::optional<std::string> find_first_keyword_match(const std::vector<std::string>& texts) {
    for (const auto& text : texts)
        if (contains_any_word(text, kArenaKeywordView.get())) return text;
    return std::nullopt;
}

std::string_view trim_list_marker(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if ((c >= '0' && c <= '9') || c == ' ' || c == ')' || c == '-' || c == '.') {
            ++i;
            continue;
        }
        const std::string_view rest = line.substr(i);
        if (rest.starts_with("、")) i += std::string_view("、").size();
        else if (rest.starts_with("·")) i += std::string_view("·").size();
        else if (rest.starts_with("•")) i += std::string_view("•").size();
        else break;
    }
    return line.substr(i);
}

std::optional<EngageSpan> read_engage_span(const Json& e) {
    const std::string_view desc = json_text(e, "desc");
    // A fight line: the prefix, its length in seconds and a space.
    if (!desc.starts_with(game_parsers::kWowEngagePrefix)) return std::nullopt;
    std::string_view num = desc.substr(game_parsers::kWowEngagePrefix.size());
    num = num.substr(0, num.find(' '));
    // A decimal number with an optional sign; the words for infinity and not-a-number
    // count too (a window ending at not-a-number holds no time).
    if (num.starts_with('+')) {
        num.remove_prefix(1);
        if (num.starts_with('-')) return std::nullopt;
    }
    if (num.empty()) return std::nullopt;
    double d = 0;
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
    if (ec != std::errc() || end != num.data() + num.size()) return std::nullopt;
    const auto t = finite_time(e);
    if (!t) return std::nullopt;
    return EngageSpan{*t, *t + d};
}

std::vector<EngageSpan> collect_engage_spans(const std::vector<Json>& events) {
    std::vector<EngageSpan> out;
    for (const auto& e : events) {
        if (!e.is_object() || is_other_side(e) || json_text(e, "type") != "engage") continue;
        if (auto s = read_engage_span(e)) out.push_back(*s);
    }
    return out;
}

std::vector<Json> collect_quest_dialogs(const std::vector<Json>& events) {
    std::vector<Json> out;
    for (const auto& e : events) {
        if (!e.is_object() || json_text(e, "type") != "quest_dialog") continue;
        const auto t = finite_time(e);
        if (!t) continue;
        std::string_view text = json_text(e, "desc");
        if (text.empty()) text = json_text(e, "description");
        Json item = Json::object();
        item["t"] = integerize_json_numbers(Json(std::round(*t * 10.0) / 10.0));
        item["text"] = first_chars(text, 220);
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<Json> collect_user_notes(const Json& items) {
    std::vector<Json> out;
    if (!items.is_array()) return out;
    for (const auto& n : items) {
        if (n.is_object() && json_text(n, "kind") == "note") {
            const auto it = n.find("note");
            const bool empty = it == n.end() || it->is_null() || (it->is_boolean() && !it->get<bool>()) ||
                               (it->is_number() && it->get<double>() == 0.0) ||
                               (it->is_string() && it->get_ref<const std::string&>().empty());
            if (empty) continue;
        }
        out.push_back(n);
    }
    return out;
}

Json condense_input_events(const Json& list) {
    if (!list.is_array()) return list;
    Json out = Json::array();
    for (const auto& e : list) {
        if (!e.is_object()) continue;
        const std::string_view type = json_text(e, "type");
        if (type == "typed" || (type == "click" && !trim_unicode_white(json_text(e, "underCursor")).empty()))
            out.push_back(e);
    }
    return out;
}

namespace {

template <class Keep>
std::vector<double> select_times(const std::vector<Json>& events, Keep keep) {
    std::vector<double> out;
    for (const auto& e : events) {
        if (!e.is_object() || !keep(e)) continue;
        if (const auto t = finite_time(e)) out.push_back(*t);
    }
    return out;
}

}  // namespace

std::vector<double> select_own_action_times(const std::vector<Json>& events) {
    return select_times(events, [](const Json& e) {
        const std::string_view type = json_text(e, "type");
        return is_own_side(e) && (type == "kill" || type == "spell_cast" || type == "engage");
    });
}

std::vector<double> select_death_times(const std::vector<Json>& events) {
    return select_times(events, [](const Json& e) { return json_text(e, "type") == "death"; });
}

std::vector<double> select_own_death_times(const std::vector<Json>& events) {
    return select_times(events, [](const Json& e) { return is_own_side(e) && json_text(e, "type") == "death"; });
}

std::vector<MarkedName> select_own_marked_casts(const std::vector<Json>& events) {
    std::vector<MarkedName> out;
    for (const auto& e : events) {
        if (!e.is_object() || is_other_side(e) || json_text(e, "type") != "spell_cast") continue;
        const std::string_view desc = json_text(e, "desc");
        if (desc.find(kOwnCastMarker.get()) == std::string_view::npos) continue;
        if (const auto t = finite_time(e)) out.push_back({*t, cast_name_from_desc(desc)});
    }
    return out;
}

std::vector<MarkedName> select_other_side_marked_events(const std::vector<Json>& events) {
    std::vector<MarkedName> out;
    for (const auto& e : events) {
        if (!e.is_object() || !is_other_side(e)) continue;
        const std::string_view desc = json_text(e, "desc");
        if (desc.find(kOtherSideMarker.get()) == std::string_view::npos) continue;
        if (const auto t = finite_time(e)) out.push_back({*t, cast_name_from_desc(desc)});
    }
    return out;
}

std::string cast_name_from_desc(std::string_view desc) {
    std::string_view d = desc.substr(0, desc.find("【"));
    if (const auto at = d.rfind(": "); at != std::string_view::npos) d = d.substr(at + 2);
    d = d.substr(0, d.find('('));
    return std::string(trim_unicode_white(d));
}

std::string_view own_cast_marker() { return kOwnCastMarker.get(); }
std::string_view other_side_marker() { return kOtherSideMarker.get(); }

namespace {

// The scene's text when the scene is an object whose "text" is a string carrying the
// counter marker.
const std::string* counter_scene_text(const Json& scene) {
    if (!scene.is_object()) return nullptr;
    const auto it = scene.find("text");
    if (it == scene.end() || !it->is_string()) return nullptr;
    const std::string& text = it->get_ref<const std::string&>();
    return text.find(kCounterMarker.get()) == std::string::npos ? nullptr : &text;
}

void tally_counters(std::string_view text, double t, std::vector<SceneCaptureGroup>& groups) {
    for (const auto& m : kCounterPattern.get().find_all(text)) {
        const auto name = m.group(1);
        const auto count = m.group(2) ? read_plus_count<std::uint32_t>(*m.group(2)) : std::nullopt;
        if (!name || !count) continue;
        auto group = std::ranges::find(groups, *name, &SceneCaptureGroup::name);
        if (group == groups.end()) {
            groups.push_back({std::string(*name), {}});
            group = groups.end() - 1;
        }
        group->samples.emplace_back(*count, t);
    }
}

}  // namespace

std::vector<SceneCaptureGroup> extract_scene_captures(const Json& scenes) {
    std::vector<SceneCaptureGroup> groups;
    if (!scenes.is_array()) return groups;
    for (const auto& scene : scenes)
        if (const std::string* text = counter_scene_text(scene)) tally_counters(*text, number_or_zero(scene, "t"), groups);
    return groups;
}

std::vector<Json> clean_system_messages(const Json& scenes, std::vector<SceneCaptureGroup>& tally) {
    std::vector<Json> out;
    if (!scenes.is_array()) return out;
    for (const auto& entry : scenes) {
        const std::string* text = counter_scene_text(entry);
        if (!text) {
            out.push_back(entry);
            continue;
        }
        tally_counters(*text, number_or_zero(entry, "t"), tally);
        const std::string removed = kCounterPattern.get().replace_all(*text, "");
        std::string cleaned;
        for (std::string_view word : split_unicode_white(removed)) {
            if (!cleaned.empty()) cleaned += ' ';
            cleaned += word;
        }
        Json copy = entry;
        copy["text"] = std::move(cleaned);
        out.push_back(std::move(copy));
    }
    return out;
}

namespace {

std::string render_progress_line(const SceneCaptureGroup& c) {
    const auto& [c0, t0] = c.samples.front();
    const auto& [cn, tn] = c.samples.back();
    std::string line = c.name.empty() ? std::string(kProgressDefaultLabel.get())
                                      : c.name + std::string(kProgressNameSuffix.get());
    const auto passed = render_counter_milestones(c.samples);
    line += kProgressFrom.get();
    line += std::to_string(c0);
    line += kProgressAtFirst.get();
    line += format_whole(t0);
    if (!passed.empty()) {
        line += "; passed ";
        for (std::size_t i = 0; i < passed.size(); ++i) line += (i ? ", " : "") + passed[i];
    }
    line += kProgressTo.get();
    line += std::to_string(cn);
    line += kProgressAtLast.get();
    line += format_whole(tn);
    line += kProgressCount.get();
    line += std::to_string(c.samples.size());
    line += kProgressNote.get();
    return line;
}

}  // namespace

std::vector<std::string> render_counter_lines(const std::vector<SceneCaptureGroup>& counters) {
    std::vector<std::string> lines;
    for (const auto& c : counters)
        if (!c.samples.empty()) lines.push_back(render_progress_line(c));
    return lines;
}

std::pair<Json, std::vector<std::string>> format_system_messages(const Json& scenes) {
    std::vector<SceneCaptureGroup> tally;
    auto cleaned = clean_system_messages(scenes, tally);
    const auto lines = render_counter_lines(tally);
    Json kept = Json::array();
    for (auto& s : cleaned) kept.push_back(std::move(s));
    return {std::move(kept), std::move(lines)};
}

Json integerize_json_numbers(const Json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 1e15 && std::floor(d) == d) return Json(static_cast<std::int64_t>(d));
        return v;
    }
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& x : v) out.push_back(integerize_json_numbers(x));
        return out;
    }
    if (v.is_object()) {
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = integerize_json_numbers(it.value());
        return out;
    }
    return v;
}

std::string_view leading_digits(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return text.substr(0, i);
}

std::string format_number_text(double x) {
    if (std::isfinite(x) && std::fabs(x) < 1e15 && std::floor(x) == x) return std::to_string(static_cast<std::int64_t>(x));
    if (!std::isfinite(x)) return format_tenths(x);
    return fmt::format("{}", x);
}

std::string format_time_ranges(const std::vector<std::pair<double, double>>& pairs) {
    Json out = Json::array();
    const auto tenth = [](double x) -> Json {
        if (!std::isfinite(x)) return nullptr;
        return integerize_json_numbers(Json(std::round(x * 10.0) / 10.0));
    };
    for (const auto& [a, b] : pairs) out.push_back(Json::array({tenth(a), tenth(b)}));
    return compact_json(out);
}

void order_events_by_t(std::vector<Json>& events) {
    const auto key = [](const Json& e) {
        if (!e.is_object()) return 0.0;
        const auto it = e.find("t");
        return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    std::ranges::stable_sort(events, [&](const Json& a, const Json& b) { return key(a) < key(b); });
}

std::string compact_json(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace velkaro::director
