#include "game_parsers/loot_roll/boss_merge.h"

#include <gtest/gtest.h>

namespace velkaro::loot_roll {
namespace {

const std::string kOwn = "你";
const std::string kKey = "张三丰";

ChoiceLine choice(std::string item, std::string player, std::string word, bool closed = true) {
    return {std::move(item), std::move(player), std::move(word), closed};
}
RollLineRoll roll(std::string item, std::string player, std::uint32_t pts, bool need) {
    return {std::move(item), std::move(player), pts, need};
}
WonLine won(std::string item, std::string winner, bool closed = true) { return {std::move(item), std::move(winner), closed}; }

std::vector<LootItem> merge(const std::vector<AfterKillFrame>& frames, const std::vector<RollLine>& baseline = {}) {
    return merge_boss_items(frames, baseline, "首领", kOwn, kKey);
}

TEST(BossMerge, OneItemAcrossNoisyFrames) {
    // The item read as 灰烬使者 (three frames) and 灰炬使者 (one); events counted once per frame.
    const std::vector<AfterKillFrame> frames = {
        {101, {choice("灰烬使者", "你", "need"), choice("灰烬使者", "你", "need"), choice("灰烬使者", "小明明", "greed")}},
        {103, {choice("灰炬使者", "你", "need"), choice("灰烬使者", "小明明", "greed"), roll("灰烬使者", "你", 88, true),
               roll("灰烬使者", "小明明", 57, false)}},
        {105, {roll("灰烬使者", "你", 88, true), roll("灰烬使者", "小明明", 57, false), won("灰烬使者", "你")}},
        {107, {won("灰烬使者", "你"), roll("灰烬使者", "阿强", 3, true)}},
    };
    const auto items = merge(frames);
    ASSERT_EQ(items.size(), 1u);
    const LootItem& it = items[0];
    EXPECT_EQ(it.item, "灰烬使者");
    EXPECT_EQ(it.boss, "首领");
    EXPECT_EQ(it.tFirst, 101);
    EXPECT_EQ(it.tWin, 105);
    EXPECT_EQ(it.winner, "me");
    EXPECT_EQ(it.mine, "need");
    EXPECT_EQ(it.need, 1u);   // the user; the 阿强 roll was read in one frame only
    EXPECT_EQ(it.greed, 1u);  // 小明明
    EXPECT_EQ(it.pass, 0u);
    EXPECT_EQ(it.points, (std::vector<RollPoint>{{88, true, true}, {57, false, false}}));
}

TEST(BossMerge, EdgeCases) {
    // No frames, or lines of no group: nothing.
    EXPECT_TRUE(merge({}).empty());
    EXPECT_TRUE(merge({{101, {won("灰烬使者", "小明", false)}}}).empty());
    // An item also read before the kill is left out.
    const std::vector<AfterKillFrame> twice = {{101, {won("灰烬使者", "小明")}}, {103, {won("灰烬使者", "小明")}}};
    EXPECT_TRUE(merge(twice, {WonLine{"灰烬使者", "小明", false}}).empty());
    // Two wins in one frame never fall into one group.
    const auto two = merge({{101, {won("灰烬使者", "小明"), won("灰烬使", "阿强")}}});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].winner, "mate");
    // Equal win counts: the user; tWin the user's first.
    const auto tie = merge({{101, {won("雷霆之怒", "小明")}}, {103, {won("雷霆之怒", "你")}}});
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0].winner, "me");
    EXPECT_EQ(tie[0].tWin, 103);
    // A mate won, need 1, and the only need point is the user's: need becomes 2.
    const auto mate = merge({{101, {roll("雷霆之怒", "你", 90, true), won("雷霆之怒", "小明")}},
                             {103, {roll("雷霆之怒", "你", 90, true), won("雷霆之怒", "小明")}}});
    ASSERT_EQ(mate.size(), 1u);
    EXPECT_EQ(mate[0].need, 2u);
    EXPECT_EQ(mate[0].mine, "need");
    // The user won, greed 2 by two unknown rollers: the highest greed point becomes the user's.
    const auto mine = merge({{101, {roll("雷霆之怒", "路人甲", 40, false), roll("雷霆之怒", "路人乙", 70, false)}},
                             {103, {roll("雷霆之怒", "路人甲", 40, false), roll("雷霆之怒", "路人乙", 70, false),
                                    won("雷霆之怒", "你")}}});
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].greed, 2u);
    EXPECT_EQ(mine[0].points, (std::vector<RollPoint>{{70, true, false}, {40, false, false}}));
    EXPECT_EQ(mine[0].mine, "greed");
    // The user's pass gives mine "pass" and a pass count of 1.
    const auto pass = merge({{101, {choice("雷霆之怒", "你", "pass")}}});
    ASSERT_EQ(pass.size(), 1u);
    EXPECT_EQ(pass[0].mine, "pass");
    EXPECT_EQ(pass[0].pass, 1u);
    // Nothing counted and no winner: dropped (a choice read in one frame only).
    EXPECT_TRUE(merge({{101, {choice("雷霆之怒", "小明明", "need")}}}).empty());
    // A roller read with 2 then 3 characters: one tally of count 2 keeping the longer name.
    const auto names = merge({{101, {roll("雷霆之怒", "明明", 33, true)}}, {103, {roll("雷霆之怒", "小明明", 33, true)}}});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].points, (std::vector<RollPoint>{{33, false, true}}));
    EXPECT_EQ(names[0].need, 1u);
    // Items sorted by first time.
    const auto order = merge({{105, {won("雷霆之怒", "你")}}, {101, {won("灰烬使者", "你")}}});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].item, "灰烬使者");
}

}  // namespace
}  // namespace velkaro::loot_roll
