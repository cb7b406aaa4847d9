// The musing style's event timeline lines and the epic ledger's activity counts.
#include "director/prompt_parts/timeline_lines.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/renderers.h"
#include "util/protected.h"
#include "util/text.h"
#include "game_parsers/common/wow_texts.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kKillLabel, "击杀");
VK_PROTECTED_TEXT(kDeathLabel, "阵亡");
VK_PROTECTED_TEXT(kAssistLabel, "助攻");
VK_PROTECTED_TEXT(kFlagLabelA, "拔旗");
VK_PROTECTED_TEXT(kFlagLabelB, "丢旗");
VK_PROTECTED_TEXT(kFlagLabelC, "夺旗");
VK_PROTECTED_TEXT(kFlagLabelD, "掉旗");
VK_PROTECTED_TEXT(kFlagLabelE, "开旗");
VK_PROTECTED_TEXT(kSituationLabelA, "战况");
VK_PROTECTED_TEXT(kSituationLabelB, "首领战");
VK_PROTECTED_TEXT(kCastLabel, "大招");
VK_PROTECTED_TEXT(kSceneLabel, "画面");
// The WoW parser's flag lines: picked up, dropped, returned or captured, dropped on a
// kill, an own capture begun.
VK_PROTECTED_TEXT(kFlagPhrase1, "拔起");
VK_PROTECTED_TEXT(kFlagPhrase2, "丢掉了");
VK_PROTECTED_TEXT(kFlagPhrase3, "夺回");
VK_PROTECTED_TEXT(kFlagPhrase4, "运回");
VK_PROTECTED_TEXT(kFlagPhrase5, "掉旗");
VK_PROTECTED_TEXT(kFlagPhrase6, "开旗");
// Situations worth a thought: focused by several enemies, a siege, a boss fight begun.
VK_PROTECTED_TEXT(kSituationPhrase1, "集火");
VK_PROTECTED_TEXT(kSituationPhrase2, "轰击");
VK_PROTECTED_TEXT(kSituationPhrase3, "首领战开始");
// On-screen announcements of a flag's fate.
VK_PROTECTED_WORDS(kScenePhrases, "夺回", "送回", "归还", "拔起", "掉落", "占领");
VK_WORD_LIST_VIEW(kScenePhraseView, kScenePhrases);

// Clicks and casts are not counted for game recordings: the ledger says why instead.
VK_PROTECTED_TEXT(kClicksNote, "(not counted: in a game the clicks are the fight itself, not a tally to report)");
VK_PROTECTED_TEXT(kCastsNote, "(not counted: too many to tally; tell what the casts did, not how many there were)");

bool has(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

struct Candidate {
    std::string_view label;
    double t;
    int priority;
    std::string desc;
};

std::optional<Candidate> event_candidate(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    const auto t = finite_time(e);
    const auto type_it = e.find("type");
    if (!t || type_it == e.end() || !type_it->is_string()) return std::nullopt;
    const std::string_view type = type_it->get_ref<const std::string&>();
    const std::string_view desc = json_text(e, "desc");
    const bool own = is_own_side(e);
    const auto make = [&](std::string_view label, int priority) {
        return std::optional(Candidate{label, *t, priority, std::string(desc)});
    };
    if (type == "kill") return own ? make(kKillLabel.get(), 6) : std::nullopt;
    if (type == "death") return make(kDeathLabel.get(), 7);
    if (type == "assist") return own ? make(kAssistLabel.get(), 5) : std::nullopt;
    if (type == "flag") {
        if (has(desc, kFlagPhrase1.get())) return make(kFlagLabelA.get(), 8);
        if (has(desc, kFlagPhrase2.get())) return make(kFlagLabelB.get(), 7);
        if (has(desc, kFlagPhrase3.get()) || has(desc, kFlagPhrase4.get())) return make(kFlagLabelC.get(), 9);
        if (has(desc, kFlagPhrase5.get())) return make(kFlagLabelD.get(), 8);
        if (own && has(desc, kFlagPhrase6.get())) return make(kFlagLabelE.get(), 6);
        return std::nullopt;
    }
    if (type == "situation") {
        if (has(desc, kSituationPhrase1.get()) || has(desc, kSituationPhrase2.get()))
            return make(kSituationLabelA.get(), 6);
        if (desc.starts_with(kSituationPhrase3.get())) return make(kSituationLabelB.get(), 8);
        return std::nullopt;
    }
    if (type == "spell_cast" && own && desc.starts_with(game_parsers::kWowBigCastLabel)) return make(kCastLabel.get(), 6);
    return std::nullopt;
}

std::optional<Candidate> scene_candidate(const Json& scene) {
    if (!scene.is_object()) return std::nullopt;
    const auto t = finite_time(scene);
    if (!t) return std::nullopt;
    std::string text;
    for (auto it = scene.begin(); it != scene.end(); ++it) {
        if (!it->is_string()) continue;
        if (!text.empty()) text += ' ';
        text += it->get_ref<const std::string&>();
    }
    const bool zh = has(text, "旗") && std::ranges::any_of(kScenePhraseView.get(), [&](auto p) { return has(text, p); });
    const std::string lower = unicode_lower(text);
    if (!zh && !(has(lower, "flag") && has(lower, "returned"))) return std::nullopt;
    return Candidate{kSceneLabel.get(), *t, 7, first_chars(text, 40)};
}

}  // namespace

