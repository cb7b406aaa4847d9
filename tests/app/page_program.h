// A fixture for tests of the pages in the real program: `velkaro` with the graphical
// shell on a private X server, the test-only automation switch on, so a test can run a
// script in any window's page (test_eval_page), click an element by its CSS selector with
// a real pointer click (xdotool), switch the language and save a screenshot.
//
//   class MyPages : public velkaro::test::PageProgram {};
//   TEST_F(MyPages, X) { start_program(); click("settings", "#record"); ... }
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/private_x.h"
#include "program_sandbox.h"

// Last: X11's macros.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/x_window_manager.h"

namespace velkaro::test {

using namespace std::chrono_literals;

// The editor window's titles, as the openers name it (a recording opened for its zoom
// camera, an export opener, the plain editor) and as its page names it in either
// language, as a pattern for `xdotool search --name`.
inline constexpr const char* kEditorTitles = "Velkaro (Export|Editor|编辑器)";

struct NativeWindow {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// A rectangle of the screen, in pixels.
struct ScreenBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool overlaps(const ScreenBox& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

class PageProgram : public ::testing::Test {
protected:
    // `screen`: the private X server's screen, as Xvfb takes it.
    explicit PageProgram(std::string screen = "1280x1024x24") : screen_(std::move(screen)) {}

    // The tooltip windows shown on the screen (top-level windows of that type).
    std::vector<NativeWindow> tooltip_windows() {
        const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
        const Atom tooltip = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
        std::vector<NativeWindow> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return out;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
            Atom got = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool is_tip = false;
            if (XGetWindowProperty(dpy, children[i], type, 0, 8, False, XA_ATOM, &got, &format, &count, &after, &data) == Success &&
                data != nullptr) {
                for (unsigned long k = 0; k < count; ++k) is_tip = is_tip || reinterpret_cast<Atom*>(data)[k] == tooltip;
                XFree(data);
            }
            if (is_tip) out.push_back({children[i], a.x, a.y, a.width, a.height});
        }
        if (children) XFree(children);
        return out;
    }

    // Whether `ok` holds within `limit`, asked every 100 ms.
    static bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return ok();
    }

