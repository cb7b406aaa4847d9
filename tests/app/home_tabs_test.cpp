// Home tabs in the real program, as a person uses them: the Effects tab's values, one of
// them changed with the keyboard, are those a recording's effect snapshot
// (<stem>_mouse.effects.json) holds; the library's dialogs say what they are for, in the
// interface's language, and the editor window has its name.
#include "page_program.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HomeTabs : public test::PageProgram {
protected:
    // A shown top-level window by its UTF-8 title (_NET_WM_NAME: WM_NAME does not hold
    // Chinese as UTF-8).
    std::optional<test::NativeWindow> titled(const std::string& title) {
        const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<test::NativeWindow> found;
        for (unsigned int i = 0; i < n && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, children[i], net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                    Success && data) {
                XWindowAttributes a{};
                if (title == reinterpret_cast<const char*>(data) && XGetWindowAttributes(dpy, children[i], &a) &&
                    a.map_state == IsViewable) {
                    found = test::NativeWindow{children[i], a.x, a.y, a.width, a.height};
                }
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }
    std::optional<test::NativeWindow> wait_titled(const std::string& title, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto w = titled(title)) return w;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
    bool screenshot_window(const test::NativeWindow& w, const fs::path& png) {
        fs::create_directories(png.parent_path());
        auto cmd = box.command("import", {"-display", x.display, "-window", std::to_string(w.id), png.string()});
        platform::WaitOptions wait;
        wait.timeout = 30s;
        auto out = platform::run_to_completion(cmd, wait);
        return out && out->status.code == 0;
    }
    // The settings window in the dark theme on the tab `tab`, once `ready` holds there.
    void open_dark_tab(const std::string& tab, const std::string& ready) {
        ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"theme", "dark"}}}}));
        ASSERT_TRUE(wait_page("settings", "document.documentElement.dataset.theme === 'dark'", 30s));
        click("settings", "[data-tab=\"" + tab + "\"]");
        ASSERT_TRUE(wait_page("settings", ready, 30s));
    }
};

TEST_F(HomeTabs, TheTabShowsAndSavesWhatRecordingsUse) {
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-tab=\"effects\"]')", 60s));
    click("settings", "[data-tab=\"effects\"]");
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"fx.size\"]')", 20s));
    // The size, one step up with the keyboard (the slider's own control).
    ASSERT_TRUE(eval("settings", "document.querySelector('[data-ui-id=\"fx.size\"]').focus(); 1"));
    xdotool({"key", "Right"});
    ASSERT_TRUE(wait_page("settings", "Number(document.querySelector('[data-ui-id=\"fx.size\"]').value) > 32", 10s));
    const std::string read_tab =
        "(() => { const q = (s) => document.querySelector(s); return {"
        "colour: q('#fx-colour').value, size: Number(q('[data-ui-id=\"fx.size\"]').value),"
        "click: q('#fx-click').value, trail: q('#fx-trail').checked,"
        "style: q('[data-ui-id=\"fx.trail.style\"]').value, length: Number(q('[data-ui-id=\"fx.trail.length\"]').value),"
        "particle: Number(q('[data-ui-id=\"fx.trail.particle\"]').value) }; })()";
    auto shown = eval("settings", read_tab);
    ASSERT_TRUE(shown && shown->is_object()) << shown.error().message;
    // Saved, as the next recording reads the settings.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until &&
           call("settings", "get_saved_settings").value_or(Json::object()).value("cursorSize", 0.0) != (*shown)["size"].get<double>())
        std::this_thread::sleep_for(100ms);

    // A short recording from the Recording tab.
    click("settings", "[data-tab=\"recording\"]");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled", 30s));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s));
    std::this_thread::sleep_for(2s);
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s));
    auto video = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(video && video->is_string());
    const fs::path v = video->get<std::string>();
    const fs::path effects = v.parent_path() / (v.stem().string() + "_mouse.effects.json");
    ASSERT_TRUE(fs::exists(effects)) << effects;
    auto snap = parse_json(test::slurp(effects));
    ASSERT_TRUE(snap && snap->is_object());

    EXPECT_EQ((*snap)["highlight"]["color"], (*shown)["colour"]);
    EXPECT_EQ((*snap)["cursor"]["color"], (*shown)["colour"]);
    EXPECT_DOUBLE_EQ((*snap)["cursor"]["size"].get<double>(), (*shown)["size"].get<double>());
    EXPECT_DOUBLE_EQ((*snap)["highlight"]["radius"].get<double>(), (*shown)["size"].get<double>() * 0.9);
    EXPECT_EQ((*snap)["click"]["style"], (*shown)["click"]);
    EXPECT_EQ((*snap)["trail"]["enabled"], (*shown)["trail"]);
    EXPECT_EQ((*snap)["trail"]["style"], (*shown)["style"]);
    EXPECT_EQ((*snap)["trail"]["length"].get<double>(), (*shown)["length"].get<double>());
    EXPECT_DOUBLE_EQ((*snap)["trail"]["particle_size"].get<double>(), (*shown)["particle"].get<double>());
}

