// The editor as a person uses it from one session to the next, in the real program under a
// private X server with its own sound server: a voice-over recorded from the microphone
// chosen in the home window; a video from outside the recordings folder played from a
// smooth preview.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "page_program.h"
#include "support/sound_server.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The mean level in dB of a sound file near `hz`; -200 when it cannot be read.
double band_level(const fs::path& file, double hz) {
    const std::string band = "bandpass=f=" + std::to_string(hz) + ":w=40";
    platform::Command c("ffmpeg", {"-v", "info", "-i", file.string(), "-af", band + "," + band + ",volumedetect", "-f", "null", "-"});
    platform::WaitOptions w;
    w.timeout = 30s;
    auto out = platform::run_to_completion(c, w);
    if (!out) return -200;
    const std::string err = out->stderr_text();
    const auto at = err.find("mean_volume: ");
    return at == std::string::npos ? -200 : std::stod(err.substr(at + 13));
}

class EditorSessions : public test::EditorPageProgram {
protected:
    // The program with its own sound server: speakers (a null sink), a silent microphone,
    // the first one an automatic choice takes, and the modules `more` loads.
    void start_with_sound(const std::vector<std::vector<std::string>>& more = {}, Json settings = Json::object()) {
        ASSERT_TRUE(sound.start(box.root / "pulse")) << "no sound server";
        for (const auto& m : more) {
            auto args = m;
            args.insert(args.begin(), "load-module");
            ASSERT_FALSE(test::pactl(args, sound.server()).empty()) << m.front();
        }
        box.extra_env.emplace_back("PULSE_SERVER", sound.server());
        fs::create_directories(box.app_dir());
        std::ofstream(box.app_dir() / "settings.json") << settings.dump();
        start_program();
        ASSERT_TRUE(PageProgram::wait_page("settings", "!!window.__home && !!document.getElementById('micDevice')", 60s));
    }
    // A real click on the editor's control `id` (its data-ui-id), its panel opened first.
    void press(const std::string& id) {
        const std::string sel = "[data-ui-id=\"" + id + "\"]";
        ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(sel).dump() + ")", 20s)) << "no " << id;
        reveal(id);
        // Scrolled into the middle of its panel, and clicked once it stands still there.
        ASSERT_TRUE(eval("document.querySelector(" + Json(sel).dump() + ").scrollIntoView({block: 'center'}); 1"));
        const std::string at = "JSON.stringify(document.querySelector(" + Json(sel).dump() + ").getBoundingClientRect())";
        std::string last;
        ASSERT_TRUE(wait_for(
            [&] {
                const std::string now = eval(at).value_or(Json("")).dump();
                const bool still = now == last;
                last = now;
                return still;
            },
            10s));
        click("zoom-export", sel);
    }
    void open_recording(const fs::path& video) {
        ASSERT_TRUE(call("settings", "stop_and_export_zoom",
                         Json{{"videoPath", video.string()}, {"mouseLogPath", ""}, {"compositeCursor", true}, {"offsetMs", 0}}));
        ASSERT_TRUE(wait_page("!!window.__editor && !!window.__editor.model() && window.__editor.model().doc.duration > 2 && "
                              "window.__editor.store.state.phase.value === 'ready'",
                              90s))
            << box.log();
    }
    // The home window's choice in its list `id`, made as its page makes it, and kept.
    void choose_in_home(const std::string& id, const std::string& value) {
        const std::string list = "document.getElementById(" + Json(id).dump() + ")";
        ASSERT_TRUE(PageProgram::wait_page("settings", "[..." + list + ".options].some((o) => o.value === " + Json(value).dump() + ")", 30s))
            << value << " is not offered";
        ASSERT_TRUE(PageProgram::eval("settings", "(() => { const s = " + list + "; s.focus(); s.value = " + Json(value).dump() +
                                                      "; s.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
        const bool kept = wait_for(
            [&] {
                auto saved = call("settings", "get_saved_settings");
                return saved && saved->value(id, "") == value;
            },
            10s);
        ASSERT_TRUE(kept) << id << " was not saved";
    }
    std::string page_text(const std::string& selector) {
        return eval("(() => { const n = document.querySelector(" + Json(selector).dump() + "); return n ? n.textContent : ''; })()")
            .value_or(Json(""))
            .get<std::string>();
    }

    // A video of `seconds` s with its key frames 10 s apart (a recorder's still desktop):
    // one the editor plays from a smooth preview copy.
    fs::path make_far_keyed(const fs::path& video, int seconds) {
        fs::create_directories(video.parent_path());
        const auto made = box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + std::to_string(seconds),
                                             "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264",
                                             "-preset", "veryfast", "-g", "300", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()},
                                  60s);
        EXPECT_EQ(made.status.code, 0) << made.stderr_text();
        return video;
    }
    // Home ▸ Library ▸ "Edit a video…", the video typed into the file chooser.
    void edit_a_video(const fs::path& video) {
        ASSERT_TRUE(PageProgram::eval("settings", "window.__home.show('library'); 1"));
        ASSERT_TRUE(PageProgram::wait_page("settings", "!!document.querySelector('[data-ui-id=\"library.edit\"]')", 20s));
        click("settings", "[data-ui-id=\"library.edit\"]");
        ASSERT_NO_FATAL_FAILURE(choose_file("Choose a video or project to edit", video));
        ASSERT_TRUE(wait_page("!!window.__editor && !!window.__editor.model() && window.__editor.store.state.phase.value === 'ready' && "
                              "window.__editor.store.state.media.value.video === " + Json(video.string()).dump(),
                              90s))
            << eval("JSON.stringify([window.__editor && window.__editor.store.state.phase.value, window.__editor && "
                    "window.__editor.store.state.media.value.video, location.href])")
                   .value_or(Json())
                   .dump();
    }
    std::string proxy_state() { return model("window.__editor.store.state.media.value.proxy").dump(); }

    test::SoundServer sound;
};

