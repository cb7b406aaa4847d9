// The AI director in the real program under a private X server: the editor's director
// panel run with a real click, the text model answered by a local HTTPS stand-in on
// 127.0.0.1 (through the pages' HTTP fetch), speech by the engine stand-in; the voiced
// lines land on the narration track and the export mixes their takes. A cancel in the
// middle leaves the project as it was. Screenshots of the panel in both languages go to
// the test folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "export/test_media.h"
#include "mcp_call.h"
#include "model_standin.h"
#include "page_program.h"
#include "platform/process.h"
#include "program_sandbox.h"
#include "support/regex.h"
#include "test_support.h"
#include "util/json.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* kKey = "sk-standin-0123456789abcdef";

// Recorded replies by a phrase of the prompt; the last one answers every writer prompt.
struct Reply {
    const char* match;
    std::string text;
};
const std::vector<Reply>& replies() {
    static const std::vector<Reply> r = {
        {"planning the narration", R"({"chosen":{"throughline":"a calm demo","chapters":[{"t0":0,"t1":12,"title":"All of it"}]}})"},
        {"Find the opening hook", R"({"at": 3, "line": "Watch the corner.", "why": "motion"})"},
        {"opening line", "A quiet start on a test picture."},
        {"Review this", "[]"},
        {"too long for their time slots", "[]"},
        {"", R"([{"tStart": 1.0, "tEnd": 5.0, "narration": "The picture settles and the tone holds."}, {"tStart": 6.0, "tEnd": 10.5, "narration": "Colours sweep across the frame."}])"},
    };
    return r;
}

class DirectorProgram : public test::EditorPageProgram {
protected:
    void SetUp() override {
        EditorPageProgram::SetUp();
        if (HasFatalFailure()) return;
        box.extra_env.emplace_back("VELKARO_TEST_CA_FILE", model.cert.string());
        model.http().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string prompt = test::chat_prompt(req);
            {
                std::lock_guard lock(mu);
                prompts.push_back(prompt);
                auth.push_back(req.get_header_value("Authorization"));
            }
            if (hold.load()) {
                while (hold.load()) std::this_thread::sleep_for(20ms);
            }
            std::string text;
            bool answered = false;
            {
                std::lock_guard lock(mu);
                for (const auto& r : first)
                    if (prompt.find(r.match) != std::string::npos) {
                        text = r.text;
                        answered = true;
                        break;
                    }
            }
            if (!answered)
            for (const auto& r : replies())
                if (prompt.find(r.match) != std::string::npos) {
                    text = r.text;
                    break;
                }
            // The streamed form, as the provider documents it.
            std::string sse;
            const Json head = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"model", "standin-1"}};
            Json chunk = head;
            chunk["choices"] = Json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}});
            sse += "data: " + chunk.dump() + "\n\n";
            chunk["choices"] = Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}});
            sse += "data: " + chunk.dump() + "\n\n";
            Json usage = head;
            usage["choices"] = Json::array();
            usage["usage"] = {{"prompt_tokens", static_cast<int>(prompt.size() / 4)}, {"completion_tokens", static_cast<int>(text.size() / 4)}};
            sse += "data: " + usage.dump() + "\n\ndata: [DONE]\n\n";
            res.set_content(sse, "text/event-stream");
        });
        model.start();
    }
    void TearDown() override {
        hold = false;
        EditorPageProgram::TearDown();
        model.stop();
    }

    void install_speech() {
        const fs::path tts = box.app_dir() / "tts";
        fs::create_directories(tts / "bin");
        fs::copy_file(fs::path(VELKARO_BINARY_DIR) / "speech-standins" / "sherpa-onnx-offline-tts", tts / "bin" / "sherpa-onnx-offline-tts",
                      fs::copy_options::overwrite_existing);
        const fs::path m = tts / "kokoro-multi-lang-v1_0";
        fs::create_directories(m / "espeak-ng-data");
        fs::create_directories(m / "dict");
        for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt", "number-zh.fst",
                              "date-zh.fst", "phone-zh.fst"})
            std::ofstream(m / f) << "x";
    }

    void start_program(const Json& extra = Json::object()) {
        fs::create_directories(box.app_dir());
        install_speech();
        Json settings = {{"language", "en"},
                         {"apiKey", kKey},
                         {"aiModel", {{"provider", "openai"}, {"baseUrl", model.base() + "/v1"}, {"model", "standin-1"}}}};
        settings.update(extra);
        std::ofstream(box.app_dir() / "settings.json") << settings.dump();
        program = box.start({}, "settings", 30s);
        ASSERT_FALSE(HasFailure()) << "the program did not start or its settings window never came";
    }

    // Pointer input; tried again once or twice when a busy machine makes xdotool miss.
    void xdotool(const std::vector<std::string>& args) {
        std::string why;
        for (int i = 0; i < 3; ++i) {
            auto cmd = box.command("xdotool", args);
            platform::WaitOptions w;
            w.timeout = 10s;
            auto out = platform::run_to_completion(cmd, w);
            if (out && out->status.code == 0) return;
            why = out ? out->stderr_text() : std::string("xdotool did not run");
            std::this_thread::sleep_for(300ms);
        }
        FAIL() << why;
    }
    void click_control(const std::string& id) {
        ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"" + id + "\"]')", 20s)) << id;
        reveal(id);
        ASSERT_TRUE(eval("document.querySelector('[data-ui-id=\"" + id + "\"]').scrollIntoView({block: 'center'}) || true"));
        auto where = eval("(() => { const r = document.querySelector('[data-ui-id=\"" + id +
                          "\"]').getBoundingClientRect(); return {x: window.screenX + r.left + r.width / 2, y: window.screenY + r.top + r.height / 2}; })()");
        ASSERT_TRUE(where) << where.error().message;
        // No --sync: a move to where the pointer already is (a button that took the place
        // of the one clicked before) would wait forever.
        xdotool({"mousemove", std::to_string(static_cast<int>((*where)["x"].get<double>())),
                 std::to_string(static_cast<int>((*where)["y"].get<double>())), "sleep", "0.2", "click", "1"});
    }
    // Clicks a control until the page shows what the click should bring (a click that
    // lands while the panel is still laying out is tried again).
    bool click_until(const std::string& id, const std::string& script, int tries = 3) {
        for (int i = 0; i < tries; ++i) {
            click_control(id);
            if (wait_page(script, 15s)) return true;
        }
        return false;
    }
    fs::path make_recording() { return make_clip("demo.mp4", 12, "960x540"); }

    // False when this build's editor page has no edit model with plug-ins.
    bool open_editor(const fs::path& video) {
        EXPECT_TRUE(hand_to_editor(video));
        if (!wait_page("!!window.__editor", 90s)) return false;
        EXPECT_TRUE(wait_page("!!window.__editor.model() && window.__editor.model().doc.duration > 11", 90s)) << box.log();
        return true;
    }

    std::size_t prompt_count() {
        std::lock_guard lock(mu);
        return prompts.size();
    }

    test::ModelStandin model;
    std::mutex mu;
    std::vector<std::string> prompts, auth;
    std::vector<Reply> first;  // a test's own replies, asked before the recorded ones
    std::atomic<bool> hold{false};
};

