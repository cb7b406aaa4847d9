// The shortcuts of the game claim rules answer as the full checks do: the lower-case word
// lists' quick "no" (from the narration records or a scan of their keys), and the names of
// the casts before a kill, sought in the kill's window.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/claims.h"
#include "director/rules/clauses.h"
#include "director/rules/evidence_checks.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_group.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/topics.h"
#include "director/rules/word_record.h"
#include "util/regex.h"

namespace velkaro::director {
namespace {

// A narration and the text a rule leaves of it.
struct Rewrite {
    const char* narration;
    const char* expect;
};

// Each case's narration as `rewrite` leaves it is the case's expected text.
void expect_rewrites(std::initializer_list<Rewrite> cases, const std::function<std::string(const char*)>& rewrite) {
    for (const Rewrite& c : cases) EXPECT_EQ(rewrite(c.narration), c.expect) << c.narration;
}

constexpr std::string_view kGateWords[] = {"casting", "i cast", "if ", "skin it", "剥了皮", "还活着", "%"};

// Texts around each kind of word: in other cases, split by a sign that lowers to a letter,
// near misses, and stretches shorter and longer than a record answers for.
const std::vector<std::string> kGateTexts = {
    "",
    "我在这里等着，什么也没做。",
    "I keep CASTING the same spell over and over.",
    "We were casTing it.",
    "I CAST it first, then we waited at the pillar.",
    "icast without the space does not count here.",
    "\xE2\x84\xAA" "eep cast\xC4\xB0ng it for a while, the sign lowers to ascii.",
    "\xC4\xB0 cast",  // İ lowers to i and a dot above: "i̇ cast" holds no "i cast"
    "S\xE2\x84\xAAIN IT, the Kelvin sign lowers to k",  // "skin it" in its lower case only
    "If it works, fine.",
    "IF",
    "他刚剥了皮，收获不错呢。",
    "目标还活着。",
    "还活",
    "血量还剩20%左右，稳住。",
    "Castle walls and a cast iron pan, nothing else.",
    "ΣΊΣΥΦΟΣ casting ΌΣΟ",
};

// Whether lower_full(text) holds a word, by lowering and searching each word.
bool searched(std::string_view text) {
    const std::string lower = lower_full(text);
    for (std::string_view w : kGateWords)
        if (lower.find(lower_full(w)) != std::string::npos) return true;
    return false;
}

TEST(ClaimsSpeed, GatedLowerCaseWordsAnswerAsLoweringDoes) {
    static const GatedLowerCaseWords gate(kGateWords);
    for (const std::string& t : kGateTexts) {
        EXPECT_EQ(gate.any_in_lower_of(t), searched(t)) << t;
        if (searched(t)) {
            EXPECT_TRUE(gate.may_be_in_part_of(t)) << t;
        }
        // every stretch: one whose lower case holds a word is never passed over
        for (std::size_t a = 0; a < t.size(); a += 5)
            for (std::size_t n : {std::size_t{3}, std::size_t{12}, std::size_t{20}}) {
                const std::string_view part = std::string_view(t).substr(a, n);
                EXPECT_EQ(gate.any_in_lower_of(part), searched(part)) << t << " @" << a;
                if (searched(part)) {
                    EXPECT_TRUE(gate.may_be_in_part_of(t)) << t << " @" << a;
                }
            }
    }
}

// Answered from the run's records, and from a narration's new bytes once it changed in place.
TEST(ClaimsSpeed, GatedLowerCaseWordsFollowTheRecordsAndChangedNarrations) {
    static const GatedLowerCaseWords gate(kGateWords);
    std::vector<std::string> narrations = kGateTexts;
    for (std::string& n : narrations) n.reserve(128);  // room for the changes below, in place
    WordRecords records(WordUnion::current());
    std::vector<std::string_view> views(narrations.begin(), narrations.end());
    records.add_all(views);
    WordRecordScope scope(records);
    for (const std::string& n : narrations) {
        EXPECT_EQ(gate.any_in_lower_of(n), searched(n)) << n;
        const std::string_view head = std::string_view(n).substr(0, 14);
        EXPECT_EQ(gate.any_in_lower_of(head), searched(head)) << n;
    }
    // The same memory, other bytes: a word appears, another goes.
    struct Change {
        std::size_t index;
        const char* now;
    };
    for (const Change& c : {Change{1, "我在这里Casting着，什么也没做。"}, Change{2, "I keep C.A.S.T.I.N.G the same spell."},
                            Change{11, "目标还活着吗"}, Change{10, "他刚剥了壳，收获不错呢。"}}) {
        std::string& n = narrations[c.index];
        const std::size_t room = n.capacity();
        n.assign(c.now);
        ASSERT_EQ(n.capacity(), room);  // still where the record saw the old bytes
        EXPECT_EQ(gate.any_in_lower_of(n), searched(n)) << n;
        if (searched(n)) {
            EXPECT_TRUE(gate.may_be_in_part_of(n)) << n;
        }
    }
}

// A list with a word of another cased script cannot be keyed: every text is asked in full.
TEST(ClaimsSpeed, GatedLowerCaseWordsWithOtherLettersAskEveryText) {
    constexpr std::string_view kWords[] = {"όσο", "casting"};
    static const GatedLowerCaseWords gate(kWords);
    EXPECT_TRUE(gate.any_in_lower_of("ΣΊΣΥΦΟΣ ΌΣΟ ΤΕΛΟΣ"));
    EXPECT_TRUE(gate.any_in_lower_of("CASTING"));
    EXPECT_FALSE(gate.any_in_lower_of("一段没有这些词的话。"));
}

// The English heal phrases are found in any case, a clause without them is passed over.
TEST(ClaimsSpeed, HealPhrasesInAnyCase) {
    struct Case {
        const char* clause;
        bool flagged;
    };
    for (const Case& c : {Case{"He HEALED Me just now", true}, Case{"our priest Tops Me Off", true},
                          Case{"FLASH HEAL, nice", true}, Case{"he heals", false}, Case{"他站在后面", false},
                          Case{"healing is what he does", false}}) {
        ClauseTiming timing{10, 0, 10};
        std::string claim;
        const auto flags = flag_heal_claim_clauses({c.clause}, timing, {14}, {}, heal_claim_pattern(),
                                                   new_dir_seg(10, 20, ""), claim);
        EXPECT_EQ(flags[0], c.flagged) << c.clause;
    }
}

// A clause's time is taken only when it holds a claim: it is still the time after every
// clause before it, claim or not. A heal half a second after that time excuses the claim,
// one a second and a half after it does not.
TEST(ClaimsSpeed, HealClaimsTimedAfterEveryClauseBeforeThem) {
    struct Case {
        std::vector<std::string_view> clauses;
        std::size_t claim;
    };
    const std::vector<Case> cases = {
        {{"他奶了我"}, 0},
        {{"我们先往前走了好长好长的一段路，", "他奶了我"}, 1},
        {{"奶满了，", "我们继续往前走了好长好长的一段路，", "沿着河边一直走，", "治疗了我"}, 3},
    };
    for (const Case& c : cases) {
        ClauseTiming eager{10, 0, 60};
        double t = 0;
        for (std::size_t i = 0; i <= c.claim; ++i) t = eager.next(c.clauses[i]);
        if (c.claim > 0) {  // the clauses before it take time
            ASSERT_GT(t, 10.5) << c.clauses.back();
        }
        for (const auto& [after, flagged] : {std::pair{0.5, false}, std::pair{1.5, true}}) {
            ClauseTiming timing{10, 0, 60};
            std::string claim;
            const auto flags = flag_heal_claim_clauses(c.clauses, timing, {t + after}, {}, heal_claim_pattern(),
                                                       new_dir_seg(10, 70, ""), claim);
            EXPECT_EQ(flags[c.claim], flagged) << c.clauses.back() << " +" << after;
        }
    }
}

// The heal sets are asked of the clauses together first when they lie in a row: a claim in
// any one clause is still found, by a listed phrase, a lower-case phrase or the pattern,
// and so it is when the clauses lie apart.
TEST(ClaimsSpeed, HealClaimsInClausesInARowOrApart) {
    for (const std::string narration : {"我们先往前走了一段路，他抬了一手，然后继续走。",
                                        "We keep going for a while, our priest Heals Me, then we push.",
                                        "我们先往前走了一段路，队友治疗一下，然后继续走。"}) {
        const auto in_a_row = split_clauses(narration);
        ASSERT_EQ(in_a_row.size(), 3u) << narration;
        const std::vector<std::string> copies(in_a_row.begin(), in_a_row.end());
        const std::vector<std::string_view> apart(copies.begin(), copies.end());
        for (const auto* clauses : {&in_a_row, &apart}) {
            ClauseTiming eager{10, 0, 60};
            eager.next((*clauses)[0]);
            const double t = eager.next((*clauses)[1]);
            ClauseTiming timing{10, 0, 60};
            std::string claim;
            const auto flags = flag_heal_claim_clauses(*clauses, timing, {t + 1.5}, {}, heal_claim_pattern(),
                                                       new_dir_seg(10, 70, ""), claim);
            EXPECT_EQ(flags, (std::vector<bool>{false, true, false})) << narration;
        }
    }
}

// The narration gate of the heal check passes every narration the check can flag a clause
// of, in any case, and turns away plain English talk that names no heal.
TEST(ClaimsSpeed, HealGateOverEachKindOfClaim) {
    const std::vector<std::string> healers{"小明"};
    struct Case {
        const char* narration;
        bool may;
    };
    for (const Case& c : {Case{"After the pull, he HEALED Me just now.", true}, Case{"our priest Tops Me Off again", true},
                          Case{"FLASH HEAL, nice one", true},
                          Case{"我们先走，他抬了一手。", true}, Case{"我们先走，队友治疗一下。", true},
                          Case{"我们先走，小明在后面。", true}, Case{"We keep going to the pillar and wait.", false},
                          Case{"我们继续往前走吧。", false}}) {
        EXPECT_EQ(may_hold_heal_claim(c.narration, healers, heal_claim_pattern()), c.may) << c.narration;
        if (c.may) continue;
        // what the gate turns away has no clause flagged, with a heal just after it
        const std::string narration = c.narration;
        ClauseTiming timing{10, 0, 60};
        std::string claim;
        const auto flags = flag_heal_claim_clauses(split_clauses(narration), timing, {12}, healers,
                                                   heal_claim_pattern(), new_dir_seg(10, 70, ""), claim);
        EXPECT_TRUE(std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) << c.narration;
    }
}

// A stated count of deaths no greater than those so far keeps the clause, whichever word
// ends the count; without a count the same clause is death talk no death nearby backs.
TEST(ClaimsSpeed, DeathCountsEndedByEachCountWord) {
    expect_rewrites({{"今天我已经挂了三次。继续打吧。", "今天我已经挂了三次。继续打吧。"},
                     {"今天我已经挂了三回。继续打吧。", "今天我已经挂了三回。继续打吧。"},
                     {"今天我已经挂了 2 遍。继续打吧。", "今天我已经挂了 2 遍。继续打吧。"},
                     {"今天我已经挂了四回。继续打吧。", "继续打吧。"},
                     {"今天我已经挂了。继续打吧。", "继续打吧。"}},
                    [](const char* narration) {
                        std::vector<DirSeg> segs{new_dir_seg(100, 105, narration)};
                        apply_death_claim_rules(segs, {10, 20, 30}, {});
                        return segs[0].narration;
                    });
}

// A text holding a lead but no claim word holds an action word: it claims (or may) only
// with a completion marker, and a claim word is blocked only by what stands before it.
TEST(ClaimsSpeed, SentHomeLeadsWithAndWithoutClaimWords) {
    struct Case {
        const char* text;
        bool may_hold, claims;
    };
    for (const Case& c : {Case{"一套把他打回老家", true, true}, Case{"可惜没能打回老家", true, false},
                          Case{"打回老家，可惜", true, true}, Case{"把他打回去了", true, true},
                          Case{"把他打回去", false, false}, Case{"差点把他打回去了", true, false},
                          Case{"被他打回去了", true, false}, Case{"我们终于赶回营地", true, true},
                          Case{"今天天气不错了", false, false}}) {
        EXPECT_EQ(may_hold_sent_home_claim(c.text), c.may_hold) << c.text;
        EXPECT_EQ(check_sent_home_claims(c.text), c.claims) << c.text;
        if (c.claims) {  // the gate never hides a claim
            EXPECT_TRUE(may_hold_sent_home_claim(c.text)) << c.text;
        }
    }
}

// A narration holding a mask word is read without it in every clause; one holding none is
// read as it stands, and its unmasked death talk still goes.
TEST(ClaimsSpeed, DeathTalkWithAndWithoutMaskWords) {
    expect_rewrites({{"卡在死角了，后来我死了。继续打吧。", "卡在死角了，继续打吧。"},
                     {"卡在墙角了，后来我死了。继续打吧。", "卡在墙角了，继续打吧。"},
                     {"卡在死角了，继续打吧。", "卡在死角了，继续打吧。"},
                     {"死磕到底，阵亡了。继续打吧。", "死磕到底，继续打吧。"}},
                    [](const char* narration) {
                        std::vector<DirSeg> segs{new_dir_seg(100, 105, narration)};
                        apply_death_claim_rules(segs, {}, {});
                        return segs[0].narration;
                    });
}

struct ClaimsSpeedPlan : test::TextRulesGroup {
    void add(double t0, double t1, std::string narration) { segs.push_back(new_dir_seg(t0, t1, std::move(narration))); }
    void run() {
        auto r = run_record();
        run_game_claim_rules(r);
    }
};

// The casts named before a kill are those of its own window, in the order of the casts,
// whether the casts come in time order or not, and two kills name their own casts.
TEST(ClaimsSpeed, CastOrderNamesTheCastsOfEachKillsWindow) {
    struct Case {
        const char* name;
        std::vector<TimedText> casts;
        std::vector<std::string> expect;
    };
    const std::string a = "开局不错，一套带走，对面懵了，火球术开路，寒冰箭跟上，漂亮。";
    const std::string b = "又一个，一套带走，火球术开路，寒冰箭跟上，漂亮。";
    const std::vector<Case> cases = {
        {"in time order, each kill its own casts",
         {{5, "施放: 火球术"}, {19, "施放: 火球术"}, {58, "施放: 寒冰箭"}},
         {"开局不错，火球术开路，一套带走，对面懵了，寒冰箭跟上，漂亮。", "开局不错，火球术开路，一套带走，对面懵了，寒冰箭跟上，漂亮。",
          "又一个，寒冰箭跟上，一套带走，火球术开路，漂亮。"}},
        {"out of time order",
         {{58, "施放: 寒冰箭"}, {19, "施放: 火球术"}, {5, "施放: 火球术"}},
         {"开局不错，火球术开路，一套带走，对面懵了，寒冰箭跟上，漂亮。", "开局不错，火球术开路，一套带走，对面懵了，寒冰箭跟上，漂亮。",
          "又一个，寒冰箭跟上，一套带走，火球术开路，漂亮。"}},
        // 15 s before the kill counts; more than 0.05 s after it does not
        {"the window's ends",
         {{5, "施放: 寒冰箭"}, {20.1, "施放: 火球术"}, {45, "施放: 火球术"}, {60.04, "施放: 寒冰箭"}},
         {"开局不错，寒冰箭跟上，一套带走，对面懵了，火球术开路，漂亮。", "开局不错，寒冰箭跟上，一套带走，对面懵了，火球术开路，漂亮。",
          "又一个，火球术开路，寒冰箭跟上，一套带走，漂亮。"}},
    };
    // the kills in time order are searched, in any other order read in turn
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::vector<double>& kills : {std::vector<double>{20, 60}, std::vector<double>{60, 20},
                                             std::vector<double>{20, nan, 60}, std::vector<double>{5, 20, 60, 90}})
        for (const Case& c : cases) {
            ClaimsSpeedPlan p;
            p.ev.kill_times = kills;
            p.ev.own_casts = c.casts;
            p.add(18, 22, a);
            p.add(19, 21, a);
            p.add(58, 61, b);
            p.run();
            ASSERT_EQ(p.segs.size(), c.expect.size());
            for (std::size_t i = 0; i < c.expect.size(); ++i)
                EXPECT_EQ(p.segs[i].narration, c.expect[i]) << c.name << " " << i << " " << kills.size();
        }
}

// During an activity the player is not matched to, and not moving, a clause goes only for
// a rule phrase: a narration without one is passed over whole, one with it loses that clause.
TEST(ClaimsSpeed, ActivityTopicsDuringAnUnmatchedActivity) {
    struct Case {
        double t0;
        const char* narration;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {150, "天黑了。我们正在赶路，马上就到了。先歇一会儿吧。", "天黑了。先歇一会儿吧。"},
        {150, "天黑了。我们慢慢走，马上就到了。先歇一会儿吧。", "天黑了。我们慢慢走，马上就到了。先歇一会儿吧。"},
        {150, "骑着马一路向北。风景真不错啊。", "风景真不错啊。"},
        {250, "天黑了。我们正在赶路，马上就到了。先歇一会儿吧。", "天黑了。我们正在赶路，马上就到了。先歇一会儿吧。"},
    };
    for (const Case& c : cases) {
        ClaimsSpeedPlan p;
        p.add(c.t0, c.t0 + 4, c.narration);
        analysis::ActivitySpan span;
        span.spell = "挖掘";
        span.first = 100;
        span.last = 200;
        span.stop = 300;
        span.gap_min = 5;
        span.gap_max = 10;
        auto r = p.run_record(span);
        run_game_claim_rules(r);
        EXPECT_EQ(p.segs[0].narration, c.expect) << c.narration;
    }
}

// The count forms are sought only in texts holding a separator, asked of the records: a
// narration changed in place to hold one is answered from its new bytes.
TEST(ClaimsSpeed, CountSeparatorsFollowChangedNarrations) {
    std::vector<std::string> narrations = {"我们已经完成了任务三个中的两个了", "已完成任务五个里的三个，继续打吧"};
    for (std::string& n : narrations) n.reserve(128);
    WordRecords records(WordUnion::current());
    records.add_all(std::vector<std::string_view>(narrations.begin(), narrations.end()));
    WordRecordScope scope(records);
    for (const std::string& n : narrations) EXPECT_EQ(apply_count_rules(n, "zh").count, 0u) << n;
    narrations[0].assign("我们已经完成了任务 3/5，继续打吧");
    narrations[1].assign("已完成任务 5/5，继续打吧");
    EXPECT_EQ(apply_count_rules(narrations[0], "zh").text, "我们已经完成了任务 还有两个，继续打吧");
    EXPECT_EQ(apply_count_rules(narrations[1], "zh").text, "已完成任务 完成，继续打吧");
}

// A kill backs a sent-home claim when it lies in [start - 6, start + 3], sought in the kill
// times sorted and without NaN: unsorted times and NaN times answer as a read of them all.
TEST(ClaimsSpeed, SentHomeWindowsOverUnsortedAndNaNKillTimes) {
    const std::string said = "一套把他打回老家，然后去拿旗，接着我们回防。";
    const std::string cut = "接着我们回防。";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> kills;
        double start;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {{90, nan, 14, 3}, 20, said},   // 14 is in the window
        {{90, nan, 23, 3}, 20, said},   // the window's end
        {{90, nan, 13.9, 3}, 20, cut},  // just before it
        {{90, 23.1, 3}, 20, cut},       // just after it
        {{nan}, 20, cut},
        {{30, 10}, nan, cut},  // a NaN start makes a window no kill lies in
    };
    for (const Case& c : cases) {
        ClaimsSpeedPlan p;
        p.ev.kill_times = c.kills;
        p.add(c.start, c.start + 4, said);
        p.run();
        EXPECT_EQ(p.segs[0].narration, c.expect) << c.start << " " << c.kills.front();
    }
}

