// The system cursor set. Changing the system cursors is a Windows facility; this is a
// stand-in that keeps the cursor size the user saved and the size in effect in
// "standin_system_cursors.json" in the app data folder, so that the program and its
// watchdog process see one state.
#pragma once

#include "util/result.h"

namespace velkaro::platform {

struct SystemCursorState {
    int saved_size = 32;   // what the user's settings hold (the registry on Windows)
    int active_size = 32;  // what is shown now
    int reloads = 0;       // how often the set was reloaded from the saved settings
};

SystemCursorState system_cursor_state();

// Shows the cursors at `size`; unless `temporary`, the size is also saved.
Result<void> set_system_cursor_size(int size, bool temporary);

// Reloads the cursor set from the saved settings (the watchdog's restore action):
// the temporary size goes away.
Result<void> restore_system_cursors();

}  // namespace velkaro::platform
