// The flag, enemy-cast, duel, keyword, early-mention, race, heal, carrier and own-cast
// rules of the text-rules pass, run as their group runs inside the pass.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"
#include "director/rules/text_rules.h"
#include "director/rules/text_rules_flags_casts.h"
#include "director/rules/text_rules_group.h"
#include "director/rules/text_rules_pass.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

DirSeg cast_seg(double s, double e, std::string text) { return new_dir_seg(s, e, std::move(text)); }

struct Group : test::TextRulesGroup {
    std::optional<analysis::ActivitySpan> activity;

    void run() {
        auto r = run_record(activity);
        run_flag_and_cast_rules(r);
    }
};

using test::count_of;

// --- flag anchors and flag counts ---

struct AnchorCase {
    double flag;
    bool anchored;
};
class FlagAnchorWindow : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(FlagAnchorWindow, AnchorsInsideTheWindowAndCutsTheClaimOutside) {
    Group g;
    g.segs = {cast_seg(20, 24, "我们夺下了旗。然后继续推进到了中路。")};
    g.ev.flag_times = std::vector<double>{GetParam().flag};
    g.run();
    if (GetParam().anchored) {
        ASSERT_TRUE(g.segs[0].at.has_value());
        EXPECT_DOUBLE_EQ(*g.segs[0].at, GetParam().flag);
        EXPECT_EQ(g.segs[0].narration, "我们夺下了旗。然后继续推进到了中路。");
        EXPECT_TRUE(g.log.empty());
    } else {
        EXPECT_FALSE(g.segs[0].at.has_value());
        EXPECT_EQ(g.segs[0].narration, "然后继续推进到了中路。");
        ASSERT_EQ(g.log.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, FlagAnchorWindow,
                         ::testing::Values(AnchorCase{10, true}, AnchorCase{27, true}, AnchorCase{9.9, false},
                                           AnchorCase{27.1, false}));

TEST(FlagAnchors, AnEventBacksOneClaimAndOnlyTheFirstEventInTheWindowCounts) {
    Group g;
    g.segs = {cast_seg(10, 14, "我们拿下了旗。"), cast_seg(12, 16, "又一次夺下了旗。")};
    g.ev.flag_times = std::vector<double>{15, 18};
    g.run();
    ASSERT_TRUE(g.segs[0].at.has_value());
    EXPECT_DOUBLE_EQ(*g.segs[0].at, 15);
    EXPECT_FALSE(g.segs[1].at.has_value());
    EXPECT_EQ(g.segs[1].narration, "又一次夺下了旗。");
    EXPECT_TRUE(g.segs[1].keep);
}

TEST(FlagAnchors, AnExistingLaterAtAndAFinitePreBlockTheAnchor) {
    struct Case {
        std::optional<double> at;
        std::optional<Json> pre;
        double expected;
    };
    const Case cases[] = {{16.0, std::nullopt, 16}, {14.0, std::nullopt, 15}, {std::nullopt, Json(0), NAN},
                          {std::nullopt, Json("x"), 15}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(12, 16, "我们夺下了旗。")};
        g.segs[0].at = c.at;
        if (c.pre) g.segs[0].set_extra("pre", *c.pre);
        g.ev.flag_times = std::vector<double>{15};
        g.run();
        if (std::isnan(c.expected)) {
            EXPECT_FALSE(g.segs[0].at.has_value());
        } else {
            ASSERT_TRUE(g.segs[0].at.has_value());
            EXPECT_DOUBLE_EQ(*g.segs[0].at, c.expected);
        }
        EXPECT_EQ(g.segs[0].narration, "我们夺下了旗。");
    }
}

TEST(FlagAnchors, AnExemptClaimStaysWhenUnbacked) {
    Group g;
    g.segs = {cast_seg(20, 24, "也许我们夺下了旗。然后继续推进。")};
    g.ev.flag_times = std::vector<double>{};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "也许我们夺下了旗。然后继续推进。");
    EXPECT_TRUE(g.log.empty());
}

// Unbacked flag claims: a clause that only guesses, plans, asks, nearly makes it, or tells
// of another game stays; a plain claim goes.
TEST(FlagClaims, GuessesPlansAndOtherGamesStayWhenUnbacked) {
    enum Rule { Capture, Return, Own };
    struct Case {
        Rule rule;
        const char* claim;
        bool stays;
    };
    const std::vector<Case> cases = {
        {Capture, "我们夺下了旗。", false},          {Capture, "要是我们夺下了旗。", true},
        {Capture, "我们差点夺下了旗。", true},        {Capture, "我们能不能夺下旗。", true},
        {Capture, "下一波准备去抢旗。", true},        {Capture, "we nearly grabbed the flag. ", true},
        {Capture, "we grabbed the flag. ", false},   {Return, "旗子被夺回了。", false},
        {Return, "争取把旗子夺回。", true},          {Return, "万一旗子被夺回。", true},
        {Own, "我终于夺旗了。", false},              {Own, "这次不算我终于夺旗了。", true},
        {Own, "上一局我终于夺旗了。", true},          {Own, "I captured the flag. ", false},
        {Own, "last time I captured the flag. ", true},
    };
    for (const auto& c : cases) {
        Group g;
        const std::string text = std::string(c.claim) + "队友们都在后面跟着。";
        g.segs = {cast_seg(100, 104, text)};
        if (c.rule == Capture) g.ev.flag_times = std::vector<double>{};
        if (c.rule == Return) g.ev.flag_returns = std::vector<double>{500};
        if (c.rule == Own) g.ev.own_flag_times = std::vector<double>{500};
        g.run();
        EXPECT_EQ(g.segs[0].narration, c.stays ? text : "队友们都在后面跟着。") << c.claim;
    }
}

