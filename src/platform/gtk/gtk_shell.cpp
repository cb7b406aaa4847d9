// The graphical shell on GTK and WebKitGTK: windows and their pages, the page-side IPC
// script, calls and events between pages and the program, the UI thread's queue, dialogs
// and the tray.
#include "platform/gtk_shell.h"
#include "platform/display_loss.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/gtk/asset_proxy.h"
#include "platform/headless_shell.h"
#include "platform/linux/local_socket.h"
#include "platform/linux/page_bridge.h"
#include "platform/linux/page_request.h"
#include "platform/linux/shell_common.h"
#include "platform/screen_capture.h"
#include "platform/tray.h"
#include "util/log.h"
#include "util/task_runtime.h"

// After the program's headers: X11's macros (None, Status, ...) would clash with them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

namespace velkaro::platform {

static_assert(kMaxPageMessageBytes == detail::kMaxRequestLineBytes, "pages and the page bridge share one limit");

namespace {

auto logger() { return log_for("shell"); }

// Addresses a link may hand to the system's opener: web, mail and phone addresses.
bool opens_outside(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (address.starts_with(scheme)) return true;
    return false;
}

std::unexpected<Error> no_window(const std::string& label) { return fail("no window labelled \"{}\"", label); }

// The page side of the IPC: defined before any page script runs, frozen so a page
// cannot replace it. Replies and events arrive in the page bridge's line format.
constexpr std::string_view kBridgeScript = R"JS((function () {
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

std::string bridge_script_for(const std::string& label, const std::string& asset_base) {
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

}  // namespace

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
        if (auto self = d->impl.lock()) self->notify(WindowEvent::Kind::PageLoaded, d->label);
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



// --- the native tray (a StatusNotifierItem through libayatana-appindicator) -----------

namespace {

// True when the session bus has a notification-area host (a StatusNotifierWatcher). No
// bus is started for the question: without DBUS_SESSION_BUS_ADDRESS there is none.
bool session_has_tray_host() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    gboolean has = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return has == TRUE;
}

struct MenuItemData {
    Tray* tray;
    std::string id;
};

GtkWidget* native_menu(Tray* tray, const std::vector<TrayMenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
        GtkWidget* entry = item.kind == TrayMenuItem::Kind::Separator ? gtk_separator_menu_item_new()
                                                                       : gtk_menu_item_new_with_label(item.text.c_str());
        if (item.kind == TrayMenuItem::Kind::Text) {
            gtk_widget_set_sensitive(entry, item.enabled);
            g_signal_connect_data(
                entry, "activate",
                G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* d = static_cast<MenuItemData*>(data);
                    (void)d->tray->choose_item(d->id);
                }),
                new MenuItemData{tray, item.id}, [](gpointer p, GClosure*) { delete static_cast<MenuItemData*>(p); },
                GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    return menu;
}

}  // namespace

static NativeTray make_native_tray(std::weak_ptr<GtkShell::Impl> weak) {
    using Impl = GtkShell::Impl;
    NativeTray native;
    native.show = [weak](Tray* tray, const TrayOptions& options) {
        auto self = weak.lock();
        if (!self || !session_has_tray_host()) return false;
        auto shown = self->on_ui_thread_wait<bool>([self, tray, options]() -> Result<bool> {
            // In the temporary folder the environment names (TMPDIR), like every other.
            std::string pattern = (std::filesystem::path(g_get_tmp_dir()) / "velkaro_tray_XXXXXX").string();
            const char* dir = g_mkdtemp(pattern.data());
            if (dir == nullptr) return fail_text("cannot make a folder for the tray icon");
            const auto& img = options.image;
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(img.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, img.width,
                                                         img.height, img.width * 4, nullptr, nullptr);
            const std::string icon_name = "velkaro-tray";
            const auto file = std::filesystem::path(dir) / (icon_name + ".png");
            const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
            g_object_unref(pixbuf);
            if (!saved) return fail("cannot write the tray icon {}", file.string());
            AppIndicator* indicator = app_indicator_new_with_path(options.id.c_str(), icon_name.c_str(),
                                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir);
            app_indicator_set_title(indicator, options.tooltip.c_str());
            app_indicator_set_menu(indicator, GTK_MENU(native_menu(tray, options.menu)));
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            self->indicators[tray] = Impl::Indicator{indicator, dir};
            return true;
        });
        return shown && *shown;
    };
    native.set_menu = [weak](Tray* tray, const std::vector<TrayMenuItem>& menu) {
        auto self = weak.lock();
        if (!self) return;
        (void)self->on_ui_thread_wait<void>([self, tray, menu]() -> Result<void> {
            auto it = self->indicators.find(tray);
            if (it != self->indicators.end()) app_indicator_set_menu(it->second.indicator, GTK_MENU(native_menu(tray, menu)));
            return {};
        });
    };
    native.set_tooltip = [weak](Tray* tray, const std::string& tooltip) {
        auto self = weak.lock();
        if (!self) return;
        (void)self->on_ui_thread_wait<void>([self, tray, tooltip]() -> Result<void> {
            auto it = self->indicators.find(tray);
            if (it != self->indicators.end()) app_indicator_set_title(it->second.indicator, tooltip.c_str());
            return {};
        });
    };
    native.remove = [weak](Tray* tray) {
        auto self = weak.lock();
        if (!self) return;
        (void)self->on_ui_thread_wait<void>([self, tray]() -> Result<void> {
            auto it = self->indicators.find(tray);
            if (it == self->indicators.end()) return {};
            app_indicator_set_status(it->second.indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(it->second.indicator);
            std::error_code ec;
            std::filesystem::remove_all(it->second.icon_dir, ec);
            self->indicators.erase(it);
            return {};
        });
    };
    return native;
}

namespace {

// The render node the web engine hands its web processes. Left to itself, the engine
// finds it through an EGL display of its own at the first page load, and GTK opens GLX
// for its visuals: either loads the GL driver (Mesa's, with its LLVM, about 40 MB) into
// this process, where nothing draws with GL. The first node under /dev/dri, or, on a
// machine without one, a name that opens nothing: the web processes then use no GBM
// device, as they do when the engine finds none.
std::string render_node_for_pages() {
    std::string first;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && (first.empty() || entry.path().string() < first)) first = entry.path().string();
    }
    return first.empty() ? "/dev/dri/renderD128" : first;
}

}  // namespace

