#include "director/film_check/film_check_commands.h"

#include <chrono>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "director/film_check/film_visual.h"
#include "director/scan/ocr.h"
#include "director/scan/scan_media.h"
#include "support/files.h"

namespace velkaro::film_check {
namespace {

namespace fs = std::filesystem;

void make(std::vector<std::string> args) { test::make_media(std::move(args)); }

std::vector<std::string> kinds(const Json& report) {
    std::vector<std::string> out;
    for (const auto& i : report["issues"]) out.push_back(i["kind"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

// A 24 s 1280x720 screen recording with a quiet tone, black from 10 to 12 s: a menu bar
// and a page of text throughout, a "Settings" button and a terminal running the first
// marked step until 10 s. Two voice clips: one still speaking where its slot ends, one
// that only runs on in silence. The input log has the clicks on "Settings" (shown) and
// "Export" (never shown); the second marked step never appears.
class FilmCheckRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(test::fresh_dir("filmcheck_cmd"));
        set_image_text_reader(&director::ocr_image_text);
        const std::vector<test::DrawnText> texts = {
            {0, 24, 40, 20, 28, "File   Edit   View   Help"},
            {0, 24, 100, 200, 30, "Quarterly report draft for the design team"},
            {0, 24, 100, 260, 30, "Review the numbers before sending"},
            {0, 10, 1000, 100, 32, "Settings"},
            {5, 10, 100, 500, 30, "$ npm run build:prod", test::kMonoFont},
        };
        std::string chain;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto file = *dir_ / fmt::format("t{}.txt", i);
            test::write(file, texts[i].text);
            chain += fmt::format("drawtext=expansion=none:fontfile={}:textfile={}:fontsize={}:fontcolor=black:x={}:y={}:"
                                 "enable='gte(t,{})*lt(t,{})',",
                                 texts[i].font, file.string(), texts[i].size, texts[i].x, texts[i].y, texts[i].from, texts[i].to);
        }
        chain += "drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='gte(t,10)*lt(t,12)'";
        make({"-f", "lavfi", "-i", "color=c=white:s=1280x720:r=25:d=24", "-f", "lavfi", "-i", "sine=f=440:d=24,volume=0.02",
              "-vf", chain, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
              (*dir_ / "film.mp4").string()});
        // Voice clips at about the narration's -16 LUFS.
        make({"-f", "lavfi", "-i", "sine=f=300:d=5", "-af", "volume=5dB", (*dir_ / "cut.wav").string()});
        make({"-f", "lavfi", "-i", "aevalsrc='if(lt(t,4),0.22*sin(2*PI*300*t),0)':s=24000:d=5",
              (*dir_ / "tail.wav").string()});
        test::write(*dir_ / "rec_mouse.json",
                    R"([{"t":1000,"type":"click","uin":"Settings"},{"t":14000,"type":"click","uin":"Export"}])");
    }
    static void TearDownTestSuite() {
        set_image_text_reader({});
        fs::remove_all(*dir_);
        delete dir_;
    }
    static Json request() {
        Json lines = Json::array();
        lines.push_back({{"start", 0.5}, {"end", 4.5}, {"text", "Open the Settings"}, {"audio", (*dir_ / "cut.wav").string()},
                         {"srcStart", 0.5}, {"srcEnd", 4.5}});
        lines.push_back({{"start", 13}, {"end", 17.5}, {"text", "Then press Export"}, {"audio", (*dir_ / "tail.wav").string()},
                         {"srcStart", 13}, {"srcEnd", 17.5}});
        lines.push_back({{"start", 18}, {"end", 22}, {"text", "Done"}, {"lost", 3}});
        Json captions = Json::array();
        captions.push_back({{"start", 1}, {"end", 1.5}, {"text", "Open"}});
        captions.push_back({{"start", 13}, {"end", 16}, {"text", "Then save it"}, {"wrapped", "Then save it\n."}});
        Json marks = Json::array();
        marks.push_back({{"start", 8}, {"end", 9}, {"text", "✓ 1: npm run build:prod"}});
        marks.push_back({{"start", 20}, {"end", 21}, {"text", "✓ 2: ./deploy_release.sh"}});
        return {{"outPath", (*dir_ / "film.mp4").string()}, {"lang", "en"}, {"aspect", "16:9"}, {"targetSec", 15},
                {"duration", 24}, {"outroSec", 0}, {"lines", lines}, {"captions", captions}, {"marks", marks},
                {"telemetryPath", (*dir_ / "rec_mouse.json").string()}};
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

// The check measures each take in its file: a 1.2 s take far below -16 LUFS is named with
// the level ebur128 finds in it; the levelled ones are not.
TEST_F(FilmCheckRun, PrecheckMeasuresEachTakeLevel) {
    make({"-f", "lavfi", "-i", "sine=f=300:d=1.2", "-af", "volume=-24dB", (*dir_ / "quiet.wav").string()});
    Json lines = Json::array();
    lines.push_back({{"start", 1}, {"end", 3}, {"text", "Open the Settings"}, {"audio", (*dir_ / "quiet.wav").string()}});
    lines.push_back({{"start", 13}, {"end", 17.5}, {"text", "Then press Export"}, {"audio", (*dir_ / "tail.wav").string()}});
    auto input = read_film_payload({{"payload", {{"lang", "en"}, {"duration", 20}, {"lines", lines}}}}, "film_precheck");
    ASSERT_TRUE(input) << input.error().message;
    auto r = run_film_precheck(std::move(*input));
    ASSERT_TRUE(r) << r.error().message;
    std::vector<Json> levels;
    for (const auto& i : (*r)["issues"])
        if (i["kind"] == "take_level") levels.push_back(i);
    ASSERT_EQ(levels.size(), 1u) << r->dump(1);
    EXPECT_EQ(levels[0]["at"], 1.0);
    EXPECT_EQ(levels[0]["severity"], "high");
    EXPECT_NEAR(levels[0]["params"]["lufs"].get<double>(), -45.9, 1.0);
}

// The integrated loudness in FFmpeg's own ebur128 summary of the whole file.
double ebur128_integrated(const fs::path& film) {
    auto ffmpeg = media_io::find_ffmpeg();
    platform::Command cmd(*ffmpeg, {"-nostdin", "-hide_banner", "-i", film.string(), "-vn", "-af", "ebur128", "-f", "null", "-"});
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(cmd, std::chrono::seconds(120), "test-ebur128");
    if (!out) return 0;
    const std::string err = out->stderr_text();
    const auto summary = err.rfind("Integrated loudness:");
    const auto i = err.find("I:", summary);
    return summary == std::string::npos || i == std::string::npos ? 0 : std::stod(err.substr(i + 2));
}

TEST_F(FilmCheckRun, CheckAddsWhatTheRenderedFileShows) {
    auto input = read_film_input(request());
    ASSERT_TRUE(input);
    auto r = run_film_check(std::move(*input));
    ASSERT_TRUE(r) << r.error().message;
    // Ordered by severity, then time (the check order among equal times).
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& i : (*r)["issues"]) order.emplace_back(i["kind"], i["severity"]);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"voice_cut", "high"},      {"caption_flash", "high"},  {"black", "high"},
        {"too_long", "mid"},        {"loudness", "mid"},        {"dead_air", "mid"},
        {"not_on_screen", "mid"},   {"step_off_screen", "mid"}, {"caption_wrap", "low"}};
    EXPECT_EQ(order, want) << r->dump(1);
    EXPECT_EQ((*r)["score"], Json::parse(R"({"narration":0.7,"polish":0.5,"structure":0.7,"visual":0.4})"));
    EXPECT_EQ((*r)["verdict"], "fix");
    for (const auto& i : (*r)["issues"]) {
        // Only the clip still speaking at its slot's end is cut; the button shown on screen
        // and the step run in the visible terminal are not reported.
        if (i["kind"] == "voice_cut") EXPECT_EQ(i["at"], 0.5);
        if (i["kind"] == "not_on_screen") EXPECT_EQ(i["params"]["term"], "export");
        if (i["kind"] == "step_off_screen") {
            EXPECT_EQ(i["params"]["missing"], 1);
            EXPECT_EQ(i["params"]["total"], 2);
            EXPECT_EQ(i["fix"]["at"], Json::array({20.0}));
        }
        if (i["kind"] == "black") EXPECT_EQ(i["fix"]["range"], Json::array({10.0, 12.0}));
    }
    const Json& m = (*r)["measures"];
    EXPECT_NEAR(m["duration"].get<double>(), 24, 0.1);
    EXPECT_EQ(m["width"], 1280);
    EXPECT_NEAR(m["lufs"].get<double>(), ebur128_integrated(*dir_ / "film.mp4"), 0.051);
    std::vector<std::string> passed;
    for (const auto& p : (*r)["passed_items"]) passed.push_back(p["kind"].get<std::string>());
    EXPECT_EQ(passed, (std::vector<std::string>{"hook", "ending", "aspect", "sharp", "density"}));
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
