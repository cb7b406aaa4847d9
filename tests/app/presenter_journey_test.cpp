// Presenter mode as a person uses it on a Linux desktop: openbox with a known window (an
// xterm), the real program, real keys and pointer (xdotool), and what the screen shows
// read back from the X server. Without a compositing manager (a plain X desktop) and with
// one (xcompmgr): a stroke drawn over the window shows with the window and leaves nothing
// behind, a snip of the window is pinned with the window's pixels, keys typed into the
// window show and go, the countdown shows on top; on the plain desktop also thirty seconds
// of all-day recording found in the day browser, and the record shortcut rebound in the
// Shortcuts tab and used at once, the old chord free. Screenshots go to
// VELKARO_SCREENSHOT_DIR.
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

namespace {

// The toasts' window's title.
constexpr const char* kNotesTitle = "Velkaro DailyNotes";

// The known window's background (xterm -bg rgb:20/40/80).
constexpr int kWinR = 0x20, kWinG = 0x40, kWinB = 0x80;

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

bool near(const Rgb& p, int r, int g, int b, int tol = 24) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}
bool window_blue(const Rgb& p) { return near(p, kWinR, kWinG, kWinB); }
bool stroke_red(const Rgb& p) { return p.r > 200 && p.g < 90 && p.b < 90; }
// The chips', notices' and countdown's ground (#141418).
bool chip_ground(const Rgb& p) { return near(p, 0x14, 0x14, 0x18, 6); }
// Two pixels plainly apart: some channel more than 48 from the other's.
bool apart(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) > 48 || std::abs(a.g - b.g) > 48 || std::abs(a.b - b.b) > 48; }
// How many pixels of two grabs of one place are plainly apart.
std::size_t apart_count(const Grab& a, const Grab& b) {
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

TEST_F(PresenterJourney, OnAPlainDesktop) {
    start_desktop(false);
    draw_over_the_window("plain");
    drag_styles_while_moving("plain", false);
    snip_and_pin("plain");

    // The magnifier as its settings say (a small square here): the known window enlarged in
    // a lens of the set side at the pointer, framed in white, the home window beside it as
    // it is; switched off, nothing of it is left.
    ASSERT_TRUE(call("settings", "update_settings",
                     Json{{"payload", {{"magnifierSize", 160}, {"magnifierZoom", 2}, {"magnifierShape", "rect"}}}}));
    const int mx = win.x + win.width / 2, my = win.y + win.height / 2;
    xdotool({"mousemove", "--sync", std::to_string(mx), std::to_string(my)});
    xdotool({"key", "alt+1"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === 'spotlight'", 10s));
    auto white = [](const Rgb& p) { return p.r > 230 && p.g > 230 && p.b > 230; };
    // The lens's left edge, 80 px left of the pointer: square, so also 60 px above it (a
    // disc's edge is 27 px further in there).
    auto frame_white = [&] { return std::min(grab(mx - 82, my - 4, 4, 8).share(white), grab(mx - 82, my - 62, 4, 4).share(white)); };
    EXPECT_TRUE(wait_for([&] {
        xdotool({"mousemove", std::to_string(mx + 1), std::to_string(my)});
        xdotool({"mousemove", std::to_string(mx), std::to_string(my)});
        return frame_white() > 0.2;
    }, 20s)) << "no square lens of 160 px on the screen";
    EXPECT_LT(grab(mx - 130, my - 4, 30, 8).share(white), 0.05) << "the lens is larger than set";
    // The lens's picture is the desktop sent to the page after the lens shows, a moment later
    // on a loaded machine.
    EXPECT_TRUE(wait_for([&] { return grab(mx - 40, my - 40, 80, 80).share(window_blue) > 0.8; }, 10s))
        << "the window enlarged in the lens";
    EXPECT_TRUE(root_shot("plain-magnifier.png"));
    xdotool({"key", "alt+1"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === ''", 10s));
    EXPECT_TRUE(wait_for([&] { return frame_white() < 0.05; }, 5s)) << "the lens stayed on the screen";

    // All-day recording started from the radial menu's day browser; the menu closes on its
    // choice.
    ASSERT_NO_FATAL_FAILURE(call_up_the_radial_menu("daily.radial.browser"));
    ASSERT_TRUE(surface("idle", "whole"));
    // The pointer rests on the item a moment, as a person's does, then clicks: nothing of
    // the menu (its tooltips) stays over the browser.
    {
        auto item = element_rect("daily", "[data-ui-id=\"daily.radial.browser\"]");
        ASSERT_TRUE(item);
        xdotool({"mousemove", "--sync", std::to_string(item->x + item->width / 2), std::to_string(item->y + item->height / 2)});
        std::this_thread::sleep_for(1500ms);
    }
    press("daily", "[data-ui-id=\"daily.radial.browser\"]");
    ASSERT_TRUE(wait_page("daily", "!document.querySelector('[data-ui-id=\"daily.radial\"]') && "
                                   "!!document.querySelector('[data-ui-id=\"daily.rec.toggle\"]')", 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(tooltip_shown()) << "a tooltip stayed on the screen over the day browser";
    press("daily", "[data-ui-id=\"daily.rec.toggle\"]");
    const bool started = wait_page("daily", "!!document.querySelector('.dm-dot.on')", 30s);
    if (!started) root_shot("plain-debug-start.png");
    ASSERT_TRUE(started)
        << eval("daily", "document.querySelector('.dm-rec').textContent").value_or(Json()).dump();
    const auto recording_from = std::chrono::steady_clock::now();
    press("daily", "[data-ui-id=\"daily.browser.close\"]");
    ASSERT_TRUE(surface("idle", "parts"));

    keys_typed_elsewhere_show("plain");

    // Thirty seconds of the day, then the browser holds them.
    std::this_thread::sleep_until(recording_from + 31s);
    xdotool({"key", "alt+q"});
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.radial.browser\"]')", 10s));
    press("daily", "[data-ui-id=\"daily.radial.browser\"]");
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-dot.on')", 10s));
    press("daily", "[data-ui-id=\"daily.rec.toggle\"]");
    ASSERT_TRUE(wait_page("daily", "!document.querySelector('.dm-dot.on')", 60s));
    ASSERT_TRUE(wait_page("daily", "document.querySelectorAll('[data-ui-id=\"daily.segments\"] .dm-beat').length === 1", 30s))
        << eval("daily", "document.querySelector('.dm-browser').textContent").value_or(Json()).dump();
    const auto seconds = eval("daily", "(() => { const t = document.querySelector('[data-ui-id=\"daily.segments\"] h3').textContent;"
                                       "return Number((t.match(/(\\d+) s recorded/) || [])[1] || 0); })()");
    EXPECT_GE(seconds.value_or(Json(0)).get<int>(), 25) << "seconds recorded";
    EXPECT_EQ(*eval("daily", "!!document.querySelector('[data-ui-id=\"daily.nothing\"]')"), false);
    press("daily", "[data-ui-id=\"daily.segments\"] .dm-beat");
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-frame img')", 30s))
        << eval("daily", "document.querySelector('.dm-frame').textContent").value_or(Json()).dump();
    EXPECT_TRUE(root_shot("plain-day-browser-en.png"));
    set_language("zh-CN");
    ASSERT_TRUE(wait_page("daily", "document.querySelector('[data-ui-id=\"daily.segments\"] h3').textContent.includes('录像')", 10s));
    EXPECT_TRUE(root_shot("plain-day-browser-zh.png"));
    set_language("en");

    // "Edit this clip": the editor opens and the browser makes way; once the editor is
    // closed every presenter tool works again.
    if (eval("daily", "!!document.querySelector('[data-ui-id=\"daily.extract\"]')").value_or(Json(false)) != true)
        press("daily", "[data-ui-id=\"daily.segments\"] .dm-beat");
    press("daily", "[data-ui-id=\"daily.extract\"]");
    ASSERT_TRUE(wait_page("zoom-export", "document.readyState === 'complete'", 120s))
        << eval("daily", "[...document.querySelectorAll('.toast')].map((n) => n.textContent).join(' | ')").value_or(Json()).dump();
    ASSERT_TRUE(surface("idle", "parts"));
    EXPECT_TRUE(root_shot("plain-editor-open.png"));
    {
        auto cmd = box.command("xdotool", {"search", "--name", test::kEditorTitles});
        platform::WaitOptions w;
        w.timeout = 10s;
        auto out = platform::run_to_completion(cmd, w);
        ASSERT_TRUE(out && out->status.code == 0);
        const std::string id = out->stdout_text().substr(0, out->stdout_text().find('\n'));
        xdotool({"windowactivate", "--sync", id});
        xdotool({"key", "alt+F4"});
    }
    ASSERT_TRUE(wait_for([&] { return !eval("zoom-export", "1"); }, 30s)) << "the editor did not close";
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    draw_over_the_window("plain-after-editor");
    type_with_the_text_tool("plain-after-editor");
    ASSERT_NO_FATAL_FAILURE(call_up_the_radial_menu("daily.radial"));
    ASSERT_TRUE(surface("idle", "whole"));
    {
        auto item = element_rect("daily", "[data-ui-id=\"daily.radial.draw\"]");
        ASSERT_TRUE(item);
        EXPECT_TRUE(wait_for([&] {
            return grab(item->x + 8, item->y + 8, item->width - 16, item->height - 16)
                       .share([](const Rgb& p) { return p.r > 220 && p.g > 220 && p.b > 220; }) > 0.3;
        }, 5s)) << "the radial menu is not on the screen";
    }
    EXPECT_TRUE(root_shot("plain-after-editor-radial.png"));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(wait_page("daily", "!document.querySelector('[data-ui-id=\"daily.radial\"]')", 10s));
    keys_typed_elsewhere_show("plain-after-editor");

    // The record shortcut rebound in the Shortcuts tab works at once, with the countdown
    // on top; every shortcut is back (the layout chord too) and the old chord is free.
    press("settings", "[data-tab=\"recording\"]");
    press("settings", "#record-countdown");
    ASSERT_TRUE(wait_for([&] { return saved_settings().value("recordCountdown", false) == true; }, 10s));
    press("settings", "[data-tab=\"shortcuts\"]");
    press("settings", "[data-ui-id=\"shortcuts.toggleScreenRecord\"]");
    ASSERT_TRUE(wait_page("settings", "document.querySelector('[data-ui-id=\"shortcuts.toggleScreenRecord\"]').classList.contains('chord-recording')", 10s));
    xdotool({"key", "ctrl+alt+r"});
    ASSERT_TRUE(wait_for([&] { return saved_settings()["shortcuts"].value("toggleScreenRecord", "") == "Ctrl+Alt+R"; }, 10s));
    ASSERT_TRUE(box.wait_for_log("[Shortcut] Resumed: 21 shortcuts re-registered", 10s)) << box.log();
    {
        // Another program can take the old chord now.
        static bool refused = false;
        refused = false;
        auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
            if (e->error_code == BadAccess) refused = true;
            return 0;
        });
        const KeyCode f9 = XKeysymToKeycode(dpy, XK_F9);
        XGrabKey(dpy, f9, ControlMask | ShiftMask, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
        XSync(dpy, False);
        EXPECT_FALSE(refused) << "Ctrl+Shift+F9 is still held by the program";
        XUngrabKey(dpy, f9, ControlMask | ShiftMask, DefaultRootWindow(dpy));
        XSync(dpy, False);
        XSetErrorHandler(old);
    }
    xdotool({"key", "ctrl+alt+r"});
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.countdown\"]')", 5s));
    auto digit = element_rect("daily", "[data-ui-id=\"daily.countdown\"] span");
    ASSERT_TRUE(digit);
    EXPECT_GT(grab(digit->x, digit->y, digit->width, digit->height).share(chip_ground), 0.3) << "the countdown on the screen";
    EXPECT_TRUE(root_shot("plain-countdown.png"));
    EXPECT_TRUE(wait_client("Velkaro Recording", 30s)) << "the rebound shortcut started no recording";
    EXPECT_FALSE(box.log().find("Unknown shortcut pressed") != std::string::npos);
    xdotool({"key", "ctrl+alt+d"});
    EXPECT_TRUE(box.wait_for_log("[Shortcut] layout triggered", 10s));
    xdotool({"key", "ctrl+alt+d"});
    // Once it records (the home window's Stop is on), the same chord stops it.
    press("settings", "[data-tab=\"recording\"]");
    EXPECT_TRUE(wait_page("settings", "!document.querySelector('#stop').disabled", 30s));
    xdotool({"key", "ctrl+alt+r"});
    EXPECT_TRUE(wait_for([&] { return !client("Velkaro Recording"); }, 60s)) << "the recording did not stop";
}

TEST_F(PresenterJourney, WithACompositor) {
    start_desktop(true);
    draw_over_the_window("composited");
    drag_styles_while_moving("composited", true);
    type_with_the_text_tool("composited");
    snip_and_pin("composited");
    keys_typed_elsewhere_show("composited");
    // Presenter mode off and on: the keys typed then show without a modifier held.
    presenter_mode_off_and_on();
    keys_typed_elsewhere_show("composited-again");
    // The radial menu closes on its choice: drawing then starts over the live desktop.
    ASSERT_NO_FATAL_FAILURE(call_up_the_radial_menu("daily.radial.draw"));
    EXPECT_TRUE(root_shot("composited-radial.png"));
    press("daily", "[data-ui-id=\"daily.radial.draw\"]");
    ASSERT_TRUE(surface("draw", "whole"));
    EXPECT_EQ(*eval("daily", "!!document.querySelector('[data-ui-id=\"daily.radial\"]')"), false);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(surface("idle", "parts"));
    // The countdown over everything, gone when it ends.
    ASSERT_TRUE(call("settings", "start_countdown"));
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.countdown\"]')", 5s));
    auto digit = element_rect("daily", "[data-ui-id=\"daily.countdown\"] span");
    ASSERT_TRUE(digit);
    EXPECT_GT(grab(digit->x, digit->y, digit->width, digit->height).share(chip_ground), 0.3);
    EXPECT_TRUE(root_shot("composited-countdown.png"));
    ASSERT_TRUE(wait_page("daily", "!document.querySelector('[data-ui-id=\"daily.countdown\"]')", 6s));
    EXPECT_TRUE(wait_for([&] { return grab(digit->x, digit->y, digit->width, digit->height).share(chip_ground) < 0.01; }, 3s))
        << "the countdown stayed on the screen";

    // The compositor stops while drawing is open: behind the drawing now a still of the
    // desktop, the windows as they were and nothing black beyond the stroke; the window
    // follows at once, and keys still show over the desktop.
    auto home = wait_client("Velkaro Pro");
    ASSERT_TRUE(home);
    const int y = win.y + win.height / 2;
    xdotool({"mousemove", "--sync", std::to_string(win.x + 20), std::to_string(y)});
    xdotool({"key", "ctrl+grave"});
    ASSERT_TRUE(surface("draw", "whole"));
    drag(win.x + 30, y, win.x + win.width - 30, y);
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-draw').dataset.items === '1'", 10s));
    compositor.kill_group();
    (void)compositor.wait_for(5s);
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.composited === '0'", 10s));
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-backdrop')", 10s));
    std::this_thread::sleep_for(1s);
    auto dark = [](const Rgb& p) { return p.r < 24 && p.g < 24 && p.b < 24; };
    EXPECT_GT(grab(win.x + 20, y + 40, win.width - 40, 30).share(window_blue), 0.9) << "the window under the drawing";
    EXPECT_LT(grab(home->x + 200, home->y + 100, std::min(home->width - 240, 1260 - home->x - 200),
                    std::min(home->height - 200, 1000 - home->y - 100)).share(dark), 0.2)
        << "the home window under the drawing is black";
    EXPECT_TRUE(root_shot("compositor-stopped-draw.png"));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(surface("idle", "parts"));
    keys_typed_elsewhere_show("after-compositor");
    draw_over_the_window("after-compositor");
}

