// The director_postprocess command through the command dispatch, on a plan built from a
// real WoW arena combat log: kill marks and on-screen texts come from its lines.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/building_blocks.h"
#include "director/rules/commands.h"
#include "director/rules/counter_payload.h"
#include "kernel/commands.h"
#include "platform/shell.h"
#include "support/command_call.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;

Result<Json> dispatch(Json args) {
    static bool registered = [] {
        register_director_rules_commands();
        return true;
    }();
    (void)registered;
    return velkaro::test::call_command("main", "director_postprocess", std::move(args));
}

struct Death {
    double t;
    std::string name;
};

// UNIT_DIED lines of the log: seconds after its first line, and the name of who died.
std::vector<Death> deaths_from_log() {
    const fs::path log = "/work/shared/testdata/wow-combat-log/3v3_tww_1120_reduced.txt";
    std::ifstream in(log);
    std::vector<Death> out;
    double first = -1;
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        if (sp == std::string::npos) continue;
        const std::string clock = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
        int h = 0, m = 0;
        double s = 0;
        if (std::sscanf(clock.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) continue;
        const double t = h * 3600 + m * 60 + s;
        if (first < 0) first = t;
        if (line.find("UNIT_DIED") == std::string::npos) continue;
        const auto q1 = line.find('"');
        const auto q2 = line.find('"', q1 + 1);
        std::string name = line.substr(q1 + 1, q2 - q1 - 1);
        name = name.substr(0, name.find('-'));
        out.push_back({t - first, name});
    }
    return out;
}

