// The all-day recording's sign on the screen, for a desktop without a notification area:
// where a tray shows, its tooltip says that the day is being recorded; where none does,
// a small window in the screen's bottom right corner says it (a red dot and "Recording all
// day"), on top of everything, letting the pointer through, and left out of every
// capture of the program (the day's own frames, screen recordings, the presenter tools'
// stills).
#pragma once

#include <string>
#include <utility>

#include "kernel/app.h"
#include "platform/shell.h"

namespace velkaro::app {

inline constexpr const char* kAllDaySignLabel = "all-day-sign";
inline constexpr const char* kAllDaySignTitle = "Velkaro Recording all day";

// The sign's window on a screen of `screen` (width, height) logical pixels.
platform::WindowOptions all_day_sign_options(std::pair<int, int> screen);

// Shows the sign when the all-day recorder runs and no tray is on the screen, else takes
// it away; the window is made or destroyed only when that changes.
void follow_all_day_sign(AppHandle app, bool all_day, bool tray_shown);

}  // namespace velkaro::app