struct CountCase {
    std::vector<double> flags;
    const char* before;
    const char* after;  // nullptr: the segment is dropped
};
class FlagCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(FlagCounts, CorrectsOrRemovesTheClaimedCount) {
    Group g;
    g.segs = {cast_seg(60, 65, GetParam().before)};
    g.ev.flag_times = GetParam().flags;
    g.run();
    test::expect_rewritten_or_dropped(g.segs[0], GetParam().before, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlagCounts,
    ::testing::Values(
        // one flag so far (30 s; 70 s lies beyond tEnd + 3)
        CountCase{{30, 70}, "我们已经拿了3面旗，继续。", "我们已经拿了一面旗，继续。"},
        CountCase{{30, 70}, "我们拿了第1面旗，继续。", "我们拿了第1面旗，继续。"},
        CountCase{{30, 70}, "我們已經奪了3桿旗，繼續。", "我們已經奪了一桿旗，繼續。"},  // traditional script
        CountCase{{30, 70}, "我們是第2次奪旗，繼續。", "我們是第一次奪旗，繼續。"},
        CountCase{{30, 70}, "我们拿了第2面旗，继续。", "我们拿了第一面旗，继续。"},
        CountCase{{30, 40}, "我们已经拿了3面旗，继续。", "我们已经拿了两面旗，继续。"},
        CountCase{{30, 40}, "我们拿了第三面旗，继续。", "我们拿了第二面旗，继续。"},
        // a plain count at or below the count stays
        CountCase{{30, 40}, "我们拿了1面旗，继续。", "我们拿了1面旗，继续。"},
        // no flag yet: the claim goes, with its sentence
        CountCase{{}, "我们拿了1面旗。接下来守住中路就好。", "接下来守住中路就好。"},
        CountCase{{}, "我们拿了1面旗。", nullptr},
        // more than ten: a claim above the count is removed, not corrected
        CountCase{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "我们拿了12面旗。接下来守住中路就好。", "接下来守住中路就好。"}));

TEST(FlagCounts, TheLogLineShowsSixNotesAndCountsThemAll) {
    Group g;
    for (int i = 0; i < 7; ++i) g.segs.push_back(cast_seg(60, 65, "我们已经拿了3面旗，继续。"));
    g.ev.flag_times = std::vector<double>{30};
    g.run();
    ASSERT_EQ(g.log.size(), 1u);
    EXPECT_NE(g.log[0].find("7"), std::string::npos);
    EXPECT_EQ(count_of(g.log[0], " | "), 5u);
}

TEST(FlagRules, AbsentFlagTimesSkipBothRules) {
    Group g;
    g.segs = {cast_seg(60, 65, "我们已经拿了3面旗，继续。")};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "我们已经拿了3面旗，继续。");
    EXPECT_TRUE(g.log.empty());
}


// --- capture, flag-return and own-flag windows ---

TEST(ClaimsAfterCapture, ACaptureAtOrBeforeTheStartCleansTheClaim) {
    for (double start : {50.0, 49.9}) {
        Group g;
        g.segs = {cast_seg(start, start + 4, "还没人夺到旗。我们先守好家里。")};
        g.ev.captures_any = std::vector<double>{50};
        g.run();
        if (start == 50.0) {
            EXPECT_EQ(g.segs[0].narration, "我们先守好家里。");
            EXPECT_EQ(g.log.size(), 1u);
        } else {
            EXPECT_EQ(g.segs[0].narration, "还没人夺到旗。我们先守好家里。");
            EXPECT_TRUE(g.log.empty());
        }
    }
}

TEST(ClaimsAfterCapture, AMatchAcrossAClauseIsRebuiltAndNoted) {
    Group g;
    g.segs = {cast_seg(60, 64, "比分还是，零比零")};
    g.ev.captures_any = std::vector<double>{50};
    g.run();
    EXPECT_TRUE(g.segs[0].keep);
    EXPECT_EQ(g.segs[0].narration, "比分还是，零比零。");
    EXPECT_EQ(g.log.size(), 1u);
}

struct WindowCase {
    bool returns;  // else own flag events
    double t_end;
    double event;
    const char* text;
    bool backed;
};
class FlagEventWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FlagEventWindows, AnEventInTheWindowBacksTheClaim) {
    const auto& c = GetParam();
    Group g;
    g.segs = {cast_seg(100, c.t_end, c.text)};
    if (c.returns) g.ev.flag_returns = std::vector<double>{c.event};
    else g.ev.own_flag_times = std::vector<double>{c.event};
    g.run();
    if (c.backed) {
        EXPECT_EQ(g.segs[0].narration, c.text);
    } else {
        EXPECT_EQ(g.segs[0].narration, "队友们都在后面跟着。");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlagEventWindows,
    ::testing::Values(WindowCase{true, 104, 85, "旗子被夺回了。队友们都在后面跟着。", true},
                      WindowCase{true, 104, 107, "旗子被夺回了。队友们都在后面跟着。", true},
                      WindowCase{true, 104, 84.9, "旗子被夺回了。队友们都在后面跟着。", false},
                      WindowCase{true, 104, 107.1, "旗子被夺回了。队友们都在后面跟着。", false},
                      WindowCase{true, 104, 500, "如果旗子被夺回了就麻烦。队友们都在后面跟着。", true},
                      WindowCase{false, 104, 70, "我终于夺旗了。队友们都在后面跟着。", true},
                      WindowCase{false, 104, 109, "我终于夺旗了。队友们都在后面跟着。", true},
                      WindowCase{false, 104, 69.9, "我终于夺旗了。队友们都在后面跟着。", false},
                      WindowCase{false, 104, 109.1, "我终于夺旗了。队友们都在后面跟着。", false},
                      WindowCase{false, 90, 105, "我终于夺旗了。队友们都在后面跟着。", true},
                      WindowCase{false, 90, 105.1, "我终于夺旗了。队友们都在后面跟着。", false},
                      WindowCase{false, 104, 500, "上次我终于夺旗了。队友们都在后面跟着。", true},
                      WindowCase{true, 104, 84.9, "They returned the flag. 队友们都在后面跟着。", false},
                      WindowCase{false, 104, 69.9, "I grabbed the flag. 队友们都在后面跟着。", false},
                      WindowCase{false, 104, 69.9, "Hi grabbed the flag. 队友们都在后面跟着。", true}));

// --- enemy casts ---

// Twenty letters and digits before the spell: it is named 5 s after the anchor.
constexpr const char* kTwenty = "一二三四五六七八九十一二三四五六七八九十";

struct ForeignCase {
    double cast;
    const char* style;
    const char* clause;
    bool dropped;
};
class ForeignSpells : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignSpells, ASpellNamedWithoutACastNearItsMomentGoes) {
    const auto& c = GetParam();
    Group g;
    g.style = c.style;
    const std::string text = std::string(kTwenty) + c.clause + "后面我们慢慢打回来。";
    g.segs = {cast_seg(40, 60, text)};
    g.ev.foe_casts = std::vector<TimedText>{{c.cast, "对手 [某人] 施放: 寒冰锁链"}, {c.cast, "施放: 冲锋"}};
    g.run();
    EXPECT_EQ(g.segs[0].narration, c.dropped ? "后面我们慢慢打回来。" : text);
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignSpells,
                         ::testing::Values(ForeignCase{47, "game", "寒冰锁链打中了我。", false},
                                           ForeignCase{15, "game", "寒冰锁链打中了我。", false},
                                           ForeignCase{48, "game", "寒冰锁链打中了我。", true},
                                           ForeignCase{14, "game", "寒冰锁链打中了我。", true},
                                           // two-character names never enter the table
                                           ForeignCase{200, "game", "冲锋打中了我。", false},
                                           // teaching: only clauses with 了 or a trigger word
                                           ForeignCase{48, "game_teach", "寒冰锁链打中我。", false},
                                           ForeignCase{48, "game", "寒冰锁链打中我。", true},
                                           ForeignCase{48, "game_teach", "寒冰锁链打中了我。", true}));

