#include <gtest/gtest.h>

#include "director/prompt/commands.h"
#include "director/prompt/monologue_prompt.h"

namespace velkaro::director {
namespace {

const Json kRepairPack = {
    {"monologueRepair", "R{{outDur}}|{{langName}}"},
    {"foreignNames", "|F{{langName}}"},
    {"stateHead", "|S[{{lines}}]"},
    {"stateMoving", "move {{a}}-{{b}}"},
    {"stateNotYet", "notyet"},
    {"stateGoing", "going"},
    {"stateEnds", "ends"},
};

Json repair_line(double t0, double t1, const char* text, bool keep = true) {
    return {{"tStart", t0}, {"tEnd", t1}, {"narration", text}, {"keep", keep}};
}

Json repair(Json payload, const Json& pack = kRepairPack) {
    auto r = run_prompt_command("director_monologue_repair_prompt", payload, pack);
    return r ? *r : Json("ERR " + r.error().message);
}

Json repair_request(Json segments, Json projected = Json::object()) {
    return {{"segments", std::move(segments)}, {"projected", std::move(projected)}, {"outDur", 60}};
}

std::string gaps_of(const Json& reply) { return reply.is_object() ? reply["gaps"].dump() : reply.dump(); }

TEST(MonologueRepair, GapsAreTheHolesOutsideCutscenesAndMovingStretches) {
    struct Case {
        const char* name;
        Json segments;
        Json projected;
        std::string gaps;
    };
    const Json a = repair_line(0, 10, "开场");
    const std::vector<Case> cases = {
        {"all narrated", {a, repair_line(10, 20, "接着")}, Json::object(), "[]"},
        {"joined run", {a, repair_line(10, 11.5, ""), repair_line(11.7, 13, "  "), repair_line(13, 20, "后面")}, Json::object(), "[[1,10.0,13.0]]"},
        {"too short", {a, repair_line(10, 12, "", false), repair_line(12, 20, "后面")}, Json::object(), "[]"},
        {"dropped line with text", {a, repair_line(10, 14, "丢掉的", false), repair_line(14, 20, "后面")}, Json::object(), "[[1,10.0,14.0]]"},
        {"before a cutscene", {a, repair_line(30.2, 36, ""), repair_line(36, 40, "x")}, {{"cutscenes", {{30.5, 40}}}}, "[]"},
        {"on the move", {a, repair_line(11, 14, ""), repair_line(14, 20, "x")}, {{"moving", {{10, 20}}}}, "[]"},
        {"early in the move", {a, repair_line(10.5, 14, ""), repair_line(14, 20, "x")}, {{"moving", {{10, 20}}}}, "[[1,10.5,14.0]]"},
        {"just past the move", {a, repair_line(12, 20.8, ""), repair_line(20.8, 25, "x")}, {{"moving", {{10, 20}}}}, "[]"},
        {"past the move", {a, repair_line(12, 21.5, ""), repair_line(21.5, 25, "x")}, {{"moving", {{10, 20}}}}, "[[1,12.0,21.5]]"},
    };
    for (const auto& c : cases) {
        const Json reply = repair(repair_request(c.segments, c.projected));
        EXPECT_EQ(gaps_of(reply), c.gaps) << c.name;
        if (c.gaps == "[]") EXPECT_EQ(reply["prompt"], "") << c.name;
    }
}

TEST(MonologueRepair, GapLinesSizeTheFills) {
    struct Case {
        double dur, cps;
        bool chars;
        std::string want;
    };
    const std::vector<Case> cases = {
        {8.0, 0, false, "one sentence, about 16–27 words"},
        {8.1, 0, false, "two sentences, about 16–27 words"},
        {15.0, 0, false, "two sentences, about 31–51 words"},
        {15.5, 0, false, "two or three sentences, about 31–52 words"},
        {10.0, 0, false, "two sentences, about 20–34 words"},
        {3.0, 1.0, false, "one sentence, about 4–6 words"},
        {10.0, 0.5, true, "two sentences, about 20–34 characters"},
        {10.0, 6.0, true, "two sentences, about 31–51 characters"},
    };
    for (const auto& c : cases) {
        const std::string got = format_gap_line({3, 20, 20 + c.dur}, 1, c.cps, c.chars, {});
        EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
    EXPECT_EQ(format_gap_line({3, 40, 52}, 0, 0, false, {"41.0s 击杀 豺狼人", "50.0s 玩家死亡"}),
              "[40.0–52.0s] ⟨GAP #0, 12 s: two sentences, about 24–40 words; data here: 41.0s 击杀 豺狼人; 50.0s 玩家死亡⟩");
}

TEST(MonologueRepair, PromptShowsTheNarrationWithNumberedGapsAndTheirFacts) {
    Json events = {{{"t", 18.9}, {"type", "death"}, {"desc", "早一点"}}, {{"t", 19}, {"type", "death"}, {"desc", "玩家死亡"}}};
    for (int i = 0; i < 6; ++i) events.push_back({{"t", 21 + i}, {"type", "kill"}, {"desc", "击杀 " + std::to_string(i)}});
    events.push_back({{"t", 20.5}, {"type", "spell_cast"}, {"self", 1}, {"desc", "钓鱼"}});
    const Json segs = {repair_line(0, 10, " 开场白 "), repair_line(10, 12, "不留", false), repair_line(12, 20, "中间"), repair_line(20, 30, ""),
                       repair_line(30, 40, "后面"), repair_line(40, 45, ""), repair_line(45, 55, "")};
    Json req = repair_request(segs, {{"gameEvents", events}});
    req["lang"] = "zh";
    req["cps"] = 5;
    req["storyPlan"] = R"({"chosen": {"throughline": "一个人的湖", "stance": "平静"}})";
    req["brief"] = "  钓一下午 ";
    const Json reply = repair({{"payload", req}});
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ(reply["gaps"].dump(), "[[3,20.0,30.0],[5,40.0,55.0]]");
    const std::string prompt = reply["prompt"];
    EXPECT_TRUE(prompt.starts_with("R60.0|Simplified Chinese\n")) << prompt;
    EXPECT_EQ(prompt.find("|F"), std::string::npos);  // a character language names no foreign names
    EXPECT_NE(prompt.find("  钓一下午 "), std::string::npos);
    EXPECT_NE(prompt.find("\nTHROUGHLINE: 一个人的湖\nSTANCE: 平静\n"), std::string::npos);
    const std::string lines = "[0.0s] 开场白\n[12.0s] 中间\n"
                              "[20.0–30.0s] ⟨GAP #0, 10 s: two sentences, about 25–42 characters; data here: 19.0s "
                              "玩家死亡; 21.0s 击杀 0; 22.0s 击杀 1; 23.0s 击杀 2⟩\n[30.0s] 后面\n"
                              "[40.0–55.0s] ⟨GAP #1, 15 s: two sentences, about 38–63 characters⟩";
    EXPECT_NE(prompt.find(lines), std::string::npos) << prompt;
    // The same request without its wrapper gives the same reply.
    EXPECT_EQ(repair(req), reply);
}

TEST(MonologueRepair, DefaultsWordLanguageAndErrors) {
    const Json segs = {repair_line(0, 10, "Hello"), repair_line(10, 20, "")};
    const Json reply = repair(repair_request(segs, {{"gameEvents", Json::array()}}));
    const std::string prompt = reply["prompt"];
    EXPECT_TRUE(prompt.starts_with("R60.0|English|FEnglish\n\n")) << prompt;  // no plan: a lone line break
    // The game's spelling of names only for a game: a log's events or a game style.
    const std::string plain = repair(repair_request(segs))["prompt"];
    EXPECT_TRUE(plain.starts_with("R60.0|English\n\n")) << plain;
    EXPECT_NE(prompt.find("about 20–34 words"), std::string::npos) << prompt;

    // Moving stretches reach the state lines.
    const Json moving = repair(repair_request(segs, {{"moving", {{30, 40}}}}));
    EXPECT_NE(moving["prompt"].get<std::string>().find("|S[move 30.0-40.0]"), std::string::npos) << moving.dump();

    EXPECT_EQ(repair({{"projected", nullptr}, {"outDur", 5}}), "ERR director_monologue_repair_prompt: missing field `segments`");
    EXPECT_EQ(repair({{"segments", segs}, {"outDur", 5}}), "ERR director_monologue_repair_prompt: missing field `projected`");
    EXPECT_EQ(repair({{"segments", segs}, {"projected", nullptr}}),
              "ERR director_monologue_repair_prompt: missing field `outDur`");
    EXPECT_EQ(repair({{"segments", {1}}, {"projected", nullptr}, {"outDur", 5}}).get<std::string>().rfind(
                  "ERR director_monologue_repair_prompt: invalid type", 0),
              0u);
    // A missing template is the builder's own error, unprefixed; no gap needs no template.
    const Json no_pack = repair(repair_request(segs), Json::object());
    EXPECT_TRUE(no_pack.is_string() && !no_pack.get<std::string>().starts_with("ERR director_")) << no_pack;
    EXPECT_EQ(repair(repair_request({repair_line(0, 10, "x")}), Json::object())["prompt"], "");
}

}  // namespace
}  // namespace velkaro::director
