// The GTK shell's windows and their pages: each window a GTK window holding one web view,
// made with its page's bridge and its signals (size, place, state, focus, the page's
// loads, title and navigation), taken away again, cut to its shape on a desktop without
// a compositing manager.
#include "platform/gtk/gtk_windows.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/thread_priority.h"
#include "platform/gtk/gtk_page_messages.h"

namespace velkaro::platform {

namespace {

// Addresses a link may hand to the system's opener: web, mail and phone addresses.
bool opens_outside(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (address.starts_with(scheme)) return true;
    return false;
}

// A window destroyed from outside (another X client destroyed it, as `xdotool
// windowclose` does): GTK destroys the widgets that lost their window. The record goes
// with them as for a window the program closed; the program hears of a destroyed window.
// A window the program drops itself is gone from the records before this runs.
void on_destroy(GtkWidget* widget, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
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
    gtk::detach_page_messages(rec->content);
    g_object_unref(rec->content);
    self->close_bridge_window(d->label);
    self->notify(WindowEvent::Kind::Destroyed, d->label);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
    if (auto self = d->impl.lock()) self->notify(WindowEvent::Kind::CloseRequested, d->label);
    return TRUE;  // the application decides
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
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

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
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

void on_map_changed(GtkWidget* widget, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
    auto self = d->impl.lock();
    if (!self) return;
    std::lock_guard lock(self->state_mu);
    auto it = self->windows.find(d->label);
    if (it != self->windows.end()) it->second->state.visible = gtk_widget_get_mapped(widget);
}

void on_realize(GtkWidget*, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
    if (auto self = d->impl.lock()) {
        if (WindowRecord* w = self->find(d->label)) gtk::apply_input_shape(*w);
    }
}

// Shown again after it was hidden, a window is put in a new frame by the window
// manager, which takes its input shape from the client only as the client sets one: a
// click-through window would otherwise come back in a frame that takes every click
// over it. Once the window is on the screen, its input shape is set again.
gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
    if (auto self = d->impl.lock()) {
        if (WindowRecord* w = self->find(d->label); w && w->state.ignore_cursor_events) gtk::apply_input_shape(*w);
    }
    return FALSE;
}

// The pages' scripts run on the main threads of the web processes, which this process
// starts: each is put a little ahead of ordinary work once, as the UI thread is, so
// that a busy machine (an export, a build) does not hold the pages' answers (an agent's
// call goes through the UI thread, the page and back). Where the system allows it.
void raise_web_processes(GtkShell::Impl& impl) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (int pid = 0; children >> pid;) {
            if (pid <= 0 || impl.raised_web_processes.contains(pid)) continue;
            std::ifstream cmdline(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
            std::string program;
            std::getline(cmdline, program, '\0');
            if (!program.ends_with("WebKitWebProcess")) continue;
            impl.raised_web_processes.insert(pid);
            const auto raised = raise_process_main_thread_for_requests(pid);
            logger()->info("[Shell] web process {} scheduling: {}", pid, raised.how);
        }
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* d = static_cast<WindowSignal*>(data);
    if (auto self = d->impl.lock()) {
        raise_web_processes(*self);
        self->notify(WindowEvent::Kind::PageLoaded, d->label);
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
    logger()->error("[Shell] the page of window '{}' ended ({})", d->label,
                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    if (auto self = d->impl.lock()) self->notify(WindowEvent::Kind::PageEnded, d->label);
}

// The web view's own menu (Back, Forward, Stop, Reload) means nothing in the program's
// pages; a text field or a selection keeps its Cut, Copy and Paste.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (hit && (webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit)))
        return FALSE;
    return TRUE;
}

// A window that follows its page's title takes each title the page sets.
void on_title_changed(GObject* view, GParamSpec*, gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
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
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* d = static_cast<WindowSignal*>(data);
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

// The visual of a see-through window: with alpha where a compositing manager blends it;
// without one the X server would show such a window through a copy of its own, where
// what a larger shape newly shows is black until that copy catches up (a moment after
// the window has drawn there), so an opaque one, whose newly shown pieces keep the
// desktop's pixels until the window draws them.
GdkVisual* see_through_visual(GdkScreen* screen) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    return rgba != nullptr && gdk_screen_is_composited(screen) ? rgba : gdk_screen_get_system_visual(screen);
}

// A see-through window made again on the visual the desktop now wants (a realized
// window keeps the visual it was made with); it comes back where it was.
void follow_visual(WindowRecord& w) {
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
void on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<GtkShell::Impl>*>(data);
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
        gtk::apply_input_shape(*w);
    }
    (void)gtk::send_event(*self, std::nullopt, "desktop-composited-changed", composited);
}

bool own_web_process(const GtkShell::Impl& impl, const std::string& label) {
    const auto& own = impl.options.own_web_process;
    return std::find(own.begin(), own.end(), label) != own.end();
}

// The view of the first open window whose page is in the shared web process; none
// before the first such window.
WebKitWebView* shared_process_view(GtkShell::Impl& impl) {
    std::lock_guard lock(impl.state_mu);
    for (const auto& label : impl.order) {
        auto it = impl.windows.find(label);
        if (it != impl.windows.end() && it->second->view != nullptr && !it->second->closing && !own_web_process(impl, label))
            return it->second->view;
    }
    return nullptr;
}

}  // namespace

namespace gtk {

// Click-through: an empty input shape (XShape input region); GTK keeps it across
// resizes and re-applies it when the window is realized again. The bounding shape
// keeps what the page asked to show (WindowShape). Without a compositing manager a
// transparent window cannot be see-through, so by default (Auto) a click-through
// overlay is cut away whole and covers nothing of the desktop. With one, a page still
// cuts its window down: WebKit draws a see-through page's changes over what its view
// held (it does not clear), so what the page took away would stay on the screen. The
// server has the shapes before this returns: a screen grab that follows sees the
// desktop as the shapes leave it.
void apply_input_shape(WindowRecord& w) {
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

std::string page_uri(const GtkShell::Impl& impl, const std::string& url) {
    if (url.find("://") != std::string::npos || url.starts_with("about:")) return url;
    std::string_view path = url;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return impl.options.scheme + "://localhost/" + std::string(path);
}

void follow_compositing(const std::shared_ptr<GtkShell::Impl>& impl) {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return;
    auto* weak = new std::weak_ptr<GtkShell::Impl>(impl);
    g_signal_connect_data(screen, "composited-changed", G_CALLBACK(&on_composited_changed), weak,
                          [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<GtkShell::Impl>*>(p); },
                          GConnectFlags{});
    logger()->info("[Shell] desktop {} a compositing manager", gdk_screen_is_composited(screen) ? "has" : "has no");
}

Result<void> build_window(GtkShell::Impl& impl, const WindowOptions& o) {
    {
        std::lock_guard lock(impl.state_mu);
        if (impl.windows.contains(o.label)) return fail("a window labelled \"{}\" already exists", o.label);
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
    attach_page_messages(impl, rec->content, o.label);

    auto data = [&impl, &o] { return new WindowSignal{impl.weak_from_this(), o.label}; };
    constexpr auto free_data = &WindowSignal::free;

    // The program's own pages play their media when the person's action asks for it,
    // also a moment later (after a seek, after a card, with the sound back on after a
    // sped-up stretch): playing with sound needs no fresh gesture in them.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The page joins the web process of a window that shares (see own_web_process); it
    // keeps its own content manager (its bridge) and settings. When that process ends,
    // every page in it is told and loads again.
    WebKitWebView* related = own_web_process(impl, o.label) ? nullptr : shared_process_view(impl);
    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", rec->content, "website-policies",
                                             policies, "related-view", related, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
    webkit_settings_set_enable_developer_extras(settings, impl.options.developer_tools);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VELKARO_PAGE_CONSOLE") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (o.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(rec->view, &clear);
    }
    g_signal_connect_data(rec->view, "load-changed", G_CALLBACK(&on_load_changed), data(), free_data, GConnectFlags{});
    g_signal_connect_data(rec->view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                          data(), free_data, GConnectFlags{});
    g_signal_connect_data(rec->view, "decide-policy", G_CALLBACK(&on_decide_policy), data(), free_data,
                          GConnectFlags{});
    g_signal_connect_data(rec->view, "context-menu", G_CALLBACK(&on_context_menu), nullptr, nullptr, GConnectFlags{});
    g_signal_connect_data(rec->view, "notify::title", G_CALLBACK(&on_title_changed), data(), free_data,
                          GConnectFlags{});
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(rec->view));
    gtk_widget_show(GTK_WIDGET(rec->view));

    g_signal_connect_data(window, "delete-event", G_CALLBACK(&on_delete), data(), free_data, GConnectFlags{});
    g_signal_connect_data(window, "destroy", G_CALLBACK(&on_destroy), data(), free_data, GConnectFlags{});
    g_signal_connect_data(window, "configure-event", G_CALLBACK(&on_configure), data(), free_data,
                          GConnectFlags{});
    g_signal_connect_data(window, "window-state-event", G_CALLBACK(&on_window_state), data(), free_data,
                          GConnectFlags{});
    g_signal_connect_data(window, "map", G_CALLBACK(&on_map_changed), data(), free_data, GConnectFlags{});
    g_signal_connect_data(window, "unmap", G_CALLBACK(&on_map_changed), data(), free_data, GConnectFlags{});
    g_signal_connect_data(window, "realize", G_CALLBACK(&on_realize), data(), free_data, G_CONNECT_AFTER);
    g_signal_connect_data(window, "map-event", G_CALLBACK(&on_map_event), data(), free_data, GConnectFlags{});

    WebKitWebView* view = rec->view;
    {
        std::lock_guard lock(impl.state_mu);
        impl.windows.emplace(o.label, std::move(rec));
        impl.order.push_back(o.label);
    }
    webkit_web_view_load_uri(view, page_uri(impl, o.url).c_str());
    if (o.visible) {
        gtk_widget_show(window);
        std::lock_guard lock(impl.state_mu);
        impl.windows[o.label]->state.visible = true;
    }
    logger()->info("[Shell] window '{}' created: {} ({}x{}, {})", o.label, o.url, o.width, o.height,
                   o.visible ? "visible" : "hidden");
    return {};
}

Result<void> drop_window(GtkShell::Impl& impl, const std::string& label) {
    std::unique_ptr<WindowRecord> rec;
    {
        std::lock_guard lock(impl.state_mu);
        auto it = impl.windows.find(label);
        if (it == impl.windows.end()) return no_window(label);
        rec = std::move(it->second);
        impl.windows.erase(it);
        std::erase(impl.order, label);
    }
    // The page's pending calls still get their answers (WebKit drops them with the
    // page); the window's signals stop here.
    detach_page_messages(rec->content);
    gtk_widget_destroy(rec->window);
    g_object_unref(rec->content);
    return {};
}

}  // namespace gtk

}  // namespace velkaro::platform
