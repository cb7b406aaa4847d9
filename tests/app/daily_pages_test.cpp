// The daily window in the real program under a private X server, driven by real key
// presses and pointer drags (xdotool): the drawing shortcut draws a stroke, the snip
// shortcut freezes the screen and a dragged region is pinned in its own window holding
// the snipped pixels, and the all-day recorder's day is browsed and a stretch of it cut
// into a project that opens in the editor, its rows in the language the person switches to.
// Screenshots go to VELKARO_SCREENSHOT_DIR.
#include <cstdlib>
#include <functional>

#include "daily_desk.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class DailyPages : public test::DailyDesk<test::PageProgram> {
protected:
    // Minutes of activity while the all-day recorder runs (VELKARO_DAILY_ACTIVITY_S shortens
    // it while working on the test).
    static int activity_seconds() {
        const char* s = std::getenv("VELKARO_DAILY_ACTIVITY_S");
        return s && *s ? std::max(10, std::atoi(s)) : 150;
    }
    // The interface's language switched, and the daily window speaking it (it hears the
    // change a moment after the settings window does).
    void speak(const std::string& lang) {
        ASSERT_NO_FATAL_FAILURE(set_language(lang));
        const std::string want = lang.starts_with("zh") ? "zh-CN" : "en";
        ASSERT_TRUE(wait_page("daily", "document.documentElement.lang === " + Json(want).dump(), 10s));
    }
};

