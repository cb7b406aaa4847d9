// The notification-area icon and its menu. The tray always keeps its icon, tooltip and
// menu in memory and lets tests (and scripts) choose menu items as a user would. Where
// the desktop has a notification-area host, the graphical shell installs a native tray
// (set_native_tray) that shows it; without one the tray stays a stand-in and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

struct TrayMenuItem {
    enum class Kind { Text, Separator };
    Kind kind = Kind::Text;
    std::string id;  // empty for separators
    std::string text;
    bool enabled = true;
};

// 8-bit RGBA pixels, row by row.
struct TrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

enum class TrayIconEvent { LeftClick, RightClick, DoubleClick };

struct TrayOptions {
    std::string id;  // e.g. "main-tray"
    std::string tooltip;
    TrayImage image;
    std::vector<TrayMenuItem> menu;
};

using TrayMenuHandler = std::function<void(const std::string& item_id)>;
using TrayIconHandler = std::function<void(TrayIconEvent)>;

class Tray;

// A desktop's own notification area, as the graphical shell provides it. `show` returns
// false when the desktop cannot show the tray; the others mirror later changes, and
// `remove` takes the icon away before the tray is destroyed. A native menu item chosen by
// the user goes through Tray::choose_item.
struct NativeTray {
    std::function<bool(Tray* tray, const TrayOptions& options)> show;
    std::function<void(Tray* tray, const std::vector<TrayMenuItem>& menu)> set_menu;
    std::function<void(Tray* tray, const std::string& tooltip)> set_tooltip;
    std::function<void(Tray* tray)> remove;
};
void set_native_tray(NativeTray native);

class Tray {
public:
    // Fails for an image whose size does not match its pixels, or a menu with an empty
    // or repeated item id.
    static Result<std::unique_ptr<Tray>> create(TrayOptions options, TrayMenuHandler on_menu,
                                                TrayIconHandler on_icon = {});
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Replaces the whole menu (same checks as create).
    Result<void> set_menu(std::vector<TrayMenuItem> menu);
    void set_tooltip(std::string tooltip);

    std::string id() const;
    // True when a native notification area shows the tray.
    bool shown_natively() const;
    std::string tooltip() const;
    std::vector<TrayMenuItem> menu() const;

    // Chooses a menu item as the user would: calls the menu handler on this thread.
    // False (and no call) for an unknown, disabled or separator item.
    bool choose_item(const std::string& item_id);
    // Reports a click on the icon to the icon handler on this thread.
    void click_icon(TrayIconEvent event);

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
