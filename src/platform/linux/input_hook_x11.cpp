// XInput2 raw events of the root window as the desktop-wide input hook.
#include "platform/input_hook.h"
#include "platform/thread_priority.h"
#include "platform/display_loss.h"

#include "util/log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace velkaro::platform {
namespace {

struct HookThread {
    std::mutex mutex;  // guards start/stop
    std::thread thread;
    int wake_fd = -1;
    std::atomic<bool> running{false};
    // A hook still running when the program ends is stopped, never left to abort it.
    ~HookThread() {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // the program is ending from the hook thread itself
            return;
        }
        const std::uint64_t one = 1;
        (void)!write(wake_fd, &one, sizeof one);
        thread.join();
    }
};

HookThread& hook() {
    static HookThread h;
    return h;
}

// Windows virtual-key code of an unshifted X key symbol.
std::uint32_t vk_from_keysym(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return static_cast<std::uint32_t>('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return static_cast<std::uint32_t>('A' + (sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint32_t>('0' + (sym - XK_0));
    if (sym >= XK_F1 && sym <= XK_F24) return static_cast<std::uint32_t>(112 + (sym - XK_F1));
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<std::uint32_t>(96 + (sym - XK_KP_0));
    switch (sym) {
        case XK_BackSpace: return 8;
        case XK_Tab: case XK_ISO_Left_Tab: return 9;
        case XK_Return: case XK_KP_Enter: return 13;
        case XK_Pause: return 19;
        case XK_Caps_Lock: return 20;
        case XK_Escape: return 27;
        case XK_space: return 32;
        case XK_Prior: case XK_KP_Prior: return 33;
        case XK_Next: case XK_KP_Next: return 34;
        case XK_End: case XK_KP_End: return 35;
        case XK_Home: case XK_KP_Home: return 36;
        case XK_Left: case XK_KP_Left: return 37;
        case XK_Up: case XK_KP_Up: return 38;
        case XK_Right: case XK_KP_Right: return 39;
        case XK_Down: case XK_KP_Down: return 40;
        case XK_Print: return 44;
        case XK_Insert: case XK_KP_Insert: return 45;
        case XK_Delete: case XK_KP_Delete: return 46;
        case XK_Super_L: return 91;
        case XK_Super_R: return 92;
        case XK_Menu: return 93;
        case XK_KP_Multiply: return 106;
        case XK_KP_Add: return 107;
        case XK_KP_Subtract: return 109;
        case XK_KP_Decimal: return 110;
        case XK_KP_Divide: return 111;
        case XK_Num_Lock: return 144;
        case XK_Scroll_Lock: return 145;
        case XK_Shift_L: return 160;
        case XK_Shift_R: return 161;
        case XK_Control_L: return 162;
        case XK_Control_R: return 163;
        case XK_Alt_L: case XK_Meta_L: return 164;
        case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return 165;
        case XK_semicolon: return 186;
        case XK_equal: return 187;
        case XK_comma: return 188;
        case XK_minus: return 189;
        case XK_period: return 190;
        case XK_slash: return 191;
        case XK_grave: return 192;
        case XK_bracketleft: return 219;
        case XK_backslash: return 220;
        case XK_bracketright: return 221;
        case XK_apostrophe: return 222;
        default: return 0;
    }
}

void pointer_of(Display* dpy, Window root, RawInput& ev) {
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(dpy, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) {
        ev.x = rx;
        ev.y = ry;
    }
}

constexpr int kWarpPollMs = 5;
// While warps come (a remote tool gliding the pointer), the core pointer is looked at every
// millisecond: each move is logged within about a millisecond of when it happened, not up
// to a whole poll later, so a recorded frame and the log agree on where the pointer was.
constexpr int kWarpGlidePollMs = 1;
constexpr auto kWarpGlideHold = std::chrono::milliseconds(250);

// Raw key events carry no auto-repeat, which the system's hooks elsewhere report as
// repeated key downs: a held key is repeated here at the server's repeat delay and rate.
struct KeyRepeat {
    bool enabled = true;
    std::chrono::milliseconds delay{660};
    std::chrono::milliseconds interval{40};
    std::optional<std::uint32_t> held_vk;  // the last key pressed and still held
    std::chrono::steady_clock::time_point next{};
};

KeyRepeat read_key_repeat(Display* dpy) {
    KeyRepeat kr;
    XKeyboardState ks{};
    XGetKeyboardControl(dpy, &ks);
    kr.enabled = ks.global_auto_repeat == AutoRepeatModeOn;
    unsigned delay = 0, interval = 0;
    if (XkbGetAutoRepeatRate(dpy, XkbUseCoreKbd, &delay, &interval) && delay > 0 && interval > 0) {
        kr.delay = std::chrono::milliseconds(delay);
        kr.interval = std::chrono::milliseconds(interval);
    }
    return kr;
}

void run_hook(Display* dpy, int xi_opcode, int wake_fd, RawInputHandler handler) {
    const Window root = DefaultRootWindow(dpy);
    std::int32_t last_x = 0, last_y = 0;
    {
        RawInput start;
        pointer_of(dpy, root, start);
        last_x = start.x;
        last_y = start.y;
    }
    KeyRepeat repeat = read_key_repeat(dpy);
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    std::optional<std::chrono::steady_clock::time_point> last_warp;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent xev;
            XNextEvent(dpy, &xev);
            XGenericEventCookie* cookie = &xev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode) continue;
            if (!XGetEventData(dpy, cookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            RawInput ev;
            ev.x = last_x;
            ev.y = last_y;
            bool deliver = true;
            switch (cookie->evtype) {
                case XI_RawMotion:
                    ev.kind = RawInputKind::Move;
                    pointer_of(dpy, root, ev);
                    // Scroll valuators of smooth-scrolling devices also arrive as raw
                    // motion; a motion that did not move the pointer is not a move.
                    deliver = ev.x != last_x || ev.y != last_y;
                    break;
                case XI_RawButtonPress:
                case XI_RawButtonRelease: {
                    const bool press = cookie->evtype == XI_RawButtonPress;
                    pointer_of(dpy, root, ev);
                    switch (raw->detail) {
                        case 1: ev.button = MouseButton::Left; break;
                        case 2: ev.button = MouseButton::Middle; break;
                        case 3: ev.button = MouseButton::Right; break;
                        case 4: case 5:
                            ev.kind = RawInputKind::Wheel;
                            ev.wheel_delta = raw->detail == 4 ? 120 : -120;
                            deliver = press;
                            break;
                        case 6: case 7: deliver = false; break;  // horizontal wheel
                        default: ev.button = MouseButton::Other; break;
                    }
                    if (ev.kind != RawInputKind::Wheel)
                        ev.kind = press ? RawInputKind::ButtonDown : RawInputKind::ButtonUp;
                    break;
                }
                case XI_RawKeyPress:
                case XI_RawKeyRelease: {
                    ev.kind = cookie->evtype == XI_RawKeyPress ? RawInputKind::KeyDown : RawInputKind::KeyUp;
                    const KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(raw->detail), 0, 0);
                    ev.vk = vk_from_keysym(sym);
                    break;
                }
                default:
                    deliver = false;
            }
            XFreeEventData(dpy, cookie);
            if (!deliver) continue;
            if (ev.kind == RawInputKind::KeyDown) {
                repeat.held_vk = ev.vk;
                repeat.next = std::chrono::steady_clock::now() + repeat.delay;
            } else if (ev.kind == RawInputKind::KeyUp && repeat.held_vk == ev.vk) {
                repeat.held_vk.reset();
            }
            if (ev.kind != RawInputKind::Move && (ev.x != last_x || ev.y != last_y)) {
                // The pointer was warped since the last event (no raw motion for that):
                // report the move before the button that follows it.
                RawInput move;
                move.x = ev.x;
                move.y = ev.y;
                handler(move);
            }
            last_x = ev.x;
            last_y = ev.y;
            handler(ev);
        }
        if (repeat.enabled && repeat.held_vk && std::chrono::steady_clock::now() >= repeat.next) {
            RawInput ev;
            ev.kind = RawInputKind::KeyDown;
            ev.vk = *repeat.held_vk;
            ev.x = last_x;
            ev.y = last_y;
            repeat.next += repeat.interval;
            handler(ev);
            continue;
        }
        fds[0].revents = fds[1].revents = 0;
        const bool gliding = last_warp && std::chrono::steady_clock::now() - *last_warp < kWarpGlideHold;
        const int ready = poll(fds, 2, gliding ? kWarpGlidePollMs : kWarpPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        if (ready == 0) {
            // Pointer warps (XWarpPointer: remote tools, apps that recentre the
            // pointer) produce no raw events; a short poll of the core pointer catches
            // them as moves.
            RawInput ev;
            ev.x = last_x;
            ev.y = last_y;
            pointer_of(dpy, root, ev);
            if (ev.x != last_x || ev.y != last_y) {
                last_x = ev.x;
                last_y = ev.y;
                last_warp = std::chrono::steady_clock::now();
                handler(ev);
            }
            continue;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            log_for("input")->error("[MouseHook] display connection lost; hook thread ends");
            break;
        }
    }
}

