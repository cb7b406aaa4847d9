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

struct Bridge : test::WowLogBridge {
    // Each call fails with an error holding its text.
    struct ErrorCase {
        const char* command;
        Json args;
        std::string want;
    };
    static void expect_errors(const std::vector<ErrorCase>& cases) {
        for (const auto& c : cases) {
            const Json r = call(c.command, c.args);
            ASSERT_TRUE(r.contains("error")) << c.command << ": " << r.dump();
            EXPECT_NE(r["error"].get<std::string>().find(c.want), std::string::npos) << c.command << ": " << r.dump();
        }
    }
};


// The parser's events of one real log, as the pages pass them on.
Json parsed_log_events(const char* name, double& duration) {
    const Json parsed = Bridge::parse_real_log(name, duration);
    if (!parsed.is_array()) return Json::array();
    Json out = Json::array();
    for (const auto& e : parsed) {
        out.push_back({{"t", e["t_ms"].get<double>() / 1000.0}, {"type", e["event_type"]}, {"desc", e["description"]},
                       {"score", e["score"]}});
        if (out.dump().size() > 60000) break;
    }
    return out;
}

// Runs `check(name, events, duration)` on each of the logs `names` whose parse gives
// events; how many did.
template <class Check>
std::size_t on_log_events(std::initializer_list<const char*> names, Check check) {
    std::size_t logs = 0;
    for (const char* name : names) {
        double duration = 0;
        const Json events = parsed_log_events(name, duration);
        if (events.empty()) continue;
        ++logs;
        check(name, events, duration);
    }
    return logs;
}

