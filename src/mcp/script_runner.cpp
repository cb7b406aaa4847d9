// Demonstration scripts: their steps checked as a whole, then performed on a background
// task.
#include "mcp/script_runner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "mcp/catalogue.h"
#include "mcp/dispatch.h"
#include "mcp/exchange.h"
#include "mcp/record_tools.h"
#include "mcp/stage.h"
#include "mcp/tasks.h"
#include "mcp/ui_input.h"
#include "mcp/ui_tools.h"
#include "recording/recording_log_queries.h"
#include "recording/recording_session.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSteps = 500;

bool text_present(const Json& step, const char* key) {
    if (!step.contains(key) || !step.at(key).is_string()) return false;
    return !trim_unicode_white(step.at(key).get_ref<const std::string&>()).empty();
}

std::optional<std::uint64_t> count_of(const Json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return std::nullopt;
    const Json& v = obj.at(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

bool is_true(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key) && obj.at(key) == true; }

std::string needs(std::string_view what, std::string_view member) {
    return fmt::format("\"{}\" needs \"{}\"", what, member);
}

struct Segment {
    std::vector<std::array<std::int64_t, 3>> timetable;  // step, x, y
    std::uint64_t index = 0;
    std::uint64_t start_step = 0;
    std::uint64_t script_start_ms = 0;
};

Json close_segment(const ScriptServices& s, Segment& seg, std::uint64_t end_step) {
    auto stopped = s.record_stop();
    if (!stopped) {
        return Json{{"segment", seg.index}, {"startStep", seg.start_step}, {"endStep", end_step},
                    {"error", stopped.error().message}};
    }
    Json v = *stopped;
    if (!v.is_object()) return v;
    if (v.contains("clicks") && v.at("clicks").is_array()) {
        std::vector<bool> taken(seg.timetable.size(), false);
        for (auto& click : v.at("clicks")) {
            if (!click.is_object() || !click.contains("x") || !click.contains("y") ||
                !click.at("x").is_number_integer() || !click.at("y").is_number_integer())
                continue;
            const auto x = click.at("x").get<std::int64_t>(), y = click.at("y").get<std::int64_t>();
            for (std::size_t k = 0; k < seg.timetable.size(); ++k) {
                if (taken[k] || std::llabs(seg.timetable[k][1] - x) > 6 || std::llabs(seg.timetable[k][2] - y) > 6)
                    continue;
                taken[k] = true;
                click["step"] = seg.timetable[k][0];
                break;
            }
        }
    }
    v["segment"] = seg.index;
    v["startStep"] = seg.start_step;
    v["endStep"] = end_step;
    v["scriptStartMs"] = seg.script_start_ms;
    return v;
}

Json rounded_tenth(double v) {
    const double r = std::round(v * 10.0) / 10.0;
    return std::isfinite(r) ? Json(r) : Json(nullptr);
}

}  // namespace

std::optional<std::string> check_script_step(const Json& step) {
    if (!step.is_object() || !step.contains("do") || !step.at("do").is_string()) return "missing \"do\"";
    const std::string what = step.at("do").get<std::string>();
    if (what == "hover" || what == "click") {
        if (!text_present(step, "id")) return needs(what, "id");
    } else if (what == "type") {
        const bool text = step.contains("text") && step.at("text").is_string() && !step.at("text").get_ref<const std::string&>().empty();
        if (!text && !is_true(step, "clear") && !is_true(step, "pressEnter")) return "\"type\" needs text (or clear / pressEnter)";
    } else if (what == "key") {
        if (!text_present(step, "key")) return needs(what, "key");
        auto chord = parse_key_chord(trim_unicode_white(step.at("key").get_ref<const std::string&>()));
        if (!chord) return chord.error().message;
    } else if (what == "wait") {
        if (!step.contains("ms") && !text_present(step, "id") && !text_present(step, "text")) return "\"wait\" needs ms, id or text";
    } else if (what == "pause") {
        if (!count_of(step, "ms")) return "\"pause\" needs ms";
    } else if (what == "mark") {
        if (!text_present(step, "label")) return needs(what, "label");
    } else {
        return fmt::format("unknown step \"{}\" (hover, click, type, key, wait, pause, mark)", what);
    }
    return std::nullopt;
}

