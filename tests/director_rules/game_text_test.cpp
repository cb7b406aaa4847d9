#include "director_rules/game_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

TEST(WidenCjkPunct, NeighboursAndOpener) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "我们赢了,打得好!"), new_dir_seg(0, 1, "Score: 3:2"),
                                new_dir_seg(0, 1, "比分3:2"),          new_dir_seg(0, 1, "GG，nice!"),
                                new_dir_seg(0, 1, "（好）:"),           new_dir_seg(0, 1, "开场,好"),
                                new_dir_seg(0, 1, "开场,好")};
    segs[5].set_extra("opener", Json(true));
    segs[6].set_extra("opener", Json("true"));
    segs[6].keep = false;
    EXPECT_EQ(widen_cjk_punct(segs), 3u);
    EXPECT_EQ(segs[0].narration, "我们赢了，打得好！");
    EXPECT_EQ(segs[1].narration, "Score: 3:2");
    EXPECT_EQ(segs[2].narration, "比分3:2");
    EXPECT_EQ(segs[3].narration, "GG，nice!");
    EXPECT_EQ(segs[4].narration, "（好）：");
    EXPECT_EQ(segs[5].narration, "开场,好");
    EXPECT_EQ(segs[6].narration, "开场，好");
}

TEST(CopulaSubjects, Pieces) {
    EXPECT_EQ(copula_subjects("他是坦克，我像个奶妈。好吧"), (std::vector<std::string>{"他", "我"}));
    EXPECT_EQ(copula_subjects("是我"), (std::vector<std::string>{""}));
    EXPECT_TRUE(copula_subjects("没有").empty());
}

TEST(Keywords, RunsStopWordsAndCase) {
    EXPECT_EQ(extract_keywords("Press the Confirm button to enter Stormwind Keep"), (std::vector<std::string>{"Stormwind"}));
    EXPECT_EQ(extract_keywords("Dalaran dalaran Dalaran"), (std::vector<std::string>{"Dalaran", "dalaran"}));
    EXPECT_EQ(extract_keywords(std::string(30, 'a')), (std::vector<std::string>{std::string(24, 'a'), std::string(6, 'a')}));
    EXPECT_EQ(extract_keywords(std::string(24, 'b') + "_12"), (std::vector<std::string>{std::string(24, 'b')}));
    EXPECT_EQ(extract_keywords("Orgrimmar2"), (std::vector<std::string>{"Orgrimmar2"}));
    EXPECT_TRUE(extract_keywords("北郡修道院").empty());
}

TEST(ZoneEvents, SeenMovedAndUnseen) {
    const std::vector<VisibleScene> scenes = {{104.27, "Welcome to DALARAN"}, {100.04, "Stormwind City"}};
    std::vector<EventRecord> events = {{"进入区域: Stormwind", 100.0}, {"  进入区域：Dalaran", 100.0},
                                       {"进入区域: the world", 50.0},  {"进入区域", 1.0},
                                       {"进入区域 Stormwind", 1.0},     {std::nullopt, 3.0}};
    const auto [moved, noted] = anchor_zone_events(events, scenes, 0.5);
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(noted, 2u);
    EXPECT_EQ(events[0].t, 100.0);
    EXPECT_NE(events[0].text->find("Stormwind"), std::string::npos);
    EXPECT_DOUBLE_EQ(events[1].t, 104.8);
    EXPECT_EQ(events[2].t, 50.0);
    EXPECT_NE(*events[0].text, *events[2].text);
    EXPECT_EQ(*events[3].text, "进入区域");
    EXPECT_EQ(*events[4].text, "进入区域 Stormwind");
}

TEST(QuestStateLines, GapAndLabels) {
    EXPECT_TRUE(is_turn_in_text("quest complete! reward: 10 gold"));
    EXPECT_FALSE(is_turn_in_text("decline quest"));
    EXPECT_TRUE(is_quest_state_text("decline quest"));
    std::vector<PanelText> panels;
    for (double t : {15.0, 10.0, 19.0, 30.0}) panels.push_back({"Quest Complete!   Reward: 10 gold", t});
    panels.push_back({"nothing", 40});
    const auto lines = quest_state_lines(panels, 8);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, 10);
    EXPECT_EQ(lines[1].second, 30);
    EXPECT_TRUE(lines[0].first.ends_with(":Quest Complete! Reward: 10 gold"));
    const auto decline = quest_state_lines({{"Decline quest", 1}}, 8);
    ASSERT_EQ(decline.size(), 1u);
    EXPECT_NE(decline[0].first.substr(0, decline[0].first.find(':')), lines[0].first.substr(0, lines[0].first.find(':')));
}

}  // namespace
}  // namespace velkaro::director
