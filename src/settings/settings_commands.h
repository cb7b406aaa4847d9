// The settings module's IPC commands. `register_settings_commands` registers every
// command of the module (settings, media probes, shell commands and the shortcut pause,
// the daily window, the asset store and its location, the update check, telemetry);
// the application calls it once at start-up, before the first page call.
#pragma once

#include <atomic>
#include <string_view>

#include "kernel/app.h"
#include "kernel/app_state.h"
#include "util/json.h"

namespace velkaro::settings {

void register_settings_commands();

// Logs a command registration the registry refused (its name was taken); start-up goes
// on without that command. The message goes to the log named `log_module`.
void must(Result<void> registered, std::string_view log_module = "cmd_settings");

// The module's start-up jobs, for the application setup: the asset store's migration and
// clean-up on a thread of its own, and the cursor-wear tracker. Daily mode itself is
// switched on by the setup through toggle_daily_window (settings/daily_window.h).
void start_settings_services(app::AppHandle app);
// Stops the wear tracker (exit clean-up). Safe to call more than once.
void stop_settings_services();

// update_settings without the IPC layer: outlines data URLs, merges the payload's
// top-level members, writes the settings file (a failure is the answer), emits "settings-changed" to every window, re-raises
// the daily window for `keyDisplayEnabled` and re-reads `liveZoomWheelModifier`.
Result<void> apply_settings_update(app::AppHandle app, Json payload);

// The shell's own look (the pages' drop-down lists, dialogs) follows the `theme` setting:
// "dark", "light", or the desktop's choice otherwise. Applied at start and on each change.
void apply_theme_to_shell(app::AppHandle app);

// The live zoom's wheel modifier code, as read from `liveZoomWheelModifier`:
// 2 for "ctrl+shift", 1 for "alt+shift", 0 otherwise.
void live_zoom_wheel_modifier(app::AppState& state);
int live_zoom_wheel_modifier_code();

}  // namespace velkaro::settings
