#include "director/rules/claims.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

namespace velkaro::director {
namespace {

struct DeathCase {
    const char* name;
    std::vector<std::string> narrations;  // segments at 100, 200, ... each 5 s long
    std::vector<double> deaths;           // offsets from the first segment's start
    std::vector<double> kills;
    std::vector<std::string> want;        // narration after the rule, "-" when the segment left the plan
};

class DeathClaims : public ::testing::TestWithParam<DeathCase> {};

TEST_P(DeathClaims, AgainstDeathAndKillTimes) {
    const auto& c = GetParam();
    std::vector<DirSeg> segs;
    for (std::size_t i = 0; i < c.narrations.size(); ++i)
        segs.push_back(new_dir_seg(100 + 100.0 * static_cast<double>(i), 105 + 100.0 * static_cast<double>(i),
                                   c.narrations[i]));
    std::vector<double> deaths, kills;
    for (double d : c.deaths) deaths.push_back(100 + d);
    for (double k : c.kills) kills.push_back(100 + k);
    const auto before = segs;
    const auto notes = apply_death_claim_rules(segs, deaths, kills);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (c.want[i] == "-") {
            EXPECT_FALSE(segs[i].keep) << i;
            EXPECT_EQ(segs[i].narration, before[i].narration) << i;
        } else {
            EXPECT_TRUE(segs[i].keep) << i;
            EXPECT_EQ(segs[i].narration, c.want[i]) << i;
        }
        if (!segs[i].keep || segs[i].narration != before[i].narration) ++changed;
    }
    EXPECT_EQ(notes.size(), changed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeathClaims,
    ::testing::Values(
        DeathCase{"no_deaths_death_phrase_goes", {"冲进去了。我死了。"}, {}, {}, {"冲进去了。"}},
        DeathCase{"no_deaths_kill_nearby_keeps", {"冲进去了。我死了。"}, {}, {-5}, {"冲进去了。我死了。"}},
        DeathCase{"kill_too_early_does_not_help", {"冲进去了。我死了。"}, {}, {-9}, {"冲进去了。"}},
        DeathCase{"after_death_without_recent_goes", {"跑尸回来继续打。"}, {}, {}, {"-"}},
        DeathCase{"after_death_with_recent_stays", {"跑尸回来继续打。"}, {-60}, {}, {"跑尸回来继续打。"}},
        DeathCase{"near_at_start_minus_8", {"我死了，继续打。"}, {-8}, {}, {"我死了，继续打。"}},
        DeathCase{"near_at_end_plus_8", {"我死了，继续打。"}, {13}, {}, {"我死了，继续打。"}},
        DeathCase{"beyond_end_plus_8", {"我死了，继续打。好吧。"}, {13.5}, {}, {"好吧。"}},
        DeathCase{"early_window_unclaimed", {"我死了，继续打。"}, {-8.5}, {}, {"我死了，继续打。"}},
        DeathCase{"kill_ignored_with_near_death", {"我死了，继续打。"}, {-2}, {-1}, {"我死了，继续打。"}},
        DeathCase{"same_death_claimed_twice", {"我死了。", "刚才我又死了。再来。"}, {3}, {}, {"我死了。", "再来。"}},
        DeathCase{"early_window_of_a_later_segment", {"打得不错。", "我死了。"}, {88}, {}, {"打得不错。", "我死了。"}},
        DeathCase{"own_count_above_so_far", {"我已经死了三次，好惨啊。"}, {1, 2}, {}, {"-"}},
        DeathCase{"own_count_at_so_far_stays", {"我死了两次，好惨啊。"}, {1, 2}, {}, {"我死了两次，好惨啊。"}},
        DeathCase{"ordinal_in_death_talk_differs",
                  {"又死了，这是第二次了。好吧好吧。"}, {-50, -40, 2}, {}, {"又死了，好吧好吧。"}},
        DeathCase{"ordinal_in_death_talk_matches",
                  {"又死了，这是第三次了。好吧好吧。"}, {-50, -40, 2}, {}, {"又死了，这是第三次了。好吧好吧。"}},
        DeathCase{"survival_word_with_near_death", {"活了下来。打得好。"}, {2}, {}, {"打得好。"}},
        DeathCase{"exempt_clause_stays", {"差点死了，继续打。"}, {}, {}, {"差点死了，继续打。"}},
        DeathCase{"masked_word_is_no_death", {"卡在死角了。"}, {}, {}, {"卡在死角了。"}},
        DeathCase{"flag_talk_counts_only_own", {"拿到第三面旗，我死了两次。"}, {1, 2}, {}, {"拿到第三面旗，我死了两次。"}},
        DeathCase{"active_voice_stays", {"我死了之前先杀了他。"}, {}, {}, {"我死了之前先杀了他。"}},
        DeathCase{"short_rest_with_end_mark_stays", {"我死了。快跑。"}, {}, {}, {"快跑。"}},
        DeathCase{"short_latin_rest_goes", {"我死了。ok."}, {}, {}, {"-"}},
        DeathCase{"blank_and_muted_untouched", {"   "}, {}, {}, {"   "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeathClaims, MutedSegmentClaimsNothing) {
    std::vector<DirSeg> segs = {new_dir_seg(100, 105, "我死了。"), new_dir_seg(101, 106, "我死了。")};
    segs[0].keep = false;
    const auto notes = apply_death_claim_rules(segs, {102}, {});
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(segs[1].narration, "我死了。");
}

TEST(ActiveAndSentHome, Table) {
    EXPECT_FALSE(mentions_active_phrase("他被我们杀了"));
    EXPECT_TRUE(mentions_active_phrase("我们杀了他，被追"));
    EXPECT_TRUE(mentions_active_phrase("杀了他"));
    EXPECT_TRUE(mentions_active_phrase("先杀了一个，被反杀了"));  // the earliest occurrence decides
    EXPECT_FALSE(mentions_active_phrase("什么也没有"));

    EXPECT_FALSE(check_sent_home_claims("直接送他回老家了"));
    EXPECT_FALSE(check_sent_home_claims("被打回老家"));
    EXPECT_FALSE(check_sent_home_claims("差点打回老家"));
    EXPECT_TRUE(check_sent_home_claims("打回老家，差点"));
    EXPECT_TRUE(check_sent_home_claims("把他打回了泉边"));
    EXPECT_TRUE(check_sent_home_claims("又逼回去"));
    EXPECT_FALSE(check_sent_home_claims("逼回去"));
    EXPECT_FALSE(check_sent_home_claims(""));
}

// A narration the pre-check passes over has no piece that is a claim: every piece of these
// texts, claims, actions, markers and blockers in all orders, is checked.
TEST(ActiveAndSentHome, PreCheckKeepsEveryNarrationWithAClaimingPiece) {
    const std::pair<std::string, bool> cases[] = {
        {"打回老家，差点", true}, {"把他打回了泉边", true}, {"又逼回去", true},    {"劝退，终于", true},
        {"差点打回老家了", true}, {"他回老家了", true},     {"逼回去", false},     {"成功逼", false},
        {"一套带走", false},      {"送他回城", false},       {"打回", false},       {"", false}};
    for (const auto& [text, may] : cases) {
        EXPECT_EQ(may_hold_sent_home_claim(text), may) << text;
        for (std::size_t a = 0; a < text.size(); ++a)
            for (std::size_t b = a; b <= text.size(); ++b)
                if (check_sent_home_claims(std::string_view(text).substr(a, b - a)))
                    ASSERT_TRUE(may) << text << " [" << a << ", " << b << ")";
    }
}

TEST(RebuildClausesWithRewrites, OnlyWhollyInsideRewrites) {
    const std::string text = "甲30%，乙40%。";
    const std::vector<std::string_view> clauses = {std::string_view(text).substr(0, 9),
                                                   std::string_view(text).substr(9)};
    const std::vector<TextRewrite> rewrites = {{3, 6, "5%"}, {12, 15, "9%"}, {7, 10, "X"}};
    const auto got = rebuild_clauses_with_rewrites(clauses, text, rewrites);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "甲5%，");
    EXPECT_EQ(got[1], "乙9%。");
    const std::string other = "外面";
    EXPECT_EQ(rebuild_clauses_with_rewrites({other}, text, rewrites)[0], "外面");
}

TEST(PercentClaimReading, SixForms) {
    struct Row {
        std::string text;
        std::uint32_t value, tolerance;
        bool explicit_number, digits;
    };
    const std::vector<Row> rows = {
        {"30%", 30, 3, true, true},      {"百分之三十", 30, 3, true, false}, {"三成", 30, 6, false, false},
        {"三成半", 35, 3, false, false}, {"三成多", 34, 6, false, false},   {"三成五", 35, 3, false, false},
        {"四分之三", 75, 8, false, false}, {"三分之二", 67, 8, false, false}, {"三分之一", 33, 8, false, false},
        {"一半", 50, 8, false, false},
    };
    for (const auto& r : rows) {
        const auto v = narration_claim_values("还剩" + r.text + "。");
        ASSERT_EQ(v.size(), 1u) << r.text;
        EXPECT_EQ(v[0], r.value) << r.text;
    }
    EXPECT_TRUE(narration_claim_values("99999999999%").empty());
}

struct PercentCase {
    const char* name;
    std::string narration;
    std::vector<std::string> notes;  // all at the segment's start
    std::string want;                // "-" when the segment left the plan
    std::size_t note_count;
};

class PercentClaims : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentClaims, AgainstReviewNotes) {
    const auto& c = GetParam();
    std::vector<DirSeg> segs = {new_dir_seg(50, 55, c.narration)};
    std::vector<std::pair<double, std::string>> notes;
    for (const auto& n : c.notes) notes.emplace_back(50, n);
    const auto out = check_percent_claims(segs, notes);
    if (c.want == "-") {
        EXPECT_FALSE(segs[0].keep);
        EXPECT_EQ(segs[0].narration, c.narration);
    } else {
        EXPECT_TRUE(segs[0].keep);
        EXPECT_EQ(segs[0].narration, c.want);
    }
    EXPECT_EQ(out.size(), c.note_count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PercentClaims,
    ::testing::Values(
        PercentCase{"no_amount_untouched", "刺骨打完还剩六成。", {"还剩30%"}, "刺骨打完还剩六成。", 0},
        PercentCase{"misleading_remaining", "刺骨打完还剩三成。后面继续输出打满伤害。", {"60%→30%"},
                    "后面继续输出打满伤害。", 2},
        PercentCase{"misleading_too_short", "刺骨打完还剩三成。", {"60%→30%"}, "-", 2},
        PercentCase{"before_above_94_keeps", "刺骨打完还剩三成。", {"98%→30%"}, "刺骨打完还剩三成。", 0},
        PercentCase{"before_stated_elsewhere_keeps", "刺骨打完还剩三成，之前是六成。", {"60%→30%"},
                    "刺骨打完还剩三成，之前是六成。", 0},
        PercentCase{"rewrite_tenths", "刺骨打完还剩六成。", {"60%→30%"}, "刺骨打完还剩三成。", 1},
        PercentCase{"rewrite_digits", "刺骨打完还剩60%。", {"60%→30%"}, "刺骨打完还剩30%。", 1},
        PercentCase{"rewrite_twenties", "刺骨打完还剩五成。", {"50%→20%"}, "刺骨打完还剩两成。", 1},
        PercentCase{"rewrite_from_complement", "刺骨打完还剩三成。", {"还剩70%", "造成12%"}, "刺骨打完还剩七成。", 1},
        PercentCase{"after_context_plain_check", "还剩三成的时候按下去。", {"60%→30%"}, "还剩三成的时候按下去。", 0},
        PercentCase{"explicit_backed", "打掉了百分之四十。", {"造成38%"}, "打掉了百分之四十。", 0},
        PercentCase{"explicit_unbacked_goes", "打掉了百分之四十。", {"造成30%"}, "-", 1},
        PercentCase{"hundred_never_judged", "打掉了100%。", {"造成30%"}, "打掉了100%。", 0},
        // A capture that does not read is no evidence: the claim is not judged against 0.
        PercentCase{"unreadable_capture_skipped", "打掉了百分之四十。", {"损失99999999999%"}, "打掉了百分之四十。",
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PercentClaims, WindowHeldAndOpener) {
    const std::vector<std::pair<double, std::string>> notes = {{34, "造成30%"}};
    std::vector<DirSeg> segs = {new_dir_seg(50, 55, "打掉了百分之四十。"), new_dir_seg(49, 55, "打掉了百分之四十。"),
                                new_dir_seg(49, 55, "打掉了百分之四十。"), new_dir_seg(49, 55, "打掉了百分之四十。")};
    segs[2].set_extra(hold_key(), Json(true));
    segs[3].set_extra("opener", Json(true));
    check_percent_claims(segs, notes);
    EXPECT_TRUE(segs[0].keep);   // 34 < 50 − 15: outside the window
    EXPECT_FALSE(segs[1].keep);  // 34 = 49 − 15: inside
    EXPECT_TRUE(segs[2].keep);
    EXPECT_TRUE(segs[3].keep);
    EXPECT_EQ(notes_in_window(notes, 30, std::nan("")).size(), 1u);
    EXPECT_EQ(pairs_near_value({{60, 30}, {90, 40}, {50, 27}}, 30, 3),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{60, 30}, {50, 27}}));
}

}  // namespace
}  // namespace velkaro::director
