#include "director/rules/classifiers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

namespace velkaro::director {
namespace {

using Flags = std::vector<bool>;

TEST(PlainMembers, Table) {
    EXPECT_TRUE(flag_clauses_listed_a({}).empty());
    EXPECT_EQ(flag_clauses_listed_a({"LET ME TELL YOU this", "nothing"}), (Flags{true, false}));
    EXPECT_EQ(flag_clauses_listed_c({"听说这里有宝", "听说任务在这", "别的"}), (Flags{true, false, false}));
    EXPECT_EQ(flag_clauses_listed_d({"切到上帝视角", "视角"}), (Flags{true, false}));
    auto re = Regex::compile(R"((我们?|他)冲了)");
    ASSERT_TRUE(re);
    EXPECT_EQ(flag_clauses_regex_unless_exempt({"他冲了", "如果他冲了", "没有"}, *re), (Flags{true, false, false}));
    EXPECT_EQ(flag_clauses_regex_unless_exempt_b({"他冲了", "他可能冲了"}, *re), (Flags{true, false}));
    EXPECT_EQ(flag_clauses_regex_with_lists({"他冲了", "不是他冲了", "上次他冲了"}, *re), (Flags{true, false, false}));
    EXPECT_EQ(flag_clauses_regex_group_unless_exempt({"我冲了然后他冲了", "我冲了"}, *re, true), (Flags{true, false}));
    EXPECT_EQ(flag_clauses_regex_group_unless_exempt({"我冲了", "好像我冲了"}, *re, false), (Flags{true, false}));
    EXPECT_EQ(flag_unbacked_pattern_matches({"他冲了，我冲了", "没事"}, *re, "记录：他冲了"), (Flags{false, false}));
    EXPECT_EQ(flag_unbacked_pattern_matches({"我冲了，他冲了"}, *re, "记录：他冲了"), (Flags{true}));
}

TEST(Finders, GoalAndWork) {
    EXPECT_TRUE(mentions_goal_phrase("I planned to rush the boss"));
    EXPECT_TRUE(mentions_goal_phrase("PLANNED TO"));
    EXPECT_TRUE(mentions_goal_phrase("My Goal"));
    EXPECT_FALSE(mentions_goal_phrase("goalkeeper"));
    EXPECT_TRUE(mentions_goal("Without a goal we wandered"));
    EXPECT_FALSE(mentions_goal("planned to win"));
    EXPECT_TRUE(mentions_goal("今天的目标是通关"));
    EXPECT_TRUE(mentions_work_topic("Ship the release today"));
    EXPECT_FALSE(mentions_work_topic("releases"));
    EXPECT_TRUE(mentions_work_topic("users' data"));
}

TEST(DurationMentions, UnitsHalvesAndSkips) {
    struct Row {
        std::string text;
        std::vector<float> seconds;
    };
    const std::vector<Row> rows = {
        {"打了三分半", {210}},  {"打了3分20秒", {200}},   {"三分钟", {180}}, {"打了三分", {180}},
        {"三分之一", {}},       {"30秒", {30}},           {"2 minutes", {120}}, {"1.5分钟", {90}},
        {"半分钟", {30}},       {"没有时长", {}},
    };
    for (const auto& r : rows) {
        std::vector<float> got;
        for (const auto& d : find_duration_mentions(r.text)) got.push_back(d.seconds);
        EXPECT_EQ(got, r.seconds) << r.text;
    }
    const auto spans = find_duration_mentions("约30秒");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start, 3u);
    EXPECT_EQ(spans[0].end, 8u);
}

TEST(MemberTests, Table) {
    auto never = Regex::compile("^$never");
    ASSERT_TRUE(never);
    EXPECT_TRUE(preachy_clause_test("my goal is fun", false, {}, *never, {}, ""));
    EXPECT_FALSE(preachy_clause_test("my goal is fun", true, {}, *never, {}, ""));
    EXPECT_TRUE(preachy_clause_test("the moral of the story", true, {}, *never, {}, ""));
    EXPECT_TRUE(preachy_clause_test("团结就是力量", true, {}, *never, {"力量"}, "速度"));
    EXPECT_FALSE(preachy_clause_test("团结就是力量", true, {}, *never, {"力量"}, "力量"));

    auto timing = ClauseTiming{10, 0, 5};
    std::string out;
    EXPECT_EQ(early_event_mention_test({"打败了霍格", "霍格之前"}, timing, {{31, {"霍格"}}}, out), (Flags{true, false}));
    EXPECT_EQ(out, "霍格");

    std::string who;
    EXPECT_TRUE(absent_name_test("起手先放范克里夫", {"范克里夫"}, {{"别人", 100}}, 90, 95, who));
    EXPECT_EQ(who, "范克里夫");
    EXPECT_FALSE(absent_name_test("起手先放范克里夫", {"范克里夫"}, {{"范克里夫", 120}, {"别人", 100}}, 90, 95, who));
    EXPECT_FALSE(absent_name_test("如果起手先放范克里夫", {"范克里夫"}, {{"别人", 100}}, 90, 95, who));
    EXPECT_FALSE(absent_name_test("遇到了范克里夫", {"范克里夫"}, {{"别人", 100}}, 90, 95, who));  // no opening word
    EXPECT_TRUE(absent_name_test("起手里夫", {"范克里夫"}, {{"别人", 100}}, 90, 95, who));  // last two characters
    EXPECT_FALSE(absent_name_test("起手里夫", {"范克里夫"}, {{"别人", 130}}, 90, 95, who));  // nothing in the window

    EXPECT_TRUE(flag_claim_test("我拿旗"));
    EXPECT_TRUE(flag_claim_test("旗我拿"));
    EXPECT_FALSE(flag_claim_test("旗拿不到"));
    EXPECT_TRUE(flag_claim_test("旗拿回家"));
    EXPECT_FALSE(flag_claim_test("拿下"));
    EXPECT_TRUE(trigger_with_name_test("里夫这次没交", {"范克里夫"}));
    EXPECT_FALSE(trigger_with_name_test("范克里夫交得正好", {"范克里夫"}));
    EXPECT_FALSE(trigger_with_name_test("这次没交", {"范克里夫"}));

    EXPECT_TRUE(absent_actor_test("盗贼来了", std::vector<ActorTimes>{{"盗贼", std::nullopt, {50}}}, 0, 10, who));
    EXPECT_FALSE(absent_actor_test("盗贼来了", std::vector<ActorTimes>{{"盗贼", std::nullopt, {5}}}, 0, 10, who));
    EXPECT_FALSE(absent_actor_test("听说盗贼来了", std::vector<ActorTimes>{{"盗贼", std::nullopt, {50}}}, 0, 10, who));
    // a word of any of the three exemption lists exempts the clause; the second name names too
    for (const auto& [clause, flagged] : std::vector<std::pair<std::string_view, bool>>{
             {"如果盗贼来了", false}, {"假如盗贼来了", false}, {"据说盗贼来了", false}, {"上次盗贼来了", false},
             {"以前盗贼来了", false}, {"盗贼又来了", true}, {"潜行者来了", true}, {"法师来了", false}}) {
        EXPECT_EQ(absent_actor_test(clause, std::vector<ActorTimes>{{"盗贼", "潜行者", {50}}}, 0, 10, who), flagged) << clause;
    }

    EXPECT_TRUE(opener_payoff_test("今天打Boss", {}, {}, 0, 10));
    EXPECT_FALSE(opener_payoff_test("今天打Boss", {"首领出现"}, {}, 0, 10));
    EXPECT_FALSE(opener_payoff_test("没有boss", {}, {}, 0, 10));
    EXPECT_TRUE(opener_payoff_test("结果赢了", {}, {12}, 0, 10));
    EXPECT_FALSE(opener_payoff_test("结果赢了", {}, {14}, 0, 10));

    // The kill statement: 他 and the ignored exceptions do not block it, the others do; the
    // first listed statement is given back.
    EXPECT_EQ(missing_first_person_test("他一下就被带走了"), std::optional<std::string_view>("带走了"));
    EXPECT_TRUE(missing_first_person_test("对面被击杀了"));
    EXPECT_FALSE(missing_first_person_test("我带走了他"));
    EXPECT_FALSE(missing_first_person_test("差点被带走了"));
    EXPECT_FALSE(missing_first_person_test("他冲了上去"));
    // each exception the test looks for, the ignored ones, and the order of the statements
    // (as listed, not as they stand in the clause)
    for (const auto& [clause, statement] : std::vector<std::pair<std::string_view, std::optional<std::string_view>>>{
             {"她被干掉了", "干掉了"},
             {"敌人被秒掉了", "秒掉了"},
             {"没干掉了", std::nullopt},
             {"险些被击杀了", std::nullopt},
             {"要是拿下人头就好", std::nullopt},
             {"almost killed him", std::nullopt},
             {"he killed it", "killed"},
             {"they took him out", "took him out"},
             {"先干掉了一个，又带走了一个", "带走了"},
             {"拿下人", std::nullopt}}) {
        EXPECT_EQ(missing_first_person_test(clause), statement) << clause;
    }
    EXPECT_TRUE(missing_first_person_test_b("对面被秒杀"));
    EXPECT_FALSE(missing_first_person_test_b("我秒杀了对面"));
    EXPECT_FALSE(missing_first_person_test_b("对面的走位真细"));

    EXPECT_TRUE(unseen_race_test("对面是个侏儒", {}));
    EXPECT_TRUE(unseen_race_test("对面是个侏儒", {"人类"}));
    EXPECT_FALSE(unseen_race_test("对面是个侏儒", {"侏儒"}));
    EXPECT_FALSE(unseen_race_test("一个被遗忘者", {"亡灵"}));
    EXPECT_FALSE(unseen_race_test("种族是兽人", {}));
    EXPECT_FALSE(unseen_race_test("兽人必须死", {}));
}

TEST(MemberTests, BeatWordNumbers) {
    auto re = Regex::compile("^$never");
    ASSERT_TRUE(re);
    const std::unordered_map<std::string, std::pair<float, float>> vocab = {{"波", {3, 5}}, {"小怪", {10, 20}}};
    std::string out;
    EXPECT_TRUE(beat_word_number_test("大概打了九波", *re, vocab, out));
    EXPECT_NE(out.find("9"), std::string::npos);
    EXPECT_FALSE(beat_word_number_test("大概打了六波", *re, vocab, out));        // within max + 1
    EXPECT_FALSE(beat_word_number_test("打了九波", *re, vocab, out));            // no trigger
    EXPECT_FALSE(beat_word_number_test("大概九波小怪", *re, vocab, out));        // two terms
    EXPECT_TRUE(beat_word_number_test("大概三分钟打了九波", *re, vocab, out));  // the duration is no count
}


DirSeg silent(double s, double e) {
    DirSeg d = new_dir_seg(s, e, "");
    return d;
}

TEST(NarrationHoles, JoinedRunsAndWindows) {
    const std::vector<DirSeg> segs = {silent(10, 11), silent(11.2, 13), new_dir_seg(13, 15, "说话")};
    const auto holes = find_narration_holes(segs, {});
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0].first, 0u);
    EXPECT_EQ(holes[0].end, 13);
    EXPECT_TRUE(find_narration_holes({silent(10, 11), silent(11.4, 13), new_dir_seg(13, 15, "说话")}, {}).empty());
    EXPECT_TRUE(find_narration_holes(segs, {{10.4, 20}}).empty());
    EXPECT_EQ(find_narration_holes(segs, {{10.6, 20}}).size(), 1u);
    EXPECT_EQ(find_narration_holes(segs, {{5, 10}}).size(), 1u);  // a run starting at a window's end is not hidden
}

