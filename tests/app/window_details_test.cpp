// What a person notices first in the home window and the editor, in the real program on
// openbox, without and with a compositing manager (xcompmgr), in English and Chinese:
// the library newest first with a project card's picture and length, the folder dialog
// opening at a folder with Select usable, the Stop button's tooltip clear of the notice
// of the saved recording, a finished export's whole name beside its buttons and the word
// on a folder no file manager can show, and the editor back at its size and place after
// the program was killed. Screenshots go to VELKARO_SCREENSHOT_DIR when it names a folder.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "page_program.h"
#include "platform/process.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Box = test::ScreenBox;

class WindowDetails : public test::EditorPageProgram, public ::testing::WithParamInterface<bool> {
protected:
    WindowDetails() : EditorPageProgram("1600x1000x24") {}

    void TearDown() override {
        if (compositor.pid() > 0) {
            compositor.kill_group();
            (void)compositor.wait_for(5s);
        }
        EditorPageProgram::TearDown();
    }

    // openbox, xcompmgr when the case asks for it, then the program with the recordings
    // folder set.
    void start_desktop() {
        ASSERT_TRUE(start_window_manager());
        if (GetParam()) {
            auto cmd = box.command("xcompmgr", {});
            cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
            auto child = platform::spawn(cmd);
            ASSERT_TRUE(child.has_value());
            compositor = std::move(*child);
            ASSERT_TRUE(wait_for([&] { return XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != 0; }, 10s))
                << "xcompmgr never took the screen";
        }
        fs::create_directories(box.app_dir());
        fs::create_directories(box.recordings());
        std::ofstream(box.app_dir() / "settings.json") << Json{{"recordingSavePath", box.recordings().string()}}.dump();
        start_program();
        ASSERT_TRUE(home_ready());
    }
    bool home_ready() { return PageProgram::wait_page("settings", "!!window.__home && !!document.getElementById('settings-form')", 60s); }

    // The first client window whose title matches `pattern` (xdotool's search), its page
    // area's place on the screen and its size.
    std::optional<test::NativeWindow> client(const std::string& pattern, std::chrono::milliseconds limit = 10s) {
        std::optional<test::NativeWindow> found;
        wait_for([&] {
            auto cmd = box.command("xdotool", {"search", "--onlyvisible", "--name", pattern});
            platform::WaitOptions w;
            w.timeout = 10s;
            auto out = platform::run_to_completion(cmd, w);
            if (!out || out->status.code != 0) return false;
            std::istringstream lines(out->stdout_text());
            for (std::string id; std::getline(lines, id);) {
                if (id.empty()) continue;
                const Window win = static_cast<Window>(std::stoul(id));
                XWindowAttributes a{};
                if (!XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable || a.width < 50) continue;
                Window child = 0;
                int rx = 0, ry = 0;
                XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
                found = test::NativeWindow{win, rx, ry, a.width, a.height};
                return true;
            }
            return false;
        }, limit);
        return found;
    }
    std::string title_of(const std::string& window) { return window == "settings" ? "^Velkaro Pro$" : test::kEditorTitles; }

    // Where an element of a page is on the screen (placed by the window's client area: the
    // page's own screenX counts openbox's frame in).
    std::optional<Box> on_screen(const std::string& window, const std::string& selector) {
        auto at = client(title_of(window));
        if (!at) return std::nullopt;
        auto r = PageProgram::eval(window, "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                               "); if (!e) return null; const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()");
        if (!r || !r->is_array()) return std::nullopt;
        return Box{at->x + static_cast<int>((*r)[0].get<double>()), at->y + static_cast<int>((*r)[1].get<double>()),
                   static_cast<int>((*r)[2].get<double>()), static_cast<int>((*r)[3].get<double>())};
    }
    // A real click on an element of a page.
    void press(const std::string& window, const std::string& selector) {
        ASSERT_TRUE(PageProgram::wait_page(window, "!!document.querySelector(" + Json(selector).dump() + ")", 30s)) << "no " << selector;
        (void)PageProgram::eval(window, "document.querySelector(" + Json(selector).dump() + ").scrollIntoView({block: 'center'}); 1");
        auto b = on_screen(window, selector);
        ASSERT_TRUE(b) << selector;
        const int px = b->x + b->w / 2, py = b->y + b->h / 2;
        xdotool({"mousemove", std::to_string(px + 1), std::to_string(py)});
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"});
    }