const std::string kLines = "window.__editor.model().doc.narration.lines";

// One MCP tool call on the program's endpoint: {isError, text, data}.
Json tool(const std::string& name, const Json& args) { return test::mcp_tool(name, args, 240); }

TEST_F(DirectorProgram, APanelRunPutsVoicedLinesOnTheTimelineAndTheExportMixesThem) {
    start_program();
    if (!open_editor(make_recording())) GTEST_SKIP() << "this build's editor page has no edit model to plug the director into";
    if (!wait_page("!!document.querySelector('[data-ui-id=\"director.run\"]')", 20s))
        GTEST_SKIP() << "this editor build does not load the director plug-in";
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"director.run\"]').disabled", 20s));

    // A cancel while the model is asked: the project keeps no narration.
    hold = true;
    ASSERT_TRUE(click_until("director.run", "!!document.querySelector('[data-ui-id=\"director.cancel\"]')"));
    for (int i = 0; i < 300 && prompt_count() == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GT(prompt_count(), 0u) << box.log();
    ASSERT_TRUE(click_until("director.cancel", "!!document.querySelector('[data-ui-id=\"director.run\"]')"));
    hold = false;
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"director.run\"]')", 30s));
    EXPECT_EQ(eval(kLines + ".length"), Json(0));

    // The whole run: drafted, checked, fitted and voiced, on the narration track.
    click_control("director.run");
    ASSERT_TRUE(wait_page(kLines + ".length >= 1 && " + kLines + ".every((l) => !!l.take)", 180s))
        << eval("JSON.stringify([...document.querySelectorAll('.dir-step')].map((e) => e.innerText))").value_or(Json()).dump() << box.log();
    EXPECT_TRUE(wait_page("document.querySelectorAll('.tl-nline.voiced').length === " + kLines + ".length", 10s));
    EXPECT_TRUE(wait_page("document.querySelectorAll('.dir-line').length === " + kLines + ".length", 10s));
    {
        std::lock_guard lock(mu);
        EXPECT_GE(prompts.size(), 5u);
        for (const auto& a : auth) EXPECT_EQ(a, std::string("Bearer ") + kKey);
    }
    EXPECT_EQ(box.log().find(kKey), std::string::npos) << "the key reached the log";

    const fs::path shots = fs::path(VELKARO_BINARY_DIR) / "test-screens" / "director";
    fs::create_directories(shots);
    EXPECT_TRUE(screenshot(shots / "director-en.png"));
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"language", "zh-CN"}}}}));
    EXPECT_TRUE(wait_page("document.documentElement.lang === 'zh-CN'", 10s));
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"director.run\"]').innerText.includes('撰写')", 10s))
        << eval("document.querySelector('[data-ui-id=\"director.run\"]').innerText").value_or(Json()).dump();
    EXPECT_TRUE(screenshot(shots / "director-zh.png"));
    EXPECT_EQ(eval("window.__editor.missing().filter((k) => k.startsWith('director.')).length"), Json(0));
    // The notes the run left on the page are read in Chinese too.
    EXPECT_EQ(eval("[...document.querySelectorAll('.toast-text')].map((e) => e.innerText).filter((s) => !/[\\u4e00-\\u9fff]/.test(s))").value_or(Json()), Json::array());

    // The export mixes every take.
    const auto n = eval(kLines + ".length").value_or(Json(0)).get<int>();
    ASSERT_TRUE(click_until("export.start", "!!document.querySelector('[data-ui-id=\"export.go\"]')"));
    ASSERT_TRUE(click_until("export.go", "window.__editor.store.state.exportJob.value.state !== 'idle'"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s)) << box.log();
    // The log file is written out once a second: the line may follow the state by that much.
    EXPECT_TRUE(box.wait_for_log("Voiceover mixed: " + std::to_string(n) + " takes")) << box.log();
}

