// The editor as a person uses it from one session to the next, in the real program under a
// private X server with its own sound server: a voice-over recorded from the microphone
// chosen in the home window.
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

}  // namespace
