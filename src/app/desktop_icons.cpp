// Hiding and restoring the desktop icons for a recording, crash-safe through a marker file
// and the watchdog.
#include "app/desktop_icons.h"

#include <system_error>

#include "app/watchdog.h"
#include "platform/desktop_icons.h"
#include "platform/paths.h"
#include "util/atomic_json.h"
#include "util/log.h"

namespace velkaro::app {
namespace {

auto icons_log() { return log_for("desktop_icons"); }

bool marker_present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> desktop_icons_marker_path() {
    auto home = platform::config_home();
    if (home.empty()) return std::nullopt;
    return home / "com.velkaro.app" / "desktop_icons_hidden.json";
}

void hide_desktop_icons(AppHandle) {
    auto marker = desktop_icons_marker_path();
    if (!marker) return;
    const bool pending = marker_present(*marker);
    if (pending) icons_log()->warn("[DesktopIcons] the icons hidden last time are not back yet");
    if (!platform::desktop_icon_view_exists()) {
        icons_log()->warn("[DesktopIcons] no desktop icon window found; the icons stay");
        return;
    }
    if (!platform::desktop_icons_visible()) {
        if (!pending) icons_log()->info("[DesktopIcons] the desktop icons were not shown; nothing to hide");
        return;
    }
    if (!pending) {
        // No marker, no hiding: the icons are never hidden without a way back.
        if (auto written = write_text_atomic(*marker, R"({"hidden":true})"); !written) {
            icons_log()->warn("[DesktopIcons] the restore marker could not be written, so the icons stay: {}", written.error().message);
            return;
        }
    }
    (void)platform::hide_desktop_icon_view();
    if (auto watchdog = relaunch_self_as_watchdog(ICONS_WATCHDOG_SWITCH, *marker); watchdog) {
        icons_log()->info("[DesktopIcons] hidden (shown again when the recording ends; the watchdog runs)");
    } else {
        icons_log()->warn("[DesktopIcons] hidden, but the watchdog did not start (after a crash they come back at the next start): {}",
                          watchdog.error().message);
    }
}

void restore_desktop_icons(AppHandle) {
    auto marker = desktop_icons_marker_path();
    if (!marker || !marker_present(*marker)) return;
    if (platform::desktop_icon_view_exists()) {
        (void)platform::show_desktop_icon_view();
    } else {
        icons_log()->warn("[DesktopIcons] no desktop icon window to show them in (they come back when the desktop restarts)");
    }
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
    icons_log()->info("[DesktopIcons] shown again");
}

void restore_desktop_icons_at_start(AppHandle app) {
    auto marker = desktop_icons_marker_path();
    if (!marker || !marker_present(*marker)) return;
    icons_log()->warn("[DesktopIcons] icons an earlier run hid are shown again");
    restore_desktop_icons(app);
}

}  // namespace velkaro::app