// A writer's answer cut off in the middle of a line (the stream ended there) is refused
// with that reason and asked for once more, not mended into a half sentence that is then
// spoken; the second answer, whole, is the narration.
TEST_F(DirectorProgram, AWritersAnswerCutOffInTheMiddleOfALineIsAskedForAgainNotSpokenHalf) {
    start_program();
    if (!open_editor(make_recording())) GTEST_SKIP() << "this build's editor page has no edit model to plug the director into";
    if (!wait_page("!!document.querySelector('[data-ui-id=\"director.draft\"]')", 20s))
        GTEST_SKIP() << "this editor build does not load the director plug-in";
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"director.draft\"]').disabled", 20s));
    struct Case {
        const char* what;
        std::string first;  // the writer's first answer; the second is whole
        bool refused;       // asked for again with the reason
    };
    const std::string whole = R"([{"tStart": 1.0, "tEnd": 5.0, "narration": "The picture settles and the tone holds."}])";
    const std::vector<Case> cases{
        {"cut inside the only line", R"([{"tStart": 1.0, "tEnd": 5.0, "narration": "The picture settles and the to)", true},
        {"cut after a whole line, inside the next", R"([{"tStart": 1.0, "tEnd": 5.0, "narration": "The picture settles and the tone holds."}, {"tStart": 6.0, "tEnd": 10.0, "narration": "Colours swe)", false},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mu);
            prompts.clear();
            first = {{"planning the narration", replies()[0].text}, {"Find the opening hook", replies()[1].text},
                     {"opening line", replies()[2].text}, {"Review this", "[]"}, {"too long for their time slots", "[]"},
                     {"the answer stops in the middle", whole}, {"", c.first}};
        }
        ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"director.draft\"]').disabled", 60s)) << c.what;
        click_control("director.draft");
        // The run has reached its review (after the writer) and ended.
        const auto reviewed = [&] {
            std::lock_guard lock(mu);
            return std::any_of(prompts.begin(), prompts.end(), [](const std::string& p) { return p.find("Review this") != std::string::npos; });
        };
        for (int i = 0; i < 1200 && !reviewed(); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(wait_page(kLines + ".length >= 1 && !!document.querySelector('[data-ui-id=\"director.draft\"]')", 120s))
            << c.what << eval("JSON.stringify([...document.querySelectorAll('.dir-step')].map((e) => e.innerText))").value_or(Json()).dump();
        const Json texts = eval(kLines + ".map((l) => l.text)").value_or(Json());
        for (const auto& t : texts) {
            EXPECT_NE(t.get<std::string>(), "The picture settles and the to") << c.what;
            EXPECT_NE(t.get<std::string>(), "Colours swe") << c.what;
        }
        EXPECT_TRUE(std::find(texts.begin(), texts.end(), Json("The picture settles and the tone holds.")) != texts.end())
            << c.what << " " << texts.dump();
        std::lock_guard lock(mu);
        const bool asked_again = std::any_of(prompts.begin(), prompts.end(), [](const std::string& p) {
            return p.find("the answer stops in the middle") != std::string::npos;
        });
        EXPECT_EQ(asked_again, c.refused) << c.what;
    }
}