// The library's buttons open dialogs titled for what they do, in English and Chinese; the
// editor window opened on a recording is titled with its name.
TEST_F(HomeTabs, DialogsSayWhatTheyAreForInTheInterfaceLanguage) {
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-tab=\"library\"]')", 60s));
    struct Case {
        std::string button, en, zh;
    };
    const std::vector<Case> cases = {
        {"library.browse", "Choose a folder of videos to list", "选择要列出视频的文件夹"},
        {"library.edit", "Choose a video or project to edit", "选择要编辑的视频或项目"},
        {"library.editEffects", "Choose a video to add effects to", "选择要添加特效的视频"},
    };
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        click("settings", "[data-tab=\"library\"]");
        for (const auto& c : cases) {
            const std::string& title = lang == "en" ? c.en : c.zh;
            click("settings", "[data-ui-id=\"" + c.button + "\"]");
            auto dialog = wait_titled(title, 20s);
            ASSERT_TRUE(dialog) << c.button << " in " << lang << ": no dialog titled " << title;
            if (lang == "en") EXPECT_TRUE(screenshot_window(*dialog, shots() / ("dialog-" + c.button + ".png")));
            xdotool({"windowfocus", "--sync", std::to_string(dialog->id)});
            xdotool({"key", "Escape"});
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < until && titled(title)) std::this_thread::sleep_for(100ms);
            ASSERT_FALSE(titled(title)) << "the dialog stayed open";
        }
    }
    set_language("en");
    open_editor(make_clip("titled.mp4"));
    EXPECT_TRUE(wait_window("titled.mp4 — Velkaro Editor", 30s));
}