    void SetUp() override {
        ASSERT_TRUE(x.start(screen_));
        box.display = x.display;
        box.shell = std::nullopt;  // chosen by the program: a display is there
        box.extra_env = {{"VELKARO_TEST_AUTOMATION", "1"},
                         {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                         {"XDG_CACHE_HOME", (box.root / "cache").string()}};
        dpy = XOpenDisplay(x.display.c_str());
        ASSERT_NE(dpy, nullptr);
        // The program opens and closes windows while the test looks at them: a window gone
        // by the time it is asked about is expected, never the end of the test program
        // (Xlib's default handler exits, and the exit then hangs on the test's threads).
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override {
        if (wm) wm->kill_group();
        if (program.pid() > 0) {
            program.kill_group();
            (void)program.wait_for(5s);
        }
        if (dpy) XCloseDisplay(dpy);
    }

    void start_program() {
        auto cmd = box.command(test::kVelkaro, {});
        cmd.stdout_mode = platform::Stdio::Null;
        cmd.stderr_mode = platform::Stdio::Null;
        auto child = platform::spawn(cmd);
        ASSERT_TRUE(child.has_value());
        program = std::move(*child);
        ASSERT_TRUE(box.wait_for_window("settings", 30s));
    }

    // Calls a command as the page of `window`; the reply, or the error text.
    Result<Json> call(const std::string& window, const std::string& command, const Json& args = Json::object(),
                      int timeout_s = 30) {
        return box.call(window, command, args, timeout_s);
    }

    // Runs a script in the page of `window` (the automation switch) and answers its value.
    Result<Json> eval(const std::string& window, const std::string& script) {
        return call("settings", "test_eval_page", Json{{"window", window}, {"script", script}});
    }

    // Waits until the script's value is true.
    bool wait_page(const std::string& window, const std::string& script, std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto v = eval(window, script);
            if (v && *v == true) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // A window's title as the window manager shows it: the UTF-8 _NET_WM_NAME, else WM_NAME.
    std::string window_name(Window w) {
        std::string out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False, XInternAtom(dpy, "UTF8_STRING", False),
                               &type, &format, &count, &after, &data) == Success && data != nullptr) {
            if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        if (!out.empty()) return out;
        char* name = nullptr;
        if (XFetchName(dpy, w, &name) && name != nullptr) {
            out = name;
            XFree(name);
        }
        return out;
    }

    std::optional<NativeWindow> find_window(const std::string& title) {
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<NativeWindow> found;
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            if (title == window_name(children[i]) && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) {
                Window child = 0;
                int rx = 0, ry = 0;
                XTranslateCoordinates(dpy, children[i], root, 0, 0, &rx, &ry, &child);
                found = NativeWindow{children[i], rx, ry, a.width, a.height};
            }
        }
        if (children) XFree(children);
        return found;
    }

    std::optional<NativeWindow> wait_window(const std::string& title, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto w = find_window(title)) return w;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Types `path` into the file chooser titled `title` once it is on the screen (a loaded
    // machine may take many seconds to show it) and accepts it. X keeps the keys in order,
    // so keys sent while the chooser is still settling reach it all the same.
    void choose_file(const std::string& title, const fs::path& path) {
        auto dialog = wait_window(title, 90s);
        ASSERT_TRUE(dialog) << "no file chooser \"" << title << "\"";
        xdotool({"windowfocus", "--sync", std::to_string(dialog->id)});
        std::this_thread::sleep_for(300ms);
        xdotool({"key", "ctrl+l"});
        std::this_thread::sleep_for(300ms);
        xdotool({"type", "--delay", "60", path.string()});
        std::this_thread::sleep_for(500ms);
        root_shot(shots() / "file-chooser.png");
        // Accepted once the chooser is gone; a Return that came too early is sent again.
        for (int i = 0; i < 15 && find_window(title); ++i) {
            xdotool({"key", "Return"});
            for (int k = 0; k < 20 && find_window(title); ++k) std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(find_window(title)) << "the file chooser stayed open";
    }
    // The whole screen as a picture.
    void root_shot(const fs::path& png) {
        auto cmd = box.command("import", {"-display", x.display, "-window", "root", png.string()});
        platform::WaitOptions w;
        w.timeout = 30s;
        (void)platform::run_to_completion(cmd, w);
    }
    // Runs xdotool on the display; it must finish within `limit` and succeed.
    void xdotool(std::vector<std::string> args, std::chrono::seconds limit = 10s) {
        auto cmd = box.command("xdotool", std::move(args));
        platform::WaitOptions w;
        w.timeout = limit;
        auto out = platform::run_to_completion(cmd, w);
        ASSERT_TRUE(out && out->status.code == 0);
    }

    // Clicks the middle of the element `selector` of the page in `window`, where the
    // page says it is on the screen.
    void click(const std::string& window, const std::string& selector) {
        ASSERT_TRUE(wait_page(window, "!!document.querySelector(" + Json(selector).dump() + ")", 30s)) << "no " << selector;
        auto where = eval(window, "(() => { const r = document.querySelector(" + Json(selector).dump() +
                                      ").getBoundingClientRect(); return {x: window.screenX + r.left + r.width / 2, "
                                      "y: window.screenY + r.top + r.height / 2, inner: [window.innerWidth, window.innerHeight], outer: [window.outerWidth, window.outerHeight]}; })()");
        ASSERT_TRUE(where) << where.error().message;
        const int px = static_cast<int>((*where)["x"].get<double>());
        const int py = static_cast<int>((*where)["y"].get<double>());
        if (std::getenv("VELKARO_CLICK_DEBUG")) std::fprintf(stderr, "click %s: %s\n", selector.c_str(), where->dump().c_str());
        // A move with --sync waits for the pointer to move: it starts one pixel off, so a
        // second click on the same spot does not wait for ever.
        xdotool({"mousemove", std::to_string(px + 1), std::to_string(py)});
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"});
    }

    // Where the test's screenshots go: VELKARO_SCREENSHOT_DIR, or the sandbox's "shots".
    fs::path shots() {
        if (const char* d = std::getenv("VELKARO_SCREENSHOT_DIR"); d && *d) return d;
        return box.root / "shots";
    }

    std::string ffprobe_codec(const std::string& path) { return ffprobe_stream(path, "codec_name"); }

    // A short test picture clip (`size` pixels) with a tone, made with FFmpeg in the
    // program's default recordings folder (where pages may read it).
    fs::path make_clip(const std::string& name, int seconds = 3, const std::string& size = "640x360") {
        fs::create_directories(box.recordings());
        const auto video = box.recordings() / name;
        platform::Command make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                          "testsrc=size=" + size + ":rate=30:duration=" + std::to_string(seconds), "-f",
                                          "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                                          "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest",
                                          video.string()});
        platform::WaitOptions w;
        w.timeout = 60s;
        auto made = platform::run_to_completion(make, w);
        EXPECT_TRUE(made && made->status.code == 0);
        return video;
    }

    // Opens the editor window on `video` the way the home page does.
    void open_editor(const fs::path& video) {
        ASSERT_TRUE(call("settings", "stop_and_export_zoom",
                         Json{{"videoPath", video.string()}, {"mouseLogPath", ""}, {"compositeCursor", true}, {"offsetMs", 0}}));
        ASSERT_TRUE(wait_page("zoom-export", "!!document.getElementById('export') && !document.getElementById('export').disabled", 60s));
    }

    std::string ffprobe_stream(const std::string& path, const std::string& entries) {
        platform::Command c("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + entries,
                                        "-of", "default=nw=1:nk=1", path});
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(c, w);
        return out && out->status.code == 0 ? out->stdout_text() : "";
    }

