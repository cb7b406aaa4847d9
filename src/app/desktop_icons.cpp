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
    if (pending) icons_log()->warn("[DesktopIcons] 上一次的隐藏还没还原");
    if (!platform::desktop_icon_view_exists()) {
        icons_log()->warn("[DesktopIcons] 找不到桌面图标窗口,不隐藏");
        return;
    }
    if (!platform::desktop_icons_visible()) {
        if (!pending) icons_log()->info("[DesktopIcons] 桌面图标本来就没显示,不动");
        return;
    }
    if (!pending) {
        // No marker, no hiding: the icons are never hidden without a way back.
        if (auto written = write_text_atomic(*marker, R"({"hidden":true})"); !written) {
            icons_log()->warn("[DesktopIcons] 还原标记写不进去,不隐藏: {}", written.error().message);
            return;
        }
    }
    (void)platform::hide_desktop_icon_view();
    if (auto watchdog = relaunch_self_as_watchdog(ICONS_WATCHDOG_SWITCH, *marker); watchdog) {
        icons_log()->info("[DesktopIcons] 已隐藏(录制结束还原;看门狗已起)");
    } else {
        icons_log()->warn("[DesktopIcons] 已隐藏,但看门狗没起来(崩溃后要等下次启动才还原): {}",
                          watchdog.error().message);
    }
}

void restore_desktop_icons(AppHandle) {
    auto marker = desktop_icons_marker_path();
    if (!marker || !marker_present(*marker)) return;
    if (platform::desktop_icon_view_exists()) {
        (void)platform::show_desktop_icon_view();
    } else {
        icons_log()->warn("[DesktopIcons] 还原时找不到桌面图标窗口(资源管理器重启后会自己回来)");
    }
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
    icons_log()->info("[DesktopIcons] 已还原");
}

void restore_desktop_icons_at_start(AppHandle app) {
    auto marker = desktop_icons_marker_path();
    if (!marker || !marker_present(*marker)) return;
    icons_log()->warn("[DesktopIcons] 启动时发现上次没还原的隐藏 → 还原");
    restore_desktop_icons(app);
}

}  // namespace velkaro::app
