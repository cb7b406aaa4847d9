#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "input/mouse_hook.h"
#include "platform/cursor_shape.h"
#include "x_test_support.h"

// Xlib last: its macros (None, Bool, ...) clash with names above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#undef None
#undef Bool

using namespace velkaro;

TEST(CursorKinds, XCursorNamesMapToCursorKinds) {
    struct Case { const char* x; const char* kind; std::uint8_t code; };
    const Case cases[] = {
        {"left_ptr", "default", 0}, {"", "default", 0},           {"hand2", "link", 1},
        {"pointer", "link", 1},     {"xterm", "text", 2},         {"watch", "busy", 3},
        {"progress", "busy", 3},    {"sb_h_double_arrow", "size_we", 4}, {"ns-resize", "size_ns", 5},
        {"nwse-resize", "size_nwse", 6}, {"bottom_left_corner", "size_nesw", 7}, {"fleur", "move", 8},
        {"crosshair", "cross", 9},  {"question_arrow", "help", 10}, {"not-allowed", "no", 11},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(platform::cursor_kind_from_x_name(c.x), c.kind) << c.x;
        EXPECT_EQ(input::cursor_code_from_kind(c.kind), c.code) << c.kind;
        EXPECT_STREQ(input::cursor_kind_from_code(c.code), c.kind);
    }
    EXPECT_EQ(input::cursor_code_from_kind("ibeam"), 2);
    EXPECT_STREQ(input::cursor_kind_from_code(200), "default");
}

TEST(CursorKinds, ReadsTheCursorShownOverAWindow) {
    SKIP_WITHOUT_DISPLAY();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 300, 200, 0, 0, 0);
    const Cursor cursor = XCreateFontCursor(dpy, XC_xterm);
    XFixesSetCursorName(dpy, cursor, "xterm");  // what cursor themes do for their cursors
    XDefineCursor(dpy, win, cursor);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    ASSERT_TRUE(input_test::xdotool({"mousemove", "200", "200"}));
    std::string kind;
    for (int i = 0; i < 50 && kind != "text"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kind = platform::current_cursor_kind_name();
    }
    EXPECT_EQ(kind, "text");
    ASSERT_TRUE(input_test::xdotool({"mousemove", "900", "900"}));
    for (int i = 0; i < 50 && kind != "default"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kind = platform::current_cursor_kind_name();
    }
    EXPECT_EQ(kind, "default");
    XDestroyWindow(dpy, win);
    XFreeCursor(dpy, cursor);
    XCloseDisplay(dpy);
}
