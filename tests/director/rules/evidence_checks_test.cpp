#include "director/rules/evidence_checks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

namespace velkaro::director {
namespace {

// A timing whose first clause is heard at `t`.
ClauseTiming at_time(double t) { return ClauseTiming{t, 0, 10}; }

bool heal_flag(std::string_view clause, const std::vector<double>& heals, const DirSeg& seg = new_dir_seg(10, 20, "")) {
    auto timing = at_time(10);
    std::string claim;
    return flag_heal_claim_clauses({clause}, timing, heals, {"小明", "奶"}, heal_claim_pattern(), seg, claim)[0];
}

TEST(HealClaims, NowLaterAndRepeats) {
    EXPECT_TRUE(heal_flag("he healed me", {14}));
    EXPECT_FALSE(heal_flag("he healed me", {9, 14}));
    EXPECT_TRUE(heal_flag("another heal", {9, 20}));
    EXPECT_FALSE(heal_flag("another heal", {0, 9, 20}));
    EXPECT_FALSE(heal_flag("he healed me", {11}));  // t + 1 is now
    EXPECT_TRUE(heal_flag("he healed me", {35}));   // t + 25 is later
    EXPECT_FALSE(heal_flag("he healed me", {35.1}));
    EXPECT_TRUE(heal_flag("小明来了", {14}));        // a healer name
    EXPECT_FALSE(heal_flag("奶来了", {14}));         // one character is no name
    EXPECT_TRUE(heal_flag("队友奶了我一口", {14}));
    EXPECT_FALSE(heal_flag("队友没奶我", {14}));
    DirSeg kw = new_dir_seg(10, 20, "");
    kw.set_extra("keyWord", Json("healed"));
    EXPECT_FALSE(heal_flag("he healed me", {14}, kw));
    // The offset grows with every clause: the second clause is heard later.
    auto timing = at_time(10);
    std::string claim;
    const auto flags = flag_heal_claim_clauses({"one two three four five six seven eight nine ten eleven twelve thirteen,",
                                                "he healed me"},
                                               timing, {14}, {}, heal_claim_pattern(), new_dir_seg(10, 20, ""), claim);
    EXPECT_EQ(flags, (std::vector<bool>{false, false}));  // at 15 the heal at 14 is now
}

TEST(EarlyTimedSceneChars, SixSecondsAndSplitMentions) {
    const std::vector<TimedSceneChars> scenes = {{17, U"暴风城大门"}};
    auto t1 = at_time(10);
    EXPECT_EQ(flag_early_scene_text_mentions({"我们到了暴风城。"}, 0, t1, scenes), (std::vector<bool>{true}));
    auto t2 = at_time(11);
    EXPECT_EQ(flag_early_scene_text_mentions({"我们到了暴风城。"}, 0, t2, scenes), (std::vector<bool>{false}));
    auto t3 = at_time(10);
    EXPECT_EQ(flag_early_scene_text_mentions({"去暴", "风城大门"}, 0, t3, {{17, U"暴风城"}}),
              (std::vector<bool>{false, true}));
}

TEST(CountChecks, CapturedNumberAndAmount) {
    auto re = Regex::compile(R"(([0-9]+|[一二两三四五六七八九十百]+)\s*个)");
    ASSERT_TRUE(re);
    EXPECT_EQ(flag_clauses_by_captured_number({"拿了3个", "拿了5个", "拿了11个", "目标是3个", "拿了三个"}, *re, 1, 10, 5),
              (std::vector<bool>{true, false, false, false, true}));
    const std::vector<std::pair<std::uint32_t, double>> tl = {{1, 10}, {2, 20}, {3, 30}};
    // a goal, a total, or what is still needed or left is no lagging count, in both scripts
    EXPECT_EQ(flag_clauses_by_captured_number({"还差3个", "還剩3个", "总共3个", "只剩3个", "need 3个", "又拿了3个"}, *re,
                                              1, 10, 5),
              (std::vector<bool>{false, false, false, false, false, true}));
    EXPECT_EQ(flag_clauses_by_captured_amount({"拿了2个", "拿了4个", "拿了两个"}, *re, tl, 3, 19.4),
              (std::vector<bool>{true, false, true}));
    EXPECT_EQ(flag_clauses_by_captured_amount({"拿了2个"}, *re, tl, 3, 19.6), (std::vector<bool>{false}));
    EXPECT_EQ(flag_clauses_by_captured_amount({"拿了2个"}, *re, {}, 3, 0), (std::vector<bool>{false}));
    EXPECT_EQ(flag_clauses_naming_later_counts({"拿了 3 个", "拿了4个"}, {{{"3个", "三个"}, 12}, {{"4个"}, 10.4}}, 10),
              (std::vector<bool>{true, false}));
}

TEST(ActorsPhrasesAndRunOn, Windows) {
    std::string actor;
    const std::vector<ActorRecord> actors = {{"盗贼", std::string("潜行者"), {70}}};
    EXPECT_EQ(flag_named_actor_clauses({"潜行者偷袭"}, actors, 100, actor), (std::vector<bool>{true}));
    EXPECT_EQ(actor, "盗贼");
    EXPECT_EQ(flag_named_actor_clauses({"潜行者偷袭"}, actors, 101, actor), (std::vector<bool>{false}));
    EXPECT_EQ(flag_named_actor_clauses({"我被潜行者偷袭"}, actors, 100, actor), (std::vector<bool>{false}));

    DirSeg seg = new_dir_seg(100, 110, "路口有人埋伏");
    EXPECT_EQ(flag_clauses_listed_unless_keyword({"有人埋伏", "没有人埋伏", "走了"}, "路口有人埋伏", seg, true, {}),
              (std::vector<bool>{true, false, false}));
    EXPECT_EQ(flag_clauses_listed_unless_keyword({"有人埋伏"}, "路口有人埋伏", seg, false, {{121, {"有人"}}}),
              (std::vector<bool>{false}));
    EXPECT_EQ(flag_clauses_listed_unless_keyword({"有人埋伏"}, "路口有人埋伏", seg, false, {{120, {"有人"}}}),
              (std::vector<bool>{true}));
    EXPECT_EQ(flag_clauses_listed_unless_keyword({"有人埋伏"}, "如果有人埋伏", seg, true, {}), (std::vector<bool>{false}));

    auto run_on = [](double gap, Json a, Json b, std::string next = "继续") -> bool {
        std::vector<DirSeg> segs = {new_dir_seg(0, 10, "一"), new_dir_seg(10.5, 11, "丢"), new_dir_seg(10 + gap, 20, next)};
        segs[1].keep = false;
        segs[0].set_extra("passage", a);
        segs[2].set_extra("passage", b);
        return flag_run_on_segments(segs, 0, 1)[0];
    };
    EXPECT_TRUE(run_on(1.4, Json(2), Json(2)));
    EXPECT_FALSE(run_on(1.4, Json(2), Json(3)));
    EXPECT_FALSE(run_on(1.5, Json(2), Json(2)));
    EXPECT_FALSE(run_on(1.5, Json(2), Json(3), "接着打"));
    EXPECT_TRUE(run_on(1.4, Json(2), Json(3), "接着打"));
    // lines that go straight on, in both scripts and English; a line that starts afresh does not
    for (const char* next : {"然后回城", "緊接著開團", "與此同時对面到了", "After that, and then we push", "meanwhile he runs"})
        EXPECT_TRUE(run_on(1.4, Json(2), Json(3), next)) << next;
    for (const char* next : {"对面到了", "我们回城补给", "Then we push"}) EXPECT_FALSE(run_on(1.4, Json(2), Json(3), next)) << next;
    EXPECT_FALSE(run_on(1.4, Json(-2), Json(-2)));
    EXPECT_FALSE(run_on(1.4, Json(2.0), Json(2.0)));
    EXPECT_FALSE(run_on(1.4, Json("2"), Json("2")));
}

}  // namespace
}  // namespace velkaro::director