// After the spotlight, with a compositor, the desktop takes clicks and drags again: a
// window of the test's own, under the presenter window, hears a click and a drag made
// over it, after Alt+1 twice and after the radial menu's Spotlight ended with Esc.
TEST_F(PresenterJourney, AfterTheSpotlightClicksLandOnTheWindowsUnderIt) {
    start_desktop(true);
    // A window that notes the presses it gets.
    Window target = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 700, 500, 300, 200, 0, 0, 0x208040);
    XStoreName(dpy, target, "ClickTarget");
    XSelectInput(dpy, target, ButtonPressMask | ButtonReleaseMask);
    XMapRaised(dpy, target);
    XFlush(dpy);
    auto at = wait_client("ClickTarget");
    ASSERT_TRUE(at);
    const int cx = at->x + at->width / 2, cy = at->y + at->height / 2;
    // How many presses the window got from a click and a drag over its middle.
    auto presses = [&] {
        XEvent ev;
        while (XCheckWindowEvent(dpy, target, ButtonPressMask | ButtonReleaseMask, &ev)) {
        }
        xdotool({"mousemove", std::to_string(cx - 1), std::to_string(cy)});
        xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy), "click", "1"});
        drag(cx - 60, cy, cx + 60, cy, 6);
        std::this_thread::sleep_for(300ms);
        XSync(dpy, False);
        int n = 0;
        while (XCheckWindowEvent(dpy, target, ButtonPressMask | ButtonReleaseMask, &ev)) n += ev.type == ButtonPress;
        return n;
    };
    ASSERT_EQ(presses(), 2) << "the window takes no clicks before the spotlight";

    // Alt+1 twice.
    xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
    xdotool({"key", "alt+1"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === 'spotlight'", 10s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(root_shot("composited-spotlight-on.png"));
    xdotool({"key", "alt+1"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === ''", 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(presses(), 2) << "after Alt+1 twice the click and the drag did not reach the window under the presenter window";
    EXPECT_TRUE(root_shot("composited-spotlight-off.png"));

    // The radial menu's Spotlight, then Esc.
    ASSERT_NO_FATAL_FAILURE(call_up_the_radial_menu("daily.radial.spotlight"));
    press("daily", "[data-ui-id=\"daily.radial.spotlight\"]");
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === 'spotlight'", 10s));
    std::this_thread::sleep_for(1500ms);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === ''", 10s));
    ASSERT_TRUE(surface("idle", "parts"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(presses(), 2) << "after the radial menu's Spotlight and Esc the click and the drag did not reach the window";
    XDestroyWindow(dpy, target);
    XFlush(dpy);
}

// The spotlight as the Effects tab sets it (a rectangle of 800 px), on a desktop without
// and with a compositor, and on a screen scaled twice (GDK_SCALE=2): the lens lit at the
// pointer, its middle on the pointer within a few pixels, the rest of the screen darker
// than it was by the spotlight's strength (45 %), the notice above it in English and in
// Chinese, and a click beside the lens landing on the window under it.
struct SpotlightDesk {
    bool composited = false;
    int scale = 1;
};
class SpotlightOnTheDesktop : public PresenterJourney, public ::testing::WithParamInterface<SpotlightDesk> {
protected:
    SpotlightOnTheDesktop() : PresenterJourney(GetParam().scale == 1 ? "1280x1024x24" : "2560x2048x24") {}
    void SetUp() override {
        PresenterJourney::SetUp();
        if (GetParam().scale != 1) box.extra_env.emplace_back("GDK_SCALE", std::to_string(GetParam().scale));
    }
};

TEST_P(SpotlightOnTheDesktop, LightsTheLensAtThePointerAndDimsTheRest) {
    const auto [composited, scale] = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + (scale == 1 ? "" : "-scaled");
    start_desktop(composited);
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"magnifierSize", 800}, {"magnifierShape", "rect"}}}}));
    const int W = 1280 * scale, H = 1024 * scale, side = 800 * scale;
    // A light grey window of the test's own over most of the screen, wider and taller than
    // the lens, that notes the presses it gets.
    Window target = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0xc0c0c0);
    XStoreName(dpy, target, "SpotTarget");
    XSelectInput(dpy, target, ButtonPressMask);
    XMapRaised(dpy, target);
    XFlush(dpy);
    ASSERT_TRUE(wait_client("SpotTarget"));
    xdotool({"windowmove", std::to_string(wait_client("SpotTarget")->id), std::to_string(W / 16), std::to_string(H / 16)});
    xdotool({"windowsize", std::to_string(wait_client("SpotTarget")->id), std::to_string(W * 7 / 8), std::to_string(H * 7 / 8)});
    xdotool({"windowactivate", "--sync", std::to_string(wait_client("SpotTarget")->id)});
    std::this_thread::sleep_for(500ms);
    auto at = wait_client("SpotTarget");
    ASSERT_TRUE(at);
    ASSERT_TRUE(at->width > side + 100 && at->height > side + 60) << at->width << "x" << at->height;
    const int px = at->x + at->width / 2, py = at->y + at->height / 2;
    const int half = side / 2;
    // The window's pixels beside the lens: bands left and right of where it will be.
    auto luma = [](const Rgb& p) { return (p.r * 30 + p.g * 59 + p.b * 11) / 100.0; };
    auto beside = [&] {
        double sum = 0;
        std::size_t n = 0;
        const std::pair<int, int> bands[] = {{at->x + 10, px - half - 20}, {px + half + 20, at->x + at->width - 10}};
        for (const auto& [x0, x1] : bands) {
            auto g = grab(x0, py - half / 2, x1 - x0, half);
            for (const auto& p : g.px) sum += luma(p), ++n;
        }
        return n ? sum / static_cast<double>(n) : 0.0;
    };
    xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    const double before = beside();
    ASSERT_GT(before, 150) << "the window beside the lens";
    // The lit span of the row and the column through the pointer: the run of light pixels
    // (the window's grey, undimmed, and the lens's white frame) around the pointer.
    auto lit = [](const Rgb& p) { return p.r > 160 && p.g > 160 && p.b > 160; };
    auto span = [&](const Grab& g, bool row) -> std::pair<int, int> {
        const int n = row ? g.w : g.h, mid = row ? px - g.x : py - g.y;
        auto light = [&](int i) { return lit(row ? g.at(g.x + i, g.y) : g.at(g.x, g.y + i)); };
        if (mid < 0 || mid >= n || !light(mid)) return {0, -1};
        int a = mid, b = mid;
        while (a > 0 && light(a - 1)) --a;
        while (b + 1 < n && light(b + 1)) ++b;
        return {a + (row ? g.x : g.y), b + (row ? g.x : g.y)};
    };
    auto clicks_beside = [&] {
        XEvent ev;
        while (XCheckWindowEvent(dpy, target, ButtonPressMask, &ev)) {
        }
        // Left of the lens, on the grey window; then back to the lens's middle.
        xdotool({"mousemove", "--sync", std::to_string(at->x + 30), std::to_string(py), "click", "1"});
        std::this_thread::sleep_for(300ms);
        XSync(dpy, False);
        int n = 0;
        while (XCheckWindowEvent(dpy, target, ButtonPressMask, &ev)) ++n;
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
        return n;
    };
    for (const std::string lang : {"en", "zh-CN"}) {
        SCOPED_TRACE(lang);
        set_language(lang);
        const std::string notice = lang == "en" ? "Drag style: Spotlight (Esc ends)" : "拖动样式:聚光灯(Esc 结束)";
        xdotool({"mousemove", "--sync", std::to_string(px + 1), std::to_string(py)});
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
        xdotool({"key", "alt+1"});
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === 'spotlight'", 10s));
        ASSERT_TRUE(wait_page("daily-notes", "document.querySelector('[data-ui-id=\"daily.notice\"]')?.textContent === " + Json(notice).dump(), 5s));
        // The lens on the screen: its lit span through the pointer as wide and tall as set;
        // meanwhile the notice (it shows 1.6 s from the shortcut) on the screen over the dimmed
        // screen.
        std::pair<int, int> across{0, -1}, down{0, -1};
        bool notice_over_dim = false;
        const bool shown = wait_for([&] {
            if (!notice_over_dim && beside() < before * 0.7)
                if (auto r = element_rect("daily-notes", "[data-ui-id=\"daily.notice\"]"))
                    notice_over_dim = grab(r->x, r->y, r->width, r->height).share(chip_ground) > 0.3;
            across = span(grab(0, py, W, 1), true);
            down = span(grab(px, 0, 1, H), false);
            return notice_over_dim && std::abs(across.second - across.first + 1 - side) <= 12 * scale &&
                   std::abs(down.second - down.first + 1 - side) <= 12 * scale;
        }, 10s);
        const double after = beside();
        EXPECT_TRUE(root_shot(desk + "-spotlight-" + lang + ".png"));
        EXPECT_TRUE(notice_over_dim) << "no notice on the screen over the dimmed screen";
        EXPECT_TRUE(shown) << "the lit span through the pointer: " << across.first << ".." << across.second << " across, " << down.first
                           << ".." << down.second << " down (the lens is " << side << " px)";
        EXPECT_LE(std::abs((across.first + across.second) / 2 - px), 3 * scale) << "the lens's middle across, pointer at " << px;
        EXPECT_LE(std::abs((down.first + down.second) / 2 - py), 3 * scale) << "the lens's middle down, pointer at " << py;
        std::fprintf(stderr, "[spotlight] %s %s: beside the lens %.1f before, %.1f with the spotlight (%.2f)\n", desk.c_str(), lang.c_str(), before,
                     after, after / before);
        EXPECT_NEAR(after / before, 0.55, 0.06) << "the screen beside the lens against the desktop";
        EXPECT_EQ(clicks_beside(), 1) << "a click beside the lens did not reach the window under it";
        xdotool({"key", "alt+1"});
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === ''", 10s));
        EXPECT_TRUE(wait_for([&] { return std::abs(beside() - before) < 8; }, 5s)) << "the screen stayed dimmed";
    }
    XDestroyWindow(dpy, target);
    XFlush(dpy);
}
INSTANTIATE_TEST_SUITE_P(Desktops, SpotlightOnTheDesktop,
                         ::testing::Values(SpotlightDesk{false, 1}, SpotlightDesk{true, 1}, SpotlightDesk{false, 2}),
                         [](const auto& info) {
                             return std::string(info.param.composited ? "WithACompositor" : "OnAPlainDesktop") +
                                    (info.param.scale == 1 ? "" : "ScaledTwice");
                         });

