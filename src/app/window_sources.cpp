// The desktop's top-level windows as capture sources, and the window facts the fullscreen
// detector needs.
#include "app/window_sources.h"
#include "kernel/command_names.h"
#include "platform/display_loss.h"

#include <algorithm>
#include <cstring>

#include "app/editor_handover.h"
#include "kernel/commands.h"
#include "platform/screen_capture.h"
#include "util/log.h"
#include "util/text.h"

// Last: Xlib defines macros (None, Status, ...) that clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velkaro::app {

namespace {

auto windows_log() { return log_for("window_list"); }

struct DisplayHandle {
    Display* dpy = nullptr;
    DisplayHandle() {
        platform::install_x_error_guard();
        dpy = XOpenDisplay(nullptr);
        platform::survive_display_loss(dpy);  // calls fail after a loss, the thread goes on
    }
    ~DisplayHandle() {
        if (dpy) platform::close_display(dpy);
    }
};

// One property's items (format 8, 32) or nothing.
template <typename T>
std::vector<T> property(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<T> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(dpy, name, False);
    if (XGetWindowProperty(dpy, w, atom, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) != Success)
        return out;
    if (data && actual != 0) {
        if (format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);  // format 32 arrives as longs
            for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
        } else if (format == 8) {
            for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(data[i]));
        }
    }
    if (data) XFree(data);
    return out;
}

std::string text_property(Display* dpy, Window w, const char* name, Atom type) {
    auto bytes = property<unsigned char>(dpy, w, name, type);
    return decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool has_atom(const std::vector<Atom>& list, Display* dpy, const char* name) {
    const Atom a = XInternAtom(dpy, name, False);
    return std::find(list.begin(), list.end(), a) != list.end();
}

DesktopWindow describe(Display* dpy, Window w) {
    DesktopWindow d;
    d.window = w;
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    d.title = text_property(dpy, w, "_NET_WM_NAME", utf8);
    if (d.title.empty()) d.title = text_property(dpy, w, "WM_NAME", AnyPropertyType);
    {
        // WM_CLASS: "instance\0class\0".
        auto raw = property<char>(dpy, w, "WM_CLASS", XA_STRING);
        std::string both(raw.begin(), raw.end());
        const auto nul = both.find('\0');
        if (nul != std::string::npos) {
            std::string cls = both.substr(nul + 1);
            if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
            d.wm_class = decode_utf8_lossy(cls);
        }
    }
    if (auto pid = property<std::uint32_t>(dpy, w, "_NET_WM_PID", XA_CARDINAL); !pid.empty()) d.pid = pid.front();
    XWindowAttributes at{};
    if (XGetWindowAttributes(dpy, w, &at)) d.viewable = at.map_state == IsViewable;
    const auto types = property<Atom>(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    const auto states = property<Atom>(dpy, w, "_NET_WM_STATE", XA_ATOM);
    d.desktop_or_dock = has_atom(types, dpy, "_NET_WM_WINDOW_TYPE_DESKTOP") || has_atom(types, dpy, "_NET_WM_WINDOW_TYPE_DOCK");
    d.tool = d.desktop_or_dock;
    for (const char* t : {"_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_MENU",
                          "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                          "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                          "_NET_WM_WINDOW_TYPE_NOTIFICATION"})
        d.tool = d.tool || has_atom(types, dpy, t);
    d.tool = d.tool || has_atom(states, dpy, "_NET_WM_STATE_SKIP_TASKBAR");
    // The outer frame: the ancestor that is a direct child of the root window.
    Window frame = w, root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    for (int depth = 0; depth < 16; ++depth) {
        if (!XQueryTree(dpy, frame, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        children = nullptr;
        if (parent == root || parent == 0) break;
        frame = parent;
    }
    Window child = 0;
    int rx = 0, ry = 0;
    XWindowAttributes fa{};
    if (XGetWindowAttributes(dpy, frame, &fa) && XTranslateCoordinates(dpy, frame, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child)) {
        d.x = rx - fa.border_width;
        d.y = ry - fa.border_width;
        d.width = fa.width + 2 * fa.border_width;
        d.height = fa.height + 2 * fa.border_width;
    }
    return d;
}

}  // namespace

Json to_json(const WindowSource& w) {
    return Json{{"id", w.id}, {"name", w.name}, {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}};
}

std::vector<DesktopWindow> list_desktop_windows() {
    DisplayHandle d;
    if (!d.dpy) return {};
    const Window root = DefaultRootWindow(d.dpy);
    auto stacking = property<Window>(d.dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (stacking.empty()) stacking = property<Window>(d.dpy, root, "_NET_CLIENT_LIST", XA_WINDOW);
    std::vector<DesktopWindow> out;
    // The stacking list runs bottom to top.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) out.push_back(describe(d.dpy, *it));
    return out;
}

std::optional<DesktopWindow> active_desktop_window() {
    DisplayHandle d;
    if (!d.dpy) return std::nullopt;
    auto active = property<Window>(d.dpy, DefaultRootWindow(d.dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active.front() == 0) return std::nullopt;
    return describe(d.dpy, active.front());
}

std::optional<std::pair<int, int>> primary_screen_size() {
    const auto r = platform::primary_output_rect();
    if (r.width == 0 || r.height == 0) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(r.width), static_cast<int>(r.height)};
}

std::vector<WindowSource> window_sources_from(const std::vector<DesktopWindow>& windows) {
    std::vector<WindowSource> out;
    for (const auto& w : windows) {
        if (!w.viewable || w.tool || w.title.empty() || trim_unicode_space(w.title).empty()) continue;
        if (w.title.starts_with("Velkaro") || w.title == "Region Selector") continue;
        if (w.width <= 0 || w.height <= 0 || w.x < -9999 || w.y < -9999) continue;
        out.push_back({fmt::format("{}:{}", static_cast<long>(w.window), w.pid), w.title, w.x, w.y, w.width, w.height});
    }
    std::stable_sort(out.begin(), out.end(), [](const WindowSource& a, const WindowSource& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](char l, char r) { return static_cast<unsigned char>(l) < static_cast<unsigned char>(r); });
    });
    return out;
}

std::vector<WindowSource> list_window_sources() {
    auto out = window_sources_from(list_desktop_windows());
    if (windows_log()->should_log(spdlog::level::info)) {
        for (const auto& w : out)
            windows_log()->info("[Windows] '{}' id={} at ({},{}) {}x{}", w.name, w.id, w.x, w.y, w.width, w.height);
        windows_log()->info("[Windows] Found {} visible windows", out.size());
    }
    return out;
}

void register_window_sources_commands() {
    (void)register_command({cmd::get_window_sources, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
                                Json out = Json::array();
                                for (const auto& w : list_window_sources()) out.push_back(to_json(w));
                                return out;
                            }});
}

}  // namespace velkaro::app
