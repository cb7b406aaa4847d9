#include "director/beat_story/line_checks.h"

#include "director/beat_story/helpers.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

Sheet base_sheet() {
    Sheet s;
    s.out_dur = 300;
    s.stretches = {{0, 0, 100, "active", 0, 9}, {1, 100, 200, "active", 0, 9}, {2, 200, 300, "active", 0, 9}};
    s.beats = {{0, 0, {"open"}, {}, {}, {}}, {1, 100, {"catch"}, {}, {}, {}}, {2, 200, {"last"}, {}, {}, {}}};
    return s;
}

PlacedLine placed_line(std::uint64_t idx, double t0, std::string text, std::uint64_t stretch = 0,
              std::optional<std::uint64_t> beat = std::nullopt) {
    PlacedLine p;
    p.idx = idx;
    p.t0 = t0;
    p.t1 = t0 + 2;
    p.text = std::move(text);
    p.stretch = stretch;
    p.beat = beat;
    return p;
}

std::vector<Issue> line_issues(const std::vector<Issue>& all) {
    std::vector<Issue> out;
    for (const Issue& i : all)
        if (i.line) out.push_back(i);
    return out;
}

// One line, checked alone against a sheet: the kinds of the issues it gets.
std::string kinds_for(const Sheet& s, const std::string& text, double t0 = 50, std::string_view context = "") {
    std::string kinds;
    for (const Issue& i : line_issues(check_beat_lines(s, {placed_line(0, t0, text)}, context))) kinds += i.kind + ";";
    return kinds;
}

TEST(LineChecks, EachWordingRuleFiresOnTheLineThatBreaksItAndNotOnTheOneThatKeepsIt) {
    struct Case {
        const char* rule;
        const char* breaks;
        const char* keeps;
        const char* kind;
    };
    const Sheet s = base_sheet();
    for (const Case& c : std::vector<Case>{
             {"unsupported", "这条鱼能卖50金呢。", "这条鱼看着挺肥。", "fact;"},
             {"context claim", "这是我第三次来这片湖钓鱼。", "又来这片湖钓鱼了。", "fact;"},
             {"sitting", "就这样坐在岸边等着。", "就这样站在岸边等着。", "fact;"},
             {"negatable", "刚才那条脱钩了。", "这回总算没脱钩。", "fact;"},
             {"labelled", "今晚公会的人都在线。", "今晚湖边很安静。", "fact;"},
             {"style a", "家人们看好了。", "大家看好了。", "style;"},
             {"style b", "说实话这片水不错。", "这片水不错。", "style;"},
             {"fact b", "这鱼爆率只有 5%。", "这鱼不常见。", "fact;"},
             {"style c", "哈哈哈哈又上来一条。", "哈,又上来一条。", "style;"},
             {"duration", "钓了一下午才凑齐。", "钓了好一阵才凑齐。", "fact;"},
             {"context words", "昨天这里还没人。", "这里还没人。", "fact;"},
             {"style words", "这手感绝绝子。", "这手感不错。", "style;"},
             {"fixed style", "总而言之,今天收获不少。", "今天收获不少。", "style;"},
         }) {
        EXPECT_EQ(kinds_for(s, c.breaks), c.kind) << c.rule << ": " << c.breaks;
        EXPECT_EQ(kinds_for(s, c.keeps), "") << c.rule << ": " << c.keeps;
    }
}

TEST(LineChecks, ContextExcusesWhatTheUserToldAndNegationsExcuseOnlyTheirOwnMatch) {
    const Sheet s = base_sheet();
    EXPECT_EQ(kinds_for(s, "这是我第三次来这片湖钓鱼。", 50, "我第三次来这片湖钓鱼"), "");
    EXPECT_EQ(kinds_for(s, "就这样坐在岸边等着。", 50, "坐着钓"), "");
    EXPECT_EQ(kinds_for(s, "今晚公会的人都在线。", 50, "和公会一起"), "");
    EXPECT_EQ(kinds_for(s, "昨天这里还没人。", 50, "昨天来过"), "");
    // Of two unexcused matches only the first is reported.
    EXPECT_EQ(kinds_for(s, "脱钩了,又断线了。"), "fact;");
    EXPECT_EQ(kinds_for(s, "没脱钩,却断线了。"), "fact;");
    EXPECT_EQ(kinds_for(s, "别脱钩,千万不断线。"), "");
}

TEST(LineChecks, SkillLevels) {
    Sheet s = base_sheet();
    s.skill = {{150, 10}, {152, 90}, {160, 120}, {175, 200}};
    struct Case {
        const char* text;
        const char* kinds;
    };
    for (const Case& c : std::vector<Case>{{"技能到160级了。", "fact;"},
                                           {"技能才150级。", "fact;"},
                                           {"技能从150级一路涨上来。", ""},
                                           {"技能到151级了。", ""},
                                           {"技能到180级了。", ""},
                                           {"已经钓了一百六十条。", ""}}) {
        EXPECT_EQ(kinds_for(s, c.text, 100), c.kinds) << c.text;
    }
    // The line's beat lists the level.
    s.beats[0].numbers = {150};
    EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(0, 100, "技能才150级。", 0, 0)}, "")).empty());
    s.skill.clear();
    EXPECT_EQ(kinds_for(s, "技能到160级了。", 100), "");
}

