// The fullscreen detector: notices when another program's window covers the primary
// screen, so that the live desktop overlays can give way ("fullscreen-suspend").
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "app/window_sources.h"
#include "kernel/app.h"

namespace velkaro::app {

// Suspension allowed (the recording commands switch it), suspended now, detector started.
std::atomic<bool>& fullscreen_suspend_enabled();
std::atomic<bool>& fullscreen_suspended();
std::atomic<bool>& fullscreen_detector_running();

// Switches suspension on or off; switching it off while suspended clears the state and
// tells the pages {"suspended": false}.
void set_suspend_enabled(bool enabled);

// Whether `front` (the active window) is another program's window covering the screen.
bool covers_screen(const DesktopWindow& front, std::uint32_t own_pid, int screen_width, int screen_height);
bool detect_fullscreen();
// For the desktop wallpaper: whether anything but the desktop or a panel is in front.
bool is_desktop_covered();

// Starts the detector thread once; it checks every `interval`.
void start_fullscreen_detector(AppHandle app, std::chrono::milliseconds interval = std::chrono::seconds(2));
// Ends the monitor thread and forgets the app it reports to; it may be started again.
void stop_fullscreen_detector();

}  // namespace velkaro::app
