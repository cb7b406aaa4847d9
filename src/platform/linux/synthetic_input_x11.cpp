// Synthetic pointer and keyboard input through XTest.
#include "platform/synthetic_input.h"
#include "platform/linux/x_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/screen_capture.h"

namespace velkaro::platform {
namespace {

struct Connection : detail::LazyDisplay {
    bool xtest = false;
    KeyCode scratch = 0;  // a key code without symbols, lent to characters no key has
    bool scratch_used = false;
};

Connection& connection() {
    static Connection c;
    return c;
}

KeyCode find_scratch(Display* dpy) {
    int min = 0, max = 0;
    XDisplayKeycodes(dpy, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return 0;
    KeyCode found = 0;
    for (int kc = max; kc >= min && !found; --kc) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
        if (empty) found = static_cast<KeyCode>(kc);
    }
    XFree(map);
    return found;
}

// Runs `fn` with the connection, opened once; nothing without a display or XTest.
template <typename F>
bool with_xtest(F&& fn) {
    install_x_error_guard();
    auto& c = connection();
    std::lock_guard lock(c.m);
    if (c.open_once()) {
        int ev = 0, err = 0, major = 0, minor = 0;
        c.xtest = c.dpy && XTestQueryExtension(c.dpy, &ev, &err, &major, &minor);
        if (c.xtest) c.scratch = find_scratch(c.dpy);
    }
    if (!c.dpy || !c.xtest) return false;
    fn(c);
    XSync(c.dpy, False);
    return true;
}

KeySym keysym_of_vk(std::uint16_t vk) {
    switch (vk) {
        case 8: return XK_BackSpace;
        case 9: return XK_Tab;
        case 13: return XK_Return;
        case 16: return XK_Shift_L;
        case 17: return XK_Control_L;
        case 18: return XK_Alt_L;
        case 27: return XK_Escape;
        case 32: return XK_space;
        case 33: return XK_Prior;
        case 34: return XK_Next;
        case 35: return XK_End;
        case 36: return XK_Home;
        case 37: return XK_Left;
        case 38: return XK_Up;
        case 39: return XK_Right;
        case 40: return XK_Down;
        case 46: return XK_Delete;
        default: break;
    }
    if (vk >= 65 && vk <= 90) return XK_a + (vk - 65);
    if (vk >= 48 && vk <= 57) return XK_0 + (vk - 48);
    if (vk >= 112 && vk <= 123) return XK_F1 + (vk - 112);
    return NoSymbol;
}

KeySym keysym_of_char(char32_t c) {
    if (c == U'\t') return XK_Tab;
    if (c == U'\r' || c == U'\n') return XK_Return;
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 | c);
}

void tap(Display* dpy, KeyCode kc) {
    XTestFakeKeyEvent(dpy, kc, True, 0);
    XTestFakeKeyEvent(dpy, kc, False, 0);
}

}  // namespace

bool move_pointer(int x, int y) {
    return with_xtest([&](Connection& c) { XTestFakeMotionEvent(c.dpy, -1, x, y, 0); });
}

bool press_pointer_button(bool right, bool down) {
    return with_xtest([&](Connection& c) { XTestFakeButtonEvent(c.dpy, right ? 3 : 1, down ? True : False, 0); });
}

bool send_virtual_key(std::uint16_t vk, bool down) {
    const KeySym sym = keysym_of_vk(vk);
    if (sym == NoSymbol) return false;
    bool sent = false;
    with_xtest([&](Connection& c) {
        const KeyCode kc = XKeysymToKeycode(c.dpy, sym);
        if (kc == 0) return;
        XTestFakeKeyEvent(c.dpy, kc, down ? True : False, 0);
        sent = true;
    });
    return sent;
}

bool type_character(char32_t ch) {
    const KeySym sym = keysym_of_char(ch);
    bool sent = false;
    with_xtest([&](Connection& c) {
        const KeyCode kc = XKeysymToKeycode(c.dpy, sym);
        if (kc != 0 && XkbKeycodeToKeysym(c.dpy, kc, 0, 0) == sym) {
            tap(c.dpy, kc);
            sent = true;
            return;
        }
        if (kc != 0 && XkbKeycodeToKeysym(c.dpy, kc, 0, 1) == sym) {
            const KeyCode shift = XKeysymToKeycode(c.dpy, XK_Shift_L);
            XTestFakeKeyEvent(c.dpy, shift, True, 0);
            tap(c.dpy, kc);
            XTestFakeKeyEvent(c.dpy, shift, False, 0);
            sent = true;
            return;
        }
        if (c.scratch == 0) return;
        // No key gives the character: the spare key code gets it on both levels, is
        // pressed, and keeps it until the next character needs the key.
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(c.dpy, c.scratch, 2, both, 1);
        XSync(c.dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        tap(c.dpy, c.scratch);
        c.scratch_used = true;
        sent = true;
    });
    return sent;
}

namespace {

// Down the windows that hold the point, from the top-level one: the window manager's frame,
// then the client window inside it, which names its process. A point on the frame itself
// (its title bar, its border) lies in no client window.
std::pair<unsigned long, std::uint32_t> client_at_point(int x, int y) {
    std::pair<unsigned long, std::uint32_t> found{0, 0};
    with_xtest([&](Connection& c) {
        const Window root = DefaultRootWindow(c.dpy);
        Window w = root;
        for (int depth = 0; depth < 64 && found.second == 0; ++depth) {
            int rx = 0, ry = 0;
            Window child = 0;
            if (!XTranslateCoordinates(c.dpy, root, w, x, y, &rx, &ry, &child) || child == 0) return;
            w = child;
            found = {w, window_process(w)};
        }
    });
    return found.second ? found : std::pair<unsigned long, std::uint32_t>{0, 0};
}

}  // namespace

std::uint32_t process_at_point(int x, int y) { return client_at_point(x, y).second; }

unsigned long window_at_point(int x, int y) { return client_at_point(x, y).first; }

}  // namespace velkaro::platform