TEST_F(DailyPages, DrawingShortcutDrawsAStrokeAndSnipShortcutPinsTheRegion) {
    start_program();
    ASSERT_TRUE(daily_ready());
    auto origin = page_rect("daily");
    ASSERT_TRUE(origin);
    // The window stays over the screen all day: its layers hold pixels only while they
    // show something (a full-screen canvas is 8 MB at 1080p).
    const std::string backing = "[document.querySelector('.dm-canvas'), document.querySelector('.dm-effects')]"
                                ".map((c) => c.width * c.height)";
    const std::string none_held = backing + ".every((n) => n === 0)";
    EXPECT_TRUE(wait_page("daily", none_held, 10s)) << eval("daily", backing).value_or(nullptr).dump();

    // Drawing: the shortcut, a stroke with the pointer, then Escape leaves nothing behind.
    xdotool({"key", "ctrl+grave"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'draw'", 20s)) << daily_mode();
    std::this_thread::sleep_for(500ms);
    drag(origin->x + 300, origin->y + 500, origin->x + 900, origin->y + 500);
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-draw').dataset.items === '1'", 10s));
    // The stroke is on the canvas where the pointer went (red, the first colour) and on screen.
    const std::string red_columns = "(() => { const c = document.querySelector('.dm-canvas'); const d = devicePixelRatio || 1;"
                            "let red = 0; for (let x = 320; x < 880; x += 20) { for (let dy = -8; dy <= 8; dy++) {"
                            "const p = c.getContext('2d').getImageData(x * d, (500 + dy) * d, 1, 1).data;"
                            "if (p[0] > 200 && p[1] < 90 && p[3] > 200) { red++; break; } } } return red; })()";
    auto px = eval("daily", red_columns);
    ASSERT_TRUE(px && px->is_number());
    EXPECT_GE(px->get<int>(), 25) << "columns of the stroke found red";
    EXPECT_TRUE(screenshot("daily", shots() / "daily-drawing.png"));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle' && "
                                   "document.querySelector('.dm-draw').dataset.items === '0'", 10s))
        << daily_mode();
    // Nothing is left on the canvas once drawing ends, and it gives its pixels back.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(*eval("daily", red_columns), 0);
    EXPECT_TRUE(wait_page("daily", none_held, 10s)) << eval("daily", backing).value_or(nullptr).dump();

    // The radial menu at the pointer, in both languages, then closed with Escape.
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        xdotool({"mousemove", "--sync", std::to_string(origin->x + (lang == "en" ? 640 : 700)), std::to_string(origin->y + 400)});
        xdotool({"key", "alt+q"});
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.radial\"]')", 10s));
        auto label = eval("daily", "document.querySelector('[data-ui-id=\"daily.radial.snip\"]').getAttribute('aria-label')");
        ASSERT_TRUE(label && label->is_string());
        EXPECT_EQ(label->get<std::string>(), lang == "en" ? "Snip" : "截图");
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(screenshot("daily", shots() / ("daily-radial-" + lang.substr(0, 2) + ".png")));
        // The day browser from the menu, in the same language: no key left untranslated.
        click("daily", "[data-ui-id=\"daily.radial.browser\"]");
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.recorder\"]') && "
                                       "!!document.querySelector('.dm-rec .hint')", 20s));
        auto title = eval("daily", "document.querySelector('.dm-bhead h2').textContent");
        ASSERT_TRUE(title && title->is_string());
        EXPECT_EQ(title->get<std::string>(), lang == "en" ? "Day browser" : "回看一天");
        EXPECT_EQ(*eval("daily", "/\\bdaily\\.[a-z]/.test(document.querySelector('.dm-browser').textContent)"), false);
        EXPECT_TRUE(screenshot("daily", shots() / ("daily-browser-" + lang.substr(0, 2) + ".png")));
        click("daily", "[data-ui-id=\"daily.browser.close\"]");
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 10s));
    }
    set_language("en");

    // Snip: the shortcut freezes the screen, a drag picks the region, Pin opens a window
    // with exactly that region's pixels.
    xdotool({"key", "ctrl+shift+s"});
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snip .dm-hint')", 20s)) << daily_mode();
    const bool still = eval("daily", "!!document.querySelector('.dm-still')").value_or(false) == true;
    EXPECT_TRUE(still) << "no still of the screen behind the selector";
    drag(origin->x + 200, origin->y + 150, origin->x + 520, origin->y + 390, 8);
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snipbar')", 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(screenshot("daily", shots() / "daily-snip.png"));
    // The still's pixels of the region, to compare with the pin's.
    const std::string sample =
        "((sel) => { const img = document.querySelector(sel); if (!img || !img.naturalWidth) return null;"
        "const c = document.createElement('canvas'); c.width = 32; c.height = 24; const g = c.getContext('2d');";
    auto want = still ? eval("daily", sample + "const s = img.naturalWidth / innerWidth;"
                                                "g.drawImage(img, 200 * s, 150 * s, 320 * s, 240 * s, 0, 0, 32, 24);"
                                                "return Array.from(g.getImageData(0, 0, 32, 24).data); })('.dm-still')")
                      : Result<Json>(Json(nullptr));
    click("daily", "[data-ui-id=\"daily.snip.pin\"]");
    ASSERT_TRUE(wait_page("daily", "!!window.__dailyLastPin && !document.querySelector('.dm-snip')", 20s));
    const std::string pin = eval("daily", "window.__dailyLastPin")->get<std::string>();
    ASSERT_EQ(pin.rfind("pin-", 0), 0u) << pin;
    ASSERT_TRUE(wait_page(pin, "!!document.querySelector('img.pin-image') && document.querySelector('img.pin-image').naturalWidth > 0", 20s));
    auto size = eval(pin, "[document.querySelector('img.pin-image').naturalWidth, document.querySelector('img.pin-image').naturalHeight]");
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, Json::array({320, 240}));
    auto got = eval(pin, sample + "g.drawImage(img, 0, 0, 32, 24); return Array.from(g.getImageData(0, 0, 32, 24).data); })('img.pin-image')");
    ASSERT_TRUE(got && got->is_array());
    ASSERT_TRUE(!still || (want && want->is_array() && want->size() == got->size()));
    if (still) {
        double diff = 0;
        for (std::size_t i = 0; i < got->size(); ++i) diff += std::abs((*got)[i].get<double>() - (*want)[i].get<double>());
        EXPECT_LT(diff / static_cast<double>(got->size()), 12.0) << "pin pixels differ from the still's region";
    }
    EXPECT_TRUE(screenshot(pin, shots() / "pin.png"));
    // Escape in the pin window closes it (sent after this call has answered: the window
    // may be gone before its answer could come back).
    ASSERT_TRUE(eval(pin, "setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 100); 1"));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until && eval(pin, "1")) std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(eval(pin, "1")) << "the pin window is still there";
}

