// The game cursor overlay: the system pointer hidden and a cursor scheme's picture for the
// current cursor kind drawn at the pointer on a small click-through window, about 144
// times a second. Log target "game_overlay".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/screen_capture.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::overlays {

struct CursorSprite {
    std::vector<std::uint8_t> pixels;  // premultiplied BGRA
    std::uint32_t width = 0, height = 0;
    std::int32_t hot_x = 0, hot_y = 0;
};
using SpriteMap = std::map<std::string, CursorSprite>;

// A scheme id is one plain folder name under "cursors".
Result<std::filesystem::path> scheme_folder(const std::filesystem::path& data_dir, const Json& scheme_id);
SpriteMap load_cursor_scheme(const std::filesystem::path& folder);

std::uint32_t canvas_side(const SpriteMap& sprites);
void draw_sprite(platform::BgraFrame& canvas, const CursorSprite& s);
void draw_fallback_cross(platform::BgraFrame& canvas);

Json start_game_overlay_with_scheme(const std::filesystem::path& data_dir, const Json& payload);
void restore_game_overlay_cursors();
bool game_overlay_active();

void register_game_overlay_commands();

}  // namespace velkaro::overlays
