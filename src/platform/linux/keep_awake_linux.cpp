// Keeping the machine awake on Linux: the X screen saver suspended and the session's idle
// inhibitor held on the bus.
#include "platform/keep_awake.h"


#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/display_loss.h"
#include "util/log.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

namespace velkaro::platform {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kObject = "/org/freedesktop/ScreenSaver";
constexpr int kBusTimeoutMs = 2000;

struct Held {
    std::mutex mutex;
    int requests = 0;
    Display* display = nullptr;  // kept open: the suspension lasts as long as the connection
    GDBusConnection* bus = nullptr;  // kept open: the service drops a sender's inhibits when it goes
    std::optional<std::uint32_t> cookie;
};

Held& held() {
    static Held* h = new Held();  // never destroyed: a recording may end during exit
    return *h;
}

auto awake_log() { return log_for("platform"); }

// The X side: a connection of its own with the screen saver suspended, or nothing.
Display* suspend_screen_saver() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0' || display_lost()) return nullptr;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    survive_display_loss(dpy);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The suspend request needs version 1.1 of the extension.
    if (!XScreenSaverQueryExtension(dpy, &event_base, &error_base) || !XScreenSaverQueryVersion(dpy, &major, &minor) ||
        major < 1 || (major == 1 && minor < 1)) {
        close_display(dpy);
        return nullptr;
    }
    XScreenSaverSuspend(dpy, True);
    XSync(dpy, False);
    return dpy;
}

void resume_screen_saver(Display* dpy) {
    if (!dpy) return;
    if (display_lost()) return;  // the suspension ended with the server
    XScreenSaverSuspend(dpy, False);
    XSync(dpy, False);
    close_display(dpy);
}

// The desktop side: the session bus named in the environment (no bus is started for
// this), the service only when it already runs.
std::optional<std::uint32_t> inhibit_on_bus(GDBusConnection*& bus_out) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return std::nullopt;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kObject, kService, "Inhibit", g_variant_new("(ss)", "Velkaro", "Recording the screen"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    if (!reply) {
        if (error) g_error_free(error);  // no such service on this desktop
        g_object_unref(bus);
        return std::nullopt;
    }
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    bus_out = bus;
    return cookie;
}

void uninhibit_on_bus(GDBusConnection* bus, std::uint32_t cookie) {
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kService, kObject, kService, "UnInhibit",
                                                  g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kBusTimeoutMs, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

void keep_awake_acquire() {
    auto& h = held();
    std::lock_guard lock(h.mutex);
    if (h.requests++ > 0) return;
    h.display = suspend_screen_saver();
    h.cookie = inhibit_on_bus(h.bus);
    awake_log()->info("[KeepAwake] display and system kept awake: X screen saver {}; desktop inhibit {}",
                      h.display ? "suspended" : "not available (no display with the extension)",
                      h.cookie ? "cookie " + std::to_string(*h.cookie) : std::string("service not running"));
}

void keep_awake_release() {
    auto& h = held();
    std::lock_guard lock(h.mutex);
    if (h.requests == 0) return;
    if (--h.requests > 0) return;
    resume_screen_saver(h.display);
    h.display = nullptr;
    if (h.cookie) uninhibit_on_bus(h.bus, *h.cookie);
    h.bus = nullptr;
    h.cookie.reset();
    awake_log()->info("[KeepAwake] keep-awake released");
}

bool keep_awake_held() {
    auto& h = held();
    std::lock_guard lock(h.mutex);
    return h.requests > 0;
}

KeepAwakeState keep_awake_state() {
    auto& h = held();
    std::lock_guard lock(h.mutex);
    return KeepAwakeState{h.requests > 0, h.display != nullptr, h.cookie};
}

}  // namespace velkaro::platform
