// Hiding the desktop icons for a recording, crash-safe: a marker file says that this
// program hid them, a watchdog copy of the program shows them again if the program dies
// while the marker exists, and the next start restores them too.
#pragma once

#include <filesystem>
#include <optional>

#include "kernel/app.h"

namespace velkaro::app {

// "<config home>/com.velkaro.app/desktop_icons_hidden.json"; none when there is no
// configuration folder (then every operation here does nothing).
std::optional<std::filesystem::path> desktop_icons_marker_path();

// Hides the icon list for a recording: marker first, then the list, then the watchdog.
// Icons that are already hidden (by the user) are left alone.
void hide_desktop_icons(AppHandle app);

// Shows the icon list again when the marker exists, and deletes the marker.
void restore_desktop_icons(AppHandle app);

// At start: a marker left by an earlier run means its icons are still hidden.
void restore_desktop_icons_at_start(AppHandle app);

}  // namespace velkaro::app
