// Recordings FFmpeg draws for the scan tests: a plain picture with text in the Noto CJK
// font drawn over it, a film cut off after its header, and the tests' fixture.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "support/files.h"

namespace velkaro::test {

inline constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// `out` encoded by `ffmpeg` from the lavfi picture `source` through the filter `filter`,
// within two minutes: true when it was written.
inline bool draw_film(const std::string& ffmpeg, const std::string& source, const std::string& filter,
                      const std::filesystem::path& out) {
    platform::Command c{ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf", filter, "-c:v", "libx264", "-preset",
                                 "ultrafast", "-pix_fmt", "yuv420p", out.string()}};
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(120);
    auto r = platform::run_to_completion(c, w);
    return r && r->status.success() && std::filesystem::exists(out);
}

// `out` holding a film of the lavfi picture `source` up to its first frame only: its header
// (written first) still probes, its frames are cut off. False when it could not be made.
inline bool cut_off_film(const std::string& ffmpeg, const std::string& source, const std::filesystem::path& out) {
    platform::Command c{ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast",
                                 "-movflags", "+faststart", out.string()}};
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(60);
    if (!platform::run_to_completion(c, w)) return false;
    const std::string head = slurp(out);
    const auto mdat = head.find("mdat");
    if (mdat == std::string::npos) return false;
    write(out, head.substr(0, mdat + 4));
    return true;
}

// A test of drawn recordings: skipped without FFmpeg or the font (or, for a suite that reads
// Chinese text, the recogniser's data for it); FFmpeg's path and a fresh folder (named after
// the suite's purpose) for each test.
class DrawnFilmTest : public ::testing::Test {
protected:
    explicit DrawnFilmTest(std::string purpose, bool reads_chinese = false)
        : purpose_(std::move(purpose)), reads_chinese_(reads_chinese) {}
    void SetUp() override {
        auto f = media_io::find_ffmpeg();
        if (!f) GTEST_SKIP() << "no ffmpeg";
        if (!std::filesystem::exists(kCjkFont)) GTEST_SKIP() << "no Noto CJK font";
        if (reads_chinese_ && !std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/chi_sim.traineddata") &&
            !std::filesystem::exists("/usr/share/tesseract-ocr/4.00/tessdata/chi_sim.traineddata"))
            GTEST_SKIP() << "no chi_sim recogniser data";
        ffmpeg = *f;
        dir = fresh_dir(purpose_);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string ffmpeg;
    std::filesystem::path dir;

private:
    std::string purpose_;
    bool reads_chinese_;
};

}  // namespace velkaro::test
