// The screen size and the idle time, asked of X11.
#include "settings/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velkaro::settings::x11 {

std::optional<std::pair<int, int>> screen_size() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const int screen = DefaultScreen(display);
    std::pair<int, int> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
    XCloseDisplay(display);
    return size;
}

std::optional<std::uint64_t> idle_ms() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    std::optional<std::uint64_t> out;
    int event_base = 0, error_base = 0;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) out = info->idle;
            XFree(info);
        }
    }
    XCloseDisplay(display);
    return out;
}

}  // namespace velkaro::settings::x11
