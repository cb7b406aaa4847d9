// Presenter mode's details as a new user meets them, in the real program on openbox with
// real keys and pointer (xdotool): with the keystroke chips on, nothing of what is typed
// into a password field shows as a chip (the home window's own API key field, a GTK
// window's password entry, told apart by the desktop's accessibility service on a private
// session bus), while keys typed into a plain field still show; the radial menu's first
// opening after the start comes up at the pointer, though the pointer never moved; the
// day browser's header counts the segment being recorded, as its list does, and its
// fields take what is typed into them, the window the person typed into having the
// keyboard again once it closes; keys pressed while a snip is on the screen (its Esc
// among them) never reach the window beneath it, which keeps the focus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "page_program.h"
#include "platform/first_line.h"
#include "platform/private_bus.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

// The page that draws the keystroke chips, and a chip there.
constexpr const char* kChipsPage = "daily-keys";
constexpr const char* kChip = ".dm-keys kbd";

class PresenterDetails : public test::PageProgram {
protected:
    void TearDown() override {
        if (helper.pid() > 0) {
            helper.kill_group();
            (void)helper.wait_for(5s);
        }
        PageProgram::TearDown();
    }

    void start_presenter() {
        ASSERT_TRUE(start_window_manager());
        start_program();
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root')?.dataset.listening === '1'", 60s));
    }

    // Where the page area of the top-level window `title` begins on the screen (inside the
    // window manager's frame, which the page's own screenX counts in).
    std::optional<std::pair<int, int>> client_origin(const std::string& title) {
        auto cmd = box.command("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        cmd.stdout_mode = platform::Stdio::Pipe;
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(cmd, w);
        if (!out || out->status.code != 0) return std::nullopt;
        const Window id = std::strtoul(out->stdout_text().c_str(), nullptr, 10);
        Window child = 0;
        int x = 0, y = 0;
        if (id == 0 || !XTranslateCoordinates(dpy, id, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
        return std::pair{x, y};
    }

    // A real click on an element of the home window's page, brought into view first.
    void press_home(const std::string& selector) {
        ASSERT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(selector).dump() + ")", 30s)) << "no " << selector;
        auto at = client_origin("Velkaro Pro");
        ASSERT_TRUE(at);
        auto r = eval("settings", "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                      "); e.scrollIntoView({block: 'center'}); const b = e.getBoundingClientRect();"
                                      "return [b.left + b.width / 2, b.top + b.height / 2]; })()");
        ASSERT_TRUE(r && r->is_array());
        const int px = at->first + static_cast<int>((*r)[0].get<double>()), py = at->second + static_cast<int>((*r)[1].get<double>());
        xdotool({"mousemove", std::to_string(px + 1), std::to_string(py)});
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"});
    }

    // Every chip text the chips page shows from now on.
    void watch_chips() {
        ASSERT_TRUE(eval(kChipsPage, std::string("window.__seen = new Set(); new MutationObserver(() => "
                                                 "document.querySelectorAll('") +
                                         kChip +
                                         "').forEach((k) => window.__seen.add(k.textContent))).observe(document.body, "
                                         "{subtree: true, childList: true, characterData: true}); true"));
    }
    std::set<std::string> chips_seen() {
        std::set<std::string> out;
        auto seen = eval(kChipsPage, "[...(window.__seen || [])]");
        if (seen && seen->is_array())
            for (const auto& s : *seen) out.insert(s.get<std::string>());
        return out;
    }

    // Types "hunter2" where the focus is, then "book" into the helper window's plain field:
    // the plain field's chips show, and none of the password's, typed before them (the
    // keys go out in the order typed).
    void password_then_plain(const std::string& where) {
        xdotool({"type", "--delay", "90", "hunter2"});
        xdotool({"mousemove", "--sync", std::to_string(note_at.first), std::to_string(note_at.second), "click", "1"});
        std::this_thread::sleep_for(300ms);
        xdotool({"type", "--delay", "90", "book"});
        EXPECT_TRUE(wait_for([&] { return chips_seen().contains("K"); }, 10s)) << where << ": keys typed into a plain field show";
        const auto seen = chips_seen();
        for (const char* letter : {"H", "U", "N", "T", "E", "R", "2"})
            EXPECT_FALSE(seen.contains(letter)) << where << ": the chip " << letter << " of the password showed";
        for (const char* letter : {"B", "O"}) EXPECT_TRUE(seen.contains(letter)) << where << ": " << letter;
    }