// With no topic sought, the clauses are asked as one text first: a rule phrase in any one
// of them still flags it, whether the clauses lie in a row or apart.
TEST(ClaimsSpeed, TopicRulePhrasesInClausesInARowOrApart) {
    const std::array<bool, 8> during{false, false, false, false, false, false, false, true};
    const std::string narration = "天黑了，我们正在赶路，马上到。";
    const auto in_a_row = split_clauses(narration);
    ASSERT_EQ(in_a_row.size(), 3u);
    EXPECT_EQ(flag_clauses_by_topic_b(in_a_row, during), (std::vector<bool>{false, true, false}));
    const std::vector<std::string> copies(in_a_row.begin(), in_a_row.end());
    const std::vector<std::string_view> apart{copies[0], copies[1], copies[2]};
    EXPECT_EQ(flag_clauses_by_topic_b(apart, during), (std::vector<bool>{false, true, false}));
    const std::string plain = "天黑了，我们慢慢走，马上到。";
    EXPECT_EQ(flag_clauses_by_topic_b(split_clauses(plain), during), (std::vector<bool>{false, false, false}));
    // without s[7] nothing is flagged, and with a topic sought the clauses are classified
    EXPECT_EQ(flag_clauses_by_topic_b(in_a_row, {}), (std::vector<bool>{false, false, false}));
    const std::array<bool, 8> moving{false, true, false, true, false, false, false, false};
    EXPECT_EQ(flag_clauses_by_topic_b(in_a_row, moving), (std::vector<bool>{false, true, false}));
    // a whole narration asked for a rule phrase answers as the classifier does for it as one clause
    for (std::string_view text : {narration, plain, std::string("骑着马"), std::string("骑着"), std::string("")}) {
        EXPECT_EQ(holds_topic_rule_phrase(text), flag_clauses_by_topic_b({text}, during)[0]) << text;
        EXPECT_EQ(holds_topic_rule_phrase(text), text == narration || text == "骑着马") << text;
    }
}

