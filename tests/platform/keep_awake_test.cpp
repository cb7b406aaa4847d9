// Keep-awake on a private X server and a private session bus: the X screen saver does not
// come on while a request is held, and the desktop's inhibit service (a small service on
// the bus, as a desktop runs one) gets the inhibit and, at the last release, the uninhibit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keep_awake.h"
#include "private_bus.h"
#include "private_x.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;

// Sets (or, with nothing, removes) an environment variable for one test.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
};

// org.freedesktop.ScreenSaver's Inhibit and UnInhibit, recording the calls.
class InhibitService {
public:
    explicit InhibitService(const std::string& address) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus_) {
            static const char* xml =
                "<node><interface name='org.freedesktop.ScreenSaver'>"
                "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                "<arg type='u' direction='out'/></method>"
                "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
                "</interface></node>";
            info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable = {&InhibitService::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus_, "/org/freedesktop/ScreenSaver", info_->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned) g_variant_unref(owned);
            ok_ = owned != nullptr;
        }
        if (error) g_error_free(error);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            while (!stop_) g_main_context_iteration(context_, FALSE), std::this_thread::sleep_for(5ms);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~InhibitService() {
        stop_ = true;
        thread_.join();
        if (bus_) g_object_unref(bus_);
        if (info_) g_dbus_node_info_unref(info_);
        g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<InhibitService*>(self_ptr);
        std::lock_guard lock(self->mutex_);
        if (std::string(method) == "Inhibit") {
            const gchar* app = nullptr;
            const gchar* reason = nullptr;
            g_variant_get(params, "(&s&s)", &app, &reason);
            self->calls_.push_back(std::string("Inhibit ") + app);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
        } else {
            guint32 cookie = 0;
            g_variant_get(params, "(u)", &cookie);
            self->calls_.push_back("UnInhibit " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The screen saver's state after `idle` without input, its time-out set to one second.
int screen_saver_state_after(Display* dpy, std::chrono::milliseconds idle) {
    XSetScreenSaver(dpy, 1, 0, PreferBlanking, AllowExposures);
    XResetScreenSaver(dpy);
    XSync(dpy, False);
    std::this_thread::sleep_for(idle);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info);
    const int state = info->state;
    XFree(info);
    return state;
}

TEST(KeepAwake, SuspendsTheScreenSaverAndInhibitsOnTheDesktopService) {
    test_support::PrivateX x;
    test_support::PrivateBus bus;
    if (!x.start("640x480x24") || !bus.start()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
    ScopedEnv display("DISPLAY", x.display);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address);
    InhibitService service(bus.address);
    ASSERT_TRUE(service.ok());
    Display* probe = XOpenDisplay(x.display.c_str());
    ASSERT_NE(probe, nullptr);

    EXPECT_EQ(screen_saver_state_after(probe, 2s), ScreenSaverOn) << "the server blanks when nothing holds it";

    keep_awake_acquire();
    keep_awake_acquire();  // a second request shares the first one
    const auto held = keep_awake_state();
    EXPECT_TRUE(held.held);
    EXPECT_TRUE(held.screen_saver_suspended);
    EXPECT_EQ(held.inhibit_cookie, 42u);
    EXPECT_EQ(screen_saver_state_after(probe, 2s), ScreenSaverOff) << "blanked while a recording holds keep-awake";
    EXPECT_EQ(service.calls(), std::vector<std::string>{"Inhibit Velkaro"});

    keep_awake_release();
    EXPECT_TRUE(keep_awake_held()) << "one request is still held";
    keep_awake_release();
    EXPECT_FALSE(keep_awake_held());
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"Inhibit Velkaro", "UnInhibit 42"}));
    EXPECT_EQ(screen_saver_state_after(probe, 2s), ScreenSaverOn) << "the suspension outlived the release";
    keep_awake_release();  // one release too many changes nothing
    EXPECT_FALSE(keep_awake_held());
    XCloseDisplay(probe);
}

// Without a desktop service (or without a session bus) the X side alone holds the display.
TEST(KeepAwake, WithoutADesktopServiceTheScreenSaverSuspendAloneHolds) {
    test_support::PrivateX x;
    if (!x.start("640x480x24")) GTEST_SKIP() << "needs Xvfb";
    ScopedEnv display("DISPLAY", x.display);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    keep_awake_acquire();
    const auto held = keep_awake_state();
    EXPECT_TRUE(held.screen_saver_suspended);
    EXPECT_FALSE(held.inhibit_cookie.has_value());
    keep_awake_release();
    EXPECT_FALSE(keep_awake_state().screen_saver_suspended);

    // No display at all: nothing to suspend, the request is still counted.
    ScopedEnv none("DISPLAY", std::nullopt);
    keep_awake_acquire();
    EXPECT_TRUE(keep_awake_held());
    EXPECT_FALSE(keep_awake_state().screen_saver_suspended);
    keep_awake_release();
}

}  // namespace
}  // namespace velkaro::platform
