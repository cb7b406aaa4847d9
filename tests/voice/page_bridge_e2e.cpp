// Speech through the page bridge of the real program: the stand-in engines installed in
// the speech folder as the bundles lay them out, narration spoken beside a video and
// levelled, custom voices listed, a recording transcribed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "recording/audio_tools.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

using namespace std::chrono_literals;

struct PageBridge : ::testing::Test {
    static inline fs::path dir;
    static inline std::optional<platform::Child> app;
    static fs::path socket() { return dir / "run" / "velkaro" / "pages.sock"; }
    static fs::path data() { return dir / "data" / "Velkaro"; }

    static void SetUpTestSuite() {
        dir = fresh_dir("voice_e2e");
        for (const char* sub : {"run", "home", "data", "config", "cache", "videos"}) fs::create_directories(dir / sub);
        ::chmod((dir / "run").c_str(), 0700);
        // The stand-in engines where the bundles put the real ones.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        install_kokoro();
        install_qwen();
        touch(data() / "asr" / "ggml-small.bin", "model");
        platform::Command c{VELKARO_APP_BIN};
        c.env = {{"VELKARO_SHELL", "headless"},
                 {"HOME", (dir / "home").string()},
                 {"XDG_DATA_HOME", (dir / "data").string()},
                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"XDG_CACHE_HOME", (dir / "cache").string()},
                 {"XDG_RUNTIME_DIR", (dir / "run").string()}};
        c.stdin_mode = platform::Stdio::Null;
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        auto started = platform::spawn(c);
        if (!started) return;
        app = std::move(*started);
        for (int i = 0; i < 300 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(100ms);
    }
    static void TearDownTestSuite() {
        if (app) {
            app->signal_group(SIGTERM);
            if (auto st = app->wait_for(30s); !st || !*st) app->kill_group();
            app.reset();
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void SetUp() override { ASSERT_TRUE(fs::exists(socket())) << "the page bridge did not come up"; }

    static Json call(const std::string& command, const Json& args) {
        platform::Command c{VELKARO_PAGE_BIN, {"--socket", socket().string(), "--window", "settings", "--timeout",
                                               "120", "call", command, args.dump()}};
        platform::WaitOptions w;
        w.timeout = 150s;
        auto out = platform::run_to_completion(c, w);
        if (!out) return Json{{"error", out.error().message}};
        if (!out->status.success()) return Json{{"error", out->stderr_text()}};
        auto reply = parse_json(out->stdout_text());
        return reply ? *reply : Json(nullptr);
    }
    static std::string ffmpeg() { return media_io::find_ffmpeg().value_or("ffmpeg"); }
};

TEST_F(PageBridge, NarrationForEveryLocalVoiceIsLevelledBesideTheVideo) {
    const fs::path video = dir / "videos" / "demo.mp4";
    auto status = call("tts_status", Json::object());
    EXPECT_EQ(status["ready"], true) << status.dump();
    EXPECT_EQ(status["hq_ready"], true) << status.dump();
    const Json requests[] = {
        Json{{"text", "This is the Kokoro voice speaking a narration line."}},
        Json{{"text", "A Qwen speaker reads this sentence."}, {"engine", "qwen"}, {"voice", "ryan"}},
        Json{{"text", "The news preset reads the headline."}, {"voice", "hq:hq_news_m"}},
    };
    for (Json args : requests) {
        args["videoPath"] = video.string();
        const Json r = call("tts_generate", args);
        ASSERT_TRUE(r.contains("path")) << r.dump();
        const fs::path wav = r["path"].get<std::string>();
        EXPECT_EQ(wav.parent_path(), video.parent_path());
        EXPECT_TRUE(wav.filename().string().starts_with("demo_vo_tts_"));
        EXPECT_NEAR(*media_io::probe_format_duration(ffmpeg(), wav.string()), r["duration"].get<double>(), 0.01);
        const auto loud = recording::measure_loudness(ffmpeg(), wav);
        ASSERT_TRUE(loud);
        EXPECT_NEAR(loud->integrated, -16.0, 1.0) << args.dump();
    }
    EXPECT_EQ(call("tts_list_voices", Json::object()).dump(), "[]");
    EXPECT_EQ(call("tts_hq_presets", Json::object()).size(), 4u);
    EXPECT_EQ(call("asr_status", Json::object())["whisper_ready"], true);
}

}  // namespace
}  // namespace velkaro::voice::test
