// The system cursor set. Changing the system cursors is a Windows facility; this is a
// stand-in that keeps what Windows holds under "HKCU\Control Panel\Cursors" (the 17
// cursor values, "(Default)" and CursorBaseSize), the size in effect, the number of
// reloads and whether the cursor is shown in "standin_system_cursors.json" in the app
// data folder, so that the program and its watchdog process see one state. Nothing here
// starts a shell or any other program.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

struct SystemCursorState {
    int saved_size = 32;   // CursorBaseSize: what the user's settings hold (the registry on Windows)
    int active_size = 32;  // what is shown now
    int reloads = 0;       // how often the set was reloaded from the saved settings
    std::map<std::string, std::string> values;  // cursor value name -> file path; "(Default)" is the scheme name
    bool hidden = false;   // the cursor is hidden (by another program)
};

// The 17 cursor value names in registry order: Arrow, Help, AppStarting, Wait, Crosshair,
// IBeam, NWPen, No, SizeNS, SizeWE, SizeNWSE, SizeNESW, SizeAll, UpArrow, Hand, Pin, Person.
const std::vector<std::string_view>& system_cursor_value_names();

SystemCursorState system_cursor_state();

// Shows the cursors at `size`; unless `temporary`, the size is also saved.
Result<void> set_system_cursor_size(int size, bool temporary);

// Reloads the cursor set from the saved settings (the watchdog's restore action):
// the temporary size goes away.
Result<void> restore_system_cursors();

// Writes cursor values (names of system_cursor_value_names or "(Default)"; any other name
// is refused and nothing is written) and reloads the set.
Result<void> set_system_cursor_values(const std::vector<std::pair<std::string, std::string>>& values);

// Sets the 17 values and "(Default)" to empty texts and reloads: the system's own cursors.
Result<void> reset_system_cursor_values();

// The key as "reg query HKCU\Control Panel\Cursors" lists it: a blank line, the key
// name, then one line per value "    <name>    REG_<TYPE>    <data>" (CursorBaseSize as
// REG_DWORD in hex), CRLF line ends.
std::string system_cursor_key_listing();

// Whether the cursor is shown now.
bool system_cursor_visible();

// Stand-in control for tests: another program hides or shows the cursor.
Result<void> set_system_cursor_hidden(bool hidden);

}  // namespace velkaro::platform
