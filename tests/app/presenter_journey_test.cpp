// Presenter mode as a person uses it on a Linux desktop: openbox with a known window (an
// xterm), the real program, real keys and pointer (xdotool), and what the screen shows
// read back from the X server. Without a compositing manager (a plain X desktop) and with
// one (xcompmgr): a stroke drawn over the window shows with the window and leaves nothing
// behind, a snip of the window is pinned with the window's pixels, keys typed into the
// window show and go, the countdown shows on top; on the plain desktop also thirty seconds
// of all-day recording found in the day browser, and the record shortcut rebound in the
// Shortcuts tab and used at once, the old chord free. Screenshots go to
// VELKARO_SCREENSHOT_DIR.

#include "presenter_journey.h"

namespace {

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

