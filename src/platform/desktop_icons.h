// The desktop's icon list. Linux desktops have no such window, so this is a stand-in:
// the list's presence and visibility live in "standin_desktop_icons.json" in the app
// data folder, so that the program and its watchdog process see one state.
#pragma once

#include "util/result.h"

namespace velkaro::platform {

// Whether the icon list can be found (a restarted desktop shell may have none).
bool desktop_icon_view_exists();
// Whether the icon list is shown (true when never changed).
bool desktop_icons_visible();

Result<void> hide_desktop_icon_view();
// Shows the icon list again (the watchdog's restore action). Fails when there is none.
Result<void> show_desktop_icon_view();
// The same as show_desktop_icon_view.
Result<void> restore_desktop_icons();

// Stand-in control for tests: makes the icon list present or absent.
Result<void> set_desktop_icon_view_present(bool present);

}  // namespace velkaro::platform