// The still behind a tool (drawing on a plain desktop, snipping with a compositor) has
// there what lies under the program's own windows over the desktop, as the screen shows
// it once they are gone: under keys typed into a window that still show (over the known
// window, over the program's home window in English and in Chinese) and under the record
// HUD while a recording runs; not the chips, not the HUD, not a black box.
class StillBehindTheProgramsWindows : public PresenterJourney, public ::testing::WithParamInterface<bool> {
protected:
    // The still the open tool shows, read where the screen's rectangle (x, y, w, h) is
    // (every other pixel of every other row): its pixels' red, green and blue in turn.
    Result<Json> still_pixels(int x, int y, int w, int h) {
        return eval("daily", fmt::format(
            "(() => {{ const img = document.querySelector('.dm-backdrop'); const c = document.createElement('canvas');"
            "c.width = img.naturalWidth; c.height = img.naturalHeight; const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
            "const sx = img.naturalWidth / screen.width, sy = img.naturalHeight / screen.height; const out = [];"
            "for (let y = 0; y < {3}; y += 2) for (let x = 0; x < {2}; x += 2) {{"
            "const d = g.getImageData(Math.floor(({0} + x) * sx), Math.floor(({1} + y) * sy), 1, 1).data; out.push(d[0], d[1], d[2]); }}"
            "return out; }})()",
            x, y, w, h));
    }
    // Opens the tool that takes a still and reads the still where `r` is on the screen
    // (every other pixel of every other row); the tool is closed again.
    Json still_at(const test::NativeWindow& r, const std::string& shot) {
        const bool composited = GetParam();
        xdotool({"key", composited ? "ctrl+shift+s" : "ctrl+grave"});
        EXPECT_TRUE(surface(composited ? "snip" : "draw", "whole"));
        EXPECT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
        EXPECT_TRUE(root_shot(shot + "-still.png"));
        const auto still = still_pixels(r.x, r.y, r.width, r.height);
        xdotool({"key", "Escape"});
        EXPECT_TRUE(surface("idle", "parts"));
        return still && still->is_array() ? *still : Json::array();
    }
    // The still of `r` against the screen there now: the pixels that differ, and those of
    // `own` (the colour of the program's window that was over it) where the screen has not.
    void expect_behind(const Json& still, const test::NativeWindow& r, const std::function<bool(const Rgb&)>& own) {
        const Grab behind = grab(r.x, r.y, r.width, r.height);
        std::size_t n = 0, differ = 0, ours = 0;
        for (int y = 0; y < r.height; y += 2)
            for (int x = 0; x < r.width; x += 2, ++n) {
                if (n * 3 + 2 >= still.size()) break;
                const Rgb p{still[n * 3].get<int>(), still[n * 3 + 1].get<int>(), still[n * 3 + 2].get<int>()};
                const Rgb q = behind.at(r.x + x, r.y + y);
                differ += apart(p, q);
                ours += own(p) && !own(q);
            }
        ASSERT_EQ(n * 3, still.size()) << "the still was not read";
        EXPECT_LT(differ, n / 50) << differ << " of " << n << " pixels of the still differ from what lies behind";
        EXPECT_LT(ours, n / 100) << ours << " of " << n << " pixels of the still are of the program's window";
    }
};

