// What both shells share: window-label rules, the exactly-once reply of a page call, and
// the handlers and page bridge that both keep alike.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/linux/local_socket.h"
#include "platform/linux/page_bridge.h"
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

// A window's label, refused with the reason when it is not valid_window_label.
inline Result<void> check_window_label(std::string_view label) {
    if (valid_window_label(label)) return {};
    return fail("bad window label \"{}\" (letters, digits, '-', '/', ':' and '_' only)", label);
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

// What both shells keep alike: the handlers that take the pages' calls and the window
// events, and the page bridge. A shell's state derives from it; work posted for the UI
// thread holds it weakly and does nothing once the shell is gone.
struct ShellCommon {
    mutable std::mutex handler_mu;
    IpcHandler ipc_handler;
    std::function<void(const WindowEvent&)> window_handler;

    mutable std::shared_mutex bridge_mu;
    std::unique_ptr<PageBridge> bridge;

    void set_ipc_handler(IpcHandler handler) {
        std::lock_guard lock(handler_mu);
        ipc_handler = std::move(handler);
    }

    void set_window_handler(std::function<void(const WindowEvent&)> handler) {
        std::lock_guard lock(handler_mu);
        window_handler = std::move(handler);
    }

    // Work for the UI thread: hands `event` to the window handler.
    static std::function<void()> window_event_work(std::weak_ptr<ShellCommon> weak, WindowEvent event) {
        return [weak = std::move(weak), event = std::move(event)] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void(const WindowEvent&)> handler;
            {
                std::lock_guard lock(self->handler_mu);
                handler = self->window_handler;
            }
            if (handler) handler(event);
        };
    }

    // Work for the UI thread: hands a page's call to the dispatch.
    static std::function<void()> page_call_work(std::weak_ptr<ShellCommon> weak, IpcCall call) {
        return [weak = std::move(weak), call = std::move(call)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            IpcHandler handler;
            {
                std::lock_guard lock(self->handler_mu);
                handler = self->ipc_handler;
            }
            dispatch_page_call(handler, std::move(call));
        };
    }

    // Closes the bridge connections of the pages of `label`.
    void close_bridge_window(const std::string& label) {
        std::shared_lock lock(bridge_mu);
        if (bridge) bridge->close_window(label);
    }

    // Starts the page bridge at `socket_path` (see page_bridge_socket_path); returns the
    // path it serves.
    Result<std::filesystem::path> start_bridge(const std::filesystem::path& socket_path, PageBridgeHooks hooks) {
        std::unique_lock lock(bridge_mu);
        if (bridge) return fail("the page bridge already serves {}", bridge->path().string());
        auto resolved = page_bridge_socket_path(socket_path);
        if (!resolved) return std::unexpected(resolved.error());
        const std::filesystem::path path = *resolved;
        auto started = PageBridge::start(path, std::move(hooks));
        if (!started) return std::unexpected(started.error());
        bridge = std::move(*started);
        return path;
    }

    void stop_bridge() {
        std::unique_ptr<PageBridge> stopping;
        {
            std::unique_lock lock(bridge_mu);
            stopping.swap(bridge);
        }
        if (stopping) stopping->stop();
    }
};

// The bridge's invoke hook: a page's call goes to the shell's `invoke` while it lives.
template <typename Shell>
auto page_bridge_invoke(std::weak_ptr<Shell> weak) {
    return [weak](const std::string& window, const std::string& command, Json args,
                  std::function<void(Result<Json>)> reply) {
        if (auto self = weak.lock()) {
            self->invoke(window, command, std::move(args), std::move(reply));
        } else {
            reply(fail_text("the shell has stopped"));
        }
    };
}

}  // namespace velkaro::platform::detail
