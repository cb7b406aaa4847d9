// A desktop window on X11 for the GPU compositor: the virtual desktop, the pointer, and
// the Vulkan surface.
#include "platform/desktop_window.h"
#include "platform/linux/x_display.h"

#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/shape.h>

#include <vulkan/vulkan.h>
#include <vulkan/vulkan_xlib.h>

namespace velkaro::platform {

struct DesktopWindow::Impl {
    Display* dpy = nullptr;
    Window win = 0;
    Atom wm_delete = 0;
    bool alive = true;

    ~Impl() {
        if (dpy) {
            if (win && alive) XDestroyWindow(dpy, win);
            platform::close_display(dpy);
        }
    }
};

DesktopWindow::DesktopWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopWindow::~DesktopWindow() = default;

std::optional<DesktopGeometry> DesktopWindow::virtual_desktop() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::nullopt;
    const int screen = DefaultScreen(dpy);
    DesktopGeometry g;
    const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    g.width = w < 2 ? 1u : static_cast<std::uint32_t>(w);
    g.height = h < 2 ? 1u : static_cast<std::uint32_t>(h);
    platform::close_display(dpy);
    return g;
}

std::uint32_t DesktopWindow::default_cursor_size() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 0;
    const int size = XcursorGetDefaultSize(dpy);
    platform::close_display(dpy);
    return size > 0 ? static_cast<std::uint32_t>(size) : 0u;
}

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::create(const std::string& title, const std::string& class_name,
                                                             const DesktopGeometry& area) {
    auto impl = std::make_unique<Impl>();
    impl->dpy = detail::open_surviving_display();
    if (!impl->dpy) return fail_text("cannot open the X display");
    Display* dpy = impl->dpy;
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(dpy, screen);
    attrs.border_pixel = 0;
    attrs.event_mask = StructureNotifyMask;
    impl->win = XCreateWindow(dpy, RootWindow(dpy, screen), area.x, area.y, area.width ? area.width : 1,
                              area.height ? area.height : 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    if (!impl->win) return fail_text("XCreateWindow failed");
    XStoreName(dpy, impl->win, title.c_str());
    XClassHint hint{};
    std::string res_name = class_name, res_class = class_name;
    hint.res_name = res_name.data();
    hint.res_class = res_class.data();
    XSetClassHint(dpy, impl->win, &hint);
    // Never focused, never clicked: input passes to the root below.
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = False;
    XSetWMHints(dpy, impl->win, &wm);
    int shape_event = 0, shape_error = 0;
    if (XShapeQueryExtension(dpy, &shape_event, &shape_error))
        XShapeCombineRectangles(dpy, impl->win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy, impl->win, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom states[] = {XInternAtom(dpy, "_NET_WM_STATE_BELOW", False), XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False),
                           XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False), XInternAtom(dpy, "_NET_WM_STATE_STICKY", False)};
    XChangeProperty(dpy, impl->win, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(states), 4);
    impl->wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, impl->win, &impl->wm_delete, 1);
    XMapWindow(dpy, impl->win);
    // Without a window manager nothing keeps it below: lower it ourselves.
    XLowerWindow(dpy, impl->win);
    XSync(dpy, False);
    return std::unique_ptr<DesktopWindow>(new DesktopWindow(std::move(impl)));
}

bool DesktopWindow::pump() {
    Display* dpy = impl_->dpy;
    while (impl_->alive && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == DestroyNotify && ev.xdestroywindow.window == impl_->win) impl_->alive = false;
        if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == impl_->wm_delete) return false;
    }
    return impl_->alive;
}

std::optional<std::pair<int, int>> DesktopWindow::pointer() const {
    Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(impl_->dpy, DefaultRootWindow(impl_->dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return std::pair{rx, ry};
}

unsigned long DesktopWindow::native() const { return impl_->win; }

const char* DesktopWindow::vulkan_surface_extension() { return VK_KHR_XLIB_SURFACE_EXTENSION_NAME; }

Result<VkSurfaceKHR> DesktopWindow::create_vulkan_surface(VkInstance instance) const {
    VkXlibSurfaceCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    info.dpy = impl_->dpy;
    info.window = impl_->win;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const VkResult r = vkCreateXlibSurfaceKHR(instance, &info, nullptr, &surface);
    if (r != VK_SUCCESS) return fail_text("vkCreateXlibSurfaceKHR failed (" + std::to_string(static_cast<int>(r)) + ")");
    return surface;
}

}  // namespace velkaro::platform
