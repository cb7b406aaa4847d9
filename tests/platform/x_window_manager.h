// Waiting for a window manager on a test's X server (openbox in the tests): window lists,
// minimising and fullscreen need one. Include it after other headers: X11's macros.
#pragma once

#include <chrono>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velkaro::platform::test_support {

// True once a window manager announces itself on `dpy` (_NET_SUPPORTING_WM_CHECK on the
// root window), false if none has after about 5 s.
inline bool wait_for_window_manager(Display* dpy) {
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 250; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
        if (data) XFree(data);
        if (count > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace velkaro::platform::test_support
