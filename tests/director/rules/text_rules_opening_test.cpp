// The frame of the text-rules pass and its opening rules, run through the pass itself.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/clauses.h"
#include "director/rules/rules_fixture.h"
#include "director/rules/text_rules.h"
#include "director/rules/text_rules_pass.h"
#include "util/text.h"
#include "director/rules/text_rules_group.h"

namespace velkaro::director {
namespace {

using test::seg;

DirSeg opener_seg(DirSeg s) {
    s.set_extra("opener", Json(true));
    return s;
}

DirSeg held_seg(DirSeg s) {
    s.set_extra(hold_key(), Json(true));
    return s;
}

struct RulesRun {
    std::vector<DirSeg> segs;
    std::vector<std::string> log;
};

RulesRun run_rules(std::vector<DirSeg> segs, std::string_view lang = "zh", std::string_view style = "story",
        const TextRulesEvidence& ev = {}) {
    RulesRun r{std::move(segs), {}};
    run_text_rules(r.segs, style, lang, "", "", "", ev, r.log);
    return r;
}

std::size_t occurrences_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// ---------------------------------------------------------------- the frame

TEST(TextRulesFrame, HeldSegmentComesBackUnchangedInItsPlace) {
    auto r = run_rules({seg(0, 2, "你好!"), held_seg(seg(2, 4, "你好!")), seg(4, 6, "再见!")}, "");
    ASSERT_EQ(r.segs.size(), 3u);
    EXPECT_EQ(r.segs[0].narration, "你好！");
    EXPECT_EQ(r.segs[1].narration, "你好!");
    EXPECT_TRUE(extra_flag_true(r.segs[1], hold_key()));
    EXPECT_EQ(r.segs[2].narration, "再见！");
}

TEST(TextRulesFrame, HeldSegmentReturnsByTimeWhenTheCountChanged) {
    // loot timing inserts a segment at 13.3 s; the held one (tStart 20) goes before tStart 30
    TextRulesEvidence ev;
    ev.loot_notes = std::vector<TimedText>{{12.5, "【霜之哀伤】 我的点数：87 选择：需求 获得了物品"}};
    auto r = run_rules({seg(10, 12, "大家开始摇点，霜之哀伤终于到手了。"), held_seg(seg(20, 22, "留着。")), seg(30, 32, "继续前进。")}, "zh",
                 "story", ev);
    ASSERT_EQ(r.segs.size(), 4u);
    EXPECT_DOUBLE_EQ(r.segs[1].t_start, 13.3);
    EXPECT_EQ(r.segs[2].narration, "留着。");
    EXPECT_DOUBLE_EQ(r.segs[3].t_start, 30);
}

// A narration that list A (rankings and records) cuts, so that the pass changes English text.
const char* kStart = "We pushed. Then we won big.";

struct LangCase {
    const char* lang;
    bool repaired;
};
class TextRulesCommaRepair : public ::testing::TestWithParam<LangCase> {};

TEST_P(TextRulesCommaRepair, OnlyOutsideChinese) {
    // far apart, so that the repeat rules leave the pair alone
    auto r = run_rules({seg(0, 2, kStart), seg(200, 202, "We pushed, Then we won, a world first!")}, GetParam().lang);
    EXPECT_EQ(r.segs[1].narration, GetParam().repaired ? "We pushed. Then we won!" : "We pushed, Then we won!");
    EXPECT_EQ(r.segs[0].narration, kStart);
}

INSTANTIATE_TEST_SUITE_P(Table, TextRulesCommaRepair,
                         ::testing::Values(LangCase{"zh-CN", false}, LangCase{"ZH", false}, LangCase{"en", true},
                                           LangCase{"", true}));

TEST(TextRulesFrame, CommaBeforeIOrIApostropheStays) {
    auto r = run_rules({seg(0, 2, "We pushed. I won. We pushed. I'm done."),
                  seg(3, 5, "We pushed, I won, a world first!"), seg(6, 8, "We pushed, I'm done, a world first!")},
                 "en");
    EXPECT_EQ(r.segs[1].narration, "We pushed, I won!");
    EXPECT_EQ(r.segs[2].narration, "We pushed, I'm done!");
}

TEST(TextRulesFrame, UnchangedNarrationIsNeitherRepairedNorDropped) {
    // it equals a starting text (its own), even though another starting text would repair it
    auto r = run_rules({seg(0, 2, kStart), seg(200, 202, "We pushed, Then")}, "en");
    EXPECT_EQ(r.segs[1].narration, "We pushed, Then");
    EXPECT_TRUE(r.segs[1].keep);
}

struct LeftoverCase {
    const char* narration;
    bool dropped;
};
class TextRulesLeftover : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(TextRulesLeftover, ShortRestsOfLongerStartingTextsGo) {
    const std::string text = std::string(GetParam().narration) + ", a world first!";
    auto r = run_rules({seg(0, 2, text)}, "en");
    EXPECT_EQ(!r.segs[0].keep, GetParam().dropped) << r.segs[0].narration;
    const bool logged = std::any_of(r.log.begin(), r.log.end(),
                                    [&](const std::string& l) { return l.find(r.segs[0].narration) != std::string::npos; });
    EXPECT_EQ(logged, GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(Table, TextRulesLeftover,
                         ::testing::Values(LeftoverCase{"We lost it", true},
                                           LeftoverCase{"But we lost the fight", true},
                                           LeftoverCase{"but we lost the fight", true},
                                           LeftoverCase{"But we lost the big fight", false},
                                           LeftoverCase{"We lost the big fight", false}));

TEST(TextRulesFrame, RepairSummaryCountsAllAndListsFour) {
    std::vector<DirSeg> segs{seg(0, 1, "They said we pushed. Then we won.")};
    // distinct and far apart, so that the repeat rules leave them
    const char* teams[] = {"Reds", "Blues", "Greens", "Golds", "Greys"};
    for (int i = 0; i < 5; ++i)
        segs.push_back(seg(200.0 * (i + 1), 200.0 * (i + 1) + 2,
                         std::string(teams[i]) + " said we pushed, Then we won, a world first!"));
    auto r = run_rules(std::move(segs), "en");
    const auto line = std::find_if(r.log.begin(), r.log.end(),
                                   [](const std::string& l) { return l.find("→") != std::string::npos; });
    ASSERT_NE(line, r.log.end());
    EXPECT_NE(line->find("5"), std::string::npos);
    EXPECT_EQ(occurrences_of(*line, "→"), 4u);
}

TEST(TextRulesFrame, EmptyPlanAndEmptyEvidenceAreOrdinary) {
    auto r = run_rules({}, "");
    EXPECT_TRUE(r.segs.empty());
    EXPECT_TRUE(r.log.empty());
    auto blank = run_rules({seg(0, 1, ""), seg(1, 2, "   ")}, "en", "game_musing");
    EXPECT_EQ(blank.segs.size(), 2u);
}

// The summary lines of the frame and of rules 1 to 5, each of one change: the lead-in, the
// count, the count text, then what the line lists.
TEST(TextRulesFrame, SummaryLinesHaveTheirLengths) {
    const auto line_with = [](const std::vector<std::string>& log, std::string_view part) {
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return l;
        return std::string();
    };
    // comma repair: 45 bytes, the count, 5 bytes, the note
    {
        auto r = run_rules({seg(0, 2, kStart), seg(200, 202, "We pushed, Then we won, a world first!")}, "en");
        const std::string note = "「We pushed, Then we won!」→「We pushed. Then we won!」";
        const std::string line = line_with(r.log, note);
        EXPECT_EQ(line.substr(45, 1), "1") << line;
        EXPECT_EQ(line.size(), 45u + 1 + 5 + note.size()) << line;
    }
    // leftovers: 62 bytes, the count, 5 bytes, the dropped text
    {
        auto r = run_rules({seg(0, 2, "We lost it, a world first!")}, "en");
        ASSERT_FALSE(r.segs[0].keep);
        const std::string line = line_with(r.log, r.segs[0].narration);
        EXPECT_EQ(line.substr(62, 1), "1") << line;
        EXPECT_EQ(line.size(), 62u + 1 + 5 + r.segs[0].narration.size()) << line;
    }
    // full-width punctuation: 36 bytes, the count, 4 bytes
    {
        auto r = run_rules({seg(0, 2, "你好!")});
        ASSERT_EQ(r.log.size(), 1u);
        EXPECT_TRUE(test::summary_has_shape(r.log[0], 36, 4, std::nullopt, true)) << r.log[0];
    }
    // the sentence filters: 48 (list A) or 51 (list B) bytes, the changed count, 21 bytes, the
    // dropped count, 2 bytes, the quoted previews
    for (const auto& [text, lead] : {std::pair{"这把打得不错，全服第一！继续。", 48u}, std::pair{"开怪了，冷却时间是30秒，小心。", 51u}}) {
        auto r = run_rules({seg(0, 3, text)});
        ASSERT_EQ(r.log.size(), 1u) << text;
        const std::string quoted = "「" + first_chars(text, 18) + "」";
        EXPECT_EQ(r.log[0].substr(lead, 1), "1") << r.log[0];
        EXPECT_EQ(r.log[0].substr(lead + 1 + 21, 1), "0") << r.log[0];
        EXPECT_EQ(r.log[0].substr(lead + 1 + 21 + 1 + 2), quoted) << r.log[0];
    }
    // the clause pairs: 42 bytes, the count, 5 bytes, a note of a 3-byte tag, the collapsed
    // preview and a 12-byte tail, for a rewrite and for a drop alike
    for (const char* text : {"今天打得很顺利。综上所述。后面继续加油。", "好的吧。总而言之，我们赢了。"}) {
        auto r = run_rules({seg(0, 3, text)});
        ASSERT_EQ(r.log.size(), 1u) << text;
        test::NoteShape note{text};
        note.preview = 18;
        EXPECT_TRUE(test::summary_has_shape(r.log[0], 42, 5, note)) << text;
    }
    // the claims held against the review notes: 48 bytes, the count, 5 bytes
    {
        TextRulesEvidence ev;
        ev.review_notes = std::vector<TimedText>{{1.0, "60%→30%"}};
        auto r = run_rules({seg(0, 3, "刺骨打完还剩六成。")}, "zh", "story", ev);
        ASSERT_EQ(r.log.size(), 1u);
        EXPECT_TRUE(test::summary_has_shape(r.log[0], 48, 5, std::nullopt)) << r.log[0];
    }
}

// ---------------------------------------------------------------- rules 1-4

struct PunctCase {
    const char* lang;
    const char* in;
    const char* out;
};
class TextRulesWiden : public ::testing::TestWithParam<PunctCase> {};

TEST_P(TextRulesWiden, NextToCjkOnlyForChineseOrNoLanguage) {
    auto r = run_rules({seg(0, 2, GetParam().in)}, GetParam().lang);
    EXPECT_EQ(r.segs[0].narration, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, TextRulesWiden,
                         ::testing::Values(PunctCase{"en-US", "你好!", "你好!"}, PunctCase{"", "你好!", "你好！"},
                                           PunctCase{"zh", "你好!", "你好！"}, PunctCase{"zh", "GG!", "GG!"}));

TEST(TextRulesOpening, OpenerIsNeverTouchedByTheFirstFourRules) {
    auto r = run_rules({opener_seg(seg(0, 2, "你好!全服第一。总而言之，我们赢了。")), seg(3, 5, "你好!全服第一。总而言之，我们赢了。")});
    EXPECT_EQ(r.segs[0].narration, "你好!全服第一。总而言之，我们赢了。");
    EXPECT_NE(r.segs[1].narration, r.segs[0].narration);
}

struct FilterCase {
    const char* name;
    const char* in;
    const char* out;  // nullptr: dropped
};
class TextRulesSentenceFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TextRulesSentenceFilters, RemovesFlaggedPieces) {
    auto r = run_rules({seg(0, 3, GetParam().in)});
    test::expect_rewritten_or_dropped(r.segs[0], GetParam().in, GetParam().out);
    EXPECT_EQ(r.log.size(), std::string(GetParam().in) == (GetParam().out ? GetParam().out : "") ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextRulesSentenceFilters,
    ::testing::Values(FilterCase{"record_piece", "这把打得不错，全服第一！继续。", "这把打得不错，继续。"},
                      FilterCase{"record_last_piece", "这把打得不错，全服第一！", "这把打得不错！"},
                      FilterCase{"only_record", "全服第一！", nullptr},
                      FilterCase{"mechanic_fact", "开怪了，冷却时间是30秒，小心。", "开怪了，小心。"},
                      FilterCase{"mechanic_on_button", "这个按钮冷却时间是30秒。", "这个按钮冷却时间是30秒。"},
                      FilterCase{"mechanic_conditional", "如果你提前交，冷却时间是30秒。",
                                 "如果你提前交，冷却时间是30秒。"},
                      FilterCase{"mechanic_new_sentence", "如果你提前交。冷却时间是30秒。", "如果你提前交。"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every kind of record claim and mechanic fact the two filters know, one piece each, with
// near misses that share their words: each flagged piece goes, the rest stays.
class TextRulesSentenceFilterKinds : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TextRulesSentenceFilterKinds, EachKindIsFlaggedAndNearMissesStay) {
    const std::string in = std::string("开怪了，") + GetParam().in + "，小心。";
    auto r = run_rules({seg(0, 3, in)});
    ASSERT_TRUE(r.segs[0].keep);
    EXPECT_EQ(r.segs[0].narration, GetParam().out ? in : std::string("开怪了，小心。"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextRulesSentenceFilterKinds,
    ::testing::Values(FilterCase{"server_first_kill", "全服首杀", nullptr}, FilterCase{"world_record", "世界纪录", nullptr},
                      FilterCase{"world_first", "世界第一", nullptr}, FilterCase{"first_solo", "首次单刷", nullptr},
                      FilterCase{"first_clear", "第一次通关", nullptr},
                      FilterCase{"sure_success", "百分之百成功", nullptr}, FilterCase{"sure_drop", "必掉", nullptr},
                      FilterCase{"win_streak", "12 连胜", nullptr}, FilterCase{"world_first_any_case", "WORLD First", nullptr},
                      FilterCase{"cooldown_only", "冷却只有 8", nullptr}, FilterCase{"second_cooldown", "30秒的冷却", nullptr},
                      FilterCase{"damage_up", "伤害提高了 20", nullptr}, FilterCase{"yard_range", "40码射程", nullptr},
                      FilterCase{"lasts", "持续 6 秒", nullptr}, FilterCase{"sec_cooldown", "30 SECONDS cooldown", nullptr},
                      FilterCase{"cooldown_of", "Cooldown of 30", nullptr},
                      FilterCase{"world_is_big", "世界很大", "kept"}, FilterCase{"first_visit", "第一次来", "kept"},
                      FilterCase{"cooldown_soon", "冷却快好了", "kept"}, FilterCase{"lasts_long", "持续很久", "kept"},
                      FilterCase{"cooldown_unsaid", "cooldown is long", "kept"}),
    [](const auto& info) { return std::string(info.param.name); });

class TextRulesClausePairs : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TextRulesClausePairs, DropsTheClauseWithItsSentenceOrItsPair) {
    auto r = run_rules({seg(0, 3, GetParam().in)});
    test::expect_rewritten_or_dropped(r.segs[0], GetParam().in, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextRulesClausePairs,
    ::testing::Values(
        FilterCase{"ends_its_sentence", "今天打得很顺利。综上所述。后面继续加油。", "今天打得很顺利。后面继续加油。"},
        FilterCase{"rest_of_sentence", "今天打得很顺利。总而言之，我们赢了，对吧。后面继续加油。",
                   "今天打得很顺利。后面继续加油。"},
        FilterCase{"pair_with_next", "这不是运气，而是实力，大家看好了。", "大家看好了。"},
        FilterCase{"b_without_c_is_kept", "这不是运气，大家看好了。", "这不是运气，大家看好了。"},
        FilterCase{"three_letters_left", "好的吧。总而言之，我们赢了。", nullptr},
        FilterCase{"dangling_comma", "今天很好，总而言之，我们赢了。", nullptr},
        // more ways to sum up, in both scripts and English, and a traditional "not this but that"
        FilterCase{"sum_up_traditional", "今天打得很順利。總的來說，我們贏了。後面繼續加油。", "今天打得很順利。後面繼續加油。"},
        FilterCase{"sum_up_briefly", "今天打得很顺利。简而言之，我们赢了。后面继续加油。", "今天打得很顺利。后面继续加油。"},
        FilterCase{"sum_up_english", "We pushed hard. All in all, we won. Next round now.", "We pushed hard. Next round now."},
        FilterCase{"pair_traditional", "這並非運氣，其實是實力，大家看好了。", "大家看好了。"},
        FilterCase{"summary_word_kept", "我们看一下结算总结界面。后面继续加油。", "我们看一下结算总结界面。后面继续加油。"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rules 5, 6

TEST(TextRulesOpening, ReviewRulesNeedReviewNotes) {
    const char* text = "这一下暴击了十二万，稳。";
    for (bool empty : {false, true}) {
        TextRulesEvidence ev;
        if (empty) ev.review_notes = std::vector<TimedText>{};
        auto r = run_rules({seg(0, 3, text)}, "zh", "story", ev);
        EXPECT_EQ(r.segs[0].narration, text);
        EXPECT_TRUE(r.log.empty());
    }
}

TEST(TextRulesOpening, ReviewNotesCorrectPercentClaims) {
    TextRulesEvidence ev;
    ev.review_notes = std::vector<TimedText>{{1.0, "60%→30%"}};
    auto r = run_rules({seg(0, 3, "刺骨打完还剩六成。")}, "zh", "story", ev);
    EXPECT_EQ(r.segs[0].narration, "刺骨打完还剩三成。");
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("1"), std::string::npos);
}

// A narration's kill and hit claims held against the game log's notes of the target's
// health: what the log backs stays, a kill it contradicts goes with its clause (or the
// segment), a share of health it does not back is corrected or goes.
struct KillClaimCase {
    const char* name;
    std::vector<const char*> notes;  // at 1 s, the segment spans 0-3 s
    const char* in;
    const char* out;  // nullptr: dropped
};
class TextRulesKillClaims : public ::testing::TestWithParam<KillClaimCase> {};

// What the log review writes of a one-point finisher that did not kill, and of it set beside one that did.
constexpr const char* kOneStarNote =
    "日志复盘:这下 1 星就打出刺骨,打在还有 80% 血的 Vexa 身上,还剩 62% 血,没打死(这段终结技平均 3.0 星)";
constexpr const char* kFinisherPairNote =
    "日志复盘·对照:同一招刺骨打了两回 —— 之前那次1 星打在还有 80% 血的 Vexa 身上,打完还剩 62%;这一次5 星打在只剩 30% "
    "血的 Orrin 身上,直接收掉。这一对差在这一下的伤害:1 星那下只打掉 18%,收不掉还有 30% 血的目标;5 星这下至少打掉了 30%";

TEST_P(TextRulesKillClaims, HeldAgainstTheLog) {
    TextRulesEvidence ev;
    ev.review_notes = std::vector<TimedText>{};
    for (const char* n : GetParam().notes) ev.review_notes->push_back({1.0, n});
    auto r = run_rules({seg(0, 3, GetParam().in)}, "zh", "story", ev);
    test::expect_rewritten_or_dropped(r.segs[0], GetParam().in, GetParam().out);
    if (!GetParam().out || std::string_view(GetParam().in) != GetParam().out) EXPECT_FALSE(r.log.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextRulesKillClaims,
    ::testing::Values(
        // kills
        KillClaimCase{"kill_backed_by_zero", {"目标 35%→0%"}, "一套带走，对面法师直接没了。", "一套带走，对面法师直接没了。"},
        KillClaimCase{"kill_backed_by_a_zero_anywhere", {"80%→45%", "目标生命 0%"}, "这波秒杀了对面，漂亮。",
                      "这波秒杀了对面，漂亮。"},
        KillClaimCase{"kill_contradicted_clause_goes", {"80%→45%"}, "我一套带走了他，这波操作很稳。", "这波操作很稳。"},
        KillClaimCase{"kill_contradicted_by_what_was_left", {"还剩 30%"}, "直接把他击杀了，后面继续推进。", "后面继续推进。"},
        KillClaimCase{"kill_contradicted_nothing_left", {"80%→45%"}, "一套带走。", nullptr},
        KillClaimCase{"kill_in_english", {"left at 12%"}, "Killed him in one go, then we pushed on.", "then we pushed on."},
        KillClaimCase{"near_miss_is_no_claim", {"80%→45%"}, "差点就一套带走了，可惜。", "差点就一套带走了，可惜。"},
        KillClaimCase{"own_death_is_no_claim", {"80%→45%"}, "我被对面秒了，下次注意。", "我被对面秒了，下次注意。"},
        KillClaimCase{"log_silent_on_health", {"释放了火球术"}, "一套带走，干净利落。", "一套带走，干净利落。"},
        // hits
        KillClaimCase{"hit_backed", {"造成38%"}, "这一下打掉了百分之四十，很稳。", "这一下打掉了百分之四十，很稳。"},
        KillClaimCase{"hit_unbacked_goes", {"造成30%"}, "这一下打掉了百分之四十。后面继续稳住输出。", "后面继续稳住输出。"},
        KillClaimCase{"hit_unbacked_takes_its_sentence", {"造成30%"}, "这一下打掉了百分之四十，很稳。", nullptr},
        KillClaimCase{"hit_corrected_to_the_log", {"60%→30%"}, "刺骨打完还剩六成。", "刺骨打完还剩三成。"},
        // both: the kill goes, the hit the log backs stays
        KillClaimCase{"kill_goes_hit_stays", {"80%→45%"}, "这一下打掉了35%，直接带走了他。", "这一下打掉了35%。"},
        // the log review's own wording: the health before and after a finisher, a kill said in words
        KillClaimCase{"review_finisher_left_it_standing", {kOneStarNote}, "我一套带走了他，这波节奏很稳。", "这波节奏很稳。"},
        KillClaimCase{"review_finisher_took_less", {kOneStarNote}, "这一刀打掉了他40%的血。他赶紧交了保命。", "他赶紧交了保命。"},
        KillClaimCase{"review_finisher_took_that", {kOneStarNote}, "这一刀打掉了他18%的血，星太少了。", "这一刀打掉了他18%的血，星太少了。"},
        KillClaimCase{"review_pair_names_the_kill", {kFinisherPairNote}, "最后一下刺骨直接带走了他，漂亮。", "最后一下刺骨直接带走了他，漂亮。"},
        KillClaimCase{"a_kill_count_backs_no_kill", {kOneStarNote, "战斗日志复盘:交战 1 场、击杀 1、阵亡 0"}, "一套带走。", nullptr},
        // no claim of either: never judged
        KillClaimCase{"no_claim", {"80%→45%"}, "接下来去下一个点。", "接下来去下一个点。"}),
    [](const auto& info) { return std::string(info.param.name); });

// A finisher that left one target standing says nothing against the kill of another that
// the log records near the line; without a logged kill near it the claim goes.
TEST(TextRulesKillClaims, AKillTheLogRecordsNearTheLineStands) {
    constexpr const char* kSaid = "刺骨直接带走了他，漂亮。";
    for (const auto& [kill_at, kept] : {std::pair{2.5, true}, std::pair{-12.0, true}, std::pair{25.0, false}}) {
        TextRulesEvidence ev;
        ev.review_notes = std::vector<TimedText>{{1.0, kOneStarNote}};
        ev.kill_times = std::vector<double>{kill_at};
        auto r = run_rules({seg(0, 3, kSaid)}, "zh", "story", ev);
        SCOPED_TRACE(kill_at);
        test::expect_rewritten_or_dropped(r.segs[0], kSaid, kept ? kSaid : nullptr);
    }
}

struct DigestCase {
    const char* name;
    const char* note;
    const char* in;
    const char* out;  // nullptr: dropped
};
class TextRulesDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(TextRulesDigest, NumbersTheDigestDoesNotHoldGo) {
    TextRulesEvidence ev;
    ev.review_notes = std::vector<TimedText>{{1.0, "别的记录"}, {2.0, GetParam().note}};
    auto r = run_rules({seg(0, 3, GetParam().in)}, "zh", "story", ev);
    test::expect_rewritten_or_dropped(r.segs[0], GetParam().in, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextRulesDigest,
    ::testing::Values(
        DigestCase{"collected_stays", "【复盘摘要】概况｜暴击12次，死亡3次。其余15", "这一下暴击了12，稳住了。",
                   "这一下暴击了12，稳住了。"},
        DigestCase{"small_number_stays", "【复盘摘要】概况｜无", "这一下暴击了7，稳住了。", "这一下暴击了7，稳住了。"},
        DigestCase{"after_full_stop_not_collected", "【复盘摘要】概况｜死亡3次。暴击15", "这一下暴击了15，稳住了。",
                   "稳住了。"},
        DigestCase{"no_section_marker", "【复盘摘要】暴击12", "这一下暴击了12，稳住了。", "稳住了。"},
        DigestCase{"numeral_words_go", "【复盘摘要】概况｜暴击12", "这一下暴击了十二，稳住了。", "稳住了。"},
        DigestCase{"not_a_digest", "复盘：暴击12", "这一下暴击了99，稳住了。", "这一下暴击了99，稳住了。"},
        DigestCase{"one_letter_left", "【复盘摘要】概况｜无", "好，暴击了99。", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rules 7, 8

TextRulesEvidence loot_at(double t) {
    TextRulesEvidence ev;
    ev.loot_notes = std::vector<TimedText>{{t, "【霜之哀伤】 我的点数：87 选择：需求 获得了物品"}};
    return ev;
}

struct LootCase {
    const char* name;
    double drop;
    bool moved;
};
class TextRulesLootTiming : public ::testing::TestWithParam<LootCase> {};

TEST_P(TextRulesLootTiming, MovesOnlyWhenTheDropIsLater) {
    auto r = run_rules({seg(10, 12, "大家开始摇点，霜之哀伤终于到手了。"), seg(60, 62, "继续前进。")}, "zh", "story",
                 loot_at(GetParam().drop));
    EXPECT_EQ(r.segs.size(), GetParam().moved ? 3u : 2u);
    EXPECT_EQ(r.segs[0].narration, GetParam().moved ? "大家开始摇点。" : "大家开始摇点，霜之哀伤终于到手了。");
}

INSTANTIATE_TEST_SUITE_P(Table, TextRulesLootTiming,
                         ::testing::Values(LootCase{"too_close", 11.5, false}, LootCase{"later", 12.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextRulesLootTiming, UnnamedRecordOutsideTheWindowMovesNothing) {
    TextRulesEvidence ev;
    ev.loot_notes = std::vector<TimedText>{{8.5, "【霜之哀伤】 我的点数：87 获得了物品"},
                                           {40, "【灰烬使者】 我的点数：87 获得了物品"}};
    auto r = run_rules({seg(10, 12, "大家开始摇点，结果出来了。")}, "zh", "story", ev);
    EXPECT_EQ(r.segs.size(), 1u);
    EXPECT_EQ(r.segs[0].narration, "大家开始摇点，结果出来了。");
}

TEST(TextRulesLootTiming, TargetNearTheDropTakesTheMovedText) {
    for (bool has_at : {true, false}) {
        DirSeg later = seg(30, 33, "看看这是什么。");
        if (has_at) later.at = 31.2;
        else later.t_start = 30.5;
        auto r = run_rules({seg(10, 12, "大家开始摇点，霜之哀伤终于到手了。"), later}, "zh", "story", loot_at(30));
        ASSERT_EQ(r.segs.size(), 2u);
        EXPECT_EQ(r.segs[1].narration.find("霜之哀伤终于到手了"), 0u) << r.segs[1].narration;
        EXPECT_NE(r.segs[1].narration.find("看看这是什么。"), std::string::npos);
        EXPECT_DOUBLE_EQ(*r.segs[1].at, has_at ? 31.2 : 30.0);
    }
}

TEST(TextRulesLootTiming, TargetThatNamesTheItemAlreadyKeepsItsOwnWords) {
    auto r = run_rules({seg(10, 12, "大家开始摇点，霜之哀伤终于到手了。"), seg(30.5, 33, "霜之哀伤，真漂亮！")}, "zh", "story",
                 loot_at(30));
    ASSERT_EQ(r.segs.size(), 2u);
    EXPECT_EQ(r.segs[0].narration, "大家开始摇点。");
    EXPECT_EQ(r.segs[1].narration, "霜之哀伤，真漂亮！");
    EXPECT_DOUBLE_EQ(*r.segs[1].at, 30.0);
}

struct InsertCase {
    double next_start;
    std::size_t size;
    double length;  // of the new segment
};
class TextRulesLootInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(TextRulesLootInsert, NewSegmentAtTheDropFitsTheGap) {
    // drop at 20: the new segment would start at 20.8
    auto r = run_rules({seg(10, 22, "大家开始摇点，霜之哀伤终于到手了。"), seg(20.8 + GetParam().next_start, 40, "房间里远处有人。")}, "zh",
                 "story", loot_at(20));
    ASSERT_EQ(r.segs.size(), GetParam().size);
    if (GetParam().size == 3) {
        EXPECT_DOUBLE_EQ(r.segs[0].t_end, 20.8);  // the segment before ends at the new start
        EXPECT_DOUBLE_EQ(r.segs[1].t_start, 20.8);
        EXPECT_NEAR(r.segs[1].t_end - r.segs[1].t_start, GetParam().length, 1e-9);
        EXPECT_EQ(r.segs[1].narration, "霜之哀伤终于到手了。");
        EXPECT_DOUBLE_EQ(*r.segs[1].at, 20);
        ASSERT_TRUE(r.segs[1].ev);
        EXPECT_NE(r.segs[1].ev->find("霜之哀伤"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TextRulesLootInsert,
                         ::testing::Values(InsertCase{1.5, 2, 0}, InsertCase{3, 3, 3}, InsertCase{10, 3, 4.5}));

// ---------------------------------------------------------------- rules 9, 10

TEST(TextRulesThinning, KeepsTheFirstAndLastOfFive) {
    std::vector<DirSeg> segs;
    const char* openers[] = {"开局", "中路", "野区", "高地", "基地"};
    for (int i = 0; i < 5; ++i)
        segs.push_back(seg(i * 200.0, i * 200.0 + 5, std::string(openers[i]) + "打得很顺，哈哈。下一步去" + openers[i] + "。"));
    segs[2].narration = "野区打得很顺，哈哈，下一步去野区。";
    TextRulesEvidence ev;
    ev.out_dur = 60;  // m = 2
    auto r = run_rules(segs, "zh", "game", ev);
    for (int i = 0; i < 5; ++i) {
        const bool laughs = r.segs[i].narration.find("哈哈") != std::string::npos;
        EXPECT_EQ(laughs, i == 0 || i == 4) << i << r.segs[i].narration;
    }
    // the removed clause ended its sentence: the comma before it closes the sentence
    EXPECT_EQ(r.segs[1].narration, "中路打得很顺。下一步去中路。");
    // the removed clause did not end its sentence: nothing to close
    EXPECT_EQ(r.segs[2].narration, "野区打得很顺，下一步去野区。");
}

// Each cheer of the rationed kind is kept only in the first and last of five lines; plain
// words that hold the same characters are no cheer and stay everywhere.
TEST(TextRulesThinning, CheersInBothScriptsAndLookAlikes) {
    struct Case {
        const char* clause;
        bool rationed;
    };
    const std::vector<Case> cases = {
        {"笑死我了", true},  {"離譜", true},         {"好傢伙", true},  {"我的天", true},   {"这也太强了", true},
        {"有點東西", true},  {"真的绝了", true},     {"Let's go", true}, {"OMG", true},     {"that was amazing", true},
        {"对面拒绝了", false}, {"哈密瓜", false},    {"天气很好", false}, {"go left", false},
    };
    for (const auto& c : cases) {
        const char* places[] = {"开局", "中路", "野区", "高地", "基地"};
        std::vector<DirSeg> segs;
        for (int i = 0; i < 5; ++i)
            segs.push_back(seg(i * 200.0, i * 200.0 + 5,
                               std::string(places[i]) + "打得很顺，" + c.clause + "。下一步去" + places[i] + "。"));
        TextRulesEvidence ev;
        ev.out_dur = 60;  // two may stay
        auto r = run_rules(segs, "zh", "game", ev);
        for (int i = 0; i < 5; ++i) {
            const bool kept = r.segs[i].narration.find(c.clause) != std::string::npos;
            EXPECT_EQ(kept, !c.rationed || i == 0 || i == 4) << c.clause << " " << i << " " << r.segs[i].narration;
        }
    }
}

TEST(TextRulesThinning, OnlyPlainGameWithALength) {
    std::vector<DirSeg> segs;
    for (int i = 0; i < 5; ++i) segs.push_back(seg(i * 200.0, i * 200.0 + 5, std::string(i + 1, 'x') + "哈哈，我们继续推进吧。"));
    for (auto style : {"game_fun", "Game"}) {
        TextRulesEvidence ev;
        ev.out_dur = 60;
        auto r = run_rules(segs, "zh", style, ev);
        for (const auto& s : r.segs) EXPECT_NE(s.narration.find("哈哈"), std::string::npos) << style;
    }
    for (double d : {0.0, 100.0}) {  // 100 s: m = 4, a fifth candidate would be needed beyond 4
        TextRulesEvidence ev;
        ev.out_dur = d;
        std::vector<DirSeg> three(segs.begin(), segs.begin() + 3);
        auto r = run_rules(three, "zh", "game", ev);
        for (const auto& s : r.segs) EXPECT_NE(s.narration.find("哈哈"), std::string::npos) << d;
    }
    std::vector<DirSeg> with_opener = segs;
    with_opener[2].set_extra("opener", Json(true));
    TextRulesEvidence ev;
    ev.out_dur = 60;
    auto r = run_rules(with_opener, "zh", "game", ev);
    EXPECT_NE(r.segs[2].narration.find("哈哈"), std::string::npos);
}

TEST(TextRulesCountWords, RewritesDroppedSegmentsTooButNotTheOpener) {
    auto r = run_rules({seg(0, 2, "进度3/5了。", false), opener_seg(seg(3, 5, "进度3/5了。")), seg(6, 8, "进度3/5了，继续。")});
    EXPECT_NE(r.segs[0].narration, "进度3/5了。");
    EXPECT_EQ(r.segs[1].narration, "进度3/5了。");
    EXPECT_NE(r.segs[2].narration, "进度3/5了，继续。");
    EXPECT_FALSE(r.segs[0].keep);
}

}  // namespace
}  // namespace velkaro::director
