// Demonstration scripts (shoot_script_run): a list of interface steps (hover, click, type,
// key, wait, pause, mark) checked as a whole before anything moves, then performed on a
// background task through the same bodies as the agent tools, optionally inside a
// filming stage and a recording, with a record per step and a click timetable per
// recording segment.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// Nothing when the step has what its "do" needs; else "missing \"do\"", "unknown step
// ...", "\"click\" needs \"id\"" and the like.
std::optional<std::string> check_script_step(const Json& step);

struct ScriptServices {
    // ui_hover, ui_click, ui_type, ui_key and ui_wait by name.
    std::function<Result<Json>(const std::string& tool, const Json& args)> ui;
    std::function<std::optional<double>(std::string label, std::optional<std::string> source)> mark;
    std::function<Result<Json>(const Json& args)> stage_begin;
    std::function<Json()> stage_end;
    std::function<Result<Json>()> record_start;
    std::function<Result<Json>()> record_stop;
    std::function<bool()> recording_active;
    std::function<bool()> heavy_job_running;
    std::function<bool(std::chrono::milliseconds)> wait_heavy_job_done;
    std::function<void(std::chrono::milliseconds)> sleep;
};

ScriptServices default_script_services();

// Performs a checked script; the result object, or the message of a failed stage_begin.
Result<Json> run_shoot_script(const ScriptServices& services, const Json& script,
                              const std::function<void(Json)>& progress);

// The tool: checks the whole script, answers a dry run, or starts the run as a task.
Result<Json> shoot_script_run(const ScriptServices& services, const Json& args);

}  // namespace velkaro::mcp
