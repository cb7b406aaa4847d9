// The cursor lane: its thread, the commands it runs one after another, and the hand-over
// between a caller and the lane.
#include "kernel/cursor_lane.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::app {
namespace {

using Clock = std::chrono::steady_clock;

auto lane_log() { return log_for("cursor_lane"); }

struct LaneQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<LaneJob> jobs;
};

struct LaneSlot {
    std::mutex mutex;                        // guards starting and the UI-thread identity
    std::optional<std::thread::id> ui_thread;
    std::atomic<LaneQueue*> queue{nullptr};  // set once, never cleared
};

LaneSlot& slot() {
    static LaneSlot* s = new LaneSlot();  // never destroyed: the lane thread outlives main
    return *s;
}

thread_local bool t_on_lane = false;

// A one-shot signal between a waiter and the lane.
struct Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;

    void signal() {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        cv.notify_all();
    }
    bool wait_for(std::chrono::nanoseconds limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return signalled; });
    }
};

// Signals its completion when destroyed: after the job ran, or when the job is dropped
// without running. Either way the waiter wakes and looks at the hand-over cell.
struct SignalOnDrop {
    std::shared_ptr<Completion> completion;
    explicit SignalOnDrop(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
    SignalOnDrop(SignalOnDrop&& o) noexcept = default;
    SignalOnDrop& operator=(SignalOnDrop&&) = delete;
    ~SignalOnDrop() {
        if (completion) completion->signal();
    }
};

void cursor_lane_loop(LaneQueue* queue) {
    t_on_lane = true;
    pthread_setname_np(pthread_self(), "cursor-lane");
    for (;;) {
        LaneJob job;
        {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait(lock, [&] { return !queue->jobs.empty(); });
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            lane_log()->error("[CursorLane] a job panicked; lane keeps running");
        }
        try {
            job = nullptr;  // release what the job held before waiting for the next one
        } catch (...) {
            lane_log()->error("[CursorLane] a job panicked; lane keeps running");
        }
    }
}

void run_lane_command(platform::IpcCall call) {
    const std::string name = call.command;
    auto reply = call.reply;  // kept to answer a name the dispatch lacks
    const auto start = Clock::now();
    if (!invoke_dispatch(std::move(call))) {
        lane_log()->error("[CursorLane] handler did not recognise {}", name);
        // Every call gets an answer, also one the dispatch does not know.
        if (reply) reply(fail_text(command_not_found_text(name)));
    }
    if (auto line = lane_duration_line(name, Clock::now() - start)) lane_log()->info("{}", *line);
}

}  // namespace

std::span<const std::string_view> lane_commands() { return cmd::lane; }

bool is_lane_command(std::string_view name) {
    const auto& names = lane_commands();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void start_cursor_lane() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.ui_thread) s.ui_thread = std::this_thread::get_id();
    if (s.queue.load()) return;
    auto queue = std::make_unique<LaneQueue>();
    try {
        std::thread(cursor_lane_loop, queue.get()).detach();
    } catch (const std::system_error& e) {
        lane_log()->error("[CursorLane] failed to start lane thread ({}); cursor commands stay on main thread",
                          e.what());
        return;
    }
    s.queue.store(queue.release());  // owned by the lane thread for the life of the process
}

std::optional<LaneJob> submit_to_cursor_lane(LaneJob job) {
    LaneQueue* queue = slot().queue.load();
    if (!queue) return std::optional<LaneJob>(std::move(job));
    {
        std::lock_guard lock(queue->mutex);
        queue->jobs.push_back(std::move(job));
    }
    queue->ready.notify_one();
    return std::nullopt;
}

bool on_cursor_lane() { return t_on_lane; }

bool on_ui_thread() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.ui_thread && *s.ui_thread == std::this_thread::get_id();
}

bool run_on_cursor_lane(LaneJob job, std::chrono::nanoseconds limit) {
    if (on_cursor_lane()) {
        job();
        return true;
    }
    if (on_ui_thread()) {
        if (auto back = submit_to_cursor_lane(std::move(job))) (*back)();
        return true;
    }

    struct Cell {
        std::mutex mutex;
        std::optional<LaneJob> job;
    };
    auto cell = std::make_shared<Cell>();
    cell->job = std::move(job);
    auto completion = std::make_shared<Completion>();

    LaneJob wrapper = [cell, signal = SignalOnDrop(completion)]() mutable {
        std::optional<LaneJob> taken;
        {
            std::lock_guard lock(cell->mutex);
            taken.swap(cell->job);
        }
        if (taken) (*taken)();
    };
    if (auto back = submit_to_cursor_lane(std::move(wrapper))) {
        (*back)();
        return true;
    }
    if (completion->wait_for(limit)) {
        std::lock_guard lock(cell->mutex);
        if (!cell->job) return true;  // ran (or is finishing)
    }
    std::optional<LaneJob> withdrawn;
    {
        std::lock_guard lock(cell->mutex);
        withdrawn.swap(cell->job);
    }
    if (!withdrawn) return true;  // the lane has started or finished it
    lane_log()->warn("[CursorLane] job waited {} behind a busy lane — withdrawn, caller will retry",
                     format_duration(limit));
    return false;
}

bool wait_for_cursor_lane(std::chrono::nanoseconds limit) {
    if (on_cursor_lane()) return true;
    auto completion = std::make_shared<Completion>();
    LaneJob marker = [completion] { completion->signal(); };
    if (submit_to_cursor_lane(std::move(marker))) return true;
    return completion->wait_for(limit);
}

bool route_invoke(platform::IpcCall call) {
    if (is_lane_command(call.command)) {
        LaneJob job = [call = std::move(call)]() mutable { run_lane_command(std::move(call)); };
        if (auto back = submit_to_cursor_lane(std::move(job))) (*back)();
        return true;
    }
    return invoke_dispatch(std::move(call));
}

std::string format_duration(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    const auto total = d.count() < 0 ? 0 : static_cast<unsigned long long>(d.count());
    auto with_fraction = [](unsigned long long whole, unsigned long long frac, int digits, const char* unit) {
        std::string s = std::to_string(whole);
        if (frac) {
            std::string f = std::to_string(frac);
            f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
            while (!f.empty() && f.back() == '0') f.pop_back();
            s += "." + f;
        }
        return s + unit;
    };
    if (total >= 1'000'000'000ULL) return with_fraction(total / 1'000'000'000ULL, total % 1'000'000'000ULL, 9, "s");
    if (total >= 1'000'000ULL) return with_fraction(total / 1'000'000ULL, total % 1'000'000ULL, 6, "ms");
    if (total >= 1'000ULL) return with_fraction(total / 1'000ULL, total % 1'000ULL, 3, "\xC2\xB5s");
    return std::to_string(total) + "ns";
}

std::optional<std::string> lane_duration_line(std::string_view command, std::chrono::nanoseconds elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms <= 500) return std::nullopt;
    return fmt::format("[CursorLane] {} took {} ms (off main thread)", command, ms);
}

}  // namespace velkaro::app
