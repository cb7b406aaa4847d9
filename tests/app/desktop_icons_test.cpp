#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/desktop_icons.h"
#include "app/watchdog.h"
#include "platform/desktop_icons.h"
#include "platform/process.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using velkaro::test::fresh_dir;
using velkaro::test::LogCapture;
using velkaro::test::slurp;
using velkaro::test::spit;
namespace fs = std::filesystem;

namespace {

// Private XDG folders (the stand-in keeps the icon list's state in the data folder) and
// a recorder in place of the watchdog launch.
struct Desktop {
    fs::path dir = fresh_dir("icons");
    std::vector<fs::path> watchdogs;
    bool watchdog_fails = false;
    LogCapture log{"desktop_icons"};

    Desktop() {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        set_icons_watchdog_starter([this](const fs::path& marker) -> Result<void> {
            watchdogs.push_back(marker);
            if (watchdog_fails) return fail_text("spawn refused");
            return {};
        });
    }
    ~Desktop() { set_icons_watchdog_starter(nullptr); }
    fs::path marker() const { return dir / "config" / "com.velkaro.app" / "desktop_icons_hidden.json"; }
};

}  // namespace

TEST(DesktopIcons, HideAndRestoreWithTheMarker) {
    Desktop d;
    ASSERT_EQ(desktop_icons_marker_path(), d.marker());
    hide_desktop_icons({});
    EXPECT_EQ(slurp(d.marker()), R"({"hidden":true})");
    EXPECT_FALSE(platform::desktop_icons_visible());
    ASSERT_EQ(d.watchdogs, std::vector<fs::path>{d.marker()});
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 已隐藏(录制结束还原;看门狗已起)"));

    // A second recording while the marker exists (the icons shown meanwhile) hides again
    // and keeps the marker.
    ASSERT_TRUE(platform::show_desktop_icon_view().has_value());
    hide_desktop_icons({});
    EXPECT_FALSE(platform::desktop_icons_visible());
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 上一次的隐藏还没还原"));
    EXPECT_EQ(d.watchdogs.size(), 2u);
    EXPECT_TRUE(fs::exists(d.marker()));

    restore_desktop_icons({});
    EXPECT_TRUE(platform::desktop_icons_visible());
    EXPECT_FALSE(fs::exists(d.marker()));
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 已还原"));
}

TEST(DesktopIcons, IconsTheUserHidIsLeftAlone) {
    Desktop d;
    ASSERT_TRUE(platform::hide_desktop_icon_view().has_value());
    hide_desktop_icons({});
    EXPECT_FALSE(fs::exists(d.marker()));
    EXPECT_TRUE(d.watchdogs.empty());
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 桌面图标本来就没显示,不动"));
    // Restoring without a marker does nothing, even though the icons are hidden.
    restore_desktop_icons({});
    EXPECT_FALSE(platform::desktop_icons_visible());
}

TEST(DesktopIcons, FailuresNeverLeaveIconsHiddenWithoutAWayBack) {
    Desktop d;
    // The marker cannot be written (its folder is a file): nothing is hidden.
    fs::create_directories(d.dir / "config");
    spit(d.dir / "config" / "com.velkaro.app", "not a folder");
    hide_desktop_icons({});
    EXPECT_TRUE(platform::desktop_icons_visible());
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 还原标记写不进去,不隐藏: "));
    fs::remove(d.dir / "config" / "com.velkaro.app");

    // The watchdog does not start: hidden all the same, restored at the next start.
    d.watchdog_fails = true;
    hide_desktop_icons({});
    EXPECT_FALSE(platform::desktop_icons_visible());
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 已隐藏,但看门狗没起来(崩溃后要等下次启动才还原): spawn refused"));
    restore_desktop_icons_at_start({});
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 启动时发现上次没还原的隐藏 → 还原"));
    EXPECT_TRUE(platform::desktop_icons_visible());
    EXPECT_FALSE(fs::exists(d.marker()));

    // The icon list vanished (desktop restarted): the marker goes all the same.
    d.watchdog_fails = false;
    hide_desktop_icons({});
    ASSERT_TRUE(platform::set_desktop_icon_view_present(false).has_value());
    restore_desktop_icons({});
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 还原时找不到桌面图标窗口(资源管理器重启后会自己回来)"));
    EXPECT_FALSE(fs::exists(d.marker()));
    hide_desktop_icons({});
    EXPECT_TRUE(d.log.contains("[DesktopIcons] 找不到桌面图标窗口,不隐藏"));
    EXPECT_FALSE(fs::exists(d.marker()));
}

TEST(DesktopIcons, WatchdogRestoresAfterTheProgramDies) {
    Desktop d;
    hide_desktop_icons({});
    ASSERT_FALSE(platform::desktop_icons_visible());
    // A stand-in for the program: a child that ends at once.
    platform::Command cmd("true");
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child.has_value());
    const auto pid = static_cast<std::uint32_t>(child->pid());
    run_watchdog(pid, d.marker(), show_desktop_icon_view, std::chrono::milliseconds(20));
    EXPECT_TRUE(platform::desktop_icons_visible());
    EXPECT_FALSE(fs::exists(d.marker()));
}
