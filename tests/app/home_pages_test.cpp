// The home window and its small windows in the real program: the recording has one
// owner that every window follows, and every window and tab renders in English and
// Chinese with no missing string (saved as screenshots for review when
// VELKARO_SCREENSHOT_DIR names a folder; scripts/screenshots does that).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "media_io/media_facts.h"
#include "page_program.h"
#include "support/sound_server.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HomePages : public test::PageProgram {
protected:
    bool home_ready() {
        return wait_page("settings", "!!window.__home && !!document.getElementById('settings-form')", 60s);
    }
    // Starts the program and a screen recording from Home's Record, until the recording's
    // HUD offers its Stop.
    void record_from_home() {
        start_program();
        ASSERT_TRUE(home_ready());
        ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled"));
        click("settings", "#record");
        ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s)) << status();
        ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop')", 30s));
    }
    std::string status() { return eval("settings", "document.getElementById('status') ? document.getElementById('status').textContent : '?'").value_or(Json("?")).dump(); }
};

TEST_F(HomePages, RecordOnHomeStopOnTheHudAndHomeShowsItStoppedAndListed) {
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    std::this_thread::sleep_for(2s);
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.getElementById('stop').disabled && "
                                      "document.querySelectorAll('#recordings li.recording').length === 1", 60s))
        << status();
    EXPECT_EQ(*eval("settings", "document.getElementById('rec-time').hidden"), true);
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    EXPECT_TRUE(fs::exists(path->get<std::string>()));
    // The home Stop is not left offering to stop what already ended; a second Record works.
    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s)) << status();
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 2", 60s)) << status();
    EXPECT_EQ(status().find("failed"), std::string::npos) << status();
}

