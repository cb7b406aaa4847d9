// Overlay windows on X11: click-through, always on top, with their picture, shape and the
// compositor check.
#include "platform/overlay_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <vector>

#include "util/log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include "platform/linux/x_display.h"

namespace velkaro::platform {

struct OverlayWindow::Impl {
    Display* dpy = nullptr;
    Window win = 0;
    Visual* visual = nullptr;
    int depth = 24;
    bool argb = false;
    GC gc = nullptr;
    std::uint32_t w = 0, h = 0;
    bool mapped = false;
    bool pointer_hidden = false;
    bool kept_out = false;

    ~Impl() {
        if (kept_out) keep_out_of_recordings(win, false);
        if (dpy) {
            if (gc) XFreeGC(dpy, gc);
            if (win) XDestroyWindow(dpy, win);
            platform::close_display(dpy);
        }
    }
};

namespace {

bool compositor_running(Display* dpy) {
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(dpy));
    Atom a = XInternAtom(dpy, name, False);
    return XGetSelectionOwner(dpy, a) != None;
}

}  // namespace

Result<std::unique_ptr<OverlayWindow>> OverlayWindow::create(const std::string& title, std::uint32_t width, std::uint32_t height) {
    auto impl = std::make_unique<Impl>();
    impl->dpy = detail::open_surviving_display();
    if (!impl->dpy) return fail_text("cannot open the X display");
    Display* dpy = impl->dpy;
    const int screen = DefaultScreen(dpy);
    impl->w = std::max<std::uint32_t>(width, 1);
    impl->h = std::max<std::uint32_t>(height, 1);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
    XVisualInfo vi{};
    if (compositor_running(dpy) && XMatchVisualInfo(dpy, screen, 32, TrueColor, &vi)) {
        impl->argb = true;
        impl->visual = vi.visual;
        impl->depth = 32;
        attrs.colormap = XCreateColormap(dpy, RootWindow(dpy, screen), vi.visual, AllocNone);
        mask |= CWColormap;
    } else {
        impl->visual = DefaultVisual(dpy, screen);
        impl->depth = DefaultDepth(dpy, screen);
    }
    impl->win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, impl->w, impl->h, 0, impl->depth, InputOutput, impl->visual,
                              mask, &attrs);
    XStoreName(dpy, impl->win, title.c_str());
    // Click-through: an empty input region.
    XShapeCombineRectangles(dpy, impl->win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Never focused, above everything.
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy, impl->win, &hints);
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False), above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(dpy, impl->win, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
    // Nothing shows until a picture is set.
    XShapeCombineRectangles(dpy, impl->win, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    impl->gc = XCreateGC(dpy, impl->win, 0, nullptr);
    XSync(dpy, False);
    return std::unique_ptr<OverlayWindow>(new OverlayWindow(std::move(impl)));
}

OverlayWindow::OverlayWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::set_picture(const BgraFrame& pic) {
    Impl& m = *impl_;
    const std::uint32_t w = std::min(pic.width, m.w), h = std::min(pic.height, m.h);
    if (w == 0 || h == 0 || pic.pixels.size() < std::size_t{pic.width} * pic.height * 4) return;
    // Pixels: premultiplied for an ARGB visual, opaque otherwise.
    char* data = static_cast<char*>(std::malloc(std::size_t{w} * h * 4));
    if (!data) return;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = pic.pixels.data() + (std::size_t{y} * pic.width + x) * 4;
            auto* d = reinterpret_cast<std::uint8_t*>(data) + (std::size_t{y} * w + x) * 4;
            const unsigned a = m.argb ? s[3] : 255;
            d[0] = static_cast<std::uint8_t>(s[0] * a / 255);
            d[1] = static_cast<std::uint8_t>(s[1] * a / 255);
            d[2] = static_cast<std::uint8_t>(s[2] * a / 255);
            d[3] = static_cast<std::uint8_t>(a);
        }
    XImage* img = XCreateImage(m.dpy, m.visual, m.depth, ZPixmap, 0, data, w, h, 32, 0);
    if (!img) {
        std::free(data);
        return;
    }
    // The picture becomes the window's background, so the server repaints it itself
    // whenever the window is exposed.
    Pixmap pm = XCreatePixmap(m.dpy, m.win, w, h, static_cast<unsigned>(m.depth));
    XPutImage(m.dpy, pm, m.gc, img, 0, 0, 0, 0, w, h);
    XDestroyImage(img);  // frees data
    XSetWindowBackgroundPixmap(m.dpy, m.win, pm);
    XFreePixmap(m.dpy, pm);
    XClearWindow(m.dpy, m.win);
    if (!m.argb) {
        // Without a compositor the shape keeps only the drawn pixels: runs of alpha > 0.
        std::vector<XRectangle> rects;
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint32_t x = 0;
            while (x < w) {
                while (x < w && pic.pixels[(std::size_t{y} * pic.width + x) * 4 + 3] == 0) ++x;
                const std::uint32_t start = x;
                while (x < w && pic.pixels[(std::size_t{y} * pic.width + x) * 4 + 3] != 0) ++x;
                if (x > start)
                    rects.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
            }
        }
        XShapeCombineRectangles(m.dpy, m.win, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet, YXBanded);
    }
    XFlush(m.dpy);
}

void OverlayWindow::move(int x, int y) {
    XMoveWindow(impl_->dpy, impl_->win, x, y);
    XRaiseWindow(impl_->dpy, impl_->win);
    XFlush(impl_->dpy);
}

void OverlayWindow::resize(std::uint32_t width, std::uint32_t height) {
    impl_->w = std::max<std::uint32_t>(width, 1);
    impl_->h = std::max<std::uint32_t>(height, 1);
    XResizeWindow(impl_->dpy, impl_->win, impl_->w, impl_->h);
    XFlush(impl_->dpy);
}

void OverlayWindow::show() {
    if (!impl_->mapped) XMapRaised(impl_->dpy, impl_->win);
    impl_->mapped = true;
    XSync(impl_->dpy, False);
}

void OverlayWindow::hide() {
    if (impl_->mapped) XUnmapWindow(impl_->dpy, impl_->win);
    impl_->mapped = false;
    XSync(impl_->dpy, False);
}

bool OverlayWindow::exclude_from_capture() {
    keep_out_of_recordings(impl_->win, true);
    impl_->kept_out = true;
    log_for("overlay")->info("[Overlay] left out of this program's recordings; X11 cannot keep it out of other programs' captures");
    return false;
}

void OverlayWindow::hide_system_pointer(bool hide) {
    if (hide == impl_->pointer_hidden) return;
    Window root = DefaultRootWindow(impl_->dpy);
    if (hide) XFixesHideCursor(impl_->dpy, root);
    else XFixesShowCursor(impl_->dpy, root);
    impl_->pointer_hidden = hide;
    XSync(impl_->dpy, False);
}

unsigned long OverlayWindow::native() const { return impl_->win; }
bool OverlayWindow::composited() const { return impl_->argb; }

}  // namespace velkaro::platform
