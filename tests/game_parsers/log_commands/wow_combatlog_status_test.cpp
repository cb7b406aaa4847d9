// The combat-log status command through the dispatch, against a stand-in game client: a
// copy of a small program named like the game's executable, in a client folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "game_parsers/log_commands/analysis_commands.h"
#include "game_parsers/wow_review.h"
#include "kernel/commands.h"
#include "platform/shell.h"
#include "support/command_call.h"
#include "support/files.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

Result<Json> call_status() {
    return test::call_command("record-hud", "wow_combatlog_status", Json::object());
}

// A child running `exe` (a copy of sleep), stopped and reaped when it goes.
struct FakeClient {
    pid_t pid = -1;
    explicit FakeClient(const fs::path& exe) {
        pid = fork();
        if (pid == 0) {
            execl(exe.c_str(), exe.filename().c_str(), "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait until the kernel shows the new image.
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FakeClient() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Makes a window owned by `pid` the active one of the display, as a window manager would.
struct ActiveWindow {
    Display* dpy = nullptr;
    Window w = 0;
    explicit ActiveWindow(pid_t pid) {
        if (!std::getenv("DISPLAY") || !(dpy = XOpenDisplay(nullptr))) return;
        w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        const unsigned long p = static_cast<unsigned long>(pid);
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&p), 1);
        const unsigned long win = w;
        XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&win), 1);
        XSync(dpy, False);
    }
    ~ActiveWindow() {
        if (!dpy) return;
        XDeleteProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False));
        XDestroyWindow(dpy, w);
        XCloseDisplay(dpy);
    }
};

TEST(WowCombatlogStatus, StandInClientThroughTheDispatch) {
    (void)register_analysis_commands();  // another test may have registered them
    const auto root = test::fresh_dir("wowstatus");
    const auto client = root / "World of Warcraft" / "_retail_";
    fs::create_directories(client);
    fs::copy_file("/bin/sleep", client / "Wow.exe");
    fs::create_directories(root / "data" / "Velkaro");
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::string saved = old_data ? old_data : "";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    {
        FakeClient game(client / "Wow.exe");
        ActiveWindow front(game.pid);
        const bool fg = front.dpy != nullptr;

        // No "Logs" folder yet.
        auto r = call_status();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->dump(), Json({{"state", "off"}, {"foreground", fg}, {"client", "正式服"}, {"advanced", nullptr}}).dump());
        EXPECT_EQ(test::slurp(root / "data" / "Velkaro" / "wow_clients.txt"), client.string());

        // A log started during this run of the game, with advanced logging.
        fs::create_directories(client / "Logs");
        test::write(client / "Logs" / "WoWCombatLog-121825_081000.txt",
                    "12/18/2026 08:10:00.000  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.2.0\n");
        r = call_status();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->dump(), Json({{"state", "on"}, {"foreground", fg}, {"client", "正式服"}, {"advanced", true}}).dump());

        const auto found = game_parsers::find_running_exe_paths();
        const auto mine = std::find_if(found.begin(), found.end(), [&](const auto& c) { return c.pid == static_cast<std::uint32_t>(game.pid); });
        ASSERT_NE(mine, found.end());
        EXPECT_EQ(mine->exe_path, client / "Wow.exe");
        const auto now = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        EXPECT_LE(mine->start_ms, now + 1000);
        EXPECT_GE(mine->start_ms + 60000, now);
    }
    // The client has ended: nothing running (unless some other client runs here).
    if (game_parsers::find_running_exe_paths().empty()) {
        auto r = call_status();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dump(), R"({"state":"none"})");
    }
    if (old_data) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
}

}  // namespace
}  // namespace velkaro::analysis