TEST(EndingCallbacks, SharedPhrasesAndSeeds) {
    EXPECT_EQ(shared_phrases("我们打了暴风城", {"暴风城真难打"}), (std::vector<std::string>{"暴风城", "暴风", "风城"}));
    EXPECT_EQ(shared_phrases("只剩30%血", {"剩余 30 %"}), (std::vector<std::string>{"30%"}));
    auto plan = [](std::vector<std::string> body) {
        std::vector<DirSeg> segs;
        DirSeg seed = new_dir_seg(0, 1, "这一趟暴风城之旅");
        seed.set_extra(hold_key(), Json(true));
        segs.push_back(seed);
        double t = 5;
        for (auto& b : body) {
            t += 5;
            segs.push_back(new_dir_seg(t, t + 2, b));
        }
        return segs;
    };
    const std::vector<std::string> notes = {"暴风城真难打"};
    const auto seed = collect_ending_callbacks(plan({"先出发。", "路上打怪。", "终于到了。"}), notes);
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->last_body, 3u);
    EXPECT_EQ(seed->narration, "这一趟暴风城之旅");
    EXPECT_FALSE(collect_ending_callbacks(plan({"先出发。", "终于到了。"}), notes));
    EXPECT_FALSE(collect_ending_callbacks(plan({"先出发。", "路上打怪。", "暴风城到了。"}), notes));
    EXPECT_FALSE(collect_ending_callbacks(plan({"先出发。", "路上打怪。", "终于到了。"}), {"无关"}));
}