// A recording of this 5:4 screen in the library: its thumbnail and duration fit the card,
// the size shows, ticking it moves no card, it is renamed with its side files, and deleting
// it takes its side files and folder along and the status line no longer names it.
TEST_F(HomeTabs, TheLibraryHandlesARecordingWithItsFiles) {
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled", 60s));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s));
    std::this_thread::sleep_for(2500ms);
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s));
    const fs::path video = eval("settings", "document.querySelector('#recordings li.recording').dataset.path")->get<std::string>();
    const fs::path folder = video.parent_path();
    const std::string stem = video.stem().string();
    ASSERT_TRUE(fs::exists(folder / (stem + "_mouse.json")));
    ASSERT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes(" + Json(video.filename().string()).dump() + ")", 10s));

    click("settings", "[data-tab=\"library\"]");
    const std::string card = "#library li.library-item";
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('" + card + " .thumb img')?.complete && "
                                      "document.querySelector('" + card + " .thumb img').naturalWidth > 0 && "
                                      "!!document.querySelector('" + card + " .thumb-duration') && "
                                      "!!document.querySelector('" + card + " .library-size')", 30s));
    // Everything of the card inside it: the picture in its frame, the badge on the picture.
    auto fits = eval("settings", "(() => { const q = (s) => document.querySelector('" + card + " ' + s).getBoundingClientRect();"
                                 "const li = document.querySelector('" + card + "').getBoundingClientRect();"
                                 "const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;"
                                 "return [inside(q('.thumb'), li), inside(q('.thumb img'), q('.thumb')), inside(q('.thumb-duration'), q('.thumb'))]; })()");
    EXPECT_EQ(*fits, Json::array({true, true, true})) << "the card's parts outside it";
    const auto badge = eval("settings", "document.querySelector('" + card + " .thumb-duration').textContent")->get<std::string>();
    EXPECT_NE(badge.find(':'), std::string::npos) << badge;
    const auto size = eval("settings", "document.querySelector('" + card + " .library-size').textContent")->get<std::string>();
    EXPECT_NE(size.find("B"), std::string::npos) << size;
    EXPECT_TRUE(screenshot("settings", shots() / "library-en.png"));
    set_language("zh-CN");
    EXPECT_TRUE(screenshot("settings", shots() / "library-zh.png"));
    set_language("en");

    // Ticking it moves nothing under the pointer.
    const std::string where = "JSON.stringify(document.querySelector('" + card + "').getBoundingClientRect())";
    const auto before = eval("settings", where);
    click("settings", card + " input[type=checkbox]");
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"library.selection\"]')", 10s));
    EXPECT_EQ(*eval("settings", where), *before) << "the card moved when ticked";
    click("settings", card + " input[type=checkbox]");

    // Renamed with the files beside it.
    click("settings", card + " [data-ui-id=\"library.rename\"]");
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"library.rename.name\"]')", 10s));
    ASSERT_TRUE(eval("settings", "(() => { const e = document.querySelector('[data-ui-id=\"library.rename.name\"]'); e.select(); return 1; })()"));
    xdotool({"type", "--delay", "30", "the take"});
    xdotool({"key", "Return"});
    const fs::path renamed = folder / ("the take" + video.extension().string());
    ASSERT_TRUE(wait_page("settings", "document.querySelector('" + card + "').dataset.path === " + Json(renamed.string()).dump(), 10s))
        << eval("settings", "document.querySelector('" + card + "').dataset.path").value_or(Json()).dump();
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(fs::exists(folder / "the take_mouse.json"));
    EXPECT_FALSE(fs::exists(folder / (stem + "_mouse.json")));

    // Deleted with its files and its folder; the status line forgets it.
    click("settings", card + " [data-ui-id=\"library.delete\"]");
    click("settings", "[data-ui-id=\"confirm.ok\"]");
    ASSERT_TRUE(wait_page("settings", "!document.querySelector('" + card + "')", 10s));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(folder / "the take_mouse.json"));
    EXPECT_FALSE(fs::exists(folder)) << "the recording's folder stayed";
    click("settings", "[data-tab=\"recording\"]");
    EXPECT_EQ(eval("settings", "document.getElementById('status').textContent")->get<std::string>().find(stem), std::string::npos);
}

