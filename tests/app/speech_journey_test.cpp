// A person's journey through speech in the real program, on this machine's own engines:
// the home window's AI tab set to a model server on this computer (a local HTTPS stand-in
// on 127.0.0.1) by its own controls; a screen recording with the system sound, while
// espeak-ng speaks into the sound server's speakers; captions from that speech by the
// basic recogniser; a cut; the director run from its panel to narration voiced by the
// system voice; the export with the voice under the captions. The model answers in
// seconds of the finished film, as the prompts ask: each line is heard in the export at the
// film second it was given. Once in English, once in Chinese; screenshots of the AI and
// Voice tabs, the captions and director panels.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "model_standin.h"
#include "page_program.h"
#include "platform/process.h"
#include "program_sandbox.h"
#include "support/regex.h"
#include "support/sound_server.h"
#include "test_support.h"
#include "util/json.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool run(const std::string& program, const std::vector<std::string>& args, const std::string& pulse = {}) {
    platform::Command c(program, args);
    if (!pulse.empty()) c.env = {{"PULSE_SERVER", pulse}};
    c.stdout_mode = platform::Stdio::Null;
    platform::WaitOptions w;
    w.timeout = 60s;
    auto out = platform::run_to_completion(c, w);
    return out && out->status.code == 0;
}

// A stretch of a file's sound, mono at `rate` samples a second.
std::vector<float> samples(const std::string& file, double from, double length, int rate) {
    std::vector<std::string> args = {"-v", "error"};
    if (from > 0) args.insert(args.end(), {"-ss", std::to_string(from)});
    args.insert(args.end(), {"-i", file, "-t", std::to_string(length), "-vn", "-ac", "1", "-ar", std::to_string(rate), "-f", "f32le", "pipe:1"});
    platform::Command c("ffmpeg", args);
    platform::WaitOptions w;
    w.timeout = 60s;
    auto out = platform::run_to_completion(c, w);
    std::vector<float> v;
    if (!out || out->status.code != 0) return v;
    v.resize(out->stdout_bytes.size() / sizeof(float));
    std::memcpy(v.data(), out->stdout_bytes.data(), v.size() * sizeof(float));
    return v;
}

// Where a take is heard in a film, searched for within `slack` seconds of `at`: the film
// second where the take matches best and how well (normalised cross-correlation, 0 to 1).
std::pair<double, double> heard_at(const std::string& film, const std::string& take, double at, double slack) {
    constexpr int kRate = 8000;
    const std::vector<float> probe = samples(take, 0, 1.5, kRate);
    const double from = std::max(0.0, at - slack);
    const std::vector<float> hay = samples(film, from, 2 * slack + 1.6, kRate);
    if (probe.size() < kRate / 2 || hay.size() < probe.size()) return {-1, 0};
    double pp = 0;
    for (float x : probe) pp += double(x) * x;
    double best = 0, best_lag = -1;
    for (std::size_t lag = 0; lag + probe.size() <= hay.size(); ++lag) {
        double xy = 0, hh = 0;
        for (std::size_t i = 0; i < probe.size(); ++i) {
            xy += double(probe[i]) * hay[lag + i];
            hh += double(hay[lag + i]) * hay[lag + i];
        }
        const double r = hh > 0 && pp > 0 ? xy / std::sqrt(hh * pp) : 0;
        if (r > best) best = r, best_lag = double(lag) / kRate;
    }
    return {from + best_lag, best};
}

// How much the bottom fifth of two frames differs (0 to 255, the mean of the grey values).
double bottom_difference(const std::string& a, double ta, const std::string& b, double tb) {
    auto grab = [](const std::string& video, double t) {
        platform::Command c("ffmpeg", {"-v", "error", "-ss", std::to_string(t), "-i", video, "-frames:v", "1", "-vf",
                                       "scale=640:360,crop=iw:ih*0.2:0:ih*0.78,format=gray", "-f", "rawvideo", "pipe:1"});
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(c, w);
        return out && out->status.code == 0 ? out->stdout_bytes : std::string();
    };
    const std::string x = grab(a, ta), y = grab(b, tb);
    if (x.empty() || x.size() != y.size()) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += std::abs(int(static_cast<unsigned char>(x[i])) - int(static_cast<unsigned char>(y[i])));
    return sum / static_cast<double>(x.size());
}