TEST_F(Bridge, PromptCommandsAnswerOnRealLogTimelines) {
    const auto check = [&](const char* name, const Json& events, double duration) {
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
    };
    const std::size_t logs = on_log_events({"3v3_tww_1120_reduced.txt", "hunter_priest_match.txt", "classic_matches.txt"}, check);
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

    const std::vector<ErrorCase> cases = {
        {"director_plan", Json::object(), "missing required key payload"},
        {"director_plan", {{"payload", nullptr}}, "director_plan: invalid type: null, expected struct PlanReq"},
        {"director_story_windows", {{"payload", {{"plan", ""}, {"outDur", 9}, {"maxLen", 0}}}}, "director_story_windows: invalid value"},
        {"director_retry_suffix", {{"payload", {1, 2, 3}}}, "director_retry_suffix: invalid length 3, expected struct RetryReq with 7 elements"},
        {"director_state_note", {{"payload", {{"projected", Json::object()}}}}, "director_state_note: missing field `t0`"},
        {"director_opener_prompt", {{"payload", {{"projected", nullptr}}}}, "director_opener_prompt: missing field `lang`"},
        {"director_ending_callback", {{"payload", Json::object()}},
         "director_ending_callback: invalid type: null, expected a sequence"},
        {"director_save_trace", {{"path", (dir / "film_draft_trace.json").string()}}, "missing required key text"},
        {"director_save_trace", {{"path", "/tmp/x.json"}, {"text", "t"}}, "Refused: /tmp/x.json is outside the folders"},
    };
    expect_errors(cases);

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

TEST_F(Bridge, WritingPromptsCarryTheirWindowsFacts) {
    const auto check = [&](const char* name, const Json& events, double duration) {
        const double out_dur = std::max(std::round(duration), 90.0);
        std::size_t kills = 0;
        for (const auto& e : events)
            if (e["type"] == "kill" && (!e.contains("self") || e["self"] == 1)) ++kills;
        const double w0 = std::round(out_dur / 3), w1 = std::round(2 * out_dur / 3);
        const Json req = {{"projected", {{"gameEvents", events}, {"coldOpen", {{"to", 2.5}, {"at", 10}}}}},
                          {"w0", w0}, {"w1", w1}, {"k", 1}, {"n", 3}, {"prevTail", "上一段的结尾"},
                          {"lang", "zh"}, {"outDur", out_dur}, {"style", "game_epic"}, {"cps", 4.5},
                          {"counterTicks", {{{"key", "T8#0"}, {"label", "野猪"}, {"cur", 3}, {"total", 8}, {"t", w0 - 5}}}},
                          {"prevNarrations", {"这时Thrall冲了上去。", "「霜之哀伤」落下。"}}};
        const Json reply = call("director_window_prompt", {{"payload", req}});
        ASSERT_TRUE(reply.is_object() && reply.contains("prompt")) << name << ": " << reply.dump().substr(0, 400);
        std::vector<std::string> keys;
        for (const auto& [k, v] : reply.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"prompt", "segMin", "segMax", "paceSecs", "needSpoken"}));
        // The epic style is continuous: caps 80/120 over the window's own length, pace 3.8.
        const double len = w1 - w0;
        const long long seg_min = std::min<long long>(80, std::max<long long>(static_cast<long long>(len / (1.4 * 3.8)), 3));
        EXPECT_EQ(reply["segMin"], seg_min) << name;
        EXPECT_EQ(reply["paceSecs"], 3.8);
        EXPECT_EQ(reply["needSpoken"], std::min<long long>(27, static_cast<long long>(std::ceil(seg_min * 0.85))));
        const std::string prompt = reply["prompt"].get<std::string>();
        for (const std::string part : {fmt::format("{:.1f}s to {:.1f}s", w0, w1), std::string("上一段的结尾"),
                                       std::string("- 野猪: 3/8"), std::string("Thrall、霜之哀伤"),
                                       fmt::format("comes to {} kills", kills)})
            EXPECT_NE(prompt.find(part), std::string::npos) << name << ": " << part;

        const Json build = call("director_build_prompt",
                                {{"payload", {{"timeline", req["projected"]}, {"lang", "en"}, {"outDur", out_dur},
                                              {"style", "game"}, {"cps", 2.5}, {"agentPacing", true}}}});
        ASSERT_TRUE(build.is_string()) << name << ": " << build.dump().substr(0, 400);
        const std::string whole = build.get<std::string>();
        EXPECT_NE(whole.find("the moment at 10.0 s"), std::string::npos) << name;
        EXPECT_TRUE(whole.ends_with("longer ones over calm stretches.")) << whole.substr(whole.size() - 200);

        // The story-plan prompt shows the reduced timeline as compact JSON, the language, the
        // length and the brief.
        const Json plan = call("director_story_plan_prompt",
                               {{"payload", {{"projected", req["projected"]}, {"lang", "zh"}, {"style", "game_epic"},
                                             {"brief", "打竞技场"}, {"outDur", out_dur}}}});
        ASSERT_TRUE(plan.is_string()) << name << ": " << plan.dump().substr(0, 400);
        const std::string plan_text = plan.get<std::string>();
        for (const std::string part : {std::string("Simplified Chinese"), fmt::format("{:.1f}-second", out_dur),
                                       std::string("打竞技场"), std::string("{\"gameEvents\":[{\"t\":"),
                                       std::string("\"callback\":\"…\"")})
            EXPECT_NE(plan_text.find(part), std::string::npos) << name << ": " << part;

        const Json meta = call("director_draft_meta",
                               {{"payload", {{"projected", req["projected"]}, {"style", "game_musing"}, {"outDur", out_dur}}}});
        ASSERT_TRUE(meta.is_object() && meta.contains("beats")) << meta.dump();
        std::vector<std::string> meta_keys;
        for (const auto& [k, v] : meta.items()) meta_keys.push_back(k);
        EXPECT_EQ(meta_keys, (std::vector<std::string>{"topic", "ver", "scene", "bg", "beats"}));
        EXPECT_GE(meta["beats"].get<long long>(), 1) << name;
    };
    const std::size_t logs = on_log_events({"3v3_tww_1120_reduced.txt", "hunter_priest_match.txt"}, check);
    EXPECT_GE(logs, 1u);

    const Json bad = call("director_window_prompt", {{"payload", {{"projected", Json::object()}, {"w0", 0}}}});
    ASSERT_TRUE(bad.contains("error")) << bad.dump();
    EXPECT_NE(bad["error"].get<std::string>().find("director_window_prompt: missing field `w1`"), std::string::npos);
}

