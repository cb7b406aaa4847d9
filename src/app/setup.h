// Application setup: runs once on the UI thread after the configured windows exist and
// before any other event is handled.
#pragma once

#include <functional>

#include "app/start_args.h"
#include "kernel/app.h"
#include "util/result.h"

namespace velkaro::app {

// Steps of setup that other modules own; the program installs them before setup runs.
// A missing one is skipped.
struct SetupServices {
    std::function<void(AppHandle)> start_wear_tracker;       // a thread of its own
    std::function<void(AppHandle)> migrate_embedded_assets;  // run on a new thread
    std::function<void(AppHandle)> toggle_daily_window;      // switches daily mode on
    std::function<void(AppHandle)> recover_recordings;       // run on a new thread
    std::function<bool()> all_day_running;                   // the all-day recorder runs (for the tray)
};
void set_setup_services(SetupServices services);

// One-shot: closes the settings window and opens the scene-evaluation window or the
// headless runner, nothing else. Otherwise: cold-start project, crash recovery, the MCP
// autostart, the tray, the settings close handler and the background threads.
Result<void> setup(AppHandle app, const Args& args);

// The shell's window-event handler: a close request destroys the window (the settings
// window remembers its size first). With quit_when_last_window_closes on (the program on
// a desktop) and no tray icon shown, closing the home window as the last window quits.
void on_window_event(AppHandle app, const platform::WindowEvent& event);
// A window is gone (closed by the person, by the program, or from outside): what the back
// end kept for the editor's page goes with it, and a moment later the memory its page
// and its last calls freed goes back to the system.
void on_window_gone(const std::string& label);
void set_quit_when_last_window_closes(bool on);

// Registers every command of the application core (and of the modules linked in).
void register_app_commands();

// Installs the kernel's shell services: what the feature modules use of the shell
// (record toggle, tray, fullscreen detector, desktop icons, data-URL writes, the editor
// window). The program calls it at start-up; tests that need the real shell call it too.
void install_shell_services();

}  // namespace velkaro::app