TEST_P(StillBehindTheProgramsWindows, HoldsWhatLiesUnderThem) {
    const bool composited = GetParam();
    const std::string desk = composited ? "composited" : "plain";
    start_desktop(composited);
    press("settings", "[data-tab=\"effects\"]");
    if (saved_settings().value("keyDisplayEnabled", false) != true) press("settings", "[data-ui-id=\"fx.keys\"]");
    ASSERT_TRUE(wait_for([&] { return saved_settings().value("keyDisplayEnabled", false) == true; }, 10s));
    // Over the home window in either language (its pages drawn anew in Chinese).
    for (const auto& [title, language] : {std::pair{"KnownWindow", "en"}, std::pair{"Velkaro Pro", "en"}, std::pair{"Velkaro Pro", "zh-CN"}}) {
        SCOPED_TRACE(std::string(title) + " " + language);
        ASSERT_NO_FATAL_FAILURE(set_language(language));
        const std::string shot = desk + "-keys-over-" + (title == std::string("KnownWindow") ? "known" : "home") + "-" + language;
        // The window under the place the chips show (low in the middle of the screen), in
        // front; the known window, where the keys are typed, elsewhere unless it is that one.
        if (title != std::string("KnownWindow")) xdotool({"windowmove", std::to_string(win.id), "60", "60"});
        auto under = wait_client(title);
        ASSERT_TRUE(under);
        xdotool({"windowmove", std::to_string(under->id), std::to_string(640 - under->width / 2),
                 std::to_string(1024 - 30 - std::min(under->height, 400))});
        xdotool({"windowactivate", "--sync", std::to_string(under->id)});
        std::this_thread::sleep_for(500ms);
        under = wait_client(title);
        xdotool({"windowactivate", "--sync", std::to_string(wait_client("KnownWindow")->id)});
        xdotool({"type", "--delay", "60", "hello"});
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length >= 3", 5s));
        auto chips = element_rect("daily-keys", ".dm-keys");
        ASSERT_TRUE(chips);
        ASSERT_TRUE(chips->x >= under->x && chips->y >= under->y && chips->x + chips->width <= under->x + under->width &&
                    chips->y + chips->height <= under->y + under->height)
            << "the chips at " << chips->x << "," << chips->y << " " << chips->width << "x" << chips->height
            << " are not over the window at " << under->x << "," << under->y << " " << under->width << "x" << under->height;
        ASSERT_GT(grab(chips->x, chips->y, chips->width, chips->height).share(chip_ground), 0.3) << "the chips on the screen";
        EXPECT_TRUE(root_shot(shot + ".png"));
        const Json still = still_at(*chips, shot);
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length === 0", 10s));
        std::this_thread::sleep_for(1s);
        expect_behind(still, *chips, chip_ground);
    }

    // A recording runs: its HUD over the known window.
    xdotool({"windowmove", std::to_string(win.id), "20", "20"});
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    xdotool({"key", "ctrl+shift+F9"});
    auto hud = wait_client("Velkaro Recording", 30s);
    ASSERT_TRUE(hud) << "no recording started";
    std::this_thread::sleep_for(1s);
    const auto hud_ground = [](const Rgb& p) { return chip_ground(p) || (p.r > 200 && p.g < 100 && p.b < 100); };
    ASSERT_GT(grab(hud->x, hud->y, hud->width, hud->height).share(hud_ground), 0.3) << "the HUD on the screen";
    EXPECT_TRUE(root_shot(desk + "-hud.png"));
    const Json still = still_at(*hud, desk + "-hud");
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return !client("Velkaro Recording"); }, 60s)) << "the recording did not stop";
    std::this_thread::sleep_for(1s);
    expect_behind(still, *hud, hud_ground);
}
INSTANTIATE_TEST_SUITE_P(Desktops, StillBehindTheProgramsWindows, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// The presenter's toasts and keystroke chips tell the person presenting what happened and
// are never content: a screen recording made while they show holds what lies under them,
// and so does a snip taken as the chip of its own shortcut shows.
class NotesOutOfCaptures : public StillBehindTheProgramsWindows {
protected:
    // The path of the last screen recording, as the log names it ("" when none).
    std::string last_recording() {
        const std::string log = box.log();
        const std::string saved = "[FFmpeg] Saved to: ";
        const auto at = log.rfind(saved);
        if (at == std::string::npos) return "";
        std::string path = log.substr(at + saved.size(), log.find('\n', at) - at - saved.size());
        while (!path.empty() && (path.back() == '\r' || path.back() == '"' || path.back() == ' ')) path.pop_back();
        if (!path.empty() && path.front() == '"') path.erase(0, 1);
        return path;
    }
    std::size_t recordings_saved() {
        const std::string log = box.log();
        std::size_t n = 0;
        for (auto at = log.find("[FFmpeg] Saved to: "); at != std::string::npos; at = log.find("[FFmpeg] Saved to: ", at + 1)) ++n;
        return n;
    }
    // The frames of the last screen recording, decoded at two frames a second onto the
    // screen's size and cut to the rectangle (x, y, w, h): each frame's pixels there to
    // `frame`. The number of frames, none when it does not decode.
    std::size_t each_frame(int x, int y, int w, int h, const std::function<void(const std::vector<Rgb>&)>& frame) {
        const std::string path = last_recording();
        if (path.empty()) {
            ADD_FAILURE() << "the log names no saved recording";
            return 0;
        }
        platform::Command c("ffmpeg", {"-v", "error", "-i", path, "-vf", fmt::format("fps=2,scale=1280:1024,crop={}:{}:{}:{}", w, h, x, y),
                                       "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        platform::WaitOptions wait;
        wait.timeout = 60s;
        auto out = platform::run_to_completion(c, wait);
        if (!out || out->status.code != 0) {
            ADD_FAILURE() << "the recording " << path << " does not decode";
            return 0;
        }
        const std::size_t size = static_cast<std::size_t>(w) * h * 3;
        const auto* bytes = reinterpret_cast<const unsigned char*>(out->stdout_bytes.data());
        std::size_t frames = 0;
        std::vector<Rgb> px(static_cast<std::size_t>(w) * h);
        for (std::size_t o = 0; o + size <= out->stdout_bytes.size(); o += size, ++frames) {
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = {bytes[o + i * 3], bytes[o + i * 3 + 1], bytes[o + i * 3 + 2]};
            frame(px);
        }
        return frames;
    }
    // The most pixels of one frame of the last recording, where `behind` was grabbed, that
    // are of `own` (the colour of the program's note that showed there) where the grab is
    // not: the note recorded over what lies behind it. (The snip's veil, recorded with the
    // presenter window, darkens everything a moment: no pixel of a note's colour.)
    std::size_t recorded_own(const Grab& behind, const std::function<bool(const Rgb&)>& own, std::size_t& frames) {
        std::size_t most = 0;
        frames = each_frame(behind.x, behind.y, behind.w, behind.h, [&](const std::vector<Rgb>& px) {
            std::size_t n = 0;
            for (std::size_t i = 0; i < px.size() && i < behind.px.size(); ++i) n += own(px[i]) && !own(behind.px[i]);
            most = std::max(most, n);
        });
        return most;
    }
    // The share of the rectangle `r` of the screen where `what` holds, once it is over
    // `least` or after 5 s: the page has a note in its document a moment before its window
    // draws it, a longer moment on a loaded machine and through a compositing manager.
    double shown_share(const test::NativeWindow& r, const std::function<bool(const Rgb&)>& what, double least) {
        double share = 0;
        wait_for([&] { return (share = grab(r.x, r.y, r.width, r.height).share(what)) > least; }, 5s);
        return share;
    }
    // The picture on the clipboard (a copied snip) as a grab whose top-left is at (x, y).
    std::optional<Grab> clipboard_picture(int x, int y) {
        auto get = box.command("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
        get.stderr_mode = platform::Stdio::Null;
        platform::WaitOptions wait;
        wait.timeout = 10s;
        auto png = platform::run_to_completion(get, wait);
        if (!png || png->status.code != 0 || png->stdout_bytes.size() < 24) return std::nullopt;
        // The picture's size from the PNG header.
        const auto* b = reinterpret_cast<const unsigned char*>(png->stdout_bytes.data());
        const int w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
        const int h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
        platform::Command decode("ffmpeg", {"-v", "error", "-f", "png_pipe", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        decode.stdin_mode = platform::Stdio::Pipe;
        platform::WaitOptions dw;
        dw.timeout = 20s;
        dw.stdin_data.assign(png->stdout_bytes.begin(), png->stdout_bytes.end());
        auto raw = platform::run_to_completion(decode, dw);
        if (!raw || raw->status.code != 0 || w <= 0 || h <= 0 || raw->stdout_bytes.size() < static_cast<std::size_t>(w) * h * 3)
            return std::nullopt;
        Grab g{x, y, w, h, {}};
        const auto* p = reinterpret_cast<const unsigned char*>(raw->stdout_bytes.data());
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) g.px.push_back({p[i * 3], p[i * 3 + 1], p[i * 3 + 2]});
        return g;
    }

    // While a screen recording runs: keys typed into the known window show as chips, then
    // a snip is taken as its shortcut's chip shows (copied to the clipboard around the
    // chip), and the copy's toast shows. Neither the recording nor the snip holds a chip or
    // the toast; the screen showed them all.
    void record_chips_snip_and_toast(const std::string& shot, const std::string& copied) {
        const std::size_t saved_before = recordings_saved();
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
        xdotool({"key", "ctrl+shift+F9"});
        ASSERT_TRUE(wait_client("Velkaro Recording", 30s)) << "no recording started";
        std::this_thread::sleep_for(1500ms);
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
        xdotool({"type", "--delay", "60", "hello"});
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length >= 3", 5s));
        auto chips = element_rect("daily-keys", ".dm-keys");
        ASSERT_TRUE(chips);
        EXPECT_GT(shown_share(*chips, chip_ground, 0.3), 0.3) << "the chips on the screen";
        EXPECT_TRUE(root_shot(shot + "-chips.png"));
        std::this_thread::sleep_for(1s);

        // A snip as its shortcut's chip shows, copied with the chip's place in it.
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length === 0", 10s));
        xdotool({"key", "ctrl+shift+s"});
        ASSERT_TRUE(wait_page("daily-keys", "[...document.querySelectorAll('.dm-keys kbd')].some((k) => k.textContent === 'Ctrl + Shift + S')", 5s));
        auto snip_chip = element_rect("daily-keys", ".dm-keys");
        ASSERT_TRUE(snip_chip);
        ASSERT_TRUE(surface("snip", "whole"));
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
        const auto still = still_pixels(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height);
        ASSERT_TRUE(still && still->is_array());
        EXPECT_GT(shown_share(*snip_chip, chip_ground, 0.3), 0.3) << "the snip's chip on the screen";
        EXPECT_TRUE(root_shot(shot + "-snip.png"));
        const int x0 = snip_chip->x - 30, y0 = snip_chip->y - 30;
        drag(x0, y0, snip_chip->x + snip_chip->width + 30, snip_chip->y + snip_chip->height + 30, 8);
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snipbar')", 10s));
        press("daily", "[data-ui-id=\"daily.snip.copy\"]");
        ASSERT_TRUE(surface("idle", "parts"));
        ASSERT_TRUE(wait_page("daily-notes", "!!document.querySelector('.toast')", 10s)) << "no toast after the copy";
        EXPECT_EQ(eval("daily-notes", "document.querySelector('.toast .toast-text').textContent").value_or(Json()), Json(copied));
        auto toast = element_rect("daily-notes", ".toast");
        ASSERT_TRUE(toast);
        EXPECT_GT(shown_share(*toast, [](const Rgb& p) { return !window_blue(p); }, 0.5), 0.5) << "the toast on the screen";
        EXPECT_TRUE(root_shot(shot + "-toast.png"));
        const auto snip = clipboard_picture(x0, y0);
        ASSERT_TRUE(snip) << "no picture on the clipboard";
        {
            std::size_t n = 0, ours = 0;
            for (int y = snip_chip->y; y < snip_chip->y + snip_chip->height; ++y)
                for (int x = snip_chip->x; x < snip_chip->x + snip_chip->width; ++x, ++n)
                    if (x - snip->x < snip->w && y - snip->y < snip->h) ours += chip_ground(snip->at(x, y));
            EXPECT_LT(ours, n / 100) << ours << " of " << n << " pixels of the snip where its chip showed are the chip's";
            EXPECT_GT(snip->share(window_blue), 0.5) << "the snip is not of the known window";
        }
        std::this_thread::sleep_for(1500ms);
        xdotool({"key", "ctrl+shift+F9"});
        ASSERT_TRUE(wait_for([&] { return !client("Velkaro Recording"); }, 60s)) << "the recording did not stop";
        ASSERT_TRUE(wait_for([&] { return recordings_saved() > saved_before; }, 60s)) << "the recording was not saved";
        ASSERT_TRUE(toasts_gone());
        ASSERT_TRUE(wait_page("daily-keys", "!document.querySelector('.dm-keys')", 30s));
        std::this_thread::sleep_for(1s);

        // What lies behind them now, against the recording: the chips' ground (the encoder
        // moves a colour a little: a wider tolerance than on the screen) and the toast's.
        const auto recorded_chip = [](const Rgb& p) { return near(p, 0x14, 0x14, 0x18, 12); };
        const auto toast_ground = [](const Rgb& p) { return p.r >= 200 && p.g >= 200 && p.b >= 200; };
        for (const auto& [what, r] : {std::pair{"typed keys", *chips}, std::pair{"the snip's shortcut", *snip_chip}}) {
            const Grab behind = grab(r.x, r.y, r.width, r.height);
            std::size_t frames = 0;
            const std::size_t most = recorded_own(behind, recorded_chip, frames);
            EXPECT_GE(frames, 6u);
            EXPECT_LT(most, behind.px.size() / 50)
                << "pixels of the chips of " << what << " in a frame of the recording: " << most << " of " << behind.px.size();
        }
        const Grab behind_toast = grab(toast->x, toast->y, toast->width, toast->height);
        std::size_t frames = 0;
        const std::size_t most = recorded_own(behind_toast, toast_ground, frames);
        EXPECT_LT(most, behind_toast.px.size() / 50) << "pixels of the toast in a frame of the recording: " << most << " of " << behind_toast.px.size();
        expect_behind(*still, *snip_chip, chip_ground);
    }
};

TEST_P(NotesOutOfCaptures, NoToastOrChipInARecordingOrASnip) {
    const bool composited = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + "-notes";
    start_desktop(composited);
    press("settings", "[data-tab=\"effects\"]");
    if (saved_settings().value("keyDisplayEnabled", false) != true) press("settings", "[data-ui-id=\"fx.keys\"]");
    ASSERT_TRUE(wait_for([&] { return saved_settings().value("keyDisplayEnabled", false) == true; }, 10s));
    // The known window under the whole lower part of the screen, where the chips (low in
    // the middle) and the toasts (bottom right) show.
    xdotool({"windowmove", std::to_string(win.id), "20", "420"});
    xdotool({"windowsize", std::to_string(win.id), "1240", "580"});
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    std::this_thread::sleep_for(500ms);
    win = *wait_client("KnownWindow");
    for (const auto& [language, copied] : {std::pair{"en", "Copied to the clipboard"}, std::pair{"zh-CN", "已复制到剪贴板"}}) {
        SCOPED_TRACE(language);
        ASSERT_NO_FATAL_FAILURE(set_language(language));
        ASSERT_NO_FATAL_FAILURE(record_chips_snip_and_toast(desk + "-" + language, copied));
    }
}
INSTANTIATE_TEST_SUITE_P(Desktops, NotesOutOfCaptures, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// The toasts' window is there only while a toast or a notice shows: none while nothing
// has shown, made as the daily page says a toast shows, gone a while after the last has
// gone, and made again for the next. Each toast is on the screen moments after the daily
// page says so, without a black or blank box where the window first maps, and the window
// takes the keyboard from nobody. On a desktop without and with a compositor.
class ToastsWindow : public PresenterJourney, public ::testing::WithParamInterface<bool> {};

TEST_P(ToastsWindow, ComesWithAToastAndGoesAWhileAfterTheLast) {
    const bool composited = GetParam();
    start_desktop(composited);
    // The known window under the screen's bottom right, where the toasts show.
    xdotool({"windowmove", std::to_string(win.id), "0", "400"});
    xdotool({"windowsize", std::to_string(win.id), "1280", "624"});
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    const Atom active_atom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    auto active = [&]() -> unsigned long {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long id = 0;
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active_atom, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                               &data) == Success && data != nullptr) {
            if (n == 1) id = *reinterpret_cast<unsigned long*>(data);
            XFree(data);
        }
        return id;
    };
    ASSERT_TRUE(wait_for([&] { return active() != 0; }, 5s));
    const unsigned long focused = active();
    ASSERT_TRUE(wait_for([&] { return !client(kNotesTitle); }, 15s)) << "a toasts' window with nothing to show";

    // Where the toasts show (bottom right), as the screen has it while each one comes.
    const int W = 1280, H = 1024;
    const int rx = W - 440, ry = H - 110, rw = 424, rh = 94;
    auto light = [](const Rgb& p) { return p.r >= 200 && p.g >= 200 && p.b >= 200; };
    auto dark = [](const Rgb& p) { return p.r <= 40 && p.g <= 40 && p.b <= 40; };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("toast " + std::to_string(round));
        const Json notes{{"quiet", false},
                         {"notice", nullptr},
                         {"toasts", Json::array({Json{{"id", 900 + round}, {"text", "Saved the take"}, {"kind", "ok"}}})}};
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(call("daily", "set_daily_notes", {{"payload", notes}}).has_value());
        // The toast's ground first (light), then its text and icon over it (neither light nor
        // the window's blue); a black box would be a great many dark pixels.
        std::size_t most_dark = 0, most_light = 0, most_ink = 0;
        std::optional<std::chrono::milliseconds> ground, shown;
        const auto since = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0); };
        while (!shown && std::chrono::steady_clock::now() - t0 < 10s) {
            const Grab g = grab(rx, ry, rw, rh);
            std::size_t d = 0, l = 0, ink = 0;
            for (const auto& p : g.px) {
                d += dark(p);
                l += light(p);
                ink += !light(p) && !window_blue(p);
            }
            most_dark = std::max(most_dark, d);
            most_light = std::max(most_light, l);
            most_ink = std::max(most_ink, ink);
            if (l > 4000 && !ground) ground = since();
            if (l > 4000 && ink >= 150) shown = since();
        }
        ASSERT_TRUE(shown) << "no toast on the screen (" << most_light << " light pixels at most, " << most_ink << " of its ink)";
        std::fprintf(stderr, "[toasts] %s round %d: the toast's ground on the screen %lld ms after set_daily_notes, its text %lld ms (dark pixels at most %zu)\n",
                     composited ? "composited" : "plain", round, static_cast<long long>(ground->count()),
                     static_cast<long long>(shown->count()), most_dark);
        EXPECT_LT(shown->count(), 2000) << "the toast came late";
        EXPECT_LT(most_dark, 2500u) << "a black box where the toast shows";
        EXPECT_TRUE(root_shot(std::string(composited ? "composited" : "plain") + "-toast-" + std::to_string(round) + ".png"));
        EXPECT_EQ(active(), focused) << "the toasts' window took the keyboard";
        // The toast goes; a while later its window goes with it.
        ASSERT_TRUE(call("daily", "set_daily_notes", {{"payload", Json{{"quiet", false}, {"notice", nullptr}, {"toasts", Json::array()}}}}).has_value());
        EXPECT_TRUE(wait_for([&] { return !client(kNotesTitle); }, 20s)) << "the toasts' window stayed with nothing to show";
        EXPECT_TRUE(wait_for([&] { return grab(rx, ry, rw, rh).share(window_blue) > 0.95; }, 5s)) << "the toast stayed on the screen";
    }
}
INSTANTIATE_TEST_SUITE_P(Desktops, ToastsWindow, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// "Hide overlay" of the radial menu: the presenter window goes. A presenter shortcut used
// then brings it back and acts where it is seen: a stroke drawn over the known window shows
// on the screen, and goes with Esc.
class HiddenOverlay : public PresenterJourney, public ::testing::WithParamInterface<bool> {
protected:
    void hide_overlay() {
        ASSERT_NO_FATAL_FAILURE(call_up_the_radial_menu("daily.radial.hide"));
        press("daily", "[data-ui-id=\"daily.radial.hide\"]");
        ASSERT_TRUE(wait_for([&] { return !client("Velkaro DailyMode"); }, 10s)) << "the overlay did not go";
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.overlayHidden === '1'", 10s));
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    }
};

TEST_P(HiddenOverlay, AShortcutBringsItBackAndActsWhereItIsSeen) {
    const bool composited = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + "-hidden";
    start_desktop(composited);

    // The drawing shortcut while hidden: the overlay is back, drawing over the known window.
    ASSERT_NO_FATAL_FAILURE(hide_overlay());
    EXPECT_TRUE(root_shot(desk + "-gone.png"));
    ASSERT_NO_FATAL_FAILURE(draw_over_the_window(desk + "-shortcut"));
    EXPECT_TRUE(client("Velkaro DailyMode")) << "the drawing shortcut did not bring the overlay back";
}
INSTANTIATE_TEST_SUITE_P(Desktops, HiddenOverlay, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// The highlighter over the known window with a compositor, while it drags: the window shows
// through its ink as through 40 % yellow (the style's own strength, less as it fades), from
// its start to the pointer, in every grab; not an ink that thickens as the drag goes on.
TEST_F(PresenterJourney, WithACompositorTheHighlighterStaysSeeThroughWhileItDrags) {
    start_desktop(true);
    const int y = win.y + win.height / 2, x0 = win.x + 40, x1 = win.x + win.width - 40;
    xdotool({"mousemove", "--sync", std::to_string(x0 - 10), std::to_string(y)});
    xdotool({"key", "alt+4"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === 'highlighter'", 10s));
    std::this_thread::sleep_for(1s);
    auto frames = watch_drag(x0, x1, y, 20);
    ASSERT_GE(frames.size(), 20u);
    // How much yellow covers the blue of a pixel: 0 none, 1 solid (yellow has no blue).
    auto cover = [](const Rgb& p) { return std::clamp(1.0 - p.b / static_cast<double>(kWinB), 0.0, 1.0); };
    double worst = 0, shown = 0;
    std::size_t inked = 0;
    for (const auto& f : frames) {
        // The ink along the line, from 10 px past the start to 30 px behind the pointer.
        std::vector<double> a;
        for (int sx = x0 + 10; sx < f.px - 30; sx += 2) a.push_back(cover(f.g.at(sx, y)));
        if (a.size() < 10) continue;
        std::sort(a.begin(), a.end());
        const double median = a[a.size() / 2];
        worst = std::max(worst, a[a.size() * 9 / 10]);
        shown = std::max(shown, median);
        inked += median > 0.15 ? 1 : 0;
    }
    std::fprintf(stderr, "[highlighter] %zu grabs, %zu inked, strongest median %.2f, strongest 90th percentile %.2f\n", frames.size(),
                 inked, shown, worst);
    EXPECT_GE(inked * 10, frames.size() * 8) << "the ink does not show along the drag";
    EXPECT_LE(worst, 0.5) << "the ink is thicker than the style's 40 %";
    EXPECT_TRUE(root_shot("composited-highlighter.png"));
    xdotool({"key", "alt+4"});
}

// All-day recording on a desktop without a tray: a sign in the screen's corner says the
// day records, in the interface's language, from its start until it stops, and the day's
// frames have what lies under the sign, not the sign.
TEST_F(PresenterJourney, AllDayRecordingShowsItsSignWithoutATrayAndNotInTheDay) {
    start_desktop(false);
    constexpr const char* kSign = "Velkaro Recording all day";
    // The known window in the bottom right corner, under where the sign shows.
    xdotool({"windowmove", std::to_string(win.id), std::to_string(1280 - win.width - 4), std::to_string(1024 - win.height - 4)});
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    win = *wait_client("KnownWindow");
    EXPECT_FALSE(client(kSign)) << "a sign before the day records";
    ASSERT_NO_FATAL_FAILURE(start_the_day());
    press("daily", "[data-ui-id=\"daily.browser.close\"]");
    ASSERT_TRUE(surface("idle", "parts"));
    auto sign = wait_client(kSign, 10s);
    ASSERT_TRUE(sign) << "no sign while the day records";
    EXPECT_GT(sign->x, 640);
    EXPECT_GT(sign->y, 1024 - 80);
    ASSERT_TRUE(wait_page("all-day-sign", "document.querySelector('[data-ui-id=\"allDaySign\"]')?.textContent === 'Recording all day'", 20s))
        << eval("all-day-sign", "document.body.textContent").value_or(Json()).dump();
    const auto red = [](const Rgb& p) { return p.r > 200 && p.g < 100 && p.b < 100; };
    const auto light = [](const Rgb& p) { return p.r > 180 && p.g > 180 && p.b > 180; };
    auto shown = grab(sign->x, sign->y, sign->width, sign->height);
    EXPECT_GT(shown.share(red), 0.005) << "the sign's dot on the screen";
    EXPECT_GT(shown.share(light), 0.03) << "the sign's text on the screen";
    EXPECT_GT(shown.share(chip_ground), 0.5) << "the sign's ground on the screen";
    EXPECT_TRUE(root_shot("plain-all-day-sign-en.png"));
    set_language("zh-CN");
    EXPECT_TRUE(wait_page("all-day-sign", "document.querySelector('[data-ui-id=\"allDaySign\"]')?.textContent === '正在全天录制'", 10s))
        << eval("all-day-sign", "document.body.textContent").value_or(Json()).dump();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(root_shot("plain-all-day-sign-zh.png"));
    set_language("en");
    // The pointer away from the corner while the day records it.
    xdotool({"mousemove", "--sync", "4", "1018"});
    std::this_thread::sleep_for(4s);
    ASSERT_NO_FATAL_FAILURE(stop_the_day());
    EXPECT_TRUE(wait_for([&] { return !client(kSign); }, 10s)) << "the sign stayed once the day stopped recording";
    xdotool({"mousemove", "--sync", "4", "1018"});
    std::this_thread::sleep_for(1s);
    const Grab behind = grab(sign->x, sign->y, sign->width, sign->height);
    ASSERT_EQ(behind.px.size(), shown.px.size());
    ASSERT_GT(apart_count(shown, behind), behind.px.size() / 3) << "the sign did not stand out from the window under it";

    // The day's frames at the sign's place.
    DayFrames seen;
    ASSERT_NO_FATAL_FAILURE(day_frames_at(behind, seen));
    EXPECT_GE(seen.frames, 6u);
    EXPECT_LT(seen.worst, behind.px.size() / 50) << "pixels of the sign in the day's frames: " << seen.worst << " of " << behind.px.size();
}

// What the program's captures hold of its own overlays and controls, and of the moment
// they are of, on a desktop without and with a compositor. Over the bare desktop (no window
// under an overlay) what a capture paints in its place is the desktop itself: the picture
// holds what the screen shows once the overlay is gone.
class CapturesOfTheDesktop : public NotesOutOfCaptures {
protected:
    // The chips' text (white, 22 px) against the desktop's dark or grey ground: a pixel
    // plainly lighter than anything of the bare desktop, also under the snip's veil.
    static bool chip_text(const Rgb& p) { return p.r > 150 && p.g > 150 && p.b > 150; }
    // How many pixels of `px` (the place `behind` was grabbed) are chip text where the
    // grab is not.
    static std::size_t chip_text_over(const std::vector<Rgb>& px, const Grab& behind) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < px.size() && i < behind.px.size(); ++i) n += chip_text(px[i]) && !chip_text(behind.px[i]);
        return n;
    }
    // The chips' row at the bottom of the screen, where every chip shows.
    test::NativeWindow chips_row(const test::NativeWindow& chip) { return {0, chip.x - 240, chip.y, chip.width + 480, chip.height}; }
    // Keys shown, the chips over nothing but the desktop: the home window away from them.
    void keys_on_over_the_desktop() {
        press("settings", "[data-tab=\"effects\"]");
        if (saved_settings().value("keyDisplayEnabled", false) != true) press("settings", "[data-ui-id=\"fx.keys\"]");
        ASSERT_TRUE(wait_for([&] { return saved_settings().value("keyDisplayEnabled", false) == true; }, 10s));
        auto home = wait_client("Velkaro Pro");
        ASSERT_TRUE(home);
        xdotool({"windowsize", std::to_string(home->id), "700", "600"});
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
        std::this_thread::sleep_for(500ms);
    }
    // The open snip's region dragged from (x0, y0) to (x1, y1) and copied: the picture on
    // the clipboard.
    std::optional<Grab> copy_snip(int x0, int y0, int x1, int y1) {
        drag(x0, y0, x1, y1, 8);
        if (!wait_page("daily", "!!document.querySelector('.dm-snipbar')", 10s)) return std::nullopt;
        press("daily", "[data-ui-id=\"daily.snip.copy\"]");
        if (!surface("idle", "parts")) return std::nullopt;
        return clipboard_picture(x0, y0);
    }
    // Where the chips show once one of `text` does.
    std::optional<test::NativeWindow> chip_of(const std::string& text) {
        if (!wait_page("daily-keys", "[...document.querySelectorAll('.dm-keys kbd')].some((k) => k.textContent === " + Json(text).dump() + ")", 5s))
            return std::nullopt;
        return element_rect("daily-keys", ".dm-keys");
    }
};

// A screen recording started by its chord while keys show: the chord's own chip shows as
// the recording starts and other keys show while it runs; no frame holds any of them.
// Then a snip, its region copied around its shortcut's chip: the copy and the still behind
// the snip hold none of it, and the screen shows the chip no longer once its time is up.
TEST_P(CapturesOfTheDesktop, NoChipInARecordingStartedByItsChordNorInASnip) {
    const bool composited = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + "-bare";
    start_desktop(composited);
    ASSERT_NO_FATAL_FAILURE(keys_on_over_the_desktop());
    const std::size_t saved_before = recordings_saved();
    xdotool({"key", "ctrl+shift+F9"});
    auto chip = chip_of("Ctrl + Shift + F9");
    ASSERT_TRUE(chip) << "no chip of the recording's chord";
    for (const auto& title : {"KnownWindow", "Velkaro Pro"}) {
        auto w = client(title);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->y + w->height < chip->y || w->x + w->width < chip->x - 240 || w->x > chip->x + chip->width + 240)
            << title << " lies under the chips";
    }
    ASSERT_TRUE(wait_client("Velkaro Recording", 30s)) << "no recording started";
    EXPECT_GT(grab(chip->x, chip->y, chip->width, chip->height).share(chip_text), 0.03) << "the chord's chip on the screen";
    EXPECT_TRUE(root_shot(desk + "-chord-chip.png"));
    for (int i = 0; i < 5; ++i) {
        xdotool({"type", "--delay", "150", "ab"});
        std::this_thread::sleep_for(700ms);
    }
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return recordings_saved() > saved_before; }, 60s)) << "the recording was not saved";
    ASSERT_TRUE(wait_page("daily-keys", "!document.querySelector('.dm-keys')", 30s));
    std::this_thread::sleep_for(1s);
    const auto row = chips_row(*chip);
    const Grab behind = grab(row.x, row.y, row.width, row.height);
    std::size_t most = 0;
    const std::size_t frames = each_frame(row.x, row.y, row.width, row.height,
                                          [&](const std::vector<Rgb>& px) { most = std::max(most, chip_text_over(px, behind)); });
    EXPECT_GE(frames, 8u);
    EXPECT_LT(most, behind.px.size() / 200) << "pixels of a chip's text in a frame of the recording: " << most << " of " << behind.px.size();

    // The snip.
    xdotool({"key", "ctrl+shift+s"});
    auto snip_chip = chip_of("Ctrl + Shift + S");
    ASSERT_TRUE(snip_chip) << "no chip of the snip's shortcut";
    ASSERT_TRUE(surface("snip", "whole"));
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
    const auto still = still_pixels(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height);
    ASSERT_TRUE(still && still->is_array());
    EXPECT_TRUE(root_shot(desk + "-snip-chip.png"));
    // Once the notes show the chip no longer, neither does the screen.
    ASSERT_TRUE(wait_page("daily-keys", "!document.querySelector('.dm-keys')", 10s));
    const Grab snip_place = [&] {
        Grab g;
        wait_for([&] { return (g = grab(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height)).share(chip_text) < 0.002; }, 1s);
        return g;
    }();
    EXPECT_TRUE(root_shot(desk + "-snip-after-chip.png"));
    EXPECT_LT(snip_place.share(chip_text), 0.002) << "the snip's chip stays on the screen after its time";
    const auto snip = copy_snip(snip_chip->x - 30, snip_chip->y - 30, snip_chip->x + snip_chip->width + 30,
                                snip_chip->y + snip_chip->height + 30);
    ASSERT_TRUE(snip) << "no snip copied";
    ASSERT_TRUE(toasts_gone());
    std::this_thread::sleep_for(500ms);
    const Grab snip_behind = grab(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height);
    std::vector<Rgb> copied, held;
    for (int y = snip_chip->y; y < snip_chip->y + snip_chip->height; ++y)
        for (int x = snip_chip->x; x < snip_chip->x + snip_chip->width; ++x) copied.push_back(snip->at(x, y));
    for (std::size_t i = 0; i + 2 < still->size(); i += 3) held.push_back({(*still)[i].get<int>(), (*still)[i + 1].get<int>(), (*still)[i + 2].get<int>()});
    EXPECT_LT(chip_text_over(copied, snip_behind), snip_behind.px.size() / 200) << "the snip holds its shortcut's chip";
    EXPECT_LT(std::count_if(held.begin(), held.end(), chip_text), static_cast<long>(held.size() / 200)) << "the still behind the snip holds its shortcut's chip";
}