// Two spells named in one clause: the first entry of the table (the first cast seen) whose
// moment has no cast is the one the note names, wherever it stands in the clause.
TEST(ForeignSpells, TheFirstUnbackedSpellOfTheTableIsNamed) {
    struct Case {
        double frost_nova, chains;
        bool dropped;
        const char* named;
    };
    for (const auto& c : {Case{30, 200, true, "寒冰锁链"}, Case{200, 30, true, "冰霜新星"}, Case{200, 200, true, "冰霜新星"},
                          Case{30, 30, false, ""}}) {
        Group g;
        const std::string text = std::string(kTwenty) + "寒冰锁链和冰霜新星都打中了我。后面我们慢慢打回来。";
        g.segs = {cast_seg(40, 60, text)};
        g.ev.foe_casts = std::vector<TimedText>{{c.frost_nova, "对手 [某人] 施放: 冰霜新星"},
                                                {c.chains, "对手 [某人] 施放: 寒冰锁链"}};
        g.run();
        EXPECT_EQ(g.segs[0].narration, c.dropped ? "后面我们慢慢打回来。" : text) << c.named;
        const bool noted = std::any_of(g.log.begin(), g.log.end(), [&](const std::string& l) {
            return *c.named != 0 && l.find(c.named) != std::string::npos;
        });
        EXPECT_EQ(noted, c.dropped) << c.named;
    }
}

struct RecentCase {
    double cast;
    const char* foe_spell;
    bool own_too;
    const char* clause;
    bool dropped;
};
class RecentForeignSpells : public ::testing::TestWithParam<RecentCase> {};

TEST_P(RecentForeignSpells, ATriggerClauseNamingARecentEnemySpellGoes) {
    const auto& c = GetParam();
    Group g;
    const std::string text = std::string(c.clause) + "队友们都在后面跟着。";
    g.segs = {cast_seg(100, 104, text)};
    g.ev.foe_casts = std::vector<TimedText>{{c.cast, std::string("对手 [某人] 施放: ") + c.foe_spell}};
    if (c.own_too) g.ev.own_casts = std::vector<TimedText>{{c.cast, std::string("施放: ") + c.foe_spell}};
    g.run();
    EXPECT_EQ(g.segs[0].narration, c.dropped ? "队友们都在后面跟着。" : text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecentForeignSpells,
    ::testing::Values(RecentCase{70, "冲锋", false, "对面战士开了冲锋。", true},
                      RecentCase{100.5, "冲锋", false, "对面战士开了冲锋。", true},
                      RecentCase{69.9, "冲锋", false, "对面战士开了冲锋。", false},
                      RecentCase{100.6, "冲锋", false, "对面战士开了冲锋。", false},
                      RecentCase{99, "冲锋", true, "对面战士开了冲锋。", false},
                      RecentCase{99, "冲锋", false, "我开了冲锋。", false},
                      RecentCase{99, "急速射击", false, "对面猎人开了射击。", true},
                      RecentCase{99, "暗影之拥", false, "对面开了之拥。", false}));

TEST(NearbySightings, TriggerClausesGoNearASightingOrWhenTheyNameIt) {
    struct Case {
        double sighting;
        const char* clause;
        bool dropped;
    };
    const Case cases[] = {{95, "我们在这里埋伏一下。", true},      // near
                          {40, "我们在这里埋伏霍格。", true},      // named, seen earlier
                          {40, "我们在这里埋伏一下。", false},     // neither
                          {200, "我们在这里埋伏霍格。", false},    // named, seen only later
                          {95, "如果我们在这里埋伏一下。", false}};  // exempt narration
    for (const auto& c : cases) {
        Group g;
        const std::string text = std::string(c.clause) + "队友们都在后面跟着。";
        g.segs = {cast_seg(100, 104, text)};
        g.ev.foe_casts = std::vector<TimedText>{{c.sighting, "目标:霍格【首领】"}};
        g.run();
        EXPECT_EQ(g.segs[0].narration, c.dropped ? "队友们都在后面跟着。" : text) << c.clause << " @" << c.sighting;
    }
}

// --- duels ---

TEST(EarlyDuelResults, AResultIsCutOnlyWhenTheDuelEndsWithinAMinuteAndNoneJustEnded) {
    struct Case {
        std::vector<double> ends;
        bool dropped;
    };
    const Case cases[] = {{{130}, true}, {{130, 95}, false}, {{170}, false}, {{101}, false}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(100, 110, "我赢了！接下来去做任务吧。")};
        g.ev.duel_ends = c.ends;
        g.run();
        EXPECT_EQ(g.segs[0].narration, c.dropped ? "接下来去做任务吧。" : "我赢了！接下来去做任务吧。");
    }
}

TEST(EarlyDuelResults, EnglishPhrasesAreFoundLowerCasedAndNamedByTheFirstTableEntry) {
    Group g;
    g.segs = {cast_seg(100, 110, "I LOST the duel. Moving on to the next fight now.")};
    g.ev.duel_ends = std::vector<double>{130};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "Moving on to the next fight now.");
    ASSERT_FALSE(g.log.empty());
    EXPECT_NE(g.log[0].find("i lost"), std::string::npos);
    EXPECT_EQ(g.log[0].find("lost the duel"), std::string::npos);
}

TEST(EarlyDuelResults, TheKeyWordClauseStays) {
    Group g;
    g.segs = {cast_seg(100, 110, "我赢了！接下来去做任务吧。")};
    g.segs[0].set_extra("keyWord", Json("我赢了"));
    g.ev.duel_ends = std::vector<double>{130};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "我赢了！接下来去做任务吧。");
}

TEST(DuelAnchors, TheEarlierOfTwoEquallyCloseSegmentsTakesTheEnd) {
    Group g;
    g.segs = {cast_seg(100, 104, "我赢了！"), cast_seg(100, 104, "我赢了！")};
    g.ev.duel_ends = std::vector<double>{100};
    g.run();
    ASSERT_TRUE(g.segs[0].at.has_value());
    EXPECT_DOUBLE_EQ(*g.segs[0].at, 100);
    ASSERT_NE(g.segs[0].extra_value("keyWord"), nullptr);
    EXPECT_EQ(*g.segs[0].extra_value("keyWord"), Json("我赢了"));
    EXPECT_FALSE(g.segs[1].at.has_value());
    EXPECT_EQ(g.log.size(), 1u);
}

TEST(DuelAnchors, EndsAreTakenInOrderAndASegmentIsTiedOnce) {
    Group g;
    g.segs = {cast_seg(100, 104, "我赢了！"), cast_seg(130, 134, "我输了。")};
    g.ev.duel_ends = std::vector<double>{130, 100, 101};
    g.run();
    ASSERT_TRUE(g.segs[0].at && g.segs[1].at);
    EXPECT_DOUBLE_EQ(*g.segs[0].at, 100);
    EXPECT_DOUBLE_EQ(*g.segs[1].at, 130);
}

// --- timed keywords ---

