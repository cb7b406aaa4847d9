// The director's prompt commands through the page bridge of the real program (headless shell),
// on timelines made of the game events that the program's own WoW parser reads from real logs.
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include <fmt/format.h>

#include "util/json.h"
#include "director/support/wow_log_bridge.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::as_page_events;
using test::log_facts;
const fs::path kLogs = test::kWowLogs;

struct Bridge : test::WowLogBridge {};


// The parser's events of one real log, as the pages pass them on.
Json parsed_log_events(const char* name, double& duration) {
    auto facts = log_facts(kLogs / name);
    if (!facts.contains("base")) return Json::array();
    const fs::path log = Bridge::dir / "logs" / "World of Warcraft/_retail_/Logs" / (std::string("WoWCombatLog-") + name);
    fs::create_directories(log.parent_path());
    fs::copy_file(kLogs / name, log, fs::copy_options::overwrite_existing);
    fs::last_write_time(log, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                 std::chrono::milliseconds(std::stoull(facts["last"])))));
    const Json parsed = Bridge::call("parse_game_combat_log", {{"logPath", log.string()},
                                                               {"baseSystemTimeMs", std::stoull(facts["base"])},
                                                               {"videoDurationMs", std::stoull(facts["duration"]) + 1000},
                                                               {"playerName", facts["player"]},
                                                               {"gameType", "wow"},
                                                               {"tzOffsetMinutes", 0}});
    duration = (std::stod(facts["duration"]) + 1000) / 1000.0;
    if (!parsed.is_array()) return Json::array();
    Json out = Json::array();
    for (const auto& e : parsed) {
        out.push_back({{"t", e["t_ms"].get<double>() / 1000.0}, {"type", e["event_type"]}, {"desc", e["description"]},
                       {"score", e["score"]}});
        if (out.dump().size() > 60000) break;
    }
    return out;
}

TEST_F(Bridge, PromptCommandsAnswerOnRealLogTimelines) {
    std::size_t logs = 0;
    for (const char* name : {"3v3_tww_1120_reduced.txt", "hunter_priest_match.txt", "classic_matches.txt"}) {
        double duration = 0;
        const Json events = parsed_log_events(name, duration);
        if (events.empty()) continue;
        ++logs;
        const double out_dur = std::max(std::round(duration), 10.0);
        const Json projected = {{"gameEvents", events}, {"moving", {{0, out_dur / 2}}}};

        // The plan's numbers for this film, from the budget rules of a continuous style.
        const Json plan = call("director_plan", {{"payload", {{"outDur", out_dur}, {"style", "game"}}}});
        ASSERT_TRUE(plan.is_object() && plan.contains("segMin")) << name << ": " << plan.dump().substr(0, 300);
        const auto want_min = std::min<long long>(80, std::max<long long>(static_cast<long long>(out_dur / (1.4 * 4.2)), 3));
        EXPECT_EQ(plan["segMin"], want_min) << name;
        EXPECT_EQ(plan["continuous"], true);
        ASSERT_FALSE(plan["windows"].empty());
        EXPECT_EQ(plan["windows"].back()[1], out_dur);

        // Chapters cut at a third and two thirds of the film.
        const double a = std::round(out_dur / 3), b = std::round(2 * out_dur / 3);
        const Json story = {{"chosen", {{"chapters", {{{"t0", 0}, {"t1", a}}, {{"t0", a}, {"t1", b}}, {{"t0", b}, {"t1", out_dur}}}}}}};
        const Json windows = call("director_story_windows", {{"payload", {{"plan", story.dump()}, {"outDur", out_dur}}}});
        ASSERT_TRUE(windows.is_array()) << windows.dump();
        if (out_dur >= 30) {
            EXPECT_EQ(windows.front()[0], 0.0) << name;
            EXPECT_EQ(windows.back()[1], out_dur) << name;
        }

        // The state note over the whole film for the musing style, nested or not.
        const Json note_req = {{"projected", projected}, {"t0", 0}, {"t1", out_dur}, {"outDur", out_dur}, {"style", "game_musing"}};
        const Json note = call("director_state_note", {{"payload", {{"payload", note_req}}}});
        ASSERT_TRUE(note.is_string()) << name << ": " << note.dump().substr(0, 300);
        EXPECT_EQ(note, call("director_state_note", {{"payload", note_req}}));
        EXPECT_NE(note.get<std::string>().find("0.0s"), std::string::npos) << note;

        const Json retry = call("director_retry_suffix", {{"payload", {{"spoken", 3}, {"segs", 5}, {"segMin", 4}, {"segMax", 6},
                                                                       {"w0", 0}, {"w1", out_dur}, {"needSpoken", 4}}}});
        ASSERT_TRUE(retry.is_string()) << retry.dump();
        EXPECT_NE(retry.get<std::string>().find(fmt::format("{:.1f}", out_dur)), std::string::npos);
    }
    EXPECT_GE(logs, 2u);
}

