#include "director/prompt_parts/story_moments.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

// Lines as the WoW log parsers and the preparation pass write them.
Json moment_event(double t, const char* type, const char* desc, Json self = 0) {
    return {{"t", t}, {"type", type}, {"desc", desc}, {"self", std::move(self)}};
}
const char* const kClear = "日志复盘·副本:这段录像里打了 3 个首领,打赢 3 个,一次没灭";
const char* const kBossWon = "首领战结束:打赢了 拉格纳罗斯,用时 212 秒";
const char* const kBossLost = "首领战结束:拉格纳罗斯 没打过,打了 95 秒";
const char* const kLesson = "战斗日志复盘:交战 4 场、击杀 3、阵亡 1";
const char* const kDeath = "玩家死亡(倒下于熔火之心一带)";
const char* const kClose = "日志复盘·险情:这一架血最低掉到 6%,活下来了";
const char* const kSteal = "你打过的 熔岩犬 倒了(最后一击不是你)";
std::string finisher(const char* left) {
    return std::string("日志复盘:这下 1 星就打出刺骨,打在还有 40% 血的 豺狼人 身上,还剩 ") + left + "% 血,没打死";
}
std::string stall(const char* label, int secs, double t) {
    return std::string(label) + " 卡在 3/8 不动约 " + std::to_string(secs) + " 秒(" + std::to_string(t).substr(0, 5) +
           "s 到 200s 之间没有进展)";
}

std::vector<std::string> kinds(const std::vector<StoryMoment>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.kind + "@" + std::to_string(static_cast<int>(m.t)));
    return out;
}

TEST(StoryMoments, KindsFromEventPrefixesEachOnceInRankOrder) {
    const Json projected = {{"gameEvents",
                             {moment_event(90, "situation", kClose), moment_event(80, "death", kDeath), moment_event(70, "situation", kLesson),
                              moment_event(60, "situation", kBossWon), moment_event(50, "situation", kClear), moment_event(40, "situation", kBossLost),
                              moment_event(30, "situation", kClear), moment_event(20, "spell_cast", finisher("8").c_str()),
                              moment_event(10, "spell_cast", finisher("11").c_str()), moment_event(5, "kill", "击杀 豺狼人")}}};
    EXPECT_EQ(kinds(collect_story_moments(projected, {})),
              (std::vector<std::string>{"wipe@40", "clear@50", "boss@60", "takeaway@70", "death@80", "close@90",
                                        "near@20", "habit@10"}));
    // Avoided kinds go last, keeping their own order.
    EXPECT_EQ(kinds(collect_story_moments(projected, {"wipe", "clear"})),
              (std::vector<std::string>{"boss@60", "takeaway@70", "death@80", "close@90", "near@20", "habit@10",
                                        "wipe@40", "clear@50"}));
}

TEST(StoryMoments, FinisherNumberDecidesNearOrHabit) {
    struct Case {
        const char* left;
        const char* kind;
    };
    for (const Case& c : {Case{"10", "near"}, Case{"11", "habit"}, Case{"+3", "near"}, Case{"-3", "habit"},
                          Case{"3.5", "habit"}, Case{"99999999999", "habit"}, Case{"0", "near"}}) {
        const Json projected = {{"gameEvents", {moment_event(12, "spell_cast", finisher(c.left).c_str())}}};
        const auto ms = collect_story_moments(projected, {});
        ASSERT_EQ(ms.size(), 1u) << c.left;
        EXPECT_EQ(ms[0].kind, c.kind) << c.left;
    }
    // A near moment already taken: a second near event adds nothing, a habit still comes in.
    const Json projected = {{"gameEvents",
                             {moment_event(1, "x", finisher("5").c_str()), moment_event(2, "x", finisher("7").c_str()),
                              moment_event(3, "x", finisher("50").c_str())}}};
    EXPECT_EQ(kinds(collect_story_moments(projected, {})), (std::vector<std::string>{"near@1", "habit@3"}));
}

TEST(StoryMoments, OwnAssistsWithTheStealPhraseMakeOneCountedStolenMoment) {
    const Json three = {{"gameEvents",
                         {moment_event(5, "assist", kSteal, 1), moment_event(9, "assist", kSteal, 1), moment_event(14, "assist", kSteal, 1),
                          moment_event(15, "assist", kSteal, 1.0), moment_event(16, "assist", kSteal, 0), moment_event(17, "assist", kDeath, 1)}}};
    const auto ms = collect_story_moments(three, {});
    ASSERT_EQ(ms.size(), 1u);  // the assist that carries the death prefix is no death moment
    EXPECT_EQ(ms[0].kind, "stolen");
    EXPECT_EQ(ms[0].t, 5);
    EXPECT_TRUE(ms[0].desc.starts_with(kSteal));
    EXPECT_NE(ms[0].desc.find("3"), std::string::npos);
    EXPECT_GT(ms[0].desc.size(), std::string(kSteal).size());

    const Json one = {{"gameEvents", {moment_event(5, "assist", kSteal, 1), moment_event(6, "assist", kSteal, 1.0)}}};
    const auto single = collect_story_moments(one, {});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].desc, kSteal);
}

