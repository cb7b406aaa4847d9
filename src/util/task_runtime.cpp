// The two task pools (asynchronous and blocking), their start, the spawning of work and
// the orderly shutdown.
#include "util/task_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/log.h"

namespace velkaro {

namespace {

// A pool that starts a thread only when a task finds no idle one, up to `cap` threads, so
// a program at rest holds only the threads its work so far has needed. A started thread
// stays until the pool stops. `join` runs every task queued before or during it.
class GrowingPool {
public:
    explicit GrowingPool(std::size_t cap) : cap_(cap) {}
    ~GrowingPool() { join(); }

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (joined_) return;  // a stopped pool runs nothing more
        queue_.push_back(std::move(task));
        // Idle threads each take one queued task; start another for a task left over.
        if (queue_.size() > idle_ && threads_.size() < cap_) {
            try {
                threads_.emplace_back([this] { run(); });
                return;
            } catch (const std::system_error&) {
                // No thread to be had: a running one takes the task later; with none, it fails here.
                if (threads_.empty()) {
                    queue_.pop_back();
                    throw;
                }
            }
        }
        ready_.notify_one();
    }

    void join() {
        {
            std::lock_guard lock(mutex_);
            if (joined_) return;
            stopping_ = true;
        }
        ready_.notify_all();
        // A task still running may start another thread while we wait; those are joined too.
        for (std::size_t i = 0;; ++i) {
            std::thread* t = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (i == threads_.size()) {
                    joined_ = true;
                    return;
                }
                t = &threads_[i];  // a deque keeps it in place while others are added
            }
            t->join();
        }
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (queue_.empty() && !stopping_) {
                ++idle_;
                ready_.wait(lock);
                --idle_;
            }
            if (queue_.empty()) return;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what the task captured goes before the next one starts
            lock.lock();
        }
    }

    const std::size_t cap_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::deque<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    bool joined_ = false;
};

}  // namespace

struct TaskRuntime::Pools {
    GrowingPool workers;
    GrowingPool blocking;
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

void TaskRuntime::spawn(std::function<void()> task) { pools_->workers.post(guard(std::move(task))); }

void TaskRuntime::spawn_blocking(std::function<void()> task) { pools_->blocking.post(guard(std::move(task))); }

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