TEST_F(DailyPages, AllDayRecordingIsBrowsedAndAStretchOpensInTheEditor) {
    test::NativeWindow origin;
    ASSERT_NO_FATAL_FAILURE(start_the_program_and_the_day(origin));
    EXPECT_TRUE(screenshot("daily", shots() / "daily-browser-recording.png"));
    // A few minutes of work elsewhere on the screen while it records: the browser closed,
    // the pointer moving and clicking over the home window, keys typed.
    click("daily", "[data-ui-id=\"daily.browser.close\"]");
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 10s));
    auto home = page_rect("settings");
    ASSERT_TRUE(home);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(activity_seconds());
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        xdotool({"mousemove", "--sync", std::to_string(home->x + 60 + (i * 37) % std::max(1, home->width - 120)),
                 std::to_string(home->y + 80 + (i * 53) % std::max(1, home->height - 160))});
        if (i % 5 == 0) xdotool({"click", "1"});
        if (i % 7 == 0) xdotool({"type", "--delay", "40", "notes"});
        std::this_thread::sleep_for(700ms);
    }
    ASSERT_NO_FATAL_FAILURE(stop_the_day(origin));
    // The day is listed with its stretches of activity; search narrows them.
    ASSERT_TRUE(wait_page("daily", "document.querySelectorAll('.dm-dates button').length >= 1", 60s));
    ASSERT_TRUE(wait_page("daily", "document.querySelectorAll('.dm-beat').length >= 1 && !!document.querySelector('[data-ui-id=\"daily.timeline\"] rect')", 60s))
        << eval("daily", "document.querySelector('.dm-daymain').textContent").value_or(Json()).dump();
    click("daily", ".dm-beat");
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-frame img') || !!document.querySelector('.dm-frame .error')", 30s));
    EXPECT_TRUE(screenshot("daily", shots() / "daily-browser-day.png"));
    click("daily", "[data-ui-id=\"daily.extract\"]");
    ASSERT_TRUE(wait_page("zoom-export", "document.readyState === 'complete'", 120s))
        << eval("daily", "[...document.querySelectorAll('.toast')].map((n) => n.textContent).join(' | ')").value_or(Json()).dump();
}

// While the day still records (its first segment not yet closed), the browser shows the
// picture of a moment of it and cuts it out into the editor, in either language.
TEST_F(DailyPages, AMomentOfTheRunningDayIsShownAndCut) {
    test::NativeWindow origin;
    ASSERT_NO_FATAL_FAILURE(start_the_program_and_the_day(origin));
    ASSERT_NO_FATAL_FAILURE(work_in_the_home_window());
    ASSERT_NO_FATAL_FAILURE(open_browser_from_the_menu_at(origin.x + 600, origin.y + 460));
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-dot.on')", 10s)) << "the day no longer records";
    for (const std::string lang : {"zh-CN", "en"}) {
        ASSERT_NO_FATAL_FAILURE(speak(lang));
        ASSERT_TRUE(wait_page("daily", "document.querySelectorAll('.dm-beats .dm-beat').length >= 1", 60s))
            << eval("daily", "document.querySelector('.dm-daymain').textContent").value_or(Json()).dump();
        // A real click on the moment.
        const std::string shown = "!!document.querySelector('.dm-frame img') || !!document.querySelector('.dm-frame .error-note')";
        click("daily", ".dm-beats .dm-beat");
        ASSERT_TRUE(wait_page("daily", shown, 30s))
            << lang << ": " << eval("daily", "document.querySelector('.dm-frame')?.outerHTML + ' | ' + document.querySelector('.dm-beats').outerHTML.slice(0, 400)").value_or(Json()).dump();
        EXPECT_TRUE(wait_page("daily", "document.querySelector('.dm-frame img')?.naturalWidth > 0", 10s))
            << lang << ": " << eval("daily", "document.querySelector('.dm-frame').textContent").value_or(Json()).dump();
        EXPECT_TRUE(screenshot("daily", shots() / ("daily-browser-running-moment-" + lang.substr(0, 2) + ".png")));
    }
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-dot.on')", 5s)) << "the day stopped before the cut";
    click("daily", "[data-ui-id=\"daily.extract\"]");
    ASSERT_TRUE(wait_page("zoom-export", "document.readyState === 'complete'", 120s))
        << eval("daily", "[...document.querySelectorAll('.toast')].map((n) => n.textContent).join(' | ')").value_or(Json()).dump();
    // The clip is in the library, as a recording of its own named by the time it starts
    // (not by the title of the window worked in).
    // (The editor is over the home window now: its tab is chosen on the page itself.)
    ASSERT_TRUE(eval("settings", "document.querySelector('[data-tab=\"library\"]').click(), 1"));
    const std::string clip = "[...document.querySelectorAll('#library li.library-item')].map((li) => li.dataset.path)"
                             ".filter((p) => /\\/clip-\\d{4}_\\d{8}(-\\d+)?\\/clip-\\d{4}_\\d{8}(-\\d+)?\\.mp4$/.test(p))";
    EXPECT_TRUE(wait_page("settings", clip + ".length === 1", 20s))
        << eval("settings", "[...document.querySelectorAll('#library li.library-item')].map((li) => li.dataset.path)").value_or(Json()).dump();
}