// Drawing while a screen recording runs: the drawing is in the recording (the presenter
// window is its content); the pen's toolbar, the program's own control as the record HUD
// is, is not: its place holds what the screen shows there once drawing has ended.
TEST_P(CapturesOfTheDesktop, ARecordingHoldsTheDrawingNotThePensToolbar) {
    const bool composited = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + "-pen-recorded";
    start_desktop(composited);
    const std::size_t saved_before = recordings_saved();
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_client("Velkaro Recording", 30s)) << "no recording started";
    std::this_thread::sleep_for(1s);
    const int y = win.y + win.height / 2;
    xdotool({"mousemove", "--sync", std::to_string(win.x + 20), std::to_string(y)});
    xdotool({"key", "ctrl+grave"});
    ASSERT_TRUE(surface("draw", "whole"));
    auto toolbar = element_rect("daily", ".dm-toolbar");
    ASSERT_TRUE(toolbar && toolbar->width > 100 && toolbar->height > 20);
    drag(win.x + 30, y, win.x + win.width - 30, y);
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-draw').dataset.items === '1'", 10s));
    // The pointer away from the toolbar, as the drawing stays on the screen a while.
    xdotool({"mousemove", "--sync", std::to_string(win.x + 20), std::to_string(y + 40)});
    std::this_thread::sleep_for(300ms);
    const Grab shown = grab(toolbar->x, toolbar->y, toolbar->width, toolbar->height);
    EXPECT_TRUE(root_shot(desk + ".png"));
    std::this_thread::sleep_for(2500ms);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(surface("idle", "parts"));
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return recordings_saved() > saved_before; }, 60s)) << "the recording was not saved";
    std::this_thread::sleep_for(1s);
    const Grab behind = grab(toolbar->x, toolbar->y, toolbar->width, toolbar->height);
    ASSERT_GT(apart_count(shown, behind), behind.px.size() / 3) << "the toolbar did not stand out from what lies behind it";
    std::size_t most = 0;
    EXPECT_GE(each_frame(toolbar->x, toolbar->y, toolbar->width, toolbar->height,
                         [&](const std::vector<Rgb>& px) {
                             std::size_t n = 0;
                             for (std::size_t i = 0; i < px.size(); ++i) n += apart(px[i], behind.px[i]);
                             most = std::max(most, n);
                         }),
              8u);
    EXPECT_LT(most, behind.px.size() / 50) << "pixels of the pen's toolbar in a frame of the recording: " << most << " of " << behind.px.size();
    // The stroke across the window is in the frames while drawing lasted: most columns of
    // its band hold its red (blended with the window's blue by the encoding, a line 4 px wide).
    const int bw = win.width - 80, bh = 17;
    const auto recorded_red = [](const Rgb& p) { return p.r > 120 && p.r > p.g + 60 && p.r > p.b + 40; };
    std::size_t stroked = 0;
    each_frame(win.x + 40, y - 8, bw, bh, [&](const std::vector<Rgb>& px) {
        int columns = 0;
        for (int x = 0; x < bw; ++x)
            for (int j = 0; j < bh; ++j)
                if (recorded_red(px[static_cast<std::size_t>(j) * bw + x])) {
                    ++columns;
                    break;
                }
        stroked += columns * 10 >= bw * 7 ? 1 : 0;
    });
    EXPECT_GE(stroked, 3u) << "frames of the recording with the stroke drawn";
}

