#include "director/beat_story/prompts.h"

#include <gtest/gtest.h>

#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

// A pack whose templates show each value between markers.
Json test_pack() {
    return {{"beatOpener", "<opener:{{opener}}>"},
            {"beatPlan", "<plan:{{plan}}>"},
            {"beatFacts", "<beats:{{beats}}><stretches:{{stretches}}><visible:{{visible}}><brief:{{brief}}><plan:{{plan}}><opener:{{opener}}>"},
            {"visualNotes", "<vn>"},
            {"beatRules", "<rules:{{cps}}|{{unit}}|{{rideMax}}>"},
            {"foreignNames", "<names:{{langName}}>"},
            {"shortForm", "<short:{{outDur}}|{{maxLine}}|{{unit}}|{{silence}}>"},
            {"beatWriter", "<writer:{{outDur}}|{{langName}}|{{facts}}|{{rules}}>"},
            {"beatCritic", "<critic:{{outDur}}|{{langName}}|{{facts}}|{{script}}>"},
            {"beatRevise", "<revise:{{outDur}}|{{langName}}|{{problems}}|{{script}}|{{facts}}|{{rules}}>"}};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Sheet two_stretch_sheet() {
    Sheet s;
    s.out_dur = 120;
    s.ride_max = 3;
    s.beats = {{0, 0, {"open"}, {"视频开始"}, {}, {}}, {1, 12.25, {"catch", "skill"}, {"钓上来了鲈鱼", "钓鱼技能 5 点"}, {5}, {"鲈鱼"}}};
    s.stretches = {{0, 0, 12.25, "riding", 0, 0}, {1, 12.25, 120, "active", 3, 6}};
    return s;
}

TEST(BeatPrompts, EmptySheetBody) {
    BeatPromptInput in;
    in.sheet.out_dur = 100;
    in.lang = "zh";
    auto body = build_beat_prompt_body(test_pack(), in);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(body->facts, "<beats:><stretches:><visible:(nothing else)><brief:(none)><plan:><opener:>");
    EXPECT_EQ(body->rules, "<rules:4.0|characters|0>");  // no foreign names for zh, no short form over 60 s
}

TEST(BeatPrompts, FactsCarryBeatsVisibleBriefOpenerAndNotes) {
    BeatPromptInput in;
    in.sheet = two_stretch_sheet();
    in.sheet.visible = {"画面:暴风城", "画面:渔夫"};
    in.sheet.visual_notes = {{3.25, "湖面"}, {40, "夕阳"}};
    in.brief = "  " + std::string(4100, 'b') + "  ";
    in.opener = "  开场白  ";
    in.cps = 4.25;
    in.lang = "fr";
    auto body = build_beat_prompt_body(test_pack(), in);
    ASSERT_TRUE(body) << body.error().message;
    const std::string& f = body->facts;
    EXPECT_TRUE(has(f, "<beats:#0 [0.0s] 视频开始\n#1 [12.2s] 钓上来了鲈鱼;钓鱼技能 5 点>")) << f;  // plain tenths: tie to even
    EXPECT_TRUE(has(f, "<visible:- 画面:暴风城\n- 画面:渔夫>"));
    EXPECT_TRUE(has(f, "<brief:" + std::string(4000, 'b') + ">"));
    EXPECT_TRUE(has(f, "<opener:<opener:开场白>>"));
    EXPECT_TRUE(has(f, "<stretches:S0 [0–12s, 12 s] "));
    EXPECT_TRUE(has(f, "0 lines (stay quiet)\nS1 [12–120s, 108 s] "));
    EXPECT_TRUE(f.ends_with(">\n\nvisualNotes:\n[3.2s] 湖面\n[40.0s] 夕阳<vn>")) << f;
    EXPECT_EQ(body->rules, "<rules:4.3|words|3><names:French>");  // half-up tenths for cps

    in.opener = "   ";
    in.sheet.out_dur = 45;
    auto short_body = build_beat_prompt_body(test_pack(), in);
    ASSERT_TRUE(short_body);
    EXPECT_TRUE(has(short_body->facts, "<opener:>"));
    EXPECT_TRUE(has(short_body->rules, "<names:French><short:"));
}

TEST(BeatPrompts, PlanBlock) {
    const Sheet sheet = two_stretch_sheet();
    const std::string long_thought(300, 'x');
    struct Case {
        std::string plan;
        std::string want;
    } cases[] = {
        {"", ""},
        {"not json", ""},
        {R"({"chosen": {"throughline": "t",})", ""},  // strict JSON only
        {R"({"other": {"stance": "s"}})", ""},
        {R"({"chosen": "text"})", ""},
        {R"({"chosen": {"throughline": 5, "stance": ""}})", ""},
        {R"({"chosen": {"throughline": "等鱼", "stance": "耐心", "resonates": {"who": "钓鱼的人"}}})",
         "<plan:THROUGHLINE: 等鱼\nSTANCE: 耐心\nWHO WILL RESONATE: 钓鱼的人>"},
        // A riff without t1 covers 20 s; the riding stretch is never chosen.
        {R"({"chosen": {"riffs": [{"t0": 10, "thought": "想", "springboard": "鱼"}]}})", "<plan:RIFF for S1: 想 (from 「鱼」)>"},
        {R"({"chosen": {"riffs": [{"t0": 10, "t1": 5, "thought": "想"}]}})", "<plan:RIFF for S1: 想>"},
        {R"({"chosen": {"riffs": [{"t0": 1, "t1": 12.25, "thought": "想"}]}})", ""},  // overlaps only the riding one
        {R"({"chosen": {"riffs": [{"t0": 120, "t1": 130, "thought": "想"}]}})", ""},  // touches at one instant
        {R"({"chosen": {"riffs": [{"t0": "10", "thought": "想"}, {"t0": 20}, 7]}})", ""},
        {R"({"chosen": {"riffs": [{"t0": 20, "thought": ")" + long_thought + R"("}]}})",
         "<plan:RIFF for S1: " + std::string(240, 'x') + ">"},
    };
    for (const auto& c : cases) {
        auto r = build_beat_plan_block(test_pack(), sheet, c.plan);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.want) << c.plan;
    }
    // Equal overlap: the later stretch wins.
    Sheet even = sheet;
    even.stretches = {{0, 0, 10, "idle", 1, 1}, {1, 10, 20, "active", 1, 1}};
    auto r = build_beat_plan_block(test_pack(), even, R"({"chosen": {"riffs": [{"t0": 5, "t1": 15, "thought": "想"}]}})");
    EXPECT_EQ(*r, "<plan:RIFF for S1: 想>");
}