// A recording made from Home, cut and saved in the editor: without a restart the library
// lists its project beside it, and Open opens the project with its cut and the
// recording's input log; "Edit a video…" given the project does the same.
TEST_F(HomePages, TheLibraryOpensARecordingsProjectWithItsEditsAndItsInputLog) {
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    std::this_thread::sleep_for(4s);
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s)) << status();
    const auto listed = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(listed && listed->is_string());
    const fs::path video = listed->get<std::string>();
    fs::path log = video.parent_path() / (video.stem().string() + "_mouse.json");
    for (int i = 0; i < 50 && !fs::exists(log); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(log)) << "the recorder wrote no input log";
    const std::string item = "li.library-item[data-path=" + Json(video.string()).dump() + "]";
    const auto q = [](const std::string& selector) { return "document.querySelector(" + Json(selector).dump() + ")"; };

    ASSERT_TRUE(eval("settings", "window.__home.show('library'); 1"));
    ASSERT_TRUE(wait_page("settings", "!!" + q(item + " [data-ui-id='library.open']"))) << box.log();
    click("settings", item + " [data-ui-id='library.open']");
    const std::string model = "window.__editor && window.__editor.model()";
    ASSERT_TRUE(wait_page("zoom-export", "!!(" + model + ") && window.__editor.store.state.phase.value === 'ready'", 60s)) << box.log();
    ASSERT_TRUE(eval("zoom-export", "window.__editor.store.actions.apply([{op: 'del_range', start: 1, end: 2}]); window.__editor.run('save'); 1"));
    ASSERT_TRUE(wait_page("zoom-export", "window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    const auto saved = eval("zoom-export", "window.__editor.model().projectPath");
    ASSERT_TRUE(saved && saved->is_string());
    const std::string project = saved->get<std::string>();

    // Listed at once, beside its recording (newest first: saved after it, so before it),
    // and what the recording's Open opens.
    const std::string member = "li.library-item[data-kind='project'][data-path=" + Json(project).dump() + "]";
    EXPECT_TRUE(wait_page("settings", "!!" + q(member) + " && " + q(member) + ".dataset.of === " + Json(video.string()).dump() + " && " +
                                          q(item) + ".dataset.project === " + Json(project).dump() + " && " + q(member) +
                                          ".nextElementSibling === " + q(item),
                          20s))
        << eval("settings", "document.getElementById('library') && document.getElementById('library').innerHTML").value_or(Json()).dump();

    const std::string opened = "!!(" + model + ") && window.__editor.store.state.phase.value === 'ready' && window.__editor.model().projectPath === " +
                               Json(project).dump() + " && Array.isArray(window.__editor.model().doc.kept) && " +
                               "!window.__editor.store.state.media.value.fxonly && !!window.__editor.store.state.media.value.cursorLog";
    const auto state = [&] {
        return eval("zoom-export", "(() => { const m = window.__editor && window.__editor.model(); const md = window.__editor.store.state.media.value; "
                                   "return {phase: window.__editor.store.state.phase.value, project: m && m.projectPath, kept: m && m.doc.kept, "
                                   "fxonly: md.fxonly, log: !!md.cursorLog, video: md.video}; })()")
            .value_or(Json())
            .dump();
    };
    // The editor closed, as a person closes it once the work is saved.
    const auto empty_editor = [&] {
        auto closed = call("zoom-export", "plugin:window|close");
        ASSERT_TRUE(closed) << closed.error().message;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = !eval("zoom-export", "1").has_value();
            if (!gone) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(gone) << "the editor did not close";
    };
    empty_editor();
    click("settings", item + " [data-ui-id='library.open']");
    EXPECT_TRUE(wait_page("zoom-export", opened, 60s)) << state();

    empty_editor();
    ASSERT_TRUE(eval("settings", "window.__VELKARO__.invoke('reprocess_zoom', {videoPath: " + Json(project).dump() +
                                     ", aspect: '16:9', compositeCursor: true, smartZoom: true}); 1"));
    EXPECT_TRUE(wait_page("zoom-export", opened, 60s)) << state();
}

// A film the export made is listed in the library with an Open that plays it in the
// system's player (the opener the program hands files to), as the export's own result
// does; it is not cut again in the editor. With no program for the film (the opener
// gives up at once, as gio and xdg-open do with no default player) the page says so
// in the person's language instead of doing nothing. Seen in English and in Chinese.
TEST_F(HomePages, AnExportedFilmsCardOpensTheFilmInTheSystemsPlayer) {
    // The system's opener, standing in for the player.
    const fs::path bin = box.root / "bin", opened = box.root / "opened.txt";
    fs::create_directories(bin);
    const auto opener = [&](const std::string& body) {
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << body << "\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    };
    opener("echo 'no default application for video/mp4' >&2; exit 4");
    const char* path_env = std::getenv("PATH");
    box.extra_env.emplace_back("PATH", bin.string() + ":" + (path_env ? path_env : "/usr/bin:/bin"));
    const auto recording = make_clip("talk.mp4");
    const auto film = make_clip("talk_edit_16x9.mp4");
    start_program();
    ASSERT_TRUE(home_ready());
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"recordingSavePath", box.recordings().string()}}}}));
    ASSERT_TRUE(eval("settings", "window.__home.show('library'); 1"));
    const std::string card = "li.library-item[data-kind='film'][data-path=" + Json(film.string()).dump() + "]";
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(card).dump() + ")", 30s))
        << eval("settings", "document.getElementById('library') && document.getElementById('library').innerHTML").value_or(Json()).dump();
    for (const std::string language : {"en", "zh-CN"}) {
        set_language(language);
        EXPECT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(card + " .thumb img").dump() + ")", 20s));
        EXPECT_TRUE(screenshot("settings", shots() / ("home-library-film-" + language + ".png")));
    }
    const std::string toasts = "[...document.querySelectorAll('.toast-error')].map((n) => n.textContent).join(' | ')";
    const auto told = [&](const std::string& words) {
        return wait_page("settings", toasts + ".includes(" + Json(words).dump() + ")", 20s);
    };
    click("settings", card + " [data-ui-id='library.open']");
    EXPECT_TRUE(told("没有可以打开")) << eval("settings", toasts).value_or(Json()).dump();
    EXPECT_TRUE(screenshot("settings", shots() / "home-library-film-no-player-zh-CN.png"));
    set_language("en");
    click("settings", card + " [data-ui-id='library.open']");
    EXPECT_TRUE(told("No program is installed to open talk_edit_16x9.mp4")) << eval("settings", toasts).value_or(Json()).dump();
    EXPECT_TRUE(screenshot("settings", shots() / "home-library-film-no-player-en.png"));

    opener("printf '%s\\n' \"$@\" >> '" + opened.string() + "'");
    click("settings", card + " [data-ui-id='library.open']");
    std::string given;
    EXPECT_TRUE(wait_for([&] { return (given = test::slurp(opened)).find(film.string()) != std::string::npos; }, 20s)) << "the opener got: " << given;
    EXPECT_EQ(given.find(recording.string() + "\n"), std::string::npos) << given;
    // Not handed to the editor as a recording to cut.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(eval("zoom-export", "1").has_value()) << "the film was opened in the editor";
}

