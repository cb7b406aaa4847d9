// The graphical shell on GTK and WebKitGTK: its start, the window calls, the UI thread's
// queue and event loop. The shell's parts, each handed its state (gtk_shell_state.h): the
// windows and their pages (gtk_windows.cpp), the page messages and the app's scheme
// (gtk_page_messages.cpp), the dialogs (gtk_dialogs.cpp) and the tray (gtk_tray.cpp).
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process.h"
#include "platform/screen_capture.h"
#include "platform/thread_priority.h"
#include "platform/gtk/gtk_page_messages.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_windows.h"

// After the program's headers: X11's macros (None, Status, ...) would clash with them.
#include <gdk/gdkx.h>

namespace velkaro::platform {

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

// --- the UI queue and the window records -----------------------------------------------

gboolean drain_queue(gpointer data) {
    auto weak = static_cast<std::weak_ptr<GtkShell::Impl>*>(data);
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

}  // namespace

void GtkShell::Impl::post(std::function<void()> work) {
    std::lock_guard lock(queue_mu);
    queue.push_back(std::move(work));
    if (drain_scheduled) return;
    drain_scheduled = true;
    auto* weak = new std::weak_ptr<Impl>(weak_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &drain_queue, weak, [](gpointer p) { delete static_cast<std::weak_ptr<Impl>*>(p); });
}

Result<void> GtkShell::Impl::with_window(const std::string& label, std::function<void(WindowRecord&)> change) {
    return on_ui_thread_wait<void>([this, label, change]() -> Result<void> {
        WindowRecord* w = find(label);
        if (w == nullptr || w->closing) return no_window(label);
        change(*w);
        return {};
    });
}

WindowRecord* GtkShell::Impl::find(const std::string& label) {
    std::lock_guard lock(state_mu);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

void GtkShell::Impl::notify(WindowEvent::Kind kind, const std::string& label) {
    post(window_event_work(weak_from_this(), WindowEvent{kind, label}));
}

void GtkShell::Impl::invoke(const std::string& window, const std::string& command, Json args,
                            std::function<void(Result<Json>)> reply) {
    post(page_call_work(weak_from_this(), detail::make_page_call(window, command, std::move(args), std::move(reply))));
}

// --- the shell --------------------------------------------------------------------------

Result<std::unique_ptr<GtkShell>> GtkShell::create(GtkShellOptions options) {
    static std::once_flag scheme_once;
    // Software rendering: these machines have no GPU, and the DMA-BUF renderer needs one.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // No GL in this process: the windows are web views drawn in software (see above).
    ::setenv("GDK_GL", "disable", 0);
    ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node_for_pages().c_str(), 0);
    // The web processes start with at most two malloc arenas: glibc gives each of their
    // many threads an arena of its own, and each arena keeps the memory its thread freed
    // (some MB of an editor's process at rest). Only the engine's processes: the program's
    // own children keep the person's environment (FFmpeg's are given the same limit where
    // they are found, see media_io/ffmpeg_child.cpp).
    set_env_for_libraries("MALLOC_ARENA_MAX", "2");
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
        gtk::serve_app_scheme(context, impl);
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
    set_native_tray(gtk::make_native_tray(impl));
    gtk::follow_compositing(impl);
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
        for (const auto& label : labels) (void)gtk::drop_window(*impl_, label);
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
    return impl->on_ui_thread_wait<void>([impl, options] { return gtk::build_window(*impl, options); });
}

Result<void> GtkShell::destroy_window(const std::string& label) {
    Impl* impl = impl_.get();
    auto done = impl->on_ui_thread_wait<void>([impl, label] { return gtk::drop_window(*impl, label); });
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
        gtk::apply_input_shape(w);
    });
}

Result<void> GtkShell::set_window_shape(const std::string& label, const WindowShape& shape) {
    return impl_->with_window(label, [shape](WindowRecord& w) {
        w.shape = shape;
        gtk::apply_input_shape(w);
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

namespace {

// Whether the X window `w` is `top` or inside it: the toolkit hands the keyboard its
// window is given on to a child window of its own.
bool is_within(Display* dpy, ::Window w, ::Window top) {
    for (int up = 0; up < 8 && w > PointerRoot; ++up) {
        if (w == top) return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        w = parent;
    }
    return false;
}

}  // namespace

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
            if (had > PointerRoot && !is_within(dpy, had, own)) w.focus_before = had;
            XSetInputFocus(dpy, own, RevertToPointerRoot, CurrentTime);
            XFlush(dpy);
            return;
        }
        gtk_window_set_accept_focus(GTK_WINDOW(w.window), w.state.options.focus ? TRUE : FALSE);
        ::Window now = 0;
        int revert = 0;
        XGetInputFocus(dpy, &now, &revert);
        if (w.focus_before != 0 && is_within(dpy, now, own)) {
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

// The keys are held by an active grab rather than by the focus: a window that takes the
// focus is raised by the window manager (openbox keeps a focused window of the screen's
// size in its full-screen layer) over the notes and keystroke chips meant to show above it.
// The server lets a grab go by itself when its window is unmapped or destroyed.
Result<void> GtkShell::set_keyboard_grab(const std::string& label, bool hold) {
    int status = GrabSuccess;
    auto done = impl_->with_window(label, [hold, &status](WindowRecord& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
        Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        if (hold) {
            status = XGrabKeyboard(dpy, gdk_x11_window_get_xid(gdk), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        } else {
            XUngrabKeyboard(dpy, CurrentTime);
        }
        XFlush(dpy);
    });
    if (!done) return done;
    if (status != GrabSuccess) return fail("the keyboard is held by another program (grab status {})", status);
    return {};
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
        webkit_web_view_load_uri(w.view, gtk::page_uri(*impl, url).c_str());
        std::lock_guard lock(impl->state_mu);
        w.state.options.url = url;
    });
}

void GtkShell::post_to_ui(std::function<void()> work) { impl_->post(std::move(work)); }

bool GtkShell::on_ui_thread() const { return impl_->on_ui(); }

int GtkShell::run_event_loop() {
    // The UI thread relays the pages' calls and the agents' calls to the pages: a little
    // ahead of ordinary work where the system allows it (what it starts afterwards runs
    // at the ordinary level).
    const auto priority = raise_current_thread_for_requests();
    logger()->info("[Shell] UI thread scheduling: {}", priority.how);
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

unsigned long GtkShell::native_window_id(const std::string& label) const {
    std::lock_guard lock(impl_->state_mu);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return 0;
    GdkWindow* gdk = gtk_widget_get_window(it->second->window);
    return gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

}  // namespace velkaro::platform
