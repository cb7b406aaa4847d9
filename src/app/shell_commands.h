// Small desktop commands of the pages (cursor over a window, showing a file in the file
// manager, click-through windows, overlay settings broadcast, remote session, GPU export)
// and the job that writes a data URL's bytes to a file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

// Writes the bytes of a Base64 data URL to `path`. The path goes through the write guard
// with the media extensions pages save (pictures, sound, video): a page cannot use it to
// overwrite arbitrary files.
Result<void> write_data_url_file(std::string_view path, std::string_view data_url);

// Whether the cursor lies inside the window's outer rectangle (right and bottom edges
// excluded).
bool cursor_inside(const platform::WindowState& window, int x, int y);

// The click-through value of a set_ignore_mouse_events payload.
bool ignore_mouse_value(const Json& payload);

// The shape a page asks for its see-through window (set_window_shape's payload):
// {"kind": "auto" | "whole" | "parts", "parts": [[x, y, width, height], ...]} in the
// page's CSS pixels; fractional edges widen to whole pixels. At most kMaxShapeParts parts.
inline constexpr std::size_t kMaxShapeParts = 20000;
Result<platform::WindowShape> window_shape_from(const Json& payload);

// The program that shows a folder in the file manager (default "xdg-open"); tests put a
// recorder in its place.
void set_file_manager_command(std::vector<std::string> argv_prefix);
Result<void> show_in_explorer(std::string_view path);

// Services of other modules; a missing one is skipped (GPU: none available).
struct ShellCommandServices {
    std::function<bool()> gpu_adapter_available;
    std::function<void()> stop_fluid_desktop;  // clears the wallpaper's running flag
    std::function<void()> shut_vfx_overlay_window;
};
void set_shell_command_services(ShellCommandServices services);

// is_cursor_inside_window, open_file_location, set_ignore_mouse_events,
// update_overlay_settings, is_remote_session_cmd, export_gpu_available, set_app_loading,
// set_ignore_mouse_effects, log, stop_fluid_desktop, set_window_shape and
// repaint_window, set_keyboard_focus and set_keyboard_grab (the calling window's),
// is_desktop_composited.
void register_shell_commands();

}  // namespace velkaro::app
