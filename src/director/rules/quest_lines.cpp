// Zone-entry events anchored to on-screen zone names, and labelled quest-state lines.
#include "director/rules/quest_lines.h"
#include "director/rules/utf8_step.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "director/rules/evidence_shift.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kZoneMarker, "进入");
VK_PROTECTED_TEXT(kSeenLead, "【区域】");
VK_PROTECTED_TEXT(kSeenNote, "(画面上这时已经看到这个地名,进入时刻可信)");
VK_PROTECTED_TEXT(kMovedLead, "【区域】");
VK_PROTECTED_TEXT(kMovedNote, "(日志记下进入较早,画面上这时才出现地名,时刻已挪到看见地名的那一刻)");
VK_PROTECTED_TEXT(kUnseenLead, "【区域】");
VK_PROTECTED_TEXT(kUnseenNote, "(画面上没认出这个地名,进入时刻只以日志为准,别说成画面里看到)");

VK_PROTECTED_WORDS(kCompleteWords, "完成", "compl");
VK_WORD_LIST_VIEW(kCompleteView, kCompleteWords);
VK_PROTECTED_WORDS(kRewardWords, "奖励", "獎勵");
VK_WORD_LIST_VIEW(kRewardView, kRewardWords);
VK_PROTECTED_WORDS(kQuestStatePhrases, "任务", "quest", "接受", "accept", "放弃", "abandon", "目标", "objective");
VK_WORD_LIST_VIEW(kQuestStateView, kQuestStatePhrases);
VK_PROTECTED_TEXT(kTurnInLabel, "任务交付(画面上出现了交任务的奖励面板)");
VK_PROTECTED_TEXT(kQuestStateLabel, "任务面板(画面上的任务状态)");

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

double round_tenth(double x) { return std::round(x * 10.0) / 10.0; }

}  // namespace

std::string_view zone_marker() { return kZoneMarker.get(); }

ZoneAnchorCounts anchor_zone_events(std::vector<ZoneRetimeItem>& events, const std::vector<VisibleScene>& scenes,
                                    double lead) {
    auto lowered = lowercased_scene_texts(scenes);
    std::ranges::stable_sort(lowered, {}, &SceneText::t);
    const std::string_view marker = zone_marker();
    ZoneAnchorCounts counts;
    for (auto& e : events) {
        std::string_view text = e.desc ? std::string_view(*e.desc) : std::string_view();
        while (!text.empty()) {
            char32_t c = 0;
            const std::size_t n = utf8_step(text, 0, c);
            if (!is_unicode_white_space(c)) break;
            text.remove_prefix(n);
        }
        if (!text.starts_with(marker) || text.size() <= marker.size()) continue;
        std::string_view rest = text.substr(marker.size());
        if (rest.starts_with(":")) rest.remove_prefix(1);
        else if (rest.starts_with("：")) rest.remove_prefix(std::string_view("：").size());
        else continue;
        std::string_view name = rest;
        while (!name.empty()) {
            char32_t c = 0;
            const std::size_t n = utf8_step(name, 0, c);
            if (!is_unicode_white_space(c)) break;
            name.remove_prefix(n);
        }
        if (name.empty() || contains(name, "\n")) continue;
        name = trim_unicode_white(name);
        std::vector<std::string> keys;
        for (auto& k : extract_keywords(name)) keys.push_back(ascii_lower(k));
        const SceneText* found = nullptr;
        for (const auto& sc : lowered) {
            for (const auto& k : keys)
                if (contains(sc.text, k)) {
                    found = &sc;
                    break;
                }
            if (found) break;
        }
        const std::string zone(name);
        if (found && e.t + 0.05 >= found->t) {
            e.desc = std::string(kSeenLead.get()) + zone + std::string(kSeenNote.get());
            ++counts.noted;
        } else if (found) {
            e.t = round_tenth(found->t + lead);
            e.desc = std::string(kMovedLead.get()) + zone + std::string(kMovedNote.get());
            ++counts.moved;
        } else {
            e.desc = std::string(kUnseenLead.get()) + zone + std::string(kUnseenNote.get());
            ++counts.noted;
        }
    }
    return counts;
}

QuestDialogLine format_with_variant_phrase(double t, bool turn_in, std::string_view text) {
    const std::string_view label = turn_in ? kTurnInLabel.get() : kQuestStateLabel.get();
    return {std::string(label) + ":" + first_chars(join_words(text), 110), t};
}

Json write_quest_dialog_line(const QuestDialogLine& line) {
    Json out = Json::object();
    out["t"] = std::isfinite(line.t) ? Json(line.t) : Json(nullptr);
    out["desc"] = line.desc;
    return out;
}

bool is_turn_in_text(std::string_view lower) {
    const auto any_of = [&](std::span<const std::string_view> words) {
        return std::ranges::any_of(words, [&](std::string_view w) { return contains(lower, w); });
    };
    return (contains(lower, "complete") || any_of(kCompleteView.get())) &&
           (contains(lower, "reward") || any_of(kRewardView.get())) && !contains(lower, "decline");
}

bool is_quest_state_text(std::string_view lower) {
    if (contains(lower, "decline")) return true;
    std::size_t hits = 0;
    for (std::string_view p : kQuestStateView.get()) hits += contains(lower, p) ? 1 : 0;
    return hits >= 2 || is_turn_in_text(lower);
}

std::vector<QuestDialogLine> quest_state_lines(const std::vector<std::pair<std::optional<std::string>, double>>& texts,
                                               double gap) {
    struct Candidate {
        const std::string* text;
        double t;
        std::string lower;
    };
    std::vector<Candidate> cands;
    for (const auto& [text, t] : texts) {
        if (!std::isfinite(t) || !text || text->empty()) continue;
        std::string lower = unicode_lower(*text);
        if (is_quest_state_text(lower)) cands.push_back({&*text, t, std::move(lower)});
    }
    std::ranges::stable_sort(cands, {}, &Candidate::t);
    std::vector<QuestDialogLine> out;
    double prev = -std::numeric_limits<double>::infinity();
    for (const auto& c : cands) {
        if (c.t - prev >= gap) out.push_back(format_with_variant_phrase(c.t, is_turn_in_text(c.lower), *c.text));
        prev = c.t;
    }
    return out;
}

}  // namespace velkaro::director
