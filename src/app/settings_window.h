// The settings window ("settings"): the program's home window, rebuilt at its last size
// when it was closed and is asked for again.
#pragma once

#include "app/app.h"
#include "platform/shell.h"
#include "util/result.h"

namespace velkaro::app {

// The configured settings window: "index.html#/settings", "Velkaro Pro", 780 x 800
// (or the remembered size), at least 540 x 600, centred.
platform::WindowOptions settings_window_options();

// Remembers the window's size for its next build (called when it closes).
void remember_settings_window_size(int width, int height);

// The settings window, built again when it does not exist.
Result<void> get_or_recreate_settings_window(AppHandle app);

// Builds it if needed, shows it and gives it the focus.
Result<void> show_settings_window(AppHandle app);

}  // namespace velkaro::app
