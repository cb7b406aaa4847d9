// Waiting for a window manager on a test's X server (openbox in the tests): window lists,
// minimising and fullscreen need one; and test windows named as programs name theirs.
// Include it after other headers: X11's macros.
#pragma once

#include <chrono>
#include <string>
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

// Gives a test window what a program's window carries for the window lists: its title
// (_NET_WM_NAME in UTF-8, left unset when empty), its process id (_NET_WM_PID) and, where
// given, its window type (an atom's name, such as "_NET_WM_WINDOW_TYPE_DOCK").
inline void name_window(Display* dpy, Window w, const std::string& title, unsigned long pid, const char* type = nullptr) {
    if (!title.empty()) {
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (type) {
        Atom t = XInternAtom(dpy, type, False);
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
    }
}

}  // namespace velkaro::platform::test_support
