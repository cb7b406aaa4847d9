// The desktop as a compositing manager paints it where no window shows, for the grabs that
// paint the places of the windows they leave out. With a compositor the root window's
// pixels are its picture of the whole screen, every window in it: a copy of them is never
// the desktop alone.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "platform/screen_capture.h"

namespace velkaro::platform::detail {

// Whether a compositing manager draws the screen `dpy` shows (it owns the screen's
// _NET_WM_CM_S<n> selection).
bool compositor_draws(Display* dpy);

// A viewable top-level window with its outer rectangle on the screen.
struct TopLevelWindow {
    Window win = 0;
    long x = 0, y = 0, w = 0, h = 0;
    Visual* visual = nullptr;
};

// The pixel value (of the root's visual) the screen shows inside `area` where nothing but
// the desktop shows: points that no window covers, or only windows clear there (outside
// their shape, or of no alpha in their own pixels), of `tops` (bottom to top). The value
// seen most among a few such points; nothing when no point of the area is bare.
std::optional<unsigned long> bare_desktop_pixel(Display* dpy, Window root, const ScreenRect& area,
                                                const std::vector<TopLevelWindow>& tops);

}  // namespace velkaro::platform::detail
