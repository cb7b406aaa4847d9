#include <gtest/gtest.h>

#include "platform/display_dpi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace velkaro::platform {
namespace {

TEST(DisplayDpi, XftDpiResource) {
    struct Case {
        const char* resources;
        std::optional<double> dpi;
    } cases[] = {
        {"Xft.dpi:\t120\n", 120},
        {"Xft.antialias:\t1\nXft.dpi:\t96.5\nXft.hinting:\t1\n", 96.5},
        {"Xft*dpi: 144\n", 144},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\t\n", std::nullopt},
        {"Xft.antialias:\t1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xft_dpi_from_resources(c.resources), c.dpi) << c.resources;
}

// A private X server (-displayfd picks a free display number) with extra arguments;
// -noreset keeps root-window properties when the last client leaves.
struct PrivateX {
    pid_t pid = -1;
    std::string display;

    bool start(std::vector<std::string> extra) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        int write_fd = ::dup(fds[1]);  // inherited: the server writes its number to it
        ::close(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(write_fd), "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(write_fd);
        if (rc != 0) {
            ::close(fds[0]);
            pid = -1;
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof(buf));
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return false;
        display = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    ~PrivateX() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Sets the root window's RESOURCE_MANAGER text, as xrdb does.
bool set_resources(const std::string& display, const std::string& text) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

TEST(DisplayDpi, FromTheXServer) {
    // Xvfb's default screen is 1920 px over 488 mm: 100 dpi, a 100 % screen; -dpi sets
    // the size. Densities go down to a 25 % step; Xft.dpi is the user's own choice.
    struct Case {
        std::vector<std::string> args;
        const char* resources;
        std::uint32_t dpi;
        const char* source;
    } cases[] = {
        {{}, nullptr, 96, "xrandr-screen"},
        {{"-dpi", "144"}, nullptr, 144, "xrandr-screen"},
        {{"-dpi", "140"}, nullptr, 120, "xrandr-screen"},
        {{"-dpi", "72"}, nullptr, 96, "xrandr-screen"},
        {{}, "Xft.dpi:\t192\n", 192, "Xft.dpi"},
        {{}, "Xft.dpi:\t110\n", 110, "Xft.dpi"},
        {{"-dpi", "144"}, "Xft.dpi:\tnone\n", 144, "xrandr-screen"},
    };
    for (const auto& c : cases) {
        PrivateX x;
        if (!x.start(c.args)) {
            GTEST_SKIP() << "needs Xvfb";
        }
        if (c.resources) {
            ASSERT_TRUE(set_resources(x.display, c.resources));
        }
        const auto d = system_dpi(x.display);
        EXPECT_EQ(d.dpi, c.dpi) << (c.resources ? c.resources : "");
        EXPECT_EQ(d.source, c.source) << (c.resources ? c.resources : "");
    }
}

TEST(DisplayDpi, NoDisplayGives96) {
    const auto d = system_dpi("127.0.0.1:9999.0");
    EXPECT_EQ(d.dpi, 96u);
    EXPECT_EQ(d.source, "default");
}

}  // namespace
}  // namespace velkaro::platform
