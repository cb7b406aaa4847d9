// The tray icon's menu: start/stop recording, open the settings, quit, in English,
// Simplified or Traditional Chinese.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/app.h"
#include "platform/tray.h"
#include "util/result.h"

namespace velkaro::app {

inline constexpr std::string_view TRAY_ID = "main-tray";
inline constexpr std::string_view TRAY_TOOLTIP = "Velkaro Pro";

enum class MenuLanguage { English, SimplifiedChinese, TraditionalChinese };

struct TrayMenuItem {
    std::string id;    // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
    bool operator==(const TrayMenuItem&) const = default;
};

// The language for a tag (already trimmed and lower-cased; empty = unknown).
MenuLanguage tray_language_for_tag(std::string_view tag);

// The tag to use: `language` from the settings (trimmed, lower-cased) or else the
// system's first UI language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::string tray_language_tag(AppHandle app);

// The eight items, top to bottom.
std::vector<TrayMenuItem> build_tray_menu(AppHandle app, bool recording);
std::vector<TrayMenuItem> tray_menu_items(MenuLanguage language, bool recording);

// Menu item chosen: "show" opens the settings window, "quit" quits, "toggle-record"
// routes a record toggle; anything else does nothing.
void on_tray_menu_event(AppHandle app, std::string_view item_id);

// Builds the tray icon "main-tray" (tooltip, image, menu for "not recording") with
// on_tray_menu_event as its menu handler, run on the UI thread.
Result<void> install_tray(AppHandle app);

// Puts a new menu on the tray for the recording state (the capture module calls it when
// recording starts or stops). Fails when there is no tray (one-shot processes).
Result<void> set_tray_recording_state(AppHandle app, bool recording);

// The installed tray, for tests and scripts (null before install_tray).
platform::Tray* current_tray();

// While the all-day recorder runs and no screen recording does, the tray's tooltip says
// so (the all-day recording has no window of its own on screen); once it ends the idle
// tooltip comes back. A screen recording's own tooltip is left alone.
std::string all_day_tooltip(MenuLanguage language);
void show_all_day_state(platform::Tray& tray, MenuLanguage language, bool screen_recording, bool all_day);

// Follows the all-day recorder every second (started, stopped, given up) for the tray,
// and for the sign on the screen where no tray shows (all_day_sign.h).
void start_all_day_tray_watch(AppHandle app, std::function<bool()> all_day_running);

}  // namespace velkaro::app