struct Language {
    const char* setting;
    const char* lang;  // the pages' <html lang>
    const char* name;
};
void PrintTo(const Language& l, std::ostream* os) { *os << l.setting; }

class SpeechJourney : public test::EditorPageProgram, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        EditorPageProgram::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(platform::find_program_on_path("espeak-ng")) << "scripts/setup installs espeak-ng";
        ASSERT_TRUE(sound.start(box.root / "pulse")) << "no PulseAudio sound server";
        box.extra_env.emplace_back("PULSE_SERVER", sound.server());
        box.extra_env.emplace_back("VELKARO_TEST_CA_FILE", llm.cert.string());
        llm.http().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string prompt = test::chat_prompt(req);
            {
                std::lock_guard lock(mu);
                prompts.push_back(prompt);
            }
            Json reply = {{"id", "c1"}, {"object", "chat.completion"}, {"model", "standin-1"},
                          {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer(prompt)}}}, {"finish_reason", "stop"}}})},
                          {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}}}};
            res.set_content(reply.dump(), "application/json");
        });
        llm.start();
    }
    void TearDown() override {
        EditorPageProgram::TearDown();
        llm.stop();
    }

    // The model's answers by what the prompt asks, in seconds of the finished film as the
    // prompts ask: the last line ends where the film the prompt names ends. The narration
    // in the film's language. The last line keeps well over the shortest room a line may
    // have however long the recording of the speech comes out (6.7-8 s of film): in less,
    // a line the voice does not fit is rightly joined to the one before it.
    std::string answer(const std::string& prompt) const {
        const bool zh = std::string(GetParam().lang) == "zh-CN";
        if (prompt.find("planning the narration") != std::string::npos)
            return zh ? R"({"chosen":{"throughline":"一次简短的参观","chapters":[{"t0":0,"t1":20,"title":"全部"}]}})"
                      : R"({"chosen":{"throughline":"a short tour","chapters":[{"t0":0,"t1":20,"title":"All of it"}]}})";
        if (prompt.find("Find the opening hook") != std::string::npos)
            return zh ? R"({"at": 1, "line": "看这里。", "why": "start"})" : R"({"at": 1, "line": "Look here.", "why": "start"})";
        if (prompt.find("opening line") != std::string::npos) return zh ? "先看这里。" : "Look here first.";
        if (prompt.find("Review this") != std::string::npos || prompt.find("too long for their time slots") != std::string::npos) return "[]";
        static const Regex kRuns = velkaro::test::regex(R"(The finished video runs ([0-9]+(\.[0-9]+)?) seconds)");
        const auto runs = kRuns.find(prompt);
        const std::string end = runs ? std::string(*runs->group(1)) : "8.0";
        return zh ? R"([{"tStart": 0.5, "tEnd": 3.5, "narration": "这是我们的桌面。"}, {"tStart": 4.0, "tEnd": )" + end + R"(, "narration": "我们打开设置看看。"}])"
                  : R"([{"tStart": 0.5, "tEnd": 3.5, "narration": "This is our desktop."}, {"tStart": 4.0, "tEnd": )" + end + R"(, "narration": "Now we open the settings."}])";
    }

    void show_tab(const std::string& tab) {
        ASSERT_TRUE(PageProgram::eval("settings", "window.__home.show(" + Json(tab).dump() + "); 1"));
        ASSERT_TRUE(PageProgram::wait_page("settings", "document.querySelector('.tab-panel').dataset.panel === " + Json(tab).dump()));
    }
    // Types into a field of the home window as a person does: a click, the old text
    // selected, the new typed, Tab to leave it.
    // (Tried again when the click lands while the form still moves.)
    void type_into(const std::string& selector, const std::string& text) {
        const std::string field = "document.querySelector(" + Json(selector).dump() + ")";
        for (int attempt = 0; attempt < 3; ++attempt) {
            click("settings", selector);
            if (!PageProgram::wait_page("settings", "document.activeElement === " + field, 5s)) continue;
            xdotool({"key", "ctrl+a"});
            xdotool({"type", "--delay", "15", text});
            if (!PageProgram::wait_page("settings", field + ".value === " + Json(text).dump(), 5s)) continue;
            xdotool({"key", "Tab"});
            return;
        }
        FAIL() << "could not type into " << selector;
    }
    void click_control(const std::string& id) {
        const std::string q = "document.querySelector('[data-ui-id=\"" + id + "\"]')";
        ASSERT_TRUE(wait_page("!!" + q, 20s)) << id;
        // A control on an inspector tab that is not showing: its tab first, as a person does.
        reveal(id);
        ASSERT_TRUE(eval(q + ".getClientRects().length > 0").value_or(Json(false)) == true) << id << " is not on screen";
        ASSERT_TRUE(eval(q + ".scrollIntoView({block: 'center'}) || true"));
        std::this_thread::sleep_for(300ms);
        auto where = eval("(() => { const r = " + q + ".getBoundingClientRect(); return {x: window.screenX + r.left + r.width / 2, y: window.screenY + r.top + r.height / 2}; })()");
        ASSERT_TRUE(where) << where.error().message;
        xdotool({"mousemove", std::to_string(static_cast<int>((*where)["x"].get<double>())),
                 std::to_string(static_cast<int>((*where)["y"].get<double>())), "sleep", "0.2", "click", "1"});
    }
    std::string all_prompts() {
        std::lock_guard lock(mu);
        std::string out;
        for (const auto& p : prompts) out += p + "\n----\n";
        return out;
    }

    test::SoundServer sound;
    test::ModelStandin llm;
    std::mutex mu;
    std::vector<std::string> prompts;
};