// Under a window manager, with the keyboard in the window the person worked in: what is
// typed in the day browser's search after a click on it lands in the search (the window
// lets the keyboard through to the desktop only while no tool is open), not in that window.
TEST_F(DailyPages, WhatIsTypedInTheDayBrowsersSearchLandsThere) {
    ASSERT_TRUE(start_window_manager());
    test::NativeWindow origin;
    ASSERT_NO_FATAL_FAILURE(start_the_program_and_the_day(origin));
    ASSERT_NO_FATAL_FAILURE(work_in_the_home_window());
    ASSERT_NO_FATAL_FAILURE(open_browser_from_the_menu_at(origin.x + 600, origin.y + 460));
    const std::string search = "[data-ui-id=\"daily.search\"]";
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector(" + Json(search).dump() + ")", 30s))
        << eval("daily", "document.querySelector('.dm-browser').textContent").value_or(Json()).dump();
    click("daily", search);
    xdotool({"type", "--delay", "60", "xterm"});
    EXPECT_TRUE(wait_page("daily", "document.querySelector(" + Json(search).dump() + ").value === 'xterm'", 10s))
        << eval("daily", "document.querySelector(" + Json(search).dump() + ").value").value_or(Json()).dump();
    EXPECT_TRUE(screenshot("daily", shots() / "daily-browser-search-typed.png"));
    // Closed, the keyboard is given back to the window that had it.
    click("daily", "[data-ui-id=\"daily.browser.close\"]");
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 10s));
    // The named window the keyboard is in (the toolkit gives it to a child of its window).
    const auto keyboard_with = [&] {
        Window w = 0, root = 0, parent = 0, *children = nullptr;
        int revert = 0;
        unsigned int n = 0;
        XGetInputFocus(dpy, &w, &revert);
        for (int up = 0; up < 4 && w > PointerRoot && window_name(w).empty(); ++up) {
            if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            w = parent;
        }
        return w > PointerRoot ? window_name(w) : std::string();
    };
    std::string holder;
    EXPECT_TRUE(wait_for([&] { return (holder = keyboard_with()) == "Velkaro Pro"; }, 5s)) << "the keyboard is with \"" << holder << "\"";
}