    // A terminal whose typed lines go to a file (what was typed there is read back byte for
    // byte), with the keyboard and the pointer over it.
    void start_terminal() {
        auto cmd = box.command("xterm", {"-geometry", "60x8+60+600", "-title", "TypedInto", "-e", "sh", "-c",
                                         "cat > '" + (box.root / "typed.txt").string() + "'"});
        cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
        auto child = platform::spawn(cmd);
        ASSERT_TRUE(child);
        helper = std::move(*child);
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^TypedInto$", "windowactivate", "--sync", "%@"}, 30s);
        xdotool({"mousemove", "--sync", "300", "680"});
        terminal = focus();
        ASSERT_GT(terminal, static_cast<Window>(PointerRoot)) << "the terminal never took the keyboard";
    }
    // The terminal's first line, once its end was typed (what came until then otherwise).
    std::string typed_line() {
        std::string got;
        wait_for([&] {
            std::ifstream in(box.root / "typed.txt", std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), {});
            return got.find('\n') != std::string::npos;
        }, 10s);
        return got;
    }
    Window focus() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(dpy, &w, &revert);
        return w;
    }
    // Whether the keyboard can be grabbed (no other program holds it), let go at once.
    bool keyboard_free() {
        const bool free = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (free) XUngrabKeyboard(dpy, CurrentTime);
        XSync(dpy, False);
        return free;
    }
    // A real click on an element of the presenter window's page (over the whole screen).
    void press_daily(const std::string& selector) {
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector(" + Json(selector).dump() + ")", 10s)) << "no " << selector;
        auto at = client_origin("Velkaro DailyMode");
        ASSERT_TRUE(at);
        auto r = eval("daily", "(() => { const b = document.querySelector(" + Json(selector).dump() +
                                   ").getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()");
        ASSERT_TRUE(r && r->is_array());
        const int px = at->first + static_cast<int>((*r)[0].get<double>()), py = at->second + static_cast<int>((*r)[1].get<double>());
        xdotool({"mousemove", std::to_string(px + 1), std::to_string(py)});
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"});
    }

    // The day recorder's settings as the settings file holds them.
    Json saved_recorder() {
        auto doc = parse_json(test::slurp(box.app_dir() / "settings.json"));
        return doc && doc->is_object() && doc->contains("dailyRecorder") ? (*doc)["dailyRecorder"] : Json::object();
    }

    platform::test_support::PrivateBus bus;
    platform::Child helper;
    std::pair<int, int> secret_at, note_at;
    Window terminal = 0;
};

TEST_F(PresenterDetails, NoChipOfKeysTypedIntoPasswordFields) {
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    box.extra_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address);
    box.extra_env.emplace_back("NO_AT_BRIDGE", std::nullopt);
    box.extra_env.emplace_back("GTK_A11Y", std::nullopt);
    start_presenter();
    ASSERT_TRUE(wait_page(kChipsPage, "document.querySelector('.dm-root')?.dataset.listening === '1'", 30s));
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"keyDisplayEnabled", true}}}}));

    // A GTK window with a password entry and a plain field, beside the home window.
    auto cmd = box.command(VELKARO_A11Y_WINDOW, {});
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    helper = std::move(*child);
    auto out = helper.take_stdout();
    auto where = parse_json(platform::test_support::read_first_line(out.get(), 30s));
    ASSERT_TRUE(where && where->contains("note"));
    secret_at = {(*where)["secret"][0].get<int>(), (*where)["secret"][1].get<int>()};
    note_at = {(*where)["note"][0].get<int>(), (*where)["note"][1].get<int>()};
    xdotool({"search", "--sync", "--onlyvisible", "--name", "^Velkaro Pro$", "windowmove", "--sync", "%@", "520", "40"}, 30s);

    // The home window's Voice and speech tab, its cloud voices' API key field.
    const std::string key_field = "input[type=\"password\"]:not(#ai-key)";
    press_home("[data-tab=\"voice\"]");
    press_home(key_field);
    ASSERT_TRUE(wait_page("settings", "document.activeElement?.matches(" + Json(key_field).dump() + ")", 10s));
    watch_chips();
    password_then_plain("the home window's API key");
    EXPECT_TRUE(eval("settings", "document.querySelector(" + Json(key_field).dump() + ").value === 'hunter2'").value_or(Json(false)) ==
                Json(true))
        << "the password went into the field";

    // The GTK window's password entry.
    watch_chips();
    xdotool({"mousemove", "--sync", std::to_string(secret_at.first), std::to_string(secret_at.second), "click", "1"});
    std::this_thread::sleep_for(300ms);
    password_then_plain("a GTK password entry");
    EXPECT_TRUE(screenshot(kChipsPage, shots() / "chips-en.png"));
    set_language("zh-CN");
    xdotool({"type", "--delay", "90", "ok"});
    EXPECT_TRUE(wait_page(kChipsPage, "[...document.querySelectorAll('.dm-keys kbd')].some((k) => k.textContent === 'K')", 5s));
    EXPECT_TRUE(screenshot(kChipsPage, shots() / "chips-zh-CN.png"));
}

