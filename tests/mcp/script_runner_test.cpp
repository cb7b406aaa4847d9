// Demonstration scripts: the step checks, the request's validation and dry run, and runs
// against scripted tools, stage and recorder (segments, click timetables, heavy jobs,
// failures and the closing that always stops and restores), also as a background task.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/script_runner.h"
#include "mcp/tasks.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

TEST(ScriptSteps, WhatEachStepNeeds) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"hover", "missing \"do\""},
        {{{"do", "Hover"}, {"id", "a"}}, "unknown step \"Hover\" (hover, click, type, key, wait, pause, mark)"},
        {{{"do", "hover"}, {"id", "  "}}, "\"hover\" needs \"id\""},
        {{{"do", "click"}}, "\"click\" needs \"id\""},
        {{{"do", "type"}, {"text", ""}}, "\"type\" needs text (or clear / pressEnter)"},
        {{{"do", "key"}, {"key", "  "}}, "\"key\" needs \"key\""},
        {{{"do", "key"}, {"key", "ctrl+q+x"}}, "unknown modifier \"q\" (use ctrl / shift / alt)"},
        {{{"do", "wait"}}, "\"wait\" needs ms, id or text"},
        {{{"do", "pause"}, {"ms", 1.5}}, "\"pause\" needs ms"},
        {{{"do", "pause"}, {"ms", -1}}, "\"pause\" needs ms"},
        {{{"do", "mark"}, {"label", 5}}, "\"mark\" needs \"label\""},
    };
    for (const auto& [step, error] : cases) EXPECT_EQ(check_script_step(step), error) << step.dump();
    for (const Json& ok : {Json{{"do", "wait"}, {"ms", nullptr}}, Json{{"do", "pause"}, {"ms", 0}},
                           Json{{"do", "type"}, {"text", " "}}, Json{{"do", "type"}, {"clear", true}},
                           Json{{"do", "key"}, {"key", "F5"}}, Json{{"do", "mark"}, {"label", "done"}}})
        EXPECT_EQ(check_script_step(ok), std::nullopt) << ok.dump();
}

struct Script : ::testing::Test {
    std::vector<std::string> calls;
    std::vector<Json> ui_args;
    std::function<Result<Json>(const std::string&, const Json&)> ui = [](const std::string& tool, const Json&) -> Result<Json> {
        return Json{{"tool", tool}};
    };
    bool stage_ok = true, record_ok = true, recording = false;
    int heavy_after_reads = -1;  // heavy_job_running turns true after this many reads (-1: never)
    int heavy_reads = 0;
    Json stop_answer = Json{{"path", "/v/seg.mp4"}, {"clicks", Json::array()}};
    std::vector<std::chrono::milliseconds> slept;

    ScriptServices services() {
        ScriptServices s;
        s.ui = [this](const std::string& tool, const Json& args) {
            calls.push_back(tool);
            ui_args.push_back(args);
            return ui(tool, args);
        };
        s.mark = [this](std::string label, std::optional<std::string>) -> std::optional<double> {
            calls.push_back("mark " + label);
            if (!recording) return std::nullopt;
            return 1700000000.26;
        };
        s.stage_begin = [this](const Json&) -> Result<Json> {
            calls.push_back("stage_begin");
            if (!stage_ok) return fail_text("A stage is already in effect.");
            return Json{{"staged", true}};
        };
        s.stage_end = [this] {
            calls.push_back("stage_end");
            return Json{{"restored", true}};
        };
        s.record_start = [this]() -> Result<Json> {
            calls.push_back("record_start");
            if (!record_ok) return fail_text("the recorder is busy");
            recording = true;
            return Json{{"recording", true}};
        };
        s.record_stop = [this]() -> Result<Json> {
            calls.push_back("record_stop");
            recording = false;
            return stop_answer;
        };
        s.recording_active = [this] { return recording; };
        s.heavy_job_running = [this] { return heavy_after_reads >= 0 && heavy_reads++ >= heavy_after_reads; };
        s.wait_heavy_job_done = [](std::chrono::milliseconds) { return true; };
        s.sleep = [this](std::chrono::milliseconds d) {
            slept.push_back(d);
            std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(20)));
        };
        return s;
    }
    static Json step(const std::string& what, Json extra = Json::object()) {
        Json s = {{"do", what}};
        for (const auto& [k, v] : extra.items()) s[k] = v;
        return s;
    }
};

