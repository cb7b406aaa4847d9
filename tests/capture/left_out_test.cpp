// A window left out of the recording (the record HUD) as the frames show its place: of
// the frame's own moment while what lies under it keeps changing, the desktop's own
// colour where no window is under it (a desktop that set no wallpaper picture), and
// nothing of what the window opens over itself (its tooltip).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/private_x.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "test_support.h"

// Last: X11's macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace velkaro::capture {
namespace {

using test::SolidWindow;

std::array<std::uint8_t, 3> bgr_at(const platform::BgraFrame& f, std::uint32_t x, std::uint32_t y) {
    const auto* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// A window repainted in one of two colours as fast as its connection goes, by a thread
// of its own, until the object ends.
struct FlickeringWindow {
    Display* dpy = nullptr;
    Window win = 0;
    std::atomic<bool> run{true};
    std::thread painter;
    FlickeringWindow(int x, int y, unsigned w, unsigned h) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.background_pixel = 0xff0000;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &at);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        painter = std::thread([this] {
            for (unsigned long k = 0; run; ++k) {
                XSetWindowBackground(dpy, win, k % 2 ? 0x0000ff : 0xff0000);
                XClearWindow(dpy, win);
                XSync(dpy, False);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FlickeringWindow() {
        run = false;
        if (painter.joinable()) painter.join();
        if (dpy) {
            XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }
};

TEST(LeftOutWindow, ItsPlaceIsOfTheFramesOwnMoment) {
    VELKARO_NEED_DISPLAY();
    auto hold = platform::WindowContentsHold::take();
    if (!hold) GTEST_SKIP() << hold.error().message;
    FlickeringWindow below(200, 200, 400, 200);
    ASSERT_TRUE(below.dpy);
    SolidWindow hud(300, 260, 120, 40, 0x00ff00);
    auto g = platform::ScreenGrabber::open(platform::ScreenRect{200, 200, 400, 200});
    ASSERT_TRUE(g);
    if (auto r = (*g)->set_excluded_windows({hud.win}); !r) GTEST_SKIP() << r.error().message;
    // In every frame the HUD's place holds the colour of the window around it.
    int ghosts = 0, grabs = 0;
    platform::BgraFrame f;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE((*g)->grab(f));
        ++grabs;
        const auto inside = bgr_at(f, 160, 80), outside = bgr_at(f, 60, 80);
        EXPECT_NE(inside, (std::array<std::uint8_t, 3>{0, 255, 0})) << "the HUD in frame " << i;
        if (inside != outside) ++ghosts;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ghosts, 0) << "of " << grabs << " frames show the HUD's place of another moment";
}

TEST(LeftOutWindow, OverThePlainDesktopItsPlaceIsTheDesktopAndItsTooltipIsLeftOutToo) {
    VELKARO_NEED_DISPLAY();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    // A desktop without a wallpaper picture: the root's own colour.
    if (Atom prop = XInternAtom(dpy, "_XROOTPMAP_ID", True); prop != None) XDeleteProperty(dpy, root, prop);
    constexpr unsigned long kDesktop = 0x2060a0;
    XSetWindowBackground(dpy, root, kDesktop);
    XClearWindow(dpy, root);
    XSync(dpy, False);
    const std::unique_ptr<Display, void (*)(Display*)> restore(dpy, [](Display* d) {
        XSetWindowBackground(d, DefaultRootWindow(d), 0);
        XClearWindow(d, DefaultRootWindow(d));
        XCloseDisplay(d);
    });
    const std::array<std::uint8_t, 3> desktop{0xa0, 0x60, 0x20};

    // As a recording goes: the windows' pixels are kept, the frames run, then the HUD shows.
    auto hold = platform::WindowContentsHold::take();
    if (!hold) GTEST_SKIP() << hold.error().message;
    auto g = platform::ScreenGrabber::open(platform::ScreenRect{600, 500, 400, 200});
    ASSERT_TRUE(g);
    ASSERT_TRUE((*g)->set_excluded_windows({}));
    // A window the person closes once the HUD shows.
    auto closed = std::make_unique<SolidWindow>(900, 640, 80, 40, 0xffff00);
    platform::BgraFrame f;
    ASSERT_TRUE((*g)->grab(f));
    EXPECT_EQ(bgr_at(f, 100, 50), desktop);
    SolidWindow hud(640, 540, 260, 40, 0x00ff00);
    // Its tooltip: a window of its own that names the HUD as the window it belongs to.
    SolidWindow tooltip(700, 590, 160, 24, 0xff00ff);
    ASSERT_TRUE(hud.dpy && tooltip.dpy);
    XSetTransientForHint(static_cast<Display*>(tooltip.dpy), tooltip.win, hud.win);
    XSync(static_cast<Display*>(tooltip.dpy), False);
    ASSERT_TRUE((*g)->set_excluded_windows({hud.win}));
    ASSERT_TRUE((*g)->grab(f));
    EXPECT_EQ(bgr_at(f, 320, 160), (std::array<std::uint8_t, 3>{0, 255, 255})) << "the window not yet closed";
    closed.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 31; ++i) ASSERT_TRUE((*g)->grab(f));  // a second of frames
    struct Spot {
        const char* what;
        std::uint32_t x, y;
    };
    for (const Spot s : {Spot{"the HUD's middle", 170, 60}, Spot{"the HUD's corner", 40, 40}, Spot{"the tooltip", 180, 100},
                         Spot{"beside them", 350, 150}, Spot{"where the closed window was", 320, 160}})
        EXPECT_EQ(bgr_at(f, s.x, s.y), desktop) << s.what;
    // The screen still shows both to the person.
    auto plain = platform::ScreenGrabber::open(platform::ScreenRect{600, 500, 400, 200});
    ASSERT_TRUE(plain);
    ASSERT_TRUE((*plain)->grab(f));
    EXPECT_EQ(bgr_at(f, 170, 60), (std::array<std::uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(bgr_at(f, 180, 100), (std::array<std::uint8_t, 3>{255, 0, 255}));
}

// A desktop drawn as the root window's own background and no picture named for it (as
// `xsetroot -solid` and `display -window root` leave it), and the HUD already showing at
// the recording's first frame: every frame shows that desktop beside the HUD and in its
// place, never black.
TEST(LeftOutWindow, ARootBackgroundWithoutAPictureShowsFromTheFirstFrame) {
    VELKARO_NEED_DISPLAY();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    if (Atom prop = XInternAtom(dpy, "_XROOTPMAP_ID", True); prop != None) XDeleteProperty(dpy, root, prop);
    const std::unique_ptr<Display, void (*)(Display*)> restore(dpy, [](Display* d) {
        XSetWindowBackground(d, DefaultRootWindow(d), 0);
        XClearWindow(d, DefaultRootWindow(d));
        XCloseDisplay(d);
    });
    // A tile of two colours, 64 px stripes, as an image set on the root is.
    const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    const Pixmap tile = XCreatePixmap(dpy, root, 128, 128, static_cast<unsigned>(depth));
    GC gc = XCreateGC(dpy, tile, 0, nullptr);
    XSetForeground(dpy, gc, 0x2060a0);
    XFillRectangle(dpy, tile, gc, 0, 0, 128, 128);
    XSetForeground(dpy, gc, 0xc08040);
    XFillRectangle(dpy, tile, gc, 64, 0, 64, 128);
    XFreeGC(dpy, gc);
    const std::array<std::uint8_t, 3> left{0xa0, 0x60, 0x20}, right{0x40, 0x80, 0xc0};
    struct Case {
        const char* label;
        bool picture;  // a tiled image, else one colour
    };
    for (const Case c : {Case{"one colour", false}, Case{"an image", true}}) {
        SCOPED_TRACE(c.label);
        if (c.picture) XSetWindowBackgroundPixmap(dpy, root, tile);
        else XSetWindowBackground(dpy, root, 0x2060a0);
        XClearWindow(dpy, root);
        XSync(dpy, False);
        // Expected colour at screen x (the tile starts at the root's corner).
        const auto desktop_at = [&](std::uint32_t sx) { return !c.picture || (sx % 128) < 64 ? left : right; };

        auto hold = platform::WindowContentsHold::take();
        if (!hold) GTEST_SKIP() << hold.error().message;
        SolidWindow hud(640, 540, 260, 40, 0x00ff00);
        SolidWindow other(1100, 520, 100, 100, 0xffff00);
        ASSERT_TRUE(hud.dpy && other.dpy);
        auto g = platform::ScreenGrabber::open(platform::ScreenRect{600, 500, 640, 200});
        ASSERT_TRUE(g);
        ASSERT_TRUE((*g)->set_excluded_windows({hud.win}));
        platform::BgraFrame f;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE((*g)->grab(f));
            struct Spot {
                const char* what;
                std::uint32_t x, y;
            };
            for (const Spot s : {Spot{"the HUD's middle", 170, 60}, Spot{"the HUD's corner", 42, 42},
                                 Spot{"the HUD's other half", 250, 60}, Spot{"beside it", 350, 150},
                                 Spot{"the far corner", 20, 190}})
                EXPECT_EQ(bgr_at(f, s.x, s.y), desktop_at(600 + s.x)) << s.what << " in frame " << i;
            EXPECT_EQ(bgr_at(f, 550, 70), (std::array<std::uint8_t, 3>{0, 255, 255})) << "the other window, frame " << i;
        }
    }
    XSetWindowBackground(dpy, root, 0);
    XFreePixmap(dpy, tile);
}

// A part of a window left out (a toolbar inside a window whose other pixels are content):
// the frames show what lies under the part there, the window everywhere else, and the whole
// window again once the part is let back in.
TEST(LeftOutWindow, APartOfAWindowShowsWhatLiesUnderIt) {
    VELKARO_NEED_DISPLAY();
    auto hold = platform::WindowContentsHold::take();
    if (!hold) GTEST_SKIP() << hold.error().message;
    SolidWindow under(600, 500, 400, 200, 0x00ff00);
    SolidWindow drawing(600, 500, 400, 200, 0xff0000);
    ASSERT_TRUE(under.dpy && drawing.dpy);
    auto g = platform::ScreenGrabber::open(platform::ScreenRect{600, 500, 400, 200});
    ASSERT_TRUE(g);
    ASSERT_TRUE((*g)->set_excluded_windows({}, {{drawing.win, platform::ScreenRect{700, 520, 160, 40}}}));
    const std::array<std::uint8_t, 3> green{0, 255, 0}, red{0, 0, 255};
    platform::BgraFrame f;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE((*g)->grab(f));
        EXPECT_EQ(bgr_at(f, 180, 40), green) << "the part's middle, frame " << i;
        EXPECT_EQ(bgr_at(f, 101, 21), green) << "the part's corner, frame " << i;
        EXPECT_EQ(bgr_at(f, 99, 40), red) << "beside the part, frame " << i;
        EXPECT_EQ(bgr_at(f, 180, 150), red) << "below the part, frame " << i;
    }
    ASSERT_TRUE((*g)->set_excluded_windows({}));
    ASSERT_TRUE((*g)->grab(f));
    EXPECT_EQ(bgr_at(f, 180, 40), red) << "the part let back in";
}

// With a compositing manager (xcompmgr, on a screen of the test's own): see-through windows
// over the whole screen, as the presenter's are, one left out with a chip drawn in it over
// the bare desktop and one kept, clear but for a stroke. Where the chip shows, every frame
// holds the desktop as the compositor paints it beside the chip, from the first frame on:
// the screen's own pixels are the compositor's picture, the chip in it.
TEST(LeftOutWindow, WithACompositorItsPlaceOverTheBareDesktopIsTheDesktop) {
    platform::test_support::PrivateX x;
    if (!x.start("1280x1024x24")) GTEST_SKIP() << "no Xvfb";
    const char* was = std::getenv("DISPLAY");
    const std::string before = was ? was : "";
    ::setenv("DISPLAY", x.display.c_str(), 1);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> restore(&before, [](const std::string* d) {
        if (d->empty()) ::unsetenv("DISPLAY");
        else ::setenv("DISPLAY", d->c_str(), 1);
    });
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    platform::Command cm("xcompmgr", {});
    cm.stdout_mode = cm.stderr_mode = platform::Stdio::Null;
    auto compositor = platform::spawn(cm);
    if (!compositor) GTEST_SKIP() << "no xcompmgr";
    const Atom cm_selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    for (int i = 0; i < 100 && XGetSelectionOwner(dpy, cm_selection) == None; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(XGetSelectionOwner(dpy, cm_selection), static_cast<Window>(None)) << "xcompmgr never took the screen";

    // A see-through window over the screen with an opaque rectangle (0xAARRGGBB) drawn in it.
    XVisualInfo argb{};
    ASSERT_TRUE(XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &argb));
    const auto see_through = [&](unsigned long colour, int rx, int ry, unsigned rw, unsigned rh) {
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), argb.visual, AllocNone);
        at.background_pixel = 0;
        at.border_pixel = 0;
        const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 1024, 0, 32, InputOutput, argb.visual,
                                       CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &at);
        XMapRaised(dpy, w);
        XSync(dpy, False);
        GC gc = XCreateGC(dpy, w, 0, nullptr);
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, w, gc, rx, ry, rw, rh);
        XFreeGC(dpy, gc);
        XSync(dpy, False);
        return w;
    };
    auto hold = platform::WindowContentsHold::take();
    ASSERT_TRUE(hold);
    see_through(0xffff0000, 100, 500, 600, 6);  // kept: a stroke
    const Window notes = see_through(0xff00ff00, 500, 900, 280, 40);  // left out: a chip
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto g = platform::ScreenGrabber::open(platform::ScreenRect{0, 0, 1280, 1024});
    ASSERT_TRUE(g);
    ASSERT_TRUE((*g)->set_excluded_windows({notes}));
    // The desktop as the screen shows it beside the chip.
    auto plain = platform::ScreenGrabber::open(platform::ScreenRect{0, 0, 1280, 1024});
    ASSERT_TRUE(plain);
    platform::BgraFrame shown, f;
    ASSERT_TRUE((*plain)->grab(shown));
    const auto desktop = bgr_at(shown, 900, 920);
    ASSERT_EQ(bgr_at(shown, 640, 920), (std::array<std::uint8_t, 3>{0, 255, 0})) << "the chip on the screen";
    ASSERT_NE(desktop, (std::array<std::uint8_t, 3>{0, 255, 0}));
    for (int i = 0; i < 35; ++i) {  // past the kept desktop's renewal
        ASSERT_TRUE((*g)->grab(f));
        EXPECT_EQ(bgr_at(f, 640, 920), desktop) << "the chip's place in frame " << i;
        EXPECT_EQ(bgr_at(f, 400, 502), (std::array<std::uint8_t, 3>{0, 0, 255})) << "the stroke in frame " << i;
        if (HasFailure()) break;
    }
    XCloseDisplay(dpy);
    compositor->kill_group();
}

}  // namespace
}  // namespace velkaro::capture