// The first Alt+Q after the start, with the pointer resting where it was before the program
// started (the input hooks have seen no move): the radial menu opens around the pointer.
TEST_F(PresenterDetails, TheFirstRadialMenuOpensAtThePointer) {
    ASSERT_TRUE(start_window_manager());
    xdotool({"mousemove", "--sync", "900", "600"});
    start_program();
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root')?.dataset.listening === '1'", 60s));
    xdotool({"key", "alt+q"});
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.radial\"]')", 10s)) << "no radial menu";
    auto at = eval("daily", "(() => { const b = document.querySelector('[data-ui-id=\"daily.radial\"]').getBoundingClientRect();"
                            "return [window.screenX + b.left + b.width / 2, window.screenY + b.top + b.height / 2]; })()");
    ASSERT_TRUE(at && at->is_array());
    EXPECT_NEAR((*at)[0].get<double>(), 900, 4) << at->dump();
    EXPECT_NEAR((*at)[1].get<double>(), 600, 4) << at->dump();
    xdotool({"key", "Escape"});
}

// The day browser opened on the radial menu, the day started with its Start button: while
// the first segment is still being written, the browser's header counts it as its list of
// the day does.
TEST_F(PresenterDetails, TheDayBrowsersHeaderCountsTheSegmentBeingRecorded) {
    start_presenter();
    xdotool({"key", "alt+q"});
    // Each click once the window takes the pointer (before that, a click goes through it).
    const std::string takes_pointer = "document.querySelector('.dm-root')?.dataset.surface === 'whole'";
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.radial\"]') && " + takes_pointer, 10s))
        << "no radial menu";
    click("daily", "[data-ui-id=\"daily.radial.browser\"]");
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.browser\"]') && " + takes_pointer, 10s))
        << "no day browser";
    click("daily", "[data-ui-id=\"daily.rec.toggle\"]");
    const std::string list = "document.querySelector('[data-ui-id=\"daily.segments\"] h3')?.textContent ?? ''";
    const std::string header = "document.querySelector('[data-ui-id=\"daily.rec.health\"]')?.textContent ?? ''";
    EXPECT_TRUE(wait_page("daily", "(" + list + ").includes('1 segment')", 30s)) << "the list never showed the running segment";
    EXPECT_TRUE(wait_page("daily", "(" + header + ").includes('1 segment ·')", 5s))
        << "the header says \"" << eval("daily", header).value_or(Json("")).get<std::string>() << "\" above \""
        << eval("daily", list).value_or(Json("")).get<std::string>() << "\"";
    EXPECT_TRUE(screenshot("daily", shots() / "day-browser-recording-en.png"));
    set_language("zh-CN");
    EXPECT_TRUE(wait_page("daily", "(" + list + ").includes('1 段') && (" + header + ").includes('1 段 ·')", 15s))
        << eval("daily", header).value_or(Json("")).get<std::string>();
    EXPECT_TRUE(screenshot("daily", shots() / "day-browser-recording-zh-CN.png"));
    set_language("en");
    click("daily", "[data-ui-id=\"daily.rec.toggle\"]");
    EXPECT_TRUE(wait_page("daily", "!(" + header + ").includes('Recording for')", 30s)) << "the day did not stop";
}