// Each word list of the claim classifiers holds what its role needs: the clauses a reader
// plainly sees as exempt are passed over, the plain claims beside them are still caught.
TEST(ClassifierLists, RaceMentions) {
    const std::vector<std::pair<std::string_view, bool>> rows = {
        {"对面是个侏儒", true},         {"那个兽人冲过来了", true},     {"一个血精灵在读条", true},
        {"我当年捏人选了侏儒", false},  {"我的小号是个兽人", false},    {"建号的时候想玩巨魔", false},
        {"他幻化成了血精灵的样子", false}, {"德鲁伊变形成了牛头人", false}, {"阵营里兽人最多", false},
        {"兽人永不为奴", false},        {"这就是人类的本质", false},    {"人类的本质是复读机，对面是个侏儒", true},
    };
    for (const auto& [clause, flagged] : rows) EXPECT_EQ(unseen_race_test(clause, {"人类"}), flagged) << clause;
}

TEST(ClassifierLists, FlagClaims) {
    const std::vector<std::pair<std::string_view, bool>> rows = {
        {"我扛着旗一路狂奔", true}, {"这波夺旗成功", true},   {"拿到了旗就往家跑", true},
        {"送旗回家，一分到手", true}, {"旗子到手了", true},    {"奪旗成功", true},
        {"结果丢了旗", false},      {"我们没抢到旗", false},  {"旗子丢了", false},
        {"想拿旗被打死了", false},  {"拿旗失败了", false}, {"插旗这种事", true},
        {"拿旗回家", true},         {"远处有面旗", false},
    };
    for (const auto& [clause, flagged] : rows) EXPECT_EQ(flag_claim_test(clause), flagged) << clause;
}