// The sound section with a sound server that has a speaker (a null sink) playing a tone and
// a headset of the same name: system sound is on by default, the devices read by the
// server's names (the two of one name told apart), and the test of what plays shows its
// level.
TEST_F(HomeTabs, TheSoundSectionNamesItsDevicesAndShowsTheLevel) {
    if (!platform::find_program_on_path("pulseaudio")) GTEST_SKIP() << "no pulseaudio";
    const fs::path pulse = box.root / "pulse";
    fs::create_directories(pulse);
    const std::string socket = (pulse / "native").string();
    auto server_cmd = box.command("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                                                 "module-null-sink sink_name=velkaro_speakers sink_properties=device.description=Speakers",
                                                 "-L", "module-null-sink sink_name=velkaro_headset sink_properties=device.description=Speakers",
                                                 "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    server_cmd.env.emplace_back("PULSE_RUNTIME_PATH", pulse.string());
    server_cmd.env.emplace_back("PULSE_STATE_PATH", pulse.string());
    server_cmd.stdout_mode = server_cmd.stderr_mode = platform::Stdio::Null;
    auto server = platform::spawn(server_cmd);
    ASSERT_TRUE(server.has_value());
    for (int i = 0; i < 50 && !fs::exists(socket); ++i) std::this_thread::sleep_for(100ms);
    box.extra_env.emplace_back("PULSE_SERVER", "unix:" + socket);
    const fs::path tone = make_clip("tone.mp4", 30, "64x64");
    auto play_cmd = box.command("ffmpeg", {"-v", "error", "-re", "-stream_loop", "-1", "-i", tone.string(), "-vn", "-f", "pulse",
                                           "-device", "velkaro_speakers", "tone"});
    play_cmd.stdout_mode = play_cmd.stderr_mode = platform::Stdio::Null;
    auto player = platform::spawn(play_cmd);
    ASSERT_TRUE(player.has_value());
    struct Stop {
        std::vector<platform::Child*> children;
        ~Stop() {
            for (auto* c : children) c->kill_group();
        }
    } stop{{&*player, &*server}};

    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('systemAudioDevice') && "
                                      "document.getElementById('systemAudioDevice').options.length > 2", 60s));
    // On by default: what plays, chosen automatically.
    EXPECT_EQ(*eval("settings", "document.getElementById('systemAudioDevice').value"), "__auto__");
    const auto labels = eval("settings", "[...document.getElementById('systemAudioDevice').options].map((o) => o.textContent)");
    ASSERT_TRUE(labels && labels->is_array());
    // Two devices of one description, each with its name beside it.
    for (const char* twin : {"Monitor of Speakers (velkaro_speakers.monitor)", "Monitor of Speakers (velkaro_headset.monitor)"})
        EXPECT_NE(std::find(labels->begin(), labels->end(), Json(twin)), labels->end()) << labels->dump();
    EXPECT_EQ(std::find(labels->begin(), labels->end(), Json("velkaro_speakers.monitor")), labels->end()) << labels->dump();
    // One of them chosen as the microphone reads whole in its list.
    ASSERT_TRUE(eval("settings", "(() => { const s = document.getElementById('micDevice'); s.value = 'velkaro_headset.monitor';"
                                 " s.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    EXPECT_TRUE(wait_page("settings", "document.getElementById('micDevice').selectedOptions[0]?.textContent === "
                                      "'Monitor of Speakers (velkaro_headset.monitor)'", 10s));
    EXPECT_TRUE(screenshot("settings", shots() / "sound-twins-en.png"));
    click("settings", "[data-ui-id=\"rec.audio.test.systemAudioDevice\"]");
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"rec.audio.meter\"]')", 30s))
        << eval("settings", "document.querySelector('.status, .error')?.textContent").value_or(Json()).dump();
    const auto loudest = eval("settings", "Number(document.querySelector('[data-ui-id=\"rec.audio.meter\"]').getAttribute('aria-valuenow'))");
    EXPECT_GT(loudest->get<double>(), -30) << "the tone's level";
    EXPECT_TRUE(screenshot("settings", shots() / "sound-level-en.png"));
    set_language("zh-CN");
    EXPECT_TRUE(screenshot("settings", shots() / "sound-level-zh.png"));
}

// Settings ▸ Storage names what the assets folder holds: the 9.5 MB of cards there (and
// the program's other files) are "in use", not "0 B", in English and Chinese.
TEST_F(HomeTabs, TheStorageSectionSaysWhatTheAssetsFolderHolds) {
    fs::create_directories(box.app_dir() / "cards");
    for (const char* name : {"one.mp4", "two.mp4"}) test::spit(box.app_dir() / "cards" / name, std::string(5000000, 'x'));
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!window.__home && !!document.getElementById('settings-form')", 60s));
    ASSERT_TRUE(eval("settings", "window.__home.show('general'); 1"));
    const std::string hint = "document.getElementById('assets-dir')?.closest('.field')?.querySelector('.field-hint')?.textContent || ''";
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        // "10.2 MB in use" / "已用 10.2 MB": at least the cards' 9.5 MB.
        const std::string said = lang == "en" ? "/([0-9.]+) MB in use/" : "/已用 ([0-9.]+) MB/";
        EXPECT_TRUE(wait_page("settings", "(() => { const m = " + said + ".exec(" + hint + "); return !!m && Number(m[1]) >= 9.5; })()", 20s))
            << lang << ": " << eval("settings", hint).value_or(Json()).dump();
        EXPECT_TRUE(screenshot("settings", shots() / ("storage-" + lang.substr(0, 2) + ".png")));
    }
}