TEST_F(Script, RequestValidationAndDryRun) {
    auto s = services();
    EXPECT_EQ(shoot_script_run(s, Json::object()).error().message, "\"steps\" must be an array of step objects.");
    EXPECT_EQ(shoot_script_run(s, {{"steps", Json::object()}}).error().message, "\"steps\" must be an array of step objects.");
    EXPECT_EQ(shoot_script_run(s, {{"steps", Json::array()}}).error().message, "\"steps\" is empty.");
    Json many = Json::array();
    for (int i = 0; i < 501; ++i) many.push_back(step("pause", {{"ms", 0}}));
    EXPECT_EQ(shoot_script_run(s, {{"steps", many}}).error().message, "At most 500 steps per script.");
    many.erase(many.end() - 1);
    auto dry500 = shoot_script_run(s, {{"steps", many}, {"dryRun", true}});
    ASSERT_TRUE(dry500.has_value());
    EXPECT_EQ(dry500->at("steps"), 500);
    EXPECT_EQ(shoot_script_run(s, {{"steps", Json::array({"click"})}}).error().message, "step 0: missing \"do\"");
    const Json bad_window = Json::array({step("pause", {{"ms", 1}}), step("key", {{"key", "a"}}),
                                         step("click", {{"id", "x"}, {"window", "popup"}})});
    EXPECT_TRUE(shoot_script_run(s, {{"steps", bad_window}}).error().message.starts_with("step 2: Unknown window \"popup\""));
    const Json fine = Json::array({step("hover", {{"id", "a"}}), step("mark", {{"label", "m"}})});
    EXPECT_TRUE(shoot_script_run(s, {{"steps", fine}, {"window", "tray"}}).error().message.starts_with("Unknown window \"tray\""));
    recording = true;
    auto dry = shoot_script_run(s, {{"steps", fine}, {"window", 7}, {"dryRun", true}, {"record", true}});
    ASSERT_TRUE(dry.has_value()) << dry.error().message;
    EXPECT_EQ(dry->dump(), R"({"valid":true,"steps":2,"ops":["hover","mark"],"record":true,"stage":false})");
    EXPECT_EQ(shoot_script_run(s, {{"steps", fine}, {"record", true}}).error().message,
              "A recording is already in progress; stop it first (record_stop) or run the script with record:false.");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Script, FirstFailureStopsAndTheClosingAlwaysRestores) {
    ui = [](const std::string& tool, const Json&) -> Result<Json> {
        if (tool == "ui_click") return fail_text("\"b\" is disabled right now.");
        return Json{{"ok", tool}};
    };
    const Json script = {{"record", true},
                         {"stage", true},
                         {"window", "settings"},
                         {"steps", Json::array({step("click", {{"id", "b"}}), step("hover", {{"id", "c"}, {"window", "zoom-export"}}),
                                                step("pause", {{"ms", 5}})})}};
    std::vector<Json> progress;
    auto r = run_shoot_script(services(), script, [&](Json p) { progress.push_back(std::move(p)); });
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->at("finished"), false);
    EXPECT_EQ(r->at("failedAt"), 0);
    EXPECT_TRUE(r->at("fatal").is_null());
    ASSERT_EQ(r->at("steps").size(), 1u);
    EXPECT_EQ(r->at("steps")[0].at("error"), "\"b\" is disabled right now.");
    ASSERT_EQ(r->at("segments").size(), 1u);
    EXPECT_EQ(r->at("segments")[0].at("endStep"), 2);
    EXPECT_EQ(r->at("stageRestored").dump(), R"({"restored":true})");
    EXPECT_EQ(calls, (std::vector<std::string>{"stage_begin", "record_start", "ui_click", "record_stop", "stage_end"}));
    EXPECT_EQ(ui_args[0].at("window"), "settings");
    EXPECT_EQ(progress.at(0).dump(), R"({"step":0,"of":3,"do":"click","note":null,"recording":true})");
    EXPECT_EQ(slept.front(), 900ms);
}

TEST_F(Script, ContinueRunsEveryStepPausesAreCappedMarksNeedARecording) {
    int n = 0;
    ui = [&n](const std::string&, const Json&) -> Result<Json> {
        ++n;
        if (n == 2 || n == 3) return fail_text("nope");
        return Json::object();
    };
    Json steps = Json::array({step("key", {{"key", "a"}}), step("key", {{"key", "b"}}), step("key", {{"key", "c"}}),
                              step("pause", {{"ms", 700000}}), step("mark", {{"label", " done "}})});
    auto r = run_shoot_script(services(), {{"steps", steps}, {"onError", "continue"}}, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->at("steps").size(), 5u);
    EXPECT_EQ(r->at("failedAt"), 1);
    EXPECT_EQ(r->at("finished"), false);
    EXPECT_EQ(r->at("steps")[3].at("result").dump(), R"({"paused":600000})");
    EXPECT_EQ(r->at("steps")[4].at("result").dump(), R"({"marked":null,"note":"not recording — milestone dropped"})");
    EXPECT_EQ(calls.back(), "mark  done ");
    EXPECT_TRUE(r->at("stageRestored").is_null());

    calls.clear();
    n = 0;
    auto stopped = run_shoot_script(services(), {{"steps", steps}, {"onError", "Continue"}}, {});
    EXPECT_EQ(stopped->at("steps").size(), 2u);
}