// A short day recorded with keys typed, browsed with its recording picked, then the
// language switched: from the switch on, the browser's rows, the day's line and the picked
// recording speak only the new language (no text of the old one shown even for a moment),
// in Chinese and back in English; the back end's errors are worded in it too.
TEST_F(DailyPages, TheDayBrowserSpeaksTheInterfaceLanguage) {
    test::NativeWindow origin;
    ASSERT_NO_FATAL_FAILURE(start_the_program_and_the_day(origin));
    ASSERT_NO_FATAL_FAILURE(work_in_the_home_window());
    ASSERT_NO_FATAL_FAILURE(stop_the_day(origin));
    const std::string shown = "document.querySelectorAll('.dm-segments li').length >= 1 && "
                              "document.querySelectorAll('.dm-beats li').length >= 1";
    ASSERT_TRUE(wait_page("daily", shown, 60s)) << eval("daily", "document.querySelector('.dm-daymain').textContent").value_or(Json()).dump();
    click("daily", ".dm-segments .dm-beat");
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-detail')", 10s));

    // What the browser shows of the day, and a record of it at every change of the page.
    const std::string rows = "[...document.querySelectorAll('.dm-segments, .dm-beats, .dm-story, .dm-detail-side, "
                             "[data-ui-id=\"daily.timeline\"]')].map((n) => n.textContent).join(' | ')";
    const std::string watch = "(() => { window.__dayTexts = []; window.__dayWatch?.disconnect();"
                              "const rows = () => " + rows + ";"
                              "window.__dayWatch = new MutationObserver(() => window.__dayTexts.push("
                              "[document.documentElement.lang, rows()]));"
                              "window.__dayWatch.observe(document.body, {subtree: true, childList: true, characterData: true});"
                              "return true; })()";
    // The browser's own words (the programs' names are theirs, in any language).
    const std::string english = "/\\b(Recording|Recorded|segments?|recorded|missed|min|keystrokes|clicked|unknown window|more apps)\\b|\\d+s\\b/";
    const std::string chinese = "/录像|次击键|分钟|秒|未知窗口|点了/";
    const struct {
        const char* lang;
        const char* page_lang;
        const std::string& wanted;
        const std::string& other;
    } cases[] = {{"zh-CN", "zh-CN", chinese, english}, {"en", "en", english, chinese}};
    for (const auto& c : cases) {
        ASSERT_TRUE(eval("daily", watch));
        set_language(c.lang);
        ASSERT_TRUE(wait_page("daily", shown + " && " + c.wanted + ".test(" + rows + ") && !" + c.other + ".test(" + rows + ")", 30s))
            << c.lang << ": " << eval("daily", rows).value_or(Json()).dump();
        std::this_thread::sleep_for(1s);
        auto seen = eval("daily", "window.__dayTexts.filter(([lang, text]) => lang === " + Json(c.page_lang).dump() + " && " +
                                      c.other + ".test(text)).map(([, text]) => text)");
        ASSERT_TRUE(seen && seen->is_array());
        EXPECT_TRUE(seen->empty()) << c.lang << ", texts of the other language shown: " << seen->dump();
        EXPECT_TRUE(screenshot("daily", shots() / (std::string("daily-browser-day-") + std::string(c.lang).substr(0, 2) + ".png")));
    }

    // The day's list of recordings gone from the disk: the picture of a moment cannot be
    // read, and the browser says so in the interface's language.
    std::vector<fs::path> lists;
    for (const auto& e : fs::recursive_directory_iterator(box.root / "home"))
        if (e.path().filename() == "manifest.json") lists.push_back(e.path());
    ASSERT_EQ(lists.size(), 1u);
    fs::remove(lists.front());
    const struct {
        const char* lang;
        const char* text;
    } notes[] = {{"en", "This day has no list of its recordings"}, {"zh-CN", "这一天没有录像清单"}};
    for (const auto& n : notes) {
        ASSERT_NO_FATAL_FAILURE(speak(n.lang));
        ASSERT_TRUE(wait_page("daily", "document.querySelectorAll('.dm-beats .dm-beat').length >= 1", 30s));
        click("daily", ".dm-beats .dm-beat");
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-frame .error-note')", 30s))
            << eval("daily", "document.querySelector('.dm-frame')?.textContent").value_or(Json()).dump();
        EXPECT_EQ(*eval("daily", "document.querySelector('.dm-frame .error-text').textContent"), Json(n.text)) << n.lang;
        EXPECT_TRUE(screenshot("daily", shots() / (std::string("daily-browser-no-list-") + std::string(n.lang).substr(0, 2) + ".png")));
    }
}