TEST(OwnCastKeywords, AnnouncedClausesGoWhenThePrefixedCastComesLater) {
    struct Case {
        std::vector<double> casts;
        bool dropped;
    };
    const Case cases[] = {{{60}, true}, {{60, 43}, false}, {{60, 51}, false}, {{60, 41}, true}, {{145}, false}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(50, 60, "马上就要开大了。队友们都在后面跟着。")};
        std::vector<TimedText> casts;
        for (double t : c.casts) casts.emplace_back(t, "开启大招: 冰冷血脉");
        g.ev.own_casts = casts;
        g.run();
        EXPECT_EQ(g.segs[0].narration,
                  c.dropped ? "队友们都在后面跟着。" : "马上就要开大了。队友们都在后面跟着。");
    }
}

TEST(OwnCastKeywords, CastsWithoutThePrefixChangeNothing) {
    Group g;
    g.segs = {cast_seg(50, 60, "马上就要开大了。队友们都在后面跟着。")};
    g.ev.own_casts = std::vector<TimedText>{{60, "施放: 冰冷血脉"}};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "马上就要开大了。队友们都在后面跟着。");
}

TEST(EndTalk, EndTalkIsCutMoreThanTwentyOneSecondsBeforeTheLastEnd) {
    for (double start : {278.9, 279.0}) {
        Group g;
        g.segs = {cast_seg(start, 290, "任务已经完成了。我们回城休息一下吧。"), cast_seg(290, 300, "再见。")};
        g.segs[1].keep = false;
        g.ev.kill_times = std::vector<double>{};
        g.run();
        EXPECT_EQ(g.segs[0].narration,
                  start < 279 ? "我们回城休息一下吧。" : "任务已经完成了。我们回城休息一下吧。");
    }
}

TEST(EndTalk, ASecondSetWordAloneIsNeverMatched) {
    Group g;
    g.segs = {cast_seg(10, 20, "终于拿到了。我们回城休息一下吧。"), cast_seg(290, 300, "再见。")};
    g.ev.kill_times = std::vector<double>{};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "终于拿到了。我们回城休息一下吧。");
}

// --- early mentions, red names ---

TEST(DuelFoes, AFoeNamedMoreThanTwentySecondsBeforeTheDecidingDuelGoes) {
    struct Case {
        double start;
        std::vector<TimedNames> duels;
        bool dropped;
    };
    const Case cases[] = {{79, {{100, {"张三"}}}, true},
                          {80, {{100, {"张三"}}}, false},
                          {100, {{50, {"张三"}}, {200, {"张三"}}}, true},
                          {10, {{100, {"李"}}}, false}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(c.start, c.start + 5, std::string(c.duels[0].second[0]) + "来了。我们准备好迎战吧。")};
        g.ev.duel_foes = c.duels;
        g.run();
        EXPECT_EQ(g.segs[0].narration == "我们准备好迎战吧。", c.dropped) << c.start;
    }
}

TEST(TypedTexts, AQuoteHeardMoreThanSixSecondsBeforeTheTypingGoes) {
    struct Case {
        double start;
        const char* typed;
        bool dropped;
    };
    const Case cases[] = {{53.9, "GG WP all", true}, {54, "GG WP all", false}, {40, "gg", false}, {40, "好，走吧", true}};
    for (const auto& c : cases) {
        Group g;
        // the last case quotes across the comma: no three characters of the first clause alone
        const char* text = std::string_view(c.typed).starts_with("好") ? "好，走吧。我们准备好迎战吧。" : "他说gg wp。我们准备好迎战吧。";
        g.segs = {cast_seg(c.start, c.start + 5, text)};
        g.ev.typed_at = std::vector<TimedText>{{60, c.typed}};
        g.run();
        EXPECT_EQ(g.segs[0].narration == "我们准备好迎战吧。", c.dropped) << c.start << " " << c.typed;
    }
}

TEST(TypedTexts, AQuoteIsJoinedWithThePreviousClauseWhenTheNextOneDoesNotCarryIt) {
    // "gg，" alone and joined with the clause after it quote nothing; joined with the clause
    // before it, it quotes "好，gg".
    for (double typed_at : {60.0, 45.0}) {
        Group g;
        g.segs = {cast_seg(40, 45, "他只说了好，gg，然后走吧。我们准备好迎战吧。")};
        g.ev.typed_at = std::vector<TimedText>{{typed_at, "好，gg"}};
        g.run();
        EXPECT_EQ(g.segs[0].narration,
                  typed_at == 60 ? "他只说了好，我们准备好迎战吧。" : "他只说了好，gg，然后走吧。我们准备好迎战吧。");
    }
}

TEST(RedNames, ListedClaimsGoOnlyWhenNoRedNamesWereSeen) {
    struct Case {
        std::optional<bool> no_red;
        const char* text;
        bool dropped;
    };
    const Case cases[] = {{true, "据说对面有人。我们准备好迎战吧。", true},
                          {false, "据说对面有人。我们准备好迎战吧。", false},
                          {std::nullopt, "据说对面有人。我们准备好迎战吧。", false},
                          {true, "据说任务在那边。我们准备好迎战吧。", false},
                          // hostile players showing up or jumping us, in both scripts and English
                          {true, "突然来了个红名。我们准备好迎战吧。", true},
                          {true, "我們被人偷襲了。我们准备好迎战吧。", true},
                          {true, "We got ganked near the tower. 我们准备好迎战吧。", true},
                          {false, "We got ganked near the tower. 我们准备好迎战吧。", false},
                          {true, "这里没有红名。我们准备好迎战吧。", false}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(10, 15, c.text)};
        g.ev.no_red_names = c.no_red;
        g.run();
        EXPECT_EQ(g.segs[0].narration == "我们准备好迎战吧。", c.dropped) << c.text;
    }
}

// --- race, heal, carrier, first scene ---

TEST(Races, RacesTheEvidenceDoesNotShowGo) {
    struct Case {
        std::optional<std::vector<std::string>> races;
        const char* clause;
        bool dropped;
    };
    const Case cases[] = {{std::vector<std::string>{"血精灵"}, "对面是暗夜精灵。", true},
                          {std::vector<std::string>{"血精灵"}, "对面是血精灵。", false},
                          {std::vector<std::string>{"暗夜精灵"}, "对面是夜精灵。", false},
                          {std::vector<std::string>{"血精灵"}, "对面是夜精灵。", true},
                          {std::vector<std::string>{}, "对面是血精灵。", true},
                          {std::nullopt, "对面是暗夜精灵。", false}};
    for (const auto& c : cases) {
        Group g;
        const std::string text = std::string(c.clause) + "我们准备好迎战吧。";
        g.segs = {cast_seg(10, 15, text)};
        g.ev.race_evidence = c.races;
        g.run();
        EXPECT_EQ(g.segs[0].narration, c.dropped ? "我们准备好迎战吧。" : text) << c.clause;
    }
}

