// Presenter mode on a Linux desktop as its tests drive it: openbox with a known window (an
// xterm), without a compositing manager or with one (xcompmgr), the real program, real keys
// and pointer (xdotool), and what the screen shows read back from the X server.
#pragma once

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "page_program.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A named namespace, not an unnamed one: GoogleTest wants one fixture class for all of a
// suite's tests, wherever in the program they are.
namespace presenter_journey {

// The toasts' window's title.
inline constexpr const char* kNotesTitle = "Velkaro DailyNotes";

// The known window's background (xterm -bg rgb:20/40/80).
inline constexpr int kWinR = 0x20, kWinG = 0x40, kWinB = 0x80;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A piece of the screen as the X server has it.
struct Grab {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<Rgb> px;
    Rgb at(int sx, int sy) const { return px[static_cast<std::size_t>(sy - y) * w + (sx - x)]; }
    // The share of pixels for which `test` holds.
    double share(const std::function<bool(const Rgb&)>& test) const {
        if (px.empty()) return 0;
        std::size_t n = 0;
        for (const auto& p : px) n += test(p) ? 1 : 0;
        return static_cast<double>(n) / static_cast<double>(px.size());
    }
};

inline bool near(const Rgb& p, int r, int g, int b, int tol = 24) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}
inline bool window_blue(const Rgb& p) { return near(p, kWinR, kWinG, kWinB); }
inline bool stroke_red(const Rgb& p) { return p.r > 200 && p.g < 90 && p.b < 90; }
// The chips', notices' and countdown's ground (#141418).
inline bool chip_ground(const Rgb& p) { return near(p, 0x14, 0x14, 0x18, 6); }
// Two pixels plainly apart: some channel more than 48 from the other's.
inline bool apart(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) > 48 || std::abs(a.g - b.g) > 48 || std::abs(a.b - b.b) > 48; }
// How many pixels of two grabs of one place are plainly apart.
inline std::size_t apart_count(const Grab& a, const Grab& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.px.size() && i < b.px.size(); ++i) n += apart(a.px[i], b.px[i]);
    return n;
}

class PresenterJourney : public test::PageProgram {
protected:
    explicit PresenterJourney(std::string screen = "1280x1024x24") : PageProgram(std::move(screen)) {}
    void TearDown() override {
        for (auto* c : {&compositor, &known}) {
            if (c->pid() > 0) {
                c->kill_group();
                (void)c->wait_for(5s);
            }
        }
        PageProgram::TearDown();
    }