// The drag styles and the magnifier view, each switched on by its shortcut and drawn on the
// effects canvas where the real pointer goes; the canvas is read back.
TEST_F(DailyPages, DragStylesAndTheMagnifierDrawWhereThePointerGoes) {
    start_program();
    ASSERT_TRUE(daily_ready());
    auto origin = page_rect("daily");
    ASSERT_TRUE(origin);
    // (xdotool's --sync waits for the pointer to move: a move to where it is would hang.)
    std::pair<int, int> at{-1, -1};
    auto move = [&](int x, int y) {
        if (at == std::pair{x, y}) return;
        at = {x, y};
        xdotool({"mousemove", "--sync", std::to_string(origin->x + x), std::to_string(origin->y + y)});
    };
    // Pixels of the effects canvas (page coordinates) for which `test` (of p = [r, g, b, a]) holds.
    auto count = [&](const std::string& points, const std::string& test) {
        auto v = eval("daily", "(() => { const c = document.querySelector('.dm-effects'); const d = devicePixelRatio || 1;"
                               "const g = c.getContext('2d'); let n = 0; for (const [x, y] of " + points + ") {"
                               "const p = g.getImageData(x * d, y * d, 1, 1).data; if (" + test + ") n++; } return n; })()");
        return v && v->is_number() ? v->get<int>() : -1;
    };
    auto style_is = [&](const std::string& style) {
        return wait_page("daily", "document.querySelector('.dm-effects').dataset.style === " + Json(style).dump(), 20s);
    };
    // Polls while `nudge` keeps the pointer busy, until `ok` holds (or the limit).
    auto until = [&](const std::function<bool()>& ok, const std::function<void(int)>& nudge, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            nudge(i);
            if (ok()) return true;
        }
        return false;
    };
    const std::string column = "[[640, 200], [640, 300], [640, 700], [640, 800]]";

    // Reading guide: on this desktop (no compositor) nothing can be dimmed: the band around
    // the pointer is marked with a line above and one below, and the rest stays uncovered.
    move(640, 500);
    xdotool({"key", "alt+2"});
    ASSERT_TRUE(style_is("reading-guide"));
    const std::string edges = "[[640, 470], [300, 470], [640, 529], [900, 529]]";
    EXPECT_TRUE(until([&] { return count(edges, "p[3] === 255") == 4 && count(column, "p[3] === 0") == 4 &&
                                   count("[[640, 500], [300, 505]]", "p[3] === 0") == 2; },
                      [&](int i) { move(640 + i % 2, 500); }))
        << count(edges, "p[3] === 255") << " of the band's edges, " << count(column, "p[3] === 0") << " clear";
    EXPECT_TRUE(screenshot("daily", shots() / "daily-reading-guide.png"));
    xdotool({"key", "alt+2"});
    ASSERT_TRUE(style_is(""));
    EXPECT_TRUE(until([&] { return count(edges, "p[3] === 0") == 4; }, [&](int i) { move(640, 500 + i % 2); }));

    // The drags run along the bottom of the screen, below the home window, so that they
    // press on nothing of it (the daily window lets the pointer through).
    // Arrow: drawn from where the drag began to the pointer while the button is held, gone after.
    xdotool({"key", "alt+5"});
    ASSERT_TRUE(style_is("arrow"));
    move(300, 960);
    xdotool({"mousedown", "1"});
    for (int x = 340; x <= 700; x += 40) move(x, 960);
    const std::string shaft = "[[380, 960], [450, 960], [520, 960], [590, 960]]";
    const std::string red = "p[0] > 200 && p[1] < 90 && p[3] > 200";
    EXPECT_TRUE(until([&] { return count(shaft, red) == 4; }, [&](int i) { move(700, 960 + i % 2); })) << count(shaft, red);
    EXPECT_TRUE(screenshot("daily", shots() / "daily-arrow.png"));
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(until([&] { return count(shaft, "p[3] === 0") == 4; }, [&](int i) { move(700 + i % 2, 980); }));
    xdotool({"key", "alt+5"});
    ASSERT_TRUE(style_is(""));

    // Highlighter: a broad yellow trail behind a held drag, which fades once the drag stops.
    xdotool({"key", "alt+4"});
    ASSERT_TRUE(style_is("highlighter"));
    move(400, 990);
    xdotool({"mousedown", "1"});
    const std::string track = "[[450, 990], [500, 990], [550, 990]]";
    const std::string yellow = "p[0] > 200 && p[1] > 180 && p[2] < 80 && p[3] > 40";
    EXPECT_TRUE(until([&] { return count(track, yellow) == 3; }, [&](int i) { move(i % 2 ? 600 : 400, 990); })) << count(track, yellow);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(until([&] { return count(track, "p[3] === 0") == 3; }, [&](int) { std::this_thread::sleep_for(200ms); }));
    xdotool({"key", "alt+4"});
    ASSERT_TRUE(style_is(""));

    // Magnifier: the magnified picture around the pointer is drawn opaque in a circle there;
    // without a compositor the rest of the screen is the dimmed still, opaque too. Switched
    // off, nothing is left.
    move(640, 480);
    xdotool({"key", "alt+1"});
    ASSERT_TRUE(style_is("spotlight"));
    const std::string lens = "[[640, 480], [660, 480], [640, 500]]";
    const std::string corners = "[[20, 20], [1200, 20], [20, 900]]";
    EXPECT_TRUE(until([&] { return count(lens, "p[3] === 255") == 3 && count(corners, "p[3] === 255") == 3; },
                      [&](int i) { move(640 + i % 2, 480); }, 60s))
        << count(lens, "p[3] === 255") << " of the lens, " << count(corners, "p[3] === 255") << " dimmed corners";
    EXPECT_TRUE(screenshot("daily", shots() / "daily-magnifier.png"));
    xdotool({"key", "alt+1"});
    ASSERT_TRUE(style_is(""));
    EXPECT_TRUE(until([&] { return count(lens, "p[3] === 0") == 3 && count(corners, "p[3] === 0") == 3; },
                      [&](int i) { move(640, 480 + i % 2); }));
}

}  // namespace

