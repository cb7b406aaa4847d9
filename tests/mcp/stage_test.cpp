// The filming stage on a private X server with openbox: other programs' windows, their
// dialogs included, are minimised and the dock hidden, this program's and untitled windows
// stay; the
// restore file brings everything back, also at the next start after a kill, and a file
// naming windows that are not what it says leaves them alone.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/stage.h"
#include "platform/desktop_stage.h"
#include "platform/private_x.h"
#include "platform/process.h"
#include "support/files.h"

// Last: the X headers define names (None, Status) that other headers use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x_window_manager.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

platform::test_support::PrivateX* g_x = nullptr;
std::optional<platform::Child> g_wm;

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_x = platform::test_support::program_x("1280x800x24");
        ASSERT_NE(g_x, nullptr);
        platform::Command wm("openbox", {"--sm-disable"});
        wm.stdout_mode = wm.stderr_mode = platform::Stdio::Null;
        auto child = platform::spawn(wm);
        ASSERT_TRUE(child.has_value());
        g_wm = std::move(*child);
        Display* dpy = XOpenDisplay(nullptr);
        platform::test_support::wait_for_window_manager(dpy);
        XCloseDisplay(dpy);
        std::this_thread::sleep_for(300ms);
    }
    void TearDown() override {
        if (g_wm) g_wm->kill_group();
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

struct Stage : ::testing::Test {
    Display* dpy = nullptr;
    fs::path state = test::fresh_dir("mcp-stage") / "com.velkaro.app" / "mcp_stage_state.json";

    void SetUp() override {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override { XCloseDisplay(dpy); }

    StageServices services() {
        StageServices s;
        s.state_path = [this] { return std::optional<fs::path>(state); };
        s.own_pid = static_cast<std::uint32_t>(::getpid());
        return s;
    }

    Window open(const std::string& title, unsigned long pid, const char* type = nullptr, Window owner = 0) {
        Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40, 40, 200, 150, 0, 0, 0);
        platform::test_support::name_window(dpy, w, title, pid, type);
        if (owner) XSetTransientForHint(dpy, w, owner);
        XMapWindow(dpy, w);
        XSync(dpy, False);
        return w;
    }
    bool viewable(Window w) {
        XWindowAttributes at{};
        return XGetWindowAttributes(dpy, w, &at) && at.map_state == IsViewable;
    }
    // Waits for the window manager to carry out what was asked.
    bool eventually(const std::function<bool()>& cond) {
        for (int i = 0; i < 100; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return cond();
    }
};

TEST_F(Stage, MinimisesOthersHidesDocksAndPutsItAllBack) {
    const Window other = open("Other program", 1);
    const Window second = open("Another one", 1);
    const Window dock = open("panel", 1, "_NET_WM_WINDOW_TYPE_DOCK");
    const Window mine = open("Velkaro", ::getpid());
    const Window untitled = open("", 1);
    const Window dialog = open("Save as", 1, nullptr, other);
    ASSERT_TRUE(eventually([&] { return platform::managed_windows_front_first().size() >= 6; }));

    auto begun = stage_begin(services(), Json::object());
    ASSERT_TRUE(begun.has_value()) << begun.error().message;
    EXPECT_EQ(begun->at("windowsCollapsed"), 2);
    EXPECT_EQ(begun->at("taskbarsHidden"), 1);
    EXPECT_EQ(begun->at("editorCentered"), false);
    EXPECT_TRUE(eventually([&] { return platform::window_minimized(other) && platform::window_minimized(second); }));
    EXPECT_TRUE(eventually([&] { return !viewable(dock); }));
    EXPECT_TRUE(viewable(mine));
    EXPECT_FALSE(platform::window_minimized(untitled));
    const Json file = Json::parse(test::slurp(state));
    EXPECT_EQ(file.at("minimized").size(), 2u);
    EXPECT_TRUE(file.at("editorRect").is_null());
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    (void)dialog;

    auto again = stage_begin(services(), {{"hideTaskbar", false}});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message,
              "A stage is already in effect. Call stage_end first (or stage_restore to force a restore).");

    // The next start after a kill finds the file and restores.
    restore_leftover_stage(services());
    EXPECT_FALSE(fs::exists(state));
    EXPECT_TRUE(eventually([&] { return !platform::window_minimized(other) && !platform::window_minimized(second); }));
    EXPECT_TRUE(eventually([&] { return viewable(dock); }));
    EXPECT_EQ(stage_end(services()).dump(), R"({"restored":false,"note":"No stage in effect."})");
}

TEST_F(Stage, RestoreFileNamingOtherWindowsLeavesThemAlone) {
    const Window withdrawn = open("Closed by its program", 1);
    const Window minimised_by_user = open("Minimised before", 1);
    ASSERT_TRUE(eventually([&] { return viewable(withdrawn) && viewable(minimised_by_user); }));
    XWithdrawWindow(dpy, withdrawn, DefaultScreen(dpy));
    XIconifyWindow(dpy, minimised_by_user, DefaultScreen(dpy));
    XSync(dpy, False);
    ASSERT_TRUE(eventually([&] { return !viewable(withdrawn) && platform::window_minimized(minimised_by_user); }));
    const auto id = [](Window w) { return static_cast<std::int64_t>(w); };
    // A "taskbar" that is an ordinary window its program took away, and a window that no
    // longer exists: neither is brought back. A minimised window the file does not list
    // stays minimised.
    fs::create_directories(state.parent_path());
    test::write(state, Json{{"taskbars", {id(withdrawn), 123456789}}, {"minimized", {987654321, "x"}},
                            {"editorRect", nullptr}, {"atUnix", 1}}
                           .dump());
    const Json ended = stage_end(services());
    EXPECT_EQ(ended.dump(), R"({"restored":true,"windowsRestored":1,"taskbarShown":true})");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(viewable(withdrawn));
    EXPECT_TRUE(platform::window_minimized(minimised_by_user));
    EXPECT_FALSE(fs::exists(state));

    test::write(state, "{not json");
    EXPECT_EQ(stage_end(services()).dump(), R"({"restored":true,"windowsRestored":0,"taskbarShown":false})");
    StageServices none = services();
    none.state_path = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(stage_begin(none, Json::object()).error().message, "no app data dir");
    EXPECT_EQ(stage_end(none).dump(), R"({"restored":false})");
}

// Another program's dialogs go too, however they are marked: one owned by its main window
// (which the window manager takes along), one of the dialog type with no owner, one
// "transient for" the root window (a dialog of the whole program), one owned by a hidden
// group leader, and a real xmessage.
// This program's own dialog stays. stage_end brings every one of them back.
TEST_F(Stage, OtherProgramsDialogsAreCollapsedAndBroughtBack) {
    platform::Command cmd("xmessage", {"-title", "Disk almost full", "-center", "Only 2 GB are left."});
    cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
    auto xmessage = platform::spawn(cmd);
    ASSERT_TRUE(xmessage.has_value());
    const Window main = open("Text editor", 1);
    const Window owned = open("Save as", 1, "_NET_WM_WINDOW_TYPE_DIALOG", main);
    const Window typed = open("Confirm", 1, "_NET_WM_WINDOW_TYPE_DIALOG");
    const Window of_program = open("Preferences", 1, nullptr, DefaultRootWindow(dpy));
    // Toolkits give a parentless dialog their hidden group leader as its owner.
    const Window leader = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Window of_leader = open("Open file", 1, "_NET_WM_WINDOW_TYPE_DIALOG", leader);
    const Window mine = open("Velkaro export", ::getpid(), "_NET_WM_WINDOW_TYPE_DIALOG");
    const auto find_titled = [&](const std::string& want) -> Window {
        for (const auto w : platform::managed_windows_front_first()) {
            char* name = nullptr;
            if (XFetchName(dpy, static_cast<Window>(w), &name) && name) {
                const bool hit = want == name;
                XFree(name);
                if (hit) return static_cast<Window>(w);
            }
        }
        return 0;
    };
    Window message = 0;
    ASSERT_TRUE(eventually([&] { return (message = find_titled("Disk almost full")) != 0 && viewable(message); }));
    ASSERT_TRUE(eventually([&] { return platform::managed_windows_front_first().size() >= 7; }));

    const struct {
        const char* what;
        Window w;
    } others[] = {{"main window", main}, {"owned dialog", owned}, {"dialog-type window", typed},
                  {"dialog of the program", of_program}, {"dialog of the group leader", of_leader},
                  {"xmessage", message}};
    auto begun = stage_begin(services(), {{"hideTaskbar", false}});
    ASSERT_TRUE(begun.has_value()) << begun.error().message;
    for (const auto& o : others)
        EXPECT_TRUE(eventually([&] { return !viewable(o.w); })) << o.what << " is still on screen";
    EXPECT_TRUE(viewable(mine));

    EXPECT_EQ(stage_end(services()).at("restored"), true);
    for (const auto& o : others)
        EXPECT_TRUE(eventually([&] { return viewable(o.w) && !platform::window_minimized(o.w); }))
            << o.what << " was not brought back";
    xmessage->kill_group();
}

}  // namespace
}  // namespace velkaro::mcp
