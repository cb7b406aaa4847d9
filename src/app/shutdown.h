// Shut-down: the exit policy, the exit cleanup, the quit sequence with its watchdog and
// the command exit_app. Closing windows never ends the program; only an explicit quit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "kernel/app.h"
#include "kernel/run_state.h"

namespace velkaro::app {

// Steps of the exit cleanup that other modules own (live zoom, magnification, the
// cursor-effects overlay, the fluid wallpaper, the game overlay, the input hook); their
// owners install them. A missing one is skipped; a failing one does not stop the others.
struct ExitServices {
    std::function<void(AppHandle)> stop_recordings;      // a running recording stops as its stop does
    std::function<void()> live_zoom_off;                 // clears the three live-zoom flags
    std::function<void()> reset_fullscreen_magnification;
    std::function<void(AppHandle)> shut_vfx_overlay;     // may queue cursor work on the lane
    std::function<void()> stop_fluid_desktop;
    std::function<void()> restore_game_overlay_cursors;
    std::function<void()> stop_mouse_hook;
};
void set_exit_services(ExitServices services);

// The exit policy: true (after running exit_cleanup) when QUIT_REQUESTED is set,
// false (refuse) otherwise.
bool on_exit_requested(AppHandle app);

// Undoes system-wide changes: writes the settings, drains the cursor lane (at most
// `lane_limit`, else reloads the system cursors itself), restores what is restorable.
// Safe to run more than once.
void exit_cleanup(AppHandle app, std::chrono::nanoseconds lane_limit = std::chrono::seconds(5));

// The rescue after the display went away (run off the UI thread, which may be stopped in
// the X handler): a recording under way is finished and the settings are written. Only
// steps that need no display run; the process ends right after.
void rescue_after_display_loss(AppHandle app);

// Asks the shell to end the event loop with `code` through the exit policy: sets
// QUIT_REQUESTED, runs the cleanup and requests the exit.
void request_app_exit(AppHandle app, int code);

// The tray's quit: cleanup, daily mode off and its window destroyed, exit with 0, and a
// watchdog that ends the process if the loop is still running `watchdog_after` later.
void quit_program(AppHandle app, std::chrono::milliseconds watchdog_after = std::chrono::seconds(2));

// Registers exit_app.
void register_shutdown_commands();

}  // namespace velkaro::app
