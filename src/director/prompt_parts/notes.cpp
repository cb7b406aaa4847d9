// The prompts' small notes: loot, log review, quest route, cuts, visual notes, feel,
// musing facts, trial and rest.
#include "director/prompt_parts/notes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "director/prompt_parts/battlegrounds.h"
#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/prompt_parts.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The fact lines that the loot-roll reading, the combat-log review and the quest-line
// reading put at the head of a recording's game events.
VK_PROTECTED_TEXT(kLootRollMarker, "录像类型:掷骰记录");
VK_PROTECTED_TEXT(kLogReviewMarkerA, "战斗日志复盘");
VK_PROTECTED_TEXT(kLogReviewMarkerB, "战斗复盘");
VK_PROTECTED_TEXT(kQuestRouteMarker, "录像类型:任务线攻略");
// The enemy roster line of the WoW parser, "对手阵容(<n>):...".
VK_PROTECTED_TEXT(kCountLabel, "对手阵容(");
VK_PROTECTED_TEXT(kNoEventsNote,
                  "(There are no other key events in this stretch: no fight, kill or objective. Do not invent "
                  "action; let the setting above and what the screen shows carry the lines, and keep them calm and "
                  "short.)");

const std::vector<Json>& game_events_of(const Json& projected) {
    static const std::vector<Json> kNone;
    if (!projected.is_object()) return kNone;
    const auto it = projected.find("gameEvents");
    if (it == projected.end() || !it->is_array()) return kNone;
    return it->get_ref<const Json::array_t&>();
}

Result<std::string> marker_note(const Json& pack, const Json& projected, std::string_view key,
                                std::initializer_list<std::string_view> markers) {
    for (const auto& e : game_events_of(projected)) {
        if (!e.is_object()) continue;
        const auto it = e.find("desc");
        if (it == e.end() || !it->is_string()) continue;
        const std::string_view desc = it->get_ref<const std::string&>();
        for (std::string_view m : markers)
            if (desc.starts_with(m)) return fill_prompt_template(pack, key, {});
    }
    return std::string();
}

bool non_empty_array(const Json& projected, std::string_view key) {
    if (!projected.is_object()) return false;
    const auto it = projected.find(std::string(key));
    return it != projected.end() && it->is_array() && !it->empty();
}

double number_or(const Json& e, std::string_view key, double dflt) {
    const auto it = e.find(std::string(key));
    return it != e.end() && it->is_number() ? it->get<double>() : dflt;
}

}  // namespace

Result<std::string> build_loot_roll_note(const Json& pack, const Json& projected) {
    return marker_note(pack, projected, "lootRollNote", {kLootRollMarker.get()});
}

Result<std::string> build_log_review_note(const Json& pack, const Json& projected) {
    return marker_note(pack, projected, "logReview", {kLogReviewMarkerA.get(), kLogReviewMarkerB.get()});
}

Result<std::string> build_quest_route_note(const Json& pack, const Json& projected) {
    return marker_note(pack, projected, "questRouteNote", {kQuestRouteMarker.get()});
}

Result<std::string> build_cuts_note(const Json& pack, const Json& projected) {
    if (!non_empty_array(projected, "cuts")) return std::string();
    return fill_prompt_template(pack, "cutsNote", {});
}

Result<std::string> build_visual_notes_note(const Json& pack, const Json& projected) {
    if (!non_empty_array(projected, "visualNotes")) return std::string();
    return fill_prompt_template(pack, "visualNotes", {});
}

Result<std::string> build_feel_note(const Json& pack, std::string_view feel, std::string_view style) {
    if (trim_unicode_white(feel) == "precise") return fill_prompt_template(pack, "feel_precise", {});
    if (style == "teach" || style == "summary" || style == "game_teach" || style == "talkthrough")
        return fill_prompt_template(pack, "feel_auto", {});
    return std::string();
}

Result<std::string> build_musing_facts(const Json& pack, const std::vector<Json>& situations, bool others_present) {
    if (situations.empty()) return std::string();
    std::string facts;
    bool first = true;
    for (const auto& e : situations) {
        const auto it = e.is_object() ? e.find("desc") : e.end();
        if (!e.is_object() || it == e.end() || !it->is_string()) continue;
        if (!first) facts += "; ";
        facts += it->get_ref<const std::string&>();
        first = false;
    }
    return fill_prompt_template(pack, "settingMusing",
                                {{"facts", std::move(facts)},
                                 {"noEvents", others_present ? std::string() : std::string(kNoEventsNote.get())}});
}

