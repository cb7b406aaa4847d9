#include "director/beat_story/beat_sheet.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

Json cast(double t, const char* spell) { return {{"t", t}, {"type", "spell_cast"}, {"self", 1}, {"desc", std::string("施放: ") + spell}}; }

TEST(BeatSheet, VisibleFactsFromEventsScenesAndFishing) {
    Json events = {{{"t", 3}, {"type", "situation"}, {"desc", "进入: 暴风城 "}},
                   {{"t", 9}, {"type", "situation"}, {"desc", "获得成就:渔夫"}},
                   {{"t", 11}, {"type", "situation"}, {"desc", "首领战结束:打赢了"}},
                   {{"t", 12}, {"type", "situation"}, {"desc", "进入:"}}};
    for (double t : {20, 40, 60, 80, 100}) events.push_back(cast(t, "钓鱼"));
    const Sheet sheet = build_beat_sheet({{"gameEvents", events}, {"moving", {{0, 10}, {50, 40}, {"x", 2}}}},
                                         {{30, std::nullopt}, {45, "你钓到了 鲈鱼"}}, {}, 120);
    ASSERT_EQ(sheet.visible.size(), 5u);
    EXPECT_EQ(sheet.visible[0], "画面:暴风城");
    EXPECT_EQ(sheet.visible[1], "画面:渔夫");
    EXPECT_EQ(sheet.visible[2], "画面:");  // an empty rest still gives an entry
    EXPECT_TRUE(sheet.fishing);
    ASSERT_TRUE(sheet.activity);
    EXPECT_EQ(sheet.activity->spell, "钓鱼");
    ASSERT_EQ(sheet.moving.size(), 1u);  // the reversed pair and the unreadable one are skipped
    EXPECT_EQ(sheet.moving[0].second, 10);
}

TEST(BeatSheet, GivenCastsWinAndNothingGivesNothing) {
    const Json events = {cast(1, "钓鱼"), cast(2, "钓鱼"), cast(3, "钓鱼"), cast(4, "钓鱼")};
    const std::vector<std::pair<double, std::string>> mining = {{1, "施放: 采矿"}, {5, "施放: 采矿"}, {9, "施放: 采矿"}, {13, "施放: 采矿"}};
    const Sheet sheet = build_beat_sheet({{"gameEvents", events}}, {}, mining, 60);
    EXPECT_FALSE(sheet.fishing);
    ASSERT_TRUE(sheet.activity);
    EXPECT_EQ(sheet.activity->spell, "采矿");
    EXPECT_TRUE(sheet.visible.empty());

    const Sheet none = build_beat_sheet(Json(), {}, {}, 60);
    EXPECT_TRUE(none.visible.empty());
    EXPECT_FALSE(none.activity);
    EXPECT_FALSE(none.fishing);
}

}  // namespace
}  // namespace velkaro::director
