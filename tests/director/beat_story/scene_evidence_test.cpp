#include "director/beat_story/scene_evidence.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

VisibleScene skill_scene(double t, int level) {
    return {t, "你的钓鱼技能提高到了 " + std::to_string(level) + "。"};
}

std::vector<std::uint32_t> skill_beat_levels(const SceneEvidence& ev) {
    std::vector<std::uint32_t> out;
    for (const auto& b : ev.beats)
        if (b.kind == "skill") out.push_back(b.numbers.at(0));
    return out;
}

TEST(SceneEvidence, SkillBeatsPerBracket) {
    struct Case {
        std::vector<int> levels;
        std::vector<std::uint32_t> beats;
        std::size_t marks;
    } cases[] = {
        {{1, 3, 9, 10, 12, 20, 25}, {1, 10, 20, 25}, 7},
        {{10, 11, 30}, {10, 30}, 3},   // 30 is a round ten: no final-level beat
        {{69, 75}, {69, 75, 75}, 2},   // milestone and final level at the same time
        {{5, 5, 5}, {5}, 1},           // repeats collapse
        {{5, 6, 5}, {5}, 3},           // back to the first level: no final-level beat
    };
    for (const auto& c : cases) {
        std::vector<VisibleScene> scenes;
        double t = 10;
        for (int l : c.levels) scenes.push_back(skill_scene(t += 3, l));
        const SceneEvidence ev = collect_scene_evidence(scenes, true);
        EXPECT_EQ(ev.skill_name, "钓鱼");
        EXPECT_EQ(ev.skill.size(), c.marks);
        EXPECT_EQ(skill_beat_levels(ev), c.beats) << ::testing::PrintToString(c.levels);
    }
    // The first beat names the skill, a blank, the level, a blank and the unit word.
    const SceneEvidence ev = collect_scene_evidence({skill_scene(4, 7)}, false);
    ASSERT_EQ(ev.beats.size(), 1u);
    EXPECT_EQ(ev.beats[0].fact, "钓鱼技能 7 点");
    EXPECT_EQ(ev.beats[0].t, 4);
}

TEST(SceneEvidence, NoSkillAndTrackChoice) {
    const SceneEvidence none = collect_scene_evidence({{1, "普通的聊天文字"}, {2, std::nullopt}}, false);
    EXPECT_TRUE(none.skill_name.empty());
    EXPECT_TRUE(none.skill.empty());
    EXPECT_TRUE(none.beats.empty());

    // Two tracks with three marks each: the one named later wins.
    std::vector<VisibleScene> scenes;
    for (int i = 0; i < 3; ++i) scenes.push_back({1.0 + i, "你的烹饪技能提高到了 " + std::to_string(10 + i)});
    for (int i = 0; i < 3; ++i) scenes.push_back({5.0 + i, "你的钓鱼技能提高到了 " + std::to_string(20 + i)});
    EXPECT_EQ(collect_scene_evidence(scenes, true).skill_name, "钓鱼");
    EXPECT_FALSE(pick_main_skill_track({}));

    // The director scan writes a skill-up as a system message; it is the same skill track.
    const SceneEvidence scanned =
        collect_scene_evidence({{3, "【系统】钓鱼技能提高到了 75"}, {9, "【系统】钓鱼技能提高到了 81"}}, true);
    EXPECT_EQ(scanned.skill_name, "钓鱼");
    EXPECT_EQ(scanned.skill, (std::vector<SkillMark>{{75, 3}, {81, 9}}));
}

TEST(SceneEvidence, CatchesAndTheirFacts) {
    struct Case {
        std::vector<double> times;
        std::vector<double> kept;
    } cases[] = {
        {{10.0, 11.0}, {10.0}},
        {{10.0, 11.5}, {10.0, 11.5}},
        {{10.0, 11.0, 12.0}, {10.0, 12.0}},
        {{12.0, 10.0}, {10.0, 12.0}},  // scenes go in time order
    };
    for (const auto& c : cases) {
        std::vector<VisibleScene> scenes;
        for (double t : c.times) scenes.push_back({t, "你获得了物品：[鲈鱼]"});
        const SceneEvidence ev = collect_scene_evidence(scenes, true);
        std::vector<double> got;
        for (const auto& [name, t] : ev.catches) {
            EXPECT_EQ(name, "鲈鱼");
            got.push_back(t);
        }
        EXPECT_EQ(got, c.kept);
    }
    const SceneEvidence ev =
        collect_scene_evidence({{10, "你获得了物品：[鲈鱼]"}, {20, "你获得了物品：[鲈鱼] 你获得了物品：[草鱼]"}}, true);
    ASSERT_EQ(ev.catches.size(), 3u);
    EXPECT_EQ(ev.catches[2], (TimedLabel{"草鱼", 20}));
    ASSERT_EQ(ev.beats.size(), 3u);
    EXPECT_EQ(ev.beats[0].kind, "catch");
    EXPECT_EQ(ev.beats[0].items, std::vector<std::string>{"鲈鱼"});
    // The first catch of a name and a repeat are worded apart, and fishing words differ.
    EXPECT_NE(ev.beats[0].fact, ev.beats[1].fact);
    EXPECT_NE(ev.beats[0].fact.find("鲈鱼"), std::string::npos);
    EXPECT_EQ(ev.beats[2].fact.substr(0, ev.beats[0].fact.find("鲈鱼")), ev.beats[0].fact.substr(0, ev.beats[0].fact.find("鲈鱼")));
    const SceneEvidence other = collect_scene_evidence({{10, "你获得了物品：[鲈鱼]"}}, false);
    EXPECT_NE(other.beats[0].fact, ev.beats[0].fact);
}

TEST(SceneEvidence, AchievementsWithTheirNumbers) {
    const SceneEvidence ev = collect_scene_evidence({{30, "你获得了成就[钓到1234567条鱼]！"},
                                                     {31, "你获得了成就[钓到1234567条鱼]！"},
                                                     {40, "[队友]获得了成就：[大厨]"}},
                                                    false);
    ASSERT_EQ(ev.achievements.size(), 2u);
    EXPECT_EQ(ev.achievements[0], (TimedLabel{"钓到1234567条鱼", 30}));
    EXPECT_EQ(ev.achievements[1], (TimedLabel{"大厨", 40}));
    ASSERT_EQ(ev.beats.size(), 2u);
    EXPECT_EQ(ev.beats[0].kind, "achievement");
    EXPECT_EQ(ev.beats[0].numbers, (std::vector<std::uint32_t>{1234, 567}));
    EXPECT_TRUE(ev.beats[1].numbers.empty());
    EXPECT_NE(ev.beats[1].fact.find("大厨"), std::string::npos);
}

TEST(SceneEvidence, NumberRuns) {
    EXPECT_EQ(collect_number_runs("钓鱼60"), (std::vector<std::uint32_t>{60}));
    EXPECT_EQ(collect_number_runs("12345"), (std::vector<std::uint32_t>{1234, 5}));
    EXPECT_TRUE(collect_number_runs("没有数字").empty());
    EXPECT_TRUE(collect_number_runs("１２").empty());  // full-width digits match and are skipped
}

}  // namespace
}  // namespace velkaro::director
