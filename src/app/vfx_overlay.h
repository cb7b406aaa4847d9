// The cursor-effects overlay ("vfx"): a transparent, click-through, always-on-top window
// covering the primary screen whose page draws the cursor and its effects. While it is
// shown the system cursor is shrunk; the user's size is remembered, given back when the
// overlay stops or steps aside for a shell surface, and restored after a crash through a
// settings marker, a marker file and the cursor watchdog.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kernel/app.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

extern std::atomic<bool> VFX_ACTIVE;
extern std::atomic<bool> VFX_HOOK_FORWARDING;
extern std::atomic<bool> VFX_SHELL_SUSPENDED;

inline constexpr const char* kVfxLabel = "vfx";
inline constexpr const char* kVfxTitle = "Velkaro VFX";

platform::WindowOptions vfx_window_options(int width, int height);

// ---- Overlay cursor size and crash recovery ------------------------------------------

// The user's size from "cursorBaseSize": a non-negative integer clamped to 32..256,
// otherwise 32.
std::uint32_t vfx_cursor_size_from(const Json& settings);
void arm_vfx_cursor_restore(AppHandle app);
std::optional<std::uint32_t> saved_vfx_cursor_size();
bool set_vfx_cursor_size(AppHandle app, std::uint32_t size, const std::string& reason);
void restore_vfx_cursor_size(AppHandle app);
void clear_vfx_cursor_marker(AppHandle app);
// Setup: a marker left by a crash reloads the system cursors and is cleared.
void recover_vfx_cursor_marker(AppHandle app);
std::filesystem::path vfx_marker_file(AppHandle app);

// ---- The window ------------------------------------------------------------------------

void launch_vfx_overlay(AppHandle app);
void shut_vfx_overlay_window(AppHandle app);
void make_vfx_overlay_click_through(AppHandle app);
void check_vfx_foreground(AppHandle app);
// The window-event handler's part for "vfx": a close request stops the overlay instead.
// True when the event was the overlay's.
bool on_vfx_window_event(AppHandle app, const platform::WindowEvent& event);
// The boolean of a set_vfx_content_protection payload.
bool content_protection_value(const Json& payload);
void apply_vfx_content_protection(AppHandle app, bool on);
Json read_vfx_cursor_position();

// What the foreground check needs to know about the window in front.
struct ForegroundInfo {
    std::uint32_t pid = 0;
    std::string window_class;  // WM_CLASS class (or instance) name
    bool panel = false;        // a dock or desktop window: the Linux shell's surfaces
};
// Whether a process runs with more privilege than this program (another user's process
// owned by root while we are not); unreadable counts as more.
bool process_more_privileged(std::uint32_t pid);
// Whether the window in front is a shell surface (panel, listed class or program name).
bool is_shell_surface(const ForegroundInfo& info);

// Services of other modules and seams for tests; a missing one uses the default.
struct VfxServices {
    std::function<Result<void>(std::uint32_t size, bool temporary)> resize_system_cursors;
    std::function<void()> reload_system_cursors;
    std::function<Result<void>(const std::filesystem::path& marker)> start_cursor_watchdog;
    std::function<void()> start_mouse_hook;
    std::function<std::pair<int, int>()> last_cursor_position;
    std::function<std::pair<int, int>()> hook_border_offset;
    std::function<std::string()> current_cursor_kind;
    std::function<std::optional<ForegroundInfo>()> foreground;
};
void set_vfx_services(VfxServices services);

// start_vfx_overlay, stop_vfx_overlay, set_vfx_content_protection, get_vfx_cursor_position.
void register_vfx_overlay_commands();

}  // namespace velkaro::app
