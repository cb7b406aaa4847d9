// The task runtime: a pool for asynchronous commands and a separate blocking pool for
// work that waits on children or files.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro {

class TaskRuntime {
public:
    TaskRuntime(std::size_t workers, std::size_t blocking_workers);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs `task` on the worker pool. An exception ends only this task and is logged.
    void spawn(std::function<void()> task);
    // Runs `task` on the blocking pool, with the same guard.
    void spawn_blocking(std::function<void()> task);
    // Waits for queued work to finish and stops the pools.
    void shutdown();

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

// The process-wide runtime (workers: the core count; blocking: 64 threads).
TaskRuntime& task_runtime();

// Describes an exception caught at a task boundary.
std::string describe_exception(std::exception_ptr e);

// Calls `fn` and turns any exception it throws into an Error, so that a caller waiting
// for an answer always gets one.
template <typename F>
auto run_guarded(F&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        return fail_text(describe_exception(std::current_exception()));
    }
}

// The same, the error's text led by `prefix` ("<prefix><what happened>"), as a command
// words the failure of its own blocking work.
template <typename F>
auto run_guarded(std::string_view prefix, F&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        return fail_text(std::string(prefix) + describe_exception(std::current_exception()));
    }
}

// The top of a long-lived thread (a watcher, a monitor): whatever escapes `body` ends
// that thread alone, logged as "[<name>] stopped: <what>", never the program. Returns
// whether the body ran to its end.
bool guard_thread(std::string_view name, const std::function<void()>& body) noexcept;

}  // namespace velkaro