// The hints over a white window (an xterm on white) in both languages: the snip's (drag a
// region, Esc cancels) and the region picker's (opened by Record in region mode). Each
// reads on its own dark backdrop, whatever lies beneath, holds all its text inside that
// backdrop, and draws only glyphs this machine's fonts have: no emoji in it.
TEST_F(DailyPages, TheSnipsAndTheRegionPickersHintsReadOverAWhiteWindow) {
    ASSERT_TRUE(start_window_manager());
    auto term = box.command("xterm", {"-geometry", "200x80+0+0", "-fn", "fixed", "-bg", "white", "-fg", "black", "-title", "WhiteWindow"});
    term.stdout_mode = term.stderr_mode = platform::Stdio::Null;
    auto white = platform::spawn(term);
    ASSERT_TRUE(white.has_value());
    start_program();
    ASSERT_TRUE(daily_ready());
    auto to_front = [&](const std::string& title) {
        xdotool({"search", "--sync", "--onlyvisible", "--name", title, "windowactivate", "--sync"}, 30s);
    };
    // A click on the home page's `selector`, placed from the home window's own corner (the
    // window manager's frame moves it off where the page thinks it is).
    auto press_home = [&](const std::string& selector) {
        ASSERT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(selector).dump() + ")", 30s)) << "no " << selector;
        auto r = eval("settings", "(() => { const b = document.querySelector(" + Json(selector).dump() +
                                      ").getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; })()");
        ASSERT_TRUE(r && r->is_array());
        xdotool({"search", "--onlyvisible", "--name", "^Velkaro Pro$", "mousemove", "--window", "%1", std::to_string((*r)[0].get<int>()),
                 std::to_string((*r)[1].get<int>()), "click", "1"});
    };

    // What the hint `sel` of the page shows: its text's contrast against its backdrop laid
    // over white (the worst a window beneath can do), the backdrop's opacity, whether its
    // text runs out of it or off the screen, and the emoji code points in it.
    auto probe = [&](const std::string& window, const std::string& sel) {
        return eval(window, "((el) => { if (!el || !el.textContent.trim()) return null;"
                            "const rgba = (s) => { const m = s.match(/[\\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };"
                            "const s = getComputedStyle(el); const bg = rgba(s.backgroundColor), fg = rgba(s.color);"
                            "const over = bg.slice(0, 3).map((c) => bg[3] * c + (1 - bg[3]) * 255);"
                            "const lum = (c) => c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })"
                            ".reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);"
                            "const [hi, lo] = [lum(fg.slice(0, 3)), lum(over)].sort((a, b) => b - a);"
                            "const r = el.getBoundingClientRect();"
                            "return {text: el.textContent, alpha: bg[3], contrast: (hi + 0.05) / (lo + 0.05),"
                            "spills: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1,"
                            "offScreen: r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight,"
                            "emoji: [...el.textContent].filter((ch) => /[\\p{Extended_Pictographic}\\u{FE0F}\\u{1F1E6}-\\u{1F1FF}]/u.test(ch))"
                            ".map((ch) => 'U+' + ch.codePointAt(0).toString(16).toUpperCase())}; })(document.querySelector(" +
                                    Json(sel).dump() + "))");
    };
    auto readable = [&](const std::string& what, const Result<Json>& h) {
        ASSERT_TRUE(h && h->is_object()) << what << ": no hint " << (h ? h->dump() : h.error().message);
        SCOPED_TRACE(what + ": " + h->dump());
        EXPECT_GT((*h)["alpha"].get<double>(), 0.5) << "the hint has no backdrop of its own";
        EXPECT_GE((*h)["contrast"].get<double>(), 4.5);
        EXPECT_EQ((*h)["spills"], false) << "the hint's text runs out of its backdrop";
        EXPECT_EQ((*h)["offScreen"], false);
        EXPECT_EQ((*h)["emoji"], Json::array()) << "emoji this machine draws as empty boxes";
    };

    ASSERT_TRUE(eval("settings", "window.__home.show('recording'); 1"));
    for (const std::string lang : {"en", "zh-CN"}) {
        ASSERT_NO_FATAL_FAILURE(speak(lang));
        const std::string tag = lang.substr(0, 2);

        // The snip over the white window.
        to_front("WhiteWindow");
        xdotool({"key", "ctrl+shift+s"});
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snip .dm-hint') && "
                                       "document.querySelector('.dm-root').dataset.surface === 'whole'", 20s))
            << daily_mode();
        readable("snip, " + lang, probe("daily", ".dm-snip .dm-hint"));
        std::this_thread::sleep_for(300ms);
        root_shot(shots() / ("daily-snip-hint-" + tag + ".png"));
        xdotool({"key", "Escape"});
        ASSERT_TRUE(wait_page("daily", "!document.querySelector('.dm-snip') && document.querySelector('.dm-root').dataset.mode === 'idle'", 10s))
            << daily_mode();

        // The region picker, its still showing the white window where the hint lies.
        to_front("^Velkaro Pro$");
        const std::string region_mode = "document.querySelector('input[name=mode][value=region]').checked";
        if (eval("settings", region_mode).value_or(false) != true) press_home("input[name=mode][value=region]");
        ASSERT_TRUE(wait_page("settings", region_mode + " && !document.getElementById('record').disabled", 10s));
        press_home("#record");
        ASSERT_TRUE(wait_page("region-selector", "!!document.getElementById('help')", 30s));
        readable("region, " + lang, probe("region-selector", "#help"));
        std::this_thread::sleep_for(300ms);
        root_shot(shots() / ("region-hint-" + tag + ".png"));
        // Sent after this call has answered: the window closes on it.
        ASSERT_TRUE(eval("region-selector", "setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 100); 1"));
        ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled", 30s));
        ASSERT_TRUE(wait_for([&] { return !eval("region-selector", "1"); }, 10s)) << "the region picker stayed open";
    }
    white->kill_group();
}
