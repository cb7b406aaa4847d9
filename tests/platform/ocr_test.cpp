// The OCR seam on real screen-like frames drawn with FFmpeg and real fonts.
#include "platform/ocr.h"

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/files.h"

namespace velkaro::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kMonoFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Drawn {
    const char* font;
    int x, y, size;
    const char* text;
};

// A white 1920x1080 PNG with the texts in black.
bool draw_frame(const fs::path& out, const std::vector<Drawn>& texts) {
    std::string chain = "null";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto file = out.parent_path() / (out.stem().string() + "_" + std::to_string(i) + ".txt");
        test::write(file, texts[i].text);
        chain += ",drawtext=expansion=none:fontcolor=black:fontfile=" + std::string(texts[i].font) + ":textfile=" + file.string() +
                 ":fontsize=" + std::to_string(texts[i].size) + ":x=" + std::to_string(texts[i].x) +
                 ":y=" + std::to_string(texts[i].y);
    }
    Command c{"ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=white:s=1920x1080:d=1", "-vf", chain,
                         "-frames:v", "1", out.string()}};
    WaitOptions w;
    w.timeout = std::chrono::seconds(60);
    auto r = run_to_completion(c, w);
    return r && r->status.success();
}

class OcrSeam : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(test::fresh_dir("ocr_seam"));
        ok_ = draw_frame(*dir_ / "screen.png",
                         {{kMonoFont, 700, 160, 32, "-----BEGIN RSA PRIVATE KEY-----"},
                          {kMonoFont, 700, 200, 32, "MIIEowIBAAKCAQEA7bq3Ww"},
                          {kCjkFont, 80, 60, 34, "Meeting notes 2024-05-17 10:30"},
                          {kCjkFont, 900, 400, 36, "Call 138 1234 5678"},
                          {kCjkFont, 200, 720, 36, "手机:139-8765-4321"},
                          {kCjkFont, 1150, 1000, 30, "File  Edit  View  Help"}});
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
    }
    static std::string all_lines(const OcrPage& page) {
        std::string out;
        for (const auto& l : page.lines) out += l.text + "|";
        return out;
    }
    static fs::path* dir_;
    static bool ok_;
};
fs::path* OcrSeam::dir_ = nullptr;
bool OcrSeam::ok_ = false;

// The automatic page layout drops a line of dashes and capitals such as a PEM begin line
// from a screen of scattered text; the sparse-text reading keeps it, and keeps a number in
// groups on one line with its words.
TEST_F(OcrSeam, ScreenFramesKeepEveryLine) {
    ASSERT_TRUE(ok_);
    auto page = ocr_read_page(*dir_ / "screen.png");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->width, 1920u);
    EXPECT_EQ(page->height, 1080u);
    const std::string all = all_lines(*page);
    EXPECT_NE(all.find("PRIVATE KEY"), std::string::npos) << all;
    EXPECT_NE(all.find("Meeting notes"), std::string::npos) << all;
    EXPECT_NE(all.find("139-8765-4321"), std::string::npos) << all;
    const OcrLine* call = nullptr;
    for (const auto& l : page->lines)
        if (l.text.find("138 1234 5678") != std::string::npos) call = &l;
    ASSERT_NE(call, nullptr) << all;
    ASSERT_EQ(call->words.size(), 4u);
    EXPECT_EQ(call->words[1].text, "138");
    // Pixel boxes: the word "Call" starts where it was drawn.
    EXPECT_NEAR(call->words[0].left, 900, 8);
    EXPECT_NEAR(call->words[0].top, 400, 16);
}

// Reading threads the OpenMP runtime did not start (the callers' own workers) keep the
// recogniser on themselves: the process spends about one second of processor time per
// second of reading, not one per idle team member.
TEST_F(OcrSeam, ReadingThreadsStaySingleThreaded) {
    ASSERT_TRUE(ok_);
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    };
    for (int i = 0; i < 2; ++i) std::thread([] { (void)ocr_read_page(*dir_ / "screen.png"); }).join();  // engines ready
    const double c0 = cpu();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        std::thread t([] { EXPECT_TRUE(ocr_read_page(*dir_ / "screen.png")); });
        t.join();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(cpu() - c0, 1.3 * wall + 0.2) << "wall " << wall;
}

// A region read on its own, enlarged: its words in the whole image's pixels, where they
// were drawn. A region off the picture holds nothing.
TEST_F(OcrSeam, ARegionIsReadWithBoxesInTheWholeImage) {
    ASSERT_TRUE(ok_);
    auto line = ocr_read_region(*dir_ / "screen.png", {880, 380, 600, 80, 2.0}, OcrLayout::Line, "eng");
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->width, 1920u);
    ASSERT_EQ(line->lines.size(), 1u) << line->text;
    EXPECT_NE(line->lines[0].text.find("138 1234 5678"), std::string::npos) << line->text;
    ASSERT_FALSE(line->lines[0].words.empty());
    const auto& call = line->lines[0].words[0];
    EXPECT_EQ(call.text, "Call");
    EXPECT_NEAR(call.left, 900, 8);
    EXPECT_NEAR(call.top, 400, 16);
    EXPECT_NEAR(call.height, 26, 10);  // 36 px type, not twice that
    auto off = ocr_read_region(*dir_ / "screen.png", {2000, 50, 100, 100, 1.0});
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->lines.empty());
    EXPECT_FALSE(ocr_read_region(*dir_ / "none.png", {0, 0, 10, 10, 1.0}));
}

TEST_F(OcrSeam, BlankPicturesAndFilesThatAreNoPictures) {
    ASSERT_TRUE(draw_frame(*dir_ / "blank.png", {}));
    auto blank = ocr_read_page(*dir_ / "blank.png");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->lines.empty());
    test::write(*dir_ / "notes.png", "not a picture");
    auto bad = ocr_read_page(*dir_ / "notes.png");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("ocr decode: "));
    auto missing = ocr_read_page(*dir_ / "none.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("ocr open: "));
}


TEST_F(OcrSeam, RecognitionPastTheTimeLimitIsAnError) {
    ASSERT_TRUE(ok_);
    set_ocr_time_limit(std::chrono::milliseconds(1));
    auto late = ocr_read_page(*dir_ / "screen.png");
    set_ocr_time_limit(std::chrono::minutes(2));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().message.starts_with("ocr run: ")) << late.error().message;
    EXPECT_NE(late.error().message.find("longer than 1 ms"), std::string::npos) << late.error().message;
    EXPECT_TRUE(ocr_read_page(*dir_ / "screen.png"));
}

}  // namespace
}  // namespace velkaro::platform
