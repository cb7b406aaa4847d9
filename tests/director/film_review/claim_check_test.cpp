#include "director/film_review/claim_check.h"

#include <gtest/gtest.h>

#include "director/film_review/film_review.h"

namespace velkaro::film_review {
namespace {

std::vector<std::pair<double, std::string>> numbers(std::string_view claim) {
    std::vector<std::pair<double, std::string>> out;
    for (const auto& n : extract_claim_numbers(claim))
        out.emplace_back(n.value, std::string(n.percent ? "%" : "") + (n.remaining ? "r" : ""));
    return out;
}

TEST(ClaimNumbers, ArabicAndChineseNumerals) {
    using V = std::vector<std::pair<double, std::string>>;
    const std::vector<std::pair<const char*, V>> cases = {
        {"杀了3个", {{3, ""}}},
        {"还差3个", {{3, "r"}}},
        {"第3次", {}},
        {"3/5", {}},
        {"一下", {}},
        {"一个", {{1, ""}}},
        {"这一个", {}},
        {"百分之三十", {{30, "%"}}},
        {"三成", {{30, "%"}}},
        {"七成五", {{75, "%"}}},
        {"二十三个人", {{23, ""}}},
        {"一百零五", {{105, ""}}},
        {"十五", {{15, ""}}},
        {"40%的胜率", {{40, "%"}}},
        {"打了12.5秒,剩两个", {{12.5, ""}, {2, "r"}}},
        {"五颗星", {{5, ""}}},
        {"两次", {}},  // 次 is only a wide measure word
        {"三次", {{3, ""}}},
        {"第二十关", {}},
        {"version 1.2.", {{1.2, ""}}},
    };
    for (const auto& [claim, want] : cases) EXPECT_EQ(numbers(claim), want) << claim;
}

TEST(ClaimWords, ContentWordsAndEditDistance) {
    EXPECT_FALSE(shares_content_word("我们现在去", "现在出发"));
    EXPECT_TRUE(shares_content_word("我们现在去", "我们走"));
    EXPECT_TRUE(shares_content_word("kill the boss", "The BOSS fight"));
    EXPECT_FALSE(shares_content_word("go 12 ab", "GO 12 AB"));  // runs under three or without a letter
    EXPECT_TRUE(shares_content_word("Level12 now", "level12"));
    const std::vector<std::tuple<std::u32string, std::u32string, std::size_t>> dist = {
        {U"kitten", U"sitting", 3}, {U"", U"abc", 3}, {U"level12", U"level13", 1}, {U"杀了5个", U"杀了3个", 1}, {U"same", U"same", 0}};
    for (const auto& [a, b, d] : dist) EXPECT_EQ(char_edit_distance(a, b), d);
    EXPECT_EQ(compact_key("The BOSS, 第3关!"), "theboss第3关");
}

TEST(ClaimEvidence, Verdicts) {
    struct Case {
        const char* name;
        const char* line;
        const char* claim;
        const char* record;
        const char* facts;
        std::optional<EvidenceVerdict> want;
    };
    using enum EvidenceVerdict;
    const std::vector<Case> cases = {
        {"number contradicted", "我们杀了3个敌人", "杀了3个", "杀了5个敌人", "EVENTS: 杀了5个敌人", Conflict},
        {"near miss", "我们杀了3个敌人", "杀了3个", "杀了5个", "EVENTS: 杀了5个敌人", Conflict},
        {"remaining agrees", "任务还差3个", "还差3个", "任务 5/8", "进度 | 任务 5/8; 别的", Agree},
        {"remaining conflicts", "任务还差2个", "还差2个", "任务 5/8", "进度 | 任务 5/8; 别的", Conflict},
        {"percent complement", "胜率40%", "40%", "win 60%", "stats: win 60%", Agree},
        {"time mark removed", "killed 12.5 today", "killed 12.5", "killed 12", "t=12.5 killed 12", Conflict},
        {"level near miss", "at Level13 now", "Level13", "Level12", "player Level12", Conflict},
        {"other script", "我们打了三个", "打了三个", "killed five", "killed five", std::nullopt},
        {"ordinal, shared word", "第3次开团", "第3次", "开团两次", "记录:开团两次", NoNumbers},
        {"ordinal, nothing shared", "第3次进门", "第3次", "拾取物品", "记录:拾取物品", Unrelated},
        {"number agrees", "拿到了五颗星", "五颗星", "拿到 5 星", "结算:拿到 5 星", Agree},
    };
    for (const auto& c : cases) EXPECT_EQ(check_wrong_claim(c.line, c.claim, c.record, c.facts), c.want) << c.name;
    EXPECT_EQ(find_evidence_line("a | b 5/8; c\nd", "b58", "rec"), "b 5/8");
    EXPECT_EQ(find_evidence_line("a | b", "zzz", "rec"), "rec");
}

TEST(ClaimGateRule, EmptyClaimNeverStands) {
    EXPECT_FALSE(claim_gate("invented", "", "", "任何一句", "", "").stands);
    EXPECT_TRUE(claim_gate("invented", "五颗星", "", "拿到了五颗星", "", "").stands);
    EXPECT_FALSE(claim_gate("invented", "五颗星", "", "拿到了五颗星", "结算五颗星", "").stands);
    EXPECT_TRUE(claim_gate("wrong", "三颗星", "五颗星", "拿到了三颗星", "结算五颗星", "").stands);
}

}  // namespace
}  // namespace velkaro::film_review