// A snip is the picture of the moment it began: it holds the pointer where the pointer was
// then, drawn once, and not where it was when the region was dragged or copied.
TEST_P(CapturesOfTheDesktop, ASnipHoldsThePointerWhereItWasAsTheSnipBegan) {
    start_desktop(GetParam());
    const int px = win.x + win.width / 2, py = win.y + win.height / 2 + 20;
    xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "ctrl+shift+s"});
    ASSERT_TRUE(surface("snip", "whole"));
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
    // Below the window's prompt line, whose text cursor changes as the focus moves.
    const int x0 = win.x + 10, y0 = win.y + 40;
    const auto snip = copy_snip(x0, y0, win.x + win.width - 10, win.y + win.height - 10);
    ASSERT_TRUE(snip) << "no snip copied";
    xdotool({"mousemove", "--sync", "4", "1018"});
    ASSERT_TRUE(toasts_gone());
    std::this_thread::sleep_for(500ms);
    const Grab behind = grab(x0, y0, snip->w, snip->h);
    ASSERT_EQ(behind.px.size(), snip->px.size());
    // Where the snip differs from the window's place now: the pointer it holds.
    int n = 0, left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = 0; y < snip->h; ++y)
        for (int x = 0; x < snip->w; ++x) {
            if (!apart(snip->at(x0 + x, y0 + y), behind.at(x0 + x, y0 + y))) continue;
            ++n;
            left = std::min(left, x0 + x), right = std::max(right, x0 + x);
            top = std::min(top, y0 + y), bottom = std::max(bottom, y0 + y);
        }
    EXPECT_TRUE(root_shot(std::string(GetParam() ? "composited" : "plain") + "-snip-pointer.png"));
    ASSERT_GE(n, 12) << "the snip holds no pointer";
    EXPECT_TRUE(left >= px - 24 && right <= px + 24 && top >= py - 24 && bottom <= py + 24)
        << "the snip differs from the window from " << left << "," << top << " to " << right << "," << bottom
        << ", not only at the pointer's place as the snip began (" << px << "," << py << ")";
}