// The sound server going away in the middle of a take: the HUD and the home window say at
// once where the sound stopped, in English and in Chinese; the recording goes on, and the
// saved recording is listed with what it lost.
TEST_F(HomePages, ASoundThatStopsMidTakeIsToldOnTheHudAndAtHome) {
    test::SoundServer pulse;
    if (!pulse.start(box.root / "pulse")) GTEST_SKIP() << "no pulseaudio";
    box.extra_env.push_back({"PULSE_SERVER", pulse.server()});
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    std::this_thread::sleep_for(3s);
    pulse.child->kill_group();
    const std::string hud_line = "document.getElementById('sound-lost')";
    ASSERT_TRUE(wait_page("record-hud", "!" + hud_line + ".hidden", 15s)) << "the HUD was not told";
    auto told = eval("record-hud", hud_line + ".textContent");
    ASSERT_TRUE(told && told->is_string());
    EXPECT_TRUE(told->get<std::string>().starts_with("The sound stopped at 00:0")) << *told;
    EXPECT_NE(told->get<std::string>().find("the rest of the recording has no sound"), std::string::npos) << *told;
    ASSERT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes('The sound stopped at 00:0')", 15s))
        << status();
    EXPECT_TRUE(screenshot("record-hud", shots() / "record-hud-sound-lost-en.png"));
    set_language("zh-CN");
    ASSERT_TRUE(wait_page("record-hud", hud_line + ".textContent.startsWith('声音在 00:0')", 15s));
    ASSERT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes('声音在 00:0')", 15s)) << status();
    EXPECT_TRUE(screenshot("record-hud", shots() / "record-hud-sound-lost-zh.png"));
    std::this_thread::sleep_for(2s);
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s)) << status();
    ASSERT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes('已保存')", 15s)) << status();
    EXPECT_NE(status().find("声音在 00:0"), std::string::npos) << status();
}