    // Starts openbox on the test's display (window lists need a window manager) and waits
    // until it announces itself.
    bool start_window_manager() {
        auto cmd = box.command("openbox", {"--sm-disable"});
        cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
        auto child = platform::spawn(cmd);
        if (!child) return false;
        wm = std::move(*child);
        return platform::test_support::wait_for_window_manager(dpy);
    }

    // Where the page of `window` is on the screen and how big: {x, y, w, h}.
    std::optional<NativeWindow> page_rect(const std::string& window) {
        auto r = eval(window, "({x: window.screenX, y: window.screenY, w: window.innerWidth, h: window.innerHeight})");
        if (!r || !r->is_object()) return std::nullopt;
        return NativeWindow{0, static_cast<int>((*r)["x"].get<double>()), static_cast<int>((*r)["y"].get<double>()),
                            static_cast<int>((*r)["w"].get<double>()), static_cast<int>((*r)["h"].get<double>())};
    }

    // The `language` setting ("en" or "zh-CN"); every open page follows it at once.
    void set_language(const std::string& language) {
        ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"language", language}}}}));
        const std::string want = language.starts_with("zh") ? "zh-CN" : "en";
        ASSERT_TRUE(wait_page("settings", "document.documentElement.lang === " + Json(want).dump(), 10s));
    }

    // Saves what the screen shows where the page of `window` is, as a PNG file.
    bool screenshot(const std::string& window, const fs::path& png) {
        auto r = page_rect(window);
        if (!r || r->width <= 0 || r->height <= 0) return false;
        fs::create_directories(png.parent_path());
        const std::string geometry = std::to_string(r->width) + "x" + std::to_string(r->height) + "+" +
                                     std::to_string(std::max(0, r->x)) + "+" + std::to_string(std::max(0, r->y));
        auto cmd = box.command("import", {"-display", x.display, "-window", "root", "-crop", geometry, "+repage", png.string()});
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(cmd, w);
        return out && out->status.code == 0 && fs::exists(png);
    }

    platform::test_support::PrivateX x;
    Sandbox box;
    std::optional<platform::Child> wm;
    platform::Child program;
    Display* dpy = nullptr;

private:
    std::string screen_;
};

