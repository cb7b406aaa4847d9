// Window list and fullscreen detection against a real X server with a window manager.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/fullscreen_detect.h"
#include "app/window_sources.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "platform/process.h"
#include "test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x_window_manager.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A private Xvfb with openbox, made this process's display.
struct PrivateDesktop {
    std::optional<platform::Child> server, wm;
    Display* dpy = nullptr;

    PrivateDesktop() {
        for (const char* tool : {"Xvfb", "openbox"})
            if (!platform::find_program_on_path(tool)) return;
        for (int n = 300 + (::getpid() % 200); n < 600; ++n) {
            if (!test::x_display_free(n)) continue;
            const std::string display = ":" + std::to_string(n);
            platform::Command x("Xvfb", {display, "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"});
            x.stdout_mode = x.stderr_mode = platform::Stdio::Null;
            auto child = platform::spawn(x);
            if (!child) return;
            for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) std::this_thread::sleep_for(20ms);
            if (child->try_wait().value_or(std::nullopt)) continue;  // lost a race for the number
            if (!test::owns_x_display(n, child->pid())) {
                child->kill_group();
                continue;
            }
            server = std::move(*child);
            ::setenv("DISPLAY", display.c_str(), 1);
            break;
        }
        if (!server) return;
        platform::Command w("openbox", {"--sm-disable"});
        w.stdout_mode = w.stderr_mode = platform::Stdio::Null;
        if (auto child = platform::spawn(w)) wm = std::move(*child);
        dpy = XOpenDisplay(nullptr);
        platform::test_support::wait_for_window_manager(dpy);
        // It announces itself before it manages new windows.
        std::this_thread::sleep_for(300ms);
    }
    ~PrivateDesktop() {
        if (dpy) XCloseDisplay(dpy);
        if (wm) wm->kill_group();
        // Asked to end, the server removes its lock file and socket in /tmp; killed, it
        // leaves them behind.
        if (server) server->kill_group({.term_first = true});
    }
    bool ok() const { return server && wm && dpy; }

    Window open(const std::string& title, unsigned long pid, int x = 50, int y = 50, int w = 300, int h = 200,
                const char* type = nullptr, bool fullscreen = false) {
        Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0);
        platform::test_support::name_window(dpy, win, title, pid, type);
        if (fullscreen) {
            Atom s = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
            XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&s), 1);
        }
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = w;
        hints.height = h;
        XSetWMNormalHints(dpy, win, &hints);
        XMapWindow(dpy, win);
        XSync(dpy, False);
        return win;
    }
    void close(Window w) {
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
    }
    // Waits until the window manager lists `count` client windows.
    bool wait_for_clients(std::size_t count) {
        for (int i = 0; i < 250; ++i) {
            if (list_desktop_windows().size() == count) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

// A desktop window with its frame at (x, y), w by h.
DesktopWindow window_at(int x, int y, int w, int h) {
    DesktopWindow d;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    return d;
}

std::vector<std::string> names(const std::vector<WindowSource>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.name);
    return out;
}

}  // namespace

TEST(WindowSources, FilterAndOrder) {
    auto win = [](std::string title, bool viewable = true, bool tool = false, int x = 10, int y = 10, int w = 100,
                  int h = 100) {
        DesktopWindow d = window_at(x, y, w, h);
        d.title = std::move(title);
        d.viewable = viewable;
        d.tool = tool;
        return d;
    };
    std::vector<DesktopWindow> windows = {
        win("Notes"),       win("Note"),           win("  padded  "),        win("   "),
        win(""),            win("Velkaro Pro"),    win("My Velkaro clip"),   win("Region Selector"),
        win("hidden", false), win("tool", true, true), win("minimised", true, false, -32000, -32000),
        win("edge", true, false, -8, 0),           win("flat", true, false, 0, 0, 100, 0),
        win("Zeta"),        win("alpha"),
    };
    windows[0].window = 7;
    windows[0].pid = 4321;
    const auto list = window_sources_from(windows);
    EXPECT_EQ(names(list), (std::vector<std::string>{"  padded  ", "My Velkaro clip", "Note", "Notes", "Zeta", "alpha", "edge"}));
    EXPECT_EQ(list[3].id, "7:4321");
    EXPECT_EQ(to_json(list[3]).dump(), R"({"id":"7:4321","name":"Notes","x":10,"y":10,"width":100,"height":100})");
}

