// X display connections: opened so that their thread carries on after the display is
// lost, and the one a module opens at its first use and then shares under a lock.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

#include "platform/display_loss.h"

namespace velkaro::platform::detail {

// A connection to $DISPLAY marked to survive a lost display (its calls fail after a loss,
// the thread goes on); null when there is no display.
inline Display* open_surviving_display() {
    Display* dpy = XOpenDisplay(nullptr);
    survive_display_loss(dpy);
    return dpy;
}

// A connection opened at its first use and shared under `m` from then on.
struct LazyDisplay {
    std::mutex m;
    Display* dpy = nullptr;
    bool tried = false;

    // With `m` held: opens the connection on the first call only, and says whether this
    // was that call.
    bool open_once() {
        if (tried) return false;
        tried = true;
        dpy = open_surviving_display();
        return true;
    }
};

}  // namespace velkaro::platform::detail
