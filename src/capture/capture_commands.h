// Registers the capture commands with the command registry. Called once at start-up.
#pragma once

namespace velkaro::capture {

// Registers every command of the capture module (and the shell's is_cursor_inside_window,
// open_file_location and set_ignore_mouse_events when the shell has not registered them).
void register_capture_commands();

}  // namespace velkaro::capture