// The words of Latin letters of the director panel as the person reads it, but for what
// is no English of the panel's: the model's name and address, file paths, the prompts and
// replies kept for inspection, the lines' own text and the settings tab's name ("AI").
const char* kPanelWords = R"JS((() => {
  const panel = document.querySelector('[data-ui-id="director.panel"]');
  if (!panel) return ['(no panel)'];
  const words = [];
  const walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || el.closest('pre, textarea, select, input, code, .dir-model') || el.getClientRects().length === 0) continue;
    const text = n.textContent.replace(/\S*[\\/]\S*/g, ' ').replace(/127\.0\.0\.1:\d+/g, ' ');
    words.push(...(text.match(/[A-Za-z]{2,}/g) || []).filter((w) => w !== 'AI'));
  }
  return words;
})())JS";

TEST_F(DirectorProgram, TheChineseInterfaceTellsTheWaitTheLimitAndEveryStepInChinese) {
    start_program({{"language", "zh-CN"}});
    // The time limit set in Settings ▸ AI with its own field.
    ASSERT_TRUE(PageProgram::wait_page("settings", "!!window.__home", 60s));
    ASSERT_TRUE(PageProgram::eval("settings", "window.__home.show('ai'); 1"));
    ASSERT_TRUE(PageProgram::wait_page("settings", "!!document.getElementById('ai-time-limit')", 20s));
    ASSERT_TRUE(PageProgram::eval("settings", "(() => { const f = document.getElementById('ai-time-limit'); f.value = '10'; "
                                             "f.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    const std::string saved = "window.__VELKARO__.invoke('get_saved_settings').then((s) => { window.__saved = s.aiModel; })";
    ASSERT_TRUE(PageProgram::wait_page("settings", "(" + saved + ", window.__saved && window.__saved.timeoutSec === 10)", 20s))
        << test::slurp(box.app_dir() / "settings.json");
    if (!open_editor(make_recording())) GTEST_SKIP() << "this build's editor page has no edit model to plug the director into";
    if (!wait_page("!!document.querySelector('[data-ui-id=\"director.run\"]')", 20s))
        GTEST_SKIP() << "this editor build does not load the director plug-in";
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"director.run\"]').disabled", 20s));
    const fs::path shots = fs::path(VELKARO_BINARY_DIR) / "test-screens" / "director";
    fs::create_directories(shots);

    // A model that never answers: the step says it waits as soon as it asks, and stops at
    // the limit with a plain sentence.
    hold = true;
    ASSERT_TRUE(click_until("director.run", "!!document.querySelector('[data-ui-id=\"director.cancel\"]')"));
    for (int i = 0; i < 1200 && prompt_count() == 0; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_GT(prompt_count(), 0u) << box.log();
    EXPECT_TRUE(wait_page("!!document.querySelector('.dir-step-wait')", 5s)) << "no word of the wait within 5 s";
    EXPECT_TRUE(wait_page("/正在等 127\\.0\\.0\\.1:\\d+ 上的模型回答：([0-9]|10) \\/ 10 秒/.test(document.querySelector('.dir-step-wait')?.innerText)", 10s))
        << eval("document.querySelector('.dir-step-wait')?.innerText").value_or(Json()).dump();
    eval("document.querySelector('.dir-step-wait')?.scrollIntoView({block: 'center'})");
    EXPECT_TRUE(screenshot(shots / "director-waiting-zh.png"));
    ASSERT_TRUE(wait_page("!!document.querySelector('.dir-step.dir-failed')", 30s)) << box.log();
    hold = false;
    const std::string failed = eval("document.querySelector('.dir-step.dir-failed').innerText").value_or(Json("")).get<std::string>();
    EXPECT_NE(failed.find("10 秒内没有回答"), std::string::npos) << failed;
    EXPECT_EQ(eval(kPanelWords).value_or(Json()), Json::array()) << failed;
    eval("document.querySelector('.dir-step.dir-failed')?.scrollIntoView({block: 'center'})");
    EXPECT_TRUE(screenshot(shots / "director-timeout-zh.png"));

    // A run the model answers in Chinese, its story plan first in English (refused and
    // asked again) and a line too long for its slot: every step, note and count in Chinese.
    const std::string long_line = "先打开设置页面然后在左边的列表里找到录制选项把帧率改成每秒六十帧再把音频来源切换成系统声音和麦克风最后点保存";
    {
        std::lock_guard lock(mu);
        first = {{"Your previous answer was refused: the story plan", R"({"chosen":{"throughline":"一段安静的演示","chapters":[{"t0":0,"t1":12,"title":"全部"}]}})"},
                 {"planning the narration", R"({"chosen":{"throughline":"A calm demo","chapters":[{"t0":0,"t1":12,"title":"Start"}]}})"},
                 {"Find the opening hook", R"({"at": 3, "line": "看角落。", "why": "motion"})"},
                 {"opening line", "画面安静地开始了。"},
                 {"Review this", "[]"},
                 {"too long for their time slots", "[]"},
                 {"", Json::array({Json{{"tStart", 1.0}, {"tEnd", 4.0}, {"narration", long_line}},
                                   Json{{"tStart", 6.0}, {"tEnd", 10.5}, {"narration", "颜色在画面上扫过 30 次。"}}})
                          .dump()}};
    }
    ASSERT_TRUE(click_until("director.run", "!!document.querySelector('[data-ui-id=\"director.cancel\"]') || " + kLines + ".length > 0"));
    ASSERT_TRUE(wait_page(kLines + ".length >= 1 && " + kLines + ".every((l) => !!l.take)", 180s))
        << eval("JSON.stringify([...document.querySelectorAll('.dir-step')].map((e) => e.innerText))").value_or(Json()).dump() << box.log();
    EXPECT_TRUE(wait_page("!!document.querySelector('.dir-note')", 10s)) << "the over-long line carries no note";
    // A number nothing of the recording shows is named on its line.
    EXPECT_TRUE(wait_page("[...document.querySelectorAll('.dir-note')].some((e) => e.innerText.includes('「30」'))", 10s))
        << eval("[...document.querySelectorAll('.dir-line')].map((e) => e.innerText).join('\\n')").value_or(Json()).dump();
    EXPECT_EQ(eval(kPanelWords).value_or(Json()), Json::array())
        << eval("document.querySelector('[data-ui-id=\"director.panel\"]').innerText").value_or(Json()).dump();
    EXPECT_EQ(eval("window.__editor.missing().filter((k) => k.startsWith('director.')).length"), Json(0));
    eval("[...document.querySelectorAll('.dir-note')].at(-1)?.scrollIntoView({block: 'center'})");
    EXPECT_TRUE(screenshot(shots / "director-run-zh.png"));
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"language", "en"}}}}));
    EXPECT_TRUE(wait_page("document.documentElement.lang === 'en'", 10s));
    EXPECT_TRUE(wait_page("document.querySelector('.dir-note').innerText.includes('slot')", 10s));
    EXPECT_TRUE(wait_page("[...document.querySelectorAll('.dir-note')].some((e) => e.innerText.includes('Nothing in the recording shows “30”'))", 10s));
    eval("[...document.querySelectorAll('.dir-note')].at(-1)?.scrollIntoView({block: 'center'})");
    EXPECT_TRUE(screenshot(shots / "director-run-en.png"));
}

