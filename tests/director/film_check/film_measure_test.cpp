#include "director/film_check/film_measure.h"

#include <chrono>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "director/scan/scan_media.h"
#include "support/files.h"

namespace velkaro::film_check {
namespace {

namespace fs = std::filesystem;

void make(std::vector<std::string> args) { test::make_media(std::move(args), std::chrono::seconds(60)); }

// An 8 s 640x360 film: 2 s of moving test picture, 2 s black, 4 s of one still colour,
// with a tone throughout.
class MeasuredFilm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(test::fresh_dir("filmmeasure"));
        film_ = new fs::path(*dir_ / "film.mp4");
        make({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=2", "-f", "lavfi", "-i", "color=c=black:s=640x360:r=25:d=2",
              "-f", "lavfi", "-i", "color=c=0x3060c0:s=640x360:r=25:d=4", "-f", "lavfi", "-i", "sine=f=1000:d=8",
              "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]", "-map", "[v]", "-map", "3:a", "-c:v", "libx264",
              "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", film_->string()});
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete film_;
        delete dir_;
    }
    static fs::path* dir_;
    static fs::path* film_;
};
fs::path* MeasuredFilm::dir_ = nullptr;
fs::path* MeasuredFilm::film_ = nullptr;

TEST_F(MeasuredFilm, AnalysisPassFindsLengthSizeStretchesAndLoudness) {
    auto m = measure_film(film_->string(), {1.0, 5.0, 7.98, 30.0});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_NEAR(m->duration, 8.0, 0.1);
    EXPECT_EQ(m->width, 640u);
    EXPECT_EQ(m->height, 360u);
    ASSERT_EQ(m->black.size(), 1u);
    EXPECT_NEAR(m->black[0].first, 2.0, 0.2);
    EXPECT_NEAR(m->black[0].second, 4.0, 0.2);
    bool still_covered = false;
    for (const auto& [s, e] : m->frozen) still_covered = still_covered || (s <= 4.6 && e >= 7.5);
    EXPECT_TRUE(still_covered);
    ASSERT_TRUE(m->lufs);
    EXPECT_GT(*m->lufs, -40.0);
    EXPECT_LT(*m->lufs, -5.0);
    // 7.98 and 30 lie past the end: two grabs, the moving picture far sharper than the flat one.
    ASSERT_EQ(m->sharpness.size(), 2u);
    EXPECT_EQ(m->sharpness[0].first, 1.0);
    EXPECT_GT(m->sharpness[0].second, 50.0);
    EXPECT_LT(m->sharpness[1].second, 1.0);
}

TEST_F(MeasuredFilm, FilesThatAreNotFilmsAreErrors) {
    const auto text = *dir_ / "notes.txt";
    test::write(text, "not a film\n");
    for (const fs::path& p : {text, *dir_ / "missing.mp4", *dir_}) {
        auto m = measure_film(p.string(), {});
        EXPECT_FALSE(m) << p;
    }
}

TEST_F(MeasuredFilm, VoiceCutOnlyWhenTheCutTailHoldsSpeech) {
    const auto spoken = *dir_ / "spoken.wav", trailing = *dir_ / "trailing.wav";
    make({"-f", "lavfi", "-i", "sine=f=440:d=4.6", "-ac", "1", "-ar", "24000", spoken.string()});
    make({"-f", "lavfi", "-i", "aevalsrc='if(lt(t,4.3),0.5*sin(2*PI*440*t),0)':s=24000:d=4.6", trailing.string()});
    Span line;
    line.start = 10;
    line.end = 14;
    line.inOffset = 0.5;
    line.audio = spoken.string();
    auto lost = measure_voice_cut(line);
    ASSERT_TRUE(lost);
    EXPECT_NEAR(*lost, 0.1, 1e-3);
    line.audio = trailing.string();
    EXPECT_FALSE(measure_voice_cut(line));
    line.audio = spoken.string();
    line.continues = true;
    EXPECT_FALSE(measure_voice_cut(line));
    line.continues = false;
    line.end = 20;  // fits its slot
    EXPECT_FALSE(measure_voice_cut(line));
    line.audio = "-i";  // not a local file: never reaches FFmpeg as an option
    EXPECT_FALSE(measure_voice_cut(line));
    EXPECT_NEAR(file_seconds(spoken.string()).value_or(0), 4.6, 1e-6);
    EXPECT_NEAR(file_seconds(film_->string()).value_or(0), 8.0, 0.1);
}