// The record HUD: the mark chord shows whole as a hint (not a control), in English and
// Chinese, Stop names the chord the home window shows, and a mark made with the shortcut
// gives a sign.
TEST_F(HomeTabs, TheRecordHudShowsItsChordsWholeAndSignsAMark) {
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled", 60s));
    const auto home_chord = eval("settings", "document.getElementById('record').getAttribute('title') + ' ' + document.body.textContent");
    click("settings", "#record");
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('mark-key')", 60s));
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        ASSERT_TRUE(wait_page("record-hud", "document.documentElement.lang === '" + std::string(lang == "en" ? "en" : "zh-CN") + "'", 10s));
        const auto mark = eval("record-hud", "(() => { const e = document.getElementById('mark-key');"
                                             "return [e.textContent.trim(), e.scrollWidth <= e.clientWidth,"
                                             "document.querySelector('.hud').scrollWidth <= innerWidth,"
                                             "getComputedStyle(e).cursor, !!e.closest('button')]; })()");
        // A hint that reads as one (what the chord does), not a control: no pointer, no button.
        EXPECT_EQ(*mark, Json::array({"Super+Alt+Z", true, true, "default", false})) << lang;
        EXPECT_NE(eval("record-hud", "document.getElementById('stop').title")->get<std::string>().find("Ctrl+Shift+F9"), std::string::npos);
        EXPECT_TRUE(screenshot("record-hud", shots() / ("record-hud-" + lang.substr(0, 2) + ".png")));
    }
    EXPECT_NE(home_chord->get<std::string>().find("Ctrl+Shift+F9"), std::string::npos) << "the home window's chord";
    // The recording runs once the home window's Stop is on; then the mark shortcut.
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s));
    xdotool({"key", "super+alt+z"});
    EXPECT_TRUE(wait_page("record-hud", "!!document.querySelector('#mark-key.marked')", 10s)) << box.log();
    EXPECT_TRUE(screenshot("record-hud", shots() / "record-hud-marked.png"));
    click("record-hud", "#stop");
}