// A clause naming no daypart word is passed over; one naming a word outright goes, one that
// only compares with it stays.
TEST(ClaimsSpeed, DaypartWordsOnlyInTheClausesNamingThem) {
    expect_rewrites({{"我们继续赶路吧。现在已经是深夜了。", "我们继续赶路吧。"},
                     {"像深夜一样安静，我们继续赶路吧。", "像深夜一样安静，我们继续赶路吧。"},
                     {"中午出发，我们继续赶路吧。大家跟上。", "大家跟上。"},
                     {"我们继续赶路吧。大家跟上。", "我们继续赶路吧。大家跟上。"}},
                    [](const char* narration) {
                        ClaimsSpeedPlan p;
                        p.add(10, 14, narration);
                        p.run();
                        return p.segs[0].narration;
                    });
}

// What a phrase rule leaves stands only with enough characters, counted as characters and
// not bytes, however many bytes each takes.
TEST(ClaimsSpeed, PhraseRuleLeftoversCountedInCharacters) {
    struct Case {
        const char* narration;
        bool keep;
        const char* expect;
    };
    for (const Case& c : {Case{"我刚剥了皮。好吧", false, ""}, Case{"我刚剥了皮。好的吧", true, "好的吧。"},
                          Case{"我刚剥了皮。ok", false, ""}, Case{"我刚剥了皮。yes", true, "yes。"},
                          Case{"我刚剥了皮。\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false, ""},
                          Case{"我刚剥了皮。\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true,
                               "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80。"}}) {
        ClaimsSpeedPlan p;
        p.ev.own_casts.emplace();
        p.add(10, 14, c.narration);
        p.run();
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.narration;
        if (c.keep) {
            EXPECT_EQ(p.segs[0].narration, c.expect) << c.narration;
        }
    }
}

// One question of the gathering, contradiction and action keys passes a narration over for
// both rules only when it holds none: a claim of either kind still goes, in any case, and so
// does an action claim left in a narration the gathering rule has just cut.
TEST(ClaimsSpeed, GatheringAndActionClaimsPastTheSharedGate) {
    expect_rewrites({{"我开始读条。站好位置吧。", "站好位置吧。"},
                     {"我刚剥了皮。收获不错呢。", "收获不错呢。"},
                     {"目标还活着。我们继续吧。", "我们继续吧。"},
                     {"我刚剥了皮。我开始读条。站好位置吧。", "站好位置吧。"},
                     {"I keep CASTING the same spell. We wait here.", "We wait here."},
                     {"We SKINNED it. We wait here.", "We wait here."},
                     {"我们继续往前走吧。", "我们继续往前走吧。"}},
                    [](const char* narration) {
                        ClaimsSpeedPlan p;
                        p.ev.own_casts.emplace();
                        p.ev.kill_times = std::vector<double>{12};
                        p.add(10, 14, narration);
                        p.run();
                        return p.segs[0].narration;
                    });
}

}  // namespace
}  // namespace velkaro::director
