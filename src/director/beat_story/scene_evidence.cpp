// The beat sheet's on-screen evidence: the main skill and its levels, catches and
// achievements.
#include "director/beat_story/scene_evidence.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "director/beat_story/helpers.h"
#include "director/beat_story/matchers.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kSkillSuffix, "技能");
VK_PROTECTED_TEXT(kSkillWord, "技能");
VK_PROTECTED_TEXT(kMilestoneLead, " 升到 ");
VK_PROTECTED_TEXT(kMilestoneTail, " 点");
VK_PROTECTED_TEXT(kFinalLead, " ");
VK_PROTECTED_TEXT(kFinalTail, " 点，画面上最后一次看到的等级");
VK_PROTECTED_TEXT(kFirstCatchFishing, "钓上来了");
VK_PROTECTED_TEXT(kFirstCatchOther, "拿到");
VK_PROTECTED_TEXT(kFirstCatchTail, "，头一回");
VK_PROTECTED_TEXT(kRepeatCatchFishing, "又钓上来一个");
VK_PROTECTED_TEXT(kRepeatCatchOther, "又拿到一个");
VK_PROTECTED_TEXT(kAchievementLead, "画面弹出成就：");
VK_PROTECTED_TEXT(kFactClose, "。");

std::string decimal(std::uint64_t n) { return std::to_string(n); }

bool is_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view fact_close_phrase() { return kFactClose.get(); }

std::optional<SceneCaptureGroup> pick_main_skill_track(const std::vector<SceneCaptureGroup>& tracks) {
    const SceneCaptureGroup* best = nullptr;
    for (const auto& t : tracks)
        if (!best || t.samples.size() >= best->samples.size()) best = &t;
    if (!best) return std::nullopt;
    return *best;
}

std::vector<std::uint32_t> collect_number_runs(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (const auto& m : number_run_pattern().find_all(text)) {
        const std::string_view run = m.text();
        if (!is_ascii_digits(run)) continue;  // four digits at most, so it always fits
        out.push_back(static_cast<std::uint32_t>(std::stoul(std::string(run))));
    }
    return out;
}

SceneEvidence collect_scene_evidence(const std::vector<VisibleScene>& scenes, bool fishing) {
    SceneEvidence ev;

    // Skill: the track seen most often, its levels in time order with repeats collapsed.
    const Json scene_json(visible_scenes_to_json(scenes));
    if (auto main = pick_main_skill_track(extract_scene_captures(scene_json))) {
        ev.skill_name = main->name;
        ev.skill = main->samples;
        sort_skill_marks(ev.skill);
    }
    const std::string display =
        ev.skill_name.empty() ? std::string(kSkillWord.get()) : ev.skill_name + std::string(kSkillSuffix.get());
    if (!ev.skill.empty()) {
        const auto [l0, t0] = ev.skill.front();
        ev.beats.push_back({display + " " + decimal(l0) + " 点", {l0}, {}, "skill", t0});
        std::uint32_t bracket = l0 / 10;
        for (std::size_t i = 1; i < ev.skill.size(); ++i) {
            const auto [l, t] = ev.skill[i];
            if (l / 10 <= bracket) continue;
            ev.beats.push_back({display + std::string(kMilestoneLead.get()) + decimal(l) + std::string(kMilestoneTail.get()),
                                {l}, {}, "skill", t});
            bracket = l / 10;
        }
        const auto [lz, tz] = ev.skill.back();
        if (lz % 10 != 0 && lz != l0)
            ev.beats.push_back({display + std::string(kFinalLead.get()) + decimal(lz) + std::string(kFinalTail.get()),
                                {lz}, {}, "skill", tz});
    }

    // Catches: names on screen in time order, a name again within 1.5 s is the same catch.
    for (const VisibleScene* scene : scenes_with_text_by_time(scenes)) {
        for (const auto& m : catch_pattern().find_all(*scene->text)) {
            const auto group = m.group(1);
            if (!group) continue;
            const std::string_view name = trim_unicode_white(*group);
            if (name.empty()) continue;
            const bool again = std::any_of(ev.catches.begin(), ev.catches.end(), [&](const TimedLabel& c) {
                return c.first == name && std::fabs(c.second - scene->t) < 1.5;
            });
            if (!again) ev.catches.emplace_back(std::string(name), scene->t);
        }
    }
    std::vector<std::string_view> seen;
    for (const auto& [name, t] : ev.catches) {
        std::string fact;
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.push_back(name);
            fact = std::string(fishing ? kFirstCatchFishing.get() : kFirstCatchOther.get()) + name +
                   std::string(kFirstCatchTail.get());
        } else {
            fact = std::string(fishing ? kRepeatCatchFishing.get() : kRepeatCatchOther.get()) + name;
        }
        ev.beats.push_back({std::move(fact), {}, {name}, "catch", t});
    }

    // Achievements: each name once, at its first sighting.
    ev.achievements = collect_regex_captures_per_segment(scenes);
    for (const auto& [name, t] : ev.achievements)
        ev.beats.push_back({std::string(kAchievementLead.get()) + name + std::string(kFactClose.get()),
                            collect_number_runs(name), {}, "achievement", t});
    return ev;
}

}  // namespace velkaro::director
