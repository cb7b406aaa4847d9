// Synthetic screen recordings for the director scan tests: scenes of known text drawn with
// FFmpeg (Noto CJK), written once per test program into a shared folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "support/files.h"

namespace velkaro::test {

inline constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr const char* kMonoFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A fresh folder removed with everything in it when the holder ends.
struct ScopedDir {
    std::filesystem::path path;
    explicit ScopedDir(std::string_view purpose) : path(fresh_dir(purpose)) {}
    ScopedDir(const ScopedDir&) = delete;
    ~ScopedDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// The folder of media that a test suite `Suite` makes once in its SetUpTestSuite (setting
// `ok_` when all was made), removed after the suite's last test.
template <class Suite>
struct SuiteMedia : ::testing::Test {
    static inline std::filesystem::path* dir_ = nullptr;
    static inline bool ok_ = false;

    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(*dir_, ec);
        delete dir_;
        dir_ = nullptr;
    }
};

inline std::string scan_ffmpeg() { return media_io::find_ffmpeg().value_or("ffmpeg"); }

// One block of text shown from `from` to `to` seconds at (x, y).
struct DrawnText {
    double from, to;
    int x, y, size;
    std::string text;
    const char* font = kCjkFont;
};

// Runs FFmpeg; true on exit code 0.
inline bool run_ffmpeg(std::vector<std::string> args) {
    platform::Command cmd(scan_ffmpeg(), std::move(args));
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(std::move(cmd), std::chrono::minutes(5), "test-media");
    return out && out->exit_code == 0;
}

// Runs FFmpeg quietly (no prompt, errors only, overwriting) with `args`; a failure fails
// the test with FFmpeg's error output.
inline void make_media(std::vector<std::string> args, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    auto ffmpeg = media_io::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    platform::Command cmd(*ffmpeg, args);
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(cmd, timeout, "test-make");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->exit_code, 0u) << out->stderr_text();
}

// Full-screen background colours shown from `from` to `to` seconds (drawn under the texts).
struct Backdrop {
    double from, to;
    std::string colour;  // FFmpeg colour, e.g. "0xA0A0A0"
};

// A screen of w x h at `fps`: white, any extra filters, the backdrops, then the texts in
// black; H.264 with a keyframe every second so that seeks stay quick.
inline bool make_screen_video(const std::filesystem::path& out, double duration, int w, int h,
                              const std::vector<Backdrop>& backdrops, const std::vector<DrawnText>& texts,
                              int fps = 10, const std::string& extra_filters = {}) {
    std::string chain = extra_filters.empty() ? std::string() : extra_filters + ",";
    for (const auto& b : backdrops)
        chain += fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color={}:t=fill:enable='gte(t,{})*lt(t,{})',", b.colour, b.from, b.to);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto file = out.parent_path() / fmt::format("{}_t{}.txt", out.stem().string(), i);
        write(file, texts[i].text);
        chain += fmt::format(
            "drawtext=expansion=none:fontfile={}:textfile={}:fontsize={}:fontcolor=black:x={}:y={}:enable='gte(t,{})*lt(t,{})',",
            texts[i].font, file.string(), texts[i].size, texts[i].x, texts[i].y, texts[i].from, texts[i].to);
    }
    chain += "null";
    return run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                       fmt::format("color=c=white:s={}x{}:r={}:d={}", w, h, fps, duration), "-vf", chain, "-c:v",
                       "libx264", "-preset", "ultrafast", "-g", std::to_string(fps), "-pix_fmt", "yuv420p",
                       out.string()});
}

// A white screen with the texts only.
inline bool make_text_video(const std::filesystem::path& out, double duration, int w, int h,
                            const std::vector<DrawnText>& texts, int fps = 10) {
    return make_screen_video(out, duration, w, h, {}, texts, fps);
}

// A still picture with text (PNG).
inline bool make_text_image(const std::filesystem::path& out, int w, int h, const std::vector<DrawnText>& texts) {
    const auto video = out.parent_path() / (out.stem().string() + "_src.mp4");
    std::vector<DrawnText> shown = texts;
    for (auto& t : shown) {
        t.from = 0;
        t.to = 10;
    }
    if (!make_text_video(video, 1, w, h, shown, 2)) return false;
    return run_ffmpeg({"-v", "error", "-y", "-i", video.string(), "-frames:v", "1", out.string()});
}

}  // namespace velkaro::test