// Ctrl+Shift+S, a few keys, Esc to leave the snip, then more keys into the terminal: only
// the keys typed before and after the snip are in its file (without the snip holding the
// keys, its "zz" and Esc went into the terminal's line), and the terminal kept the focus.
TEST_F(PresenterDetails, KeysPressedDuringASnipStayOutOfTheWindowBeneath) {
    start_presenter();
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    xdotool({"type", "--delay", "60", "ab"});

    xdotool({"key", "ctrl+shift+s"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'snip' && "
                                   "document.querySelector('.dm-root').dataset.surface === 'whole' && "
                                   "!!document.querySelector('.dm-snip .dm-still')",
                          20s));
    // The keys are held once the snip holds the keyboard: no other program can take it then.
    EXPECT_TRUE(wait_for([&] { return !keyboard_free(); }, 10s)) << "the snip never held the keys";
    xdotool({"type", "--delay", "60", "zz"});
    xdotool({"key", "Escape"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 10s)) << "Esc did not end the snip";
    EXPECT_TRUE(wait_for([&] { return keyboard_free(); }, 10s)) << "the snip kept the keys after it ended";
    EXPECT_EQ(focus(), terminal) << "the terminal lost the focus";
    xdotool({"type", "--delay", "60", "cd"});
    xdotool({"key", "Return"});
    EXPECT_EQ(typed_line(), "abcd\n");
}

// The day browser, opened from the radial menu while the person types into the terminal:
// its segment length field, clicked, takes what is typed at a person's pace (those keys
// went into the terminal, the field kept its 10; and what was typed gave way to the stored
// length within a second), and keeps it; closed with Esc, the terminal has the keyboard
// again.
TEST_F(PresenterDetails, TheDayBrowsersFieldsTakeWhatIsTyped) {
    start_presenter();
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    xdotool({"type", "--delay", "60", "ab"});

    xdotool({"mousemove", "--sync", "700", "500"});
    xdotool({"key", "alt+q"});
    ASSERT_NO_FATAL_FAILURE(press_daily("[data-ui-id=\"daily.radial.browser\"]"));
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-browser')", 10s)) << "no day browser";
    ASSERT_NO_FATAL_FAILURE(press_daily(".dm-settings summary"));
    const std::string field = ".dm-settings input[type=\"number\"]";
    ASSERT_TRUE(wait_page("daily", "document.querySelector(" + Json(field).dump() + ")?.value === '10'", 10s));
    ASSERT_NO_FATAL_FAILURE(press_daily(field));
    EXPECT_TRUE(wait_for([&] { return focus() != terminal; }, 10s)) << "the clicked field left the keyboard with the terminal";
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "400", "25"});
    const std::string value = "document.querySelector(" + Json(field).dump() + ")?.value";
    EXPECT_TRUE(wait_page("daily", value + " === '25'", 10s)) << "the field holds " << eval("daily", value).value_or(Json()).dump();
    // Typed and not yet committed, it stays as typed while the browser reads the recorder's
    // status (every second) and draws itself again.
    EXPECT_FALSE(wait_for([&] { return eval("daily", value).value_or(Json()) != Json("25"); }, 2500ms))
        << "what was typed gave way to " << eval("daily", value).value_or(Json()).dump();
    xdotool({"key", "Tab"});
    EXPECT_TRUE(wait_for([&] { return saved_recorder().value("segmentMinutes", 0) == 25; }, 10s)) << "the length was not kept";
    EXPECT_TRUE(screenshot("daily", shots() / "day-browser-field-en.png"));

    xdotool({"key", "Escape"});
    ASSERT_TRUE(wait_page("daily", "!document.querySelector('.dm-browser')", 10s)) << "Esc did not close the day browser";
    EXPECT_TRUE(wait_for([&] { return focus() == terminal; }, 10s)) << "the terminal did not get the keyboard back";
    xdotool({"type", "--delay", "60", "cd"});
    xdotool({"key", "Return"});
    EXPECT_EQ(typed_line(), "abcd\n");
}

}  // namespace
}  // namespace velkaro
