// The tray icon's menu: start/stop recording, open the settings, quit, in English,
// Simplified or Traditional Chinese.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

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

}  // namespace velkaro::app