Result<std::unique_ptr<GtkShell>> GtkShell::create(GtkShellOptions options) {
    static std::once_flag scheme_once;
    // Software rendering: these machines have no GPU, and the DMA-BUF renderer needs one.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // No GL in this process: the windows are web views drawn in software (see above).
    ::setenv("GDK_GL", "disable", 0);
    ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node_for_pages().c_str(), 0);
    if (!gtk_init_check(nullptr, nullptr)) return fail_text("cannot open the display for the graphical shell");
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->ui_thread = std::this_thread::get_id();
    impl->loop = g_main_loop_new(nullptr, FALSE);

    // GDK ends the process (exit code 1) on any X protocol error it was not told to
    // expect. A window another client destroys is asked about by GTK until the news of its
    // end arrives ("BadDrawable"), and that error may be read while GDK holds one of its
    // error traps (its handler is the one in place then), for a request before the trap:
    // GDK takes it for a fault of the program. So the program holds one trap of its own on
    // GTK's display from the start, never let go: every request is inside it, an error
    // that nobody else traps lands in it and is passed over, and the traps of GTK and the
    // web engine still get the errors of their own requests (the innermost covering one
    // does). The program's own handler, which notes errors and goes on, stands behind it.
    install_x_error_guard();
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_error_trap_push(display);

    // GDK put its own X I/O error handler in place when it opened the display (it ends
    // the process at once); the program's rescue comes back in front of it.
    if (impl->options.on_display_lost) {
        install_display_loss_handler(impl->options.on_display_lost);
    } else {
        reinstall_display_loss_handler();
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    bool registered = false;
    std::call_once(scheme_once, [&] {
        registered = true;
        auto* weak = new std::weak_ptr<Impl>(impl);
        webkit_web_context_register_uri_scheme(context, impl->options.scheme.c_str(), &Impl::on_scheme_request, weak,
                                               [](gpointer p) { delete static_cast<std::weak_ptr<Impl>*>(p); });
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, impl->options.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, impl->options.scheme.c_str());
    });
    if (!registered) return fail_text("the graphical shell exists once per process");
    if (impl->options.serve_asset) {
        auto proxy = AssetProxy::start(impl->options.asset_origin, impl->options.serve_asset, impl->options.scheme + "://localhost");
        if (!proxy) return std::unexpected(proxy.error());
        impl->assets = std::move(*proxy);
        impl->asset_base = impl->assets->base();
        // Plain http goes through the asset origin's proxy, which serves that origin only;
        // https and the local machine's own addresses go direct.
        const char* direct[] = {"127.0.0.1", "::1", nullptr};
        WebKitNetworkProxySettings* proxy_settings = webkit_network_proxy_settings_new(nullptr, direct);
        webkit_network_proxy_settings_add_proxy_for_scheme(proxy_settings, "http", impl->assets->proxy_uri().c_str());
        webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                               WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy_settings);
        webkit_network_proxy_settings_free(proxy_settings);
    }
    set_native_tray(make_native_tray(impl));
    if (GdkScreen* screen = gdk_screen_get_default()) {
        auto* weak = new std::weak_ptr<Impl>(impl);
        g_signal_connect_data(screen, "composited-changed", G_CALLBACK(&Impl::on_composited_changed), weak,
                              [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); },
                              GConnectFlags{});
        logger()->info("[Shell] desktop {} a compositing manager", gdk_screen_is_composited(screen) ? "has" : "has no");
    }
    logger()->info("[Shell] graphical shell: GTK {}.{}, WebKitGTK {}.{}.{}", gtk_get_major_version(),
                   gtk_get_minor_version(), webkit_get_major_version(), webkit_get_minor_version(),
                   webkit_get_micro_version());
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
    set_native_tray({});
    stop_page_bridge();
    if (impl_->on_ui()) {
        std::vector<std::string> labels;
        {
            std::lock_guard lock(impl_->state_mu);
            labels = impl_->order;
        }
        for (const auto& label : labels) (void)impl_->drop_window(label);
        // Let the last replies and window teardown run.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    {
        std::lock_guard lock(impl_->queue_mu);
        impl_->queue.clear();
    }
    if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