TEST(Heals, AHealClaimGoesWhenTheHealLandsLaterAndNothingBacksItNow) {
    struct Case {
        std::vector<double> heals;
        const char* clause;
        bool dropped;
    };
    const Case cases[] = {{{60}, "他奶了我一口。", true},
                          {{47, 60}, "他奶了我一口。", false},
                          {{45, 60}, "Another heal lands. ", true},
                          {{25, 45, 60}, "Another heal lands. ", false},
                          {{30}, "他奶了我一口。", false},
                          {{60}, "光来了。", false}};
    for (const auto& c : cases) {
        Group g;
        const std::string text = std::string(c.clause) + "我们准备好迎战吧。";
        g.segs = {cast_seg(50, 55, text)};
        g.ev.heal_times = c.heals;
        g.ev.heal_words = std::vector<std::string>{"光"};
        g.run();
        EXPECT_EQ(g.segs[0].narration, c.dropped ? "我们准备好迎战吧。" : text) << c.clause;
    }
}

TEST(Heals, AnEmptyHealListSkipsTheRule) {
    Group g;
    g.segs = {cast_seg(50, 55, "他奶了我一口。我们准备好迎战吧。")};
    g.ev.heal_times = std::vector<double>{};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "他奶了我一口。我们准备好迎战吧。");
}

TEST(FlagCarrier, FlagTalkGoesOnlyFromOneSecondIntoTheSpanToItsEnd) {
    for (double start : {100.5, 101.0, 200.0}) {
        Group g;
        g.segs = {cast_seg(start, start + 4, "我拿着旗往家跑。队友们都在后面跟着。")};
        g.ev.flag_held = std::vector<TimeSpan>{{100, 200}};
        g.run();
        EXPECT_EQ(g.segs[0].narration == "队友们都在后面跟着。", start == 101.0) << start;
    }
}

TEST(FirstScene, ClaimsBeforeTheSceneGoAndTheLineNamesItsTime) {
    Group g;
    g.segs = {cast_seg(50, 55, "我们击败了首领。队友们都在后面跟着。"), cast_seg(75, 80, "首领战开始了。队友们都在后面跟着。"),
              cast_seg(74.9, 79, "首领战开始了。队友们都在后面跟着。"), cast_seg(100, 105, "我们击败了首领。队友们都在后面跟着。")};
    g.ev.marker_time = 100;
    g.run();
    EXPECT_EQ(g.segs[0].narration, "队友们都在后面跟着。");
    EXPECT_EQ(g.segs[1].narration, "队友们都在后面跟着。");
    EXPECT_EQ(g.segs[2].narration, "首领战开始了。队友们都在后面跟着。");
    EXPECT_EQ(g.segs[3].narration, "我们击败了首领。队友们都在后面跟着。");
    ASSERT_EQ(g.log.size(), 1u);
    EXPECT_NE(g.log[0].find("100.0"), std::string::npos);
    EXPECT_EQ(count_of(g.log[0], " | "), 1u);
}

// --- cast anchoring, denied casts ---

TEST(CastAnchors, ANamedCastSetsAnAbsentAt) {
    Group g;
    g.segs = {cast_seg(100, 104, "我一发寒冰箭打过去，他被敲晕了。")};
    g.ev.own_casts = std::vector<TimedText>{{90, "施放: 寒冰箭"}};
    g.ev.foe_casts = std::vector<TimedText>{{103, "对手 [某人] 施放: 肾击(昏迷)"}};
    g.run();
    ASSERT_TRUE(g.segs[0].at.has_value());
    EXPECT_DOUBLE_EQ(*g.segs[0].at, 90);  // the cast is preferred over the mechanic
    EXPECT_EQ(g.log.size(), 1u);
}

TEST(CastAnchors, AMechanicMovesAnAtOnlyWhenMoreThanHalfASecondLater) {
    for (double z : {12.5, 12.6}) {
        Group g;
        g.segs = {cast_seg(10, 14, "对面把我敲晕了。")};
        g.segs[0].at = 12;
        g.ev.own_casts = std::vector<TimedText>{};
        g.ev.foe_casts = std::vector<TimedText>{{z, "对手 [某人] 施放: 肾击(昏迷)"}};
        g.run();
        EXPECT_DOUBLE_EQ(*g.segs[0].at, z > 12.55 ? 12.6 : 12.0);
    }
}

TEST(CastAnchors, TheRowTimeIsTheLatestAtOrBeforeTheStartElseTheEarliest) {
    struct Case {
        std::vector<double> offsets;
        double expected;
    };
    const Case cases[] = {{{2, 5}, 2}, {{-4, 1}, -4}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(100, 104, "对面把我敲晕了。")};
        g.ev.own_casts = std::vector<TimedText>{};
        std::vector<TimedText> foes;
        for (double o : c.offsets) foes.emplace_back(100 + o, "对手 [某人] 施放: 肾击(昏迷)");
        g.ev.foe_casts = foes;
        g.run();
        ASSERT_TRUE(g.segs[0].at.has_value());
        EXPECT_DOUBLE_EQ(*g.segs[0].at, 100 + c.expected);
    }
}

TEST(CastAnchors, KeyWordSegmentsStayAndCapitalisedNamesAnchor) {
    Group g;
    g.segs = {cast_seg(100, 104, "我一发寒冰箭打过去。"), cast_seg(200, 204, "My Frostbolt lands right now.")};
    g.segs[0].set_extra("keyWord", Json("打过去"));
    g.ev.own_casts = std::vector<TimedText>{{100, "施放: 寒冰箭"}, {195, "Cast: Frostbolt"}};
    g.run();
    EXPECT_FALSE(g.segs[0].at.has_value());
    ASSERT_TRUE(g.segs[1].at.has_value());
    EXPECT_DOUBLE_EQ(*g.segs[1].at, 195);
}

TEST(DeniedCasts, AClauseDenyingALoggedCastGoes) {
    struct Case {
        double cast;
        const char* text;
        const char* after;  // nullptr: dropped
    };
    const Case cases[] = {{90, "寒冰箭这次没放出来。我们继续打。", "我们继续打。"},
                          {69, "寒冰箭这次没放出来。我们继续打。", "寒冰箭这次没放出来。我们继续打。"},
                          {90, "寒冰箭这次放得正好。我们继续打。", "寒冰箭这次放得正好。我们继续打。"},
                          {90, "这次什么都没放。我们继续打。", "这次什么都没放。我们继续打。"},
                          {90, "寒冰箭没放。好。", nullptr}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(100, 104, c.text)};
        g.segs[0].set_extra("callback", Json(true));
        g.ev.own_casts = std::vector<TimedText>{{c.cast, "施放: 寒冰箭"}, {c.cast, "施放: 冰"}};
        g.run();
        if (c.after) {
            EXPECT_EQ(g.segs[0].narration, c.after);
        } else {
            EXPECT_FALSE(g.segs[0].keep);
            EXPECT_EQ(g.segs[0].narration, c.text);
        }
    }
}

