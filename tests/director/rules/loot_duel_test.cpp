#include "director/rules/loot_duel.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/clauses.h"

namespace velkaro::director {
namespace {

using U32s = std::vector<std::uint32_t>;

TEST(LootNotes, RollValuesAndEndings) {
    EXPECT_EQ(parse_roll_values("87、45、12"), (U32s{87, 45, 12}));
    EXPECT_EQ(parse_roll_values("87、、12"), (U32s{87, 12}));
    EXPECT_EQ(parse_roll_values("+7"), (U32s{7}));
    for (const char* bad : {"-7", " 7", "7点", "4294967296", "", "+"}) EXPECT_TRUE(parse_roll_values(bad).empty()) << bad;

    const auto won = parse_loot_note(3, "【坚韧戒指】 我的点数：87、45 队友点数：90 选择：需求 获得了物品");
    ASSERT_TRUE(won);
    EXPECT_EQ(won->item, "坚韧戒指");
    EXPECT_EQ(won->own_values, (U32s{87, 45}));
    EXPECT_EQ(won->mate_values, (U32s{90}));
    EXPECT_EQ(won->choice, "需求");
    EXPECT_EQ(won->outcome, LootOutcome::Won);
    EXPECT_FALSE(won->declined);
    const auto declined = parse_loot_note(3, "【坚韧戒指】 放弃了物品");
    ASSERT_TRUE(declined);
    EXPECT_TRUE(declined->declined);
    EXPECT_EQ(declined->outcome, LootOutcome::NotWon);
    EXPECT_EQ(parse_loot_note(3, "【坚韧戒指】 未获得物品")->outcome, LootOutcome::NotWon);
    EXPECT_EQ(parse_loot_note(3, "【坚韧戒指】 获得了物品 ")->outcome, LootOutcome::Unknown);
    const auto bare = parse_loot_note(3, "【坚韧戒指】");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->own_values.empty() && bare->mate_values.empty() && bare->choice.empty());
    EXPECT_TRUE(parse_loot_notes({{1, "没有物品"}, {2, "还是没有"}}).empty());
}

TEST(LootNotes, ClaimedNumbers) {
    const auto c = claimed_roll_numbers("摇出九十八，又roll了1，三点钟到，五点");
    EXPECT_EQ(c.primary, (U32s{98}));  // 1 is below 2
    EXPECT_EQ(c.secondary, (U32s{5}));  // 三点钟 is a time
}

struct LootCase {
    const char* name;
    std::vector<std::string> notes;  // each at time 10
    std::vector<std::string> narrations;
    std::vector<double> starts;
    std::vector<std::string> want;  // "-" for a dropped segment
};

class LootClaims : public ::testing::TestWithParam<LootCase> {};

TEST_P(LootClaims, Table) {
    const auto& c = GetParam();
    std::vector<std::pair<double, std::string>> notes;
    for (const auto& n : c.notes) notes.emplace_back(10, n);
    std::vector<DirSeg> segs;
    for (std::size_t i = 0; i < c.narrations.size(); ++i)
        segs.push_back(new_dir_seg(c.starts[i], c.starts[i] + 2, c.narrations[i]));
    const auto out = check_loot_roll_claims(segs, notes);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (c.want[i] == "-") {
            EXPECT_FALSE(segs[i].keep) << i;
            ++changed;
        } else {
            EXPECT_TRUE(segs[i].keep) << i;
            EXPECT_EQ(segs[i].narration, c.want[i]) << i;
            if (segs[i].narration != c.narrations[i]) ++changed;
        }
    }
    EXPECT_EQ(out.size(), changed);
}

const std::string kLost = "【坚韧戒指】 我的点数：40 队友点数：90 选择：需求 未获得物品";
const std::string kWon = "【坚韧戒指】 我的点数：87 队友点数：90、87 选择：需求 获得了物品";
const std::string kGreed = "【坚韧戒指】 我的点数：40 选择：贪婪 未获得物品";
const std::string kUnknownNoChoice = "【坚韧戒指】 我的点数：40";

