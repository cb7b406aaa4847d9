// The desktop's windows on X11: the managed windows front first, docks and ordinary shown
// windows.
#include "platform/desktop_stage.h"
#include "platform/linux/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <optional>
#include <string>

namespace velkaro::platform {
namespace {

detail::LazyDisplay& connection() {
    static detail::LazyDisplay c;
    return c;
}

template <typename R, typename F>
R with_display(R fallback, F&& fn) {
    install_x_error_guard();
    auto& c = connection();
    std::lock_guard lock(c.m);
    c.open_once();
    if (!c.dpy) return fallback;
    R out = fn(c.dpy);
    XSync(c.dpy, False);
    return out;
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// The 32-bit items of a property (as longs, the way Xlib hands them out).
std::vector<unsigned long> property(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, atom(dpy, name), 0, 4096, False, type, &actual, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + n);
    }
    if (data) XFree(data);
    return out;
}

bool exists(Display* dpy, Window w) {
    XWindowAttributes at{};
    return w != 0 && XGetWindowAttributes(dpy, w, &at) != 0;
}

bool has_atom(Display* dpy, Window w, const char* prop, const char* value) {
    const Atom want = atom(dpy, value);
    for (auto a : property(dpy, w, prop, XA_ATOM))
        if (a == want) return true;
    return false;
}

bool minimized(Display* dpy, Window w) {
    const auto state = property(dpy, w, "WM_STATE", atom(dpy, "WM_STATE"));
    if (!state.empty() && state[0] == IconicState) return true;
    return has_atom(dpy, w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

bool titled(Display* dpy, Window w) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool named = false;
    if (XGetWindowProperty(dpy, w, atom(dpy, "_NET_WM_NAME"), 0, 1024, False, atom(dpy, "UTF8_STRING"), &actual,
                           &format, &n, &after, &data) == Success &&
        data && n > 0)
        named = std::string(reinterpret_cast<const char*>(data), n).find_first_not_of(" \t\r\n") != std::string::npos;
    if (data) XFree(data);
    if (named) return true;
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        named = std::string(name).find_first_not_of(" \t\r\n") != std::string::npos;
        XFree(name);
    }
    return named;
}

// A dialog of another managed window, which the window manager minimises and restores
// along with its owner. A window "transient for" the root window, for nothing, or for a
// window that is no managed client (a toolkit's hidden group leader, say) belongs to no
// window on screen: nothing takes it along.
bool owned_by_client(Display* dpy, Window w) {
    Window owner = 0;
    if (!XGetTransientForHint(dpy, w, &owner) || owner == 0 || owner == w || owner == DefaultRootWindow(dpy))
        return false;
    auto clients = property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", XA_WINDOW);
    if (clients.empty()) clients = property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    for (const auto c : clients)
        if (c == owner) return true;
    return false;
}

}  // namespace

std::vector<NativeWindow> managed_windows_front_first() {
    return with_display(std::vector<NativeWindow>{}, [](Display* dpy) {
        const Window root = DefaultRootWindow(dpy);
        auto list = property(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        if (list.empty()) list = property(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW);
        return std::vector<NativeWindow>(list.rbegin(), list.rend());  // stacking order is bottom to top
    });
}

bool is_dock_window(NativeWindow w) {
    return with_display(false, [w](Display* dpy) {
        return exists(dpy, w) && has_atom(dpy, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
    });
}

bool is_ordinary_shown_window(NativeWindow w) {
    return with_display(false, [w](Display* dpy) {
        XWindowAttributes at{};
        if (w == 0 || !XGetWindowAttributes(dpy, w, &at) || at.map_state != IsViewable) return false;
        if (minimized(dpy, w)) return false;
        if (owned_by_client(dpy, w)) return false;
        // A dialog with no owner on screen is a program's window of its own (a message
        // box, a parentless GTK or Qt dialog); tool windows, menus and the like are not.
        const auto types = property(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        if (!types.empty() && types[0] != atom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL") &&
            types[0] != atom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG"))
            return false;
        return titled(dpy, w);
    });
}

bool window_exists(NativeWindow w) {
    return with_display(false, [w](Display* dpy) { return exists(dpy, w); });
}

bool window_minimized(NativeWindow w) {
    return with_display(false, [w](Display* dpy) { return exists(dpy, w) && minimized(dpy, w); });
}

void minimize_window(NativeWindow w) {
    with_display(0, [w](Display* dpy) { return exists(dpy, w) ? XIconifyWindow(dpy, w, DefaultScreen(dpy)) : 0; });
}

void restore_window(NativeWindow w) {
    with_display(0, [w](Display* dpy) {
        if (!exists(dpy, w)) return 0;
        XMapWindow(dpy, w);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(dpy, "_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // a request from a pager-like tool
        e.xclient.data.l[1] = CurrentTime;
        return static_cast<int>(XSendEvent(dpy, DefaultRootWindow(dpy), False,
                                           SubstructureRedirectMask | SubstructureNotifyMask, &e));
    });
}

void hide_window(NativeWindow w) {
    with_display(0, [w](Display* dpy) { return exists(dpy, w) ? XWithdrawWindow(dpy, w, DefaultScreen(dpy)) : 0; });
}

void show_window(NativeWindow w) {
    with_display(0, [w](Display* dpy) { return exists(dpy, w) ? XMapWindow(dpy, w) : 0; });
}

}  // namespace velkaro::platform
