// The headless shell: windows without a screen, whose pages attach through the page
// bridge, with the UI thread's queue, calls and events.
#include "platform/headless_shell.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/linux/local_socket.h"
#include "platform/linux/page_bridge.h"
#include "platform/linux/shell_common.h"
#include "platform/paths.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::platform {
namespace {

auto logger() { return log_for("shell"); }

std::unexpected<Error> no_window(const std::string& label) { return fail("no window labelled \"{}\"", label); }

}  // namespace

std::filesystem::path default_page_socket_path() { return runtime_dir() / "velkaro" / "pages.sock"; }

struct HeadlessShell::Impl : std::enable_shared_from_this<HeadlessShell::Impl>, detail::ShellCommon {
    HeadlessShellOptions options;

    struct Window {
        WindowState state;
        std::deque<ReceivedEvent> received;
        std::deque<std::size_t> received_bytes;  // serialised size of each kept event
        std::size_t kept_bytes = 0;
    };

    mutable std::mutex state_mu;
    std::vector<Window> windows;  // in creation order
    std::deque<DialogAnswer> dialog_answers;
    std::vector<DialogRequest> dialog_requests;

    std::mutex queue_mu;
    std::condition_variable queue_cv;
    std::deque<std::function<void()>> queue;
    bool exit_requested = false;
    int exit_code = 0;
    std::atomic<bool> loop_running{false};
    std::atomic<std::thread::id> ui_thread{};

    Window* find(const std::string& label) {
        for (auto& w : windows) {
            if (w.state.options.label == label) return &w;
        }
        return nullptr;
    }

    bool on_ui() const { return ui_thread.load() == std::this_thread::get_id(); }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(queue_mu);
            queue.push_back(std::move(work));
        }
        queue_cv.notify_one();
    }

    // Runs `fn` on the UI thread and returns its result. Runs it here when this is the
    // UI thread or when no event loop runs.
    template <typename T>
    Result<T> on_ui_thread_wait(std::function<Result<T>()> fn) {
        if (on_ui() || !loop_running.load()) return fn();
        return detail::run_on_ui_and_wait<T>([this](std::function<void()> work) { post(std::move(work)); },
                                             std::move(fn), options.ui_wait_ms);
    }

    Result<void> with_window(const std::string& label, const std::function<void(Window&)>& change) {
        return on_ui_thread_wait<void>([this, label, change]() -> Result<void> {
            std::lock_guard lock(state_mu);
            Window* w = find(label);
            if (w == nullptr) return no_window(label);
            change(*w);
            return {};
        });
    }

    void notify(WindowEvent::Kind kind, const std::string& label) {
        post(window_event_work(weak_from_this(), WindowEvent{kind, label}));
    }

    void unfocus_others(const std::string& label) {
        for (auto& w : windows) {
            if (w.state.options.label != label) w.state.focused = false;
        }
    }

    void invoke(const std::string& window, const std::string& command, Json args,
                std::function<void(Result<Json>)> reply) {
        post(page_call_work(weak_from_this(), detail::make_page_call(window, command, std::move(args), std::move(reply))));
    }
};

HeadlessShell::HeadlessShell(HeadlessShellOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = options;
    logger()->info("[Shell] headless shell: windows are records, pages attach through the page bridge");
}

HeadlessShell::~HeadlessShell() {
    stop_page_bridge();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(impl_->queue_mu);
        dropped.swap(impl_->queue);
    }
}

void HeadlessShell::set_ipc_handler(IpcHandler handler) { impl_->set_ipc_handler(std::move(handler)); }

void HeadlessShell::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
    impl_->set_window_handler(std::move(handler));
}