const std::string kLines = "window.__editor.model().doc.narration.lines";

TEST_P(SpeechJourney, CaptionsAndVoicedNarrationFromTheWindowsWithThisMachinesEngines) {
    const Language language = GetParam();
    const fs::path shots = this->shots();
    fs::create_directories(shots);
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json") << Json{{"language", language.setting}}.dump();
    program = box.start({}, "settings", 30s);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(PageProgram::wait_page("settings", "!!window.__home && document.documentElement.lang === " + Json(language.lang).dump(), 60s));

    // The AI tab: a model server on this computer, set with its own controls.
    show_tab("ai");
    ASSERT_TRUE(PageProgram::eval("settings", "(() => { const s = document.getElementById('ai-provider'); s.value = 'local'; "
                                             "s.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    ASSERT_TRUE(PageProgram::wait_page("settings", "document.getElementById('ai-provider').value === 'local'"));
    type_into("#ai-base-url", llm.base() + "/v1");
    type_into("#ai-model", "standin-1");
    const std::string saved = "window.__VELKARO__.invoke('get_saved_settings').then((s) => { window.__saved = s.aiModel; })";
    ASSERT_TRUE(PageProgram::wait_page("settings", "(" + saved + ", window.__saved && window.__saved.model === 'standin-1' && window.__saved.provider === 'local' && "
                                                   "window.__saved.baseUrl === " + Json(llm.base() + "/v1").dump() + ")", 20s))
        << test::slurp(box.app_dir() / "settings.json");
    // The tab says what is saved.
    ASSERT_TRUE(PageProgram::wait_page("settings", "document.getElementById('ai-state').textContent.includes('standin-1')", 10s));
    EXPECT_TRUE(PageProgram::screenshot("settings", shots / (std::string("ai-tab-") + language.name + ".png")));

    // The Voice tab names the engines of this machine.
    show_tab("voice");
    ASSERT_TRUE(PageProgram::wait_page("settings", "document.getElementById('voice-engine')?.dataset.engine === 'system' && "
                                                   "document.getElementById('asr-engine')?.dataset.engine === 'basic'", 20s))
        << PageProgram::eval("settings", "document.getElementById('settings-form').innerText").value_or(Json()).dump();
    EXPECT_TRUE(PageProgram::screenshot("settings", shots / (std::string("voice-tab-") + language.name + ".png")));
    ASSERT_TRUE(PageProgram::eval("settings", "document.getElementById('asr-engine').scrollIntoView({block: 'start'}) || true"));
    EXPECT_TRUE(PageProgram::screenshot("settings", shots / (std::string("voice-tab-asr-") + language.name + ".png")));

    // A recording with the system sound while speech plays on the speakers.
    show_tab("recording");
    ASSERT_TRUE(PageProgram::eval("settings", "(() => { const s = document.getElementById('systemAudioDevice'); s.value = '__auto__'; "
                                             "s.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    const fs::path speech = box.root / "speech.wav";
    ASSERT_TRUE(run("espeak-ng", {"-v", "en-us", "-s", "150", "-w", speech.string(),
                                  "Hello and welcome. Today we open the settings and look at the record button."}));
    ASSERT_TRUE(PageProgram::wait_page("settings", "!document.getElementById('record').disabled"));
    ASSERT_TRUE(PageProgram::eval("settings", "document.getElementById('record').scrollIntoView({block: 'center'}) || true"));
    click("settings", "#record");
    ASSERT_TRUE(PageProgram::wait_page("settings", "!document.getElementById('stop').disabled", 60s));
    std::this_thread::sleep_for(1s);
    // A word typed while recording (the input log keeps its keys, no text field is read here).
    xdotool({"type", "--delay", "60", "hello"});
    ASSERT_TRUE(run("paplay", {"--device=velkaro_speakers", speech.string()}, sound.server()));
    std::this_thread::sleep_for(1500ms);
    click("settings", "#stop");
    ASSERT_TRUE(PageProgram::wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s));
    const auto path = PageProgram::eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    const std::string recording = path->get<std::string>();

    // The editor on the recording; captions from its speech with the basic recogniser.
    ASSERT_TRUE(call("settings", "stop_and_export_zoom",
                     Json{{"videoPath", recording}, {"mouseLogPath", ""}, {"compositeCursor", true}, {"offsetMs", 0}}));
    ASSERT_TRUE(wait_page("!!window.__editor && !!window.__editor.model() && window.__editor.model().doc.duration > 5 && "
                          "!!document.querySelector('[data-ui-id=\"captions.panel\"]')", 90s)) << box.log();
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'camera_set', mode: 'off'}]).rejected.length === 0"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"captions.recogniser\"]')?.dataset.engine === 'basic'", 20s));
    // With "Detect" chosen the panel says the basic recogniser cannot detect a language.
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"captions.noDetect\"]')", 10s));
    const std::string no_detect =
        eval("document.querySelector('[data-ui-id=\"captions.noDetect\"]').textContent").value_or(Json("")).get<std::string>();
    EXPECT_NE(no_detect.find(language.lang == std::string("zh-CN") ? "无法自动识别语言" : "cannot detect the language"), std::string::npos)
        << no_detect;
    click_control("captions.transcribe");
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length > 0", 120s))
        << eval("document.querySelector('[data-ui-id=\"captions.panel\"]').innerText").value_or(Json("?")) << box.log();
    EXPECT_TRUE(screenshot(shots / (std::string("captions-") + language.name + ".png")));

    // Two cuts, one in the speech and the second after it: the prompts must describe the
    // film after them, on its own clock.
    const double duration = model("m.doc.duration").get<double>();
    const double cut_from = duration - 1.5, cut_to = duration - 0.5;
    const double mid_from = 2.5, mid_to = 3.3;
    ASSERT_GT(cut_from, mid_to + 1.0) << duration;
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'del_range', start: " + std::to_string(cut_from) + ", end: " + std::to_string(cut_to) +
                     "}, {op: 'del_range', start: " + std::to_string(mid_from) + ", end: " + std::to_string(mid_to) + "}]).rejected.length === 0"));
    const double film = model("m.map().outputDuration").get<double>();
    EXPECT_NEAR(film, duration - 1.0 - (mid_to - mid_from), 0.05);

    // The director from its panel, with a Chinese-engine voice chosen that has no bundle
    // here: the written lines stay, unvoiced, with the reason in the interface's language.
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"director.run\"]') && !document.querySelector('[data-ui-id=\"director.run\"]').disabled", 30s))
        << eval("document.querySelector('.dir-model')?.textContent").value_or(Json()).dump();
    ASSERT_TRUE(eval("document.querySelector('.dir-model').textContent.includes('standin-1')").value_or(Json(false)) == true);
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'set_narration_voice', voice: {engine: 'qwen', voice: 'vivian'}}]).rejected.length === 0"));
    click_control("director.run");
    ASSERT_TRUE(wait_page(kLines + ".length === 2 && " + kLines + ".every((l) => !l.take && !!l.voiceError)", 180s))
        << eval("JSON.stringify(window.__editor.model().doc.narration.lines)").value_or(Json()).dump()
        << eval("document.querySelector('[data-ui-id=\"director.panel\"]').innerText").value_or(Json()).dump() << box.log();
    // The lines lie on the recording where the film plays the seconds the model gave:
    // none inside a cut, the second after the cut in the speech, the last to the film's end.
    const Json placed = model("m.doc.narration.lines.map((l) => ({film: m.map().toOutput(l.tStart), filmEnd: m.map().toOutput(l.tEnd), kept: m.map().isKept(l.tStart), t: l.tStart}))");
    ASSERT_EQ(placed.size(), 2u) << placed.dump();
    EXPECT_NEAR(placed[0]["film"].get<double>(), 0.5, 0.01) << placed.dump();
    EXPECT_NEAR(placed[1]["film"].get<double>(), 4.0, 0.01) << placed.dump();
    EXPECT_NEAR(placed[1]["t"].get<double>(), 4.0 + (mid_to - mid_from), 0.01) << placed.dump();
    EXPECT_NEAR(placed[1]["filmEnd"].get<double>(), film, 0.06) << placed.dump();
    for (const auto& l : placed) EXPECT_TRUE(l["kept"].get<bool>()) << placed.dump();
    const std::string why = eval("document.querySelector('.dir-line-error').textContent").value_or(Json("")).get<std::string>();
    EXPECT_NE(why.find(language.lang == std::string("zh-CN") ? "中文音色需要它的引擎包" : "The Chinese voices need their engine bundle"), std::string::npos) << why;
    ASSERT_TRUE(eval("document.querySelector('.dir-lines').scrollIntoView({block: 'start'}) || true"));
    EXPECT_TRUE(screenshot(shots / (std::string("director-unvoiced-") + language.name + ".png")));
    // The local voice chosen again; "Voice again" voices both lines with the system voice.
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'set_narration_voice', voice: null}]).rejected.length === 0"));
    click_control("director.voiceAgain");
    ASSERT_TRUE(wait_page(kLines + ".length === 2 && " + kLines + ".every((l) => !!l.take && !l.voiceError)", 60s))
        << eval("JSON.stringify(window.__editor.model().doc.narration.lines)").value_or(Json()).dump() << box.log();
    ASSERT_TRUE(eval("document.querySelector('.dir-model').scrollIntoView({block: 'start'}) || true"));
    EXPECT_TRUE(screenshot(shots / (std::string("director-") + language.name + ".png")));
    const std::string sent = all_prompts();
    // Every prompt that names the film's length gives the one after the cut; the cut is in
    // the timeline; a desktop recording is not called a game.
    char film_text[32];
    std::snprintf(film_text, sizeof film_text, "%.1f", film);
    const Regex seconds = velkaro::test::regex(R"(([0-9]+(\.[0-9])?)-second)");
    for (const auto& length : velkaro::test::captures(seconds, sent)) EXPECT_EQ(length, film_text) << sent;
    // Every time the timelines of the prompts give lies on the film; the cuts are its seams.
    const Regex at_time = velkaro::test::regex(R"re("(t|at)":([0-9]+(\.[0-9]+)?))re");
    for (const auto& m : at_time.find_all(sent)) EXPECT_LE(std::stod(std::string(*m.group(2))), film + 0.05) << m.text();
    char seam[64];
    std::snprintf(seam, sizeof seam, "\"cuts\":[{\"at\":%g,", std::round(mid_from * 1000) / 1000);
    EXPECT_NE(sent.find(seam), std::string::npos) << seam << "\n" << sent;
    EXPECT_EQ(sent.find("game recording"), std::string::npos) << sent;
    // The recording's own speech reaches the model (its captions, on the film), and a
    // desktop recording gets no game wording or game keys.
    const std::string first_words = model("m.doc.subtitles.find((c) => m.map().isKept(c.start) && c.text.trim()).text.trim()").get<std::string>();
    EXPECT_NE(sent.find("\"speech\":[{"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"type\":\"typed\",\"text\":\"hello\""), std::string::npos) << sent;
    EXPECT_NE(sent.find(Json(first_words).dump()), std::string::npos) << first_words << "\n" << sent;
    for (const char* game : {"Key game events", "version of the game", "\"gameEvents\"", "\"turnins\"", "\"counters\""})
        EXPECT_EQ(sent.find(game), std::string::npos) << game << "\n" << sent;
    EXPECT_NE(sent.find(language.lang == std::string("zh-CN") ? "Chinese" : "English"), std::string::npos);

    // The export: the voice takes mixed in, the captions drawn over the picture. The
    // recording's own sound is turned off for it, so that each take is found in the film's
    // sound whatever the levels of the mix.
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'set_volume', start: 0, end: " + std::to_string(duration) + ", gain: 0}]).rejected.length === 0"));
    click_control("export.start");
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 20s));
    click_control("export.go");
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << eval("JSON.stringify(window.__editor.store.state.exportJob.value)").value_or(Json()).dump();
    const std::string out = eval("window.__editor.store.state.exportJob.value.path").value_or(Json("")).get<std::string>();
    // The log file is written out once a second: the line may follow the state by that much.
    EXPECT_TRUE(box.wait_for_log("Voiceover mixed: 2 takes")) << box.log();
    const double cue = model("(m.doc.subtitles[0].start + m.doc.subtitles[0].end) / 2").get<double>();
    EXPECT_GT(bottom_difference(recording, cue, out, model("m.map().toOutput(" + std::to_string(cue) + ")").get<double>()), 1.0)
        << "no captions drawn in the export";
    // Each take is heard in the film at the film second the model gave its line.
    const Json takes = model("m.doc.narration.lines.map((l) => ({path: l.take.path, film: m.map().toOutput(l.tStart)}))");
    for (const auto& t : takes) {
        const auto [at, match] = heard_at(out, t["path"].get<std::string>(), t["film"].get<double>(), 1.0);
        EXPECT_GT(match, 0.5) << t.dump() << " is not heard near its time (best " << at << " s)";
        EXPECT_NEAR(at, t["film"].get<double>(), 0.15) << t.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SpeechJourney,
                         ::testing::Values(Language{"en", "en", "en"}, Language{"zh-CN", "zh-CN", "zh"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