TEST(ClassifierLists, KillStatementSubjects) {
    // someone else, a near thing or a supposition: the kill is not the player's to claim
    const std::vector<std::pair<std::string_view, bool>> rows = {
        {"一下就被带走了", true},          {"他被干掉了", true},           {"he killed it", true},
        {"队友把他带走了", false},         {"奶妈居然干掉了一个", false},  {"差一点就击杀了", false},
        {"几乎秒掉了", false},             {"万一被带走了呢", false},      {"没能拿下人头", false},
        {"他们把法师干掉了", false},       {"要不是延迟早就带走了", false}, {"宠物把他带走了", false},
        {"a teammate killed him", false},  {"we nearly killed him", false}, {"if he killed it", false},
        {"never killed anyone", false},
    };
    for (const auto& [clause, flagged] : rows)
        EXPECT_EQ(missing_first_person_test(clause).has_value(), flagged) << clause;
}

TEST(ClassifierLists, MentionsOutsideTheirTime) {
    const std::vector<ActorTimes> rogue{{"盗贼", "rogue", {50}}};
    const std::vector<std::pair<std::string_view, bool>> rows = {
        {"盗贼又来了", true},             {"the rogue is back", true},       {"盗贼绕到背后", true},
        {"下次盗贼再来就好办了", false},  {"万一盗贼绕后", false},           {"准备好对付盗贼", false},
        {"说不定盗贼就在附近", false},    {"maybe a rogue waits here", false}, {"next time the rogue shows", false},
        {"攻略说盗贼会绕后", false},      {"网上说盗贼很强", false},         {"they say the rogue hides", false},
        {"I heard a rogue was here", false}, {"刚才那个盗贼", false},        {"之前的盗贼", false},
        {"the rogue from earlier", false},
    };
    std::string who;
    for (const auto& [clause, flagged] : rows) EXPECT_EQ(absent_actor_test(clause, rogue, 0, 10, who), flagged) << clause;
}


