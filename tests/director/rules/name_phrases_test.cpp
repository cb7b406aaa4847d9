#include "director/rules/name_phrases.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

std::vector<VisibleScene> scenes_of(const std::vector<std::string>& texts) {
    std::vector<VisibleScene> out;
    double t = 0;
    for (const auto& s : texts) out.push_back({t += 1, s});
    return out;
}

struct RepairCase {
    const char* name;
    std::vector<std::string> scenes;
    std::string narration;
    std::string want;
};

class RepairNamePhrases : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairNamePhrases, FollowsTheScreen) {
    const auto& c = GetParam();
    std::vector<DirSeg> segs{new_dir_seg(0, 2, c.narration)};
    std::vector<std::string> log;
    repair_name_phrases(scenes_of(c.scenes), segs, log);
    EXPECT_EQ(segs[0].narration, c.want);
    EXPECT_EQ(log.size(), c.want == c.narration ? 0u : 1u);
    if (!log.empty()) EXPECT_NE(log[0].find("1"), std::string::npos);
}

const std::vector<std::string> kThree = {"Jaina Proudmoore casts", "Jaina Proudmoore: Frostbolt",
                                         "Target: Jaina Proudmoore"};

INSTANTIATE_TEST_SUITE_P(
    Table, RepairNamePhrases,
    ::testing::Values(
        RepairCase{"three_scenes_repair", kThree, "Then Jaina Proudmore strikes", "Then Jaina Proudmore strikes"},
        RepairCase{"two_word_repair", kThree, "now Jaina Proudmore strikes", "now Jaina Proudmoore strikes"},
        RepairCase{"two_scenes_not_enough",
                   {"Jaina Proudmoore casts", "Jaina Proudmoore: Frostbolt"},
                   "now Jaina Proudmore strikes",
                   "now Jaina Proudmore strikes"},
        RepairCase{"repeats_in_one_scene_count_once",
                   {"Jaina Proudmoore Jaina Proudmoore Jaina Proudmoore", "Jaina Proudmoore"},
                   "now Jaina Proudmore strikes",
                   "now Jaina Proudmore strikes"},
        RepairCase{"confirmed_phrase_stays",
                   {"Jaina Proudmore", "Jaina Proudmore", "Jaina Proudmoore", "Jaina Proudmoore",
                    "Jaina Proudmoore"},
                   "now Jaina Proudmore strikes",
                   "now Jaina Proudmore strikes"},
        RepairCase{"seen_once_still_replaced",
                   {"Jaina Proudmore", "Jaina Proudmoore", "Jaina Proudmoore", "Jaina Proudmoore"},
                   "now Jaina Proudmore strikes",
                   "now Jaina Proudmoore strikes"},
        RepairCase{"tie_goes_to_later",
                   {"Jaina Proudmoore", "Jaina Proudmoore", "Jaina Proudmoore", "Jaina Proudmorf", "Jaina Proudmorf",
                    "Jaina Proudmorf"},
                   "now Jaina Proudmore strikes",
                   "now Jaina Proudmorf strikes"},
        RepairCase{"word_count_must_match",
                   {"Jaina Proudmoore", "Jaina Proudmoore", "Jaina Proudmoore"},
                   "now Lady Jaina Proudmore strikes",
                   "now Lady Jaina Proudmore strikes"},
        RepairCase{"punctuation_breaks_the_phrase", kThree, "now Jaina, Proudmore strikes",
                   "now Jaina, Proudmore strikes"},
        RepairCase{"lower_case_no_phrase", kThree, "now jaina proudmore strikes", "now jaina proudmore strikes"},
        RepairCase{"non_ascii_cuts_words",
                   {"Café Royale", "Café Royale", "Café Royale"},
                   "at Caf Royal tonight",
                   "at Caf Royale tonight"},
        RepairCase{"no_scenes", {}, "now Jaina Proudmore strikes", "now Jaina Proudmore strikes"},
        RepairCase{"chinese_narration", kThree, "吉安娜放了冰箭", "吉安娜放了冰箭"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RepairNamePhrases, SentenceInitialWordJoinsTheRun) {
    // "Then Jaina Proudmore" is one three-word phrase; the two-word tally entries never match it.
    std::vector<DirSeg> segs{new_dir_seg(0, 2, "Then Jaina Proudmore strikes")};
    std::vector<std::string> log;
    repair_name_phrases(scenes_of(kThree), segs, log);
    EXPECT_EQ(segs[0].narration, "Then Jaina Proudmore strikes");
    EXPECT_TRUE(log.empty());
}

TEST(TallySceneNamePhrases, ConnectorsJoinRunsAndSceneWithoutTextIsSkipped) {
    std::vector<VisibleScene> scenes = scenes_of({"Defeated Lord of the Rings now", "Lord of the Rings"});
    scenes.push_back({9, std::nullopt});
    const auto t = tally_scene_name_phrases(scenes);
    auto count = [&](std::string_view p) -> std::size_t {
        for (const auto& e : t)
            if (e.text == p) return e.scene_count;
        return 0;
    };
    EXPECT_EQ(count("Lord of the Rings"), 2u);
    EXPECT_EQ(count("Defeated Lord"), 1u);
    EXPECT_EQ(count("of the"), 2u);
    EXPECT_EQ(count("Rings now"), 0u);
}

TEST(EditDistance, CountsCharacters) {
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(edit_distance("吉安娜", "吉安"), 1u);
    EXPECT_EQ(edit_distance("Abc", "abc"), 1u);
}

}  // namespace
}  // namespace velkaro::director
