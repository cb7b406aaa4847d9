// The cancel of one tool call: set when its client sends notifications/cancelled for it,
// closes the connection that waits for its answer, or the server stops. Tool bodies that
// wait (ui_wait's pauses, the editor exchange, the heavy-job wait) end early on it; the
// thread that runs a call knows its cancel (CallScope).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velkaro::mcp {

class CallCancel {
public:
    using Clock = std::chrono::steady_clock;

    // Cancels the call (the first reason is kept) and runs what was registered to hear it.
    void cancel(const std::string& why);
    bool cancelled() const;
    // The reason, and when it came; empty and nothing while the call is not cancelled.
    std::string why() const;
    std::optional<Clock::time_point> cancelled_at() const;
    // Sleeps for `d`, or until the call is cancelled: true when the whole pause passed.
    bool sleep_for(Clock::duration d);
    // `heard(why)` runs once when the call is cancelled (at once, and 0 is answered, when it
    // already is); forget(handle) takes it back. It runs on the cancelling thread, without
    // this object's lock.
    std::uint64_t on_cancel(std::function<void(const std::string& why)> heard);
    void forget(std::uint64_t handle);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::string why_;
    Clock::time_point at_{};
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::function<void(const std::string&)>> heard_;
};

// The cancel of the tool call this thread runs, or null.
CallCancel* current_call_cancel();

// Makes `cancel` the current call's cancel of this thread for the life of the scope.
class CallScope {
public:
    explicit CallScope(CallCancel* cancel);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallCancel* previous_;
};

// Pauses the current call for `d`, ended early by its cancel (a plain sleep outside a
// call): true when the whole pause passed.
bool pause_call(std::chrono::steady_clock::duration d);
// True when the current call has been cancelled.
bool call_cancelled();

}  // namespace velkaro::mcp
