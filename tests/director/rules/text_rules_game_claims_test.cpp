// The claim rules of the game styles, run as the pass runs them (the whole group, in order).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/activity_span.h"
#include "director/rules/clauses.h"
#include "director/rules/text_rules.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/text_rules_group.h"

namespace velkaro::director {
namespace {

struct Plan : test::TextRulesGroup {
    DirSeg& add(double t0, double t1, std::string narration) {
        segs.push_back(new_dir_seg(t0, t1, std::move(narration)));
        return segs.back();
    }
    void run() {
        auto r = run_record();
        if (ev.own_casts && ev.out_dur) r.activity = analysis::find_activity_span(*ev.own_casts, *ev.out_dur);
        run_game_claim_rules(r);
    }
    const std::string& text(std::size_t i) const { return segs.at(i).narration; }
};

std::vector<TimedText> casts(std::initializer_list<TimedText> items) { return items; }

// ---------------------------------------------------------------------------------------
// Gathering, action and death claims, payoff marks.

TEST(TextRulesGameClaims, GatheringClaimsNeedACastOfTheTrade) {
    struct Case {
        const char* name;
        std::optional<std::vector<TimedText>> own;
        std::optional<std::vector<double>> kills;
        std::string expect;
        bool keep;
    };
    const std::string said = "我刚剥了皮。收获不错呢。";
    const std::vector<Case> cases = {
        {"no casts, kills present", std::nullopt, std::vector<double>{}, "收获不错呢。", true},
        {"unrelated cast", casts({{500, "施放: 火球术"}}), std::nullopt, "收获不错呢。", true},
        {"skinning cast at any time", casts({{900, "施放: Skinning"}}), std::nullopt, said, true},
        {"qualified claim", casts({{500, "施放: 火球术"}}), std::nullopt, said, true},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.own_casts = c.own;
        p.ev.kill_times = c.kills;
        const std::string n = std::string(c.name) == "qualified claim" ? "我没剥皮。收获不错呢。" : said;
        p.add(10, 14, n);
        p.run();
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.name;
        EXPECT_EQ(p.text(0), c.expect == said ? n : c.expect) << c.name;
    }
    // Neither kills nor casts: the rule does not run.
    Plan none;
    none.add(10, 14, said);
    none.run();
    EXPECT_EQ(none.text(0), said);
}

TEST(TextRulesGameClaims, KillContradictionNeedsAKillNearTheSegment) {
    for (const auto& [kill, changed] : std::vector<std::pair<double, bool>>{{12, true}, {17, true}, {23, true}, {24, false}}) {
        Plan p;
        p.ev.own_casts = casts({{500, "施放: 火球术"}});
        p.ev.kill_times = std::vector<double>{kill};
        p.add(14, 20, "那只怪还活着。我们继续前进吧。");
        p.run();
        EXPECT_EQ(p.text(0), changed ? "我们继续前进吧。" : "那只怪还活着。我们继续前进吧。") << kill;
    }
}

TEST(TextRulesGameClaims, GatheringSummaryQuotesSixAndCountsAll) {
    Plan p;
    p.ev.kill_times = std::vector<double>{};
    for (int i = 0; i < 7; ++i) p.add(10 * i, 10 * i + 4, "刚才挖矿" + std::to_string(i) + "次。今天手感不错呢。");
    p.run();
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_NE(p.log[0].find("7"), std::string::npos);
    EXPECT_NE(p.log[0].find("「刚才挖矿5次。」"), std::string::npos);
    EXPECT_EQ(p.log[0].find("挖矿6"), std::string::npos);
}

TEST(TextRulesGameClaims, ActionClaimsWithoutANearbyCast) {
    struct Case {
        std::string narration;
        std::vector<TimedText> own;
        std::string expect;
        bool keep;
    };
    const std::vector<Case> cases = {
        {"我正在施法。稳住别慌呀。", {{100, "施放: 寒冰箭"}}, "稳住别慌呀。", true},
        {"读条的时候别动，稳住呀。", {{100, "施放: 寒冰箭"}}, "读条的时候别动，稳住呀。", true},
        {"开始读条前先站好位置。", {{100, "施放: 寒冰箭"}}, "开始读条前先站好位置。", true},
        {"我开始读条。站好位置吧。", {{8.5, "施放: 寒冰箭"}}, "我开始读条。站好位置吧。", true},
        {"我开始读条。站好位置吧。", {{8.5, "施放: 自动攻击"}}, "站好位置吧。", true},
        {"我开始读条。站好位置吧。", {{15.5, "施放: 寒冰箭"}}, "站好位置吧。", true},
        {"好的，我正在施法。", {{100, "施放: 寒冰箭"}}, "好的，我正在施法。", false},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.own_casts = c.own;
        p.add(10, 14, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.narration;
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.narration;
    }
}

TEST(TextRulesGameClaims, DeathCountsAboveTheDeathsSoFarGo) {
    for (const auto& [deaths, kept] :
         std::vector<std::pair<std::vector<double>, bool>>{{{10}, false}, {{2, 5, 10}, true}}) {
        Plan p;
        p.ev.death_times = deaths;
        p.add(12, 14, "这已经是我第3次阵亡了。我们继续前进吧。");
        p.run();
        EXPECT_EQ(p.text(0).find("第3次") != std::string::npos, kept) << deaths.size();
        EXPECT_EQ(p.segs[0].at.has_value(), kept);  // only a statement left standing anchors
    }
    // Without death times the group's death rules do not run.
    Plan none;
    none.ev.kill_times = std::vector<double>{};
    none.add(12, 14, "这已经是我第3次阵亡了。我们继续前进吧。");
    none.run();
    EXPECT_EQ(none.text(0), "这已经是我第3次阵亡了。我们继续前进吧。");
    EXPECT_FALSE(none.segs[0].at.has_value());
}

TEST(TextRulesGameClaims, EnglishClaims) {
    Plan p;
    p.ev.kill_times = std::vector<double>{};
    p.add(10, 14, "I skinned it quickly. Nice loot there.");
    p.add(20, 24, "We never mined here. Nice view.");
    p.run();
    EXPECT_EQ(p.text(0), "Nice loot there.");
    EXPECT_EQ(p.text(1), "We never mined here. Nice view.");
}

TEST(TextRulesGameClaims, PayoffMarksTheFirstSegmentOnce) {
    Plan p;
    p.ev.review_notes = std::vector<TimedText>{{20, "获得成就：深海垂钓"}, {21, "获得成就：深海垂钓"}, {60, "普通备注"}};
    p.add(18.5, 20, "开场。").set_extra("opener", Json(true));
    p.add(17, 20, "被丢弃的一段。").keep = false;
    p.add(19, 22, "这一下终于钓上来了。");
    p.add(22, 24, "后面一段。");
    p.run();
    EXPECT_EQ(p.segs[0].extra_value("payoff"), nullptr);
    EXPECT_EQ(p.segs[1].extra_value("payoff"), nullptr);
    ASSERT_NE(p.segs[2].extra_value("payoff"), nullptr);
    EXPECT_TRUE(p.segs[2].extra_value("payoff")->get<bool>());
    EXPECT_EQ(p.segs[3].extra_value("payoff"), nullptr);
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_NE(p.log[0].find("1"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Listed phrases, cast order around a kill, unbacked kill wording.

TEST(TextRulesGameClaims, ListedPhrasesGoAndTheEndIsRepaired) {
    struct Case {
        std::string narration, expect;
        bool keep;
    };
    const std::vector<Case> cases = {
        {"不得不说，这波很稳。", "这波很稳。", true},
        {"这波，不得不说。", "这波，不得不说。", false},       // one character left after the comma goes
        {"不得不说。稳住了!", "稳住了!", true},               // an ending "!" stays, no 。 added
        {"Let Me Tell You, we won.", "we won.", true},        // case-insensitive
        {"这波很稳，没什么说的。", "这波很稳，没什么说的。", true},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.kill_times = std::vector<double>{};
        p.add(10, 14, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.narration;
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.narration;
    }
}

TEST(TextRulesGameClaims, CastsBeforeAKillMoveInFrontOfTheStatement) {
    struct Case {
        std::string narration, cast, expect;
        std::vector<double> kills;
    };
    const std::vector<Case> cases = {
        {"开局不错，一套带走，对面懵了，火球术开路，漂亮。", "施放: 火球术【暴击】", "开局不错，火球术开路，一套带走，对面懵了，漂亮。", {20}},
        {"Nice start, finished him, he froze, Fireball first, great.", "施放: Fireball",
         "Nice start, Fireball first, finished him, he froze, great.", {20}},
        // The statement phrase already names the cast: no other statement, nothing moves.
        {"火球术一套带走，对面懵了，火球术开路。", "施放: 火球术", "火球术一套带走，对面懵了，火球术开路。", {20}},
        // No kill in the window, or none at all.
        {"开局不错，一套带走，火球术开路。", "施放: 火球术", "开局不错，一套带走，火球术开路。", {40}},
        {"开局不错，一套带走，火球术开路。", "施放: 火球术", "开局不错，一套带走，火球术开路。", {}},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.kill_times = c.kills;
        p.ev.own_casts = casts({{19, c.cast}});
        p.add(18, 22, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.narration;
    }
}

TEST(TextRulesGameClaims, UnbackedKillWordingNearUnmarkedKills) {
    struct Case {
        const char* name;
        std::string narration;
        std::vector<TimedText> notes;
        std::string expect;
    };
    const std::string said = "对面直接被秒杀。我们继续向前推进。";
    const std::vector<Case> cases = {
        {"unmarked kill", said, {}, "我们继续向前推进。"},
        {"first person", "我直接秒杀了对面。我们继续向前推进。", {}, "我直接秒杀了对面。我们继续向前推进。"},
        {"no kill wording", "对面的走位真细。我们继续向前推进。", {}, "对面的走位真细。我们继续向前推进。"},
        {"marked 1 s before", said, {{19, "击杀确认"}}, said},
        {"marked 3 s before", said, {{17, "击杀确认"}}, "我们继续向前推进。"},
        {"marked at the kill", said, {{21.2, "【击杀】"}}, said},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.kill_times = std::vector<double>{21};
        p.ev.review_notes = c.notes;
        p.add(20, 24, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.name;
    }
    // Of two kills in the window, each needs a mark from half a second before it on: the
    // later one, marked or not, decides.
    const std::vector<Case> two_kills = {
        {"both marked", said, {{21.2, "击杀确认"}}, said},
        {"only the earlier marked", said, {{6, "击杀确认"}}, "我们继续向前推进。"},
        {"the earlier marked 3 s before the later", said, {{17, "击杀确认"}}, "我们继续向前推进。"},
    };
    for (const Case& c : two_kills) {
        Plan p;
        p.ev.kill_times = std::vector<double>{21, 5};
        p.ev.review_notes = c.notes;
        p.add(20, 24, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.name;
    }
    Plan earlier;
    earlier.ev.kill_times = std::vector<double>{5};
    earlier.ev.review_notes = std::vector<TimedText>{{6, "击杀确认"}};
    earlier.add(20, 24, said);
    earlier.run();
    EXPECT_EQ(earlier.text(0), said);  // its one kill is marked
    Plan lost;
    lost.ev.kill_times = std::vector<double>{21};
    lost.add(20, 24, "对面直接被秒杀。");
    lost.run();
    EXPECT_FALSE(lost.segs[0].keep);
    EXPECT_EQ(lost.text(0), "对面直接被秒杀。");
}

// ---------------------------------------------------------------------------------------
// Sent-home claims, death and kill anchoring, repeated kill statements.

TEST(TextRulesGameClaims, SentHomeClaimsWithoutAKill) {
    struct Case {
        std::string narration;
        std::vector<double> kills;
        std::string expect;
        bool keep;
    };
    const std::string said = "一套把他打回老家，然后去拿旗，接着我们回防。";
    const std::vector<Case> cases = {
        {said, {13}, "接着我们回防。", true},
        {said, {15}, said, true},
        {said, {23}, said, true},
        {said, {24}, "接着我们回防。", true},
        {"把他打回老家，太好了吧", {}, "太好了吧。", true},
        {"把他打回老家，好极了", {}, "把他打回老家，好极了", false},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.kill_times = c.kills;
        p.add(20, 24, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.narration << " " << (c.kills.empty() ? -1 : c.kills[0]);
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.narration;
    }
}

TEST(TextRulesGameClaims, DeathAnchoring) {
    struct Case {
        const char* name;
        std::string narration;
        double death;
        std::string expect;
        bool anchored;
    };
    const std::vector<Case> cases = {
        {"cut before the statement", "刚才冲得太猛，队伍散了，结果我挂了。", 10.2, "结果我挂了。", true},
        {"death after the start", "刚才冲得太猛，队伍散了，结果我挂了。", 10.5, "刚才冲得太猛，队伍散了，结果我挂了。", true},
        {"statement first", "我挂了，下次小心。", 10.2, "我挂了，下次小心。", true},
        {"own kill phrase", "击杀了一个又阵亡。", 10.2, "击杀了一个又阵亡。", false},
        {"killed by them", "冲进去又被击杀了。", 10.2, "冲进去又被击杀了。", true},
        {"death out of the window", "刚才冲得太猛，结果我挂了。", 15, "刚才冲得太猛，结果我挂了。", false},
        // A statement without a subject is the player's death too; someone else's doing is not.
        {"bare death", "血量不够，最后还是死了。", 10.2, "最后还是死了。", true},
        {"beaten to death by us", "冲上去把它打死了。", 10.2, "冲上去把它打死了。", false},
        {"killed by us", "一套技能把小怪杀死了。", 10.2, "一套技能把小怪杀死了。", false},
        {"beaten by them", "站桩太久，被人打死了。", 10.2, "被人打死了。", true},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.death_times = std::vector<double>{c.death};
        p.add(10, 14, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.name;
        EXPECT_EQ(p.segs[0].at.has_value(), c.anchored) << c.name;
        if (c.anchored) {
            EXPECT_DOUBLE_EQ(*p.segs[0].at, c.death) << c.name;
            EXPECT_TRUE(key_word_of(p.segs[0]).has_value()) << c.name;
        }
    }
    // One death, two segments that tell of it: the first takes it.
    Plan two;
    two.ev.death_times = std::vector<double>{12};
    two.add(10, 13, "结果我挂了。");
    two.add(13, 15, "我又阵亡了。");
    two.run();
    EXPECT_TRUE(two.segs[0].at.has_value());
    EXPECT_FALSE(two.segs[1].at.has_value());
}

TEST(TextRulesGameClaims, KillAnchoringAndRepeatedStatements) {
    struct Case {
        const char* name;
        std::string narration;
        double kill;
        std::string expect;
        bool anchored;
    };
    const std::vector<Case> cases = {
        {"cut before", "我们冲上去，他被带走了。", 30.2, "他被带走了。", true},
        {"kill after the start", "我们冲上去，他被带走了。", 31, "我们冲上去，他被带走了。", true},
        {"left to kill", "对面只剩一丝血，他被带走了。", 30.2, "对面只剩一丝血，他被带走了。", true},
        {"numeral then 成", "血量掉了三成，他被带走了。", 30.2, "血量掉了三成，他被带走了。", true},
        {"digit then 成", "血量掉了3成，他被带走了。", 30.2, "他被带走了。", true},
        {"first person", "我带走了他。", 30.2, "我带走了他。", false},
        {"ignored exception", "他被敌人带走了。", 30.2, "他被敌人带走了。", true},
        {"a teammate's death is no kill", "队友被敌人带走了。", 30.2, "队友被敌人带走了。", false},
        {"death nearby", "他被带走了。", 30.2, "他被带走了。", false},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.kill_times = std::vector<double>{c.kill};
        p.ev.death_times = std::vector<double>{std::string(c.name) == "death nearby" ? 25.0 : 500.0};
        p.add(30, 33, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.name;
        EXPECT_EQ(p.segs[0].at.has_value(), c.anchored) << c.name;
        if (c.anchored) {
            EXPECT_DOUBLE_EQ(*p.segs[0].at, c.kill) << c.name;
        }
    }
}

// The window of a segment from 30 to 38 s runs from 22 to 41 s, both ends in; the kills
// and deaths come in any order.
TEST(TextRulesGameClaims, KillWindowEndsAndOrder) {
    struct Case {
        const char* name;
        std::vector<double> kills, deaths;
        std::optional<double> at;
    };
    const std::vector<Case> cases = {
        {"kill at the window's start", {22, 45}, {500}, 22},
        {"kill at the window's end, listed late", {41, 10}, {500}, 41},
        {"kill just after the end", {41.001, 60}, {500}, std::nullopt},
        {"kill just before the start", {21.999}, {500}, std::nullopt},
        {"death at the window's start", {35}, {900, 22}, std::nullopt},
        {"death just after the end", {35}, {41.001, 3}, 35},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.kill_times = c.kills;
        p.ev.death_times = c.deaths;
        p.add(30, 38, "他被带走了。");
        p.run();
        EXPECT_EQ(p.segs[0].at, c.at) << c.name;
    }
}

// A kill already told is not offered again; a second statement of it goes within 20 s of
// the kill and stays after, with other kills before and after.
TEST(TextRulesGameClaims, KillAlreadyAnchoredIsNotOfferedAgain) {
    struct Case {
        std::vector<double> kills;
        double told_at, start;
        bool repeated;
    };
    const std::vector<Case> cases = {
        {{31}, 31.2, 46, true},
        {{31}, 31.2, 56, false},
        {{5, 31, 200}, 31, 51, true},
        {{5, 31, 200}, 31, 51.5, false},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.kill_times = c.kills;
        p.ev.death_times = std::vector<double>{500};
        DirSeg& first = p.add(30, 33, "这一下打得真漂亮。");
        first.set_extra("keyWord", Json("漂亮"));
        first.at = c.told_at;
        p.add(c.start, c.start + 3, "他被带走了。我们继续前进吧。");
        p.run();
        EXPECT_EQ(key_word_of(p.segs[0]), std::optional<std::string_view>("漂亮"));
        EXPECT_FALSE(p.segs[1].at.has_value());
        EXPECT_EQ(p.text(1), c.repeated ? "我们继续前进吧。" : "他被带走了。我们继续前进吧。") << c.start;
    }
}

// ---------------------------------------------------------------------------------------
// Activity topics, clauses before the last repeated cast, the activity report.

std::vector<TimedText> repeated(std::string_view spell) {
    std::vector<TimedText> out;
    for (double t : {100.0, 110.0, 120.0, 130.0}) out.emplace_back(t, "施放: " + std::string(spell));
    return out;
}

TEST(TextRulesGameClaims, ActivityTopicClauses) {
    struct Case {
        const char* name;
        std::string spell;
        double t0, t1;
        std::string narration, expect;
        bool keep;
    };
    const std::vector<Case> cases = {
        {"before the activity", "钓鱼", 80, 95, "我们在这里甩竿。先看看四周的风景吧。", "先看看四周的风景吧。", true},
        {"before, another activity", "挖掘", 80, 95, "我们在这里甩竿。先看看四周的风景吧。",
         "我们在这里甩竿。先看看四周的风景吧。", true},
        {"look-back narration", "钓鱼", 80, 95, "回头看，我们在这里甩竿。先看看风景吧。",
         "回头看，我们在这里甩竿。先看看风景吧。", true},
        {"moving", "挖掘", 45, 55, "这就去交任务。路上风景不错呀。", "路上风景不错呀。", true},
        {"moving past the span", "挖掘", 45, 72, "这就去交任务。路上风景不错呀。", "这就去交任务。路上风景不错呀。", true},
        {"too little left", "钓鱼", 80, 95, "甩竿。好。", "甩竿。好。", false},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.own_casts = repeated(c.spell);
        p.ev.out_dur = 300;
        p.ev.moving = std::vector<TimeSpan>{{40, 70}};
        p.add(c.t0, c.t1, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.name;
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.name;
    }
    // Without an activity and without moving spans nothing changes.
    Plan idle;
    idle.add(80, 95, "我们在这里甩竿。这就去交任务。");
    idle.run();
    EXPECT_EQ(idle.text(0), "我们在这里甩竿。这就去交任务。");
    EXPECT_TRUE(idle.log.empty());
}

TEST(TextRulesGameClaims, ActivityReportCountsAllShowsEight) {
    Plan p;
    p.ev.own_casts = repeated("钓鱼");
    p.ev.out_dur = 300;
    for (int i = 0; i < 9; ++i) p.add(5 * i, 5 * i + 3, "我们在这里甩竿。先看看四周第" + std::to_string(i) + "处风景吧。");
    p.run();
    std::string report;
    for (const auto& line : p.log)
        if (line.find("钓鱼") != std::string::npos) report = line;
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.find("100.0"), std::string::npos);
    EXPECT_NE(report.find("130.0"), std::string::npos);
    EXPECT_NE(report.find("140"), std::string::npos);
    EXPECT_NE(report.find("9"), std::string::npos);
    EXPECT_NE(report.find("先看看四周第7"), std::string::npos);
    EXPECT_EQ(report.find("先看看四周第8"), std::string::npos);
}

TEST(TextRulesGameClaims, ActivityReportWithoutASpan) {
    Plan p;
    p.ev.moving = std::vector<TimeSpan>{{40, 70}, {80, 90}};
    p.add(45, 55, "这就去交任务。路上风景不错呀。");
    p.run();
    EXPECT_EQ(p.text(0), "路上风景不错呀。");
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_NE(p.log[0].find("2"), std::string::npos);  // two moving spans
    EXPECT_NE(p.log[0].find("这就去交任务"), std::string::npos);
}

TEST(TextRulesGameClaims, ClausesBeforeTheLastRepeatedCast) {
    struct Case {
        std::string spell;
        double start;
        bool changed;
    };
    const std::string said = "第一视角看得真清楚。我们继续等待下一次机会吧。";
    for (const Case& c : std::vector<Case>{{"钓鱼", 96.9, true}, {"钓鱼", 127, false}, {"钓鱼", 126.9, true}, {"挖掘", 96.9, false}}) {
        Plan p;
        p.ev.own_casts = repeated(c.spell);
        p.ev.out_dur = 300;
        p.add(c.start, c.start + 2, said);
        p.run();
        EXPECT_EQ(p.text(0), c.changed ? "我们继续等待下一次机会吧。" : said) << c.spell << " " << c.start;
        bool line = false;
        for (const auto& l : p.log) line = line || l.find("130.0") != std::string::npos;
        EXPECT_EQ(line, c.changed);
    }
}

// ---------------------------------------------------------------------------------------
// Daypart words and long durations.

TEST(TextRulesGameClaims, DaypartWords) {
    struct Case {
        std::optional<std::string> daypart;
        std::string narration, expect;
        bool keep;
    };
    const std::vector<Case> cases = {
        // a night recording loses the day words, a day recording the night words
        {"night", "正午的太阳很晒。我们继续刷本吧。", "我们继续刷本吧。", true},
        {"night", "深夜的风很冷。我们继续刷本吧。", "深夜的风很冷。我们继续刷本吧。", true},
        {"day", "深夜的风很冷。我们继续刷本吧。", "我们继续刷本吧。", true},
        {"day", "正午的太阳很晒。我们继续刷本吧。", "正午的太阳很晒。我们继续刷本吧。", true},
        // a part of the day not known (or not written exactly): both lists
        {std::nullopt, "深夜的风很冷。我们继续刷本吧。", "我们继续刷本吧。", true},
        {std::nullopt, "正午的太阳很晒。我们继续刷本吧。", "我们继续刷本吧。", true},
        {"Night", "深夜的风很冷。我们继续刷本吧。", "我们继续刷本吧。", true},
        {"day", "我们继续刷本，深夜了。", "我们继续刷本。", true},
        {"day", "继续刷本吧，深夜了。", "继续刷本吧，深夜了。", false},
        {"day", "好好刷本吧。深夜了。", "好好刷本吧。", true},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.daypart = c.daypart;
        p.add(10, 14, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.narration << " " << c.daypart.value_or("-");
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.narration;
    }
}

TEST(TextRulesGameClaims, LongDurationsInShortRecordings) {
    struct Case {
        double out_dur;
        std::string style, brief, narration, expect;
    };
    const std::vector<Case> cases = {
        {1799.9, "game", "", "我们玩了这好几个钟头了", "我们玩了这一会儿了"},
        {1800, "game", "", "我们玩了这好几个钟头了", "我们玩了这好几个钟头了"},
        {1799.9, "game_epic", "", "我们玩了这好几个钟头了", "我们玩了这好几个钟头了"},
        {1799.9, "game", "刷了三个钟头的本", "我们玩了这好几个钟头了", "我们玩了这好几个钟头了"},
        {600, "game_fun", "", "打了两个小时的本", "打了一会儿的本"},
        {600, "game", "", "几个小时过去了，练了一整天", "一会儿过去了，练了一会儿"},
    };
    for (const Case& c : cases) {
        Plan p;
        p.style = c.style;
        p.ev.out_dur = c.out_dur;
        p.ev.brief = c.brief;
        p.add(10, 14, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.narration << " " << c.out_dur << " " << c.style;
        EXPECT_TRUE(p.segs[0].keep);
    }
    Plan persona;
    persona.persona = "一个能连玩几个小时的玩家";
    persona.ev.out_dur = 600;
    persona.add(10, 14, "打了两个小时的本");
    persona.run();
    EXPECT_EQ(persona.text(0), "打了两个小时的本");
}

// ---------------------------------------------------------------------------------------
// Scene counts.

std::vector<SceneReading> readings(std::initializer_list<std::pair<std::uint32_t, double>> rs) {
    std::vector<SceneReading> out;
    for (auto [v, t] : rs) out.push_back({v, t});
    return out;
}

TEST(TextRulesGameClaims, CountsClaimedBeforeTheyAreReached) {
    struct Case {
        std::string narration;
        double t1;
        std::string expect;
        bool keep;
    };
    const std::vector<Case> cases = {
        {"我们已经拿到了3个，继续加油吧。", 18, "继续加油吧。", true},
        {"我们已经拿到了2个，继续加油吧。", 19.6, "我们已经拿到了2个，继续加油吧。", true},
        {"我们已经拿到了2个，继续加油吧。", 19.4, "继续加油吧。", true},
        {"我们已经拿到了0个，继续加油吧。", 18, "我们已经拿到了0个，继续加油吧。", true},
        {"我们已经拿到了4个，继续加油吧。", 18, "我们已经拿到了4个，继续加油吧。", true},
        {"我们拿到了三个。", 18, "我们拿到了三个。", false},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.text_times = readings({{1, 10}, {2, 20}, {3, 30}});
        p.add(12, c.t1, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.expect) << c.narration << " " << c.t1;
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.narration;
    }
}

TEST(TextRulesGameClaims, CountedItemsNamedBeforeTheyAppear) {
    struct Case {
        std::string capture, narration;
        double start;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"3只", "已经看到三 只了。我们继续往前走吧。", 39.4, true},
        {"3只", "已经看到3只了。我们继续往前走吧。", 39.4, true},
        {"3只", "已经看到三只了。我们继续往前走吧。", 39.5, false},
        {"25个", "已经看到二十五个了。我们继续往前走吧。", 30, true},
        {"10次", "已经试了十次了。我们继续往前走吧。", 30, true},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.scene_captures = {{c.capture, 40}};
        p.add(c.start, c.start + 3, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.changed ? "我们继续往前走吧。" : c.narration) << c.narration << " " << c.start;
    }
}

TEST(TextRulesGameClaims, CountsThatLagBehind) {
    struct Case {
        std::string narration;
        double start;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"这是第3个了，继续找下一个吧。", 22, true},
        {"这是第2个了，继续找下一个吧。", 22, true},
        {"这是第5个了，继续找下一个吧。", 22, false},
        {"这是第6个了，继续找下一个吧。", 22, false},
        {"这是第3个了，继续找下一个吧。", 21.9, false},
        {"这是第3个了，继续找下一个吧。", 11.9, false},
        {"总共第3个了，继续找下一个吧。", 22, false},
    };
    for (const Case& c : cases) {
        Plan p;
        p.ev.text_times = readings({{2, 10}, {5, 20}});
        p.add(c.start, c.start + 3, c.narration);
        p.run();
        EXPECT_EQ(p.text(0), c.changed ? "继续找下一个吧。" : c.narration) << c.narration << " " << c.start;
    }
}

TEST(TextRulesGameClaims, OtherStylesSkipTheGroup) {
    Plan p;
    p.style = "story";
    p.ev.kill_times = std::vector<double>{};
    p.add(10, 14, "我刚剥了皮。收获不错呢。");
    std::vector<std::string> log;
    apply_text_rules(p.segs, "story", "zh", "", "", "", p.ev, log);
    EXPECT_EQ(p.text(0), "我刚剥了皮。收获不错呢。");
    p.segs[0].narration = "我刚剥了皮。收获不错呢。";
    apply_text_rules(p.segs, "game_musing", "zh", "", "", "", p.ev, log);
    EXPECT_EQ(p.text(0), "收获不错呢。");
}

}  // namespace
}  // namespace velkaro::director
