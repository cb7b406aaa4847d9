// Stand-ins that keep Windows-only state in files of the app data folder: the desktop
// icon list and the system cursor set, shared with a watchdog process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/desktop_icons.h"
#include "platform/paths.h"
#include "platform/system_cursors.h"

namespace velkaro::platform {
namespace {

class StandIns : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vkst-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_) {
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::optional<std::string> old_;
};

TEST_F(StandIns, DesktopIconsHideAndRestoreAcrossProcesses) {
    EXPECT_TRUE(desktop_icon_view_exists());
    EXPECT_TRUE(desktop_icons_visible());
    ASSERT_TRUE(hide_desktop_icon_view());
    EXPECT_FALSE(desktop_icons_visible());

    // Another process (the watchdog) restores them.
    pid_t pid = ::fork();
    if (pid == 0) _exit(restore_desktop_icons() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(desktop_icons_visible());

    // A desktop without an icon list: nothing to show or hide.
    ASSERT_TRUE(set_desktop_icon_view_present(false));
    EXPECT_FALSE(desktop_icon_view_exists());
    EXPECT_FALSE(show_desktop_icon_view());
    EXPECT_FALSE(hide_desktop_icon_view());
    ASSERT_TRUE(set_desktop_icon_view_present(true));
    EXPECT_TRUE(desktop_icons_visible());

    // A damaged state file reads as the default state.
    std::ofstream(app_data_dir() / "standin_desktop_icons.json") << "{broken";
    EXPECT_TRUE(desktop_icons_visible());
}

TEST_F(StandIns, TemporaryCursorSizeGoesAwayOnRestore) {
    auto s = system_cursor_state();
    EXPECT_EQ(s.saved_size, 32);
    EXPECT_EQ(s.active_size, 32);
    ASSERT_TRUE(set_system_cursor_size(48, false));
    ASSERT_TRUE(set_system_cursor_size(1, true));
    s = system_cursor_state();
    EXPECT_EQ(s.saved_size, 48);
    EXPECT_EQ(s.active_size, 1);
    EXPECT_FALSE(set_system_cursor_size(0, true));
    EXPECT_FALSE(set_system_cursor_size(257, false));
    ASSERT_TRUE(restore_system_cursors());
    s = system_cursor_state();
    EXPECT_EQ(s.active_size, 48);
    EXPECT_EQ(s.reloads, 1);
}

TEST_F(StandIns, CursorKeyKeepsValuesAndListsThemLikeRegQuery) {
    ASSERT_TRUE(set_system_cursor_values({{"Arrow", "C:\\Cursors\\a  b.cur"}, {"(Default)", "Mine"}}));
    EXPECT_FALSE(set_system_cursor_values({{"Arrow", "x"}, {"Bogus", "y"}}));
    auto s = system_cursor_state();
    EXPECT_EQ(s.values["Arrow"], "C:\\Cursors\\a  b.cur");
    EXPECT_EQ(s.reloads, 1);
    const std::string listing = system_cursor_key_listing();
    EXPECT_NE(listing.find("HKEY_CURRENT_USER\\Control Panel\\Cursors\r\n"), std::string::npos);
    EXPECT_NE(listing.find("    Arrow    REG_EXPAND_SZ    C:\\Cursors\\a  b.cur\r\n"), std::string::npos);
    EXPECT_NE(listing.find("    (Default)    REG_SZ    Mine\r\n"), std::string::npos);
    EXPECT_NE(listing.find("    CursorBaseSize    REG_DWORD    0x20\r\n"), std::string::npos);
    ASSERT_TRUE(reset_system_cursor_values());
    s = system_cursor_state();
    EXPECT_EQ(s.values["Arrow"], "");
    EXPECT_EQ(s.values.size(), 18u);
    EXPECT_TRUE(system_cursor_visible());
    ASSERT_TRUE(set_system_cursor_hidden(true));
    EXPECT_FALSE(system_cursor_visible());
}

}  // namespace
}  // namespace velkaro::platform