// The same for tests of the editor window ("zoom-export"): its page's script values, a
// wait on them, its edit model and its screenshot, without naming the window each time.
class EditorPageProgram : public PageProgram {
protected:
    explicit EditorPageProgram(std::string screen = "1600x1000x24") : PageProgram(std::move(screen)) {}

    using PageProgram::eval;
    using PageProgram::screenshot;
    using PageProgram::wait_page;
    Result<Json> eval(const std::string& script) { return PageProgram::eval("zoom-export", script); }
    bool wait_page(const std::string& script, std::chrono::seconds limit = 60s) {
        return PageProgram::wait_page("zoom-export", script, limit);
    }
    bool screenshot(const fs::path& png) { return PageProgram::screenshot("zoom-export", png); }
    // Where source time t lies on a timeline lane (a selector), in screen pixels.
    std::pair<int, int> at(double t, const std::string& lane) {
        auto where = eval("(() => { const v = window.__editor.store.state.view.value; const r = document.querySelector(" +
                          Json(lane).dump() + ").getBoundingClientRect(); return {x: window.screenX + r.left + (" +
                          std::to_string(t) + " - v.scroll) * v.pxPerSec, y: window.screenY + r.top + r.height / 2}; })()");
        EXPECT_TRUE(where) << (where ? "" : where.error().message);
        if (!where) return {0, 0};
        return {static_cast<int>(std::lround((*where)["x"].get<double>())), static_cast<int>(std::lround((*where)["y"].get<double>()))};
    }
    // Pointer moves without --sync: a move to where the pointer already is would wait for
    // a motion that never comes.
    void move_to(int px, int py) {
        xdotool({"mousemove", std::to_string(px), std::to_string(py)});
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Brings the editor's control `id` (a data-ui-id) on screen: the inspector shows one
    // panel at a time, so the panel holding it is opened by a real click on its tab (and
    // the selection's own form closed first). `click_on` clicks a selector (the fixture's
    // real click unless given). The test fails when the control is still hidden after
    // that, rather than clicking a rectangle of no size.
    void reveal(const std::string& id, const std::function<void(const std::string&)>& click_on = {}) {
        const std::string where = "document.querySelector('[data-ui-id=\"" + id + "\"]')";
        const std::string panel = "(() => { const n = " + where + "; const p = n && n.closest('[data-panel]'); return p ? p.dataset.panel : ''; })()";
        const std::string shown = "(() => { const n = " + where + "; return !!n && n.getClientRects().length > 0; })()";
        std::string tab;
        // Closing the form, opening the tab, and a last look.
        for (int round = 0; round < 3; ++round) {
            auto hidden = eval("(() => { const n = " + where + "; return !!n && !n.getClientRects().length; })()");
            if (!hidden || *hidden != true) return;
            if (round == 2) break;
            tab = eval(panel).value_or(Json("")).get<std::string>();
            const bool form = eval("!!document.querySelector('[data-ui-id=\"inspector.back\"]')").value_or(Json(false)) == true;
            if (!form && tab.empty()) break;
            const std::string target = form ? "inspector.back" : "inspector.tab." + tab;
            const std::string sel = "[data-ui-id=\"" + target + "\"]";
            (void)eval("document.querySelector(" + Json(sel).dump() + ").scrollIntoView({block: 'nearest'}); 1");
            if (click_on) click_on(sel);
            else PageProgram::click("zoom-export", sel);
            // Once the form is closed the tabs come back; the next round clicks the one.
            if (form)
                (void)wait_page("!document.querySelector('[data-ui-id=\"inspector.back\"]') && "
                                "!!document.querySelector('[data-ui-id^=\"inspector.tab.\"]')", 5s);
            else (void)wait_page(shown, 5s);
        }
        ADD_FAILURE() << id << " is still hidden (its panel: \"" << tab << "\")";
    }
    // The value of `expr` with `m` the editor's edit model; null when the page has none.
    Json model(const std::string& expr) {
        auto v = eval("(() => { const m = window.__editor.model(); return " + expr + "; })()");
        return v ? *v : Json();
    }
};

}  // namespace velkaro::test
