// A wallpaper window for animated desktops: one borderless window that covers the whole
// virtual desktop, lies below every other window and takes no input.
//
// Windows draws such a window as a child of the shell's wallpaper window (behind the
// desktop icons). X11 has no such window: on Linux the window is given the desktop type
// (_NET_WM_WINDOW_TYPE_DESKTOP, kept below the others by window managers), the "below"
// state, an empty input region, and is lowered to the bottom of the stack itself where
// no window manager runs. The window owns its own display connection and is used by one
// thread. A Vulkan surface can be made for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <vulkan/vulkan.h>

#include "util/result.h"

namespace velkaro::platform {

struct DesktopGeometry {
    int x = 0, y = 0;
    std::uint32_t width = 1, height = 1;  // at least 1 each
};

class DesktopWindow {
public:
    // The virtual desktop of the default display (the root window); nullopt without a
    // display.
    static std::optional<DesktopGeometry> virtual_desktop();
    // The user's cursor size in pixels (XCURSOR_SIZE, the "Xcursor.size" resource, else
    // derived from the display's DPI), 0 when unknown.
    static std::uint32_t default_cursor_size();

    // `title` names the window (WM_NAME), `class_name` its WM_CLASS.
    static Result<std::unique_ptr<DesktopWindow>> create(const std::string& title, const std::string& class_name,
                                                         const DesktopGeometry& area);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Handles the window's pending events; false once the window was destroyed or asked
    // to close (the thread's quit message).
    bool pump();
    // The pointer on the screen, root coordinates in physical pixels; nullopt when the
    // server does not answer.
    std::optional<std::pair<int, int>> pointer() const;
    // The X window id (tests look at it).
    unsigned long native() const;

    // The instance extensions a surface for this window needs, and the surface itself.
    static const char* vulkan_surface_extension();
    Result<VkSurfaceKHR> create_vulkan_surface(VkInstance instance) const;

    struct Impl;

private:
    explicit DesktopWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
