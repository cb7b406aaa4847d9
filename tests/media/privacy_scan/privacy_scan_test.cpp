#include "media/privacy_scan/privacy_scan.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "platform/ocr.h"
#include "platform/process.h"
#include "director/scan/scan_media.h"
#include "support/files.h"

namespace velkaro::privacy_scan {
namespace {

namespace fs = std::filesystem;

TEST(PrivacyIds, FnvOneAAndPreviews) {
    EXPECT_EQ(privacy_id("", ""), "af63bd4c8601b7df");  // FNV-1a 64 of one zero byte
    EXPECT_EQ(privacy_id("phone", "13812345678"), privacy_id("phone", "13812345678"));
    EXPECT_NE(privacy_id("phone", "13812345678"), privacy_id("bank_card", "13812345678"));
    EXPECT_EQ(privacy_preview("phone", "13812345678"), "138…678");
    EXPECT_EQ(privacy_preview("email", "a@b.cn"), "a@***");
    EXPECT_EQ(privacy_preview("email", "x"), "x***");
    const std::string key = privacy_preview("private_key", "-----BEGIN RSA PRIVATE KEY-----");
    EXPECT_EQ(key.size(), 23u);
    EXPECT_EQ(key.find("RSA"), std::string::npos);
}

TEST(PrivacyPlan, RangesAndSamples) {
    EXPECT_EQ(clean_keep_ranges({{40, 45}, {10, 20}, {20.0005, 25}, {50, 50.15}, {-3, 1}, {90, 200}}, 100),
              (std::vector<Range>{{0, 1}, {10, 25}, {40, 45}, {90, 100}}));
    auto s = plan_range_samples({{10, 20}, {40, 45}}, 2);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_DOUBLE_EQ(s[0].time, 11);
    EXPECT_DOUBLE_EQ(s[4].time, 19);
    EXPECT_NEAR(s[5].time, 40.8333, 1e-3);
    EXPECT_EQ(s[7].range, 1u);
    std::vector<Range> many;
    for (int i = 0; i < 200; ++i) many.emplace_back(i * 3, i * 3 + 1);
    EXPECT_EQ(plan_range_samples(many, 2).size(), 200u);
}

TEST(PrivacyMerge, ConsecutiveSamplesSamePlaceMerge) {
    std::vector<PrivacySample> samples;
    for (int i = 0; i < 30; ++i) samples.push_back({2.0 * i, 0, 2.0});
    const PrivacyCandidate phone{"13812345678", "phone", {0.5, 0.5, 0.2, 0.05}};
    PrivacyCandidate moved = phone;
    moved.box.cx = 0.53;
    auto f = merge_privacy_findings({{3, {phone}}, {4, {phone}}, {5, {phone}}}, samples, {{0, 60}});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_DOUBLE_EQ(f[0].time, 4.5);
    EXPECT_DOUBLE_EQ(f[0].end_time, 11.5);
    f = merge_privacy_findings({{3, {phone}}, {5, {phone}}}, samples, {{0, 60}});
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].id, f[1].id);
    EXPECT_EQ(merge_privacy_findings({{3, {phone}}, {4, {moved}}}, samples, {{0, 60}}).size(), 2u);
    f = merge_privacy_findings({{0, {phone}}}, samples, {{0, 60}});
    EXPECT_DOUBLE_EQ(f[0].time, 0);
    const std::string json = to_json(f[0]).dump();
    EXPECT_EQ(json.find("13812345678"), std::string::npos);
    EXPECT_TRUE(json.starts_with(R"({"time":0.0,"end_time":1.5,"kind":"phone","preview":"138…678","id":)")) << json;
}

// A video that is red from 10 to 20 s and grey elsewhere; the stand-in reader "reads" a
// phone number off red frames, so the scan's sampling, windows and merging are real.
class PrivacyScanRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(test::fresh_dir("privacy_scan"));
        auto ffmpeg = media_io::find_ffmpeg();
        ASSERT_TRUE(ffmpeg);
        platform::Command cmd(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x180:r=10:d=30",
                                        "-vf", "drawbox=c=red:t=fill:enable='between(t,10,20)'", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-g", "10", (*dir_ / "v.mp4").string()});
        cmd.stderr_mode = platform::Stdio::Pipe;
        auto out = media_io::run_command_timed(cmd, std::chrono::seconds(60), "test");
        ASSERT_TRUE(out && out->exit_code == 0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    static Result<std::vector<OcrLine>> red_reader(const fs::path& p) {
        const std::string bytes = test::slurp(p);
        auto img = media_io::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!img) return fail_text("ocr decode: not a picture");
        const auto* px = &img->pixels[(img->height / 2 * img->width + img->width / 2) * 4];
        if (px[0] > 200 && px[1] < 80) {
            OcrLine l{"Tel 138 1234 5678", {0.5, 0.5, 0.4, 0.05}, {}};
            l.words = {{"Tel", {0.35, 0.5, 0.05, 0.05}}, {"138", {0.42, 0.5, 0.05, 0.05}},
                       {"1234", {0.5, 0.5, 0.06, 0.05}}, {"5678", {0.58, 0.5, 0.06, 0.05}}};
            return std::vector<OcrLine>{l};
        }
        return std::vector<OcrLine>{};
    }
    static fs::path* dir_;
};
fs::path* PrivacyScanRun::dir_ = nullptr;