// The cursor editor in the home window's first size (780 px) in the dark theme: nothing
// runs out of its card, no role's name is cut, the GIF button keeps off the tilt value, in
// English and Chinese; the default pen shows on the dark canvas, and a drawing is still
// there after a visit to another tab.
TEST_F(HomeTabs, TheCursorEditorFitsAndKeepsItsDrawing) {
    start_program();
    ASSERT_NO_FATAL_FAILURE(open_dark_tab("cursor-editor", "!!document.getElementById('editor-canvas')"));
    const std::string fits =
        "(() => { const ce = document.querySelector('.cursor-editor'); const card = ce.closest('section').getBoundingClientRect();"
        "const out = [...ce.querySelectorAll('*')].filter((e) => { const r = e.getBoundingClientRect(); return r.width > 0 && (r.right > card.right + 0.5 || r.left < card.left - 0.5); }).length;"
        "const cut = [...document.querySelectorAll('.role')].filter((b) => b.scrollWidth > b.clientWidth + 1).length;"
        "const gif = [...document.querySelectorAll('.editor-side button')].find((b) => b.textContent.trim() === 'GIF').getBoundingClientRect();"
        "const tilt = document.querySelector('.tilt output').getBoundingClientRect();"
        "const apart = gif.right <= tilt.left || tilt.right <= gif.left || gif.bottom <= tilt.top || tilt.bottom <= gif.top;"
        "return [innerWidth, out, cut, apart]; })()";
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        ASSERT_TRUE(wait_page("settings", "!!document.querySelector('.tilt output')", 10s));
        EXPECT_EQ(*eval("settings", fits), Json::array({780, 0, 0, true})) << lang;
        EXPECT_TRUE(screenshot("settings", shots() / ("cursor-editor-dark-" + lang.substr(0, 2) + ".png")));
    }
    set_language("en");
    EXPECT_EQ(*eval("settings", "document.querySelector('input[type=color]').value"), "#ffffff") << "the pen on the dark canvas";

    // A stroke drawn, another tab, back: the stroke is there.
    auto canvas = eval("settings", "(() => { const e = document.getElementById('editor-canvas'); e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                                   "return [window.screenX + r.left, window.screenY + r.top]; })()");
    ASSERT_TRUE(canvas && canvas->is_array());
    const int cx = static_cast<int>((*canvas)[0].get<double>()), cy = static_cast<int>((*canvas)[1].get<double>());
    xdotool({"mousemove", "--sync", std::to_string(cx + 40), std::to_string(cy + 128), "mousedown", "1"});
    for (int x = 60; x <= 220; x += 20) xdotool({"mousemove", "--sync", std::to_string(cx + x), std::to_string(cy + 128)});
    xdotool({"mouseup", "1"});
    const std::string painted = "(() => { const c = document.getElementById('editor-canvas'); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                                "let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n; })()";
    ASSERT_TRUE(wait_page("settings", painted + " > 10", 10s));
    // The stroke's last moves may still be painting: its count is taken once it holds still.
    auto before = eval("settings", painted);
    for (int i = 0; i < 20 && before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto again = eval("settings", painted);
        if (again && *again == *before) break;
        before = again;
    }
    ASSERT_TRUE(before);
    click("settings", "[data-tab=\"effects\"]");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('editor-canvas')", 10s));
    click("settings", "[data-tab=\"cursor-editor\"]");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('editor-canvas')", 10s));
    EXPECT_EQ(*eval("settings", painted), *before) << "the drawing was lost on the tab switch";
}

// In the dark theme every scheme's preview cursors stand out from the card they sit on
// (dark cursors on the dark surface vanished), in English and Chinese.
TEST_F(HomeTabs, SchemePreviewsStandOutInTheDarkTheme) {
    start_program();
    ASSERT_NO_FATAL_FAILURE(open_dark_tab("cursor", "document.querySelectorAll('.scheme-previews img').length >= 3"));
    // The light tile behind each preview against the card: the brighter over the darker
    // relative luminance, at least 3:1.
    const std::string contrast =
        "(() => { const lum = (c) => { const v = c.match(/[0-9.]+/g).slice(0, 3).map((x) => { x = x / 255;"
        "return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); }); return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };"
        "return [...document.querySelectorAll('.scheme-previews img')].map((i) => { const a = lum(getComputedStyle(i).backgroundColor);"
        "const b = lum(getComputedStyle(i.closest('.card')).backgroundColor); const r = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);"
        "return getComputedStyle(i).backgroundColor.startsWith('rgba(0, 0, 0, 0)') ? 1 : r; }).every((r) => r >= 3); })()";
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        EXPECT_EQ(*eval("settings", contrast), true) << lang;
        EXPECT_TRUE(screenshot("settings", shots() / ("cursor-schemes-dark-" + lang.substr(0, 2) + ".png")));
    }
}

// In the dark theme only the chosen radio button shows its dot.
TEST_F(HomeTabs, RadioButtonsShowWhatIsChosenInTheDarkTheme) {
    start_program();
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"theme", "dark"}}}}));
    ASSERT_TRUE(wait_page("settings", "document.documentElement.dataset.theme === 'dark' && "
                                      "document.querySelectorAll('input[type=radio]').length >= 3", 30s));
    const auto dots = eval("settings", "[...document.querySelectorAll('input[type=radio]')].map((r) => "
                                       "[r.checked, getComputedStyle(r, '::before').transform !== 'matrix(0, 0, 0, 0, 0, 0)'])");
    ASSERT_TRUE(dots && dots->is_array() && !dots->empty());
    for (const auto& d : *dots) EXPECT_EQ(d[0], d[1]) << dots->dump();
    EXPECT_TRUE(screenshot("settings", shots() / "recording-dark.png"));
}

}  // namespace
