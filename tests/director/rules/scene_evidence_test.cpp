#include "director/rules/scene_evidence.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/evidence_shift.h"

namespace velkaro::director {
namespace {

struct DaypartCase {
    const char* name;
    const char* text;
    std::optional<std::string> want;
};

class DaypartWordCheck : public ::testing::TestWithParam<DaypartCase> {};

TEST_P(DaypartWordCheck, OnlyOneTimeOfDayNamedOutright) {
    EXPECT_EQ(daypart_word_check(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaypartWordCheck,
    ::testing::Values(DaypartCase{"night_only", "深夜的暴风城里", "night"},
                      DaypartCase{"day_only", "白天出发去副本", "day"},
                      DaypartCase{"both", "从白天打到深夜", std::nullopt},
                      DaypartCase{"neither", "副本里没有窗", std::nullopt},
                      DaypartCase{"comparison_only", "亮得像白天一样", std::nullopt},
                      DaypartCase{"comparison_then_outright", "亮得像白天，其实是白天", "day"},
                      DaypartCase{"follow_word", "一只白天鹅", std::nullopt},
                      DaypartCase{"exclusion_nearby", "切到深夜模式", std::nullopt},
                      DaypartCase{"at_start_and_end", "night", "night"},
                      // more words of each part of the day, in both scripts and English, and names that hold one
                      DaypartCase{"dawn", "凌晨三点还在刷", "night"}, DaypartCase{"night_traditional", "夜裡的暴風城", "night"},
                      DaypartCase{"evening", "a quiet evening in town", "night"},
                      DaypartCase{"midday", "晌午出发去副本", "day"}, DaypartCase{"day_traditional", "白晝之下", "day"},
                      DaypartCase{"swan_traditional", "一隻白天鵝", std::nullopt},
                      DaypartCase{"night_elf", "a night elf hunter", std::nullopt},
                      DaypartCase{"nightmare", "that boss is a nightmare", std::nullopt},
                      DaypartCase{"greeting", "晚上好各位", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SceneCollectors, CapturesCastNamesReadingsAndPresentTexts) {
    std::vector<VisibleScene> scenes{{3.0, std::string("拾取了【灰烬使者】 和 [Thunderfury]")},
                                     {1.0, std::string("获得成就：熔火之心")},
                                     {2.0, std::nullopt},
                                     {5.0, std::string("你的钓鱼技能提高到了 12 你的烹饪技能提高到了 3")},
                                     {4.0, std::string("你的钓鱼技能提高到了 2 你的钓鱼技能提高到了 -1")},
                                     {6.0, std::string("")}};
    std::optional<std::vector<TimedText>> casts{{{1.0, "施放: 寒冰箭 (等级 3)"}, {2.0, "普通一行"}, {3.0, "开启大招: 灰烬使者【x】"}}};
    EXPECT_EQ(collect_capture_texts(scenes, casts),
              (std::vector<std::string>{"灰烬使者", "Thunderfury", "寒冰箭"}));
    EXPECT_EQ(collect_capture_texts(scenes, std::nullopt), (std::vector<std::string>{"灰烬使者", "Thunderfury"}));
    const auto timed = collect_timed_captures(scenes);
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0].first, "熔火之心");
    EXPECT_EQ(timed[0].second, 1.0);
    const auto readings = collect_scene_readings(scenes);
    std::vector<std::pair<std::uint32_t, double>> got;
    for (const auto& r : readings) got.push_back({r.value, r.t});
    // The skill levels on screen (the prompt parts' counters): "-1" does not read; the
    // readings of all skills by time, equal times in group order.
    EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, double>>{{2, 4.0}, {12, 5.0}, {3, 5.0}}));
    EXPECT_EQ(collect_present_texts(scenes).size(), 5u);
}

TEST(BuildTextRulesEvidence, FillsFromTheRequest) {
    PostprocessReq req;
    req.brief = "深夜的团本";
    req.scenes_raw = {{1.0, std::string("a")}, {2.0, std::nullopt}, {3.0, std::string("b")}};
    req.kill_times = std::vector<double>{4.0};
    req.out_dur = 60.0;
    auto ev = build_text_rules_evidence(req);
    EXPECT_FALSE(ev.marker_time);
    EXPECT_EQ(ev.scene_text, "a\nb");
    EXPECT_EQ(ev.daypart, "night");
    EXPECT_EQ(ev.kill_times, req.kill_times);
    EXPECT_EQ(ev.out_dur, 60.0);
    EXPECT_FALSE(ev.death_times);
    req.daypart = "";
    EXPECT_EQ(build_text_rules_evidence(req).daypart, "");
    req.daypart.reset();
    req.brief = "白天打到深夜";
    EXPECT_FALSE(build_text_rules_evidence(req).daypart);
}

TEST(FirstScenePhraseTime, EarliestByTimeAndNotInsideChat) {
    std::vector<VisibleScene> scenes{{30.0, std::string("首领遭遇战开始")},
                                     {12.0, std::string("首领遭遇战开始")},
                                     {5.0, std::string("[团队] 某人: 首领遭遇战马上开始")}};
    EXPECT_EQ(first_scene_phrase_time(scenes), 12.0);
    scenes.pop_back();
    scenes.erase(scenes.begin() + 1);
    EXPECT_EQ(first_scene_phrase_time(scenes), 30.0);
    EXPECT_FALSE(first_scene_phrase_time({{1.0, std::string("nothing")}}));
}

TEST(RunTextRulesStage, ClaimsBeforeTheMarkerSceneAreCut) {
    PostprocessReq req;
    req.scenes_raw = {{30.0, std::string("首领遭遇战开始")}, {12.0, std::string("首领遭遇战开始")}};
    std::vector<DirSeg> segs{new_dir_seg(2, 5, "大家冲进去，击败了首领。接着清理小怪吧。"),
                             new_dir_seg(6, 9, "我们击败了首领"),
                             new_dir_seg(12, 15, "这里我们击败了首领。"),
                             new_dir_seg(7, 9, "漂亮地击败了首领。")};
    segs[3].set_extra("keyWord", Json("漂亮"));
    std::vector<std::string> log;
    run_text_rules_stage(req, segs, log);
    EXPECT_EQ(segs[0].narration, "大家冲进去，接着清理小怪吧。");
    EXPECT_FALSE(segs[1].keep);
    EXPECT_EQ(segs[2].narration, "这里我们击败了首领。");  // at the marker time: not before it
    EXPECT_EQ(segs[3].narration, "漂亮地击败了首领。");  // a clause with the key word stays
    // the marker rule's line comes after the lines of the text rules
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log.back().find(": 2 "), std::string::npos) << log.back();
    EXPECT_NE(log.back().find("「大家冲进去，击败了首领。接着清理」@2.0s | "), std::string::npos) << log.back();

