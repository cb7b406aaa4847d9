#include <gtest/gtest.h>

#include "platform/display_dpi.h"
#include "private_x.h"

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

using test_support::PrivateX;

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
        auto extra = c.args;
        extra.push_back("-noreset");  // keeps root-window properties when the last client leaves
        if (!x.start("1920x1080x24", extra)) {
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
