// The cursor pages' file commands: custom cursors and effect assets kept as files, and
// the dialogs through which the user picks or saves files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::platform {
class Shell;
}

namespace velkaro::cursor {

// "<roaming data>/com.velkaro.app/custom_cursors".
std::filesystem::path custom_cursors_dir();

// The extension of the last component of a file name, lower-cased, when it is one of the
// picture and cursor kinds a custom cursor may be (cur, ani, png, gif, jpg, jpeg, webp,
// bmp, svg); "png" when the name has none; nothing for any other extension.
std::optional<std::string> custom_cursor_extension(std::string_view file_name);

Result<Json> save_custom_cursor(const Json& payload);
Result<Json> save_custom_cursor_base64(const Json& payload);
Result<Json> save_effect_asset(const std::filesystem::path& data_dir, const Json& payload);

Result<Json> pick_video_file(platform::Shell* shell);
Result<Json> pick_animation_save_path(platform::Shell* shell);
Result<Json> save_image(platform::Shell* shell, const Json& payload);
Result<Json> save_video(platform::Shell* shell, const Json& payload);
// Writes only to a path that pick_animation_save_path gave out (each path once).
Result<Json> write_binary_file(const Json& payload);

}  // namespace velkaro::cursor
