#include "director/film_check/film_check_commands.h"

#include <chrono>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "support/files.h"

namespace velkaro::film_check {
namespace {

namespace fs = std::filesystem;

void make(std::vector<std::string> args) {
    auto ffmpeg = media_io::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    platform::Command cmd(*ffmpeg, args);
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(cmd, std::chrono::seconds(120), "test-make");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->exit_code, 0u) << out->stderr_text();
}

std::vector<std::string> kinds(const Json& report) {
    std::vector<std::string> out;
    for (const auto& i : report["issues"]) out.push_back(i["kind"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

// A 24 s 1280x720 film with a quiet tone, black from 10 to 12 s; two voice clips: one
// still speaking where its slot ends, one that only runs on in silence.
class FilmCheckRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(test::fresh_dir("filmcheck_cmd"));
        make({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=10", "-f", "lavfi", "-i",
              "color=c=black:s=1280x720:r=25:d=2", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=12", "-f", "lavfi",
              "-i", "sine=f=440:d=24,volume=0.02", "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]", "-map",
              "[v]", "-map", "3:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
              (*dir_ / "film.mp4").string()});
        make({"-f", "lavfi", "-i", "sine=f=300:d=5", (*dir_ / "cut.wav").string()});
        make({"-f", "lavfi", "-i", "aevalsrc='if(lt(t,4),0.5*sin(2*PI*300*t),0)':s=24000:d=5",
              (*dir_ / "tail.wav").string()});
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    static Json request() {
        Json lines = Json::array();
        lines.push_back({{"start", 0.5}, {"end", 4.5}, {"text", "Open the settings"}, {"audio", (*dir_ / "cut.wav").string()}});
        lines.push_back({{"start", 13}, {"end", 17.5}, {"text", "Then save"}, {"audio", (*dir_ / "tail.wav").string()}});
        lines.push_back({{"start", 18}, {"end", 22}, {"text", "Done"}, {"lost", 3}});
        Json captions = Json::array();
        captions.push_back({{"start", 1}, {"end", 1.5}, {"text", "Open"}});
        captions.push_back({{"start", 13}, {"end", 16}, {"text", "Then save it"}, {"wrapped", "Then save it\n."}});
        return {{"outPath", (*dir_ / "film.mp4").string()}, {"lang", "en"}, {"aspect", "16:9"}, {"targetSec", 15},
                {"duration", 24}, {"outroSec", 0}, {"lines", lines}, {"captions", captions}};
    }
    static fs::path* dir_;
};
fs::path* FilmCheckRun::dir_ = nullptr;

TEST_F(FilmCheckRun, PrecheckJudgesThePlanAndTheVoiceClips) {
    auto input = read_film_payload({{"payload", request()}}, "film_precheck");
    ASSERT_TRUE(input) << input.error().message;
    auto r = run_film_precheck(std::move(*input));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(kinds(*r), (std::vector<std::string>{"caption_flash", "caption_wrap", "dead_air", "too_long", "voice_cut"}));
    for (const auto& i : (*r)["issues"])
        if (i["kind"] == "voice_cut") EXPECT_EQ(i["at"], 0.5);  // the page's "lost" is replaced
    EXPECT_EQ((*r)["verdict"], "fix");
    EXPECT_EQ((*r)["measures"]["lufs"], nullptr);
}

TEST_F(FilmCheckRun, CheckAddsWhatTheRenderedFileShows) {
    auto input = read_film_input(request());
    ASSERT_TRUE(input);
    auto r = run_film_check(std::move(*input));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(kinds(*r), (std::vector<std::string>{"black", "caption_flash", "caption_wrap", "dead_air", "loudness", "too_long",
                                                   "voice_cut"}));
    const Json& m = (*r)["measures"];
    EXPECT_NEAR(m["duration"].get<double>(), 24, 0.1);
    EXPECT_EQ(m["width"], 1280);
    EXPECT_LT(m["lufs"].get<double>(), -25);
    std::vector<std::string> passed;
    for (const auto& p : (*r)["passed_items"]) passed.push_back(p["kind"].get<std::string>());
    EXPECT_NE(std::find(passed.begin(), passed.end(), "aspect"), passed.end());
    EXPECT_NE(std::find(passed.begin(), passed.end(), "sharp"), passed.end());
}

TEST_F(FilmCheckRun, BadRequestsAndMissingFiles) {
    auto bad = read_film_payload(Json{{"payload", {{"coverSec", nullptr}}}}, "film_check");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "film_check: invalid type: null, expected f64");
    for (const char* path : {"", "/nonexistent/film.mp4"}) {
        FilmInput in;
        in.outPath = path;
        auto r = run_film_check(in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "film_check: output file not found");
    }
    FilmInput in;
    in.outPath = dir_->string();                  // a folder is not a film
    EXPECT_FALSE(run_film_check(in));
}

TEST(FilmCheckInputLog, BothNamesAndBothShapes) {
    auto dir = test::fresh_dir("filmcheck_log");
    test::write(dir / "a_mouse.json", R"({"events":[{"t":1},{"t":2}]})");
    test::write(dir / "b.velkaro_log.json", R"([{"t":1}])");
    test::write(dir / "c_MOUSE.json", R"([{"t":1}])");
    test::write(dir / "d_mouse.json", R"({"events":{"t":1}})");
    EXPECT_EQ(read_input_log_events((dir / "a_mouse.json").string()).size(), 2u);
    EXPECT_EQ(read_input_log_events((dir / "b.velkaro_log.json").string()).size(), 1u);
    EXPECT_TRUE(read_input_log_events((dir / "c_MOUSE.json").string()).empty());
    EXPECT_TRUE(read_input_log_events((dir / "d_mouse.json").string()).empty());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::film_check