// The X server turns a connection away for a moment when it is at its client limit or its
// queue of new connections is full; a recording must not lose its whole input log to that,
// so the hook tries again for about a second before it gives up. Without a display named
// there is nothing to wait for.
Display* open_display_patiently() {
    const char* name = std::getenv("DISPLAY");
    const bool named = name != nullptr && *name != '\0';
    for (int attempt = 0;; ++attempt) {
        if (Display* dpy = XOpenDisplay(nullptr)) {
            // A lost display ends the hook thread through its poll, not the process.
            survive_display_loss(dpy);
            return dpy;
        }
        if (!named || attempt == 9) return nullptr;
        log_for("input")->warn("[MouseHook] the X display refused a connection; trying again");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

Result<void> start_input_hook(RawInputHandler handler, KeysHeldHandler keys_held) {
    auto& h = hook();
    std::lock_guard lock(h.mutex);
    if (h.thread.joinable()) return fail("input hook already running");
    Display* dpy = open_display_patiently();
    if (!dpy) return fail("Failed to set mouse hook: cannot open X display");
    int opcode = 0, event = 0, error = 0;
    // XInput 2.2: from 2.1 on the server sends raw events to the root window whatever grab
    // is active. Under 2.0 it holds them back from every other client during a grab, and
    // each press on a client window starts one, so that press's release never arrived.
    int major = 2, minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success) {
        XCloseDisplay(dpy);
        return fail("Failed to set mouse hook: the display has no XInput 2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    if (XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1) != Success) {
        XCloseDisplay(dpy);
        return fail("Failed to set keyboard hook: XISelectEvents failed");
    }
    XSync(dpy, False);
    // The keyboard as it is once the events are selected: every change after comes as an event.
    std::vector<std::uint32_t> held;
    {
        char keys[32] = {};
        XQueryKeymap(dpy, keys);
        for (int code = 8; code < 256; ++code) {
            if (!(keys[code / 8] & (1 << (code % 8)))) continue;
            const KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0);
            if (const std::uint32_t vk = vk_from_keysym(sym); vk != 0) held.push_back(vk);
        }
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        XCloseDisplay(dpy);
        return fail("failed to spawn thread: eventfd: {}", std::strerror(errno));
    }
    h.wake_fd = wake;
    h.running.store(true);
    try {
        h.thread = std::thread([dpy, opcode, wake, handler = std::move(handler), keys_held = std::move(keys_held),
                                held = std::move(held)] {
            if (keys_held) keys_held(held);
            // An event is stamped when this thread takes it: on a busy machine it must not
            // wait behind everything else, or the log lags the pointer (it sleeps in poll).
            const auto priority = raise_current_thread_for_timing();
            log_for("input")->info("[MouseHook] hook thread scheduling: {}", priority.how);
            run_hook(dpy, opcode, wake, handler);
            close_display(dpy);
            hook().running.store(false);
        });
    } catch (const std::exception& e) {
        h.running.store(false);
        close(wake);
        h.wake_fd = -1;
        XCloseDisplay(dpy);
        return fail("failed to spawn thread: {}", e.what());
    }
    return {};
}

void stop_input_hook() {
    auto& h = hook();
    std::lock_guard lock(h.mutex);
    if (!h.thread.joinable()) return;
    const std::uint64_t one = 1;
    (void)!write(h.wake_fd, &one, sizeof one);
    h.thread.join();
    close(h.wake_fd);
    h.wake_fd = -1;
}

bool input_hook_running() { return hook().running.load(); }

std::optional<std::pair<std::int32_t, std::int32_t>> query_pointer_position() {
    static std::mutex mutex;
    static Display* dpy = nullptr;
    std::lock_guard lock(mutex);
    if (!dpy) {
        dpy = XOpenDisplay(nullptr);
        survive_display_loss(dpy);  // after a loss the query answers nothing
    }
    if (!dpy || display_lost()) return std::nullopt;
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned m = 0;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &child, &rx, &ry, &wx, &wy, &m)) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(rx), static_cast<std::int32_t>(ry)};
}

}  // namespace velkaro::platform
