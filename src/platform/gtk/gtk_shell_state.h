// The state the parts of the GTK shell share (GtkShell::Impl): the options, the window
// records, the UI thread's queue and the asset origin. Each part is handed it: the
// windows and their pages (gtk_windows.h), the page messages (gtk_page_messages.h), the
// dialogs (gtk_dialogs.cpp) and the tray (gtk_tray.h). The queue and the record lookups
// are defined with the shell's calls in gtk_shell.cpp.
//
// Include it after the program's other headers: it brings GTK's, and a part that takes
// X11's (gdk/gdkx.h) takes its macros (None, Status, ...) with them.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/display_loss.h"
#include "platform/gtk/asset_proxy.h"
#include "platform/gtk_shell.h"
#include "platform/linux/shell_common.h"
#include "util/log.h"
#include "util/task_runtime.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velkaro::platform {

inline auto logger() { return log_for("shell"); }

inline std::unexpected<Error> no_window(const std::string& label) { return fail("no window labelled \"{}\"", label); }

struct WindowRecord {
    WindowState state;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WindowShape shape;  // what shows without a compositing manager
    bool closing = false;
    unsigned long focus_before = 0;  // the X window that had the keyboard before this one took it
};

// What a window's GTK signal handlers are handed: the shell while it lives, and the window.
struct WindowSignal {
    std::weak_ptr<GtkShell::Impl> impl;
    std::string label;

    static void free(gpointer data, GClosure*) { delete static_cast<WindowSignal*>(data); }
};

struct GtkShell::Impl : std::enable_shared_from_this<GtkShell::Impl>, detail::ShellCommon {
    GtkShellOptions options;
    std::thread::id ui_thread;
    GMainLoop* loop = nullptr;
    std::atomic<int> exit_code{0};
    std::atomic<bool> loop_running{false};

    mutable std::mutex state_mu;
    std::map<std::string, std::unique_ptr<WindowRecord>> windows;
    std::vector<std::string> order;  // creation order

    std::mutex queue_mu;
    std::deque<std::function<void()>> queue;
    bool drain_scheduled = false;

    // The web processes whose main thread was raised (UI thread only).
    std::set<int> raised_web_processes;

    // The asset origin (none without an asset server) and where pages find its files.
    std::unique_ptr<AssetProxy> assets;
    std::string asset_base;

    // The desktop's own dark-theme preference, read before the first change (UI thread).
    std::optional<bool> desktop_prefers_dark;

    bool on_ui() const { return std::this_thread::get_id() == ui_thread; }

    // Runs `work` on the UI thread, in the order posted.
    void post(std::function<void()> work);

    // Runs `fn` on the UI thread and waits for its answer (at most options.ui_wait_ms).
    template <typename T>
    Result<T> on_ui_thread_wait(std::function<Result<T>()> fn) {
        if (on_ui()) return run_guarded(fn);
        // After a lost display the UI thread waits in the X handler for the process's end:
        // a window operation from the rescue fails at once instead of after the wait.
        if (display_lost()) return fail_text("the display is gone");
        return detail::run_on_ui_and_wait<T>([this](std::function<void()> work) { post(std::move(work)); },
                                             std::move(fn), options.ui_wait_ms);
    }

    // Runs `change` on the UI thread with the window's record (state_mu not held: GTK
    // calls may re-enter the shell's signal handlers).
    Result<void> with_window(const std::string& label, std::function<void(WindowRecord&)> change);

    // The record of an open window; null when there is none (state_mu taken for the lookup).
    WindowRecord* find(const std::string& label);

    // Hands a window event to the application on the UI thread.
    void notify(WindowEvent::Kind kind, const std::string& label);

    // A call in a window's name, as its page makes one: to the IPC handler on the UI
    // thread; `reply` gets the answer.
    void invoke(const std::string& window, const std::string& command, Json args,
                std::function<void(Result<Json>)> reply);
};

}  // namespace velkaro::platform