ScriptServices default_script_services() {
    ScriptServices s;
    // The step's tool as its catalogue row runs it, under the input lock when it sends input.
    s.ui = [](const std::string& tool, const Json& args) -> Result<Json> {
        const ToolRow* row = find_tool_row(tool);
        if (!row || !row->run) return fail("{} is not a tool of this program", tool);
        std::unique_lock<std::mutex> guard(ui_input_lock(), std::defer_lock);
        if (row->sends_input) guard.lock();
        return row->run(args);
    };
    s.mark = [](std::string label, std::optional<std::string> source) {
        return recording::add_live_milestone(std::move(label), std::move(source), std::nullopt);
    };
    s.stage_begin = [](const Json& args) { return mcp::stage_begin(default_stage_services(), args); };
    s.stage_end = [] { return mcp::stage_end(default_stage_services()); };
    s.record_start = [] { return mcp::record_start(default_record_services()); };
    s.record_stop = [] { return mcp::record_stop(default_record_services()); };
    s.recording_active = [] { return recording::is_recording_active(); };
    s.heavy_job_running = [] { return heavy_job_running(); };
    s.wait_heavy_job_done = [](std::chrono::milliseconds limit) { return wait_heavy_job_done(limit); };
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return s;
}

Result<Json> run_shoot_script(const ScriptServices& s, const Json& script, const std::function<void(Json)>& progress) {
    Json steps = script.is_object() && script.contains("steps") && script.at("steps").is_array() ? script.at("steps")
                                                                                                : Json::array();
    if (script.is_object() && script.contains("window")) {
        for (auto& step : steps)
            if (step.is_object() && !step.contains("window")) step["window"] = script.at("window");
    }
    const bool record = is_true(script, "record"), stage = is_true(script, "stage");
    const bool keep_going = script.is_object() && script.contains("onError") && script.at("onError") == "continue";
    const auto start = Clock::now();
    auto now_ms = [&] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };

    if (stage) {
        auto staged = s.stage_begin(Json::object());
        if (!staged) return std::unexpected(staged.error());
        s.sleep(900ms);
    }
    std::optional<Segment> open;
    std::uint64_t next_segment = 0;
    Json records = Json::array(), segments = Json::array();
    std::optional<std::uint64_t> failed_at;
    std::optional<std::string> fatal;
    if (record) {
        if (auto started = s.record_start(); started) {
            open = Segment{{}, next_segment++, 0, now_ms()};
        } else {
            fatal = started.error().message;
        }
    }
    for (std::size_t i = 0; !fatal && i < steps.size(); ++i) {
        const Json& step = steps[i];
        const std::string what = step.is_object() && step.contains("do") && step.at("do").is_string()
                                     ? step.at("do").get<std::string>()
                                     : std::string();
        const Json note = step.is_object() && step.contains("note") ? step.at("note") : Json(nullptr);
        if (progress) progress(Json{{"step", i}, {"of", steps.size()}, {"do", what}, {"note", note}, {"recording", open.has_value()}});
        const auto start_ms = now_ms();
        Json seg_t = nullptr;
        if (open) seg_t = rounded_tenth(static_cast<double>(start_ms > open->script_start_ms ? start_ms - open->script_start_ms : 0) / 1000.0);
        Json rec = {{"i", i}, {"do", what}, {"note", note}, {"startMs", start_ms}, {"endMs", 0},
                    {"segment", open ? Json(open->index) : Json(nullptr)}, {"segT", seg_t}};
        Result<Json> outcome = fail_text("");
        if (what == "hover" || what == "click" || what == "type" || what == "key" || what == "wait") {
            outcome = s.ui("ui_" + what, step);
        } else if (what == "pause") {
            const auto ms = std::min<std::uint64_t>(count_of(step, "ms").value_or(0), 600000);
            s.sleep(std::chrono::milliseconds(ms));
            outcome = Json{{"paused", ms}};
        } else if (what == "mark") {
            const std::string label = step.contains("label") && step.at("label").is_string() ? step.at("label").get<std::string>() : "";
            std::optional<std::string> source;
            if (step.contains("source") && step.at("source").is_string()) source = step.at("source").get<std::string>();
            if (auto at = s.mark(label, source)) outcome = Json{{"marked", label}, {"atSec", rounded_tenth(*at)}};
            else outcome = Json{{"marked", nullptr}, {"note", "not recording — milestone dropped"}};
        } else {
            outcome = fail("unknown step \"{}\"", what);
        }
        rec["endMs"] = now_ms();
        if (!outcome) {
            rec["ok"] = false;
            rec["error"] = outcome.error().message;
        } else {
            rec["ok"] = true;
            rec["result"] = *outcome;
            if (what == "click") {
                if (open && outcome->is_object() && outcome->contains("at")) {
                    const Json& at = outcome->at("at");
                    auto coord = [&](const char* k) -> std::int64_t {
                        return at.is_object() && at.contains(k) && at.at(k).is_number_integer() ? at.at(k).get<std::int64_t>() : 0;
                    };
                    open->timetable.push_back({static_cast<std::int64_t>(i), coord("x"), coord("y")});
                }
                const bool forced = is_true(step, "heavy");
                bool running = s.heavy_job_running();
                const auto t1 = Clock::now();
                while (!forced && !running && Clock::now() - t1 < 1500ms) {
                    s.sleep(100ms);
                    running = s.heavy_job_running();
                }
                if (forced || running) {
                    if (open) {
                        segments.push_back(close_segment(s, *open, i));
                        open.reset();
                    }
                    const auto limit = std::min<std::uint64_t>(count_of(step, "timeoutSec").value_or(1800), 7200);
                    const bool finished = s.wait_heavy_job_done(std::chrono::seconds(limit));
                    rec["heavyWaited"] = Json{{"heavy", running}, {"finished", finished},
                                              {"waitedMs", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t1).count()}};
                    if (finished && record && i + 1 < steps.size()) {
                        s.sleep(500ms);
                        if (auto again = s.record_start(); again) {
                            open = Segment{{}, next_segment++, i + 1, now_ms()};
                        } else {
                            const std::string e = "could not reopen the recording after the heavy job: " + again.error().message;
                            rec["ok"] = false;
                            rec["error"] = e;
                            fatal = e;
                        }
                    } else if (!finished) {
                        rec["ok"] = false;
                        rec["error"] = fmt::format("heavy job still running after {} s", limit);
                    }
                }
            }
        }
        rec["endMs"] = now_ms();
        const bool ok = rec.at("ok").get<bool>();
        records.push_back(std::move(rec));
        if (!ok) {
            if (!failed_at) failed_at = i;
            if (!keep_going || fatal) break;
        }
    }
    if (open) {
        segments.push_back(close_segment(s, *open, steps.empty() ? 0 : steps.size() - 1));
        open.reset();
    }
    if (record && s.recording_active()) (void)s.record_stop();
    Json restored = nullptr;
    if (stage) restored = s.stage_end();
    return Json{{"finished", !failed_at && !fatal},
                {"failedAt", failed_at ? Json(*failed_at) : Json(nullptr)},
                {"fatal", fatal ? Json(*fatal) : Json(nullptr)},
                {"totalMs", now_ms()},
                {"steps", std::move(records)},
                {"segments", std::move(segments)},
                {"stageRestored", std::move(restored)}};
}