// The chosen microphone not in the take: one unplugged in the middle of it (its source
// removed from the sound server, which moves the stream elsewhere without a word), and
// one that is not there at the start. The HUD and the home window say which and when,
// and the saved recording is listed with it.
TEST_F(HomePages, AMicrophoneThatGoesAwayOrIsNotThereIsToldOnTheHudAndAtHome) {
    struct Case {
        const char* label;
        const char* device;
        bool unplugged;  // plugged in at the start, unplugged during the take
        const char* hud;
        const char* home;
        const char* saved;
    };
    const Case cases[] = {
        {"unplugged", "velkaro_usb_mic", true, "The microphone velkaro_usb_mic went away at 00:0",
         "The microphone velkaro_usb_mic went away at 00:0", "The microphone \"velkaro_usb_mic\" went away at 0:0"},
        {"not there", "velkaro_gone_mic", false, "The microphone velkaro_gone_mic is not in the recording",
         "Recording without the microphone velkaro_gone_mic", "The microphone \"velkaro_gone_mic\" was not found"},
    };
    int recordings = 0;
    test::SoundServer pulse;
    if (!pulse.start(box.root / "pulse")) GTEST_SKIP() << "no pulseaudio";
    box.extra_env.push_back({"PULSE_SERVER", pulse.server()});
    start_program();
    ASSERT_TRUE(home_ready());
    const auto pactl = [&](std::vector<std::string> args) {
        platform::Command c{"pactl", std::move(args)};
        c.env = {{"PULSE_SERVER", pulse.server()}};
        c.stdout_mode = platform::Stdio::Pipe;
        c.stderr_mode = platform::Stdio::Null;
        platform::WaitOptions w;
        w.timeout = 10s;
        auto out = platform::run_to_completion(c, w);
        std::string text = out && out->status.code == 0 ? out->stdout_text() : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string module;
        if (c.unplugged) {
            module = pactl({"load-module", "module-sine-source", std::string("source_name=") + c.device});
            ASSERT_FALSE(module.empty()) << "the microphone was not plugged in";
        }
        ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"micDevice", c.device}}}}));
        ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled"));
        click("settings", "#record");
        ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s)) << status();
        ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop')", 30s));
        if (c.unplugged) {
            std::this_thread::sleep_for(3s);
            pactl({"unload-module", module});
        }
        const std::string hud_line = "document.getElementById('mic-lost')";
        ASSERT_TRUE(wait_page("record-hud", "!!" + hud_line + " && !" + hud_line + ".hidden", 15s)) << "the HUD was not told";
        auto told = eval("record-hud", hud_line + ".textContent");
        ASSERT_TRUE(told && told->is_string());
        EXPECT_TRUE(told->get<std::string>().starts_with(c.hud)) << *told;
        EXPECT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes(" + Json(c.home).dump() + ")", 15s))
            << status();
        std::this_thread::sleep_for(2s);
        click("record-hud", "#stop");
        ++recordings;
        ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === " +
                                              std::to_string(recordings), 60s)) << status();
        EXPECT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes(" + Json(c.saved).dump() + ")", 15s))
            << status();
        if (!c.unplugged) continue;
        // The speakers' and the microphone's stems beside the film each last as long as its
        // picture: the microphone's recorder went on with another source and ran past the stop.
        auto saved = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
        ASSERT_TRUE(saved && saved->is_string());
        const fs::path film = saved->get<std::string>();
        const auto picture = media_io::stream_duration(media_io::media_facts("ffmpeg", film.string()), "v:0");
        ASSERT_TRUE(picture) << film;
        for (const char* suffix : {"_sys.m4a", "_mic.m4a"}) {
            const fs::path stem = film.parent_path() / (film.stem().string() + suffix);
            const auto lasts = media_io::duration_seconds(media_io::media_facts("ffmpeg", stem.string()));
            ASSERT_TRUE(lasts) << "no stem " << stem;
            EXPECT_NEAR(*lasts, *picture, 0.06) << suffix << " lasts " << *lasts << " s, the picture " << *picture << " s";
        }
    }
}

// A headset plugged in (or pulled out) while the Recording tab is open: the person goes to
// another window and back, and the microphone list has it (or no longer has it) without a
// tab change or a restart.
TEST_F(HomePages, AMicrophonePluggedInOrOutWhileHomeIsOpenIsListedWhenThePersonComesBack) {
    test::SoundServer pulse;
    if (!pulse.start(box.root / "pulse")) GTEST_SKIP() << "no pulseaudio";
    box.extra_env.push_back({"PULSE_SERVER", pulse.server()});
    ASSERT_TRUE(start_window_manager());
    start_program();
    ASSERT_TRUE(home_ready());
    const std::string offered = "[...document.getElementById('micDevice').options].map((o) => o.value)";
    ASSERT_TRUE(wait_page("settings", offered + ".includes('velkaro_mic')", 30s));
    // The window manager frames the windows: the home window is found by its title.
    const auto window_titled = [&](const std::string& pattern) {
        std::string id;
        for (int i = 0; i < 100 && id.empty(); ++i) {
            platform::WaitOptions w;
            w.timeout = 10s;
            auto cmd = box.command("xdotool", {"search", "--onlyvisible", "--name", pattern});
            cmd.stdout_mode = platform::Stdio::Pipe;
            auto out = platform::run_to_completion(cmd, w);
            if (out && out->status.code == 0) id = out->stdout_text().substr(0, out->stdout_text().find('\n'));
            if (id.empty()) std::this_thread::sleep_for(100ms);
        }
        return id;
    };
    const std::string home = window_titled("^Velkaro Pro$");
    ASSERT_FALSE(home.empty()) << "no home window";
    // Another program's window to go to.
    const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, 0, 0);
    XStoreName(dpy, other, "Elsewhere");
    XMapWindow(dpy, other);
    XFlush(dpy);
    ASSERT_FALSE(window_titled("^Elsewhere$").empty());
    std::string module;
    struct Case {
        const char* label;
        bool plugged;
    };
    for (const Case c : {Case{"plugged in", true}, Case{"pulled out", false}}) {
        SCOPED_TRACE(c.label);
        if (c.plugged) {
            module = test::pactl({"load-module", "module-sine-source", "source_name=velkaro_headset"}, pulse.server());
            ASSERT_FALSE(module.empty());
        } else {
            (void)test::pactl({"unload-module", module}, pulse.server());
            ASSERT_EQ(test::pactl({"list", "short", "sources"}, pulse.server()).find("velkaro_headset"), std::string::npos);
        }
        xdotool({"windowactivate", "--sync", std::to_string(other)});
        std::this_thread::sleep_for(500ms);
        xdotool({"windowactivate", "--sync", home});
        const std::string listed = offered + ".includes('velkaro_headset')";
        EXPECT_TRUE(wait_page("settings", c.plugged ? listed : "!" + listed, 15s))
            << *eval("settings", offered + ".join(', ')");
    }
    XDestroyWindow(dpy, other);
}