Result<void> HeadlessShell::create_window(const WindowOptions& options) {
    if (auto label = detail::check_window_label(options.label); !label) return label;
    Impl* impl = impl_.get();
    return impl->on_ui_thread_wait<void>([impl, options]() -> Result<void> {
        std::lock_guard lock(impl->state_mu);
        if (impl->find(options.label) != nullptr) return fail("a window labelled \"{}\" already exists", options.label);
        Impl::Window w;
        w.state.options = options;
        w.state.width = std::max({options.width, options.min_width, 1});
        w.state.height = std::max({options.height, options.min_height, 1});
        if (options.x && options.y) {
            w.state.x = *options.x;
            w.state.y = *options.y;
        } else if (options.center) {
            w.state.x = (impl->options.screen_width - w.state.width) / 2;
            w.state.y = (impl->options.screen_height - w.state.height) / 2;
        }
        // No frame around a window here: its page starts at its corner.
        w.state.client_x = w.state.x;
        w.state.client_y = w.state.y;
        w.state.visible = options.visible;
        w.state.focused = options.visible && options.focus;
        w.state.always_on_top = options.always_on_top;
        w.state.skip_taskbar = options.skip_taskbar;
        w.state.ignore_cursor_events = options.ignore_cursor_events;
        if (w.state.focused) impl->unfocus_others(options.label);
        impl->windows.push_back(std::move(w));
        logger()->info("[Shell] window '{}' created: {} ({}x{}, {})", options.label, options.url, options.width,
                       options.height, options.visible ? "visible" : "hidden");
        return {};
    });
}

Result<void> HeadlessShell::destroy_window(const std::string& label) {
    Impl* impl = impl_.get();
    auto done = impl->on_ui_thread_wait<void>([impl, label]() -> Result<void> {
        std::lock_guard lock(impl->state_mu);
        auto it = std::find_if(impl->windows.begin(), impl->windows.end(),
                               [&](const Impl::Window& w) { return w.state.options.label == label; });
        if (it == impl->windows.end()) return no_window(label);
        impl->windows.erase(it);
        return {};
    });
    if (!done) return done;
    impl->close_bridge_window(label);
    logger()->info("[Shell] window '{}' destroyed", label);
    impl->notify(WindowEvent::Kind::Destroyed, label);
    return {};
}

Result<void> HeadlessShell::request_close(const std::string& label) {
    {
        std::lock_guard lock(impl_->state_mu);
        if (impl_->find(label) == nullptr) return no_window(label);
    }
    impl_->notify(WindowEvent::Kind::CloseRequested, label);
    return {};
}

std::optional<WindowState> HeadlessShell::window(const std::string& label) const {
    std::lock_guard lock(impl_->state_mu);
    if (auto* w = impl_->find(label)) return w->state;
    return std::nullopt;
}

std::vector<std::string> HeadlessShell::window_labels() const {
    std::lock_guard lock(impl_->state_mu);
    std::vector<std::string> labels;
    for (auto& w : impl_->windows) labels.push_back(w.state.options.label);
    return labels;
}

Result<void> HeadlessShell::show_window(const std::string& label) {
    return impl_->with_window(label, [](Impl::Window& w) {
        w.state.visible = true;
        w.state.minimized = false;
    });
}

Result<void> HeadlessShell::hide_window(const std::string& label) {
    return impl_->with_window(label, [](Impl::Window& w) {
        w.state.visible = false;
        w.state.focused = false;
    });
}

Result<void> HeadlessShell::focus_window(const std::string& label) {
    Impl* impl = impl_.get();
    auto done = impl->with_window(label, [impl, label](Impl::Window& w) {
        w.state.focused = true;
        w.state.minimized = false;
        impl->unfocus_others(label);
    });
    if (done) impl->notify(WindowEvent::Kind::Focused, label);
    return done;
}

// Minimising and restoring are reported as a resize, as the window systems do.
Result<void> HeadlessShell::set_minimized(const std::string& label, bool minimized) {
    bool changed = false;
    auto done = impl_->with_window(label, [minimized, &changed](Impl::Window& w) {
        changed = w.state.minimized != minimized;
        w.state.minimized = minimized;
        if (minimized) w.state.focused = false;
    });
    if (done && changed) impl_->notify(WindowEvent::Kind::Resized, label);
    return done;
}

Result<void> HeadlessShell::set_page_visible(const std::string& label, bool visible) {
    return impl_->with_window(label, [visible](Impl::Window& w) { w.state.page_visible = visible; });
}