Result<std::string> build_length_budget(const Json& pack, std::string_view form, double out_dur,
                                        bool counts_characters) {
    if (form != "game_musing" || !(out_dur > 0 && out_dur <= 60)) return std::string();
    return fill_prompt_template(pack, "shortForm",
                                {{"outDur", format_tenths(out_dur)},
                                 {"maxLine", counts_characters ? "24" : "16"},
                                 {"unit", counts_characters ? "characters" : "words"},
                                 {"silence", format_tenths(std::clamp(out_dur * 0.1, 3.5, 12.0))}});
}

EpicPicks pick_epic_trial_and_rest(const Json& projected) {
    EpicPicks out;
    const Json* pick = nullptr;
    double best_score = 0, best_t = 0;
    for (const auto& e : game_events_of(projected)) {
        if (!e.is_object() || is_other_side(e)) continue;
        const std::string_view type = json_text(e, "type");
        if (type != "kill" && type != "flag" && type != "death" && type != "engage" && type != "assist") continue;
        const double score = number_or(e, "score", 0), t = number_or(e, "t", 0);
        if (!pick || score > best_score || (score == best_score && t <= best_t)) {
            pick = &e;
            best_score = score;
            best_t = t;
        }
    }
    if (pick) {
        const auto it = pick->find("t");
        if (it != pick->end() && it->is_number())
            out.trial = std::pair(it->get<double>(), first_chars(json_text(*pick, "desc"), 60));
    }
    if (projected.is_object())
        if (const auto c = projected.find("compressed"); c != projected.end())
            for (const auto& [s, e] : collect_number_pairs(*c))
                if (e - s >= 20.0 && (!out.rest || e - s >= out.rest->second - out.rest->first))
                    out.rest = std::pair(s, e);
    return out;
}

std::optional<std::uint64_t> read_labelled_count(const Json& e) { return read_count_after(e, kCountLabel.get()); }

namespace {

VK_PROTECTED_TEXT(kTeachBgLead, "this is a battleground match, on the map 「");
VK_PROTECTED_TEXT(kTeachClose, "」");
VK_PROTECTED_TEXT(kTeachPvpLead, "this is an arena match, the place 「");
VK_PROTECTED_TEXT(kTeachFlagsPiece, " flag events and rosters ");
VK_PROTECTED_TEXT(kTeachTail, " strong: a team objective");
VK_PROTECTED_TEXT(kTeachOthersPiece, " other-party events, rosters ");
VK_PROTECTED_TEXT(kTeachFarmPiece, " own kills and no other party: a farming or questing run");

}  // namespace

std::optional<TeachNote> pick_teach_note(const std::vector<Json>& events, const Json& projected) {
    std::uint64_t others = 0, flags = 0, top = 0, dialogs = 0, kills = 0;
    for (const auto& e : events) {
        if (!e.is_object()) continue;
        const std::string_view type = json_text(e, "type");
        if (is_other_side(e)) ++others;
        if (type == "flag") ++flags;
        if (const auto c = read_labelled_count(e)) top = std::max(top, *c);
        if (type == "quest_dialog") ++dialogs;
        if (type == "kill" && is_own_side(e)) ++kills;
    }
    bool cues = false;
    if (projected.is_object())
        if (const auto it = projected.find("turnins"); it != projected.end() && it->is_string())
            cues = !trim_unicode_white(it->get_ref<const std::string&>()).empty();
    if (const auto name = find_bg_map_name(events))
        return TeachNote{"teach_bg", std::string(kTeachBgLead.get()) + *name + std::string(kTeachClose.get())};
    if (const auto hit = find_first_keyword_match(collect_labelled_desc_values(events)))
        return TeachNote{"teach_pvp", std::string(kTeachPvpLead.get()) + *hit + std::string(kTeachClose.get())};
    if (flags > 0 || top >= 5)
        return TeachNote{"teach_bg", std::to_string(flags) + std::string(kTeachFlagsPiece.get()) + std::to_string(top) +
                                         std::string(kTeachTail.get())};
    if (others > 0 || top > 0)
        return TeachNote{"teach_pvp", std::to_string(others) + std::string(kTeachOthersPiece.get()) +
                                          std::to_string(top) + std::string(kTeachTail.get())};
    if (dialogs >= 3 || cues)
        return TeachNote{"teach_route",
                         std::to_string(dialogs) + " quest dialogs" + (cues ? ", turn-in cues present" : "")};
    if (kills >= 5) return TeachNote{"teach_farm", std::to_string(kills) + std::string(kTeachFarmPiece.get())};
    return std::nullopt;
}

}  // namespace velkaro::director