TEST_F(HomePages, TheRecordHudIsItsBarCollapsedAndGrowsForItsHint) {
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    // The X window as mapped, not the size asked for: the web view's own natural size must
    // not stretch it.
    auto settled = [&](int w, int h) {
        std::optional<test::NativeWindow> hud;
        for (int i = 0; i < 50; ++i) {
            hud = find_window("Velkaro Recording");
            if (hud && hud->width == w && hud->height == h) break;
            std::this_thread::sleep_for(100ms);
        }
        return hud;
    };
    struct Case { const char* expanded; int width, height; };
    for (const Case& c : {Case{"false", 260, 40}, Case{"true", 380, 96}, Case{"false", 260, 40}}) {
        ASSERT_TRUE(eval("record-hud", std::string("window.__VELKARO__.invoke('record_hud_resize', {payload: {expanded: ") +
                                           c.expanded + "}}); 1"));
        auto hud = settled(c.width, c.height);
        ASSERT_TRUE(hud) << "no record HUD window";
        EXPECT_EQ(hud->width, c.width) << "expanded=" << c.expanded;
        EXPECT_EQ(hud->height, c.height) << "expanded=" << c.expanded;
        // The page fills the window: its bar is the whole collapsed window.
        auto page = eval("record-hud", "[window.innerWidth, window.innerHeight]");
        ASSERT_TRUE(page && page->is_array());
        EXPECT_EQ((*page)[0], c.width);
        EXPECT_EQ((*page)[1], c.height);
    }
    EXPECT_EQ(*eval("record-hud", "document.hasFocus()"), false) << "the HUD took the focus";
    EXPECT_TRUE(screenshot("record-hud", shots() / "record-hud-en.png"));
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s)) << status();
}

// A hidden HUD comes back from the home window: its Recording tab offers the bar while the
// recording runs with the HUD hidden, and no longer once it is back.
TEST_F(HomePages, AHiddenRecordHudComesBackFromHome) {
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s));
    EXPECT_TRUE(wait_page("settings", "!document.getElementById('show-hud')", 5s)) << "offered while the HUD is shown";
    click("record-hud", "#hide");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('show-hud')", 10s)) << "no way back once hidden";
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        const auto label = eval("settings", "document.getElementById('show-hud').textContent.trim()");
        EXPECT_EQ(*label, Json(lang == "en" ? "Show the recording bar" : "显示录制栏"));
        EXPECT_TRUE(screenshot("settings", shots() / ("record-show-hud-" + lang.substr(0, 2) + ".png")));
    }
    click("settings", "#show-hud");
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop')", 30s)) << "the HUD did not come back";
    EXPECT_TRUE(find_window("Velkaro Recording")) << "no HUD window on screen";
    EXPECT_TRUE(wait_page("settings", "!document.getElementById('show-hud')", 5s));
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s)) << status();
}

