// The settings window's watchdogs against a running headless shell, with waits shortened:
// a blank page is reloaded, then the window rebuilt once; a build that blocks the UI
// thread is reported.
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "app/settings_window.h"
#include "app/setup.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "platform/headless_shell.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
using velkaro::test::fresh_dir;
using velkaro::test::LogCapture;
namespace fs = std::filesystem;

namespace {

constexpr auto kBlankWait = 150ms;

std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* const kReload = "[Settings] blank webview: no js-start 8s after (re)create → reload";
const char* const kRecovered = "[Settings] blank webview recovered by reload";
const char* const kRebuild = "[Settings] blank webview persists → destroy + recreate once";
const char* const kNoMore = "[Settings] blank webview persists after reload; not recreating again (already recreated once)";
const char* const kHung = "[Settings] webview creation appears HUNG";

// The headless shell standing in for one whose windows load their pages.
platform::HeadlessShellOptions loading_pages() {
    platform::HeadlessShellOptions o;
    o.web_views = true;
    return o;
}

struct Desk {
    explicit Desk(platform::HeadlessShellOptions options = loading_pages()) : shell(options) { start(); }
    fs::path dir = fresh_dir("settings_window");
    AppState state{dir / "settings.json", dir, Json::object()};
    platform::HeadlessShell shell;
    std::thread loop;
    std::atomic<std::int64_t> started{0};
    LogCapture log{"app"};

    void start() {
        loop = std::thread([this] { shell.run_event_loop(); });
        std::promise<void> running;
        shell.post_to_ui([&] { running.set_value(); });
        running.get_future().wait();
        install_app(app());
        set_settings_window_timings(kBlankWait, 20ms, 300ms);
        set_settings_page_start_source([this] { return started.load(); });
    }
    ~Desk() {
        install_app({});  // outstanding watchdogs stand down
        shell.request_exit(0);
        loop.join();
        set_settings_page_start_source({});
        set_settings_window_timings(8s, 600ms, 15s);
    }
    AppHandle app() { return {&shell, &state}; }

    bool wait_for(const char* line, int times = 1, std::chrono::milliseconds limit = 3s) {
        for (auto waited = 0ms; waited < limit; waited += 10ms) {
            if (log.count(line) >= times) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The configured window as the program opens it at start-up.
    void open_configured() { ASSERT_TRUE(shell.create_window(settings_window_options())); }
};

}  // namespace

TEST(SettingsWindow, StartStampAgainstArmingTime) {
    // The page counts as started when its stamp is at or after the arming time.
    const struct {
        std::int64_t stamp_offset;
        bool reloaded;
    } cases[] = {{-1, true}, {0, false}, {1, false}};
    for (const auto& c : cases) {
        Desk desk;
        desk.open_configured();
        const auto armed = unix_ms() - 1000;
        desk.started = armed + c.stamp_offset;
        start_settings_blank_watchdog(desk.app(), armed, true);
        std::this_thread::sleep_for(kBlankWait + 100ms);
        EXPECT_EQ(desk.log.contains(kReload), c.reloaded) << c.stamp_offset;
    }
}

TEST(SettingsWindow, PageStartingAfterTheReloadKeepsTheWindow) {
    Desk desk;
    desk.open_configured();
    start_settings_blank_watchdog(desk.app(), unix_ms(), true);
    ASSERT_TRUE(desk.wait_for(kReload));
    desk.started = unix_ms();
    ASSERT_TRUE(desk.wait_for(kRecovered));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(desk.log.contains(kRebuild));
    EXPECT_FALSE(desk.log.contains("Recreating destroyed window"));
    EXPECT_TRUE(desk.shell.window("settings"));
}

TEST(SettingsWindow, BlankPageIsRebuiltOnceAtItsSize) {
    Desk desk;
    desk.open_configured();
    ASSERT_TRUE(desk.shell.set_window_size("settings", 910, 720));
    ASSERT_TRUE(desk.shell.hide_window("settings"));
    start_settings_blank_watchdog(desk.app(), unix_ms(), true);

    ASSERT_TRUE(desk.wait_for(kRebuild));
    ASSERT_TRUE(desk.wait_for("[Settings] Recreating destroyed window at 910x720"));
    // The rebuilt window is shown with the focus and gets one reload of its own, but is
    // never rebuilt again.
    ASSERT_TRUE(desk.wait_for(kReload, 2));
    ASSERT_TRUE(desk.wait_for(kNoMore));
    std::this_thread::sleep_for(2 * kBlankWait);
    EXPECT_EQ(desk.log.count(kRebuild), 1);
    EXPECT_EQ(desk.log.count(kReload), 2);
    EXPECT_EQ(desk.log.count("Recreating destroyed window"), 1);
    auto w = desk.shell.window("settings");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options.url, "index.html#/settings");
    EXPECT_EQ(w->width, 910);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
}

TEST(SettingsWindow, ClosedBeforeItsPageStartedIsBuiltAgain) {
    Desk desk;
    desk.open_configured();
    start_settings_blank_watchdog(desk.app(), unix_ms(), true);
    on_window_event(desk.app(), {platform::WindowEvent::Kind::CloseRequested, "settings"});
    EXPECT_FALSE(desk.shell.window("settings"));
    ASSERT_TRUE(desk.wait_for(kRebuild));
    ASSERT_TRUE(desk.wait_for("[Settings] Recreating destroyed window"));
    for (int i = 0; i < 100 && !desk.shell.window("settings"); ++i) std::this_thread::sleep_for(10ms);
    auto w = desk.shell.window("settings");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->visible);
}

