// The shape of the pointer shown now, as one of the program's cursor-kind names
// ("default", "link", "text", "busy", "size_we", "size_ns", "size_nwse", "size_nesw",
// "move", "cross", "help", "no").
//
// On Linux the shape is read from XFixes: the name of the current cursor image, which
// themed toolkits set to the standard cursor names; an unnamed cursor is "default".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::platform {

// Maps a cursor name of the X cursor themes (and the CSS cursor names that toolkits
// use for them) to a cursor-kind name. Unknown and empty names give "default".
const char* cursor_kind_from_x_name(std::string_view name);

// The cursor-kind name of the cursor shown now; "default" when it cannot be read.
// Callable from any thread.
const char* current_cursor_kind_name();

// The raw name of the current cursor image (empty when unnamed), or nothing when the
// display cannot be read.
std::optional<std::string> current_cursor_x_name();

}  // namespace velkaro::platform
