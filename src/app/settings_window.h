// The settings window ("settings"): the program's home window, rebuilt at its last size
// when it was closed and is asked for again. Every (re)creation is watched: a page that
// has not reported its start 8 s after the build is reloaded, and when it still has not
// started 8 s later the window is destroyed and built once more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "kernel/app.h"
#include "platform/shell.h"
#include "util/result.h"

namespace velkaro::app {

// Unix ms at which the last rebuild of the settings window returned, successfully or not.
extern std::atomic<std::int64_t> SETTINGS_BUILD_RETURNED_MS;
// Raised by every armed blank-page watchdog; an older watchdog stands down when a newer
// one watches a newer window.
extern std::atomic<std::uint64_t> SETTINGS_WINDOW_GENERATION;

// The configured settings window: "index.html#/settings", "Velkaro Pro", 780 x 800
// (or the remembered size), at least 540 x 600, centred.
platform::WindowOptions settings_window_options();

// Remembers the window's size for its next build (called when it closes).
void remember_settings_window_size(int width, int height);
// Remembers the size of the existing settings window unless it is minimised.
void remember_settings_size(AppHandle app);

// The settings window, built again when it does not exist. A rebuild arms the hung-build
// watchdog and a blank-page watchdog; `allow_recreate` false (the watchdog's own rebuild)
// lets that blank-page watchdog reload the page but not rebuild the window again.
Result<void> get_or_recreate_settings_window(AppHandle app, bool allow_recreate = true);

// The settings window's watch, for every window event: on a resize (minimising and
// restoring are reported as one) its page is hidden while the window is minimised, so that
// it does not render, and shown again on any other resize. Other events and windows pass.
void watch_settings_window(AppHandle app, const platform::WindowEvent& event);

// Builds it if needed, shows it and gives it the focus.
Result<void> show_settings_window(AppHandle app);

// Arms the blank-page watchdog for the settings window built at `armed_at_ms` (Unix ms).
void start_settings_blank_watchdog(AppHandle app, std::int64_t armed_at_ms, bool allow_recreate);

// Where the settings page's last start stamp (Unix ms, 0 when never) comes from; installed
// at start-up by the program. Without one the page never counts as started.
void set_settings_page_start_source(std::function<std::int64_t()> source);

// The watchdogs' waits: before each page check (8 s), before the rebuild (600 ms), and
// before the hung-build report (15 s). Tests shorten them.
void set_settings_window_timings(std::chrono::milliseconds blank_wait, std::chrono::milliseconds recreate_pause,
                                 std::chrono::milliseconds hung_wait);

}  // namespace velkaro::app