TEST(SettingsWindow, ReopeningRearmsAndTheOlderWatchdogStandsDown) {
    Desk desk;
    desk.open_configured();
    start_settings_blank_watchdog(desk.app(), unix_ms(), true);
    // Closed and reopened by the user at once: one watchdog for the new window, whose page
    // starts; nothing is reloaded or rebuilt.
    on_window_event(desk.app(), {platform::WindowEvent::Kind::CloseRequested, "settings"});
    ASSERT_TRUE(show_settings_window(desk.app()));
    desk.started = unix_ms();
    std::this_thread::sleep_for(2 * kBlankWait + 100ms);
    EXPECT_FALSE(desk.log.contains(kReload));
    EXPECT_FALSE(desk.log.contains(kRebuild));
    EXPECT_EQ(desk.log.count("Recreating destroyed window"), 1);
}

TEST(SettingsWindow, MinimisedWindowHidesItsPage) {
    Desk desk;
    desk.started = std::numeric_limits<std::int64_t>::max();
    desk.shell.set_window_event_handler([&desk](const platform::WindowEvent& e) { on_window_event(desk.app(), e); });
    desk.open_configured();
    ASSERT_TRUE(desk.shell.create_window(platform::window_options("editor", "index.html#/editor", "Editor", 900, 700)));
    const auto page_shown = [&desk](const char* label, bool want) {
        for (int i = 0; i < 200; ++i) {
            if (auto w = desk.shell.window(label); w && w->page_visible == want) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    ASSERT_TRUE(desk.shell.set_minimized("settings", true));
    EXPECT_TRUE(page_shown("settings", false));
    ASSERT_TRUE(desk.shell.set_minimized("settings", false));
    EXPECT_TRUE(page_shown("settings", true));
    // a resize asks again: the page follows whether the window is minimised at that time
    ASSERT_TRUE(desk.shell.set_window_size("settings", 800, 820));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(desk.shell.window("settings")->page_visible);
    ASSERT_TRUE(desk.shell.set_minimized("settings", true));
    ASSERT_TRUE(page_shown("settings", false));
    ASSERT_TRUE(desk.shell.set_window_size("settings", 820, 840));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(desk.shell.window("settings")->page_visible);
    // another window's page is left alone
    ASSERT_TRUE(desk.shell.set_minimized("editor", true));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(desk.shell.window("editor")->page_visible);
}

TEST(SettingsWindow, ShowingAnExistingWindowArmsNothing) {
    Desk desk;
    desk.open_configured();
    ASSERT_TRUE(desk.shell.hide_window("settings"));
    ASSERT_TRUE(show_settings_window(desk.app()));
    ASSERT_TRUE(show_settings_window(desk.app()));
    EXPECT_TRUE(desk.shell.window("settings")->visible);
    std::this_thread::sleep_for(kBlankWait + 100ms);
    EXPECT_FALSE(desk.log.contains("[Settings]"));
}

TEST(SettingsWindow, BuildThatBlocksTheUiThreadIsReported) {
    Desk desk;
    desk.started = std::numeric_limits<std::int64_t>::max();  // pages start; only the build matters
    // A build that returns at once is not reported.
    ASSERT_TRUE(get_or_recreate_settings_window(desk.app()));
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(desk.log.contains(kHung));

    ASSERT_TRUE(desk.shell.destroy_window("settings"));
    std::promise<void> release;
    auto released = release.get_future().share();
    desk.shell.post_to_ui([released] { released.wait(); });
    auto build = std::async(std::launch::async, [&] { return get_or_recreate_settings_window(desk.app()); });
    EXPECT_TRUE(desk.wait_for(kHung, 1, 2s));
    release.set_value();
    EXPECT_TRUE(build.get());
    EXPECT_TRUE(desk.shell.window("settings"));
}

// The headless shell's windows hold no web view: their pages are bridge clients and never
// report a script start. Arming the watchdog there would reload nothing and then destroy
// the window under the clients attached to it.
TEST(SettingsWindow, NoWatchdogWhereWindowsHoldNoWebView) {
    Desk desk{platform::HeadlessShellOptions{}};
    ASSERT_FALSE(desk.shell.hosts_web_views());
    desk.open_configured();
    auto served = desk.shell.start_page_bridge(desk.dir / "pages.sock");
    ASSERT_TRUE(served) << served.error().message;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", served->c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string hello = "{\"page\":\"settings\"}\n";
    ASSERT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    for (int i = 0; i < 200 && desk.shell.pages_attached("settings") == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(desk.shell.pages_attached("settings"), 1u);

    start_settings_blank_watchdog(desk.app(), unix_ms(), true);
    std::this_thread::sleep_for(3 * kBlankWait + 100ms);
    EXPECT_FALSE(desk.log.contains(kReload));
    EXPECT_FALSE(desk.log.contains(kRebuild));
    EXPECT_FALSE(desk.log.contains("Recreating destroyed window"));
    EXPECT_TRUE(desk.shell.window("settings"));
    EXPECT_EQ(desk.shell.pages_attached("settings"), 1u);
    ::close(fd);
    desk.shell.stop_page_bridge();
}
