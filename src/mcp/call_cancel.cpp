// A tool call's cancel: the flag with its reason, the pause it ends and the callbacks that
// hear it; the current call of each thread.
#include "mcp/call_cancel.h"

#include <thread>
#include <utility>

namespace velkaro::mcp {
namespace {

thread_local CallCancel* g_current = nullptr;

}  // namespace

void CallCancel::cancel(const std::string& why) {
    std::map<std::uint64_t, std::function<void(const std::string&)>> heard;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        why_ = why;
        at_ = Clock::now();
        heard.swap(heard_);
    }
    cv_.notify_all();
    for (auto& [handle, fn] : heard) fn(why);
}

bool CallCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::string CallCancel::why() const {
    std::lock_guard lock(mutex_);
    return why_;
}

std::optional<CallCancel::Clock::time_point> CallCancel::cancelled_at() const {
    std::lock_guard lock(mutex_);
    if (!cancelled_) return std::nullopt;
    return at_;
}

bool CallCancel::sleep_for(Clock::duration d) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, d, [this] { return cancelled_; });
}

std::uint64_t CallCancel::on_cancel(std::function<void(const std::string& why)> heard) {
    std::string why;
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            const std::uint64_t handle = next_++;
            heard_.emplace(handle, std::move(heard));
            return handle;
        }
        why = why_;
    }
    heard(why);
    return 0;
}

void CallCancel::forget(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    heard_.erase(handle);
}

CallCancel* current_call_cancel() { return g_current; }

CallScope::CallScope(CallCancel* cancel) : previous_(g_current) { g_current = cancel; }
CallScope::~CallScope() { g_current = previous_; }

bool pause_call(std::chrono::steady_clock::duration d) {
    if (g_current) return g_current->sleep_for(d);
    std::this_thread::sleep_for(d);
    return true;
}

bool call_cancelled() { return g_current && g_current->cancelled(); }

}  // namespace velkaro::mcp
