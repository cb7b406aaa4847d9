#include "director/rules/checks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

namespace velkaro::director {
namespace {

struct ClaimCase {
    std::string clause;
    std::uint64_t count;
    bool flagged;
    std::string rewritten;  // what the rewrite gives for counts 0..10
};

TEST(FlagCaptureClaim, PredicateAndRewriteTable) {
    const std::vector<ClaimCase> cases = {
        {"我们拿下了三面旗，", 3, false, "我们拿下了三面旗，"},
        {"我们拿下了三面旗，", 2, true, "我们拿下了两面旗，"},
        {"我们拿下了三面旗，", 5, false, "我们拿下了三面旗，"},
        {"这是第三次夺旗！", 4, true, "这是第四次夺旗！"},
        {"这是第三次夺旗！", 3, false, "这是第三次夺旗！"},
        {"这是第3次夺旗", 0, true, "这是第零次夺旗"},
        {"一共5面旗", 0, true, "一共零面旗"},
        {"十二面旗", 11, true, "十二面旗"},   // 12 > 11; beyond the rewrite's numerals
        {"十两面旗", 12, false, "十两面旗"},
        {"十面旗", 9, true, "九面旗"},
        {"二十面旗", 0, false, "二十面旗"},    // not a numeral the check reads
        {"三十一面旗", 0, false, "三十一面旗"},
        {"+4面旗", 3, true, "三面旗"},
        {"99999999999999999999面旗", 0, false, "99999999999999999999面旗"},
        // a capture word without 旗 is never judged, whatever the number
        {"我们占领了3个据点", 0, false, "我们占领了3个据点"},
        // no capture word: the pattern alone decides
        {"守住了4面旗", 1, true, "守住了一面旗"},
        // only the first claim counts
        {"第二次夺旗，共三面旗", 2, false, "第二次夺旗，共三面旗"},
        {"第一次夺旗，共三面旗", 2, true, "第二次夺旗，共三面旗"},
        {"普通的一句话。", 0, false, "普通的一句话。"},
    };
    const Regex& re = capture_claim_pattern();
    for (const auto& c : cases) {
        EXPECT_EQ(flag_capture_claim_check(c.clause, re, c.count), c.flagged) << c.clause << " / " << c.count;
        if (c.count <= 10) EXPECT_EQ(rewrite_capture_claim(c.clause, re, c.count), c.rewritten) << c.clause;
    }
}

TEST(CjkDigitValue, DigitsAndTwo) {
    EXPECT_EQ(cjk_digit_value(U'零'), 0u);
    EXPECT_EQ(cjk_digit_value(U'九'), 9u);
    EXPECT_EQ(cjk_digit_value(U'两'), 2u);
    EXPECT_EQ(cjk_digit_value(U'兩'), 2u);
    EXPECT_FALSE(cjk_digit_value(U'十'));
    EXPECT_FALSE(cjk_digit_value(U'a'));
}

TEST(EvidenceItemPriority, RulesInOrder) {
    struct Case {
        std::string kind, text;
        int want;
    };
    const std::vector<Case> cases = {
        {"flag", "", 5},
        {"kill", "路过", 5},
        {"written", "", 4},
        {"heal", "击败首领：老鼠王", 4},
        {"heal", "", 2},
        {"Kill", "", 1},
        {"", "", 1},
        {"x", "终于夺得了旗帜", 4},
        {"x", "完成任务目标了", 4},
        {"x", "他拾取了物品", 3},
        {"x", "路过小镇", 2},
        {"typed", "小镇", 2},
        {"x", "击败", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(evidence_item_priority(c.kind, c.text), c.want) << c.kind << "/" << c.text;
}

TEST(NormalizeClauseText, KeepsLettersDigitsSpacesApostrophes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"follow-up", "followup"},
        {"Two  spaces ", "two spaces"},
        {"don't", "don't"},
        {"don\u2019t", "dont"},
        {"a\tb\nc", "abc"},
        {"\u00a0x\u3000y", "xy"},
        {"我们赢了，真好！", "我们赢了真好"},
        {"\u039f\u0394\u039f\u03a3 \u03a3A", "\u03bf\u03b4\u03bf\u03c2 \u03c3a"},
        {"Ⅻ ½ ٣", "ⅻ ½ ٣"},
        {"!!! ...", ""},
        {"\xff\xfe" "ab", "ab"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_clause_text(in), want) << in;
}

TEST(FlagPiecesWithContext, ContextOnlyWithinASentence) {
    std::vector<SentencePiece> pieces = {
        {"First", "，"}, {"Second", "。"}, {"Third", ",!"}, {"Fourth", "—"}, {"!!", ""}, {"Last", ""}};
    std::vector<std::string> seen;
    auto flags = flag_pieces_with_context(pieces, [&](std::string_view cur, std::optional<std::string_view> ctx) {
        seen.push_back(std::string(cur) + "|" + (ctx ? std::string(*ctx) : std::string("-")));
        return ctx.has_value();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"first|-", "second|first", "third|-", "fourth|-", "last|"}));
    EXPECT_EQ(flags, (std::vector<bool>{false, true, false, false, false, true}));
}

TEST(ClauseQuotesUnlistedNumber, Table) {
    auto a = Regex::compile(R"(「([^」]*)」)");
    auto b = Regex::compile(R"(打出(\S+?)点)");
    ASSERT_TRUE(a && b);
    struct Case {
        std::string clause;
        std::vector<std::int32_t> allowed;
        bool want;
    };
    const std::vector<Case> cases = {
        {"他喊「7」", {}, false},
        {"他喊「12」", {12}, false},
        {"他喊「12」", {13}, true},
        {"他喊「十五」", {15}, false},
        {"他喊「十五」", {}, true},
        {"他喊「好的」", {}, true},
        {"他喊「好」", {}, false},
        {"他喊「」", {}, false},
        {"他喊「7」，打出99点", {}, true},
        {"没有引用", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(clause_quotes_unlisted_number(c.clause, *a, *b, c.allowed), c.want) << c.clause;
    EXPECT_EQ(flag_unknown_number_mentions({"「12」", "「3」"}, *a, *b, {}), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace velkaro::director