TEST(WindowSources, RealDesktop) {
    PrivateDesktop desk;
    if (!desk.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
    const Window first_same = desk.open("Same", 4242, 10, 10);
    desk.open("Zeta", 4242);
    desk.open("alpha", 4242);
    desk.open("Velkaro Pro", static_cast<unsigned long>(::getpid()));
    desk.open("   ", 4242);
    desk.open("Tool palette", 4242, 10, 10, 100, 100, "_NET_WM_WINDOW_TYPE_UTILITY");
    const Window second_same = desk.open("Same", 4242, 20, 20);
    ASSERT_TRUE(desk.wait_for_clients(7));
    const auto list = list_window_sources();
    ASSERT_EQ(names(list), (std::vector<std::string>{"Same", "Same", "Zeta", "alpha"}));
    // Equal titles keep their stacking order: the newer window is on top.
    EXPECT_EQ(list[0].id, fmt::format("{}:4242", second_same));
    EXPECT_EQ(list[1].id, fmt::format("{}:4242", first_same));
    EXPECT_GT(list[0].width, 0);
}

TEST(FullscreenDetect, CoverRule) {
    auto front = [](int x, int y, int w, int h, std::uint32_t pid = 7, bool dock = false) {
        DesktopWindow d = window_at(x, y, w, h);
        d.pid = pid;
        d.desktop_or_dock = dock;
        return d;
    };
    const struct {
        DesktopWindow w;
        bool covers;
    } cases[] = {
        {front(0, 0, 1280, 720), true},       {front(-5, -5, 1290, 730), true},
        {front(0, 0, 1280, 690), false},      {front(0, 1, 1280, 720), false},
        {front(0, 0, 1280, 720, 99), false},  {front(0, 0, 1280, 720, 7, true), false},
    };
    for (const auto& c : cases) EXPECT_EQ(covers_screen(c.w, 99, 1280, 720), c.covers) << c.w.x << "," << c.w.height << "," << c.w.pid;
}

TEST(FullscreenDetect, AnotherProgramsFullscreenWindowSuspends) {
    PrivateDesktop desk;
    if (!desk.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
    const auto dir = test::fresh_dir("fullscreen");
    AppState state(dir / "settings.json", dir, Json::object());
    platform::HeadlessShell shell;
    std::thread loop([&] { shell.run_event_loop(); });
    platform::WindowOptions page;
    page.label = "background";
    ASSERT_TRUE(shell.create_window(page).has_value());

    desk.open("editor", 4242, 100, 100, 400, 300);
    ASSERT_TRUE(desk.wait_for_clients(1));
    EXPECT_FALSE(detect_fullscreen());
    start_fullscreen_detector({&shell, &state}, 100ms);

    const Window game = desk.open("game", 4242, 0, 0, 1280, 720, nullptr, true);
    auto events = [&] {
        std::vector<bool> out;
        for (const auto& e : shell.events_received("background"))
            if (e.event == "fullscreen-suspend") out.push_back(e.payload["suspended"].get<bool>());
        return out;
    };
    for (int i = 0; i < 300 && events().size() < 1; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(events(), std::vector<bool>{true});
    EXPECT_TRUE(is_desktop_covered());
    desk.close(game);
    for (int i = 0; i < 300 && events().size() < 2; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(events(), (std::vector<bool>{true, false}));

    // This program's own fullscreen window never suspends.
    desk.open("own", static_cast<unsigned long>(::getpid()), 0, 0, 1280, 720, nullptr, true);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(events().size(), 2u);

    stop_fullscreen_detector();  // before the shell it reports to goes
    shell.request_exit(0);
    loop.join();
}
