#include "test_support.h"

#include <X11/Xlib.h>

#include <tuple>
#include <utility>

namespace velkaro::capture::test {

namespace {

// A connection of its own with an override-redirect window of one colour on it, shown
// (`before_map` told its id first); {nullptr, 0} without a display.
std::pair<Display*, Window> open_window(int x, int y, unsigned w, unsigned h, unsigned long rgb,
                                        const std::function<void(unsigned long)>& before_map = {}) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {nullptr, 0};
    XSetWindowAttributes at{};
    at.override_redirect = True;
    at.background_pixel = rgb;
    const Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &at);
    if (before_map) before_map(win);
    XMapRaised(d, win);
    XSync(d, False);
    return {d, win};
}

// The whole window in `rgb`, on the screen once this returns.
void repaint(void* dpy, unsigned long win, unsigned long rgb) {
    auto* d = static_cast<Display*>(dpy);
    XSetWindowBackground(d, win, rgb);
    XClearWindow(d, win);
    XSync(d, False);
}

void close_window(void* dpy, unsigned long win) {
    auto* d = static_cast<Display*>(dpy);
    if (!d) return;
    if (win) XDestroyWindow(d, win);
    XCloseDisplay(d);
}

}  // namespace

SolidWindow::SolidWindow(int x, int y, unsigned w, unsigned h, unsigned long rgb,
                         const std::function<void(unsigned long)>& before_map) {
    std::tie(dpy, win) = open_window(x, y, w, h, rgb, before_map);
    if (!dpy) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void SolidWindow::fill(unsigned long rgb) {
    repaint(dpy, win, rgb);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void SolidWindow::move(int x, int y) {
    auto* d = static_cast<Display*>(dpy);
    XMoveWindow(d, win, x, y);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

SolidWindow::~SolidWindow() { close_window(dpy, win); }

RepaintedWindow::RepaintedWindow(int x, int y, unsigned w, unsigned h, unsigned long rgb,
                                 std::function<void(RepaintedWindow&, unsigned long)> step) {
    std::tie(dpy, win) = open_window(x, y, w, h, rgb);
    if (!dpy) return;
    painter_ = std::thread([this, step = std::move(step)] {
        for (unsigned long k = 0; run_; ++k) step(*this, k);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void RepaintedWindow::paint(unsigned long rgb) { repaint(dpy, win, rgb); }

RepaintedWindow::~RepaintedWindow() {
    run_ = false;
    if (painter_.joinable()) painter_.join();
    close_window(dpy, win);
}

}  // namespace velkaro::capture::test