TEST(LineChecks, AchievementsCatchesAndActivityNamedTooEarly) {
    Sheet s = base_sheet();
    s.achievements = {{"成就:钓上25条鱼", 120}};
    s.catches = {{"大马哈鱼", 80}, {"鱼", 10}};
    analysis::ActivitySpan act;
    act.spell = "钓鱼";
    act.last = 250;
    s.activity = act;
    EXPECT_EQ(kinds_for(s, "马上就要钓满 25 条了。", 60), "fact;");
    const auto issues = line_issues(check_beat_lines(s, {placed_line(0, 60, "马上就要钓满 25 条了。")}, ""));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_NE(issues[0].msg.find("二十五条"), std::string::npos);
    EXPECT_EQ(kinds_for(s, "二十五条到手。", 130, ""), "");
    EXPECT_EQ(kinds_for(s, "大马哈鱼要来了。", 60), "fact;");
    EXPECT_EQ(kinds_for(s, "大马哈鱼上来了。", 90), "");
    EXPECT_EQ(kinds_for(s, "鱼要来了。", 5), "");  // one-character names are never looked for
    EXPECT_EQ(kinds_for(s, "今天就收工吧。", 60), "fact;");
    EXPECT_EQ(kinds_for(s, "今天就收工吧。", 248), "");
    // A claim about a named catch's size.
    EXPECT_EQ(kinds_for(s, "这条大马哈鱼足有三斤。", 90), "fact;");
    EXPECT_EQ(kinds_for(s, "这条鲈鱼足有三斤。", 90), "");
}

TEST(LineChecks, PlayerStateWhileFishing) {
    Sheet s = base_sheet();
    s.fishing = true;
    s.stretches[0].state = "riding";
    auto issues = line_issues(check_beat_lines(s, {placed_line(0, 10, "一竿甩出去，浮漂稳稳的。")}, ""));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, "fact");
    EXPECT_EQ(issues[0].msg, "「一竿甩出去」 — at 10s the player is " + describe_stretch_state(s, "riding"));
    // The exemption list of the classifier switches the check off for the whole line.
    EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(0, 10, "如果现在甩一竿，浮漂就该动了。")}, "")).empty());
    // An "active" stretch never conflicts; without fishing nothing is checked.
    s.stretches[0].state = "active";
    EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(0, 10, "一竿甩出去，浮漂稳稳的。")}, "")).empty());
    s.stretches[0].state = "stopped";
    EXPECT_EQ(line_issues(check_beat_lines(s, {placed_line(0, 10, "骑着马走了。")}, "")).size(), 1u);
    // Stopping is fine in a riding stretch when the line's beat is a stop.
    s.stretches[0].state = "riding";
    s.beats[0].kinds = {"stop"};
    EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(0, 10, "停下了。", 0, 0)}, "")).empty());
    EXPECT_EQ(line_issues(check_beat_lines(s, {placed_line(0, 10, "停下了。")}, "")).size(), 1u);
    // A line whose stretch is beyond the list counts as idle.
    EXPECT_EQ(line_issues(check_beat_lines(s, {placed_line(0, 10, "浮漂动了。", 7)}, "")).size(), 1u);
    s.fishing = false;
    EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(0, 10, "一竿甩出去，浮漂稳稳的。")}, "")).empty());
}