TEST_F(HomePages, WindowModeRecordsTheChosenWindow) {
    // A plain X window of a known size to record, listed the way a window manager lists
    // its clients (_NET_CLIENT_LIST on the root window).
    auto xterm = box.command("xterm", {"-geometry", "80x24+40+40", "-title", "velkaro-target"});
    xterm.stdout_mode = platform::Stdio::Null;
    xterm.stderr_mode = platform::Stdio::Null;
    auto target = platform::spawn(xterm);
    ASSERT_TRUE(target);
    auto win = wait_window("velkaro-target");
    ASSERT_TRUE(win);
    Window client = win->id;
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&client), 1);
    XSync(dpy, False);
    start_program();
    ASSERT_TRUE(home_ready());
    click("settings", "input[name=mode][value=window]");
    ASSERT_TRUE(wait_page("settings", "[...document.querySelectorAll('#window-source option')].some((o) => o.textContent === 'velkaro-target')", 30s))
        << eval("settings", "[...document.querySelectorAll('#window-source option')].map((o) => o.textContent).join('|')").value_or(Json("?"))
        << call("settings", "get_window_sources").value_or(Json("?"));
    // The window as the program lists it ("hwnd:pid" and its size).
    auto sources = call("settings", "get_window_sources");
    ASSERT_TRUE(sources && sources->is_array());
    Json chosen;
    for (const auto& w : *sources)
        if (w.value("name", "") == "velkaro-target") chosen = w;
    ASSERT_TRUE(chosen.is_object()) << *sources;
    ASSERT_NE(chosen["id"].get<std::string>().find(':'), std::string::npos);
    ASSERT_TRUE(eval("settings", "(() => { const s = document.getElementById('window-source'); s.value = " + chosen["id"].dump() +
                                     "; s.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    ASSERT_TRUE(wait_page("settings", "document.getElementById('window-source').value === " + chosen["id"].dump(), 10s));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s)) << status();
    std::this_thread::sleep_for(2s);
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s)) << status();
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    std::istringstream size(ffprobe_stream(path->get<std::string>(), "width,height"));
    int w = 0, h = 0;
    size >> w >> h;
    // The window's picture, not the screen's (1280x1024).
    EXPECT_NEAR(w, chosen["width"].get<int>(), 4);
    EXPECT_NEAR(h, chosen["height"].get<int>(), 4);
    target->kill_group();
}