// Home ▸ Microphone set to the speakers' monitor or to a second microphone: Editor ▸ Sound ▸
// "Record at playhead" records from it (its tone is in the take, not the silence of the
// microphone an automatic choice takes) and says while it records which device it is.
TEST_F(EditorSessions, AVoiceOverRecordsFromTheMicrophoneChosenAtHome) {
    ASSERT_NO_FATAL_FAILURE(start_with_sound({{"module-sine-source", "source_name=velkaro_mic2", "rate=48000", "frequency=880"}}));
    // The speakers play a tone of 440 Hz, so their monitor carries it.
    auto tone = box.command("ffmpeg", {"-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-f", "pulse",
                                       "-device", "velkaro_speakers", "tone"});
    tone.env.emplace_back("PULSE_SERVER", sound.server());
    tone.stdout_mode = tone.stderr_mode = platform::Stdio::Null;
    auto player = platform::spawn(tone);
    ASSERT_TRUE(player.has_value());
    struct Stop {
        platform::Child& c;
        ~Stop() { c.kill_group(); }
    } stop{*player};
    const fs::path video = make_clip("talk.mp4", 6);

    struct Case {
        std::string what, device, shown;
        double hz, other_hz;
    } cases[] = {
        {"the speakers' monitor", "velkaro_speakers.monitor", "Monitor of Null Output", 440, 880},
        {"a second microphone", "velkaro_mic2", "Sine source at 880 Hz", 880, 440},
    };
    bool opened = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(choose_in_home("micDevice", c.device));
        if (!opened) ASSERT_NO_FATAL_FAILURE(open_recording(video));
        opened = true;
        // The second take in Chinese: the device is named in either language.
        const std::string lang = &c == cases ? "en" : "zh";
        if (lang == "zh") set_language("zh-CN");
        const std::size_t before = model("m.doc.voiceover.clips.length").get<std::size_t>();
        press("sound.vo.record");
        ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"sound.vo.stop\"]')", 20s))
            << page_text("[data-ui-id=\"sound.panel\"] [role=alert]");
        const std::string status = page_text("[data-ui-id=\"sound.vo.device\"]");
        EXPECT_NE(status.find(c.shown), std::string::npos) << status;
        EXPECT_TRUE(screenshot(shots() / ("voiceover-device-" + lang + ".png")));
        std::this_thread::sleep_for(2500ms);
        press("sound.vo.stop");
        ASSERT_TRUE(wait_page("window.__editor.model().doc.voiceover.clips.length === " + std::to_string(before + 1), 30s))
            << page_text("[data-ui-id=\"sound.panel\"] [role=alert]");
        const fs::path take = model("m.doc.voiceover.clips[m.doc.voiceover.clips.length - 1].path").get<std::string>();
        ASSERT_TRUE(fs::exists(take)) << take;
        const double wanted = band_level(take, c.hz), other = band_level(take, c.other_hz);
        EXPECT_GT(wanted, -45) << "the chosen device's tone in " << take;
        EXPECT_GT(wanted, other + 20) << "the take holds another device's sound: " << take;
    }
    // The chosen microphone unplugged: no take, and the editor says which device is gone.
    std::istringstream modules(test::pactl({"list", "short", "modules"}, sound.server()));
    for (std::string row; std::getline(modules, row);)
        if (row.find("source_name=velkaro_mic2") != std::string::npos) (void)test::pactl({"unload-module", row.substr(0, row.find('\t'))}, sound.server());
    ASSERT_EQ(test::pactl({"list", "short", "sources"}, sound.server()).find("velkaro_mic2"), std::string::npos);
    press("sound.vo.record");
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"sound.panel\"] [role=alert]')", 20s));
    EXPECT_NE(page_text("[data-ui-id=\"sound.panel\"] [role=alert]").find("velkaro_mic2"), std::string::npos);
    EXPECT_TRUE(eval("!document.querySelector('[data-ui-id=\"sound.vo.stop\"]')").value_or(Json(false)) == true);
}

