// The graphical shell on GTK and WebKitGTK: its start, the window calls, the UI thread's
// queue, dialogs and the page bridge. The shell's state with its window and page code is
// in gtk_shell_impl.h, the tray in gtk_tray.cpp.
#include "platform/gtk/gtk_shell_impl.h"
#include "platform/process.h"

namespace velkaro::platform {

static_assert(kMaxPageMessageBytes == detail::kMaxRequestLineBytes, "pages and the page bridge share one limit");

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
    // The chooser opens in a real folder: the one asked for, the folder of the file asked
    // for, else the home folder. Left to itself GTK shows its recent files, where a folder
    // chooser's Select stays greyed until the person finds a folder some other way.
    std::filesystem::path start, name;
    if (!request.default_path.empty()) {
        const std::filesystem::path p(request.default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            start = p;
        } else {
            if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) start = p.parent_path();
            name = p.filename();
        }
    }
    if (start.empty()) {
        if (const char* home = g_get_home_dir(); home != nullptr && *home) start = home;
    }
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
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