Result<void> HeadlessShell::set_window_size(const std::string& label, int width, int height) {
    if (width <= 0 || height <= 0) return fail("bad window size {}x{}", width, height);
    auto done = impl_->with_window(label, [width, height](Impl::Window& w) {
        w.state.width = std::max(width, w.state.options.min_width);
        w.state.height = std::max(height, w.state.options.min_height);
    });
    if (done) impl_->notify(WindowEvent::Kind::Resized, label);
    return done;
}

Result<void> HeadlessShell::set_window_position(const std::string& label, int x, int y) {
    auto done = impl_->with_window(label, [x, y](Impl::Window& w) {
        w.state.x = w.state.client_x = x;
        w.state.y = w.state.client_y = y;
    });
    if (done) impl_->notify(WindowEvent::Kind::Moved, label);
    return done;
}

Result<void> HeadlessShell::set_window_title(const std::string& label, const std::string& title) {
    return impl_->with_window(label, [title](Impl::Window& w) { w.state.options.title = title; });
}

Result<void> HeadlessShell::set_always_on_top(const std::string& label, bool on) {
    return impl_->with_window(label, [on](Impl::Window& w) { w.state.always_on_top = on; });
}

Result<void> HeadlessShell::set_skip_taskbar(const std::string& label, bool skip) {
    return impl_->with_window(label, [skip](Impl::Window& w) { w.state.skip_taskbar = skip; });
}

Result<void> HeadlessShell::set_ignore_cursor_events(const std::string& label, bool ignore) {
    return impl_->with_window(label, [ignore](Impl::Window& w) { w.state.ignore_cursor_events = ignore; });
}

Result<void> HeadlessShell::navigate(const std::string& label, const std::string& url) {
    return impl_->with_window(label, [url](Impl::Window& w) { w.state.options.url = url; });
}

bool HeadlessShell::emit(const std::optional<std::string>& target, const std::string& event, const Json& payload) {
    auto line = detail::event_line(event, payload);
    if (!line) {
        logger()->warn("[Shell] event '{}' not sent: {}", event, line.error().message);
        return false;
    }
    {
        std::lock_guard lock(impl_->state_mu);
        auto record = [&](Impl::Window& w) {
            w.received.push_back(ReceivedEvent{event, payload});
            w.received_bytes.push_back(line->size());
            w.kept_bytes += line->size();
            while (w.received.size() > 1 && (w.received.size() > impl_->options.kept_events_per_window ||
                                             w.kept_bytes > impl_->options.kept_event_bytes_per_window)) {
                w.kept_bytes -= w.received_bytes.front();
                w.received.pop_front();
                w.received_bytes.pop_front();
            }
            if (impl_->options.kept_events_per_window == 0) {
                w.received.clear();
                w.received_bytes.clear();
                w.kept_bytes = 0;
            }
        };
        if (target) {
            Impl::Window* w = impl_->find(*target);
            if (w == nullptr) return false;
            record(*w);
        } else {
            for (auto& w : impl_->windows) record(w);
        }
    }
    std::shared_lock lock(impl_->bridge_mu);
    if (impl_->bridge) impl_->bridge->send_event(target, *line);
    return true;
}

DialogAnswer HeadlessShell::show_dialog(const DialogRequest& request) {
    std::lock_guard lock(impl_->state_mu);
    impl_->dialog_requests.push_back(request);
    if (impl_->dialog_requests.size() > impl_->options.kept_events_per_window) {
        impl_->dialog_requests.erase(impl_->dialog_requests.begin());
    }
    if (impl_->dialog_answers.empty()) {
        logger()->info("[Shell] dialog '{}' refused: no scripted answer (headless)", request.title);
        return DialogAnswer{};
    }
    DialogAnswer answer = std::move(impl_->dialog_answers.front());
    impl_->dialog_answers.pop_front();
    logger()->info("[Shell] dialog '{}' answered from the script", request.title);
    return answer;
}

void HeadlessShell::post_to_ui(std::function<void()> work) { impl_->post(std::move(work)); }

bool HeadlessShell::on_ui_thread() const { return impl_->on_ui(); }

bool HeadlessShell::hosts_web_views() const { return impl_->options.web_views; }