// A video from outside the recordings folder (a folder the program does not write in) gets
// a smooth preview all the same: the copy is made in the program's own folder, nothing is
// written beside the video, the preview plays the copy, no banner offers what cannot work,
// and the copy is found again when the video is opened next time.
TEST_F(EditorSessions, AVideoFromOutsideTheRecordingsFolderGetsASmoothPreview) {
    const fs::path folder = box.root / "Downloads";
    const fs::path video = make_far_keyed(folder / "lecture.mp4", 12);
    ASSERT_NO_FATAL_FAILURE(start_with_sound());
    ASSERT_NO_FATAL_FAILURE(edit_a_video(video));
    ASSERT_TRUE(wait_page("['ready', 'failed'].includes(window.__editor.store.state.media.value.proxy.state)", 120s)) << proxy_state();
    ASSERT_EQ(model("window.__editor.store.state.media.value.proxy.state"), "ready") << proxy_state();
    const fs::path copy = model("window.__editor.store.state.media.value.previewPath").get<std::string>();
    EXPECT_NE(copy, video);
    EXPECT_TRUE(fs::exists(copy)) << copy;
    EXPECT_EQ(copy.parent_path().parent_path(), box.app_dir()) << copy;
    EXPECT_TRUE(wait_page("document.getElementById('preview').src.includes(encodeURIComponent(" + Json(copy.filename().string()).dump() + "))", 30s))
        << eval("document.getElementById('preview').src").value_or(Json()).dump();
    EXPECT_TRUE(eval("!document.querySelector('[data-ui-id=\"proxy.failed\"]')").value_or(Json(false)) == true);
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().string().find(".proxy."), std::string::npos) << "written beside the video: " << e.path();
    EXPECT_TRUE(screenshot(shots() / "outside-video-preview.png"));

    // Opened again: the copy is there at once.
    ASSERT_TRUE(call("zoom-export", "plugin:window|close"));
    ASSERT_TRUE(wait_for([&] { return !eval("1").has_value(); }, 10s)) << "the editor did not close";
    const auto builds = [&] {
        std::ifstream in(box.log_file());
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.find("[Proxy] building") != std::string::npos ? 1 : 0;
        return n;
    };
    const int built = builds();
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state === 'ready'", 30s)) << proxy_state();
    EXPECT_EQ(model("window.__editor.store.state.media.value.previewPath"), Json(copy.string()));
    EXPECT_EQ(builds(), built) << "the copy was made again";
}