void GtkShell::set_ipc_handler(IpcHandler handler) { impl_->set_ipc_handler(std::move(handler)); }

void GtkShell::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
    impl_->set_window_handler(std::move(handler));
}

Result<void> GtkShell::create_window(const WindowOptions& options) {
    if (auto label = detail::check_window_label(options.label); !label) return label;
    Impl* impl = impl_.get();
    return impl->on_ui_thread_wait<void>([impl, options] { return impl->build_window(options); });
}

Result<void> GtkShell::destroy_window(const std::string& label) {
    Impl* impl = impl_.get();
    auto done = impl->on_ui_thread_wait<void>([impl, label] { return impl->drop_window(label); });
    if (!done) return done;
    impl->close_bridge_window(label);
    logger()->info("[Shell] window '{}' destroyed", label);
    impl->notify(WindowEvent::Kind::Destroyed, label);
    return {};
}

Result<void> GtkShell::request_close(const std::string& label) {
    if (impl_->find(label) == nullptr) return no_window(label);
    impl_->notify(WindowEvent::Kind::CloseRequested, label);
    return {};
}

std::optional<WindowState> GtkShell::window(const std::string& label) const {
    std::lock_guard lock(impl_->state_mu);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::nullopt;
    return it->second->state;
}

std::vector<std::string> GtkShell::window_labels() const {
    std::lock_guard lock(impl_->state_mu);
    return impl_->order;
}

Result<void> GtkShell::show_window(const std::string& label) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl](WindowRecord& w) {
        gtk_widget_show(w.window);
        gtk_window_deiconify(GTK_WINDOW(w.window));
        std::lock_guard lock(impl->state_mu);
        w.state.visible = true;
        w.state.minimized = false;
    });
}