// --- cast-name claims ---

TEST(CastNames, AnOwnSpellNamedWithoutACastNearTheLineGoes) {
    struct Case {
        double cast;
        bool dropped;
    };
    // segment 100-104: the window is [85, 109]
    const Case cases[] = {{84, true}, {85, false}, {109, false}, {109.5, true}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(100, 104, "寒冰箭打中了。队友们都在后面跟着。")};
        g.ev.own_casts = std::vector<TimedText>{{c.cast, "施放: 寒冰箭"}};
        g.run();
        EXPECT_EQ(g.segs[0].narration == "队友们都在后面跟着。", c.dropped) << c.cast;
    }
}

TEST(CastNames, OnlyIdeographNamesAreKnownByTheirLastTwoCharacters) {
    struct Case {
        const char* cast;
        const char* text;
        bool dropped;
    };
    // The only cast is far from the line: a clause naming it (in full or short) goes.
    const Case cases[] = {
        {"施放: 寒冰屏障", "屏障开了。队友们都在后面跟着。", true},
        {"施放: Dash", "I cast Abolish Poison. The team follows behind.", false},
        {"施放: Dash", "I used Dash there. The team follows behind.", true},
    };
    for (const auto& c : cases) {
        Group g;
        g.segs = {cast_seg(100, 104, c.text)};
        g.ev.own_casts = std::vector<TimedText>{{10, c.cast}};
        g.run();
        EXPECT_EQ(g.segs[0].narration != c.text, c.dropped) << c.cast << " / " << c.text;
    }
}

TEST(CastNames, TeachingStyleAndCallbackSegmentsAreLeftAlone) {
    Group g;
    g.style = "game_teach";
    g.segs = {cast_seg(100, 104, "寒冰箭打中了。队友们都在后面跟着。")};
    g.ev.own_casts = std::vector<TimedText>{{10, "施放: 寒冰箭"}};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "寒冰箭打中了。队友们都在后面跟着。");
    g.style = "game";
    g.segs[0].set_extra("callback", Json(true));
    g.run();
    EXPECT_EQ(g.segs[0].narration, "寒冰箭打中了。队友们都在后面跟着。");
}

TEST(CastNames, InMusingTheRepeatedActionIsJudgedByItsUnprefixedCastsOnly) {
    for (const char* style : {"game_musing", "game"}) {
        Group g;
        g.style = style;
        g.activity = analysis::ActivitySpan{"钓鱼", 0, 0, 0, 0, 0, 4};
        g.segs = {cast_seg(100, 104, "钓鱼真的很放松。队友们都在后面跟着。")};
        g.ev.own_casts = std::vector<TimedText>{{10, "施放: 钓鱼"}, {20, "施放: 钓鱼"}};
        g.run();
        EXPECT_EQ(g.segs[0].narration == "队友们都在后面跟着。", std::string(style) == "game") << style;
    }
}

TEST(CastNames, WithoutAnOutputLengthTheMusingActionIsSoughtOverTheWholeRecording) {
    Group g;
    g.style = "game_musing";
    g.segs = {cast_seg(100, 104, "钓鱼真的很放松。队友们都在后面跟着。")};
    g.ev.own_casts = std::vector<TimedText>{{10, "施放: 钓鱼"}, {20, "施放: 钓鱼"}, {30, "施放: 钓鱼"}, {40, "施放: 钓鱼"}};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "钓鱼真的很放松。队友们都在后面跟着。");
}

TEST(OpeningCasts, AnOpeningClauseNamingASpellTheFightDidNotOpenWithGoes) {
    struct Case {
        double start;
        const char* clause;
        bool dropped;
    };
    // A 0 s, B 3 s, C 8 s, D 40 s: the openers are A, B and D
    const Case cases[] = {{5, "起手先闪现术。", true},
                          {5, "起手先冰霜新星。", false},
                          {5, "起手先新星。", false},
                          {5, "如果起手先闪现术。", false},
                          {5, "这里先闪现术。", false},
                          {200, "起手先闪现术。", false}};
    for (const auto& c : cases) {
        Group g;
        const std::string text = std::string(c.clause) + "队友们都在后面跟着。";
        g.segs = {cast_seg(c.start, c.start + 1, text)};
        g.segs[0].set_extra("callback", Json(true));
        g.ev.own_casts = std::vector<TimedText>{
            {0, "施放: 火球术"}, {3, "施放: 冰霜新星"}, {8, "施放: 闪现术"}, {40, "施放: 炎爆术"}};
        g.run();
        EXPECT_EQ(g.segs[0].narration, c.dropped ? "队友们都在后面跟着。" : text) << c.clause << " @" << c.start;
    }
}