INSTANTIATE_TEST_SUITE_P(Desktops, CapturesOfTheDesktop, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// The day recorded from the day browser, which shows over the desktop for its first
// seconds and is then closed, on a desktop without and with a compositor: none of the
// browser (nor anything else of the presenter window) is in the day's frames, then or
// later; they show the desktop behind it as the screen shows it once it is closed.
class DayBrowserOutOfTheDay : public PresenterJourney, public ::testing::WithParamInterface<bool> {};

TEST_P(DayBrowserOutOfTheDay, NotInTheDaysFramesWhileItShowsNorAfter) {
    start_desktop(GetParam());
    ASSERT_NO_FATAL_FAILURE(start_the_day());
    auto panel = element_rect("daily", ".dm-browser");
    ASSERT_TRUE(panel && panel->width > 100 && panel->height > 100);
    // The pointer away from the browser while the day records it.
    xdotool({"mousemove", "--sync", "4", "1018"});
    std::this_thread::sleep_for(4s);
    const Grab shown = grab(panel->x, panel->y, panel->width, panel->height);
    EXPECT_TRUE(root_shot(std::string(GetParam() ? "composited" : "plain") + "-day-browser-recorded.png"));
    press("daily", "[data-ui-id=\"daily.browser.close\"]");
    ASSERT_TRUE(surface("idle", "parts"));
    xdotool({"mousemove", "--sync", "4", "1018"});
    std::this_thread::sleep_for(5s);
    ASSERT_NO_FATAL_FAILURE(stop_the_day());
    xdotool({"mousemove", "--sync", "4", "1018"});
    std::this_thread::sleep_for(1s);
    // What lies behind the browser.
    const Grab behind = grab(panel->x, panel->y, panel->width, panel->height);
    ASSERT_EQ(behind.px.size(), shown.px.size());
    const std::size_t on_screen = apart_count(shown, behind);
    ASSERT_GT(on_screen, behind.px.size() / 5) << "the browser did not stand out from the desktop behind it";
    DayFrames seen;
    ASSERT_NO_FATAL_FAILURE(day_frames_at(behind, seen));
    EXPECT_GE(seen.frames, 14u);
    // The encoding blurs edges a little; the browser itself would be most of the place.
    EXPECT_LT(seen.worst, behind.px.size() / 100) << "pixels of the day browser in the day's frames: " << seen.worst << " of "
                                             << behind.px.size() << " (" << on_screen << " differ on the screen)";
}
INSTANTIATE_TEST_SUITE_P(Desktops, DayBrowserOutOfTheDay, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// The spotlight over a window that keeps drawing: each key typed into the window in front
// shows on the screen a moment after it is pressed, as the window draws it, in the lens at
// the pointer (enlarged) and in the dimmed rest of the screen, on a desktop without and
// with a compositor.
class SpotlightFollowsTheWindows : public PresenterJourney, public ::testing::WithParamInterface<bool> {};

TEST_P(SpotlightFollowsTheWindows, TypedTextShowsInTheLensAndTheDimmedRest) {
    const bool composited = GetParam();
    start_desktop(composited);
    ASSERT_TRUE(call("settings", "update_settings",
                     Json{{"payload", {{"magnifierSize", 400}, {"magnifierZoom", 2}, {"magnifierShape", "rect"}}}}));
    // The known window in the middle of the screen, in front.
    xdotool({"windowmove", std::to_string(win.id), "440", "380"});
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    std::this_thread::sleep_for(500ms);
    win = *wait_client("KnownWindow");
    struct Place {
        const char* what;
        int px, py;  // the pointer
        test::NativeWindow watch;  // where the typed text shows on the screen
        std::size_t glyph;  // pixels a letter changes there, at the least
    };
    // In the lens: the pointer on the prompt's line (the second of the window's), where the
    // keys land; the lens shows 100 px around it twice as large. In the dimmed rest: the
    // pointer and its lens far from the window.
    const int lx = win.x + 150, ly = win.y + 20;
    const std::vector<Place> places = {
        {"in the lens", lx, ly, {0, lx - 200, ly - 200, 400, 400}, 24},
        {"in the dimmed rest", 1150, 950, {0, win.x, win.y, win.width, win.height}, 8},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        xdotool({"mousemove", "--sync", std::to_string(place.px), std::to_string(place.py)});
        xdotool({"key", "alt+1"});
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === 'spotlight'", 10s));
        // The style's notice gone and the screen settled under the spotlight.
        std::this_thread::sleep_for(2500ms);
        const auto& r = place.watch;
        // Each key from its press (xdotool's start) until the screen shows it, looked at
        // every 10 ms.
        std::string times;
        long long worst = 0;
        for (const char* key : {"q", "w", "e", "r", "t", "y"}) {
            const Grab before = grab(r.x, r.y, r.width, r.height);
            const auto pressed = std::chrono::steady_clock::now();
            xdotool({"key", key});
            bool shown = false;
            while (!shown && std::chrono::steady_clock::now() - pressed < 3s) {
                shown = apart_count(before, grab(r.x, r.y, r.width, r.height)) >= place.glyph;
                if (!shown) std::this_thread::sleep_for(10ms);
            }
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
            EXPECT_TRUE(shown) << "the key " << key << " did not show on the screen";
            worst = std::max<long long>(worst, after);
            times += fmt::format(" {}", after);
        }
        EXPECT_TRUE(root_shot(std::string(composited ? "composited" : "plain") + "-spotlight-typed-" +
                              (place.px == lx ? "lens" : "dimmed") + ".png"));
        std::fprintf(stderr, "[spotlight live] %s %s: each key on the screen after (ms):%s\n", composited ? "composited" : "plain",
                     place.what, times.c_str());
        EXPECT_LE(worst, 1000) << "a key showed late";
        xdotool({"key", "alt+1"});
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-effects').dataset.style === ''", 10s));
        xdotool({"key", "ctrl+u"});
    }
}
INSTANTIATE_TEST_SUITE_P(Desktops, SpotlightFollowsTheWindows, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

}  // namespace

