#include "director/rules/numerals.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

namespace velkaro::director {
namespace {

using Opt = std::optional<std::uint32_t>;

struct NumberCase {
    std::string text;
    Opt chinese;  // parse_chinese_number
    Opt count;    // parse_count_word
};

TEST(NumberReaders, BothReadersOverOneTable) {
    const std::vector<NumberCase> cases = {
        {"十", 10, 10},
        {"十五", 15, 15},
        {"二十", 20, 20},
        {"三十五", 35, 35},
        {"二百五", 205, std::nullopt},
        {"五五", 5, std::nullopt},
        {"三零", 0, std::nullopt},
        {"两十两", 22, 22},
        {"十两", 12, 12},
        {"两十", 20, 20},
        {"一百", 100, std::nullopt},
        {"兩百", 200, std::nullopt},
        {"一千零一", 1001, std::nullopt},
        {"一百零五", 105, std::nullopt},
        {"两千三百", 2300, std::nullopt},
        {"百", 100, std::nullopt},
        {"十十", 20, std::nullopt},
        {"3十", std::nullopt, std::nullopt},
        {"+42", 42, 42},
        {"007", 7, 7},
        {"-42", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", std::nullopt, std::nullopt},
        {"四十二亿", std::nullopt, std::nullopt},
        {"一二三四", 4, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"万", std::nullopt, std::nullopt},
        {"〇", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_chinese_number(c.text), c.chinese) << c.text;
        EXPECT_EQ(parse_count_word(c.text), c.count) << c.text;
    }
    // Thousands over the 32-bit range overflow instead of wrapping.
    std::string big;
    for (int i = 0; i < 480000; ++i) big += "九千";
    EXPECT_EQ(parse_chinese_number(big), std::nullopt);
}

TEST(DeathCount, DecimalIn64BitsAndTenForms) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"十", 10}, {"三十", 30}, {"十三", 13}, {"三十五", 35}, {"两", 2}, {"+7", 7},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", std::nullopt},
        {"-7", std::nullopt}, {"", std::nullopt}, {"三十五个", std::nullopt}, {"十十", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_death_count(text), want) << text;
}

TEST(ChineseNumberText, Table) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "零"}, {7, "七"}, {10, "十"}, {15, "十五"}, {20, "二十"}, {21, "二十一"}, {99, "九十九"}, {100, "100"}};
    for (const auto& [v, want] : cases) {
        EXPECT_EQ(chinese_number_text(v), want) << v;
        if (v < 100) EXPECT_EQ(parse_chinese_number(want), v) << want;
    }
}

TEST(CountNumeralReplacement, OrdinalKeepsErPlainTwoIsLiang) {
    auto re = Regex::compile(R"((第)?([0-9]+)(个))");
    ASSERT_TRUE(re);
    auto plain = re->find("拿了3个");
    auto ordinal = re->find("第3个");
    ASSERT_TRUE(plain && ordinal);
    EXPECT_EQ(count_numeral_replacement(2, *plain), "两个");
    EXPECT_EQ(count_numeral_replacement(2, *ordinal), "第二个");
    EXPECT_EQ(count_numeral_replacement(10, *plain), "十个");
}

TEST(Collectors, NumbersChineseNumbersAndCounts) {
    auto nums = Regex::compile(R"(<([^>]*)>)");
    ASSERT_TRUE(nums);
    EXPECT_EQ(collect_regex_numbers(*nums, "<3> <x> <+5>"), (std::vector<std::uint32_t>{3, 5}));

    auto cn = Regex::compile(R"(([零一二两三四五六七八九十百]+|[0-9]+)(%)?点)");
    ASSERT_TRUE(cn);
    EXPECT_EQ(collect_regex_chinese_numbers(*cn, "九十八点 50%点 二百五点"), (std::vector<std::uint32_t>{98, 205}));

    auto counts = Regex::compile(R"(([0-9三]+)(个|只))");
    ASSERT_TRUE(counts);
    const std::vector<std::pair<double, std::string>> items = {
        {1.5, "拿到3个然后5只"}, {2.0, "三个"}, {3.0, "没有"}, {4.0, "12只"}};
    const auto got = collect_regex_counts(*counts, items);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].digits, "3个");
    EXPECT_EQ(got[0].numeral, "三个");
    EXPECT_EQ(got[0].t, 1.5);
    EXPECT_EQ(got[1].digits, "12只");
    EXPECT_EQ(got[1].numeral, "十二只");
}

TEST(ItemMentions, LongestSuffixAndLastChars) {
    EXPECT_EQ(longest_mentioned_suffix("坚韧戒指", "这个戒指不错"), std::make_pair(true, std::size_t{2}));
    EXPECT_EQ(longest_mentioned_suffix("坚韧戒指", "拿到坚韧戒指了"), std::make_pair(true, std::size_t{4}));
    EXPECT_EQ(longest_mentioned_suffix("坚韧戒指", "韧戒指"), std::make_pair(true, std::size_t{3}));
    EXPECT_EQ(longest_mentioned_suffix("剑", "剑"), std::make_pair(false, std::size_t{0}));
    EXPECT_EQ(longest_mentioned_suffix("长剑", "剑很好"), std::make_pair(false, std::size_t{2}));
    EXPECT_EQ(longest_mentioned_suffix("长剑", "长剑"), std::make_pair(true, std::size_t{2}));
    EXPECT_EQ(last_chars_reversed("abc", 2), (std::vector<char32_t>{U'c', U'b'}));
    EXPECT_EQ(last_chars_reversed("abc", 5), (std::vector<char32_t>{U'c', U'b', U'a'}));
    EXPECT_TRUE(last_chars_reversed("", 3).empty());
}

FoundNumber found_in(const std::string& text, const std::string& digits) {
    const auto at = text.find(digits);
    return {at, static_cast<std::uint32_t>(std::stoul(digits)), at + digits.size()};
}

TEST(OutsideTimePhrase, MarksAfterAndBefore) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"5秒前打了", true},   // the mark must be the first character after the number
        {"5前打了", false},
        {"5 后打了", false},
        {"30以内", false},
        {"还剩 2", false},
        {"距5码", false},
        {"剩余3个", true},
        {"7个人", true},
        {"", true},
    };
    for (const auto& [text, want] : cases) {
        if (text.empty()) continue;
        std::string digits;
        for (char c : text)
            if (c >= '0' && c <= '9') digits += c;
        EXPECT_EQ(outside_time_phrase(text, found_in(text, digits)), want) << text;
    }
    EXPECT_TRUE(numbers_outside_time_phrases("x", {}).empty());
    const std::string text = "3个和5后";
    EXPECT_EQ(numbers_outside_time_phrases(text, {found_in(text, "3"), found_in(text, "5")}),
              (std::vector<std::uint32_t>{3}));
}


TEST(CountNumeral, ScriptsAndLargeCounts) {
    EXPECT_EQ(count_numeral(2, false), "两");
    EXPECT_EQ(count_numeral(2, true), "兩");
    EXPECT_EQ(count_numeral(10, false), "十");
    EXPECT_EQ(count_numeral(11, true), "11");
    EXPECT_EQ(simplify_two_numeral("兩個兩"), "两個两");
}

}  // namespace
}  // namespace velkaro::director