    // openbox, optionally xcompmgr, the known window, then the program.
    void start_desktop(bool composited) {
        ASSERT_TRUE(start_window_manager());
        if (composited) {
            auto cmd = box.command("xcompmgr", {});
            cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
            auto child = platform::spawn(cmd);
            ASSERT_TRUE(child.has_value());
            compositor = std::move(*child);
            ASSERT_TRUE(wait_for([&] { return compositing(); }, 10s)) << "xcompmgr never took the screen";
        }
        auto cmd = box.command("xterm", {"-geometry", "48x16+60+60", "-bg", "rgb:20/40/80", "-fg", "white", "-title",
                                         "KnownWindow"});
        cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
        auto child = platform::spawn(cmd);
        ASSERT_TRUE(child.has_value());
        known = std::move(*child);
        ASSERT_TRUE(wait_client("KnownWindow"));
        start_program();
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root')?.dataset.listening === '1'", 60s));
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.composited === " +
                                           std::string(composited ? "'1'" : "'0'"),
                              10s));
        // The home window away from the known window, which comes to the front.
        auto home = wait_client("Velkaro Pro");
        ASSERT_TRUE(home);
        xdotool({"windowmove", std::to_string(home->id), "560", "60"});
        xdotool({"windowactivate", "--sync", std::to_string(wait_client("KnownWindow")->id)});
        win = *wait_client("KnownWindow");
    }

    // A managed window by its title, searched through the window manager's frames.
    std::optional<test::NativeWindow> client(const std::string& title) {
        std::function<std::optional<test::NativeWindow>(Window, int)> walk = [&](Window w, int depth) -> std::optional<test::NativeWindow> {
            char* name = nullptr;
            if (XFetchName(dpy, w, &name) && name != nullptr) {
                const bool match = title == name;
                XFree(name);
                XWindowAttributes a{};
                if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) {
                    Window child = 0;
                    int rx = 0, ry = 0;
                    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
                    return test::NativeWindow{w, rx, ry, a.width, a.height};
                }
            }
            if (depth >= 3) return std::nullopt;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return std::nullopt;
            std::optional<test::NativeWindow> found;
            for (unsigned int i = 0; i < n && !found; ++i) found = walk(children[i], depth + 1);
            if (children) XFree(children);
            return found;
        };
        return walk(DefaultRootWindow(dpy), 0);
    }
    // No toast shows: the toasts' window has none, or is gone (it goes a while after its
    // last toast, which a slow look may only see after the window went).
    bool toasts_gone(std::chrono::seconds limit = 30s) {
        return wait_for([&] {
            if (!client(kNotesTitle)) return true;
            const auto v = eval("daily-notes", "!document.querySelector('.toast')");
            return v && *v == true;
        }, limit);
    }
    std::optional<test::NativeWindow> wait_client(const std::string& title, std::chrono::seconds limit = 30s) {
        std::optional<test::NativeWindow> found;
        wait_for([&] { return !!(found = client(title)); }, limit);
        return found;
    }

    // A real click on an element of a page, placed by the window's client area on the
    // screen (the page's own screenX counts the window manager's frame in).
    void press(const std::string& window, const std::string& selector) {
        ASSERT_TRUE(wait_page(window, "!!document.querySelector(" + Json(selector).dump() + ")", 30s)) << "no " << selector;
        auto at = client(window == "settings" ? "Velkaro Pro" : "Velkaro DailyMode");
        ASSERT_TRUE(at) << window;
        auto r = eval(window, "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                  "); e.scrollIntoView({block: 'center'}); const b = e.getBoundingClientRect();"
                                  "return [b.left + b.width / 2, b.top + b.height / 2]; })()");
        ASSERT_TRUE(r && r->is_array());
        const int px = at->x + static_cast<int>((*r)[0].get<double>()), py = at->y + static_cast<int>((*r)[1].get<double>());
        if (std::getenv("VELKARO_CLICK_DEBUG")) std::fprintf(stderr, "press %s %s at %d,%d (window %d,%d)\n", window.c_str(), selector.c_str(), px, py, at->x, at->y);
        xdotool({"mousemove", std::to_string(px + 1), std::to_string(py)});
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"});
    }

    // Whether a tooltip window shows anywhere on the screen.
    bool tooltip_shown() { return !tooltip_windows().empty(); }

    bool compositing() {
        const Atom cm = XInternAtom(dpy, "_NET_WM_CM_S0", False);
        return XGetSelectionOwner(dpy, cm) != 0;
    }

    Grab grab(int x, int y, int w, int h) { return grab_on(dpy, x, y, w, h); }
    static Grab grab_on(Display* dpy, int x, int y, int w, int h) {
        Grab g{x, y, w, h, {}};
        XSync(dpy, False);
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                AllPlanes, ZPixmap);
        if (img == nullptr) return g;
        g.px.reserve(static_cast<std::size_t>(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const unsigned long p = XGetPixel(img, i, j);
                g.px.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                                static_cast<int>(p & 0xff)});
            }
        XDestroyImage(img);
        return g;
    }

    bool root_shot(const std::string& name) {
        fs::create_directories(shots());
        auto cmd = box.command("import", {"-display", x.display, "-window", "root", (shots() / name).string()});
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(cmd, w);
        return out && out->status.code == 0;
    }

    std::string daily(const std::string& key) {
        auto v = eval("daily", "document.querySelector('.dm-root').dataset." + key);
        return v && v->is_string() ? v->get<std::string>() : "?";
    }
    bool surface(const std::string& mode, const std::string& shown) {
        return wait_page("daily", "document.querySelector('.dm-root').dataset.mode === '" + mode +
                                      "' && document.querySelector('.dm-root').dataset.surface === '" + shown + "'",
                         20s);
    }
    // Where an element of a page is on the screen: {x, y, w, h}.
    std::optional<test::NativeWindow> element_rect(const std::string& window, const std::string& selector) {
        auto r = eval(window, "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                  "); if (!e) return null; const b = e.getBoundingClientRect();"
                                  "return [window.screenX + b.left, window.screenY + b.top, b.width, b.height]; })()");
        if (!r || !r->is_array()) return std::nullopt;
        return test::NativeWindow{0, static_cast<int>((*r)[0].get<double>()), static_cast<int>((*r)[1].get<double>()),
                                  static_cast<int>((*r)[2].get<double>()), static_cast<int>((*r)[3].get<double>())};
    }
    void drag(int x0, int y0, int x1, int y1, int steps = 12) {
        xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
        for (int i = 1; i <= steps; ++i) {
            xdotool({"mousemove", "--sync", std::to_string(x0 + (x1 - x0) * i / steps),
                     std::to_string(y0 + (y1 - y0) * i / steps + (i % 2 ? 3 : -3) * (y1 == y0))});
        }
        xdotool({"mouseup", "1"});
    }
    Json saved_settings() { return call("settings", "get_saved_settings").value_or(Json::object()); }

    // Drawing: a stroke across the known window shows with the window around it; Esc ends
    // drawing and leaves the window as it was.
    void draw_over_the_window(const std::string& shot) {
        const int y = win.y + win.height / 2;
        xdotool({"mousemove", "--sync", std::to_string(win.x + 20), std::to_string(y)});
        xdotool({"key", "ctrl+grave"});
        ASSERT_TRUE(surface("draw", "whole")) << daily("mode") << " " << daily("surface");
        drag(win.x + 30, y, win.x + win.width - 30, y);
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-draw').dataset.items === '1'", 10s));
        std::this_thread::sleep_for(300ms);
        auto band = grab(win.x + 40, y - 8, win.width - 80, 17);
        int red_columns = 0;
        for (int sx = band.x; sx < band.x + band.w; sx += 8) {
            for (int sy = band.y; sy < band.y + band.h; ++sy)
                if (stroke_red(band.at(sx, sy))) {
                    ++red_columns;
                    break;
                }
        }
        EXPECT_GE(red_columns, (band.w / 8) * 8 / 10) << "the stroke on the screen";
        auto below = grab(win.x + 20, y + 40, win.width - 40, 30);
        EXPECT_GT(below.share(window_blue), 0.9) << "the window under the drawing";
        EXPECT_TRUE(root_shot(shot + "-draw.png"));
        xdotool({"key", "Escape"});
        ASSERT_TRUE(surface("idle", "parts"));
        EXPECT_TRUE(wait_for([&] { return grab(win.x + 40, y - 8, win.width - 80, 17).share(stroke_red) == 0; }, 5s))
            << "the stroke stayed on the screen";
        EXPECT_GT(grab(win.x + 40, y - 8, win.width - 80, 17).share(window_blue), 0.9);
        EXPECT_TRUE(root_shot(shot + "-draw-ended.png"));
    }

    // The text tool: a box where the window was clicked, and what is typed lands in it (the
    // window lets the keyboard through to the desktop otherwise); Enter puts it on the screen.
    void type_with_the_text_tool(const std::string& shot) {
        xdotool({"mousemove", "--sync", std::to_string(win.x + 20), std::to_string(win.y + 20)});
        xdotool({"key", "ctrl+grave"});
        ASSERT_TRUE(surface("draw", "whole"));
        press("daily", "[data-ui-id=\"daily.tool.text\"]");
        xdotool({"mousemove", "--sync", std::to_string(win.x + 40), std::to_string(win.y + win.height / 2), "click", "1"});
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.typing\"]')", 10s));
        std::this_thread::sleep_for(300ms);
        xdotool({"type", "--delay", "60", "hello"});
        EXPECT_TRUE(wait_page("daily", "document.querySelector('[data-ui-id=\"daily.typing\"]')?.value === 'hello'", 5s))
            << "the text box holds " << eval("daily", "document.querySelector('[data-ui-id=\"daily.typing\"]')?.value").value_or(Json()).dump();
        EXPECT_TRUE(root_shot(shot + "-text-typing.png"));
        xdotool({"key", "Return"});
        EXPECT_TRUE(wait_page("daily", "document.querySelector('.dm-draw').dataset.items === '1' && "
                                       "!document.querySelector('[data-ui-id=\"daily.typing\"]')", 5s));
        EXPECT_TRUE(root_shot(shot + "-text.png"));
        xdotool({"key", "Escape"});
        ASSERT_TRUE(surface("idle", "parts"));
    }

    // Presenter mode off with its chord held a moment (the keys let go after the window
    // has gone), then on with a quick press (let go before the window is back): the page
    // is back and hears the shortcuts.
    void presenter_mode_off_and_on() {
        xdotool({"keydown", "ctrl+shift+d", "sleep", "0.6", "keyup", "ctrl+shift+d"});
        ASSERT_TRUE(wait_for([&] { return !client("Velkaro DailyMode"); }, 10s)) << "presenter mode stayed on";
        xdotool({"key", "ctrl+shift+d"});
        ASSERT_TRUE(wait_client("Velkaro DailyMode"));
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root')?.dataset.listening === '1'", 60s));
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    }

    // Snip: a region of the known window pinned; the pin shows the window's pixels, also
    // once the window has gone from under it.
    void snip_and_pin(const std::string& shot) {
        xdotool({"key", "ctrl+shift+s"});
        ASSERT_TRUE(surface("snip", "whole"));
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snip .dm-hint')", 20s));
        const int x0 = win.x + 20, y0 = win.y + 30, x1 = win.x + win.width - 20, y1 = win.y + win.height - 20;
        drag(x0, y0, x1, y1, 8);
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snipbar')", 10s));
        EXPECT_TRUE(root_shot(shot + "-snip.png"));
        press("daily", "[data-ui-id=\"daily.snip.pin\"]");
        ASSERT_TRUE(surface("idle", "parts"));
        auto pin = wait_client("Velkaro Pin");
        ASSERT_TRUE(pin);
        const std::string pin_label = eval("daily", "window.__dailyLastPin").value_or(Json("")).get<std::string>();
        ASSERT_TRUE(wait_page(pin_label, "document.querySelector('img.pin-image')?.complete === true", 20s));
        xdotool({"windowmove", std::to_string(win.id), "700", "640"});
        std::this_thread::sleep_for(500ms);
        auto inside = grab(pin->x + 8, pin->y + 8, pin->width - 16, pin->height - 16);
        EXPECT_GT(inside.share(window_blue), 0.6) << "the pin shows the snipped window";
        EXPECT_TRUE(root_shot(shot + "-pin.png"));
        ASSERT_TRUE(eval(pin_label, "setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 100); 1"));
        EXPECT_TRUE(wait_for([&] { return !client("Velkaro Pin"); }, 10s));
        xdotool({"windowmove", std::to_string(win.id), std::to_string(win.x), std::to_string(win.y)});
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
        std::this_thread::sleep_for(300ms);
    }

    // Keys typed into the known window show as chips over the desktop, and go.
    void keys_typed_elsewhere_show(const std::string& shot) {
        press("settings", "[data-tab=\"effects\"]");
        if (saved_settings().value("keyDisplayEnabled", false) != true) press("settings", "[data-ui-id=\"fx.keys\"]");
        ASSERT_TRUE(wait_for([&] { return saved_settings().value("keyDisplayEnabled", false) == true; }, 10s));
        xdotool({"mousemove", "--sync", std::to_string(win.x + win.width / 2), std::to_string(win.y + win.height / 2), "click", "1"});
        // The bottom of the screen, where the chips will show, before them (once the chips of
        // the keys before have gone).
        const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy)), screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length === 0", 5s));
        Grab before;
        // (The middle of it: the all-day recording's sign may be in a corner.)
        const bool clear = wait_for([&] {
            before = grab(0, screen_h - 200, screen_w, 200);
            return grab(screen_w / 4, screen_h - 200, screen_w / 2, 200).share(chip_ground) < 0.001;
        }, 3s);
        if (!clear) root_shot(shot + "-keys-before.png");
        ASSERT_TRUE(clear) << "chips of earlier keys still on the screen";
        xdotool({"type", "--delay", "60", "hello"});
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length >= 3", 5s));
        auto chips = element_rect("daily-keys", ".dm-keys");
        ASSERT_TRUE(chips);
        const auto typed = eval("daily-keys", "[...document.querySelectorAll('.dm-keys kbd')].map((k) => k.textContent).join('|')");
        EXPECT_NE(typed.value_or(Json("")).get<std::string>().find("L|L|O"), std::string::npos) << typed.value_or(Json()).dump();
        EXPECT_GT(grab(chips->x, chips->y, chips->width, chips->height).share(chip_ground), 0.3) << "the chips on the screen";
        EXPECT_GT(grab(win.x + 20, win.y + win.height - 40, win.width - 40, 20).share(window_blue), 0.9);
        EXPECT_TRUE(root_shot(shot + "-keys.png"));
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length === 0", 5s));
        // Gone, and nothing in their place: the screen there as it was before them (no chip,
        // no black box).
        ASSERT_GE(chips->y, screen_h - 200);
        std::size_t differ = 0, n = 0;
        EXPECT_TRUE(wait_for([&] {
            const Grab g = grab(chips->x, chips->y, chips->width, chips->height);
            differ = n = 0;
            for (int y = chips->y; y < chips->y + chips->height; ++y)
                for (int x = chips->x; x < chips->x + chips->width; ++x, ++n) differ += apart(g.at(x, y), before.at(x, y));
            return g.share(chip_ground) < 0.01 && differ < n / 100;
        }, 3s)) << "chips stayed on the screen: " << differ << " of " << n << " pixels differ from before them";
        EXPECT_TRUE(root_shot(shot + "-keys-gone.png"));
    }

    // What the screen shows along a drag across the known window at an even pace (one
    // xdotool run, a step every 15 ms): grabs of the band the drag crosses, `r` px above and
    // below it, taken on a connection of their own as fast as the server answers, each with
    // where the pointer was then.
    struct TipFrame {
        int px = 0, py = 0;
        Grab g;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<TipFrame> watch_drag(int x0, int x1, int y, int r) {
        std::atomic<bool> stop{false};
        std::vector<TipFrame> frames;
        std::thread watcher([&] {
            Display* d = XOpenDisplay(x.display.c_str());
            if (d == nullptr) return;
            while (!stop) {
                Window rw = 0, cw = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned int mask = 0;
                XQueryPointer(d, DefaultRootWindow(d), &rw, &cw, &rx, &ry, &wx, &wy, &mask);
                // Past the first steps, so that the style has had its first frames.
                if ((mask & Button1Mask) && rx > x0 + 40) {
                    auto g = grab_on(d, x0 - r, y - r, x1 - x0 + 2 * r, 2 * r);
                    frames.push_back({rx, ry, std::move(g), std::chrono::steady_clock::now()});
                }
                std::this_thread::sleep_for(3ms);
            }
            XCloseDisplay(d);
        });
        std::vector<std::string> args{"mousemove", "--sync", std::to_string(x0), std::to_string(y), "mousedown", "1"};
        for (int sx = x0 + 4; sx <= x1; sx += 4)
            for (const auto& a : {std::string("sleep"), std::string("0.015"), std::string("mousemove"), std::to_string(sx), std::to_string(y)})
                args.push_back(a);
        for (const auto& a : {"sleep", "0.1", "mouseup", "1"}) args.emplace_back(a);
        xdotool(args, 30s);
        stop = true;
        watcher.join();
        return frames;
    }

    // The drag styles on the screen while they move: the laser, the highlighter and the
    // arrow dragged across the known window. Without a compositor nothing along the stroke
    // is darker than the window under it and the stroke (no black tip, no dark fringes) and
    // the tip shows in the style's colour as it moves; on either desktop the arrow has one
    // head.
    void drag_styles_while_moving(const std::string& shot, bool composited) {
        struct Style {
            const char* name;
            const char* chord;
            std::function<bool(const Rgb&)> colour;
        };
        auto red = [](const Rgb& p) { return p.r > 200 && p.g < 100 && p.b < 100; };
        auto yellow = [](const Rgb& p) { return p.r > 200 && p.g > 180 && p.b < 90; };
        // Darker than both the window's blue (luma 61) and any style's colour.
        auto dark = [](const Rgb& p) { return p.r * 30 + p.g * 59 + p.b * 11 < 4800; };
        // An arrow's heads in a grab: runs of columns with its colour 7 to 15 px off the line
        // at `ly` (a barb is 13 px off it at its end; the line is 5 px thick).
        auto heads = [](const Grab& g, int ly, const std::function<bool(const Rgb&)>& colour) {
            int n = 0, gap = 99;
            for (int sx = g.x; sx < g.x + g.w; ++sx) {
                bool barb = false;
                for (int dy = 7; dy <= 15 && !barb; ++dy) barb = colour(g.at(sx, ly - dy)) || colour(g.at(sx, ly + dy));
                if (barb && gap > 4) ++n;
                gap = barb ? 0 : gap + 1;
            }
            return n;
        };
        const std::vector<Style> styles = {{"laser", "alt+3", red}, {"highlighter", "alt+4", yellow}, {"arrow", "alt+5", red}};
        const int y = win.y + win.height / 2, x0 = win.x + 40, x1 = win.x + win.width - 40;
        constexpr int kR = 30;
        for (const auto& style : styles) {
            SCOPED_TRACE(style.name);
            xdotool({"mousemove", "--sync", std::to_string(x0 - 10), std::to_string(y)});
            xdotool({"key", style.chord});
            ASSERT_TRUE(wait_page("daily", std::string("document.querySelector('.dm-effects').dataset.style === '") + style.name + "'", 10s));
            std::this_thread::sleep_for(1s);  // the notice of the style gone
            auto frames = watch_drag(x0, x1, y, kR);
            ASSERT_GE(frames.size(), 20u) << "grabs taken while dragging";
            std::size_t dark_frames = 0, dark_px = 0, tinted = 0, heads_wrong = 0;
            std::size_t worst_dark = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const auto& f = frames[i];
                std::size_t n = 0;
                bool tip = false;
                // Along the stroke so far and around the pointer.
                for (int sy = f.g.y; sy < f.g.y + f.g.h; ++sy)
                    for (int sx = f.g.x; sx < std::min(f.g.x + f.g.w, f.px + kR); ++sx) {
                        const Rgb p = f.g.at(sx, sy);
                        n += dark(p) ? 1 : 0;
                        // The tip: at most 12 px behind the pointer (a frame late) and 8 px around it.
                        if (sx >= f.px - 12 && sx <= f.px + 8 && std::abs(sy - f.py) <= 8 && style.colour(p)) tip = true;
                    }
                dark_px += n;
                dark_frames += n > 0 ? 1 : 0;
                tinted += tip ? 1 : 0;
                worst_dark = std::max(worst_dark, n);
                if (std::string(style.name) == "arrow") heads_wrong += heads(f.g, f.py, style.colour) == 1 ? 0 : 1;
            }
            std::fprintf(stderr, "[drag styles] %s %s: %zu grabs, %zu with dark pixels (%zu in all, worst %zu), tip coloured in %zu, arrow heads not one in %zu\n",
                         composited ? "composited" : "plain", style.name, frames.size(), dark_frames, dark_px, worst_dark, tinted, heads_wrong);
            // Without a compositor: nothing black along the stroke or at the tip, and the tip in
            // its colour as it moves (not black until the pointer stops).
            if (!composited) {
                EXPECT_EQ(dark_frames, 0u) << "black or dark pixels along the moving stroke";
                EXPECT_GE(tinted * 10, frames.size() * 9) << "the moving tip is not in the style's colour";
            }
            if (std::string(style.name) == "arrow") {
                EXPECT_EQ(heads_wrong, 0u) << "grabs without exactly one arrow head";
            }
            // Dragged again at once, to the middle, and held there: the arrow has one head, none
            // left where the last drag ended.
            xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y), "mousedown", "1", "mousemove", std::to_string((x0 + x1) / 2),
                     std::to_string(y), "sleep", "0.05", "mousemove", std::to_string((x0 + x1) / 2 + 20), std::to_string(y)});
            // Past the engine's next full repaint (at most every 120 ms, once more after the
            // last change).
            std::this_thread::sleep_for(300ms);
            if (std::string(style.name) == "arrow") {
                EXPECT_EQ(heads(grab(x0 - kR, y - kR, x1 - x0 + 2 * kR, 2 * kR), y, style.colour), 1) << "arrow heads while the pointer rests";
            }
            EXPECT_TRUE(root_shot(shot + "-drag-" + style.name + ".png"));
            xdotool({"mouseup", "1"});
            xdotool({"key", style.chord});
            ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === ''", 10s));
        }
    }

    // The radial menu called up with the pointer at (400, 600), shown once `ui_id` is.
    void call_up_the_radial_menu(const std::string& ui_id) {
        xdotool({"mousemove", "--sync", "400", "600"});
        xdotool({"key", "alt+q"});
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"" + ui_id + "\"]')", 10s));
    }
    // The day's recording started or stopped from the day browser, which the radial menu
    // opens; the browser stays open.
    void toggle_day() {
        ASSERT_NO_FATAL_FAILURE(call_up_the_radial_menu("daily.radial.browser"));
        press("daily", "[data-ui-id=\"daily.radial.browser\"]");
        ASSERT_TRUE(surface("browser", "whole"));
        press("daily", "[data-ui-id=\"daily.rec.toggle\"]");
    }
    // The day set recording from its browser, which stays open.
    void start_the_day() {
        ASSERT_NO_FATAL_FAILURE(toggle_day());
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-dot.on')", 30s))
            << eval("daily", "document.querySelector('.dm-rec').textContent").value_or(Json()).dump();
    }
    // The day stopped from its browser, which is then closed.
    void stop_the_day() {
        ASSERT_NO_FATAL_FAILURE(toggle_day());
        ASSERT_TRUE(wait_page("daily", "!document.querySelector('.dm-dot.on')", 60s));
        press("daily", "[data-ui-id=\"daily.browser.close\"]");
        ASSERT_TRUE(surface("idle", "parts"));
    }
    // The day's segments, as the program's log names them when it closes them, decoded at
    // two frames a second onto the screen's size: at the place `behind` grabbed, how many
    // frames there were and the most pixels of one plainly apart from `behind`.
    struct DayFrames {
        std::size_t frames = 0, worst = 0;
    };
    void day_frames_at(const Grab& behind, DayFrames& seen) {
        const std::string log = box.log();
        const std::string closed = "[Daily] segment finished ";
        std::vector<fs::path> segments;
        for (auto at = log.find(closed); at != std::string::npos; at = log.find(closed, at + 1)) {
            const auto from = at + closed.size();
            segments.emplace_back(log.substr(from, log.find(" (", from) - from));
        }
        ASSERT_FALSE(segments.empty()) << "the log names no segment of the day";
        for (const auto& seg : segments) {
            platform::Command c("ffmpeg", {"-v", "error", "-i", seg.string(), "-vf",
                                           fmt::format("fps=2,scale=1280:1024,crop={}:{}:{}:{}", behind.w, behind.h, behind.x, behind.y),
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
            platform::WaitOptions w;
            w.timeout = 60s;
            auto out = platform::run_to_completion(c, w);
            ASSERT_TRUE(out && out->status.code == 0) << seg;
            const std::size_t size = behind.px.size() * 3;
            const auto* bytes = reinterpret_cast<const unsigned char*>(out->stdout_bytes.data());
            for (std::size_t at = 0; at + size <= out->stdout_bytes.size(); at += size, ++seen.frames) {
                std::size_t n = 0;
                for (std::size_t i = 0; i < behind.px.size(); ++i)
                    n += apart({bytes[at + i * 3], bytes[at + i * 3 + 1], bytes[at + i * 3 + 2]}, behind.px[i]);
                seen.worst = std::max(seen.worst, n);
            }
        }
    }

    platform::Child compositor;
    platform::Child known;
    test::NativeWindow win;
};

}  // namespace presenter_journey

using namespace presenter_journey;