TEST_F(HomePages, EveryTabRendersInEnglishAndChineseWithNoMissingString) {
    start_program();
    ASSERT_TRUE(home_ready());
    auto tabs = eval("settings", "window.__home.tabs");
    ASSERT_TRUE(tabs && tabs->is_array() && tabs->size() >= 6) << tabs.value_or(Json());
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        for (const auto& tab : *tabs) {
            const std::string id = tab.get<std::string>();
            ASSERT_TRUE(eval("settings", "window.__home.show(" + Json(id).dump() + "); 1"));
            ASSERT_TRUE(wait_page("settings", "document.querySelector('.tab-panel').dataset.panel === " + Json(id).dump()));
            std::this_thread::sleep_for(700ms);  // the tab's lists arrive
            auto missing = eval("settings", "window.__home.missing()");
            ASSERT_TRUE(missing);
            EXPECT_EQ(*missing, Json::array()) << lang << " " << id;
            if (lang != "en") {
                // Chinese throughout: no English word of the page's own left in the panel's
                // labels (values such as paths and device names are not labels).
                auto english = eval("settings",
                                    "[...document.querySelectorAll('.tab-panel h3, .tab-panel .field-label, .tab-panel button:not(.chord), .tab-list .tab')]"
                                    ".map((n) => n.textContent.trim()).filter((s) => /[A-Za-z]{4,}/.test(s) && !/[\\u4e00-\\u9fff]/.test(s) "
                                    "&& !/^(FFmpeg|MCP|GPU|API|URL|Velkaro|MP4|GIF|MP3|WAV|ElevenLabs|Gemini|OpenAI|Anthropic)/.test(s))");
                ASSERT_TRUE(english);
                EXPECT_EQ(*english, Json::array()) << id;
            }
            EXPECT_TRUE(screenshot("settings", shots() / ("home-" + id + "-" + lang.substr(0, 2) + ".png")));
        }
    }
    // The small windows in both languages: the region selector, opened by Record in
    // region mode (its backdrop is the desktop as it was), and the record HUD.
    ASSERT_TRUE(eval("settings", "window.__home.show('recording'); 1"));
    click("settings", "input[name=mode][value=region]");
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled"));
        click("settings", "#record");
        ASSERT_TRUE(wait_page("region-selector", "!!document.getElementById('help')", 30s)) << status();
        auto help = eval("region-selector", "document.getElementById('help').textContent");
        ASSERT_TRUE(help && help->is_string());
        EXPECT_EQ(help->get<std::string>().find("region."), std::string::npos);
        EXPECT_EQ(*eval("region-selector", "getComputedStyle(document.querySelector('.stage')).backgroundImage.includes('data:image/')"), true)
            << "no desktop still behind the selector";
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(screenshot("region-selector", shots() / ("region-" + lang.substr(0, 2) + ".png")));
        {
            // Sent after this call has answered: the window closes on it.
            auto esc = eval("region-selector", "setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 100); 1");
            ASSERT_TRUE(esc) << esc.error().message;
        }
        ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled", 30s)) << status();
        std::this_thread::sleep_for(500ms);
    }
    click("settings", "input[name=mode][value=screen]");
    set_language("zh-CN");
    click("settings", ".tab-list [data-tab=recording]");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled"));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop')", 60s)) << status();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(*eval("record-hud", "document.getElementById('stop').textContent.trim()"), "停止");
    EXPECT_TRUE(screenshot("record-hud", shots() / "record-hud-zh.png"));
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s)) << status();
    EXPECT_TRUE(screenshot("settings", shots() / "home-after-recording-zh.png"));
}

TEST_F(HomePages, CheckNowShowsAFailedCheckAsAFailure) {
    // The update host is a closed port on this computer: the check cannot ask.
    fs::create_directories(box.app_dir());
    test::spit(box.app_dir() / "settings.json", R"({"updateHost": "http://127.0.0.1:1"})");
    start_program();
    ASSERT_TRUE(home_ready());
    ASSERT_TRUE(eval("settings", "window.__home.show('general'); 1"));
    click("settings", "#check-update");
    ASSERT_TRUE(wait_page("settings", "['failed', 'none', 'available'].includes(document.getElementById('update-state').dataset.phase)", 30s));
    EXPECT_EQ(*eval("settings", "document.getElementById('update-state').dataset.phase"), "failed");
    auto text = eval("settings", "document.getElementById('update-state').textContent");
    ASSERT_TRUE(text && text->is_string());
    EXPECT_NE(text->get<std::string>().find("update check failed: "), std::string::npos) << *text;
    EXPECT_EQ(text->get<std::string>().find("up to date"), std::string::npos) << *text;
}

TEST_F(HomePages, TheFeaturesThisBuildDoesNotDoSaySoWithTheProgramsOwnAnswer) {
    start_program();
    ASSERT_TRUE(home_ready());
    ASSERT_TRUE(eval("settings", "window.__home.show('general'); 1"));
    // A refusal shows the program's text unchanged; a request that does nothing says the
    // feature is a stand-in.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"cursorDot", "hiding the pointer is not available yet"},
        {"pageRecognizer", "packing voice models is not available yet"},
        {"steam", "Steam not available in this build"},
        {"liveSubtitles", "stand-in"},
        {"oldRegion", "stand-in"},
        {"logSink", "stand-in"},
    };
    for (const auto& [id, expected] : rows) {
        const std::string row = "[data-feature=" + id + "]";
        const std::string button = "[data-ui-id='settings.na." + id + "']";
        ASSERT_TRUE(eval("settings", "document.querySelector(" + Json(button).dump() + ").scrollIntoView({block: 'center'}) || 1"));
        click("settings", button);
        ASSERT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(row + " .na-answer, " + row + " .error-note, " + row + " [role=alert]").dump() + ")", 20s))
            << id << " " << eval("settings", "document.querySelector(" + Json(row).dump() + ").outerHTML").value_or(Json()).dump();
        auto text = eval("settings", "document.querySelector(" + Json(row).dump() + ").textContent");
        ASSERT_TRUE(text && text->is_string());
        EXPECT_NE(text->get<std::string>().find(expected), std::string::npos) << id << ": " << *text;
    }
}

