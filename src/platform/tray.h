// The notification-area icon and its menu. Linux desktops under test have no tray host,
// so this is a stand-in: it keeps the icon, tooltip and menu in memory, logs that it is
// a stand-in, and lets tests (and scripts) choose menu items as a user would.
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
