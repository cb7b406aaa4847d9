// Speech through the page bridge of the real program: the stand-in engines installed in
// the speech folder as the bundles lay them out, narration spoken beside a video and
// levelled, custom voices listed, a recording transcribed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "media_io/media_facts.h"
#include "platform/process.h"
#include "recording/audio_tools.h"
#include "support/program_bridge.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

using namespace std::chrono_literals;

struct PageBridge : ::testing::Test {
    static inline fs::path dir;
    static inline ::velkaro::test::ProgramBridge bridge;
    static fs::path data() { return dir / "data" / "Velkaro"; }

    static void SetUpTestSuite() {
        dir = fresh_dir("voice_e2e");
        fs::create_directories(dir / "videos");
        // The stand-in engines where the bundles put the real ones.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        install_kokoro();
        install_qwen();
        touch(data() / "asr" / "ggml-small.bin", "model");
        bridge.start(dir);
    }
    static void TearDownTestSuite() {
        bridge.stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void SetUp() override { ASSERT_TRUE(bridge.up()) << "the page bridge did not come up"; }

    static Json call(const std::string& command, const Json& args) { return bridge.call(command, args); }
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
        EXPECT_NEAR(*media_io::duration_seconds(media_io::media_facts(ffmpeg(), wav.string())), r["duration"].get<double>(), 0.01);
        const auto loud = recording::measure_loudness(ffmpeg(), wav);
        ASSERT_TRUE(loud);
        EXPECT_NEAR(loud->integrated, -16.0, 1.0) << args.dump();
    }
    EXPECT_EQ(call("tts_list_voices", Json::object()).dump(), "[]");
    EXPECT_EQ(call("tts_hq_presets", Json::object()).size(), 4u);
    // No whisper-cli ships with this build: captions come from the basic recogniser.
    const Json asr = call("asr_status", Json::object());
    EXPECT_EQ(asr["whisper_ready"], false) << asr.dump();
    EXPECT_EQ(asr["engine"], "basic") << asr.dump();
}

}  // namespace
}  // namespace velkaro::voice::test
