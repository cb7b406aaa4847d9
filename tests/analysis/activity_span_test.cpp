#include "analysis/activity_span.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velkaro::analysis {
namespace {

using Events = std::vector<std::pair<double, std::string>>;

TEST(ActivitySpan, ActionNames) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"施放: 寒冰箭(冷却)", "寒冰箭"},
        {"开启大招:冰冷血脉", std::nullopt},  // the prefix needs its blank
        {"开启大招:    冰冷血脉【爆发】", "冰冷血脉"},
        {"施放: 火球术（备注）", "火球术"},
        {"施放: (x)", std::nullopt},
        {"施放:寒冰箭", std::nullopt},
        {"击杀: axe", std::nullopt},
        // the first of the three stops ends the name, wherever it lies (past sixteen bytes too)
        {"施放: 寒冰箭【x】(y)（z）", "寒冰箭"},
        {"施放: 寒冰箭（z）【x】(y)", "寒冰箭"},
        {"施放: 一二三四五六七八九十 (y)【x】", "一二三四五六七八九十"},
        {"施放: 一二三四五六七八九十甲乙【x】", "一二三四五六七八九十甲乙"},
        // bytes that only begin a stop do not end the name
        {"施放: 寒\xE3\x80\x91冰\xEF\xBC\x89箭", "寒\xE3\x80\x91冰\xEF\xBC\x89箭"},
        {"施放: 一二三四五六七八九十\xE3\x80", "一二三四五六七八九十\xE3\x80"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(extract_action_name(text), want) << text;
}

TEST(ActivitySpan, MostFrequentActionWithFourDistinctRepeats) {
    Events four = {{10, "施放: 寒冰箭(a)"}, {20, "施放: 寒冰箭(b)"}, {20.0000001, "施放: 寒冰箭"}, {30, "施放: 寒冰箭"}};
    EXPECT_FALSE(find_activity_span(four, 99));
    Events five = four;
    five.push_back({45, "施放: 寒冰箭"});
    five.push_back({std::numeric_limits<double>::quiet_NaN(), "施放: 寒冰箭"});
    five.push_back({5, "击杀: axe"});
    const auto span = find_activity_span(five, 99);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->spell, "寒冰箭");
    EXPECT_EQ(span->first, 10);
    EXPECT_EQ(span->last, 45);
    EXPECT_EQ(span->gap_min, 10);
    EXPECT_EQ(span->gap_max, 15);
    EXPECT_EQ(span->distinct, 4u);
    EXPECT_EQ(activity_span_to_json(*span).dump(),
              R"({"spell":"寒冰箭","first":10.0,"last":45.0,"stop":99.0,"gapMin":10.0,"gapMax":15.0})");
}

TEST(ActivitySpan, TiesAndChoiceBeforeMerging) {
    Events tie;
    for (int i = 0; i < 5; ++i) {
        tie.push_back({i * 10.0, "施放: A"});
        tie.push_back({i * 10.0 + 1, "施放: B"});
    }
    EXPECT_EQ(find_activity_span(tie, 0)->spell, "B");
    // The most frequent action has only two distinct times: nothing, though B has four.
    Events chosen = {{1, "施放: A"}, {1, "施放: A"}, {1, "施放: A"}, {2, "施放: A"}, {2, "施放: A"},
                     {1, "施放: B"}, {2, "施放: B"}, {3, "施放: B"}, {4, "施放: B"}};
    EXPECT_FALSE(find_activity_span(chosen, 0));
}

TEST(ActivitySpan, RunsOfOneNameAndNamesThatShareBytes) {
    // Events of one name in a row share one list; a name that only begins like the one
    // before (or is a part of it) is a name of its own.
    const struct {
        Events events;
        std::optional<std::string> spell;
        std::size_t distinct;
    } cases[] = {
        {{{1, "施放: 寒冰箭(a)"}, {2, "施放: 寒冰箭（b）"}, {3, "施放: 寒冰"}, {4, "施放: 寒冰箭"},
          {5, "施放: 寒冰箭箭"}, {6, "开启大招: 寒冰箭【c】"}, {7, "施放: 寒冰"}, {8, "施放: 寒冰"},
          {9, "施放: 寒冰"}, {10, "施放: 寒冰"}},
         "寒冰", 5},
        {{{1, "施放: A"}, {2, "施放: AB"}, {3, "施放: A"}, {4, "施放: AB"}, {5, "施放: AB"}, {6, "施放: A"},
          {7, "击杀: A"}, {8, "施放: AB"}},
         "AB", 4},
        {{{1, "施放: A"}, {2, "施放: A"}, {3, "施放: B"}, {4, "施放: A"}, {5, "施放: B"}, {6, "施放: B"}}, std::nullopt, 0},
    };
    // Past sixteen names the names are found by hash: those listed before and those after.
    Events many;
    for (int k = 0; k < 20; ++k) many.push_back({static_cast<double>(k), "施放: N" + std::to_string(k)});
    for (int k = 0; k < 20; ++k) many.push_back({100.0 + k, "施放: N" + std::to_string(k % 3 == 0 ? 5 : 18)});
    const auto span = find_activity_span(many, 0);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->spell, "N18");  // 14 of N18 against 8 of N5
    EXPECT_EQ(span->distinct, 14u);
    many.push_back({300, "施放: N5"});
    for (int k = 0; k < 6; ++k) many.push_back({400.0 + k, "施放: N5"});
    EXPECT_EQ(find_activity_span(many, 0)->spell, "N5");
    for (const auto& c : cases) {
        const auto span = find_activity_span(c.events, 0);
        ASSERT_EQ(span.has_value(), c.spell.has_value());
        if (!span) continue;
        EXPECT_EQ(span->spell, *c.spell);
        EXPECT_EQ(span->distinct, c.distinct);
    }
}

}  // namespace
}  // namespace velkaro::analysis