TEST(BeatPrompts, ScriptAndThreePrompts) {
    const std::vector<Line> lines = {{0, std::nullopt, "第一句"}, {std::nullopt, 2, "第二句"}, {std::nullopt, std::nullopt, "第三句"}};
    EXPECT_EQ(render_script(lines), "L0 [beat #0] 第一句\nL1 [stretch S2] 第二句\nL2 [?] 第三句");

    BeatPromptInput in;
    in.sheet = two_stretch_sheet();
    in.sheet.out_dur = 12.25;
    in.lang = "zh";
    auto writer = build_beat_writer_prompt(test_pack(), in);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->starts_with("<writer:12.3|Simplified Chinese|<beats:")) << *writer;
    EXPECT_TRUE(has(*writer, "<rules:4.0|characters|3><short:"));

    auto critic = build_beat_critic_prompt(test_pack(), in, lines);
    ASSERT_TRUE(critic);
    EXPECT_TRUE(has(*critic, "|L0 [beat #0] 第一句\nL1 [stretch S2] 第二句\nL2 [?] 第三句>"));
    EXPECT_FALSE(has(*critic, "<rules:"));  // the rules (and rideMax) have no place in the critic prompt

    const std::vector<Issue> issues = {{1, std::nullopt, "fact", "没钓到"}, {std::nullopt, 1, "coverage", "少一句"}};
    auto revise = build_beat_revise_prompt(test_pack(), in, lines, issues);
    ASSERT_TRUE(revise);
    EXPECT_TRUE(revise->starts_with("<revise:12.3|Simplified Chinese|- L1 FACT: 没钓到\n- S1 COVERAGE: 少一句|L0 [beat #0]")) << *revise;
    EXPECT_TRUE(has(*revise, "<rules:4.0|characters|3>"));
    auto no_problems = build_beat_revise_prompt(test_pack(), in, lines, {});
    EXPECT_TRUE(no_problems->starts_with("<revise:12.3|Simplified Chinese||L0"));
}

TEST(BeatPrompts, MissingTemplateEndsTheBuild) {
    BeatPromptInput in;
    in.sheet = two_stretch_sheet();
    in.opener = "开场";
    for (const char* key : {"beatOpener", "beatFacts", "beatRules", "beatWriter"}) {
        Json pack = test_pack();
        pack.erase(key);
        auto r = build_beat_writer_prompt(pack, in);
        ASSERT_FALSE(r) << key;
        EXPECT_TRUE(r.error().message.ends_with(key)) << r.error().message;
    }
}

TEST(BeatPrompts, PlaceholderInOnScreenTextIsFilledByLaterPairs) {
    // The filler rescans earlier values with later pairs: a visible text holding "{{brief}}"
    // gets the brief spliced in; the brief's own "{{visible}}" stays as it is.
    BeatPromptInput in;
    in.sheet.visible = {"写着{{brief}}"};
    in.brief = "简介{{visible}}";
    auto body = build_beat_prompt_body(test_pack(), in);
    ASSERT_TRUE(body);
    EXPECT_TRUE(has(body->facts, "<visible:- 写着简介{{visible}}>"));
}

TEST(BeatPrompts, ShippedPackFillsEveryPlaceholder) {
    BeatPromptInput in;
    in.sheet = two_stretch_sheet();
    in.sheet.out_dur = 50;
    in.sheet.visual_notes = {{3, "湖面"}};
    in.opener = "开场";
    in.brief = "钓鱼";
    in.story_plan = R"({"chosen": {"throughline": "等", "riffs": [{"t0": 20, "thought": "想"}]}})";
    in.lang = "en";
    const std::vector<Line> lines = {{0, std::nullopt, "a"}};
    const std::vector<Issue> issues = {{0, std::nullopt, "style", "m"}};
    const Json& pack = settings::director_pack();
    for (const auto& prompt : {build_beat_writer_prompt(pack, in), build_beat_critic_prompt(pack, in, lines),
                               build_beat_revise_prompt(pack, in, lines, issues)}) {
        ASSERT_TRUE(prompt) << prompt.error().message;
        EXPECT_FALSE(has(*prompt, "{{")) << *prompt;
        EXPECT_TRUE(has(*prompt, "THROUGHLINE: 等"));
        EXPECT_TRUE(has(*prompt, "RIFF for S1: 想"));
        EXPECT_TRUE(has(*prompt, "开场"));
        EXPECT_TRUE(has(*prompt, "[3.0s] 湖面"));
    }
}

}  // namespace
}  // namespace velkaro::director
