// Shut-down: the exit policy, the exit cleanup, the quit sequence with its watchdog and
// the command exit_app. Closing windows never ends the program; only an explicit quit.
#pragma once

#include <atomic>
#include <chrono>

#include "app/app.h"

namespace velkaro::app {

// Set just before the program asks the shell to exit; every exit is refused until then.
extern std::atomic<bool> QUIT_REQUESTED;

// Whether daily mode is on (the daily window's flag; false at start).
extern std::atomic<bool> daily_mode_on;

// The exit policy: true (after running exit_cleanup) when QUIT_REQUESTED is set,
// false (refuse) otherwise.
bool on_exit_requested(AppHandle app);

// Undoes system-wide changes: writes the settings, drains the cursor lane (at most
// `lane_limit`, else reloads the system cursors itself), restores what is restorable.
// Safe to run more than once.
void exit_cleanup(AppHandle app, std::chrono::nanoseconds lane_limit = std::chrono::seconds(5));

// Asks the shell to end the event loop with `code` through the exit policy: sets
// QUIT_REQUESTED, runs the cleanup and requests the exit.
void request_app_exit(AppHandle app, int code);

// The tray's quit: cleanup, daily mode off and its window destroyed, exit with 0, and a
// watchdog that ends the process if the loop is still running `watchdog_after` later.
void quit_program(AppHandle app, std::chrono::milliseconds watchdog_after = std::chrono::seconds(2));

// Registers exit_app.
void register_shutdown_commands();

}  // namespace velkaro::app
