// The task table of long MCP jobs: the one slot, progress, outcomes, ageing and
// get_task_status.
#include "mcp/tasks.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "mcp/endpoint.h"
#include "mcp/exchange.h"
#include "util/log.h"

namespace velkaro::mcp {
namespace {

using Clock = std::chrono::steady_clock;

struct McpTask {
    std::string tool;
    std::optional<Json> progress;
    std::optional<Result<Json>> outcome;  // none while running
    Clock::time_point started;
    Clock::time_point finished;
};

std::mutex g_tasks_mutex;
std::unordered_map<std::string, McpTask> g_tasks;
// The ids of finished tasks swept from the table, so a late poll hears what became of them.
std::unordered_set<std::string> g_swept;

spdlog::logger& tlog() {
    static const auto logger = log_for("mcp_server");
    return *logger;
}

long long whole_secs(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

Result<void> check_task_slot_locked() {
    const auto now = Clock::now();
    // Counted from the finish, so a long task's result stays readable for the full time.
    std::erase_if(g_tasks, [&](const auto& kv) {
        const bool old = kv.second.outcome && now - kv.second.finished >= kTaskKeep;
        if (old) g_swept.insert(kv.first);
        return old;
    });
    for (const auto& [id, task] : g_tasks) {
        if (!task.outcome) {
            return fail("{} is still running (taskId {}, {}s so far). Poll get_task_status, or wait for it to finish.",
                        task.tool, id, whole_secs(now - task.started));
        }
    }
    return {};
}

void record_outcome(const std::string& id, const std::string& tool, Result<Json> outcome) {
    if (outcome) {
        tlog().info("[MCP] {} {} → ok ({} bytes)", id, tool, outcome->dump().size());
    } else {
        tlog().warn("[MCP] {} {} → FAILED: {}", id, tool, outcome.error().message);
    }
    finish_task(id, std::move(outcome));
}

// A task whose thread could not be started: recorded as failed, and the caller's answer.
Result<Json> not_started(const std::string& id, const std::string& tool, const std::system_error& e) {
    record_outcome(id, tool, fail("{} could not be started: {}", tool, e.what()));
    return fail("{} could not be started: {}", tool, e.what());
}

// The answer of a task started in the background; a job that reports its steps says so.
Json running_answer(const std::string& id, const std::string& tool, bool reports_progress) {
    return Json{{"taskId", id},
                {"status", "running"},
                {"note", fmt::format("{} started in the background. Poll get_task_status {{\"taskId\":\"{}\"}}{} until "
                                     "status is done or failed.",
                                     tool, id, reports_progress ? " — its progress field shows the current step —" : "")}};
}

}  // namespace

Result<void> check_task_slot() {
    std::lock_guard lock(g_tasks_mutex);
    return check_task_slot_locked();
}

void insert_task(const std::string& id, const std::string& tool) {
    std::lock_guard lock(g_tasks_mutex);
    g_tasks[id] = McpTask{tool, std::nullopt, std::nullopt, Clock::now(), {}};
}

void set_task_progress(const std::string& id, Json progress) {
    std::lock_guard lock(g_tasks_mutex);
    if (auto it = g_tasks.find(id); it != g_tasks.end()) it->second.progress = std::move(progress);
}

void finish_task(const std::string& id, Result<Json> outcome) {
    std::lock_guard lock(g_tasks_mutex);
    if (auto it = g_tasks.find(id); it != g_tasks.end()) {
        it->second.outcome = std::move(outcome);
        it->second.finished = Clock::now();
    }
}

Json get_task_status(const Json& args) {
    const bool named = args.is_object() && args.contains("taskId") && !args.at("taskId").is_null();
    std::lock_guard lock(g_tasks_mutex);
    auto found = g_tasks.end();
    if (named) {
        const Json& asked = args.at("taskId");
        if (!asked.is_string()) {
            return Json{{"status", "unknown"},
                        {"note", fmt::format("No task has the id {}: task ids are strings such as \"task-12\", as the tool "
                                             "that started the job answered them.",
                                             asked.dump())}};
        }
        const std::string wanted = asked.get<std::string>();
        found = g_tasks.find(wanted);
        if (found == g_tasks.end()) {
            if (g_swept.contains(wanted))
                return Json{{"status", "unknown"},
                            {"note", fmt::format("Task \"{}\" finished more than 10 minutes ago; its result is no longer "
                                                 "kept.",
                                                 wanted)}};
            return Json{{"status", "unknown"},
                        {"note", fmt::format("No task has the id \"{}\". Pass the taskId a background tool answered "
                                             "(such as \"task-12\"), or no taskId for the most recent task.",
                                             wanted)}};
        }
    } else {
        for (auto it = g_tasks.begin(); it != g_tasks.end(); ++it)
            if (found == g_tasks.end() || it->second.started > found->second.started) found = it;
        if (found == g_tasks.end())
            return Json{{"status", "unknown"}, {"note", "No background task has run in the last 10 minutes."}};
    }
    const auto& [id, task] = *found;
    Json reply = {{"taskId", id}, {"tool", task.tool}};
    // A finished task's time is the time it ran, the same at every later poll.
    const auto until = task.outcome ? task.finished : Clock::now();
    const long long elapsed = std::max(0LL, whole_secs(until - task.started));
    if (!task.outcome) {
        reply["status"] = "running";
        reply["elapsedSec"] = elapsed;
        reply["progress"] = task.progress ? *task.progress : Json(nullptr);
    } else if (*task.outcome) {
        reply["status"] = "done";
        reply["elapsedSec"] = elapsed;
        reply["result"] = **task.outcome;
    } else {
        reply["status"] = "failed";
        reply["elapsedSec"] = elapsed;
        reply["error"] = task.outcome->error().message;
    }
    return reply;
}

Result<Json> task_status_answer(const Json& args) {
    Json reply = get_task_status(args);
    const bool named = args.is_object() && args.contains("taskId") && !args.at("taskId").is_null();
    if (named && reply.value("status", "") == "unknown") return fail_text(reply.value("note", "No such task."));
    return reply;
}

void clear_tasks() {
    std::lock_guard lock(g_tasks_mutex);
    g_tasks.clear();
    g_swept.clear();
}

void age_tasks(std::chrono::seconds by) {
    std::lock_guard lock(g_tasks_mutex);
    for (auto& [id, task] : g_tasks) {
        task.started -= by;
        if (task.outcome) task.finished -= by;
    }
}

Result<Json> start_background_task(const std::string& tool, TaskJob job) {
    std::string id;
    {
        std::lock_guard lock(g_tasks_mutex);
        if (auto slot = check_task_slot_locked(); !slot) return std::unexpected(slot.error());
        id = fmt::format("task-{}", next_mcp_id());
        g_tasks[id] = McpTask{tool, std::nullopt, std::nullopt, Clock::now(), {}};
    }
    tlog().info("[MCP] {} {} started", id, tool);
    try {
        std::thread([id, tool, job = std::move(job)] {
            Result<Json> outcome = fail_text("");
            try {
                outcome = job([id](Json progress) { set_task_progress(id, std::move(progress)); });
            } catch (const std::exception& e) {
                tlog().error("[MCP] {} {} ended abnormally: {}", id, tool, e.what());
                outcome = fail_text("The job stopped unexpectedly (internal error). See the Velkaro log, then retry.");
            }
            record_outcome(id, tool, std::move(outcome));
        }).detach();
    } catch (const std::system_error& e) {
        return not_started(id, tool, e);
    }
    return running_answer(id, tool, true);
}

Result<Json> start_editor_task(const std::string& tool, const Json& args, int timeout_secs,
                               const std::function<bool()>& editor_open) {
    if (!editor_open || !editor_open()) return fail("No editor window is open. Open a project in Velkaro first.");
    if (auto slot = check_task_slot(); !slot) return std::unexpected(slot.error());
    auto call = send_editor_call(tool, args);
    if (!call) return std::unexpected(call.error());
    const std::string id = fmt::format("task-{}", call->id);
    tlog().info("[MCP] {} {} dispatched to the editor", id, tool);
    insert_task(id, tool);
    auto pending = std::make_shared<PendingCall>(std::move(*call));
    try {
        std::thread([pending, id, tool, timeout_secs] {
            auto answer = await_editor_call(*pending, std::chrono::seconds(timeout_secs));
            if (!answer && answer.error().message.starts_with("The editor did not respond")) {
                answer = fail("{} did not finish within {}s — the editor may have been closed mid-job.", tool,
                              timeout_secs);
            }
            record_outcome(id, tool, std::move(answer));
        }).detach();
    } catch (const std::system_error& e) {
        // Without its waiter the task would stay running and refuse every later task.
        PendingCall& p = *pending;
        (void)await_editor_call(p, std::chrono::seconds(0));
        return not_started(id, tool, e);
    }
    return running_answer(id, tool, false);
}

}  // namespace velkaro::mcp