TEST_F(PrivacyScanRun, WholeVideoAndKeptRanges) {
    const std::string video = (*dir_ / "v.mp4").string();
    auto whole = scan_privacy(video, std::nullopt, &red_reader);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_EQ(whole->size(), 1u);
    const auto& f = (*whole)[0];
    EXPECT_EQ(f.kind, "phone");
    EXPECT_EQ(f.preview, "138…678");
    // Samples every 2 s; the red stretch is seen from the sample at 10 s to the one at 18 s
    // (or 20 s), each widened by 1.5 s.
    EXPECT_NEAR(f.time, 8.5, 2.01);
    EXPECT_NEAR(f.end_time, 20.5, 2.01);
    EXPECT_NEAR(f.box.cx, 0.5025, 1e-9);  // the three number words joined

    auto kept = scan_privacy(video, std::vector<Range>{{0, 8}, {15, 17}}, &red_reader);
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_GE((*kept)[0].time, 15.0);
    EXPECT_LE((*kept)[0].end_time, 17.0);

    auto none = scan_privacy(video, std::vector<Range>{{0, 8}}, &red_reader);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(PrivacyScanRun, FailuresAreErrorsNotEmptyResults) {
    const std::string video = (*dir_ / "v.mp4").string();
    FrameLineReader broken = [](const fs::path&) -> Result<std::vector<OcrLine>> { return fail_text("ocr run: broken"); };
    EXPECT_FALSE(scan_privacy(video, std::nullopt, broken));
    EXPECT_EQ(scan_privacy(video, std::vector<Range>{{1, 5}}, broken).error().message, "Frame extraction failed");
    EXPECT_FALSE(scan_privacy((*dir_ / "missing.mp4").string(), std::nullopt, &red_reader));
    test::write(*dir_ / "notes.txt", "text");
    EXPECT_FALSE(scan_privacy((*dir_ / "notes.txt").string(), std::nullopt, &red_reader));
    EXPECT_FALSE(scan_privacy(video, std::nullopt, FrameLineReader{}));
}


// The real text recognition: boxes as fractions of the frame, over the drawn text.
TEST(OcrFrameLines, BoxesAsFractionsOfTheFrame) {
    test::ScopedDir dir("privacy_ocr");
    ASSERT_TRUE(test::make_text_image(dir.path / "screen.png", 1920, 1080,
                                      {{0, 0, 960, 540, 48, "Contact alice.wang@example.com"}, {0, 0, 100, 100, 40, "手机号码"}}));
    ASSERT_TRUE(test::make_text_image(dir.path / "blank.png", 640, 360, {}));
    auto lines = ocr_frame_lines(dir.path / "screen.png");
    ASSERT_TRUE(lines) << lines.error().message;
    const OcrLine* mail = nullptr;
    for (const auto& l : *lines)
        if (l.text.find("alice.wang@example.com") != std::string::npos) mail = &l;
    ASSERT_NE(mail, nullptr);
    EXPECT_FALSE(mail->text.ends_with("\n"));
    // Drawn from x 960, y 540 at 48 px: the line starts at the middle of the frame.
    EXPECT_NEAR(mail->box.cx - mail->box.w / 2, 0.5, 0.01);
    EXPECT_NEAR(mail->box.cy - mail->box.h / 2, 0.5, 0.02);
    EXPECT_GT(mail->box.h, 20.0 / 1080);
    EXPECT_LT(mail->box.h, 70.0 / 1080);
    ASSERT_EQ(mail->words.size(), 2u);
    EXPECT_EQ(mail->words[1].text, "alice.wang@example.com");
    EXPECT_GT(mail->words[1].box.cx, mail->words[0].box.cx);
    // The line's box is the union of its words' boxes.
    EXPECT_NEAR(box_union(mail->words[0].box, mail->words[1].box).w, mail->box.w, 1e-9);

    auto blank = ocr_frame_lines(dir.path / "blank.png");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
    test::write(dir.path / "notes.png", "not a picture");
    auto bad = ocr_frame_lines(dir.path / "notes.png");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("ocr decode: ")) << bad.error().message;
    // No recogniser for the languages asked for: the scan is told the engine is missing.
    const std::string languages = platform::ocr_languages();
    platform::set_ocr_languages("xx_none");
    auto none = ocr_frame_lines(dir.path / "screen.png");
    platform::set_ocr_languages(languages);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("OCR engine unavailable: ")) << none.error().message;
}