    std::vector<DirSeg> none{new_dir_seg(2, 5, "击败了首领")};
    log.clear();
    req.scenes_raw.clear();
    run_text_rules_stage(req, none, log);
    EXPECT_TRUE(none[0].keep);
    EXPECT_TRUE(log.empty());
}


TEST(CastActionName, PrefixesBracketsAndEmptyNames) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"施放: 寒冰箭 (等级 3)", "寒冰箭"}, {"开启大招: 狂暴【被动】", "狂暴"}, {"施放: \u3000火球术\u3000", "火球术"},
        {"施放:寒冰箭", std::nullopt},        {"施放：寒冰箭", std::nullopt},   {"施放: （被打断）", std::nullopt},
        {"施放", std::nullopt}};
    for (const auto& [text, want] : rows) EXPECT_EQ(cast_action_name(text), want) << text;
    for (const auto& [line, is_cast] : std::vector<std::pair<std::string, bool>>{
             {"施放: 寒冰箭 (等级 3)", true}, {"受到伤害", false}, {"施放: 火球术", false}, {"施放:寒冰箭", false}})
        EXPECT_EQ(is_cast_of_action(line, "寒冰箭"), is_cast) << line;
}

TEST(OutrightMentions, ComparisonsAndLists) {
    EXPECT_FALSE(mentions_phrase_outright("像夜晚一样", "夜晚"));
    EXPECT_TRUE(mentions_phrase_outright("像夜晚一样，现在是夜晚", "夜晚"));
    EXPECT_TRUE(mentions_phrase_outright("夜晚", "夜晚"));
    const auto both = concat_word_lists(day_phrases(), night_phrases());
    EXPECT_EQ(both.size(), day_phrases().size() + night_phrases().size());
    EXPECT_EQ(flag_clauses_mentioning_phrases({"白天打怪，", "然后回城。"}, both), (std::vector<bool>{true, false}));
    const std::vector<std::string_view> two = {"a", "b"};
    EXPECT_EQ(concat_word_lists(std::nullopt, two), two);
    EXPECT_TRUE(flag_clauses_mentioning_phrases({"白天"}, {}) == std::vector<bool>{false});
    // with a gate, a clause holding none of the gate's words is passed over unsearched
    const WordSet day_gate(std::vector<std::string_view>{"白天"});
    const std::vector<std::string_view> clauses = {"白天打怪，", "夜晚回城。"};
    EXPECT_EQ(flag_clauses_mentioning_phrases(clauses, both), (std::vector<bool>{true, true}));
    EXPECT_EQ(flag_clauses_mentioning_phrases(clauses, both, &day_gate), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace velkaro::director