Result<void> GtkShell::hide_window(const std::string& label) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl](WindowRecord& w) {
        gtk_widget_hide(w.window);
        std::lock_guard lock(impl->state_mu);
        w.state.visible = false;
        w.state.focused = false;
    });
}

Result<void> GtkShell::focus_window(const std::string& label) {
    return impl_->with_window(label, [](WindowRecord& w) {
        gtk_widget_show(w.window);
        gtk_window_present(GTK_WINDOW(w.window));
    });
}

Result<void> GtkShell::set_minimized(const std::string& label, bool minimized) {
    Impl* impl = impl_.get();
    bool changed = false;
    auto done = impl->with_window(label, [impl, minimized, &changed](WindowRecord& w) {
        if (minimized) {
            gtk_window_iconify(GTK_WINDOW(w.window));
        } else {
            gtk_window_deiconify(GTK_WINDOW(w.window));
        }
        std::lock_guard lock(impl->state_mu);
        changed = w.state.minimized != minimized;
        w.state.minimized = minimized;
    });
    if (done && changed) impl->notify(WindowEvent::Kind::Resized, label);
    return done;
}

Result<void> GtkShell::set_window_size(const std::string& label, int width, int height) {
    if (width <= 0 || height <= 0) return fail("bad window size {}x{}", width, height);
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, width, height](WindowRecord& w) {
        const int wi = std::max(width, w.state.options.min_width);
        const int he = std::max(height, w.state.options.min_height);
        if (!w.state.options.resizable) gtk_widget_set_size_request(w.window, wi, he);
        gtk_window_resize(GTK_WINDOW(w.window), wi, he);
        std::lock_guard lock(impl->state_mu);
        w.state.width = wi;
        w.state.height = he;
    });
}

Result<void> GtkShell::set_window_position(const std::string& label, int x, int y) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, x, y](WindowRecord& w) {
        gtk_window_move(GTK_WINDOW(w.window), x, y);
        std::lock_guard lock(impl->state_mu);
        w.state.x = x;
        w.state.y = y;
    });
}

Result<void> GtkShell::set_window_title(const std::string& label, const std::string& title) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, title](WindowRecord& w) {
        gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
        std::lock_guard lock(impl->state_mu);
        w.state.options.title = title;
    });
}

Result<void> GtkShell::set_always_on_top(const std::string& label, bool on) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, on](WindowRecord& w) {
        gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
        std::lock_guard lock(impl->state_mu);
        w.state.always_on_top = on;
    });
}

Result<void> GtkShell::set_skip_taskbar(const std::string& label, bool skip) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, skip](WindowRecord& w) {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), skip);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), skip);
        std::lock_guard lock(impl->state_mu);
        w.state.skip_taskbar = skip;
    });
}

Result<void> GtkShell::set_ignore_cursor_events(const std::string& label, bool ignore) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, ignore](WindowRecord& w) {
        {
            std::lock_guard lock(impl->state_mu);
            w.state.ignore_cursor_events = ignore;
        }
        Impl::apply_input_shape(w);
    });
}

Result<void> GtkShell::set_window_shape(const std::string& label, const WindowShape& shape) {
    return impl_->with_window(label, [shape](WindowRecord& w) {
        w.shape = shape;
        Impl::apply_input_shape(w);
    });
}

Result<void> GtkShell::set_page_visible(const std::string& label, bool visible) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, visible](WindowRecord& w) {
        if (w.view != nullptr) gtk_widget_set_visible(GTK_WIDGET(w.view), visible);
        std::lock_guard lock(impl->state_mu);
        w.state.page_visible = visible;
    });
}

Result<void> GtkShell::repaint_window(const std::string& label) {
    return impl_->with_window(label, [](WindowRecord& w) {
        // WebKit makes a new, clear store for its drawing when the view's size changes: the
        // view is one pixel shorter for one layout, then back at its size.
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        if (a.height <= 1) return;
        GtkAllocation shorter = a;
        shorter.height -= 1;
        gtk_widget_size_allocate(GTK_WIDGET(w.view), &shorter);
        gtk_widget_queue_resize(GTK_WIDGET(w.view));
    });
}

