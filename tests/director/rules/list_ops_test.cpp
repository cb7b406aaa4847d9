#include "director/rules/list_ops.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

namespace velkaro::director {
namespace {

TEST(ListOps, TimesAndSpellNames) {
    EXPECT_EQ(collect_times_in_window({79.9, 80, 100, 110, 110.1, std::nan("")}, 110, 100),
              (std::vector<double>{80, 100, 110}));
    const std::vector<game_parsers::PvpSpellRow> rows = {
        {"Mage", "寒冰箭", "frostbolt", "", ""}, {"any", "饰品", "trinket", "", ""}, {"mage", "火球术", "", "", ""},
        {"Mage", "", "blink", "", ""}};
    EXPECT_EQ(collect_class_spell_names(rows, "Mage"), (std::vector<std::string>{"寒冰箭", "饰品"}));
}

TEST(ListOps, AlnumSequences) {
    const std::vector<std::string> texts = {"a-b c", "a-b-c-d", "！？"};
    EXPECT_EQ(collect_alnum_char_seqs(texts), (std::vector<std::u32string>{U"abcd"}));
    EXPECT_EQ(collect_alnum_char_seqs_b(texts), (std::vector<std::u32string>{U"abc", U"abcd"}));
    EXPECT_EQ(collect_timed_alnum_seqs({{1, "a b"}, {2, "甲乙丙"}}).size(), 1u);
}

TEST(ListOps, NameAndFieldCuts) {
    EXPECT_EQ(collect_colon_tails({{5, "Name: hello (x)"}, {5, "甲"}, {50, "Name: far"}}, 0, 10),
              (std::vector<std::string>{"hello"}));
    EXPECT_EQ(name_cut("施法: 寒冰箭（等级3）【稀有】"), "寒冰箭");
    EXPECT_EQ(collect_colon_fields({{100, "a:bc:d"}, {100, "ab【x】"}, {100.05, "x：yz"}, {100.06, "x：late"}, {84.9, "old"}},
                                   100),
              (std::vector<std::string>{"bc", "ab", "yz"}));
}

TEST(ListOps, EventsNamesAndIndices) {
    const std::vector<TimedText> events = {{85, "击杀 霍格"}, {108, "霍格 逃跑"}, {108.1, "霍格"}, {90, "别的"}};
    EXPECT_EQ(collect_event_times_mentioning(events, 100, {"霍格"}), (std::vector<double>{85, 108}));
    EXPECT_TRUE(collect_event_times_mentioning(events, 100, {}).empty());
    const std::vector<std::string_view> clauses = {"甲，", "乙，", "丙。"};
    EXPECT_TRUE(collect_clause_indices_mentioning(clauses, {}, 0, 3).empty());
    EXPECT_EQ(collect_clause_indices_mentioning(clauses, {""}, 1, 3), (std::vector<std::size_t>{1, 2}));
    std::unordered_map<std::string, int> map = {{"Frost", 1}, {"Frostbolt", 2}, {"Fire", 3}};
    auto found = find_entries_named_in(map, "cast Frostbolt now");
    EXPECT_EQ(found.size(), 2u);
    drop_contained_names(found, {"Frost", "Frostbolt"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->first, "Frostbolt");
    auto same = find_entries_named_in(map, "Frost");
    drop_contained_names(same, {"Frost", "Frost"});
    EXPECT_EQ(same.size(), 1u);
}

TEST(ListOps, NumeralForms) {
    EXPECT_EQ(normalize_cjk_numerals("打了三十二下，两次！AbC"), "打了3十2下2次AbC");
    EXPECT_EQ(long_numeral_form_of("一二三"), std::nullopt);
    EXPECT_EQ(collect_numeral_normalized_texts({"一二三", "一二三四"}), (std::vector<std::string>{"1234"}));
}

// The two pattern lists on pieces as the sentence filters hand them over (lower-cased,
// letters, digits and spaces only): what each must catch, and what it must leave.
TEST(ClauseTests, PatternListsCatchTheirClaims) {
    const auto drop = matches_any_pattern();
    const std::vector<std::pair<std::string_view, bool>> claims = {
        {"这是全服首杀", true},          {"国服第一的操作", true},        {"排行榜第一", true},
        {"刷新了世界纪录", true},        {"首次单刷成功", true},          {"头一回就通关", true},
        {"百分之百掉落", true},          {"爆率是百分之百", true},        {"这个boss必掉坐骑", true},
        {"稳出橙装", true},              {"三连胜", true},                {"12连杀", true},
        {"a guaranteed drop", true},     {"this is a server first", true}, {"world first kill", true},
        {"best in the world", true},     {"a kill streak of 7", true},    {"史上最强的一刀", true},
        {"普通的一句", false},           {"我们打了第一只怪", false},     {"这次掉了一件装备", false},
        {"first time here", false},      {"the drop was nice", false},    {"服务器有点卡", false},
    };
    for (const auto& [piece, caught] : claims) EXPECT_EQ(drop(piece), caught) << piece;

    const auto facts = pattern_claim_not_conditional();
    const std::vector<std::pair<std::string_view, bool>> rules = {
        {"冷却是30秒", true},            {"冷卻只有十秒", true},          {"cd就20", true},
        {"冷却缩短到5", true},           {"30秒的冷却", true},            {"每10秒就能放一次", true},
        {"伤害提高了20", true},          {"暴击率提升15", true},          {"40码的射程", true},
        {"持续8秒", true},               {"眩晕3秒", true},               {"30 second cooldown", true},
        {"the cooldown is only 30", true}, {"on a 2 minute cooldown", true}, {"it deals 5000", true},
        {"lasts for 6 seconds", true},   {"a 40 yard range", true},
        {"冷却好了", false},             {"打了30秒", false},             {"伤害很高", false},
        {"cooldown is up", false},       {"it lasts a while", false},     {"we waited 30 seconds", false},
    };
    for (const auto& [piece, caught] : rules) EXPECT_EQ(facts(piece), caught) << piece;
    // the guards still stand before the patterns
    EXPECT_FALSE(facts("眩晕3秒", std::string_view("如果被控")));
    EXPECT_FALSE(facts("the cooldown is only 30", std::string_view("once you learn it")));
}

TEST(ClauseTests, ConditionalAndInterfaceWords) {
    auto test = pattern_claim_not_conditional();
    const std::string claim = "冷却是30秒";
    ASSERT_TRUE(test(claim));
    EXPECT_FALSE(test("进度条上冷却是30秒"));
    EXPECT_TRUE(test(claim, std::string_view("if")));
    EXPECT_FALSE(test(claim, std::string_view("if x")));
    EXPECT_TRUE(test(claim, std::string_view("when")));
    EXPECT_FALSE(test(claim, std::string_view("when it")));
    EXPECT_FALSE(test(claim, std::string_view("拿到的")));
    EXPECT_FALSE(test(claim, std::string_view("的")));
    EXPECT_FALSE(test(claim, std::string_view("如果打")));
    EXPECT_FALSE(test(claim, std::string_view("如果")));  // 6 bytes: long enough to block
    EXPECT_FALSE(test("没有数字"));
    EXPECT_TRUE(matches_any_pattern()("这是全服首杀"));
    EXPECT_FALSE(matches_any_pattern()("普通的一句"));
    EXPECT_TRUE(mentions_listed_phrase("We are ABOUT TO pull"));
    EXPECT_FALSE(keyword_with_pattern_or_word("拿到了"));
    EXPECT_TRUE(keyword_with_pattern_or_word("任务拿到了"));
    EXPECT_TRUE(keyword_with_pattern_or_word("任务已经拿到"));
}

}  // namespace
}  // namespace velkaro::director