TEST_F(HomePages, ASettingChangedInEachTabSurvivesARestart) {
    start_program();
    ASSERT_TRUE(home_ready());
    auto show = [&](const std::string& tab) {
        ASSERT_TRUE(eval("settings", "window.__home.show(" + Json(tab).dump() + "); 1"));
        ASSERT_TRUE(wait_page("settings", "document.querySelector('.tab-panel').dataset.panel === " + Json(tab).dump()));
    };
    auto choose = [&](const std::string& selector, const std::string& value) {
        ASSERT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(selector).dump() + ")"));
        ASSERT_TRUE(eval("settings", "(() => { const n = document.querySelector(" + Json(selector).dump() + "); n.value = " +
                                         Json(value).dump() + "; n.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    };
    // Recording: the source, by a real click. Voice: the recognition model. AI: the model.
    // Shortcuts: a chord pressed while the action listens. General: the theme.
    show("recording");
    click("settings", "input[name=mode][value=region]");
    show("voice");
    choose("#asr-model", "large-v3-turbo");
    show("ai");
    choose("#ai-model", "my-model");
    show("shortcuts");
    click("settings", "[data-ui-id='shortcuts.startSnip']");
    ASSERT_TRUE(wait_page("settings", "document.querySelector(\"[data-ui-id='shortcuts.startSnip']\").classList.contains('chord-recording')"));
    ASSERT_TRUE(eval("settings", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', code: 'KeyK', ctrlKey: true, altKey: true})); 1"));
    show("general");
    choose("#theme", "dark");
    const std::string saved_check =
        "(async () => { const s = await window.__VELKARO__.invoke('get_saved_settings'); return s.recordSource === 'region' && "
        "s.asrModel === 'large-v3-turbo' && s.aiModel && s.aiModel.model === 'my-model' && s.shortcuts && s.shortcuts.startSnip === 'Ctrl+Alt+K' && "
        "s.theme === 'dark'; })()";
    ASSERT_TRUE(eval("settings", "window.__saved = null; " + saved_check + ".then((v) => { window.__saved = v; }); 1"));
    ASSERT_TRUE(wait_page("settings", "window.__saved === true", 10s)) << test::slurp(box.app_dir() / "settings.json");

    // Written to the disk (the settings writer saves shortly after a change), then a new
    // start reads them back into the tabs.
    const auto on_disk = [&] {
        const std::string text = test::slurp(box.app_dir() / "settings.json");
        return text.find("\"Ctrl+Alt+K\"") != std::string::npos && text.find("\"dark\"") != std::string::npos &&
               text.find("\"my-model\"") != std::string::npos;
    };
    for (int i = 0; i < 100 && !on_disk(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(on_disk()) << test::slurp(box.app_dir() / "settings.json");
    program.kill_group();
    (void)program.wait_for(10s);
    for (int i = 0; i < 50 && find_window("Velkaro Pro"); ++i) std::this_thread::sleep_for(100ms);
    start_program();
    ASSERT_TRUE(home_ready());
    EXPECT_TRUE(wait_page("settings", "document.documentElement.dataset.theme === 'dark'"));
    show("recording");
    EXPECT_TRUE(wait_page("settings", "document.querySelector('input[name=mode][value=region]').checked"));
    show("voice");
    EXPECT_TRUE(wait_page("settings", "document.getElementById('asr-model').value === 'large-v3-turbo'"));
    show("ai");
    EXPECT_TRUE(wait_page("settings", "document.getElementById('ai-model').value === 'my-model'"));
    show("shortcuts");
    EXPECT_TRUE(wait_page("settings", "document.querySelector(\"[data-ui-id='shortcuts.startSnip']\").textContent === 'Ctrl+Alt+K'"));
    show("general");
    EXPECT_TRUE(wait_page("settings", "document.getElementById('theme').value === 'dark'"));
}

}  // namespace