Result<void> GtkShell::set_keyboard_focus(const std::string& label, bool take) {
    return impl_->with_window(label, [take](WindowRecord& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
        Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        const ::Window own = gdk_x11_window_get_xid(gdk);
        if (take) {
            // The window manager leaves a window that does not take the keyboard alone, so
            // the focus is set on it directly (it is on top and shown).
            gtk_window_set_accept_focus(GTK_WINDOW(w.window), TRUE);
            ::Window had = 0;
            int revert = 0;
            XGetInputFocus(dpy, &had, &revert);
            if (had != own && had > PointerRoot) w.focus_before = had;
            XSetInputFocus(dpy, own, RevertToPointerRoot, CurrentTime);
            XFlush(dpy);
            return;
        }
        gtk_window_set_accept_focus(GTK_WINDOW(w.window), w.state.options.focus ? TRUE : FALSE);
        ::Window now = 0;
        int revert = 0;
        XGetInputFocus(dpy, &now, &revert);
        if (now == own && w.focus_before != 0) {
            // The window that had the keyboard may be gone: its error is passed over.
            gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
            XSetInputFocus(dpy, static_cast<::Window>(w.focus_before), RevertToPointerRoot, CurrentTime);
            XSync(dpy, False);
            if (gdk_x11_display_error_trap_pop(gdk_window_get_display(gdk)) != 0)
                XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
            XFlush(dpy);
        }
        w.focus_before = 0;
    });
}

void GtkShell::set_dark_theme(std::optional<bool> dark) {
    std::weak_ptr<Impl> weak = impl_;
    impl_->post([weak, dark] {
        auto self = weak.lock();
        GtkSettings* gtk = gtk_settings_get_default();
        if (!self || gtk == nullptr) return;
        if (!self->desktop_prefers_dark) {
            gboolean own = FALSE;
            g_object_get(gtk, "gtk-application-prefer-dark-theme", &own, nullptr);
            self->desktop_prefers_dark = own == TRUE;
        }
        const bool want = dark.value_or(*self->desktop_prefers_dark);
        g_object_set(gtk, "gtk-application-prefer-dark-theme", want ? TRUE : FALSE, nullptr);
    });
}

bool GtkShell::desktop_composited() const {
    if (impl_->on_ui()) {
        GdkScreen* screen = gdk_screen_get_default();
        return screen != nullptr && gdk_screen_is_composited(screen);
    }
    auto answer = impl_->on_ui_thread_wait<bool>([]() -> Result<bool> {
        GdkScreen* screen = gdk_screen_get_default();
        return screen != nullptr && gdk_screen_is_composited(screen);
    });
    return answer.value_or(false);
}

Result<void> GtkShell::navigate(const std::string& label, const std::string& url) {
    Impl* impl = impl_.get();
    return impl->with_window(label, [impl, url](WindowRecord& w) {
        webkit_web_view_load_uri(w.view, impl->page_uri(url).c_str());
        std::lock_guard lock(impl->state_mu);
        w.state.options.url = url;
    });
}

bool GtkShell::emit(const std::optional<std::string>& target, const std::string& event, const Json& payload) {
    return impl_->send_event(target, event, payload);
}

namespace {

DialogAnswer run_dialog(const DialogRequest& request, GtkWindow* parent) {
    DialogAnswer answer;
    if (request.kind == DialogRequest::Kind::Message || request.kind == DialogRequest::Kind::Confirm ||
        request.kind == DialogRequest::Kind::YesNoCancel) {
        const bool message = request.kind == DialogRequest::Kind::Message;
        GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   message ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                                   message ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s",
                                                   request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        if (request.kind == DialogRequest::Kind::YesNoCancel) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
        }
        if (!message) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO);
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES);
        }
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        answer.accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        answer.choice = response == GTK_RESPONSE_YES  ? DialogChoice::Yes
                        : response == GTK_RESPONSE_NO ? DialogChoice::No
                                                      : DialogChoice::Cancel;
        if (request.kind == DialogRequest::Kind::Confirm && answer.choice == DialogChoice::Cancel) {
            answer.choice = DialogChoice::No;
        }
        return answer;
    }
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (request.kind == DialogRequest::Kind::SaveFile) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    } else if (request.kind == DialogRequest::Kind::PickFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_path.empty()) {
        const std::filesystem::path p(request.default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
    }
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = files; it != nullptr; it = it->next) {
            answer.paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
        answer.accepted = !answer.paths.empty();
        answer.choice = DialogChoice::Yes;
    }
    gtk_widget_destroy(dialog);
    return answer;
}

}  // namespace