// Each rule's summary of one change: its lead-in, the count and the count text, and its
// note (tag, the narration's first 16 characters, text, and the detail with its closer).
TEST(FlagsAndCasts, SummaryLinesHaveTheirLengths) {
    using test::NoteShape;
    struct Case {
        const char* rule;
        std::function<void(Group&)> setup;
        std::size_t line, lead, count_text;
        std::optional<NoteShape> note;
        bool count_only = false;
    };
    const std::string twenty_spell = std::string(kTwenty) + "寒冰锁链打中了我。后面我们慢慢打回来。";
    const std::vector<Case> cases = {
        {"claims after a capture",
         [](Group& g) {
             g.segs = {cast_seg(50, 54, "还没人夺到旗。我们先守好家里。")};
             g.ev.captures_any = std::vector<double>{50};
         },
         0, 60, 5, NoteShape{"还没人夺到旗。我们先守好家里。"}},
        {"flag returns",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "旗子被夺回了。队友们都在后面跟着。")};
             g.ev.flag_returns = std::vector<double>{84.9};
         },
         0, 72, 5, NoteShape{"旗子被夺回了。队友们都在后面跟着。"}},
        {"own flag",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "我终于夺旗了。队友们都在后面跟着。")};
             g.ev.own_flag_times = std::vector<double>{69.9};
         },
         0, 54, 5, NoteShape{"我终于夺旗了。队友们都在后面跟着。"}},
        {"enemy spells out of time",
         [&](Group& g) {
             g.segs = {cast_seg(40, 60, twenty_spell)};
             g.ev.foe_casts = std::vector<TimedText>{{48, "对手 [某人] 施放: 寒冰锁链"}};
         },
         0, 57, 5, NoteShape{twenty_spell, 3, 13, "寒冰锁链"}},
        {"recent enemy spells",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "对面战士开了冲锋。队友们都在后面跟着。")};
             g.ev.foe_casts = std::vector<TimedText>{{70, "对手 [某人] 施放: 冲锋"}};
         },
         0, 60, 5, NoteShape{"对面战士开了冲锋。队友们都在后面跟着。", 3, 13, "冲锋"}},
        {"sightings",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "我们在这里埋伏一下。队友们都在后面跟着。")};
             g.ev.foe_casts = std::vector<TimedText>{{95, "目标:霍格【首领】"}};
         },
         0, 69, 5, NoteShape{"我们在这里埋伏一下。队友们都在后面跟着。"}},
        {"early duel results",
         [](Group& g) {
             g.segs = {cast_seg(100, 110, "I won the duel. Moving on to the next fight now.")};
             g.ev.duel_ends = std::vector<double>{130};
         },
         0, 51, 5, NoteShape{"I won the duel. Moving on to the next fight now.", 3, 13, "i won"}},
        {"duel anchors",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "我赢了！")};
             g.ev.duel_ends = std::vector<double>{100};
         },
         0, 54, 4, std::nullopt, true},
        {"own-cast keywords",
         [](Group& g) {
             g.segs = {cast_seg(50, 60, "马上就要开大了。队友们都在后面跟着。")};
             g.ev.own_casts = std::vector<TimedText>{{60, "开启大招: 冰冷血脉"}};
         },
         0, 48, 5, std::nullopt},
        {"end talk",
         [](Group& g) {
             g.segs = {cast_seg(270, 290, "任务已经完成了。我们回城休息一下吧。"), cast_seg(290, 300, "再见。")};
             g.ev.kill_times = std::vector<double>{};
         },
         0, 45, 5, std::nullopt},
        {"duel foes",
         [](Group& g) {
             g.segs = {cast_seg(79, 84, "张三来了。我们准备好迎战吧。")};
             g.ev.duel_foes = std::vector<TimedNames>{{100, {"张三"}}};
         },
         0, 57, 5, NoteShape{"张三来了。我们准备好迎战吧。", 3, 13, "张三"}},
        {"typed texts",
         [](Group& g) {
             g.segs = {cast_seg(53.9, 58.9, "他说gg wp。我们准备好迎战吧。")};
             g.ev.typed_at = std::vector<TimedText>{{60, "GG WP all"}};
         },
         0, 54, 5, NoteShape{"他说gg wp。我们准备好迎战吧。"}},
        {"red names",
         [](Group& g) {
             g.segs = {cast_seg(10, 15, "据说对面有人。我们准备好迎战吧。")};
             g.ev.no_red_names = true;
         },
         0, 57, 5, NoteShape{"据说对面有人。我们准备好迎战吧。"}},
        {"races",
         [](Group& g) {
             g.segs = {cast_seg(10, 15, "对面是暗夜精灵。我们准备好迎战吧。")};
             g.ev.race_evidence = std::vector<std::string>{"血精灵"};
         },
         0, 42, 5, NoteShape{"对面是暗夜精灵。我们准备好迎战吧。"}},
        {"heals",
         [](Group& g) {
             g.segs = {cast_seg(50, 55, "Another heal lands. 我们准备好迎战吧。")};
             g.ev.heal_times = std::vector<double>{45, 60};
         },
         0, 39, 5, NoteShape{"Another heal lands. 我们准备好迎战吧。", 3, 13, "another heal"}},
        {"flag carrier",
         [](Group& g) {
             g.segs = {cast_seg(101, 105, "我拿着旗往家跑。队友们都在后面跟着。")};
             g.ev.flag_held = std::vector<TimeSpan>{{100, 200}};
         },
         0, 66, 5, NoteShape{"我拿着旗往家跑。队友们都在后面跟着。"}},
        {"cast anchors",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "我一发寒冰箭打过去，他被敲晕了。")};
             g.ev.own_casts = std::vector<TimedText>{{90, "施放: 寒冰箭"}};
         },
         0, 88, 4, std::nullopt, true},
        {"denied casts",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "寒冰箭这次没放出来。我们继续打。")};
             g.segs[0].set_extra("callback", Json(true));
             g.ev.own_casts = std::vector<TimedText>{{90, "施放: 寒冰箭"}};
         },
         1, 42, 5, NoteShape{"寒冰箭这次没放出来。我们继续打。"}},
        {"own spells without a cast",
         [](Group& g) {
             g.segs = {cast_seg(100, 104, "寒冰箭打中了。队友们都在后面跟着。")};
             g.ev.own_casts = std::vector<TimedText>{{84, "施放: 寒冰箭"}};
         },
         0, 55, 5, NoteShape{"寒冰箭打中了。队友们都在后面跟着。", 3, 13, "寒冰箭"}},
        {"opening casts",
         [](Group& g) {
             g.segs = {cast_seg(5, 6, "起手先闪现术。队友们都在后面跟着。")};
             g.segs[0].set_extra("callback", Json(true));
             g.ev.own_casts = std::vector<TimedText>{
                 {0, "施放: 火球术"}, {3, "施放: 冰霜新星"}, {8, "施放: 闪现术"}, {40, "施放: 炎爆术"}};
         },
         1, 71, 5, NoteShape{"起手先闪现术。队友们都在后面跟着。", 3, 13, "闪现术", 7}},
    };
    for (const Case& c : cases) {
        Group g;
        c.setup(g);
        g.run();
        ASSERT_GT(g.log.size(), c.line) << c.rule;
        EXPECT_TRUE(test::summary_has_shape(g.log[c.line], c.lead, c.count_text, c.note, c.count_only)) << c.rule;
    }
    // The claims before the first scene: the lead-in, the count, 16 bytes, the scene's time, 3
    // bytes, then the notes as they are.
    Group g;
    g.segs = {cast_seg(50, 55, "我们击败了首领。队友们都在后面跟着。")};
    g.ev.marker_time = 100;
    g.run();
    ASSERT_EQ(g.log.size(), 1u);
    const std::string note = "「我们击败了首领。队友们都在后面跟」@50.0s";
    ASSERT_GT(g.log[0].size(), 42u + 1 + 16 + 5 + 3);
    EXPECT_EQ(g.log[0].substr(42, 1), "1") << g.log[0];
    EXPECT_EQ(g.log[0].substr(42 + 1 + 16, 5), "100.0") << g.log[0];
    EXPECT_EQ(g.log[0].substr(42 + 1 + 16 + 5 + 3), note) << g.log[0];
}

TEST(FlagsAndCasts, HeldBackEvidenceAndEmptyInputsChangeNothing) {
    Group g;
    g.segs = {cast_seg(0, 1, ""), cast_seg(1, 2, "   ")};
    g.ev.flag_times = std::vector<double>{};
    g.ev.captures_any = std::vector<double>{};
    g.ev.flag_returns = std::vector<double>{};
    g.ev.own_flag_times = std::vector<double>{};
    g.ev.foe_casts = std::vector<TimedText>{};
    g.ev.duel_ends = std::vector<double>{};
    g.ev.own_casts = std::vector<TimedText>{};
    g.ev.kill_times = std::vector<double>{};
    g.ev.duel_foes = std::vector<TimedNames>{};
    g.ev.typed_at = std::vector<TimedText>{};
    g.ev.no_red_names = true;
    g.ev.race_evidence = std::vector<std::string>{};
    g.ev.heal_times = std::vector<double>{};
    g.ev.flag_held = std::vector<TimeSpan>{};
    g.ev.marker_time = 0;
    g.run();
    EXPECT_TRUE(g.segs[0].keep && g.segs[1].keep);
    EXPECT_TRUE(g.log.empty());
    Group empty;
    empty.ev = g.ev;
    empty.run();
    EXPECT_TRUE(empty.log.empty());
}

