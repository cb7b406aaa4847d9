// What the pieces of the GTK shell share: the window records, the page-side IPC script,
// and the shell's state with its window and page code (GtkShell::Impl).
#pragma once

#include "platform/gtk_shell.h"
#include "platform/display_loss.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "platform/gtk/asset_proxy.h"
#include "platform/headless_shell.h"
#include "platform/linux/local_socket.h"
#include "platform/linux/page_bridge.h"
#include "platform/linux/page_request.h"
#include "platform/linux/shell_common.h"
#include "platform/screen_capture.h"
#include "platform/thread_priority.h"
#include "platform/tray.h"
#include "util/log.h"
#include "util/task_runtime.h"

// After the program's headers: X11's macros (None, Status, ...) would clash with them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

namespace velkaro::platform {

inline auto logger() { return log_for("shell"); }

// Addresses a link may hand to the system's opener: web, mail and phone addresses.
inline bool opens_outside(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (address.starts_with(scheme)) return true;
    return false;
}

inline std::unexpected<Error> no_window(const std::string& label) { return fail("no window labelled \"{}\"", label); }

// The page side of the IPC: defined before any page script runs, frozen so a page
// cannot replace it. Replies and events arrive in the page bridge's line format.
inline constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__VELKARO__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.velkaro) return;
  var handler = window.webkit.messageHandlers.velkaro;
  var nextId = 1;
  // Uncaught errors of the page's own scripts, newest last (for tests and diagnosis).
  var errors = [];
  window.addEventListener('error', function (e) {
    if (errors.length < 100) errors.push(String(e.message || e.error) + (e.filename ? ' (' + e.filename + ':' + e.lineno + ')' : ''));
  });
  window.addEventListener('unhandledrejection', function (e) {
    if (errors.length < 100) errors.push('unhandled rejection: ' + String(e.reason && e.reason.message ? e.reason.message : e.reason));
  });
  var listeners = new Map();
  // Bytes (an ArrayBuffer or a typed array) in place of the arguments travel as a raw
  // body; a raw reply resolves as a Uint8Array.
  function toBase64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(out);
  }
  function fromBase64(text) {
    var bin = atob(text);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  function invoke(cmd, args) {
    var id = nextId++;
    var text;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        text = JSON.stringify({ id: id, cmd: String(cmd), body: toBase64(view) });
      } else {
        text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      }
    } catch (e) {
      return Promise.reject('the arguments are not JSON: ' + e);
    }
    return handler.postMessage(text).then(function (line) {
      var reply = JSON.parse(line);
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
      if (Object.prototype.hasOwnProperty.call(reply, 'bytes')) return fromBase64(reply.bytes);
      return reply.ok;
    });
  }
  function listen(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return function () { var set = listeners.get(name); if (set) set.delete(fn); };
  }
  function deliver(message) {
    var set = listeners.get(message.event);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn({ event: message.event, payload: message.payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__VELKARO__', {
    value: Object.freeze({ label: __LABEL__, assetBase: __ASSET_BASE__, invoke: invoke, listen: listen, errors: errors, _deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

inline std::string bridge_script_for(const std::string& label, const std::string& asset_base) {
    std::string script(kBridgeScript);
    script.replace(script.find("__LABEL__"), 9, Json(label).dump());
    const std::string_view base_marker = "__ASSET_BASE__";
    script.replace(script.find(base_marker), base_marker.size(), asset_base.empty() ? "null" : Json(asset_base).dump());
    return script;
}

struct WindowRecord {
    WindowState state;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WindowShape shape;  // what shows without a compositing manager
    bool closing = false;
    unsigned long focus_before = 0;  // the X window that had the keyboard before this one took it
};

// One page call's answer channel: WebKit's reply object and the page's script context.
// Touched only on the UI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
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

    // Trays shown in the desktop's notification area (UI thread only).
    struct Indicator {
        AppIndicator* indicator = nullptr;
        std::filesystem::path icon_dir;
    };
    std::map<Tray*, Indicator> indicators;

    bool on_ui() const { return std::this_thread::get_id() == ui_thread; }

    // --- the UI queue ---------------------------------------------------------------

    static gboolean drain_queue(gpointer data) {
        auto weak = static_cast<std::weak_ptr<Impl>*>(data);
        auto self = weak->lock();
        if (!self) return G_SOURCE_REMOVE;
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(self->queue_mu);
            work.swap(self->queue);
            self->drain_scheduled = false;
        }
        for (auto& fn : work) {
            try {
                fn();
            } catch (...) {
                logger()->error("[Shell] UI task failed: {}", describe_exception(std::current_exception()));
            }
        }
        return G_SOURCE_REMOVE;
    }

    void post(std::function<void()> work) {
        std::lock_guard lock(queue_mu);
        queue.push_back(std::move(work));
        if (drain_scheduled) return;
        drain_scheduled = true;
        auto* weak = new std::weak_ptr<Impl>(weak_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain_queue, weak,
                        [](gpointer p) { delete static_cast<std::weak_ptr<Impl>*>(p); });
    }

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
    Result<void> with_window(const std::string& label, std::function<void(WindowRecord&)> change) {
        return on_ui_thread_wait<void>([this, label, change]() -> Result<void> {
            WindowRecord* w = find(label);
            if (w == nullptr || w->closing) return no_window(label);
            change(*w);
            return {};
        });
    }

    WindowRecord* find(const std::string& label) {
        std::lock_guard lock(state_mu);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    void notify(WindowEvent::Kind kind, const std::string& label) {
        post(window_event_work(weak_from_this(), WindowEvent{kind, label}));
    }

    // --- page calls -------------------------------------------------------------------

    void invoke(const std::string& window, const std::string& command, Json args,
                std::function<void(Result<Json>)> reply) {
        post(page_call_work(weak_from_this(), detail::make_page_call(window, command, std::move(args), std::move(reply))));
    }

    // Sends the reply line to the page, on the UI thread, then lets go of WebKit's objects.
    void answer_page(const std::shared_ptr<PendingReply>& pending, std::string line) {
        auto finish = [pending, line = std::move(line)] {
            if (pending->reply == nullptr) return;
            JSCValue* value = jsc_value_new_string(pending->context, line.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->context);
            pending->reply = nullptr;
            pending->context = nullptr;
        };
        if (on_ui()) {
            finish();
        } else {
            post(std::move(finish));
        }
    }

    // A message from a page: the same request object as a page-bridge line.
    void on_page_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
        auto pending = std::make_shared<PendingReply>();
        pending->reply = webkit_script_message_reply_ref(reply);
        pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        auto refuse = [&](const Json* id, std::string text) {
            Json line = Json::object();
            if (id != nullptr) line["id"] = *id;
            line["error"] = std::move(text);
            answer_page(pending, line.dump(-1, ' ', false, Json::error_handler_t::replace));
        };
        if (!jsc_value_is_string(value)) return refuse(nullptr, "a request must be a JSON text");
        gchar* raw = jsc_value_to_string(value);
        std::string text = raw != nullptr ? raw : "";
        g_free(raw);
        if (text.size() > options.max_message_bytes) {
            return refuse(nullptr, fmt::format("request line longer than {} bytes", options.max_message_bytes));
        }
        // The page bridge's own reader: the same limits, checks and error texts.
        detail::PageRequest request = detail::read_page_request(text, true);
        const Json* req_id = request.id ? &*request.id : nullptr;
        if (request.kind == detail::PageRequest::Kind::AnswerDialog) {
            return refuse(req_id, "this shell takes no scripted dialog answers");
        }
        if (request.kind != detail::PageRequest::Kind::Call) return refuse(req_id, request.error);
        std::weak_ptr<Impl> weak = weak_from_this();
        Json call_id = *req_id;
        invoke(label, request.command, std::move(request.args), [weak, pending, call_id](Result<Json> result) {
            std::string line = detail::reply_line(call_id, result);
            if (auto self = weak.lock()) self->answer_page(pending, std::move(line));
        });
    }

    // --- GTK signal handlers ----------------------------------------------------------

    struct SignalData {
        std::weak_ptr<Impl> impl;
        std::string label;
    };

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        auto self = d->impl.lock();
        if (!self) return FALSE;
        self->on_page_message(d->label, value, reply);
        return TRUE;
    }

    // A window destroyed from outside (another X client destroyed it, as `xdotool
    // windowclose` does): GTK destroys the widgets that lost their window. The record goes
    // with them as for a window the program closed; the program hears of a destroyed window.
    // A window the program drops itself is gone from the records before this runs.
    static void on_destroy(GtkWidget* widget, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        auto self = d->impl.lock();
        if (!self) return;
        std::unique_ptr<WindowRecord> rec;
        {
            std::lock_guard lock(self->state_mu);
            auto it = self->windows.find(d->label);
            if (it == self->windows.end() || it->second->window != widget) return;
            rec = std::move(it->second);
            self->windows.erase(it);
            std::erase(self->order, d->label);
        }
        logger()->warn("[Shell] window '{}' was destroyed from outside; taken as closed", d->label);
        webkit_user_content_manager_unregister_script_message_handler(rec->content, "velkaro");
        g_object_unref(rec->content);
        self->close_bridge_window(d->label);
        self->notify(WindowEvent::Kind::Destroyed, d->label);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        if (auto self = d->impl.lock()) self->notify(WindowEvent::Kind::CloseRequested, d->label);
        return TRUE;  // the application decides
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        auto self = d->impl.lock();
        if (!self) return FALSE;
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
        // The page's area: inside the window manager's frame (title bar, border), which
        // the position above includes.
        int cx = x, cy = y;
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_origin(gdk, &cx, &cy);
        bool moved = false, resized = false;
        {
            std::lock_guard lock(self->state_mu);
            auto it = self->windows.find(d->label);
            if (it == self->windows.end()) return FALSE;
            WindowState& s = it->second->state;
            moved = s.x != x || s.y != y || s.client_x != cx || s.client_y != cy;
            resized = s.width != w || s.height != h;
            s.x = x;
            s.y = y;
            s.client_x = cx;
            s.client_y = cy;
            s.width = w;
            s.height = h;
        }
        if (moved) self->notify(WindowEvent::Kind::Moved, d->label);
        if (resized) self->notify(WindowEvent::Kind::Resized, d->label);
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        auto self = d->impl.lock();
        if (!self) return FALSE;
        const auto flags = event->new_window_state;
        bool minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
        bool gained_focus = false;
        bool was_minimized = false;
        {
            std::lock_guard lock(self->state_mu);
            auto it = self->windows.find(d->label);
            if (it == self->windows.end()) return FALSE;
            WindowState& s = it->second->state;
            was_minimized = s.minimized;
            s.minimized = minimized;
            s.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            const bool focused = (flags & GDK_WINDOW_STATE_FOCUSED) != 0;
            gained_focus = focused && !s.focused;
            s.focused = focused;
            s.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0 || s.always_on_top;
        }
        // Minimising and restoring are reported as a resize, as the window systems do; the
        // application decides what becomes of the page (the settings window hides its own).
        if (minimized != was_minimized) self->notify(WindowEvent::Kind::Resized, d->label);
        if (gained_focus) self->notify(WindowEvent::Kind::Focused, d->label);
        return FALSE;
    }

    static void on_map_changed(GtkWidget* widget, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        auto self = d->impl.lock();
        if (!self) return;
        std::lock_guard lock(self->state_mu);
        auto it = self->windows.find(d->label);
        if (it != self->windows.end()) it->second->state.visible = gtk_widget_get_mapped(widget);
    }

    static void on_realize(GtkWidget*, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        if (auto self = d->impl.lock()) {
            if (WindowRecord* w = self->find(d->label)) apply_input_shape(*w);
        }
    }

    // Shown again after it was hidden, a window is put in a new frame by the window
    // manager, which takes its input shape from the client only as the client sets one: a
    // click-through window would otherwise come back in a frame that takes every click
    // over it. Once the window is on the screen, its input shape is set again.
    static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        if (auto self = d->impl.lock()) {
            if (WindowRecord* w = self->find(d->label); w && w->state.ignore_cursor_events) apply_input_shape(*w);
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* d = static_cast<SignalData*>(data);
        if (auto self = d->impl.lock()) {
            self->raise_web_processes();
            self->notify(WindowEvent::Kind::PageLoaded, d->label);
        }
    }

    // The pages' scripts run on the main threads of the web processes, which this process
    // starts: each is put a little ahead of ordinary work once, as the UI thread is, so
    // that a busy machine (an export, a build) does not hold the pages' answers (an agent's
    // call goes through the UI thread, the page and back). Where the system allows it.
    void raise_web_processes() {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream children(task.path() / "children");
            for (int pid = 0; children >> pid;) {
                if (pid <= 0 || raised_web_processes.contains(pid)) continue;
                std::ifstream cmdline(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
                std::string program;
                std::getline(cmdline, program, '\0');
                if (!program.ends_with("WebKitWebProcess")) continue;
                raised_web_processes.insert(pid);
                const auto raised = raise_process_main_thread_for_requests(pid);
                logger()->info("[Shell] web process {} scheduling: {}", pid, raised.how);
            }
        }
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        logger()->error("[Shell] the page of window '{}' ended ({})", d->label,
                        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
        if (auto self = d->impl.lock()) self->notify(WindowEvent::Kind::PageEnded, d->label);
    }

    // The web view's own menu (Back, Forward, Stop, Reload) means nothing in the program's
    // pages; a text field or a selection keeps its Cut, Copy and Paste.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
        if (hit && (webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit)))
            return FALSE;
        return TRUE;
    }

    // A window that follows its page's title takes each title the page sets.
    static void on_title_changed(GObject* view, GParamSpec*, gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        auto self = d->impl.lock();
        if (!self) return;
        const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
        if (title == nullptr || *title == '\0') return;
        GtkWidget* window = nullptr;
        {
            std::lock_guard lock(self->state_mu);
            auto it = self->windows.find(d->label);
            if (it == self->windows.end() || !it->second->state.options.title_from_page) return;
            window = it->second->window;
            it->second->state.options.title = title;
        }
        gtk_window_set_title(GTK_WINDOW(window), title);
    }

    // Pages stay on the app's scheme: other addresses are not opened in the window. A
    // link the person clicks that opens a new window (target "_blank") to a web, mail or
    // phone address is handed to the system as the page's own "plugin:shell|open" call,
    // so the window's permissions and the opener's checks decide; any other new window
    // is refused.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        auto self = d->impl.lock();
        if (!self) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
            const std::string address = uri != nullptr ? uri : "";
            if (webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                opens_outside(address)) {
                self->invoke(d->label, "plugin:shell|open", Json{{"path", address}},
                             [label = d->label, address](Result<Json> r) {
                                 if (!r)
                                     logger()->warn("[Shell] window '{}' could not open the link {}: {}", label, address,
                                                    r.error().message);
                             });
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        const std::string_view u = uri != nullptr ? uri : "";
        const std::string own = self->options.scheme + "://";
        if (u.starts_with(own) || u == "about:blank") return FALSE;
        logger()->warn("[Shell] window '{}' may not leave the app's pages (to {})", d->label, std::string(u));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Click-through: an empty input shape (XShape input region); GTK keeps it across
    // resizes and re-applies it when the window is realized again. The bounding shape
    // keeps what the page asked to show (WindowShape). Without a compositing manager a
    // transparent window cannot be see-through, so by default (Auto) a click-through
    // overlay is cut away whole and covers nothing of the desktop. With one, a page still
    // cuts its window down: WebKit draws a see-through page's changes over what its view
    // held (it does not clear), so what the page took away would stay on the screen. The
    // server has the shapes before this returns: a screen grab that follows sees the
    // desktop as the shapes leave it.
    static void apply_input_shape(WindowRecord& w) {
        const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(w.window, w.state.ignore_cursor_events ? empty : nullptr);
        cairo_region_t* bounding = nullptr;  // the whole window
        if (w.state.options.transparent) {
            switch (w.shape.kind) {
                case WindowShape::Kind::Auto:
                    if (w.state.ignore_cursor_events && !composited) bounding = cairo_region_reference(empty);
                    break;
                case WindowShape::Kind::Whole:
                    break;
                case WindowShape::Kind::Parts: {
                    bounding = cairo_region_create();
                    for (const auto& r : w.shape.parts) {
                        if (r.width <= 0 || r.height <= 0) continue;
                        const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
                        cairo_region_union_rectangle(bounding, &rect);
                    }
                    break;
                }
            }
        }
        gtk_widget_shape_combine_region(w.window, bounding);
        // Without a compositor the pieces a shape newly shows hold nothing of the window
        // (black) until it draws there: it draws them at once, with what the page last gave
        // (a page that draws over a still of the desktop shows the desktop there until its
        // next frame comes).
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (bounding != nullptr && !composited && gdk != nullptr && gtk_widget_get_mapped(w.window)) {
            gdk_window_invalidate_region(gdk, bounding, TRUE);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_process_updates(gdk, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        if (bounding != nullptr) cairo_region_destroy(bounding);
        cairo_region_destroy(empty);
        gdk_display_sync(gtk_widget_get_display(w.window));
    }

    // The visual of a see-through window: with alpha where a compositing manager blends it;
    // without one the X server would show such a window through a copy of its own, where
    // what a larger shape newly shows is black until that copy catches up (a moment after
    // the window has drawn there), so an opaque one, whose newly shown pieces keep the
    // desktop's pixels until the window draws them.
    static GdkVisual* see_through_visual(GdkScreen* screen) {
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        return rgba != nullptr && gdk_screen_is_composited(screen) ? rgba : gdk_screen_get_system_visual(screen);
    }

    // A see-through window made again on the visual the desktop now wants (a realized
    // window keeps the visual it was made with); it comes back where it was.
    static void follow_visual(WindowRecord& w) {
        GdkVisual* want = see_through_visual(gtk_widget_get_screen(w.window));
        if (gtk_widget_get_visual(w.window) == want) return;
        const bool shown = gtk_widget_get_visible(w.window);
        if (shown) gtk_widget_hide(w.window);
        if (gtk_widget_get_realized(w.window)) gtk_widget_unrealize(w.window);
        gtk_widget_set_visual(w.window, want);
        gtk_window_move(GTK_WINDOW(w.window), w.state.x, w.state.y);
        if (shown) gtk_widget_show(w.window);
    }

    // A compositing manager started or stopped: every window's shape follows, and the
    // pages hear of it (they choose how to show their tools).
    static void on_composited_changed(GdkScreen* screen, gpointer data) {
        auto* weak = static_cast<std::weak_ptr<Impl>*>(data);
        auto self = weak->lock();
        if (!self) return;
        const bool composited = gdk_screen_is_composited(screen);
        logger()->info("[Shell] compositing manager {}", composited ? "started" : "stopped");
        std::vector<WindowRecord*> records;
        {
            std::lock_guard lock(self->state_mu);
            for (auto& [label, w] : self->windows) records.push_back(w.get());
        }
        for (auto* w : records) {
            if (w->closing) continue;
            if (w->state.options.transparent) follow_visual(*w);
            apply_input_shape(*w);
        }
        (void)self->send_event(std::nullopt, "desktop-composited-changed", composited);
    }

    // Sends an event to one page or all, in the windows and through the page bridge.
    bool send_event(const std::optional<std::string>& target, const std::string& event, const Json& payload) {
        auto line = detail::event_line(event, payload);
        if (!line) {
            logger()->warn("[Shell] event '{}' not sent: {}", event, line.error().message);
            return false;
        }
        if (target && find(*target) == nullptr) return false;
        std::weak_ptr<Impl> weak = weak_from_this();
        post([weak, target, script = "window.__VELKARO__&&window.__VELKARO__._deliver(" + *line + ")"] {
            auto self = weak.lock();
            if (!self) return;
            std::vector<WebKitWebView*> views;
            {
                std::lock_guard lock(self->state_mu);
                for (auto& [label, w] : self->windows) {
                    if (!target || label == *target) views.push_back(w->view);
                }
            }
            for (auto* view : views) {
                webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            }
        });
        std::shared_lock lock(bridge_mu);
        if (bridge) bridge->send_event(target, *line);
        return true;
    }

    std::string page_uri(const std::string& url) const {
        if (url.find("://") != std::string::npos || url.starts_with("about:")) return url;
        std::string_view path = url;
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        return options.scheme + "://localhost/" + std::string(path);
    }

    // --- the app's scheme ---------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* weak = static_cast<std::weak_ptr<Impl>*>(data);
        auto self = weak->lock();
        const char* path = webkit_uri_scheme_request_get_path(request);
        PageResponse answer;
        if (!self || !self->options.serve_page) {
            answer.status = 404;
            answer.mime_type = "text/plain";
            answer.body = "not found";
        } else {
            try {
                answer = self->options.serve_page(path != nullptr ? path : "/");
            } catch (...) {
                answer = PageResponse{500, "text/plain", describe_exception(std::current_exception()), {}};
            }
        }
        auto* body = new std::string(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                              answer.status == 200 ? "OK"
                                              : answer.status == 404 ? "Not Found"
                                                                     : "Error");
        // Text is UTF-8: without the parameter the engine would read scripts as Latin-1.
        std::string content_type = answer.mime_type;
        const std::string_view mime = answer.mime_type;
        if ((mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml") &&
            mime.find("charset") == std::string_view::npos) {
            content_type += "; charset=utf-8";
        }
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
        for (const auto& [name, value] : answer.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // --- windows ----------------------------------------------------------------------

    bool own_web_process(const std::string& label) const {
        return std::find(options.own_web_process.begin(), options.own_web_process.end(), label) != options.own_web_process.end();
    }

    // The view of the first open window whose page is in the shared web process; none
    // before the first such window.
    WebKitWebView* shared_process_view() {
        std::lock_guard lock(state_mu);
        for (const auto& label : order) {
            auto it = windows.find(label);
            if (it != windows.end() && it->second->view != nullptr && !it->second->closing && !own_web_process(label))
                return it->second->view;
        }
        return nullptr;
    }

    Result<void> build_window(const WindowOptions& o) {
        {
            std::lock_guard lock(state_mu);
            if (windows.contains(o.label)) return fail("a window labelled \"{}\" already exists", o.label);
        }
        auto rec = std::make_unique<WindowRecord>();
        rec->state.options = o;
        // The monitor the window opens on; a window never opens larger than it (a 1400-pixel
        // editor on a 1280-pixel screen drew its page past the screen's edge).
        GdkRectangle area{0, 0, 1920, 1080};
        if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default())) {
            gdk_monitor_get_geometry(m, &area);
        } else if (GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
            gdk_monitor_get_geometry(first, &area);
        }
        const int min_width = std::min(o.min_width, area.width);
        const int min_height = std::min(o.min_height, area.height);
        rec->state.width = std::max({std::min(o.width, area.width), min_width, 1});
        rec->state.height = std::max({std::min(o.height, area.height), min_height, 1});
        rec->state.always_on_top = o.always_on_top;
        rec->state.skip_taskbar = o.skip_taskbar;
        rec->state.ignore_cursor_events = o.ignore_cursor_events;

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        rec->window = window;
        gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), rec->state.width, rec->state.height);
        if (min_width > 0 || min_height > 0) {
            GdkGeometry geometry{};
            geometry.min_width = std::max(min_width, 1);
            geometry.min_height = std::max(min_height, 1);
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        // A window that does not resize takes its natural size, and a web view reports none:
        // GTK then falls back to 200 pixels (a 40-pixel bar became 200 high). Its size
        // request is the size asked for.
        if (!o.resizable) gtk_widget_set_size_request(window, rec->state.width, rec->state.height);
        gtk_window_set_resizable(GTK_WINDOW(window), o.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
        gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window), o.skip_taskbar);
        gtk_window_set_accept_focus(GTK_WINDOW(window), o.focus);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focus);
        if (o.x && o.y) {
            gtk_window_move(GTK_WINDOW(window), *o.x, *o.y);
            rec->state.x = *o.x;
            rec->state.y = *o.y;
        } else if (o.center) {
            gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
            rec->state.x = area.x + (area.width - rec->state.width) / 2;
            rec->state.y = area.y + (area.height - rec->state.height) / 2;
        }
        if (o.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window);
            gtk_widget_set_visual(window, see_through_visual(screen));
            gtk_widget_set_app_paintable(window, TRUE);
        }

        rec->content = webkit_user_content_manager_new();
        WebKitUserScript* script =
            webkit_user_script_new(bridge_script_for(o.label, asset_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(rec->content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(rec->content, "velkaro", nullptr);

        auto data = [this, &o] { return new SignalData{weak_from_this(), o.label}; };
        auto free_data = [](gpointer p, GClosure*) { delete static_cast<SignalData*>(p); };
        g_signal_connect_data(rec->content, "script-message-with-reply-received::velkaro",
                              G_CALLBACK(&Impl::on_script_message), data(), free_data, GConnectFlags{});

        // The program's own pages play their media when the person's action asks for it,
        // also a moment later (after a seek, after a card, with the sound back on after a
        // sped-up stretch): playing with sound needs no fresh gesture in them.
        WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        // The page joins the web process of a window that shares (see own_web_process); it
        // keeps its own content manager (its bridge) and settings. When that process ends,
        // every page in it is told and loads again.
        WebKitWebView* related = own_web_process(o.label) ? nullptr : shared_process_view();
        rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", rec->content, "website-policies",
                                                 policies, "related-view", related, nullptr));
        g_object_unref(policies);
        WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
        webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VELKARO_PAGE_CONSOLE") != nullptr);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (o.transparent) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(rec->view, &clear);
        }
        g_signal_connect_data(rec->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), data(), free_data,
                              GConnectFlags{});
        g_signal_connect_data(rec->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                              data(), free_data, GConnectFlags{});
        g_signal_connect_data(rec->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), data(), free_data,
                              GConnectFlags{});
        g_signal_connect_data(rec->view, "context-menu", G_CALLBACK(&Impl::on_context_menu), nullptr, nullptr, GConnectFlags{});
        g_signal_connect_data(rec->view, "notify::title", G_CALLBACK(&Impl::on_title_changed), data(), free_data,
                              GConnectFlags{});
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(rec->view));
        gtk_widget_show(GTK_WIDGET(rec->view));

        g_signal_connect_data(window, "delete-event", G_CALLBACK(&Impl::on_delete), data(), free_data, GConnectFlags{});
        g_signal_connect_data(window, "destroy", G_CALLBACK(&Impl::on_destroy), data(), free_data, GConnectFlags{});
        g_signal_connect_data(window, "configure-event", G_CALLBACK(&Impl::on_configure), data(), free_data,
                              GConnectFlags{});
        g_signal_connect_data(window, "window-state-event", G_CALLBACK(&Impl::on_window_state), data(), free_data,
                              GConnectFlags{});
        g_signal_connect_data(window, "map", G_CALLBACK(&Impl::on_map_changed), data(), free_data, GConnectFlags{});
        g_signal_connect_data(window, "unmap", G_CALLBACK(&Impl::on_map_changed), data(), free_data, GConnectFlags{});
        g_signal_connect_data(window, "realize", G_CALLBACK(&Impl::on_realize), data(), free_data, G_CONNECT_AFTER);
        g_signal_connect_data(window, "map-event", G_CALLBACK(&Impl::on_map_event), data(), free_data, GConnectFlags{});

        WebKitWebView* view = rec->view;
        {
            std::lock_guard lock(state_mu);
            windows.emplace(o.label, std::move(rec));
            order.push_back(o.label);
        }
        webkit_web_view_load_uri(view, page_uri(o.url).c_str());
        if (o.visible) {
            gtk_widget_show(window);
            std::lock_guard lock(state_mu);
            windows[o.label]->state.visible = true;
        }
        logger()->info("[Shell] window '{}' created: {} ({}x{}, {})", o.label, o.url, o.width, o.height,
                       o.visible ? "visible" : "hidden");
        return {};
    }

    Result<void> drop_window(const std::string& label) {
        std::unique_ptr<WindowRecord> rec;
        {
            std::lock_guard lock(state_mu);
            auto it = windows.find(label);
            if (it == windows.end()) return no_window(label);
            rec = std::move(it->second);
            windows.erase(it);
            std::erase(order, label);
        }
        // The page's pending calls still get their answers (WebKit drops them with the
        // page); the window's signals stop here.
        webkit_user_content_manager_unregister_script_message_handler(rec->content, "velkaro");
        gtk_widget_destroy(rec->window);
        g_object_unref(rec->content);
        return {};
    }
};

// The tray's native side for the shell (gtk_tray.cpp).
NativeTray make_native_tray(std::weak_ptr<GtkShell::Impl> weak);

}  // namespace velkaro::platform