TEST(LineChecks, OnceOnlyRepeatsFollowUpsMarkersAndCountedWording) {
    Sheet s = base_sheet();
    {
        const auto issues = check_beat_lines(s, {placed_line(0, 10, "你猜这竿有没有?"), placed_line(1, 40, "猜猜看下一竿?"), placed_line(2, 70, "你猜呢?")}, "");
        std::vector<std::uint64_t> lines;
        for (const Issue& i : line_issues(issues)) lines.push_back(*i.line);
        EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 2}));
    }
    {
        const std::string a = "浮漂一沉,收竿,又是一条小鲈鱼上岸", b = "浮漂一沉,收竿,又是一条小鲈鱼上来";
        const auto near = line_issues(check_beat_lines(s, {placed_line(0, 10, a), placed_line(1, 50, b)}, ""));
        ASSERT_EQ(near.size(), 1u);
        EXPECT_EQ(near[0].line, 1u);
        EXPECT_TRUE(near[0].msg.starts_with("repeats L0 「浮漂一沉,收竿,又是一条小鲈鱼上"));
        EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(0, 10, a), placed_line(1, 101, b)}, "")).empty());
        EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(0, 10, "好鱼"), placed_line(1, 20, "好鱼")}, "")).empty());
    }
    {
        const auto follow = line_issues(check_beat_lines(s, {placed_line(3, 10, "终于上钩了!"), placed_line(4, 20, "  可惜是条小的。")}, ""));
        ASSERT_EQ(follow.size(), 1u);
        EXPECT_EQ(follow[0].line, 4u);
        EXPECT_NE(follow[0].msg.find("L3"), std::string::npos);
        EXPECT_TRUE(line_issues(check_beat_lines(s, {placed_line(3, 10, "终于上钩了!"), placed_line(4, 30, "可惜是条小的。")}, "")).empty());
    }
    {
        // Three lines that lecture give one issue naming them; two give none.
        const auto three = check_beat_lines(s, {placed_line(2, 10, "人生就像钓鱼。"), placed_line(5, 40, "人生总要等待。"), placed_line(9, 70, "说到底,人生如此。")}, "");
        ASSERT_EQ(three.size(), 1u);
        EXPECT_FALSE(three[0].line);
        EXPECT_NE(three[0].msg.find("L2, L5, L9"), std::string::npos);
        EXPECT_TRUE(check_beat_lines(s, {placed_line(2, 10, "人生就像钓鱼。"), placed_line(5, 40, "人生总要等待。")}, "").empty());
    }
    {
        // outDur 300: three lines of the counted device pass, the fourth is reported.
        std::vector<PlacedLine> lines;
        const char* texts[] = {"又一竿,看看运气", "水面起风了,再来一竿", "又一竿下去", "天快黑了,再一次"};
        for (int i = 0; i < 4; ++i) lines.push_back(placed_line(i, 10 + 20 * i, texts[i]));
        const auto issues = line_issues(check_beat_lines(s, lines, ""));
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].line, 3u);
        s.out_dur = 600;  // allowance 5
        EXPECT_TRUE(line_issues(check_beat_lines(s, lines, "")).empty());
    }
}

TEST(LineChecks, AchievementReactionOfTheBeatsLines) {
    Sheet s = base_sheet();
    s.beats[1].kinds = {"achievement"};
    {
        const auto issues = check_beat_lines(s, {placed_line(0, 110, "水面很平静。", 1)}, "");
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].line, 0u);
        EXPECT_EQ(issues[0].kind, "style");
    }
    {
        const auto issues = check_beat_lines(s, {placed_line(0, 110, "水面很平静。", 1), placed_line(1, 120, "风停了。", 1), placed_line(2, 130, "叮,成就到手。", 1)}, "");
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].line, 2u);
        EXPECT_NE(issues[0].msg.find("30"), std::string::npos);
    }
    EXPECT_TRUE(check_beat_lines(s, {placed_line(0, 110, "水面很平静。", 1), placed_line(1, 120, "叮,成就到手。", 1)}, "").empty());
}

TEST(LineChecks, LineCountsAndRiding) {
    Sheet s = base_sheet();
    s.stretches = {{0, 0, 50, "idle", 2, 3}, {1, 50, 100, "riding", 2, 1}};
    // No kept lines: the non-riding stretch with a minimum gets coverage.
    auto issues = check_beat_lines(s, {}, "");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, "coverage");
    EXPECT_EQ(issues[0].stretch, 0u);
    // Four lines in a riding stretch whose maximum is 1: style, no coverage.
    std::vector<PlacedLine> four;
    const char* texts[] = {"山路弯弯", "远处有座塔", "天边起云了", "快到湖边"};
    for (int i = 0; i < 4; ++i) four.push_back(placed_line(i, 55 + 10 * i, texts[i], 1));
    four.push_back(placed_line(7, 1, "a", 9));  // beyond the stretch list: counted nowhere
    PlacedLine dropped = placed_line(8, 2, "b", 0);
    dropped.dropped = true;
    four.push_back(dropped);
    issues = check_beat_lines(s, four, "");
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].kind, "coverage");
    EXPECT_EQ(issues[1].kind, "style");
    EXPECT_EQ(issues[1].stretch, 1u);
    s.ride_from = 60;
    s.ride_max = 2;
    issues = check_beat_lines(s, four, "");
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_TRUE(issues[2].msg.starts_with("3"));  // lines at 65, 75, 85 (55 < 59.5)
}

TEST(DurationClaim, PhrasesRowsAndExemptions) {
    EXPECT_EQ(find_duration_claim("钓了半小时", 900), "半小时");
    EXPECT_EQ(find_duration_claim("钓了半小时", 1200), std::nullopt);
    EXPECT_EQ(find_duration_claim("感觉像钓了半小时", 900), std::nullopt);
    EXPECT_EQ(find_duration_claim("半小时又一个小时", 2000), "一个小时");
    EXPECT_EQ(find_duration_claim("一下午", 4799), "一下午");
    EXPECT_EQ(find_duration_claim("一下午", 4800), std::nullopt);
    EXPECT_EQ(find_duration_claim("没有时长", 10), std::nullopt);
}

}  // namespace
}  // namespace velkaro::director