std::vector<EventLine> format_game_event_lines(const std::vector<Json>& events, const Json& projected,
                                               double out_dur) {
    std::vector<Candidate> all;
    for (const auto& e : events)
        if (auto c = event_candidate(e)) all.push_back(std::move(*c));
    if (projected.is_object())
        if (const auto it = projected.find("scenes"); it != projected.end() && it->is_array())
            for (const auto& s : *it)
                if (auto c = scene_candidate(s)) all.push_back(std::move(*c));
    std::vector<EventLine> lines;
    for (auto& c : all) lines.push_back({std::string(c.label), c.t, c.priority, std::move(c.desc)});
    order_event_lines_by_time(lines);
    std::vector<EventLine> kept;
    for (auto& c : lines) {
        if (!kept.empty() && c.t - kept.back().t <= 5.0) {
            if (c.weight > kept.back().weight) kept.back() = std::move(c);
            continue;
        }
        kept.push_back(std::move(c));
    }
    const double q = out_dur / 25.0;
    const std::size_t cap = std::max<std::size_t>(q > 0 ? static_cast<std::size_t>(std::min(std::floor(q), 1e9)) : 0, 3);
    order_event_lines_by_weight(kept);
    std::vector<EventLine> picked;
    for (auto& c : kept) {
        if (picked.size() >= cap) break;
        if (std::ranges::any_of(picked, [&](const EventLine& p) { return std::fabs(p.t - c.t) < 12.0; })) continue;
        picked.push_back(std::move(c));
    }
    order_event_lines_by_time(picked);
    return picked;
}

std::vector<std::string> render_event_lines(const std::vector<EventLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(fmt::format("- @{}s {} — {}", format_tenths(l.t), l.label, l.text));
    return out;
}

ActivityCounts summarize_activity_counts(const Json& projected, double out_dur) {
    static const Json kEmpty = Json::array();
    const auto list = [&](const char* key) -> const Json& {
        if (!projected.is_object()) return kEmpty;
        const auto it = projected.find(key);
        return it != projected.end() && it->is_array() ? *it : kEmpty;
    };
    const Json& inputs = list("events");
    const Json& games = list("gameEvents");
    const bool with_games = !games.empty();
    std::uint64_t clicks = 0, typed = 0, kills = 0, deaths = 0, casts = 0, quests = 0, done = 0, zones = 0;
    for (const auto& e : inputs) {
        if (!e.is_object()) continue;
        const std::string_view type = json_text(e, "type");
        if (type == "mousedown" || type == "rclick" || type == "click") ++clicks;
        if (type == "typed") ++typed;
    }
    if (with_games) clicks = 0;
    for (const auto& e : games) {
        if (!e.is_object()) continue;
        const std::string_view type = json_text(e, "type");
        const bool own = is_own_side(e);
        if (type == "kill" && own) ++kills;
        if (type == "death" && own) ++deaths;
        if (type == "spell_cast" && own) ++casts;
        if (type == "quest_dialog") ++quests;
        if (type == "objective_done") ++done;
        if (json_text(e, "desc").starts_with(game_parsers::kWowZonePrefix)) ++zones;
    }
    ActivityCounts out;
    out.values = {
        {"clicks", with_games ? std::string(kClicksNote.get()) : std::to_string(clicks)},
        {"typed", std::to_string(typed)},
        {"kills", std::to_string(kills)},
        {"deaths", std::to_string(deaths)},
        {"casts", with_games ? std::string(kCastsNote.get()) : std::to_string(casts)},
        {"quests", std::to_string(quests)},
        {"done", std::to_string(done)},
        {"zones", std::to_string(zones)},
    };
    const std::int64_t ms = std::isnan(out_dur) ? 0 : saturating_int(std::round(out_dur * 1000.0));
    out.any = ms > 0 || clicks != 0 || kills + deaths + casts + quests + zones != 0;
    return out;
}

}  // namespace velkaro::director