TEST_F(Script, RecorderAndStageFailures) {
    record_ok = false;
    auto r = run_shoot_script(services(), {{"steps", Json::array({step("pause", {{"ms", 1}})})}, {"record", true}, {"stage", true}}, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->at("fatal"), "the recorder is busy");
    EXPECT_TRUE(r->at("steps").empty());
    EXPECT_TRUE(r->at("failedAt").is_null());
    EXPECT_EQ(r->at("stageRestored").dump(), R"({"restored":true})");

    calls.clear();
    stage_ok = false;
    auto refused = run_shoot_script(services(), {{"steps", Json::array({step("pause", {{"ms", 1}})})}, {"stage", true}}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(calls, std::vector<std::string>{"stage_begin"});
}

TEST_F(Script, HeavyJobsCloseTheSegmentAndClicksMapToTheirSteps) {
    ui = [](const std::string& tool, const Json& args) -> Result<Json> {
        if (tool != "ui_click") return Json::object();
        const int x = args.at("id") == "a" ? 100 : 104;
        return Json{{"clicked", args.at("id")}, {"at", {{"x", x}, {"y", 50}}}};
    };
    stop_answer = Json{{"path", "/v/1.mp4"},
                       {"clicks", Json::array({Json{{"t", 1.0}, {"x", 101}, {"y", 51}}, Json{{"t", 2.0}, {"x", 103}, {"y", 49}},
                                               Json{{"t", 3.0}, {"x", 400}, {"y", 400}}})}};
    const Json steps = Json::array({step("click", {{"id", "a"}}), step("click", {{"id", "b"}, {"heavy", true}}),
                                    step("key", {{"key", "enter"}})});
    auto r = run_shoot_script(services(), {{"steps", steps}, {"record", true}}, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->at("finished"), true);
    ASSERT_EQ(r->at("segments").size(), 2u);
    const Json& first = r->at("segments")[0];
    EXPECT_EQ(first.at("clicks")[0].at("step"), 0);
    EXPECT_EQ(first.at("clicks")[1].at("step"), 1);
    EXPECT_FALSE(first.at("clicks")[2].contains("step"));
    EXPECT_EQ(first.at("startStep"), 0);
    EXPECT_EQ(first.at("endStep"), 1);
    EXPECT_EQ(r->at("segments")[1].at("startStep"), 2);
    EXPECT_EQ(r->at("segments")[1].at("segment"), 1);
    EXPECT_EQ(r->at("steps")[1].at("heavyWaited").at("heavy"), false);
    EXPECT_EQ(r->at("steps")[1].at("heavyWaited").at("finished"), true);
    EXPECT_EQ(r->at("steps")[2].at("segment"), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"record_start", "ui_click", "ui_click", "record_stop", "record_start",
                                               "ui_key", "record_stop"}));
}

TEST(ScriptTask, RunsInTheBackgroundAndReportsThroughTheTaskTable) {
    clear_tasks();
    ScriptServices s = default_script_services();
    auto started = shoot_script_run(s, {{"steps", Json::array({Json{{"do", "pause"}, {"ms", 10}}})}});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    const std::string id = started->at("taskId");
    Json status;
    for (int i = 0; i < 200; ++i) {
        status = get_task_status({{"taskId", id}});
        if (status.at("status") != "running") break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(status.at("status"), "done") << status.dump();
    EXPECT_EQ(status.at("tool"), "shoot_script_run");
    EXPECT_EQ(status.at("result").at("finished"), true);
    EXPECT_EQ(status.at("result").at("steps")[0].at("result").dump(), R"({"paused":10})");
    // One background task at a time: a second start while one runs is refused.
    const Json slow = {{"steps", Json::array({Json{{"do", "pause"}, {"ms", 300}}})}};
    ASSERT_TRUE(shoot_script_run(s, slow).has_value());
    auto second = shoot_script_run(s, slow);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().message.starts_with("shoot_script_run is still running (taskId task-")) << second.error().message;
    std::this_thread::sleep_for(400ms);
    clear_tasks();
}

}  // namespace
}  // namespace velkaro::mcp
