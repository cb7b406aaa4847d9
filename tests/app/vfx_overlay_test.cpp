#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/vfx_overlay.h"
#include "headless_desk.h"
#include "kernel/app.h"
#include "kernel/cursor_lane.h"
#include "kernel/app_state.h"
#include "platform/display_affinity.h"
#include "platform/headless_shell.h"
#include "platform/system_cursors.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
using velkaro::test::LogCapture;
using velkaro::test::slurp;
namespace fs = std::filesystem;

namespace {

struct Overlay : test::HeadlessDesk {
    std::vector<fs::path> watchdogs;
    std::vector<std::pair<std::uint32_t, bool>> resizes;
    int reloads = 0;
    std::optional<ForegroundInfo> front;
    LogCapture log{"vfx"};

    explicit Overlay(Json settings = Json::object()) : HeadlessDesk("vfx", std::move(settings)) {
        VfxServices s;
        s.resize_system_cursors = [this](std::uint32_t size, bool temporary) -> Result<void> {
            resizes.emplace_back(size, temporary);
            return {};
        };
        s.reload_system_cursors = [this] { ++reloads; };
        s.start_cursor_watchdog = [this](const fs::path& marker) -> Result<void> {
            watchdogs.push_back(marker);
            return {};
        };
        s.foreground = [this] { return front; };
        set_vfx_services(std::move(s));
    }
    ~Overlay() {
        shut_vfx_overlay_window(app());
        // A stop on the lane's UI thread leaves its restore queued on the cursor lane: let the
        // lane finish it (from another thread, which waits) before this desk goes away.
        std::thread([] { (void)run_on_cursor_lane([] {}, 5s); }).join();
        stop();
        set_vfx_services({});
    }
    Json disk() { return parse_json(slurp(dir / "settings.json")).value_or(Json()); }
    bool wait_for_window(bool present) {
        for (int i = 0; i < 250; ++i) {
            if (shell.window("vfx").has_value() == present) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

}  // namespace

TEST(VfxOverlay, RememberedCursorSize) {
    const std::pair<Json, std::uint32_t> cases[] = {
        {Json{{"cursorBaseSize", 48}}, 48},    {Json{{"cursorBaseSize", 20}}, 32},   {Json{{"cursorBaseSize", 300}}, 256},
        {Json{{"cursorBaseSize", "48"}}, 32},  {Json{{"cursorBaseSize", -5}}, 32},   {Json{{"cursorBaseSize", 48.5}}, 32},
        {Json::object(), 32},                  {Json::array(), 32},                  {Json{{"cursorBaseSize", 256}}, 256},
        {Json{{"cursorBaseSize", 33}}, 33},
    };
    for (const auto& [settings, size] : cases) EXPECT_EQ(vfx_cursor_size_from(settings), size) << settings.dump();
}

TEST(VfxOverlay, StartAndStopWithTheCrashMarker) {
    Overlay o(Json{{"cursorBaseSize", 48}, {"language", "en"}});
    launch_vfx_overlay(o.app());
    // The marker reaches the disk at once, before the window exists.
    EXPECT_EQ(o.disk()["vfxCursorRestorePending"], true);
    EXPECT_EQ(o.disk()["vfxCursorRestoreSize"], 48);
    EXPECT_EQ(slurp(o.dir / "vfx_cursor_watchdog.flag"), "1");
    ASSERT_EQ(o.watchdogs, std::vector<fs::path>{o.dir / "vfx_cursor_watchdog.flag"});
    ASSERT_TRUE(o.wait_for_window(true));
    for (int i = 0; i < 100 && !o.log.contains("[VFX] Overlay started ("); ++i) std::this_thread::sleep_for(20ms);
    auto w = o.shell.window("vfx");
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->ignore_cursor_events);
    EXPECT_TRUE(w->always_on_top);
    EXPECT_TRUE(w->options.skip_taskbar);
    EXPECT_EQ(w->options.url, "index.html#/vfx?cursorOnly=1");

    apply_vfx_content_protection(o.app(), true);
    EXPECT_EQ(platform::window_capture_excluded("Velkaro VFX"), true);
    EXPECT_TRUE(o.log.contains("[VFX] Content protection = true"));

    // A second start only shows the window again.
    launch_vfx_overlay(o.app());
    EXPECT_EQ(o.watchdogs.size(), 1u);

    shut_vfx_overlay_window(o.app());
    EXPECT_FALSE(o.shell.window("vfx"));
    // The restore runs on the cursor lane; a stop on the thread that started the lane (the
    // UI thread) does not wait for it.
    for (int i = 0; i < 150 && !o.log.contains("[VFX] Cleared crash restore marker"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(o.log.contains("[VFX] Set cursor size to 48 for restore"));
    EXPECT_TRUE(o.log.contains("[VFX] Cleared crash restore marker"));
    EXPECT_FALSE(fs::exists(o.dir / "vfx_cursor_watchdog.flag"));
    EXPECT_EQ(o.disk(), (Json{{"cursorBaseSize", 48}, {"language", "en"}}));
    shut_vfx_overlay_window(o.app());
    EXPECT_TRUE(o.log.contains("[VFX] No remembered cursor size to restore"));
}

TEST(VfxOverlay, StepsAsideForShellSurfaces) {
    Overlay o;
    o.front = ForegroundInfo{static_cast<std::uint32_t>(::getpid()), "Gedit", false};
    launch_vfx_overlay(o.app());
    ASSERT_TRUE(o.wait_for_window(true));
    for (int i = 0; i < 100 && !o.log.contains("[VFX] Overlay started ("); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(VFX_SHELL_SUSPENDED.load());

    // A panel comes to the front: the window hides and the cursor gets its size back.
    o.front = ForegroundInfo{static_cast<std::uint32_t>(::getpid()), "Shell_TrayWnd", false};
    // (The flag turns first; the window is hidden on the UI thread just after.)
    auto shown = [&] { return o.shell.window("vfx") && o.shell.window("vfx")->visible; };
    for (int i = 0; i < 100 && (!VFX_SHELL_SUSPENDED.load() || shown()); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(VFX_SHELL_SUSPENDED.load());
    EXPECT_FALSE(shown());
    EXPECT_TRUE(o.log.contains("[VFX] Set cursor size to 32 for shell fallback"));

    // It leaves: shown again, cursor shrunk to 1 pixel.
    o.front = ForegroundInfo{static_cast<std::uint32_t>(::getpid()), "shell_traywnd2", false};
    for (int i = 0; i < 100 && (VFX_SHELL_SUSPENDED.load() || !shown()); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(VFX_SHELL_SUSPENDED.load());
    EXPECT_TRUE(shown());
    EXPECT_TRUE(o.log.contains("[VFX] Set cursor size to 1 for vfx overlay"));

    const ForegroundInfo dock{0, "xfce4-panel", true};
    EXPECT_TRUE(is_shell_surface(dock));
    EXPECT_FALSE(is_shell_surface(ForegroundInfo{0, "shell_traywndx", false}));
}

TEST(VfxOverlay, CloseRequestStopsTheOverlay) {
    Overlay o;
    launch_vfx_overlay(o.app());
    ASSERT_TRUE(o.wait_for_window(true));
    EXPECT_TRUE(on_vfx_window_event(o.app(), {platform::WindowEvent::Kind::CloseRequested, "vfx"}));
    EXPECT_FALSE(VFX_ACTIVE.load());
    EXPECT_FALSE(o.shell.window("vfx"));
    EXPECT_FALSE(saved_vfx_cursor_size());
    EXPECT_FALSE(on_vfx_window_event(o.app(), {platform::WindowEvent::Kind::CloseRequested, "settings"}));
}

TEST(VfxOverlay, StartupRecoveryAndSmallValues) {
    const std::pair<Json, bool> cases[] = {
        {Json{{"vfxCursorRestorePending", true}, {"vfxCursorRestoreSize", 48}}, true},
        {Json{{"vfxCursorRestorePending", false}}, false},
        {Json{{"vfxCursorRestorePending", "true"}}, false},
    };
    for (const auto& [settings, recovers] : cases) {
        Overlay o(settings);
        recover_vfx_cursor_marker(o.app());
        EXPECT_EQ(o.reloads, recovers ? 1 : 0) << settings.dump();
        EXPECT_EQ(o.log.contains("[VFX] Stale cursor-hide marker found on startup; reloaded system cursors (crash recovery)"),
                  recovers);
        if (recovers) {
            EXPECT_FALSE(o.state.settings_snapshot().contains("vfxCursorRestorePending"));
        }
    }
    const std::pair<Json, bool> protection[] = {{true, true}, {Json{{"payload", true}}, true}, {false, false},
                                                {1, false},   {"true", false},                {Json::object(), false}};
    for (const auto& [payload, on] : protection) EXPECT_EQ(content_protection_value(payload), on) << payload.dump();
    EXPECT_EQ(read_vfx_cursor_position(), (Json{{"x", 0}, {"y", 0}, {"t", "default"}}));
}

TEST(VfxOverlay, StopWhileTheWindowIsBeingBuilt) {
    Overlay o;
    // The UI thread is busy, so the window is built only after the stop.
    o.shell.post_to_ui([] { std::this_thread::sleep_for(300ms); });
    launch_vfx_overlay(o.app());
    shut_vfx_overlay_window(o.app());
    for (int i = 0; i < 150 && !o.log.contains("[VFX] Overlay startup cancelled before show"); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(o.log.contains("[VFX] Overlay startup cancelled before show"));
    EXPECT_FALSE(o.shell.window("vfx"));
    EXPECT_FALSE(VFX_HOOK_FORWARDING.load());
    EXPECT_TRUE(o.log.contains("[VFX] Set cursor size to 32 for restore"));
}
