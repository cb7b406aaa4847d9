// The cause of a failed FFmpeg run, from the error streams the real ffmpeg writes.
#include "media_io/ffmpeg_cause.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velkaro::media_io;

namespace {

// What FFmpeg prints besides the cause; none of it may reach a person.
void expect_no_noise(const std::string& text) {
    for (const char* noise : {"libav", "Stream mapping", "ffmpeg version", "configuration:", "Input #", "built with", "Metadata",
                              "Duration:", "@ 0x"})
        EXPECT_EQ(text.find(noise), std::string::npos) << noise << " in: " << text;
}

TEST(FfmpegCause, RealFailuresAreToldByTheirCauseAlone) {
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    const fs::path dir = velkaro::test::fresh_dir("cause");
    const auto video = (dir / "v.mp4").string();
    ASSERT_EQ(run_captured(*ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=64x64", "-c:v", "libx264", "-pix_fmt", "yuv420p", video},
                           60s, "make")->exit_code, 0u);
    std::ofstream(dir / "words.mp3") << "this is a shopping list, not a song\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* cause;  // in the cause text
    };
    const std::vector<Case> cases = {
        {"a text named .mp3 as music", {"-y", "-i", video, "-i", (dir / "words.mp3").string(), "-map", "0:v", "-map", "1:a", "-c", "copy", (dir / "o1.mp4").string()},
         "words.mp3: Invalid argument"},
        {"a clip that ends before it starts", {"-y", "-ss", "5", "-to", "2", "-i", video, (dir / "o2.mp4").string()}, "-to value smaller than -ss"},
        {"a filter that cannot be set up", {"-y", "-i", video, "-vf", "scale=abc", (dir / "o3.mp4").string()}, "Invalid size 'abc'"},
        {"an output folder that is not there", {"-y", "-i", video, (dir / "gone" / "o4.mp4").string()}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto out = run_captured(*ffmpeg, c.args, 60s, "cause");
        ASSERT_TRUE(out) << c.what;
        ASSERT_NE(out->exit_code, 0u) << c.what;
        const std::string err = out->stderr_text();
        ASSERT_NE(err.find("libavutil"), std::string::npos) << "the run printed its banner: " << c.what;
        const std::string cause = ffmpeg_failure_cause(err);
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.what << ": " << cause;
        expect_no_noise(cause);
        // A text that took the whole stream keeps its own words and the cause.
        const std::string shown = without_ffmpeg_noise("MUX failed: " + err);
        EXPECT_TRUE(shown.starts_with("MUX failed")) << shown;
        EXPECT_NE(shown.find(c.cause), std::string::npos) << c.what << ": " << shown;
        expect_no_noise(shown);
    }
    fs::remove_all(dir);
}

TEST(FfmpegCause, AStreamOfNoiseAloneGivesNoCause) {
    const std::string banner =
        "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers\n  built with gcc 12\n  configuration: --enable-gpl\n"
        "  libavutil      57. 28.100 / 57. 28.100\nInput #0, mov,mp4, from 'v.mp4':\n  Duration: 00:00:01.00\nStream mapping:\n"
        "  Stream #0:0 -> #0:0 (copy)\nPress [q] to stop, [?] for help\nframe=   25 fps=0.0 q=-1.0 size=  2kB time=00:00:00.96 bitrate=  17.0kbits/s\n";
    EXPECT_EQ(ffmpeg_failure_cause(banner), "");
    // Joined by " | " as a tail of lines is.
    EXPECT_EQ(without_ffmpeg_noise("FFmpeg failed (exit 1): ffmpeg version 5.1.9 |   libavutil 57 | Stream mapping: | real trouble"),
              "FFmpeg failed (exit 1) | real trouble");
    // Nothing that says a cause: the last lines that are not noise.
    EXPECT_EQ(ffmpeg_failure_cause(banner + "first\nsecond\nthird\nfourth\n"), "second | third | fourth");
}

}  // namespace
