// The native tray of the GTK shell: a StatusNotifierItem through libayatana-appindicator,
// shown only when the session has a notification-area host.
#include "platform/gtk/gtk_tray.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/gtk/gtk_shell_state.h"

#include <libayatana-appindicator/app-indicator.h>

namespace velkaro::platform {

namespace {

// True when the session bus has a notification-area host (a StatusNotifierWatcher). No
// bus is started for the question: without DBUS_SESSION_BUS_ADDRESS there is none.
bool session_has_tray_host() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    gboolean has = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return has == TRUE;
}

// The trays shown in the desktop's notification area (UI thread only).
struct Indicator {
    AppIndicator* indicator = nullptr;
    std::filesystem::path icon_dir;
};
using Indicators = std::map<Tray*, Indicator>;

struct MenuItemData {
    Tray* tray;
    std::string id;
};

GtkWidget* native_menu(Tray* tray, const std::vector<TrayMenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
        GtkWidget* entry = item.kind == TrayMenuItem::Kind::Separator ? gtk_separator_menu_item_new()
                                                                       : gtk_menu_item_new_with_label(item.text.c_str());
        if (item.kind == TrayMenuItem::Kind::Text) {
            gtk_widget_set_sensitive(entry, item.enabled);
            g_signal_connect_data(
                entry, "activate",
                G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* d = static_cast<MenuItemData*>(data);
                    (void)d->tray->choose_item(d->id);
                }),
                new MenuItemData{tray, item.id}, [](gpointer p, GClosure*) { delete static_cast<MenuItemData*>(p); },
                GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    return menu;
}

}  // namespace

namespace gtk {

NativeTray make_native_tray(std::weak_ptr<GtkShell::Impl> weak) {
    auto indicators = std::make_shared<Indicators>();
    NativeTray native;
    native.show = [weak, indicators](Tray* tray, const TrayOptions& options) {
        auto self = weak.lock();
        if (!self || !session_has_tray_host()) return false;
        auto shown = self->on_ui_thread_wait<bool>([indicators, tray, options]() -> Result<bool> {
            // In the temporary folder the environment names (TMPDIR), like every other.
            std::string pattern = (std::filesystem::path(g_get_tmp_dir()) / "velkaro_tray_XXXXXX").string();
            const char* dir = g_mkdtemp(pattern.data());
            if (dir == nullptr) return fail_text("cannot make a folder for the tray icon");
            const auto& img = options.image;
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(img.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, img.width,
                                                         img.height, img.width * 4, nullptr, nullptr);
            const std::string icon_name = "velkaro-tray";
            const auto file = std::filesystem::path(dir) / (icon_name + ".png");
            const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
            g_object_unref(pixbuf);
            if (!saved) return fail("cannot write the tray icon {}", file.string());
            AppIndicator* indicator = app_indicator_new_with_path(options.id.c_str(), icon_name.c_str(),
                                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir);
            app_indicator_set_title(indicator, options.tooltip.c_str());
            app_indicator_set_menu(indicator, GTK_MENU(native_menu(tray, options.menu)));
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            (*indicators)[tray] = Indicator{indicator, dir};
            return true;
        });
        return shown && *shown;
    };
    native.set_menu = [weak, indicators](Tray* tray, const std::vector<TrayMenuItem>& menu) {
        auto self = weak.lock();
        if (!self) return;
        (void)self->on_ui_thread_wait<void>([indicators, tray, menu]() -> Result<void> {
            auto it = indicators->find(tray);
            if (it != indicators->end()) app_indicator_set_menu(it->second.indicator, GTK_MENU(native_menu(tray, menu)));
            return {};
        });
    };
    native.set_tooltip = [weak, indicators](Tray* tray, const std::string& tooltip) {
        auto self = weak.lock();
        if (!self) return;
        (void)self->on_ui_thread_wait<void>([indicators, tray, tooltip]() -> Result<void> {
            auto it = indicators->find(tray);
            if (it != indicators->end()) app_indicator_set_title(it->second.indicator, tooltip.c_str());
            return {};
        });
    };
    native.remove = [weak, indicators](Tray* tray) {
        auto self = weak.lock();
        if (!self) return;
        (void)self->on_ui_thread_wait<void>([indicators, tray]() -> Result<void> {
            auto it = indicators->find(tray);
            if (it == indicators->end()) return {};
            app_indicator_set_status(it->second.indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(it->second.indicator);
            std::error_code ec;
            std::filesystem::remove_all(it->second.icon_dir, ec);
            indicators->erase(it);
            return {};
        });
    };
    return native;
}

}  // namespace gtk

}  // namespace velkaro::platform
