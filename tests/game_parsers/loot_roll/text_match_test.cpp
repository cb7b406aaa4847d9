#include "game_parsers/loot_roll/text_match.h"

#include <gtest/gtest.h>

namespace velkaro::loot_roll {
namespace {

TEST(LootTextMatch, EditDistanceAndNames) {
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("abc", ""), 3u);
    EXPECT_EQ(edit_distance("灰烬使者", "灰炬使者"), 1u);
    EXPECT_EQ(edit_distance("a😀c", "abc"), 1u);
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);

    struct Case {
        const char* a;
        const char* b;
        bool same;
    } names[] = {
        {"小明", "小明", true},     {"小明", "小红", false},   {"ab", "abc", false},
        {"abc", "abcde", true},     {"cde", "abcde", true},    {"bcd", "abcde", false},
        {"abcd", "abxd", true},     {"abcd", "axyd", false},   {"abcdef", "abcdxy", false},
        {"暗夜精灵", "暗夜精灵王", true},
    };
    for (const auto& c : names) EXPECT_EQ(same_roller_name(c.a, c.b), c.same) << c.a << " " << c.b;

    EXPECT_TRUE(is_own_name("你", "张三丰", "你"));
    EXPECT_FALSE(is_own_name("你", "张三丰", "张"));
    EXPECT_TRUE(is_own_name("你", "张三丰", "张三"));
    EXPECT_TRUE(is_own_name("你", "张三丰", "张三丰丰"));
    EXPECT_FALSE(is_own_name("你", "张", "张三"));
}

TEST(LootTextMatch, ItemNamesAndGroups) {
    struct Case {
        const char* a;
        const char* b;
        bool similar;
    } cases[] = {
        {"灰烬使者", "灰烬使", true},   {"灰烬使", "灰烬使者", true},  {"灰烬", "灰烬使者", false},
        {"灰烬使者", "灰炬使者", true}, {"灰烬使者", "厌炬使者", false}, {"雷霆之怒", "雷霆之怒之刃", true},
        {"abcde", "axcye", true},       {"ab", "ab", false},
    };
    for (const auto& c : cases) EXPECT_EQ(similar_item_name(c.a, c.b), c.similar) << c.a << " " << c.b;

    EXPECT_EQ(match_item_name({}, "x"), (std::pair<bool, std::size_t>{false, 0}));
    std::vector<ItemGroup> groups = {{"abcdefghij", 3, {"abcdefghij"}}, {"qrstu", 2, {"qrstu", "zzzz"}}};
    EXPECT_EQ(match_item_name(groups, "zzzz"), (std::pair<bool, std::size_t>{true, 1}));       // exact variant
    EXPECT_EQ(match_item_name(groups, "abcdefXXXXXX"), (std::pair<bool, std::size_t>{true, 0}));  // prefix 6 of 10
    EXPECT_EQ(match_item_name(groups, "abcdeXXXXXXX"), (std::pair<bool, std::size_t>{false, 2}));
    EXPECT_EQ(match_item_name(groups, "qrsXX"), (std::pair<bool, std::size_t>{true, 1}));  // prefix 3 of 5
    // An exact variant of a later group beats a fuzzy match of an earlier one.
    std::vector<ItemGroup> g2 = {{"灰烬使者", 3, {"灰烬使者"}}, {"灰烬之心", 1, {"灰烬使"}}};
    EXPECT_EQ(match_item_name(g2, "灰烬使"), (std::pair<bool, std::size_t>{true, 1}));
}

TEST(LootTextMatch, ChoicePlayerCounts) {
    RollContext ctx;
    ctx.own_label = "你";
    ctx.player_key = "张三丰";
    ctx.choice_lines = {{"小明明", "need"}, {"阿强强", "greed"}, {"路人甲", "pass"}};
    // A need roller without a choice line counts as extra; a 2-character name never does.
    ctx.roll_lines = {{"小明明", true}, {"大黄蜂", true}, {"xy", true}, {"阿强强", false}};
    EXPECT_EQ(count_choice_players(ctx, true), 3u);  // max(1 + 1 + 0, 3 rolls)
    EXPECT_EQ(count_choice_players(ctx, false), 1u);
    // The user chose need: one unmatched roll line is taken as the user's.
    ctx.own_choice = "need";
    EXPECT_EQ(count_choice_players(ctx, true), 3u);  // max(1 + 0 + 1, 3)
    ctx.roll_lines.push_back({"二狗子", true});
    EXPECT_EQ(count_choice_players(ctx, true), 4u);  // 1 + (2 - 1) + 1 = 3, rolls 4
    ctx.roll_lines = {{"大黄蜂", true}, {"二狗子", true}};
    EXPECT_EQ(count_choice_players(ctx, true), 3u);  // 1 + (2 - 1) + 1
    ctx.own_roll_seen = true;
    EXPECT_EQ(count_choice_players(ctx, true), 4u);  // 1 + 2 + 1
    ctx.own_choice.clear();
    ctx.roll_lines = {{"你", false}};
    EXPECT_EQ(count_choice_players(ctx, false), 2u);  // the greed line + self by the roll
}

}  // namespace
}  // namespace velkaro::loot_roll
