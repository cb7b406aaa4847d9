// The tray in the desktop's notification area: with a notification-area host on the
// session bus (here a small StatusNotifierWatcher on a private bus) the graphical shell
// registers the tray there and a click on its native menu chooses the item; without a
// host the tray stays a stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/gtk_shell.h"
#include "platform/private_bus.h"
#include "platform/private_x.h"
#include "platform/tray.h"
#include "run_until.h"
#include "support/files.h"
#include "support/log_capture.h"

#include <gio/gio.h>

extern char** environ;

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// The notification-area host's side: records the items that register.
struct Watcher {
    GDBusConnection* bus = nullptr;
    std::string item_sender;  // the unique name of the registered item
    std::string item_path;

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            self->item_sender = sender;
            self->item_path = service != nullptr && service[0] == '/' ? service : "/StatusNotifierItem";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer) {
        const std::string_view n = name;
        if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (n == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    bool start(const std::string& address) {
        GError* error = nullptr;
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus == nullptr) return false;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
        static const GDBusInterfaceVTable vtable = {&Watcher::on_call, &Watcher::on_property, nullptr, {}};
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                          &error);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }
    ~Watcher() {
        if (bus != nullptr) g_object_unref(bus);
    }
};

class NativeTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.start("1024x768x24"));
        dir = test::fresh_dir("nativetray");
        ::setenv("DISPLAY", x.display.c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus started on the private bus
    }
    void TearDown() override {
        shell.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void make_shell() {
        auto made = GtkShell::create({});
        ASSERT_TRUE(made) << made.error().message;
        shell = std::move(*made);
    }
    bool run_until(const std::function<bool()>& done, std::chrono::seconds timeout = 30s) {
        return platform::test_support::run_shell_until(*shell, done, timeout);
    }
    static TrayOptions options() {
        TrayOptions o;
        o.id = "main-tray";
        o.tooltip = "Velkaro";
        o.image.width = 4;
        o.image.height = 4;
        o.image.rgba.assign(4 * 4 * 4, 200);
        o.menu = {{TrayMenuItem::Kind::Text, "show", "Show", true},
                  {TrayMenuItem::Kind::Separator, "", "", true},
                  {TrayMenuItem::Kind::Text, "quit", "Quit", true}};
        return o;
    }

    test_support::PrivateX x;
    std::filesystem::path dir;
    std::unique_ptr<GtkShell> shell;
};

TEST_F(NativeTrayTest, WithoutAHostTheTrayStaysAStandInAndSaysSo) {
    make_shell();
    test::LogCapture log("tray");
    auto tray = Tray::create(options(), [](const std::string&) {});
    ASSERT_TRUE(tray);
    EXPECT_FALSE((*tray)->shown_natively());
    EXPECT_EQ(log.count("stand-in: no notification area"), 1);
}

TEST_F(NativeTrayTest, WithAHostTheTrayRegistersAndItsNativeMenuChoosesItems) {
    test_support::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    Watcher watcher;
    ASSERT_TRUE(watcher.start(bus.address));
    make_shell();

    std::vector<std::string> chosen;
    std::unique_ptr<Tray> tray;
    shell->post_to_ui([&] {
        auto made = Tray::create(options(), [&](const std::string& id) { chosen.push_back(id); });
        ASSERT_TRUE(made);
        tray = std::move(*made);
    });
    ASSERT_TRUE(run_until([&] { return !watcher.item_sender.empty(); }));
    ASSERT_TRUE(tray);
    EXPECT_TRUE(tray->shown_natively());

    // The item's menu, as the host reads it: find "Quit" and click it. The item's D-Bus
    // side runs in this thread's main loop, so the host asks from a thread of its own.
    std::atomic<int> quit_id{-1};
    std::string labels;
    std::thread host([&] {
        GError* e = nullptr;
        GVariant* menu_path = g_dbus_connection_call_sync(
            watcher.bus, watcher.item_sender.c_str(), watcher.item_path.c_str(), "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
        if (menu_path == nullptr) return;
        GVariant* boxed = nullptr;
        g_variant_get(menu_path, "(v)", &boxed);
        const std::string path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(menu_path);
        GVariant* layout = g_dbus_connection_call_sync(watcher.bus, watcher.item_sender.c_str(), path.c_str(),
                                                       "com.canonical.dbusmenu", "GetLayout",
                                                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
        if (layout == nullptr) return;
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            if (g_variant_lookup(props, "label", "&s", &label)) {
                labels += std::string(label) + ";";
                if (std::string_view(label) == "Quit") quit_id.store(id);
            }
        }
        if (quit_id.load() >= 0) {
            g_dbus_connection_call_sync(watcher.bus, watcher.item_sender.c_str(), path.c_str(), "com.canonical.dbusmenu",
                                        "Event",
                                        g_variant_new("(isvu)", quit_id.load(), "clicked", g_variant_new_int32(0), 0u),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
        }
    });
    const bool clicked = run_until([&] { return !chosen.empty(); });
    host.join();
    EXPECT_EQ(labels, "Show;Quit;");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});

    shell->post_to_ui([&] { tray.reset(); });
    ASSERT_TRUE(run_until([&] { return !tray; }));
}

}  // namespace
}  // namespace velkaro::platform