TEST(DirectorPostprocessCommand, PlanFromARealCombatLog) {
    const auto deaths = deaths_from_log();
    ASSERT_GE(deaths.size(), 2u);
    const Death& kill = deaths[0];  // about 17 s into the match
    const Death& next = deaths[1];  // about 7.8 s later
    ASSERT_GT(next.t, kill.t + 7.5);
    ASSERT_LT(next.t, kill.t + 8);

    Json marks = Json::array();
    Json scenes = Json::array();
    for (const auto& d : deaths) {
        marks.push_back({{"t", d.t}, {"label", "kill → " + d.name}});
        scenes.push_back({{"t", d.t}, {"text", d.name + " dies."}});
    }
    for (int k = 0; k < 3; ++k) scenes.push_back({{"t", 0.0}, {"text", "Arena Master Kelvar opens the gates"}});
    // A true, timely line; a kill line anchored 4 s before its mark; a long quiet stretch
    // with a quest dialogue in it; a dialogue too close to a segment start.
    Json segs = Json::array({
        {{"tStart", 0.0}, {"tEnd", kill.t - 6}, {"narration", "The gates open, Arena Mastr Kelvar watches."}},
        {{"tStart", kill.t - 6}, {"tEnd", kill.t + 6}, {"narration", kill.name + " goes down first!"},
         {"ev", "kill " + kill.name}, {"at", kill.t - 4}, {"mood", "hype"}},
        // names the second death before it shows, with no room to move: loses that clause
        {{"tStart", kill.t + 6}, {"tEnd", kill.t + 7}, {"narration", "Both sides reset, then " + next.name + " falls."}},
        {{"tStart", kill.t + 7}, {"tEnd", kill.t + 7.5}, {"narration", "Arena Master Kelvar nods."}},
        // names it just before it shows, with room: starts 0.5 s after it
        {{"tStart", kill.t + 7.5}, {"tEnd", kill.t + 30}, {"narration", next.name + " is finally down."}},
        {{"tStart", kill.t + 30}, {"tEnd", kill.t + 60}, {"narration", ""}},
    });
    Json payload = {{"segments", segs},
                    {"minSlot", 1.5},
                    {"scenesRaw", scenes},
                    {"evIndex", marks},
                    {"questDialogTimes", Json::array({kill.t + 40, kill.t + 29.5})},
                    {"style", "game"},
                    {"lang", "en"},
                    {"title", "Arena 3v3"}};
    auto r = dispatch({{"payload", payload}});
    ASSERT_TRUE(r) << r.error().text();
    const Json& out = (*r)["segments"];
    ASSERT_EQ(out.size(), 7u);
    // the misspelled name the screen shows is repaired; the confirmed one stays
    EXPECT_EQ(out[0]["narration"], "The gates open, Arena Master Kelvar watches.");
    EXPECT_EQ(out[3]["narration"], "Arena Master Kelvar nods.");
    // aligned to the mark, then started 0.8 s after it; the line before runs on to it
    EXPECT_DOUBLE_EQ(out[1]["at"].get<double>(), kill.t);
    EXPECT_NEAR(out[1]["tStart"].get<double>(), kill.t + 0.8, 1e-9);
    EXPECT_NEAR(out[0]["tEnd"].get<double>(), kill.t + 0.8, 1e-9);
    EXPECT_EQ(out[1]["mood"], "hype");
    // too early with no room: the naming clause goes, the line stays where it was
    EXPECT_EQ(out[2]["narration"], "Both sides reset.");
    EXPECT_NEAR(out[2]["tStart"].get<double>(), kill.t + 6, 1e-9);
    // too early with room: starts 0.5 s after the name shows; the line before ends there
    EXPECT_NEAR(out[4]["tStart"].get<double>(), next.t + 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(out[4]["at"].get<double>(), next.t);
    EXPECT_NEAR(out[3]["tEnd"].get<double>(), next.t + 0.5, 1e-9);
    EXPECT_EQ(out[4]["narration"], next.name + " is finally down.");
    // the quiet stretch is split at the dialogue + 0.8 s; the other dialogue is too close
    const double x = std::round((kill.t + 40.8) * 10) / 10;
    EXPECT_NEAR(out[5]["tEnd"].get<double>(), x, 1e-9);
    EXPECT_NEAR(out[6]["tStart"].get<double>(), x, 1e-9);
    EXPECT_EQ((*r)["fills"].size(), 1u);
    EXPECT_EQ((*r)["fills"][0]["idx"], 6);
    EXPECT_EQ((*r)["unsplittable"].size(), 1u);
    const auto& log = (*r)["log"];
    ASSERT_EQ(log.size(), 8u) << log.dump();
    auto line_with = [&](std::string_view needle) {
        for (const auto& l : log)
            if (l.get<std::string>().find(needle) != std::string::npos) return true;
        return false;
    };
    EXPECT_NE(log[0].get<std::string>().find("[names]"), std::string::npos) << log.dump();
    EXPECT_NE(log[2].get<std::string>().find("+6.8s→"), std::string::npos) << log.dump();
    EXPECT_TRUE(line_with("1/5")) << log.dump();          // digest: voiced lines, one with a word note
    EXPECT_TRUE(line_with("「" + next.name + "」")) << log.dump();  // the lag summary names the late text
    EXPECT_NE(log.back().get<std::string>().find("cut clauses from 1 line"), std::string::npos) << log.dump();
    EXPECT_EQ((*r)["title"], "Arena 3v3");

    // the array form answers alike, and two calls at once do not disturb each other
    Json array = Json::array();
    for (const char* key : {"segments", "minSlot", "scenesRaw"}) array.push_back(payload[key]);
    array.push_back(Json::array());
    array.push_back(Json::array());
    array.push_back(payload["questDialogTimes"]);
    array.push_back(marks);
    array.push_back(2.0);
    array.push_back(3.5);
    array.push_back(3.5);
    array.push_back("game");
    array.push_back("Arena 3v3");
    array.push_back("en");
    auto a = std::async(std::launch::async, [&] { return dispatch({{"payload", array}}); });
    auto b = std::async(std::launch::async, [&] { return dispatch({{"payload", payload}}); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->dump(), r->dump());
    EXPECT_EQ(rb->dump(), r->dump());
}

TEST(DirectorPostprocessCommand, BadPayloadAndMissingArgument) {
    auto bad = dispatch({{"payload", Json::array({Json::array()})}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "director_postprocess: bad payload: invalid length 1, expected struct PostprocessReq with 44 elements");
    auto missing = dispatch(Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("payload"), std::string::npos);
}


using test::counter_payload;

TEST(DirectorPostprocessCommand, ProgressCountersInEveryScript) {
    const Json narrations = Json::array({"任务进度三杠五。", "任务进度3/5。", "任务进度五杠五。", "今天就到这里。"});
    auto r = dispatch({{"payload", counter_payload(narrations, "zh", "副本进度十二比十五，")}});
    ASSERT_TRUE(r) << r.error().text();
    const Json& out = (*r)["segments"];
    ASSERT_EQ(out.size(), 4u);
    const std::string a = out[0]["narration"], b = out[1]["narration"], full = out[2]["narration"];
    // Chinese numerals and ASCII digits leave the same remaining count
    EXPECT_TRUE(a.ends_with("两个。")) << a;
    EXPECT_TRUE(b.ends_with("两个。")) << b;
    EXPECT_EQ(a.find("杠"), std::string::npos);
    EXPECT_EQ(b.find("3/5"), std::string::npos);
    EXPECT_EQ(full.find("五杠五"), std::string::npos);  // a completion word instead
    EXPECT_EQ(out[3]["narration"], "今天就到这里。");
    const std::string title = (*r)["title"];
    EXPECT_NE(title.find("三个"), std::string::npos);
    // segments come back in the record's written form: times as floats, keys in order
    EXPECT_EQ(out[0].dump().substr(0, 26), R"({"tStart":0.0,"tEnd":2.0,")");

    auto en = dispatch({{"payload", counter_payload(Json::array({"Quest 3/5 now.", "Quest 5/5!"}), "en", "Run 1/4")}});
    ASSERT_TRUE(en) << en.error().text();
    EXPECT_EQ((*en)["segments"][0]["narration"], "Quest 2 to go now.");
    EXPECT_EQ((*en)["segments"][1]["narration"], "Quest done!");
    EXPECT_EQ((*en)["title"], "Run 3 to go");

    for (const auto& [lang, text] : {std::pair<std::string, std::string>{"zh-Hant", "任务进度三杠五。"},
                                     {"zh", "任務進度三杠五。"}}) {
        auto trad = dispatch({{"payload", counter_payload(Json::array({text}), lang, "")}});
        ASSERT_TRUE(trad) << trad.error().text();
        const std::string n = (*trad)["segments"][0]["narration"];
        EXPECT_NE(n.find("兩個"), std::string::npos) << lang << " " << n;
    }
}

TEST(DirectorPostprocessCommand, BadListsGetTheReadersTexts) {
    const std::vector<std::pair<Json, std::string>> rows = {
        {{{"segments", Json::array({Json::object({{"tStart", 0}, {"tEnd", 1}}), Json::array()})}, {"minSlot", 1}},
         "director_postprocess: bad payload: invalid type: sequence, expected struct DirSeg"},
        {{{"segments", Json::array()}, {"minSlot", 1}, {"scenesRaw", Json::array({Json::array({1, "a", "b"})})}},
         "director_postprocess: bad payload: invalid length 3, expected fewer elements in array"},
        {{{"segments", Json::array()}, {"minSlot", 1}, {"flagHeld", Json::array({Json::array({1})})}},
         "director_postprocess: bad payload: invalid length 1, expected a tuple of size 2"},
        {{{"segments", Json::array()}, {"minSlot", 1}, {"killTimes", "x"}},
         "director_postprocess: bad payload: invalid type: string \"x\", expected a sequence"},
    };
    for (const auto& [payload, want] : rows) {
        auto r = dispatch({{"payload", payload}});
        ASSERT_FALSE(r) << payload.dump();
        EXPECT_EQ(r.error().text(), want) << payload.dump();
    }
}

}  // namespace
}  // namespace velkaro::director