Result<Json> shoot_script_run(const ScriptServices& s, const Json& args) {
    if (!args.is_object() || !args.contains("steps") || !args.at("steps").is_array())
        return fail_text("\"steps\" must be an array of step objects.");
    const Json& steps = args.at("steps");
    if (steps.empty()) return fail_text("\"steps\" is empty.");
    if (steps.size() > kMaxSteps) return fail("At most {} steps per script.", kMaxSteps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (auto problem = check_script_step(steps[i])) return fail("step {}: {}", i, *problem);
        if (steps[i].is_object() && steps[i].contains("window")) {
            if (auto w = resolve_ui_window(steps[i]); !w) return fail("step {}: {}", i, w.error().message);
        }
    }
    if (args.contains("window")) {
        if (auto w = resolve_ui_window(args); !w) return std::unexpected(w.error());
    }
    const bool record = is_true(args, "record");
    if (is_true(args, "dryRun")) {
        Json ops = Json::array();
        for (const auto& st : steps)
            if (st.is_object() && st.contains("do") && st.at("do").is_string()) ops.push_back(st.at("do"));
        return Json{{"valid", true}, {"steps", steps.size()}, {"ops", ops}, {"record", record}, {"stage", is_true(args, "stage")}};
    }
    if (record && s.recording_active())
        return fail_text("A recording is already in progress; stop it first (record_stop) or run the script with "
                         "record:false.");
    return start_background_task(tool_name::shoot_script_run, [s, args](const std::function<void(Json)>& progress) {
        return run_shoot_script(s, args, progress);
    });
}

}  // namespace velkaro::mcp
