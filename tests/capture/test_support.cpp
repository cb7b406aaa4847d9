#include "test_support.h"

#include <X11/Xlib.h>

namespace velkaro::capture::test {

SolidWindow::SolidWindow(int x, int y, unsigned w, unsigned h, unsigned long rgb,
                         const std::function<void(unsigned long)>& before_map) {
    Display* d = XOpenDisplay(nullptr);
    dpy = d;
    if (!d) return;
    XSetWindowAttributes at{};
    at.override_redirect = True;
    at.background_pixel = rgb;
    win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel, &at);
    if (before_map) before_map(win);
    XMapRaised(d, win);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void SolidWindow::fill(unsigned long rgb) {
    auto* d = static_cast<Display*>(dpy);
    XSetWindowBackground(d, win, rgb);
    XClearWindow(d, win);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void SolidWindow::move(int x, int y) {
    auto* d = static_cast<Display*>(dpy);
    XMoveWindow(d, win, x, y);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

SolidWindow::~SolidWindow() {
    auto* d = static_cast<Display*>(dpy);
    if (!d) return;
    if (win) XDestroyWindow(d, win);
    XCloseDisplay(d);
}

}  // namespace velkaro::capture::test
