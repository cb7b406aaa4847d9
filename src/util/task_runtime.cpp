// The two task pools (asynchronous and blocking), their start, the spawning of work and
// the orderly shutdown.
#include "util/task_runtime.h"

#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "util/log.h"

namespace velkaro {

struct TaskRuntime::Pools {
    asio::thread_pool workers;
    asio::thread_pool blocking;
    Pools(std::size_t w, std::size_t b) : workers(w), blocking(b) {}
};

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_workers)
    : pools_(std::make_unique<Pools>(workers ? workers : 1, blocking_workers ? blocking_workers : 1)) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

std::string describe_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("internal error: ") + ex.what();
    } catch (...) {
        return "internal error: unknown failure";
    }
}

bool guard_thread(std::string_view name, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        try {
            log_for("app")->error("[{}] stopped: {}", name, describe_exception(std::current_exception()));
        } catch (...) {
        }
    }
    return false;
}

namespace {
std::function<void()> guard(std::function<void()> task) {
    return [t = std::move(task)]() {
        try {
            t();
        } catch (...) {
            log_for("runtime")->error("[Runtime] task ended by a failure: {}",
                                      describe_exception(std::current_exception()));
        }
    };
}
}  // namespace

void TaskRuntime::spawn(std::function<void()> task) { asio::post(pools_->workers, guard(std::move(task))); }

void TaskRuntime::spawn_blocking(std::function<void()> task) {
    asio::post(pools_->blocking, guard(std::move(task)));
}

void TaskRuntime::shutdown() {
    if (!pools_) return;
    pools_->workers.join();
    pools_->blocking.join();
}

TaskRuntime& task_runtime() {
    static TaskRuntime* rt = new TaskRuntime(std::max(2u, std::thread::hardware_concurrency()), 64);
    return *rt;
}

}  // namespace velkaro