// A background tool: started, then polled with get_task_status until it ends.
Json background(const std::string& name, const Json& args) {
    Json r = tool(name, args);
    if (r["isError"].get<bool>() || !r["data"].is_object() || !r["data"].contains("taskId")) return r;
    const Json id = r["data"]["taskId"];
    for (int i = 0; i < 480; ++i) {
        std::this_thread::sleep_for(500ms);
        Json st = tool("get_task_status", {{"taskId", id}});
        const std::string status = st["data"].value("status", "");
        if (status == "running") continue;
        Json result = st["data"].value("result", Json());
        if (result.is_string()) result = parse_json(result.get<std::string>()).value_or(result);
        return Json{{"isError", status != "done"}, {"text", st["text"]}, {"data", result}};
    }
    return Json{{"isError", true}, {"text", "the task did not end"}, {"data", nullptr}};
}

// The integrated loudness FFmpeg's ebur128 measures in a file, as the export tests measure it.
using exporting::testing::integrated_loudness;

TEST_F(DirectorProgram, AnAgentDraftsAndVoicesTheNarrationThroughMcp) {
    ASSERT_TRUE(test::mcp_port_free());
    start_program({{"mcpServer", true}});
    if (!open_editor(make_recording())) GTEST_SKIP() << "this build's editor page has no edit model to plug the director into";
    if (!wait_page("!!document.querySelector('[data-ui-id=\"director.run\"]')", 20s))
        GTEST_SKIP() << "this editor build does not load the director plug-in";
    const std::string token = tool("get_timeline", Json::object())["data"]["projectToken"];

    auto draft = background("draft_narration", {{"expectProject", token}, {"style", "talkthrough"}, {"language", "en"}});
    ASSERT_FALSE(draft["isError"].get<bool>()) << draft["text"] << box.log();
    const Json& lines = draft["data"]["lines"];
    ASSERT_GE(lines.size(), 1u) << draft["text"];
    for (const auto& l : lines) {
        EXPECT_LT(l["start"].get<double>(), l["end"].get<double>());
        EXPECT_LE(l["end"].get<double>(), 12.0);
    }
    EXPECT_TRUE(draft["data"]["receipt"]["speakableSec"].is_number()) << draft["text"];
    EXPECT_TRUE(draft["data"]["receipt"]["windows"].is_number()) << draft["text"];
    {
        // The stand-in received the prompts the prompt commands built.
        std::lock_guard lock(mu);
        EXPECT_TRUE(std::any_of(prompts.begin(), prompts.end(), [](const std::string& p) { return p.find("planning the narration") != std::string::npos; }));
        EXPECT_TRUE(std::any_of(prompts.begin(), prompts.end(), [](const std::string& p) { return p.find("Find the opening hook") != std::string::npos; }));
    }
    EXPECT_EQ(eval(kLines + ".filter((l) => !!l.take).length"), Json(0)) << "drafting does not voice";

    auto voiced = background("voice_narration", {{"expectProject", draft["data"]["projectToken"]}});
    ASSERT_FALSE(voiced["isError"].get<bool>()) << voiced["text"] << box.log();
    EXPECT_EQ(voiced["data"]["voiced"], Json(lines.size())) << voiced["text"];
    EXPECT_TRUE(wait_page(kLines + ".every((l) => !!l.take)", 10s));
    // Each take is at the level the answer reports, as ebur128 measures it in its file,
    // and within 2 LU of -16 LUFS whatever its length.
    EXPECT_EQ(voiced["text"].get<std::string>().find("levelled to -16 LUFS"), std::string::npos) << voiced["text"];
    const Json timeline = tool("get_timeline", Json::object())["data"];
    std::vector<std::string> ids;
    for (const auto& take : timeline["voiceoverTakes"]) {
        if (take.value("track", "") != "narration") continue;
        const std::string id = take["clipId"];
        ids.push_back(id);
        const double measured = integrated_loudness(take["path"].get<std::string>());
        EXPECT_NEAR(measured, -16.0, 2.0) << id << " (" << take["duration"] << " s)";
        const auto reported = std::find_if(voiced["data"]["levels"].begin(), voiced["data"]["levels"].end(),
                                           [&](const Json& l) { return l["id"] == id; });
        ASSERT_NE(reported, voiced["data"]["levels"].end()) << id << " " << voiced["data"].dump();
        ASSERT_TRUE((*reported)["lufs"].is_number()) << id;
        EXPECT_NEAR((*reported)["lufs"].get<double>(), measured, 0.5) << id;
    }
    ASSERT_EQ(ids.size(), lines.size()) << timeline.dump();
    // match_loudness finds the narration's takes, also by the ids get_timeline gives them.
    auto one = background("match_loudness", {{"expectProject", voiced["data"]["projectToken"]}, {"clipIds", Json::array({ids[0]})}});
    ASSERT_FALSE(one["isError"].get<bool>()) << one["text"];
    ASSERT_EQ(one["data"]["clips"].size(), 1u) << one["data"].dump();
    EXPECT_EQ(one["data"]["clips"][0]["id"], ids[0]);
    EXPECT_NEAR(integrated_loudness(one["data"]["clips"][0]["path"].get<std::string>()), -16.0, 1.0);
    auto foreign = background("draft_narration", {{"expectProject", "p-not-this-one"}});
    EXPECT_TRUE(foreign["isError"].get<bool>()) << foreign["text"];
}