    // The tooltip windows on the screen.
    std::vector<Box> tooltips() {
        std::vector<Box> out;
        for (const auto& w : tooltip_windows()) out.push_back({w.x, w.y, w.width, w.height});
        return out;
    }

    // A screenshot of a page for review, named by the case.
    void shot(const std::string& window, const std::string& name) {
        const std::string file = name + (GetParam() ? "-composited" : "-plain") + ".png";
        EXPECT_TRUE(PageProgram::screenshot(window, shots() / file)) << file;
    }
    // A screenshot of a native window (a dialog).
    void shot_window(Window id, const std::string& name) {
        const auto file = shots() / (name + (GetParam() ? "-composited" : "-plain") + ".png");
        fs::create_directories(file.parent_path());
        auto out = box.run("import", {"-display", x.display, "-window", std::to_string(id), file.string()}, 30s);
        EXPECT_EQ(out.status.code, 0) << file;
    }
    std::string text_of(const std::string& window, const std::string& selector) {
        return PageProgram::eval(window, "(() => { const e = document.querySelector(" + Json(selector).dump() + "); return e ? e.textContent : ''; })()")
            .value_or(Json(""))
            .get<std::string>();
    }

    platform::Child compositor;
};

// A recording, its project edited since and a newer recording: every card by its own
// time, newest first (the project, the newer recording, then the recording the project
// was made from), in one order. The project's card shows its recording's picture and the
// length of its edit (2 of the recording's 4 seconds kept).
TEST_P(WindowDetails, TheLibraryIsNewestFirstAndAProjectCardShowsItsPictureAndLength) {
    ASSERT_NO_FATAL_FAILURE(start_desktop());
    const auto older = make_clip("older take.mp4", 4);
    const auto newer = make_clip("newer take.mp4", 3);
    const auto project = box.recordings() / "older take.velkaro";
    std::ofstream(project) << Json{{"version", 1}, {"sourcePath", older.string()}, {"duration", 4}, {"kept", {{0, 2}}}}.dump(2);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(project, now - 30min);
    const auto iso = [](int hours_ago) {
        const auto t = std::chrono::system_clock::now() - std::chrono::hours(hours_ago);
        return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(t));
    };
    // The recordings made here, as the background page lists them.
    const Json list = Json::array({{{"path", newer.string()}, {"mouseLog", ""}, {"at", iso(1)}},
                                   {{"path", older.string()}, {"mouseLog", ""}, {"at", iso(3)}}});
    ASSERT_TRUE(PageProgram::eval("settings", "localStorage.setItem('velkaro.recordings', " + Json(list.dump()).dump() + "); location.reload(); 1"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(home_ready());
    ASSERT_TRUE(PageProgram::eval("settings", "window.__home.show('library'); 1"));
    const std::string cards = "[...document.querySelectorAll('#library li.library-item')]";
    ASSERT_TRUE(PageProgram::wait_page("settings", cards + ".length === 3", 30s))
        << PageProgram::eval("settings", cards + ".map((e) => e.dataset.path)").value_or(Json()).dump();
    EXPECT_EQ(*PageProgram::eval("settings", cards + ".map((e) => e.dataset.path)"), Json::array({project.string(), newer.string(), older.string()}));
    const std::string card = "#library li.library-item[data-kind='project']";
    ASSERT_TRUE(PageProgram::wait_page("settings", "(() => { const i = document.querySelector(\"" + card + " .thumb img\"); return !!i && i.src.startsWith('data:image/') && i.naturalWidth > 0; })()", 30s))
        << "the project card has no picture";
    ASSERT_TRUE(PageProgram::wait_page("settings", "!!document.querySelector(\"" + card + " .thumb-duration\")", 30s)) << "the project card has no length";
    EXPECT_EQ(text_of("settings", card + " .thumb-duration"), "00:02");
    EXPECT_EQ(text_of("settings", "#library li.library-item[data-kind='video'] .thumb-duration"), "00:03");
    shot("settings", "library-en");
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    EXPECT_EQ(text_of("settings", card + " .thumb-duration"), "00:02");
    shot("settings", "library-zh");
}

// The folder dialog of the library's "Browse a folder…" opens at the recordings folder:
// its Select (Alt+S) answers that folder at once, which the library then lists. In the
// recent files' view Select stayed greyed and the dialog could only be cancelled.
TEST_P(WindowDetails, TheFolderDialogOpensAtTheFolderWithSelectUsable) {
    ASSERT_NO_FATAL_FAILURE(start_desktop());
    (void)make_clip("in the folder.mp4", 2);
    ASSERT_TRUE(PageProgram::eval("settings", "window.__home.show('library'); 1"));
    for (const std::string language : {"en", "zh-CN"}) {
        ASSERT_NO_FATAL_FAILURE(set_language(language));
        ASSERT_NO_FATAL_FAILURE(press("settings", "[data-ui-id='library.browse']"));
        const std::string title = language == "en" ? "Choose a folder of videos to list" : "选择要列出视频的文件夹";
        auto dialog = client("^" + title + "$", 20s);
        ASSERT_TRUE(dialog) << "no folder dialog";
        std::this_thread::sleep_for(1500ms);  // the chooser fills its view
        shot_window(dialog->id, "folder-dialog-" + language);
        xdotool({"windowactivate", "--sync", std::to_string(dialog->id)});
        xdotool({"key", "--clearmodifiers", "alt+s"});
        const std::string want = (language == "en" ? "In " : "位于 ") + box.recordings().string();
        const bool listed = PageProgram::wait_page("settings", "[...document.querySelectorAll('.hint')].some((e) => e.textContent === " + Json(want).dump() + ")", 15s);
        if (!listed) xdotool({"key", "Escape"});
        ASSERT_TRUE(listed) << "Select did not answer the recordings folder";
    }
}

// After Stop the notice "Saved <recording>" shows with no tooltip over it while the
// pointer still rests on the Stop button (moved a pixel or two, as a hand does).
TEST_P(WindowDetails, AfterStopTheStopButtonsTooltipLeavesTheSavedNoticeClear) {
    ASSERT_NO_FATAL_FAILURE(start_desktop());
    for (const std::string language : {"en", "zh-CN"}) {
        ASSERT_NO_FATAL_FAILURE(set_language(language));
        ASSERT_TRUE(PageProgram::eval("settings", "window.__home.show('recording'); 1"));
        ASSERT_TRUE(PageProgram::wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled", 30s));
        ASSERT_NO_FATAL_FAILURE(press("settings", "#record"));
        ASSERT_TRUE(PageProgram::wait_page("settings", "!document.getElementById('stop').disabled", 60s)) << text_of("settings", "#status");
        std::this_thread::sleep_for(1500ms);
        ASSERT_NO_FATAL_FAILURE(press("settings", "#stop"));
        ASSERT_TRUE(PageProgram::wait_page("settings", "document.getElementById('status').classList.contains('ok')", 60s)) << text_of("settings", "#status");
        // The hand on the mouse moves a little while the notice is read; then the
        // tooltip's own delay.
        xdotool({"mousemove_relative", "--", "2", "1"});
        std::this_thread::sleep_for(300ms);
        xdotool({"mousemove_relative", "--", "-1", "0"});
        std::this_thread::sleep_for(2500ms);
        const auto status = on_screen("settings", "#status");
        ASSERT_TRUE(status);
        for (const auto& tip : tooltips())
            EXPECT_FALSE(tip.overlaps(*status)) << language << ": a tooltip at " << tip.x << "," << tip.y << " " << tip.w << "x" << tip.h
                                                << " covers \"" << text_of("settings", "#status") << "\" at " << status->x << "," << status->y;
        shot("settings", "after-stop-" + language);
        xdotool({"mousemove", "10", "10"});
    }
}

// A finished export with a long name: the whole name shows, on its own line, above Open,
// Reveal and Copy path, in English and in Chinese (whose buttons are wider). Reveal on a
// system without a file manager says so in the person's language, with the folder.
TEST_P(WindowDetails, AFinishedExportsWholeNameShowsAboveItsButtons) {
    ASSERT_NO_FATAL_FAILURE(start_desktop());
    const auto video = make_clip("Quarterly planning review with the whole design team, second take.mp4", 3);
    ASSERT_NO_FATAL_FAILURE(open_editor(video));
    ASSERT_NO_FATAL_FAILURE(press("zoom-export", "#export"));
    ASSERT_TRUE(wait_page("!!document.getElementById('export-go')", 10s));
    ASSERT_NO_FATAL_FAILURE(press("zoom-export", "#export-go"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << eval("JSON.stringify(window.__editor.store.state.exportJob.value)").value_or(Json("?"));
    const std::string film = eval("window.__editor.store.state.exportJob.value.path").value_or(Json("")).get<std::string>();
    ASSERT_TRUE(wait_page("!!document.querySelector('.ex-path')", 10s));
    const bool no_file_manager = [] {
        for (const char* fm : {"xdg-open", "nautilus", "nemo", "caja", "dolphin", "thunar", "pcmanfm", "pcmanfm-qt", "spacefm"})
            if (platform::find_program_on_path(fm)) return false;
        return true;
    }();
    for (const std::string language : {"en", "zh-CN"}) {
        ASSERT_NO_FATAL_FAILURE(set_language(language));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(text_of("zoom-export", ".ex-path"), fs::path(film).filename().string());
        // Nothing of the name is cut off, and no button sits on it.
        const auto cut = eval("(() => { const e = document.querySelector('.ex-path'); return e.scrollWidth - e.clientWidth; })()");
        ASSERT_TRUE(cut);
        EXPECT_LE(cut->get<double>(), 1.0) << language;
        const auto name = on_screen("zoom-export", ".ex-path");
        const auto dialog = on_screen("zoom-export", ".ex-dialog");
        ASSERT_TRUE(name && dialog);
        for (const char* id : {"result.open", "result.reveal", "result.copy"}) {
            const auto b = on_screen("zoom-export", std::string("[data-ui-id='") + id + "']");
            ASSERT_TRUE(b) << id;
            EXPECT_FALSE(b->overlaps(*name)) << language << ": " << id << " covers the name";
            EXPECT_LE(b->x + b->w, dialog->x + dialog->w) << language << ": " << id << " leaves the dialog";
        }
        shot("zoom-export", "export-done-" + language);
        if (!no_file_manager) continue;
        ASSERT_TRUE(eval("document.querySelectorAll('.toast').forEach((t) => t.remove()); 1"));
        ASSERT_NO_FATAL_FAILURE(press("zoom-export", "[data-ui-id='result.reveal']"));
        ASSERT_TRUE(wait_page("!!document.querySelector('.toast-error .toast-text')", 10s)) << "Reveal said nothing";
        const std::string said = text_of("zoom-export", ".toast-error .toast-text");
        EXPECT_NE(said.find(fs::path(film).parent_path().string()), std::string::npos) << said;
        EXPECT_EQ(said.find("explorer"), std::string::npos) << said;
        EXPECT_NE(said.find(language == "en" ? "file manager" : "文件管理器"), std::string::npos) << said;
        shot("zoom-export", "reveal-no-file-manager-" + language);
    }
}

// The editor window the person resized and moved comes back at that size and place when
// the program, killed, starts again and reopens it with the unsaved work.
TEST_P(WindowDetails, TheEditorComesBackAtItsSizeAndPlaceAfterTheProgramWasKilled) {
    ASSERT_NO_FATAL_FAILURE(start_desktop());
    const auto video = make_clip("sized.mp4", 8);
    ASSERT_NO_FATAL_FAILURE(open_editor(video));
    ASSERT_TRUE(wait_page("!!window.__editor && !!window.__editor.model() && window.__editor.store.state.phase.value === 'ready'", 60s));
    auto first = client(test::kEditorTitles);
    ASSERT_TRUE(first);
    xdotool({"windowsize", "--sync", std::to_string(first->id), "1240", "760"});
    xdotool({"windowmove", "--sync", std::to_string(first->id), "140", "90"});
    ASSERT_TRUE(wait_for([&] { auto w = client(test::kEditorTitles); return w && w->width == 1240 && w->height == 760; }, 5s));
    const auto before = *client(test::kEditorTitles);
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'del_range', start: 2, end: 3}]).rejected.length === 0"));
    std::this_thread::sleep_for(2s);  // the automatic save, and the window's size kept
    ASSERT_TRUE(program.kill_group().has_value());
    (void)program.wait_for(5s);

    start_program();
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')", 60s)) << "the editor did not come back\n" << box.log();
    auto after = client(test::kEditorTitles);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->width, before.width);
    EXPECT_EQ(after->height, before.height);
    EXPECT_NEAR(after->x, before.x, 2);
    EXPECT_NEAR(after->y, before.y, 2);
    shot("zoom-export", "editor-after-restart-en");
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    shot("zoom-export", "editor-after-restart-zh");
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowDetails, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Composited" : "Plain"; });

}  // namespace