TEST(StoryMoments, LongestStallOfFortyFiveSecondsHangs) {
    struct Case {
        std::string stalls;
        std::string want;  // kind@t, empty for none
    };
    const std::vector<Case> cases = {
        {stall("剥皮的狼", 44, 30), ""},
        {stall("剥皮的狼", 45, 30), "hanging@30"},
        {stall("剥皮的狼", 60, 30) + "\n" + stall("熊皮", 90, 70) + "\r\n", "hanging@70"},
        {stall("剥皮的狼", 90, 30) + "\r\n" + stall("熊皮", 90, 70), "hanging@30"},
        {stall("!!", 90, 30), ""},
        {"  " + stall("熊皮", 50, 12) + "  ", "hanging@12"},
        {"not a stall line", ""},
    };
    for (const auto& c : cases) {
        const auto ms = collect_story_moments(Json{{"stalls", c.stalls}}, {});
        EXPECT_EQ(ms.empty() ? std::string() : kinds(ms)[0], c.want) << c.stalls;
    }
    const auto ms = collect_story_moments(Json{{"stalls", stall("熊皮!", 90, 70)}}, {});
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_NE(ms[0].desc.find("熊皮"), std::string::npos);
    EXPECT_EQ(ms[0].desc.find("熊皮!"), std::string::npos);
    EXPECT_NE(ms[0].desc.find("3/8"), std::string::npos);
    EXPECT_NE(ms[0].desc.find("90"), std::string::npos);
}

TEST(StoryMoments, UnreadableInputGivesFewerMoments) {
    for (const Json& p : {Json(), Json::array(), Json{{"gameEvents", "x"}}, Json{{"gameEvents", {1, "a", nullptr}}},
                          Json{{"stalls", 5}}})
        EXPECT_TRUE(collect_story_moments(p, {}).empty()) << p.dump();
    // An event without a numeric "t" counts at 0.
    const auto ms = collect_story_moments(Json{{"gameEvents", {{{"desc", kDeath}, {"t", "late"}}}}}, {});
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].t, 0);
}

TEST(StoryMoments, OtherKindsKeepTimeOrderAndTrimKeepsLettersAndDigits) {
    std::vector<StoryMoment> ms = {{"b", "zz", 9}, {"a", "yy", 3}};
    EXPECT_TRUE(story_moment_before({}, ms[1], ms[0]));
    EXPECT_FALSE(story_moment_before({}, ms[0], ms[1]));
    EXPECT_EQ(trim_trailing_non_alnum("熊皮!?…"), "熊皮");
    EXPECT_EQ(trim_trailing_non_alnum("Wolf pelt 3 ."), "Wolf pelt 3");
    EXPECT_EQ(trim_trailing_non_alnum("..."), "");
}

TEST(HookKind, OnlyGameStylesAndMomentsWithinTwoAndAHalfSeconds) {
    const Json projected = {{"gameEvents", {moment_event(52.5, "death", kDeath), moment_event(46.9, "x", kClear)}},
                            {"stalls", stall("熊皮", 90, 49)}};
    struct Case {
        const char* style;
        double at;
        const char* want;
    };
    for (const Case& c : {Case{"game", 50, "death"}, Case{"game_fun", 50, "death"}, Case{"game_musing", 50, ""},
                          Case{"hype", 50, ""}, Case{"", 50, ""}, Case{"gam", 50, ""}, Case{"game", 49.9, "hanging"},
                          Case{"game", 55.1, ""}, Case{"game", 45.5, "clear"}, Case{"game", 47, "clear"},
                          Case{"game", 51.6, "death"}, Case{"game", 55, "death"}}) {
        EXPECT_EQ(classify_hook_kind(projected, c.style, c.at), c.want) << c.style << " " << c.at;
    }
    EXPECT_EQ(classify_hook_kind(Json(), "game", 3), "");
    // A stall far from `at` is never the answer, even when it is the only moment.
    EXPECT_EQ(classify_hook_kind(Json{{"stalls", stall("熊皮", 90, 10)}}, "game", 20), "");
}

TEST(HookKind, EventsNearKeepsObjectsWithNumericTimes) {
    const Json events = {moment_event(7.5, "a", "x"), moment_event(12.5, "b", "y"), moment_event(12.6, "c", "z"), 3, {{"t", "10"}}};
    const Json near = collect_events_near(events, 10);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[1]["type"], "b");
    EXPECT_TRUE(collect_events_near(Json::object(), 10).empty());
}

}  // namespace
}  // namespace velkaro::director