// "8/30/2025 21:05:23.7758  ..." as milliseconds of UTC (the program runs with TZ=UTC).
std::optional<std::int64_t> stamp_ms(const std::string& line) {
    static const Regex re = velkaro::test::regex(R"(^([0-9]+)/([0-9]+)/([0-9]+) ([0-9]+):([0-9]+):([0-9]+)\.([0-9]+))");
    const auto m = re.find(line);
    if (!m) return std::nullopt;
    const auto group = [&](std::size_t i) { return std::string(*m->group(i)); };
    std::tm tm{};
    tm.tm_year = std::stoi(group(3)) - 1900;
    tm.tm_mon = std::stoi(group(1)) - 1;
    tm.tm_mday = std::stoi(group(2));
    tm.tm_hour = std::stoi(group(4));
    tm.tm_min = std::stoi(group(5));
    tm.tm_sec = std::stoi(group(6));
    const std::string frac = (group(7) + "000").substr(0, 3);
    return static_cast<std::int64_t>(timegm(&tm)) * 1000 + std::stoi(frac);
}

void set_mtime(const fs::path& p, std::int64_t ms) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms))));
}

TEST_F(DirectorProgram, AGameRecordingFindsItsCombatLogByTimeAndNarratesTheLogsEvents) {
    const fs::path source = "/work/shared/testdata/wow-combat-log/3v3_tww_1120_reduced.txt";
    if (!fs::exists(source)) GTEST_SKIP() << "no WoW combat log sample";
    std::vector<std::int64_t> stamps;
    {
        std::ifstream in(source);
        for (std::string line; std::getline(in, line);)
            if (auto ms = stamp_ms(line)) stamps.push_back(*ms);
    }
    ASSERT_GT(stamps.size(), 10u);
    const std::int64_t base = stamps.front();
    // The recording the game client's log was written beside: its name carries its start
    // time, the log's file time is its last line (a log written live); an older log of
    // another match lies in the same folder and must not be chosen.
    const fs::path folder = box.recordings() / "arena";  // in the recordings folder, where pages may read it
    fs::create_directories(folder);
    const fs::path video = folder / ("recording_" + std::to_string(base) + ".mp4");
    {
        platform::Command make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=960x540:rate=15:duration=27", "-f", "lavfi",
                                          "-i", "sine=frequency=300:duration=27", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                          "ultrafast", "-c:a", "aac", "-shortest", video.string()});
        platform::WaitOptions w;
        w.timeout = 90s;
        auto made = platform::run_to_completion(make, w);
        ASSERT_TRUE(made && made->status.code == 0);
    }
    const fs::path log = folder / "WoWCombatLog.txt";
    fs::copy_file(source, log);
    set_mtime(log, stamps.back());
    const fs::path older = folder / "WoWCombatLog-073025_190000.txt";
    fs::copy_file("/work/shared/testdata/wow-combat-log/hunter_priest_match.txt", older);
    set_mtime(older, base - 86400000);

    box.extra_env.push_back({"TZ", "UTC"});
    start_program();
    // The log's events as the parser reads them: the writer's recorded reply speaks of the
    // two strongest (inside the film, after its opening) at their times.
    auto player = call("settings", "extract_player_name_from_log", Json{{"logPath", log.string()}, {"gameType", "wow"}});
    ASSERT_TRUE(player) << player.error().message;
    auto events = call("settings", "parse_game_combat_log",
                       Json{{"logPath", log.string()}, {"baseSystemTimeMs", base}, {"videoDurationMs", 27000},
                            {"playerName", player->is_string() ? player->get<std::string>() : std::string()},
                            {"gameType", "wow"}, {"tzOffsetMinutes", 0}, {"videoPath", video.string()}},
                       60);
    ASSERT_TRUE(events && events->is_array() && !events->empty()) << (events ? events->dump() : events.error().message);
    // The two strongest events some seconds apart (lines at one instant would be one line).
    std::vector<Json> ranked(events->begin(), events->end()), picked;
    std::stable_sort(ranked.begin(), ranked.end(), [](const Json& a, const Json& b) { return a.value("score", 0.0) > b.value("score", 0.0); });
    for (const auto& e : ranked) {
        const double t = e["t_ms"].get<double>();
        if (t >= 3000 && t <= 23000 && picked.size() < 2 && std::none_of(picked.begin(), picked.end(), [&](const Json& p) { return std::abs(p["t_ms"].get<double>() - t) < 4000; }))
            picked.push_back(e);
    }
    std::sort(picked.begin(), picked.end(), [](const Json& a, const Json& b) { return a["t_ms"].get<double>() < b["t_ms"].get<double>(); });
    Json lines = Json::array();
    std::vector<double> at;
    for (const auto& e : picked) {
        const double t = e["t_ms"].get<double>() / 1000.0;
        at.push_back(t);
        lines.push_back({{"tStart", t}, {"tEnd", t + 3.5}, {"narration", lines.empty() ? "And the first one goes down." : "Then the second falls too."}});
    }
    {
        std::lock_guard lock(mu);
        first = {{"planning the narration", R"({"chosen":{"throughline":"a short arena match","chapters":[{"t0":0,"t1":27,"title":"The match"}]}})"},
                 {"Find the opening hook", "{\"at\": " + std::to_string(at.front()) + ", \"line\": \"The first one drops.\", \"why\": \"first death\"}"},
                 {"opening line", "The gates open on a quiet arena."},
                 {"Review this", "[]"},
                 {"too long for their time slots", "[]"},
                 {"", lines.dump()}};
    }

    if (!open_editor(video)) GTEST_SKIP() << "this build's editor page has no edit model to plug the director into";
    if (!wait_page("!!document.querySelector('[data-ui-id=\"director.run\"]')", 20s))
        GTEST_SKIP() << "this editor build does not load the director plug-in";
    // A recording the person has not told about: the director finds the matching log itself.
    ASSERT_TRUE(eval("window.__editor.model().doc.gameLog == null"));
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'set_narration_voice', brief: {style: 'game', language: 'en'}}], {label: 'brief'}) && true"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"director.style\"]').value === 'game' && !document.querySelector('[data-ui-id=\"director.run\"]').disabled", 20s));
    ASSERT_TRUE(click_until("director.run", "!!document.querySelector('[data-ui-id=\"director.cancel\"]') || " + kLines + ".length > 0"));
    ASSERT_TRUE(wait_page(kLines + ".length >= 1 && " + kLines + ".every((l) => !!l.take)", 240s))
        << eval("JSON.stringify([...document.querySelectorAll('.dir-step')].map((e) => e.innerText))").value_or(Json()).dump() << box.log();

    // The game step read the log matched by time, not the older one, and says so.
    const std::string game = eval("document.querySelector('.dir-step[data-step=\"game\"]').innerText").value_or(Json("")).get<std::string>();
    EXPECT_NE(game.find("WoWCombatLog.txt (matched by time)"), std::string::npos) << game;
    EXPECT_NE(game.find(std::to_string(events->size()) + " game events"), std::string::npos) << game;
    {
        // The writer was told of the log's events.
        std::lock_guard lock(mu);
        for (const auto& e : picked) {
            const std::string d = e.value("description", std::string());
            EXPECT_TRUE(std::any_of(prompts.begin(), prompts.end(), [&](const std::string& p) { return p.find(d) != std::string::npos; })) << d;
        }
    }
    // Every voiced line on the narration track sits at one of the log's events.
    auto got = eval("JSON.stringify(" + kLines + ".map((l) => [l.tStart, l.text]))");
    ASSERT_TRUE(got);
    const Json track = parse_json(got->get<std::string>()).value_or(Json::array());
    ASSERT_GE(track.size(), 1u);
    for (const auto& l : track) {
        const double t = l[0].get<double>();
        EXPECT_TRUE(std::any_of(at.begin(), at.end(), [&](double x) { return std::abs(x - t) < 1.5; })) << l.dump();
    }
    // ... and each of the picked events is spoken of.
    for (double x : at)
        EXPECT_TRUE(std::any_of(track.begin(), track.end(), [&](const Json& l) { return std::abs(l[0].get<double>() - x) < 1.5; })) << x << " " << track.dump();
    EXPECT_TRUE(wait_page("document.querySelectorAll('.tl-nline.voiced').length === " + kLines + ".length", 10s));

    const fs::path shots = fs::path(VELKARO_BINARY_DIR) / "test-screens" / "director";
    fs::create_directories(shots);
    EXPECT_TRUE(screenshot(shots / "director-game-en.png"));
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"language", "zh-CN"}}}}));
    EXPECT_TRUE(wait_page("document.documentElement.lang === 'zh-CN'", 10s));
    EXPECT_TRUE(wait_page("document.querySelector('.dir-step[data-step=\"game\"]').innerText.includes('按时间匹配')", 10s));
    EXPECT_TRUE(screenshot(shots / "director-game-zh.png"));
    EXPECT_EQ(eval("window.__editor.missing().filter((k) => k.startsWith('director.')).length"), Json(0));
}

}  // namespace