TEST(ClassifierLists, KillWordingAndShowyKills) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> statements = {
        {"一下就被送走了", "送走了"}, {"法师被打死了", "打死了"}, {"he took down the mage", "took down"},
        {"the knight slew it", "slew"}, {"我把他打死了", std::nullopt}, {"队友放倒了法师", std::nullopt},
    };
    for (const auto& [clause, statement] : statements) EXPECT_EQ(missing_first_person_test(clause), statement) << clause;
    for (const auto& [clause, flagged] : std::vector<std::pair<std::string_view, bool>>{
             {"一刀斩杀", true}, {"对面被单杀", true}, {"我单杀了他", false}, {"斩首行动", false}})
        EXPECT_EQ(missing_first_person_test_b(clause), flagged) << clause;
}

TEST(ClassifierLists, DeniedCastsAndOpenerMusings) {
    const std::vector<std::string> names{"范克里夫"};
    for (const auto& [clause, flagged] : std::vector<std::pair<std::string_view, bool>>{
             {"范克里夫忘了交", true}, {"里夫没舍得交", true}, {"范克里夫沒開", true},
             {"范克里夫 never used it", true}, {"he forgot to use 范克里夫", true},
             {"范克里夫交得正好", false}, {"这次忘了交", false}})
        EXPECT_EQ(trigger_with_name_test(clause, names), flagged) << clause;
    std::string who;
    for (const auto& [clause, flagged] : std::vector<std::pair<std::string_view, bool>>{
             {"起手先放范克里夫", true}, {"要是起手先放范克里夫", false}, {"本来打算起手放范克里夫", false},
             {"通常起手放范克里夫", false}, {"比如起手放范克里夫", false}, {"起手 maybe 范克里夫", false},
             {"next time 起手范克里夫", false}})
        EXPECT_EQ(absent_name_test(clause, names, {{"别人", 100}}, 90, 95, who), flagged) << clause;
}

TEST(ClassifierLists, EarlyNamesAndTimedClaims) {
    for (const auto& [clause, flagged] : std::vector<std::pair<std::string_view, bool>>{
             {"打败了霍格", true}, {"待会要打霍格", false}, {"稍后见霍格", false}, {"刚才的霍格", false}}) {
        auto timing = ClauseTiming{10, 0, 5};
        std::string out;
        EXPECT_EQ(early_event_mention_test({clause}, timing, {{31, {"霍格"}}}, out), (Flags{flagged})) << clause;
    }
    // a timed claim counts only with an event near the segment
    for (const auto& [clause, flagged] : std::vector<std::pair<std::string_view, bool>>{
             {"恰好赶到", true}, {"说时迟那时快", true}, {"Just in time!", true}, {"at that moment he fell", true},
             {"后来赶到", false}}) {
        EXPECT_EQ(flag_gathering_claim_clauses({clause}, {}, {11}, 10, 12), (Flags{flagged})) << clause;
        EXPECT_EQ(flag_gathering_claim_clauses({clause}, {}, {30}, 10, 12), (Flags{false})) << clause;
    }
    // a gathering claim after a denial or a refusal is no claim
    for (const auto& [clause, flagged] : std::vector<std::pair<std::string_view, bool>>{
             {"顺手剥皮", true}, {"懒得剥皮", false}, {"不想采矿", false}, {"I never skinned it", false},
             {"didn't bother with mining", false}, {"no herbalism here", false}, {"went mining", true}})
        EXPECT_EQ(flag_gathering_claim_clauses({clause}, {}, {}, 10, 12), (Flags{flagged})) << clause;
}

}  // namespace
}  // namespace velkaro::director