TEST(FilmAnalysisText, ParsesTheStderrLines) {
    const char* text =
        "  Duration: 00:01:05.23, start: 0.000000, bitrate: 1 kb/s\r\n"
        "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR "
        "16:9], 30 fps\n"
        "  Stream #0:0: Video: wrapped_avframe, yuv420p, 320x180 [SAR 1:1 DAR 16:9]\n"
        "[blackdetect @ 0x1] black_start:0 black_end:1.5 black_duration:1.5\n"
        "[blackdetect @ 0x1] black_start:3\n"
        "[freezedetect @ 0x2] lavfi.freezedetect.freeze_start: 4.5\n"
        "[freezedetect @ 0x2] lavfi.freezedetect.freeze_start: 9\n"
        "[freezedetect @ 0x2] lavfi.freezedetect.freeze_end: 12\n"
        "    I:         -16.5 LUFS\n";
    auto m = parse_analysis_output(text);
    EXPECT_DOUBLE_EQ(m.duration, 65.23);
    EXPECT_EQ(m.width, 1920u);
    EXPECT_EQ(m.height, 1080u);
    EXPECT_EQ(m.black, (std::vector<TimePair>{{0, 1.5}}));
    EXPECT_EQ(m.frozen, (std::vector<TimePair>{{4.5, 65.23}, {9, 12}}));
    EXPECT_EQ(m.lufs, -16.5);
    m = parse_analysis_output("Duration: N/A, bitrate: N/A\nI: -16.5 LUFS\nI: x LUFS\n");
    EXPECT_EQ(m.duration, 0);
    EXPECT_FALSE(m.lufs);
}

TEST(FilmMeasureReaders, Table) {
    EXPECT_EQ(number_after_key("[x] black_start:2.5 black_end:3", "black_start:"), 2.5);
    EXPECT_FALSE(number_after_key("black_start:", "black_start:"));
    EXPECT_FALSE(number_after_key("nothing", "black_start:"));
    EXPECT_EQ(find_max_volume_text("a\n[Parsed_volumedetect_0 @ 0x1] max_volume: -35.0 dB\r\n"), " -35.0 dB");
    EXPECT_FALSE(find_max_volume_text("mean_volume: -3 dB"));
    EXPECT_EQ(parse_db_value(" -35.0 dB\r"), -35.0);
    EXPECT_EQ(parse_db_value("-40 dBdB"), -40.0);
    EXPECT_FALSE(parse_db_value("loud dB"));
}

TEST(FilmMeasureRebase, MovesOntoTheBodyTimeline) {
    FilmMeasures m;
    m.duration = 30;
    m.black = {{1, 2}, {2, 5}, {12, 20}};
    m.sharpness = {{14.5, 1}, {3, 2}};
    auto r = rebase_measures(m, 3, 10);
    EXPECT_EQ(r.black, (std::vector<TimePair>{{0, 2}, {9, 10}}));
    EXPECT_EQ(r.sharpness, (std::vector<TimePair>{{0, 2}}));
    EXPECT_EQ(r.duration, 30);
}

TEST(FilmMeasureSharpness, LaplacianAndSpreadSamples) {
    std::vector<unsigned char> flat(9, 7);
    EXPECT_EQ(laplacian_variance(flat, 3, 3), 0);
    std::vector<unsigned char> checker(16);
    for (std::size_t i = 0; i < 16; ++i) checker[i] = ((i % 4) + (i / 4)) % 2 ? 255 : 0;
    EXPECT_EQ(laplacian_variance(checker, 4, 4), 1020.0 * 1020.0);  // L = ±1020 alternately
    EXPECT_EQ(laplacian_variance(checker, 2, 8), 0);
    EXPECT_EQ(spread_sample_indexes(3), (std::vector<std::size_t>{0, 1, 2}));
    auto spread = spread_sample_indexes(70);
    ASSERT_EQ(spread.size(), 60u);
    EXPECT_EQ(spread.front(), 0u);
    EXPECT_EQ(spread.back(), 69u);
}

}  // namespace
}  // namespace velkaro::film_check