int HeadlessShell::run_event_loop() {
    Impl& s = *impl_;
    s.ui_thread.store(std::this_thread::get_id());
    s.loop_running.store(true);
    int code = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(s.queue_mu);
            s.queue_cv.wait(lock, [&] { return s.exit_requested || !s.queue.empty(); });
            if (s.exit_requested) {
                code = s.exit_code;
                s.exit_requested = false;
                break;
            }
            work = std::move(s.queue.front());
            s.queue.pop_front();
        }
        try {
            work();
        } catch (...) {
            logger()->error("[Shell] UI task failed: {}", describe_exception(std::current_exception()));
        }
    }
    s.loop_running.store(false);
    s.ui_thread.store(std::thread::id{});
    // Work queued after the exit request is dropped; unanswered calls answer an error.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(s.queue_mu);
        dropped.swap(s.queue);
    }
    dropped.clear();
    logger()->info("[Shell] event loop ended with code {}", code);
    return code;
}

void HeadlessShell::request_exit(int code) {
    {
        std::lock_guard lock(impl_->queue_mu);
        impl_->exit_requested = true;
        impl_->exit_code = code;
    }
    impl_->queue_cv.notify_all();
}

std::vector<ReceivedEvent> HeadlessShell::events_received(const std::string& label) const {
    std::lock_guard lock(impl_->state_mu);
    if (auto* w = impl_->find(label)) return {w->received.begin(), w->received.end()};
    return {};
}

void HeadlessShell::clear_events_received(const std::string& label) {
    std::lock_guard lock(impl_->state_mu);
    if (auto* w = impl_->find(label)) {
        w->received.clear();
        w->received_bytes.clear();
        w->kept_bytes = 0;
    }
}

void HeadlessShell::push_dialog_answer(DialogAnswer answer) {
    std::lock_guard lock(impl_->state_mu);
    impl_->dialog_answers.push_back(std::move(answer));
}

std::vector<DialogRequest> HeadlessShell::dialogs_shown() const {
    std::lock_guard lock(impl_->state_mu);
    return impl_->dialog_requests;
}

void HeadlessShell::invoke(const std::string& window, const std::string& command, Json args,
                           std::function<void(Result<Json>)> reply) {
    impl_->invoke(window, command, std::move(args), std::move(reply));
}

Result<std::filesystem::path> HeadlessShell::start_page_bridge(const std::filesystem::path& socket_path) {
    std::weak_ptr<Impl> weak = impl_;
    detail::PageBridgeHooks hooks;
    hooks.window_exists = [weak](const std::string& label) {
        auto self = weak.lock();
        if (!self) return false;
        std::lock_guard l(self->state_mu);
        return self->find(label) != nullptr;
    };
    hooks.page_attached = [weak](const std::string& label) {
        if (auto self = weak.lock()) self->notify(WindowEvent::Kind::PageLoaded, label);
    };
    hooks.invoke = detail::page_bridge_invoke(weak);
    hooks.answer_dialog = [weak](const Json& answer) -> Result<void> {
        auto self = weak.lock();
        if (!self) return fail_text("the shell has stopped");
        DialogAnswer a;
        if (answer.is_object() && answer.value("cancel", false) == true) {
            // a cancel: no paths
        } else if (answer.is_object() && answer.contains("paths") && answer["paths"].is_array() && !answer["paths"].empty()) {
            for (const auto& p : answer["paths"]) {
                if (!p.is_string() || p.get_ref<const std::string&>().empty()) return fail_text("every dialog path must be a non-empty string");
                a.paths.push_back(p.get<std::string>());
            }
            a.accepted = true;
            a.choice = DialogChoice::Yes;
        } else {
            return fail_text("a dialog answer is {\"paths\":[...]} or {\"cancel\":true}");
        }
        std::lock_guard l(self->state_mu);
        self->dialog_answers.push_back(std::move(a));
        return {};
    };
    return impl_->start_bridge(socket_path, std::move(hooks));
}

void HeadlessShell::stop_page_bridge() { impl_->stop_bridge(); }

std::size_t HeadlessShell::pages_attached(const std::string& label) const {
    std::shared_lock lock(impl_->bridge_mu);
    return impl_->bridge ? impl_->bridge->attached(label) : 0;
}

}  // namespace velkaro::platform
