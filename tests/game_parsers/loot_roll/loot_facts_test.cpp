#include "game_parsers/loot_roll/loot_facts.h"

#include <gtest/gtest.h>

#include "game_parsers/loot_roll/loot_commands.h"

namespace velkaro::loot_roll {
namespace {

const std::string kRules =
    "需求 = 真想要才点;贪婪 = 这件自己用不上或不想要、让给需要的人,没人需求时才在点贪婪的人里掷骰。有人需求时东西归需求的人,"
    "和贪婪掷几点无关 —— 你点贪婪的那些不是输了,别讲成拼点数、没赢、差一点、骰子不帮忙,也别替他可惜。"
    "每件装备怎么分的见各自那一刻的「分装备」事实。只讲读到的;装备适不适合谁、谁该不该需求,记录里没有,不要评,"
    "也不要替人下「乱需求」这类结论;队友不提名字";

LootItem loot_item(std::string name, std::uint64_t need, std::uint64_t greed, std::uint64_t pass, std::string mine,
              std::vector<RollPoint> points, std::string winner, std::string boss = "") {
    LootItem it;
    it.item = std::move(name);
    it.boss = std::move(boss);
    it.tFirst = 10;
    if (!winner.empty()) it.tWin = 12;
    it.need = need;
    it.greed = greed;
    it.pass = pass;
    it.mine = std::move(mine);
    it.points = std::move(points);
    it.winner = std::move(winner);
    return it;
}

TEST(LootFacts, SummaryWorkedExamples) {
    const auto s = build_loot_summary({loot_item("甲", 1, 0, 0, "need", {}, "me"), loot_item("乙", 1, 0, 0, "greed", {}, "mate")});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->summary, "录像类型:掷骰记录 —— 首领掉落里读到 2 件装备的分配。你的选择:需求 1 次、贪婪 1 次。到你手里 1 件:甲。"
                          "有人点需求的 2 件:甲、乙。" + kRules);
    EXPECT_EQ(s->events.size(), 2u);
    const auto one = build_loot_summary({loot_item("甲", 0, 1, 0, "", {}, "me"), loot_item("甲", 0, 0, 0, "", {}, "me")});
    EXPECT_EQ(one->summary, "录像类型:掷骰记录 —— 首领掉落里读到 2 件装备的分配。到你手里 2 件:甲、甲。读到的这几件没有人点需求。" + kRules);
    const auto three = build_loot_summary({loot_item("a", 1, 0, 0, "need", {}, ""), loot_item("b", 0, 0, 1, "pass", {}, ""),
                                           loot_item("c", 1, 0, 0, "need", {}, "")});
    EXPECT_TRUE(three->summary.starts_with("录像类型:掷骰记录 —— 首领掉落里读到 3 件装备的分配。你的选择:需求 2 次、放弃 1 次。没有到你手里的。"));
    EXPECT_FALSE(build_loot_summary({}));
}

TEST(LootFacts, ItemFacts) {
    struct Case {
        LootItem it;
        std::string text;
    } cases[] = {
        {loot_item("甲", 1, 2, 0, "greed", {{57, true, false}, {88, false, true}}, "mate", "乙"),
         "分装备(乙 的掉落):「甲」—— 3 人掷骰:需求 1 人、贪婪 2 人;你选的是贪婪(自己不要);有人需求,需求优先;点需求的队友掷出 88 点;归点需求的队友"},
        {loot_item("甲", 0, 0, 0, "", {}, ""), "分装备:「甲」—— 结果没读到"},
        {loot_item("甲", 2, 0, 0, "", {{90, false, true}, {40, false, true}}, "me"),
         "分装备:「甲」—— 2 人掷骰,都选了需求;有人需求,需求优先;点需求的队友掷出 90、40 点;归你了"},
        {loot_item("甲", 3, 0, 0, "", {{90, false, true}}, "mate"),
         "分装备:「甲」—— 3 人掷骰,都选了需求;有人需求,需求优先;点需求的队友掷出 90 点;还有 2 人的点数没读到;归点需求的队友"},
        {loot_item("甲", 2, 0, 0, "need", {{90, true, true}}, "mate"),
         "分装备:「甲」—— 2 人掷骰,都选了需求;你选的是需求(想要);有人需求,需求优先;你掷出 90 点;拿走的那位的点数没读到;归点需求的队友"},
        {loot_item("甲", 2, 0, 0, "", {{90, false, true}}, "me"),
         "分装备:「甲」—— 2 人掷骰,都选了需求;有人需求,需求优先;点需求的队友掷出 90 点;你自己的点数没读到;归你了"},
        {loot_item("甲", 1, 0, 0, "", {{90, false, true}}, "me"),
         "分装备:「甲」—— 1 人掷骰,都选了需求;有人需求,需求优先;点需求的队友掷出 90 点;归你了"},
        {loot_item("甲", 2, 2, 1, "pass", {{30, false, false}, {20, true, false}}, "mate"),
         "分装备:「甲」—— 4 人掷骰:需求 2 人、贪婪 2 人;1 人放弃;你选的是放弃;有人需求,需求优先;你掷出 20 点;点贪婪的队友掷出 30 点;归点需求的队友"},
        {loot_item("甲", 0, 2, 0, "", {}, "mate"), "分装备:「甲」—— 2 人掷骰,都选了贪婪;没人需求,点贪婪的人掷骰;归了点贪婪的队友"},
    };
    for (const auto& c : cases) {
        const auto [t, text] = build_loot_item_fact(c.it);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(t, c.it.tWin ? 12 : 10);
    }
}

TEST(LootFacts, Command) {
    const Json items = loot_items_to_json({loot_item("甲", 1, 0, 0, "need", {}, "me")});
    auto reply = loot_log_facts(Json{{"payload", Json{{"items", items}}}, {"other", 1}});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE((*reply)["summary"].get<std::string>().starts_with("录像类型:掷骰记录"));
    ASSERT_EQ((*reply)["events"].size(), 1u);
    EXPECT_EQ((*reply)["events"][0]["t"], 12.0);
    EXPECT_EQ((*reply)["events"][0].begin().key(), "t");
    auto empty = loot_log_facts(Json{{"items", Json::array()}});
    EXPECT_EQ(*empty, (Json{{"summary", ""}, {"events", Json::array()}}));
    struct Bad {
        Json payload;
        std::string error;
    } bad[] = {
        {Json{{"x", 1}}, "loot_log_facts: invalid type: null, expected a sequence"},
        {Json::array(), "loot_log_facts: invalid type: null, expected a sequence"},
        {Json{{"items", Json::array({Json{{"item", "x"}}})}}, "loot_log_facts: missing field `boss`"},
    };
    for (const auto& b : bad) {
        auto r = loot_log_facts(b.payload);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, b.error);
    }
}

}  // namespace
}  // namespace velkaro::loot_roll