// The editor window's title follows the interface's language: "talk.mp4 — Velkaro 编辑器"
// once the person switches to Chinese, and back.
TEST_F(EditorSessions, TheEditorsTitleFollowsTheLanguage) {
    ASSERT_NO_FATAL_FAILURE(start_with_sound());
    ASSERT_NO_FATAL_FAILURE(open_recording(make_clip("talk.mp4", 4)));
    const auto titled = [&](const std::string& title) {
        return wait_for(
            [&] {
                auto cmd = box.command("xdotool", {"search", "--name", "^" + title + "$"});
                cmd.stdout_mode = platform::Stdio::Pipe;
                cmd.stderr_mode = platform::Stdio::Null;
                platform::WaitOptions w;
                w.timeout = 10s;
                auto out = platform::run_to_completion(cmd, w);
                return out && out->status.code == 0 && !out->stdout_text().empty();
            },
            10s);
    };
    for (const std::string lang : {"zh-CN", "en"}) {
        set_language(lang);
        const std::string want = lang == "en" ? "talk.mp4 — Velkaro Editor" : "talk.mp4 — Velkaro 编辑器";
        EXPECT_TRUE(titled(want)) << lang << ": " << eval("document.title").value_or(Json()).dump();
    }
}

// After another video is opened in the editor's window, the panels hold nothing of the
// project before: the Cards & inserts panel shows no "The card was added at …" note nor
// the last card's title, and the sound panel no silence found in the other recording.
TEST_F(EditorSessions, AnotherVideoOpensWithPanelsOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(start_with_sound());
    const fs::path first = make_clip("first.mp4", 8), second = make_clip("second.mp4", 6);
    ASSERT_NO_FATAL_FAILURE(open_recording(first));
    reveal("cards.motion.title");
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(3); const e = document.querySelector('[data-ui-id=\"cards.motion.title\"]'); "
                     "e.value = 'Chapter one'; e.dispatchEvent(new Event('input', {bubbles: true})); 1"));
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"cards.motion.add\"]').disabled", 10s));
    press("cards.motion.add");
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"cards.motion.made\"]')", 120s))
        << page_text("[data-ui-id=\"cards.panel\"]") << box.log();
    press("sound.silence.detect");
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"sound.silence.found\"]')", 60s)) << page_text("[data-ui-id=\"sound.panel\"]");

    // Saved, as a person saves before opening the next video.
    ASSERT_TRUE(eval("window.__editor.run('save'); 1"));
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    // The editor's own Open…, the video typed into the file chooser.
    press("topbar.open");
    ASSERT_NO_FATAL_FAILURE(choose_file("Open…", second));
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.video === " + Json(second.string()).dump() +
                              " && window.__editor.store.state.phase.value === 'ready'",
                          30s));
    reveal("cards.motion.title");
    const std::string cards = page_text("[data-ui-id=\"cards.panel\"]");
    EXPECT_EQ(cards.find("The card was added"), std::string::npos) << cards;
    EXPECT_NE(cards.find("No cards yet."), std::string::npos) << cards;
    EXPECT_EQ(eval("document.querySelector('[data-ui-id=\"cards.motion.title\"]').value"), Json("")) << cards;
    EXPECT_TRUE(screenshot(shots() / "cards-after-another-video.png"));
    reveal("sound.silence.detect");
    EXPECT_TRUE(eval("!document.querySelector('[data-ui-id=\"sound.silence.found\"]')").value_or(Json(false)) == true)
        << page_text("[data-ui-id=\"sound.panel\"]");
}

}  // namespace