INSTANTIATE_TEST_SUITE_P(
    Table, LootClaims,
    ::testing::Values(
        LootCase{"no_notes", {}, {"戒指拿到了。"}, {10}, {"戒指拿到了。"}},
        LootCase{"win_claim_on_lost_roll", {kLost}, {"开始摇点，戒指拿到了。"}, {10},
                 {"开始摇点。戒指点了需求，可惜没拿到。"}},
        LootCase{"whole_narration_replaced", {kLost}, {"戒指拿到了。"}, {10}, {"戒指点了需求，可惜没拿到。"}},
        LootCase{"negation_cancels", {kLost}, {"戒指没拿到了。"}, {10}, {"戒指没拿到了。"}},
        LootCase{"negation_three_before_does_not", {kLost}, {"戒指没有人拿到了。"}, {10}, {"戒指点了需求，可惜没拿到。"}},
        LootCase{"not_won_on_won_roll", {kWon}, {"坚韧戒指还是没拿到。"}, {10}, {"坚韧戒指点需求拿下了！"}},
        LootCase{"greed_told_as_lost", {kGreed}, {"坚韧戒指输了。"}, {10}, {"坚韧戒指这次没拿到。"}},
        LootCase{"points_not_in_record", {kWon}, {"坚韧戒指摇出五十。"}, {10}, {"坚韧戒指点需求拿下了！"}},
        LootCase{"mate_points_as_own", {kWon}, {"坚韧戒指拿到了，摇出九十。"}, {10}, {"坚韧戒指点需求拿下了！"}},
        LootCase{"points_both_own_and_mate", {kWon}, {"坚韧戒指拿到了，摇出八十七。"}, {10},
                 {"坚韧戒指拿到了，摇出八十七。"}},
        LootCase{"other_person_spares_mate_points", {kWon}, {"坚韧戒指拿到了，队友摇出九十。"}, {10},
                 {"坚韧戒指拿到了，队友摇出九十。"}},
        LootCase{"unknown_without_choice_drops", {kUnknownNoChoice}, {"戒指拿到了。"}, {10}, {"-"}},
        LootCase{"follow_up_within_6s_drops", {kLost}, {"戒指掉了。", "这件最后拿到了。"}, {10, 18},
                 {"戒指掉了。", "-"}},
        LootCase{"follow_up_after_6_1s_cleared", {kLost}, {"戒指掉了。", "这件最后拿到了。", "这件最后拿到了。"},
                 {10, 18.1, 19}, {"戒指掉了。", "这件最后拿到了。", "这件最后拿到了。"}},
        LootCase{"tied_mentions_fall_back", {kLost, "【铁戒指】 未获得物品"}, {"戒指拿到了。"}, {30},
                 {"戒指拿到了。"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LootClaims, TiesByTimeAndEvent) {
    const std::vector<std::pair<double, std::string>> notes = {{10, kLost}};
    for (double at : {8.5, 11.5, 11.6}) {
        std::vector<DirSeg> segs = {new_dir_seg(9, 12, "我拿到了。")};
        segs[0].at = at;
        check_loot_roll_claims(segs, notes);
        EXPECT_EQ(segs[0].narration != "我拿到了。", at != 11.6) << at;
    }
    std::vector<DirSeg> ev = {new_dir_seg(9, 12, "我拿到了。")};
    ev[0].ev = "拾取:坚韧戒指";
    check_loot_roll_claims(ev, notes);
    EXPECT_NE(ev[0].narration, "我拿到了。");
    // a line that has moved on to something else is not paired with the roll by time alone
    for (const char* moved_on : {"接下來我拿到了。", "說回任務，我拿到了。", "Moving on, I got it. 我拿到了。"}) {
        std::vector<DirSeg> other = {new_dir_seg(9, 12, moved_on)};
        other[0].at = 10;
        check_loot_roll_claims(other, notes);
        EXPECT_EQ(other[0].narration, moved_on) << moved_on;
    }
    std::vector<DirSeg> neg = {new_dir_seg(9, 12, "我拿到了。")};
    neg[0].at = -1;
    check_loot_roll_claims(neg, {{-1, kLost}});
    EXPECT_EQ(neg[0].narration, "我拿到了。");  // a roll time below zero never ties
}

TEST(DuelPhrases, SpokenOffsetAndWindow) {
    EXPECT_DOUBLE_EQ(estimate_spoken_offset("Nice fight. I won!", "I won"), 2 / 2.6);
    EXPECT_DOUBLE_EQ(estimate_spoken_offset("打得 好，a1我赢了", "我赢了"), 5 / 4.1);
    std::vector<DirSeg> segs = {new_dir_seg(92, 95, "Nice fight. I won!"), new_dir_seg(91.9, 95, "I won!"),
                                new_dir_seg(120, 125, "I won!"), new_dir_seg(120.1, 125, "I won!"),
                                new_dir_seg(100, 110, "one two three four five six seven eight I won"),
                                new_dir_seg(100, 110, "one two three four five six seven I won"),
                                new_dir_seg(100, 110, "I WON")};
    const auto hit = locate_duel_result_phrase(segs, 100, 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->phrase, "I won");
    EXPECT_NEAR(hit->distance, 8 - 2 / 2.6, 1e-9);
    EXPECT_FALSE(locate_duel_result_phrase(segs, 100, 1));
    EXPECT_TRUE(locate_duel_result_phrase(segs, 100, 2));
    EXPECT_FALSE(locate_duel_result_phrase(segs, 100, 3));
    EXPECT_FALSE(locate_duel_result_phrase(segs, 100, 4));
    EXPECT_TRUE(locate_duel_result_phrase(segs, 100, 5));
    EXPECT_EQ(locate_duel_result_phrase(segs, 100, 6)->phrase, "I WON");
    segs[0].set_extra("keyWord", Json(3));
    EXPECT_FALSE(locate_duel_result_phrase(segs, 100, 0));
}

TEST(DuelPhrases, RangesOfTheClauseAsWritten) {
    // Full lower-casing would shift the offsets: U+0130 grows, U+212A shrinks.
    std::vector<DirSeg> segs = {new_dir_seg(100, 105, "\u0130\u0130 I WON"), new_dir_seg(100, 105, "\u212A\u212A I won")};
    EXPECT_EQ(locate_duel_result_phrase(segs, 100, 0)->phrase, "I WON");
    EXPECT_EQ(locate_duel_result_phrase(segs, 100, 1)->phrase, "I won");
}

TEST(DuelPhrases, FlagsClaimsWhileADuelRuns) {
    struct Row {
        std::vector<double> ends;
        bool flagged;
    };
    const std::vector<Row> rows = {{{130}, true}, {{130, 90}, false}, {{100.5}, false}, {{161}, false}};
    DirSeg seg = new_dir_seg(100, 105, "");
    for (const auto& r : rows) {
        DuelClaimContext ctx{.speech_start = 100, .clock = 0, .span = 5, .seg = &seg, .duel_ends = r.ends};
        const auto flags = flag_duel_claim_clauses({"I won!"}, ctx);
        EXPECT_EQ(flags[0], r.flagged) << r.ends.size();
        if (r.flagged) EXPECT_EQ(ctx.phrase, "i won");
    }
    // The clock advances over clauses without a phrase, but never past the span.
    DuelClaimContext ctx{.speech_start = 100, .clock = 0, .span = 2, .seg = &seg, .duel_ends = {104}};
    auto flags = flag_duel_claim_clauses({"one two three four five six seven eight nine ten, ", "i won"}, ctx);
    EXPECT_EQ(flags, (std::vector<bool>{false, true}));  // judged at 102, not 103.8
    EXPECT_NEAR(ctx.clock, 12 / 2.6, 1e-9);
    seg.set_extra("keyWord", Json("won"));
    DuelClaimContext kw{.speech_start = 100, .clock = 0, .span = 5, .seg = &seg, .duel_ends = {130}};
    EXPECT_FALSE(flag_duel_claim_clauses({"I won!"}, kw)[0]);
}

}  // namespace
}  // namespace velkaro::director