DialogAnswer GtkShell::show_dialog(const DialogRequest& request) {
    Impl* impl = impl_.get();
    auto run = [impl, request] {
        GtkWindow* parent = nullptr;
        {
            std::lock_guard lock(impl->state_mu);
            for (auto& [label, w] : impl->windows) {
                if (w->state.focused && w->state.visible) parent = GTK_WINDOW(w->window);
            }
        }
        logger()->info("[Shell] dialog '{}'", request.title);
        return run_dialog(request, parent);
    };
    if (impl->on_ui()) return run();
    auto promise = std::make_shared<std::promise<DialogAnswer>>();
    auto future = promise->get_future();
    impl->post([promise, run] { promise->set_value(run()); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return DialogAnswer{};
    }
}

void GtkShell::post_to_ui(std::function<void()> work) { impl_->post(std::move(work)); }

bool GtkShell::on_ui_thread() const { return impl_->on_ui(); }

int GtkShell::run_event_loop() {
    impl_->loop_running.store(true);
    g_main_loop_run(impl_->loop);
    impl_->loop_running.store(false);
    const int code = impl_->exit_code.load();
    logger()->info("[Shell] event loop ended with code {}", code);
    return code;
}

void GtkShell::request_exit(int code) {
    impl_->exit_code.store(code);
    std::weak_ptr<Impl> weak = impl_;
    impl_->post([weak] {
        if (auto self = weak.lock()) g_main_loop_quit(self->loop);
    });
}

Result<std::filesystem::path> GtkShell::start_page_bridge(const std::filesystem::path& socket_path) {
    std::weak_ptr<Impl> weak = impl_;
    detail::PageBridgeHooks hooks;
    hooks.window_exists = [weak](const std::string& label) {
        auto self = weak.lock();
        if (!self) return false;
        std::lock_guard l(self->state_mu);
        return self->windows.contains(label);
    };
    hooks.page_attached = [](const std::string&) {};  // the window's own page reports loading
    hooks.invoke = detail::page_bridge_invoke(weak);
    return impl_->start_bridge(socket_path, std::move(hooks));
}

void GtkShell::stop_page_bridge() { impl_->stop_bridge(); }

void GtkShell::evaluate_page_script(const std::string& label, const std::string& script,
                                    std::function<void(Result<Json>)> done) {
    auto once = std::make_shared<detail::ReplyOnce>();
    once->reply = std::move(done);
    once->command = "page script";
    auto ran = impl_->with_window(label, [script, once](WindowRecord& w) {
        auto* holder = new std::shared_ptr<detail::ReplyOnce>(once);
        webkit_web_view_evaluate_javascript(
            w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<detail::ReplyOnce>> reply(
                    static_cast<std::shared_ptr<detail::ReplyOnce>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    (*reply)->send(fail("page script failed: {}", error != nullptr ? error->message : "unknown"));
                    if (error != nullptr) g_error_free(error);
                    return;
                }
                char* json = jsc_value_to_json(value, 0);
                g_object_unref(value);
                if (json == nullptr) return (*reply)->send(Json(nullptr));
                auto parsed = parse_json(json);
                g_free(json);
                (*reply)->send(std::move(parsed));
            },
            holder);
    });
    if (!ran) once->send(std::unexpected(ran.error()));
}

unsigned long GtkShell::native_window_id(const std::string& label) const {
    std::lock_guard lock(impl_->state_mu);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return 0;
    GdkWindow* gdk = gtk_widget_get_window(it->second->window);
    return gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

}  // namespace velkaro::platform