TEST_F(Bridge, HookMonologueAndReviewPromptsOnRealLogTimelines) {
    const auto check = [&](const char* name, const Json& events, double duration) {
        const double out_dur = std::max(std::round(duration), 60.0);
        const Json projected = {{"gameEvents", events}, {"moving", {{out_dur * 0.7, out_dur - 2}}}, {"cuts", {{1, 2}}}};

        const Json hook = call("director_hook_prompt", {{"payload", {{"projected", projected}, {"lang", "zh"}, {"style", "game"},
                                                                     {"brief", "   "}, {"outDur", out_dur}}}});
        ASSERT_TRUE(hook.is_string()) << name << ": " << hook.dump().substr(0, 300);
        const std::string hook_text = hook.get<std::string>();
        for (const std::string part : {std::string("Simplified Chinese"), std::string("13 characters"), std::string("(none)"),
                                       std::string("(not specified)"), fmt::format("{:.1f}", out_dur),
                                       events[0]["desc"].get<std::string>()})
            EXPECT_NE(hook_text.find(part), std::string::npos) << name << ": " << part;

        // The kind at every event's own time is a kind word or empty, never an error.
        for (std::size_t i = 0; i < events.size() && i < 20; ++i) {
            const Json kind = call("director_hook_kind", {{"payload", {{"projected", projected}, {"style", "game"},
                                                                       {"at", events[i]["t"]}}}});
            ASSERT_TRUE(kind.is_string()) << kind.dump();
        }

        // A script of the first events' texts with a silent stretch after its first line.
        Json segs = Json::array();
        for (std::size_t i = 0; i < 6 && i < events.size(); ++i)
            segs.push_back({{"tStart", 10.0 * i}, {"tEnd", 10.0 * i + 8}, {"narration", i == 1 ? "" : events[i]["desc"]}});
        const Json review = call("director_review_prompt", {{"payload", {{"segments", segs}, {"projected", projected}, {"lang", "zh"},
                                                                         {"style", "game_musing"}, {"outDur", out_dur}}}});
        ASSERT_TRUE(review.is_string()) << name << ": " << review.dump().substr(0, 300);
        EXPECT_NE(review.get<std::string>().find("#0 [0.0–8.0s] "), std::string::npos) << name;
        EXPECT_EQ(review.get<std::string>().find("#1 [10.0"), std::string::npos) << name;

        const Json repair = call("director_monologue_repair_prompt",
                                 {{"payload", {{"payload", {{"segments", segs}, {"projected", projected}, {"outDur", out_dur}}}}}});
        ASSERT_TRUE(repair.is_object() && repair.contains("gaps")) << name << ": " << repair.dump().substr(0, 300);
        if (events.size() >= 3) {
            EXPECT_EQ(repair["gaps"].dump(), "[[1,10.0,18.0]]") << name;
            EXPECT_NE(repair["prompt"].get<std::string>().find("⟨GAP #0, 8 s: one sentence, about 16–27 words"),
                      std::string::npos) << name;
        }

        const Json mono = call("director_monologue_prompt",
                               {{"payload", {{"projected", projected}, {"lang", "zh"}, {"outDur", out_dur}, {"style", "game_musing"},
                                             {"cps", 4.5}, {"opener", "湖面很静"}}}});
        ASSERT_TRUE(mono.is_string()) << name << ": " << mono.dump().substr(0, 300);
        EXPECT_NE(mono.get<std::string>().find("湖面很静"), std::string::npos) << name;
    };
    const std::size_t logs = on_log_events({"3v3_tww_1120_reduced.txt", "hunter_priest_match.txt"}, check);
    EXPECT_GE(logs, 1u);

    const std::vector<ErrorCase> cases = {
        {"director_hook_kind", {{"payload", {{"at", "12"}}}}, "director_hook_kind: at"},
        {"director_hook_prompt", {{"payload", {{"projected", nullptr}}}}, "director_hook_prompt: missing field `lang`"},
        {"director_review_prompt", {{"payload", {{"segments", Json::array()}, {"projected", nullptr}, {"lang", "zh"}}}},
         "director_review_prompt: missing field `style`"},
        {"director_monologue_prompt", {{"payload", {{"projected", nullptr}, {"lang", "zh"}, {"outDur", 9}, {"style", "game"}}}},
         "director_monologue_prompt: missing field `cps`"},
        {"director_monologue_repair_prompt", {{"payload", {{"payload", {{"projected", nullptr}}}}}},
         "director_monologue_repair_prompt: missing field `segments`"},
    };
    expect_errors(cases);
}

}  // namespace
}  // namespace velkaro::director
