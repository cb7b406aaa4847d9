// The task table of the long MCP jobs (background editor tasks, script runs) and the
// tool get_task_status. At most one task runs at a time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// Finished tasks are forgotten this long after they finished.
inline constexpr std::chrono::seconds kTaskKeep{600};

// Sweeps old finished tasks and refuses while one runs ("{} is still running (taskId {},
// {}s so far). Poll get_task_status, or wait for it to finish.").
Result<void> check_task_slot();
void insert_task(const std::string& id, const std::string& tool);
void set_task_progress(const std::string& id, Json progress);
void finish_task(const std::string& id, Result<Json> outcome);
// A task's status: "running", "done" or "failed", with the seconds it has run (once it
// finished, the seconds it ran); "unknown" with a note when no task has the id asked
// (a number, an id never issued, one swept) or, without an id, when no task is kept.
Json get_task_status(const Json& args);
// The body of the tool get_task_status: an id no task has is refused with the note.
Result<Json> task_status_answer(const Json& args);
// Forgets every task (tests).
void clear_tasks();
// Moves every task's clocks back by `by` (tests of the sweep and elapsed seconds).
void age_tasks(std::chrono::seconds by);

// Starts `job` on a thread of its own as the task of `tool`: the slot check and the new
// entry happen in one lock hold; `job` gets a progress sink; its value or error finishes
// the task, and so does an exception it throws, so no task stays running for good.
// Answers {"taskId","status":"running","note"} at once.
using TaskJob = std::function<Result<Json>(const std::function<void(Json)>& progress)>;
Result<Json> start_background_task(const std::string& tool, TaskJob job);

// Starts one of the six long editor tools in the background: the page gets the call now,
// a waiter thread records its answer (or the time-out) in the task table, and the agent
// gets {"taskId","status":"running","note"} at once.
Result<Json> start_editor_task(const std::string& tool, const Json& args, int timeout_secs,
                               const std::function<bool()>& editor_open);

}  // namespace velkaro::mcp