// A JSON Web Token in a common sans font at 40 px on a light 1080p screen, shown from 10 to
// 18 s of 30 (a sample every 2 s), read by the program's own text recognition: reported
// from within one sampling interval of when it appears to within one of when it goes,
// without a gap. Read as a whole screen only, the token's "J"s came out as "j" or "|" on
// some frames, so its form did not match there and the report started late or not at all.
// (A letter whose cases differ only in size, "z" or "Z", may still be read either way on
// one frame; the scan keys a finding by the text read, so such a frame may start a second
// finding at the same place.)
TEST(PrivacyScanReading, ATokenIsReportedForAsLongAsItIsShown) {
    constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    test::ScopedDir dir("privacy_token");
    const auto video = dir.path / "token.mp4";
    ASSERT_TRUE(test::make_text_video(video, 30, 1920, 1080,
                                      {{0, 30, 80, 60, 30, "Meeting notes 2024-05-17 10:30", kSans},
                                       {10, 18, 100, 500, 40, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZW1vIn0.Tq3wPz8rKd5V", kSans}}));
    auto found = scan_privacy(video.string(), std::nullopt, &ocr_frame_lines);
    ASSERT_TRUE(found) << found.error().message;
    std::string all;
    for (const auto& f : *found) all += to_json(f).dump() + " ";
    ASSERT_FALSE(found->empty()) << all;
    double from = 1e9, to = -1e9, reached = -1;
    for (const auto& f : *found) {  // in time order
        EXPECT_EQ(f.kind, "jwt") << all;
        EXPECT_NEAR(f.box.cy, 520.0 / 1080, 0.02) << all;
        EXPECT_TRUE(f.preview.starts_with("eyJ…")) << all;
        if (reached >= 0) EXPECT_LE(f.time, reached) << "a gap in the report: " << all;
        from = std::min(from, f.time);
        to = std::max(to, f.end_time);
        reached = std::max(reached, f.end_time);
    }
    constexpr double I = 2;
    EXPECT_NEAR(from, 10, I) << all;
    EXPECT_NEAR(to, 18, I) << all;
}

// Single 1080p frames (light background, JPEG as the scan extracts them) with Latin text
// at sizes where a plain reading of the whole screen got a letter wrong: the kind is found
// and, where it must be, the text exactly.
TEST(PrivacyScanReading, SmallLatinTextIsReadForTheDetectors) {
    constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const struct Case {
        const char* kind;
        const char* font;
        int size;
        const char* text;
        const char* matched;  // null: the kind is enough (Base64 may trade I and l)
    } cases[] = {
        {"jwt", kSans, 24, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZW1vIn0.Tq3wPz8rKd5V", nullptr},
        {"jwt", test::kMonoFont, 14, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZW1vIn0.Tq3wPz8rKd5V", nullptr},
        {"email", kSans, 18, "Contact: alice.wang@example.com", "alice.wang@example.com"},
        {"id_card", kSans, 26, "ID 11010519491231002X", "11010519491231002X"},
        {"id_card", test::kMonoFont, 14, "ID 11010519491231002X", "11010519491231002X"},
    };
    test::ScopedDir dir("privacy_small");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} px {}", c.kind, c.size, c.font));
        const auto frame = dir.path / fmt::format("f{}.jpg", n++);
        const auto text = dir.path / fmt::format("f{}.txt", n);
        test::write(text, c.text);
        ASSERT_TRUE(test::run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xF4F4F4:s=1920x1080", "-vf",
                                      fmt::format("drawtext=expansion=none:fontfile={}:textfile={}:fontsize={}:"
                                                  "fontcolor=0x202020:x=100:y=500",
                                                  c.font, text.string(), c.size),
                                      "-frames:v", "1", "-c:v", "mjpeg", "-q:v", "3", frame.string()}));
        auto lines = ocr_frame_lines(frame);
        ASSERT_TRUE(lines) << lines.error().message;
        std::string read;
        bool found = false;
        for (const auto& l : *lines) read += l.text + " | ";
        for (const auto& f : detect_private_data(*lines)) found |= f.kind == c.kind && (!c.matched || f.text == c.matched);
        EXPECT_TRUE(found) << read;
    }
}

}  // namespace
}  // namespace velkaro::privacy_scan
