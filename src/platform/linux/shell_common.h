// What both shells share: window-label rules and the exactly-once reply of a page call.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/local_socket.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"
#include "util/task_runtime.h"

namespace velkaro::platform::detail {

// Letters, digits, '-', '/', ':' and '_'; not empty.
inline bool valid_window_label(std::string_view label) {
    if (label.empty()) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Answers a call exactly once; a call dropped unanswered (its last copy destroyed)
// gets an error instead of silence.
struct ReplyOnce {
    std::function<void(Result<Json>)> reply;
    std::string command;
    std::atomic<bool> done{false};

    void send(Result<Json> result) {
        if (!done.exchange(true) && reply) reply(std::move(result));
    }
    ~ReplyOnce() {
        if (!done.load() && reply) {
            try {
                reply(fail("command {} ended without a reply", command));
            } catch (...) {
            }
        }
    }
};

// Where the page bridge listens: the path asked for (its folder made private), or
// "pages.sock" in the user's private run folder when none is given.
inline Result<std::filesystem::path> page_bridge_socket_path(const std::filesystem::path& requested) {
    if (requested.empty()) {
        auto dir = private_socket_dir();
        if (!dir) return std::unexpected(dir.error());
        return *dir / "pages.sock";
    }
    if (auto ok = ensure_private_dir(requested.parent_path()); !ok) return std::unexpected(ok.error());
    return requested;
}

// A page's call as both shells take it: its reply goes out exactly once.
inline IpcCall make_page_call(const std::string& window, const std::string& command, Json args,
                              std::function<void(Result<Json>)> reply) {
    auto once = std::make_shared<ReplyOnce>();
    once->reply = std::move(reply);
    once->command = command;
    return IpcCall{window, command, std::move(args), [once](Result<Json> r) { once->send(std::move(r)); }};
}

// Hands a page's call to the dispatch (on the UI thread): a handler that throws answers
// with its fault, a command nobody knows with "Command <name> not found".
inline void dispatch_page_call(const IpcHandler& handler, IpcCall call) {
    std::string command = call.command;
    auto reply = call.reply;
    bool known = false;
    try {
        known = handler && handler(std::move(call));
    } catch (...) {
        reply(fail_text(describe_exception(std::current_exception())));
        return;
    }
    if (!known) reply(fail("Command {} not found", command));
}

// Runs `fn` through `post` (which queues work for the UI thread) and waits up to `wait_ms`
// for its result. Work the UI thread has not taken by then is given up and never runs.
template <typename T, typename Post>
Result<T> run_on_ui_and_wait(Post&& post, std::function<Result<T>()> fn, int wait_ms) {
    struct Task {
        std::promise<Result<T>> promise;
        std::atomic<int> state{0};  // 0 queued, 1 running, 2 given up
    };
    auto task = std::make_shared<Task>();
    auto future = task->promise.get_future();
    post([task, fn] {
        int expected = 0;
        if (!task->state.compare_exchange_strong(expected, 1)) return;
        task->promise.set_value(run_guarded(fn));
    });
    if (future.wait_for(std::chrono::milliseconds(wait_ms)) == std::future_status::timeout) {
        int expected = 0;
        if (task->state.compare_exchange_strong(expected, 2)) {
            return fail("the UI thread did not take the window operation within {} ms", wait_ms);
        }
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail_text("the shell stopped before the window operation ran");
    }
}

}  // namespace velkaro::platform::detail