TEST(FlagsAndCasts, EveryStoredTextDecodesAndEveryPatternCompiles) {
    EXPECT_GT(build_flag_and_cast_literals(), 40u);
}

TEST(FlagsAndCasts, OnlyGameStylesRunTheGroupThroughThePass) {
    for (const char* style : {"story", "gam", "", "game_fun"}) {
        std::vector<DirSeg> segs = {cast_seg(20, 24, "我们夺下了旗。然后继续推进到了中路。")};
        TextRulesEvidence ev;
        ev.flag_times = std::vector<double>{};
        std::vector<std::string> log;
        run_text_rules(segs, style, "zh", "", "", "", ev, log);
        EXPECT_EQ(segs[0].narration == "然后继续推进到了中路。", std::string(style) == "game_fun") << style;
    }
}

TEST(FlagsAndCasts, TheSameInputGivesTheSameOutput) {
    const auto once = [] {
        Group g;
        g.segs = {cast_seg(100, 104, "寒冰箭打中了。队友们都在后面跟着。"), cast_seg(100, 110, "我赢了！接下来去做任务吧。"),
                  cast_seg(60, 65, "我们已经拿了3面旗，继续。")};
        g.ev.own_casts = std::vector<TimedText>{{10, "施放: 寒冰箭"}};
        g.ev.duel_ends = std::vector<double>{130, 100};
        g.ev.flag_times = std::vector<double>{30};
        g.run();
        return std::make_pair(write_dir_segs(g.segs).dump(), g.log);
    };
    EXPECT_EQ(once(), once());
}

// --- the casts of a real arena match (2v2; the player is Tophatjack, the foes Miahunt and
// Whitejudas), with narration written here ---

struct MatchCasts {
    std::vector<TimedText> own, foes;
};

// The comma-separated fields of a log line's event part, quotes removed.
std::vector<std::string> log_fields(std::string_view rest) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char ch : rest) {
        if (ch == '"') quoted = !quoted;
        else if (ch == ',' && !quoted) out.emplace_back();
        else out.back() += ch;
    }
    return out;
}

MatchCasts read_match_casts() {
    std::ifstream in("/work/shared/testdata/wow-combat-log/hunter_priest_match.txt");
    MatchCasts m;
    double first = -1;
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        int h = 0, mi = 0;
        double sec = 0;
        if (sp == std::string::npos || std::sscanf(line.c_str() + sp + 1, "%d:%d:%lf", &h, &mi, &sec) != 3) continue;
        const double t = h * 3600 + mi * 60 + sec;
        if (first < 0) first = t;
        const auto ev = line.find("  SPELL_CAST_SUCCESS,");
        if (ev == std::string::npos) continue;
        const auto f = log_fields(std::string_view(line).substr(ev + 2));
        if (f.size() < 11) continue;
        const std::string source = f[2].substr(0, f[2].find('-'));
        if (source == "Tophatjack") m.own.emplace_back(t - first, "施放: " + f[10]);
        else if (source == "Miahunt" || source == "Whitejudas")
            m.foes.emplace_back(t - first, "对手 [" + source + "] 施放: " + f[10]);
    }
    return m;
}

double first_cast_of(const std::vector<TimedText>& casts, std::string_view spell) {
    for (const auto& [t, text] : casts)
        if (text.ends_with(spell)) return t;
    return NAN;
}

TEST(RealMatchCasts, EnemySpellsNamedBeforeTheirCastGoAndBackedOnesStay) {
    const auto m = read_match_casts();
    ASSERT_GT(m.own.size(), 20u);
    ASSERT_GT(m.foes.size(), 20u);
    const double trap = first_cast_of(m.foes, "빙결 덫");
    ASSERT_TRUE(trap > 20) << trap;
    Group g;
    g.segs = {cast_seg(trap - 25, trap - 21, "对面放了빙결 덫。我们继续打。"), cast_seg(trap - 1, trap + 3, "对面放了빙결 덫。我们继续打。")};
    g.ev.foe_casts = m.foes;
    g.ev.own_casts = m.own;
    g.run();
    EXPECT_EQ(g.segs[0].narration, "我们继续打。");
    EXPECT_EQ(g.segs[1].narration, "对面放了빙결 덫。我们继续打。");
}

TEST(RealMatchCasts, OwnSpellsAnchorToTheirCastAndGoFarFromIt) {
    const auto m = read_match_casts();
    const double sting = first_cast_of(m.own, "키메라 쐐기");
    ASSERT_FALSE(std::isnan(sting));
    Group g;
    g.segs = {cast_seg(sting - 1, sting + 3, "我一发키메라 쐐기控住了他。我们继续打。"),
              cast_seg(sting + 25, sting + 28, "我一发키메라 쐐기控住了他。我们继续打。")};
    g.ev.foe_casts = m.foes;
    g.ev.own_casts = m.own;
    g.run();
    ASSERT_TRUE(g.segs[0].at.has_value());
    EXPECT_DOUBLE_EQ(*g.segs[0].at, sting);
    EXPECT_EQ(g.segs[0].narration, "我一发키메라 쐐기控住了他。我们继续打。");
    EXPECT_EQ(g.segs[1].narration, "我们继续打。");
}

TEST(FlagsAndCasts, ConcurrentRunsDoNotDisturbEachOther) {
    const auto m = read_match_casts();
    const auto make = [&] {
        Group g;
        const double trap = first_cast_of(m.foes, "빙결 덫");
        for (int i = 0; i < 50; ++i) {
            g.segs.push_back(cast_seg(trap - 25 + i, trap - 21 + i, "对面放了빙결 덫。我们继续打。"));
            g.segs.push_back(cast_seg(i * 2.0, i * 2.0 + 3, "我们已经拿了3面旗，继续。"));
        }
        g.ev.foe_casts = m.foes;
        g.ev.own_casts = m.own;
        g.ev.flag_times = std::vector<double>{30};
        return g;
    };
    Group reference = make();
    reference.run();
    std::vector<Group> groups(4, make());
    std::vector<std::thread> threads;
    for (auto& g : groups) threads.emplace_back([&g] { g.run(); });
    for (auto& t : threads) t.join();
    for (const auto& g : groups) {
        EXPECT_EQ(write_dir_segs(g.segs).dump(), write_dir_segs(reference.segs).dump());
        EXPECT_EQ(g.log, reference.log);
    }
}

}  // namespace
}  // namespace velkaro::director
