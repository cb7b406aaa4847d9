// The capture commands: screenshots with their frame, cursor and overlay-snapshot slots,
// the desktop frame cache, snips, the clipboard, the cursor-in-window test and pinned
// pictures. Log target "app_lib::cmd_capture", tag "[Screenshot]" / "[Capture]".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::capture {

// ---- Slots shared by the screenshot commands ---------------------------------------------
struct CachedFrame {
    std::vector<std::uint8_t> pixels;  // BGRA
    std::uint32_t width = 0, height = 0;
};
struct CachedCursor {
    std::int32_t x = 0, y = 0;          // screen position (physical px)
    std::int32_t hot_x = 0, hot_y = 0;  // scaled to the picture
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba_premultiplied;
};
void put_cached_frame(std::optional<CachedFrame> frame);
void put_cached_cursor(std::optional<CachedCursor> cursor);
bool has_cached_frame();
bool has_cached_cursor();
// Lets go of the cached frame and pointer (a whole screen's pixels): the tool that asked
// for them ended (the day's pointer tools, the recording region's selector). A snip takes
// them before its tool ends.
void forget_cached_still();

// Live zoom's switch-off before a frame is cached (the overlays module installs it);
// answers whether the fullscreen zoom was on. Without one, nothing is switched.
void set_live_zoom_disarm(std::function<bool()> disarm);

// ---- Screenshots -------------------------------------------------------------------------
struct ScreenshotContext {
    std::filesystem::path app_data;   // where cursor picture files may come from
};
// `capture_screenshot`: the region as "data:image/png;base64,...".
Result<std::string> capture_screenshot(const Json& payload, const ScreenshotContext& ctx);
// `cache_dxgi_frame`: grabs and caches a frame and the pointer; a JPEG preview data URL or "".
// The frame leaves out the program's windows a recording leaves out, and the presenter
// window ("daily") of `shell`.
std::string cache_dxgi_frame(double dpi_scale, platform::Shell* shell = nullptr);
// The cursor picture size for an accessibility size factor: 32 x factor within 16..256
// (a factor of 0 counts as 1).
std::uint32_t cursor_cache_size(std::uint32_t factor);

// ---- Snips, clipboard, VFX snapshot ------------------------------------------------------
Result<Json> set_vfx_snapshot(const Json& payload);
// The base name of a snip prefix: trailing "_" removed; "snip_" gives "step".
std::string snip_base(std::string_view prefix);
// Largest "<base>_<n>.png" number in the folder plus 1 (1 when none).
std::uint32_t next_snip_number(const std::filesystem::path& folder, std::string_view base);
std::string snip_file_name(std::string_view base, std::uint64_t number);
Result<Json> auto_save_snip(const std::filesystem::path& app_data, const Json& payload);
Result<Json> copy_image_to_clipboard(const Json& payload);

// ---- Pins --------------------------------------------------------------------------------
Result<Json> create_pin_window(platform::Shell& shell, const std::filesystem::path& app_data, const Json& payload);
Result<std::string> read_pin_image(const std::filesystem::path& app_data, const std::string& label);
void shift_pin_window(platform::Shell& shell, const std::string& label, double dx, double dy);
// Closes a pin window ("pin-" labels only) and deletes its picture file.
void close_pin_window_by_label(platform::Shell& shell, const std::filesystem::path& app_data,
                               const std::string& label);

}  // namespace velkaro::capture