TEST_F(Bridge, EveryBuiltCommandAnswersAndRefusesBadRequests) {
    const Json lesson = call("director_lesson_prompt", {{"payload", {{"payload", {{"segments", {{{"tStart", 0}, {"tEnd", 4.25}, {"narration", " 开场 "}}}}, {"outDur", 30}, {"lang", "zh"}}}}}});
    ASSERT_TRUE(lesson.is_string()) << lesson.dump();
    EXPECT_NE(lesson.get<std::string>().find("#0 [0.0–4.3s] 开场"), std::string::npos);
    EXPECT_NE(lesson.get<std::string>().find("(none)"), std::string::npos);
    const Json opener = call("director_opener_prompt",
                             {{"payload", {{"projected", {{"gameEvents", {{{"t", 2}, {"type", "kill"}, {"desc", "击杀 [甲]"}}}},
                                                          {"video", {{"duration", 42}}}}},
                                           {"lang", "zh"}, {"avoid", {"上次那句"}}}}});
    ASSERT_TRUE(opener.is_string()) << opener.dump();
    for (const char* part : {R"([{"t":2,"type":"kill","desc":"击杀 [甲]"}])", "42.0", "Simplified Chinese", "- 上次那句"})
        EXPECT_NE(opener.get<std::string>().find(part), std::string::npos) << part;
    const Json persona = call("director_persona_ref_prompt", {{"payload", {{"transcript", "大家好"}, {"lang", "zh"}, {"hant", true}}}});
    ASSERT_TRUE(persona.is_string()) << persona.dump();
    EXPECT_NE(persona.get<std::string>().find("大家好"), std::string::npos);
    EXPECT_EQ(call("director_ending_lands", {{"payload", {{"text", "回到那座桥"}, {"anchors", {"那座桥"}}}}}), Json(true));
    // A hook line, three later lines that never come back to it, and a review note naming its bridge.
    const Json ending = call("director_ending_callback",
                             {{"payload",
                               {{"segments",
                                 {{{"tStart", 0}, {"tEnd", 3}, {"narration", "先说那座桥"}, {"hold", true}},
                                  {{"tStart", 5}, {"tEnd", 8}, {"narration", "我们出发了"}},
                                  {{"tStart", 10}, {"tEnd", 14}, {"narration", "打了一架"}},
                                  {{"tStart", 20}, {"tEnd", 30}, {"narration", "最后赢了"}}}},
                                {"reviewNotes", Json::array({Json::array({0, "【审稿】：结尾没回到那座桥"})})}}}});
    ASSERT_TRUE(ending.is_object() && !ending.contains("error")) << ending.dump();
    EXPECT_EQ(ending["need"], Json(true));
    EXPECT_EQ(ending["lastIdx"], Json(3));
    EXPECT_EQ(ending["last"], Json("最后赢了"));
    const std::string ending_prompt = ending["prompt"].get<std::string>();
    for (const char* part : {"Simplified Chinese", "先说那座桥", "结尾没回到那座桥", "最后赢了", "44 characters", "10.0"})
        EXPECT_NE(ending_prompt.find(part), std::string::npos) << part << " in " << ending_prompt;

    struct Case {
        const char* command;
        Json args;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"director_plan", Json::object(), "missing required key payload"},
        {"director_plan", {{"payload", nullptr}}, "director_plan: invalid type: null, expected struct PlanReq"},
        {"director_story_windows", {{"payload", {{"plan", ""}, {"outDur", 9}, {"maxLen", 0}}}}, "director_story_windows: invalid value"},
        {"director_retry_suffix", {{"payload", {1, 2, 3}}}, "director_retry_suffix: invalid length 3, expected struct RetryReq with 7 elements"},
        {"director_state_note", {{"payload", {{"projected", Json::object()}}}}, "director_state_note: missing field `t0`"},
        {"director_opener_prompt", {{"payload", {{"projected", nullptr}}}}, "director_opener_prompt: missing field `lang`"},
        {"director_ending_callback", {{"payload", Json::object()}},
         "director_ending_callback: invalid type: null, expected a sequence"},
        {"director_save_trace", {{"path", "/tmp/x.json"}}, "missing required key text"},
    };
    for (const auto& c : cases) {
        const Json r = call(c.command, c.args);
        ASSERT_TRUE(r.contains("error")) << c.command << ": " << r.dump();
        EXPECT_NE(r["error"].get<std::string>().find(c.want), std::string::npos) << c.command << ": " << r.dump();
    }

    const fs::path trace = dir / "film_draft_trace.json";
    for (const char* text : {"one", "two", "three"})
        EXPECT_TRUE(call("director_save_trace", {{"path", trace.string()}, {"text", text}}).is_null());
    std::ifstream now(trace), kept(dir / "film_draft_trace.prev.json");
    std::string a, b;
    std::getline(now, a);
    std::getline(kept, b);
    EXPECT_EQ(a, "three");
    EXPECT_EQ(b, "two");
    EXPECT_TRUE(call("director_save_trace", {{"path", (dir / "x.json").string()}, {"text", "t"}}).contains("error"));
}

}  // namespace
}  // namespace velkaro::director
