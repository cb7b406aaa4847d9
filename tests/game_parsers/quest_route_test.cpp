#include "game_parsers/quest_route.h"

#include <gtest/gtest.h>

namespace velkaro::game_parsers {
namespace {

const std::string kClosing = "成片只剪进其中一部分;用时和路线照这里的数讲。没有别的路线做对照,不要说「最快」「很快」";

TEST(QuestRoute, WorkedExample) {
    const Json req = {
        {"rings", Json::array({Json{{"name", "商队下落"}, {"accept", 140}, {"turnin", 335}, {"xpTexts", {"经验值:900", "经验值:950"}}},
                               Json{{"name", " 寻找商队 "}, {"accept", 10}, {"turnin", 130},
                                    {"xpTexts", {"获得经验 1450", "经验值：1450 金币 5", "经验:1405"}}},
                               Json::array({"商队下落", 340, 385, {"经验 +2300", "经验值 2300"}}),
                               Json{{"name", "坏的"}, {"accept", -1}, {"turnin", 5}}})},
        {"zones", Json::array({Json{{"t", 0}, {"zone", "甲地"}}, Json{{"t", 200}, {"zone", "乙地"}},
                               Json{{"t", 250}, {"zone", "\u3000"}}, Json::array({300, "甲地"})})},
        {"fights", Json::array({Json{{"t", 210}, {"dur", 25}}, Json{{"t", 250}, {"dur", 20.5}}, Json{{"t", 400}, {"dur", 30}},
                                Json{{"t", 220}, {"dur", 0}}})}};
    auto reply = quest_route_fact(Json{{"payload", req}, {"ignored", 1}});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->get<std::string>(),
              "录像类型:任务线攻略 —— 主线「寻找商队」起的这条任务链共 3 环,从接第 1 环到交最后一环用了 6 分 15 秒。"
              "各环用时:第 1 环 2 分钟;第 2 环 3 分 15 秒;第 3 环 45 秒。"
              "最费时间的是第 2 环,时间花在:甲地 1 分钟 → 乙地 1 分 40 秒 → 甲地 35 秒;其中离开甲地在外共 1 分 40 秒;途中战斗 2 场共 46 秒。"
              "整条路线:甲地 → 乙地 → 甲地。"
              "读得清的经验:第 1 环 1450、第 3 环 2300(其余几环没读清,不要报数)。" + kClosing);
}

TEST(QuestRoute, Edges) {
    EXPECT_EQ(format_route_duration(59.4), "59 秒");
    EXPECT_EQ(format_route_duration(59.5), "1 分钟");
    EXPECT_EQ(format_route_duration(61), "1 分 1 秒");
    EXPECT_EQ(format_route_duration(125), "2 分 5 秒");
    EXPECT_EQ(format_route_duration(0.4), "0 秒");
    EXPECT_EQ(format_route_duration(-5), "0 秒");
    EXPECT_EQ(format_route_duration(1e300), "307445734561825860 分 15 秒");

    // Fewer than two usable rings: "".
    EXPECT_EQ(*quest_route_fact(Json{{"rings", Json::array({Json{{"accept", 0}, {"turnin", 5}}, Json{{"accept", 5}, {"turnin", 5}}})}}), "");
    // Same names, one zone, equal lengths (the later ring is the longest), no experience.
    const auto same = build_route_fact({{"甲", 0, 10, {}}, {"甲", 20, 30, {}}}, {{0, "城"}}, {{25, 5}});
    EXPECT_EQ(*same, "录像类型:任务线攻略 —— 主线「甲」共 2 环,从接第 1 环到交最后一环用了 30 秒。各环用时:第 1 环 10 秒;第 2 环 10 秒。" + kClosing);
    // No name on ring 1: no name part. The total runs to the latest turn-in.
    const auto late = build_route_fact({{"", 0, 100, {}}, {"乙", 10, 20, {}}}, {}, {});
    EXPECT_TRUE(late->starts_with("录像类型:任务线攻略 —— 主线共 2 环,从接第 1 环到交最后一环用了 1 分 40 秒。")) << *late;
    // Fights at the ring's ends count, dur 0 does not; the longest is the later on a tie.
    const auto ends = build_route_fact({{"a", 0, 10, {}}, {"b", 10, 20, {}}}, {{0, "X"}, {15, "Y"}},
                                       {{10, 1}, {20, 2}, {12, 0}, {9, 4}});
    EXPECT_NE(ends->find("最费时间的是第 2 环,时间花在:X 5 秒 → Y 5 秒;其中离开X在外共 5 秒;途中战斗 2 场共 3 秒。"), std::string::npos) << *ends;
    // Experience: agreement of two texts; two confirmed figures give nothing.
    EXPECT_EQ(read_ring_xp(1, {"", 0, 1, {"经验 1200", "经验 1200", "经验 1260"}}), "第 1 环 1200");
    EXPECT_EQ(read_ring_xp(1, {"", 0, 1, {"经验 1200", "经验 1200", "经验 1260", "经验 1260"}}), std::nullopt);
    EXPECT_EQ(read_ring_xp(1, {"", 0, 1, {"经验 1200 经验 1200"}}), std::nullopt);
    EXPECT_EQ(read_ring_xp(1, {"", 0, 1, {"经验 9", "经验 9"}}), std::nullopt);
    EXPECT_EQ(collect_xp_numbers("经验值:+1450,经验 99999999999,经验 12"), (std::vector<std::uint32_t>{1450, 12}));
    const auto all = build_route_fact({{"a", 0, 10, {"经验 50", "经验 50"}}, {"b", 10, 20, {"经验 60", "经验60"}}}, {}, {});
    EXPECT_NE(all->find("读得清的经验:第 1 环 50、第 2 环 60。"), std::string::npos);
    // Reading errors.
    struct Bad {
        Json payload;
        const char* error;
    } bad[] = {
        {Json{{"rings", Json::array({Json{{"accept", 1}}})}}, "quest_route_fact: missing field `turnin`"},
        {Json{{"zones", Json::array({Json{{"t", 1}}})}}, "quest_route_fact: missing field `zone`"},
        {Json{{"fights", Json::array({Json::array({1, 2, 3})})}}, "quest_route_fact: invalid length 3, expected fewer elements in array"},
        {Json{{"rings", "x"}}, "quest_route_fact: invalid type: string \"x\", expected a sequence"},
    };
    for (const auto& b : bad) {
        auto r = quest_route_fact(b.payload);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, b.error);
    }
}

}  // namespace
}  // namespace velkaro::game_parsers
