// The desktop's top-level windows that can serve as capture sources (EWMH client list,
// topmost first), and what the fullscreen detector needs to know about a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace velkaro::app {

struct WindowSource {
    std::string id;  // "<window>:<pid>"
    std::string name;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};
Json to_json(const WindowSource& w);

// One top-level window as the window manager lists it.
struct DesktopWindow {
    unsigned long window = 0;
    std::string title;          // _NET_WM_NAME, else WM_NAME (invalid UTF-8 replaced)
    std::uint32_t pid = 0;      // _NET_WM_PID, 0 when unknown
    std::string wm_class;       // the class part of WM_CLASS
    bool viewable = false;      // mapped and shown (a minimised window is not)
    bool tool = false;          // a tool, dock, desktop or menu window, or kept off the taskbar
    bool desktop_or_dock = false;
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // outer frame on the screen
};

// The managed top-level windows, topmost first; empty without a display or window
// manager list.
std::vector<DesktopWindow> list_desktop_windows();

// The window in front (_NET_ACTIVE_WINDOW), if any.
std::optional<DesktopWindow> active_desktop_window();

// The size of the primary screen, nothing without a display.
std::optional<std::pair<int, int>> primary_screen_size();

// The filter and order of the source list: viewable, titled (not only white space), not
// a tool window, not the program's own ("Velkaro..." or "Region Selector"), placed at or
// right/below -9999 with a positive size; stable-sorted by title bytes.
std::vector<WindowSource> window_sources_from(const std::vector<DesktopWindow>& windows);

std::vector<WindowSource> list_window_sources();

// get_window_sources.
void register_window_sources_commands();

}  // namespace velkaro::app
