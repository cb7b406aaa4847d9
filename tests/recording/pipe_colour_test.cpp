// A window recording's pipe on real FFmpeg: colour bars fed through the pacing thread
// into the recorder's own encoder command decode, read by the file's colour tags, to the
// bars they were, in both colour ranges.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/wgc_capture.h"
#include "ffmpeg_fixture.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "recording/video_encoder.h"

using namespace velkaro;
using namespace velkaro::recording;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWidth = 256, kHeight = 128, kBar = 32;
// Saturated bars and mid tones (a wrong range or matrix shows most in the latter): white,
// yellow, cyan, an orange, a steel blue, red, blue, a dark grey.
constexpr std::array<std::uint32_t, 8> kBars = {0xffffff, 0xffff00, 0x00ffff, 0xc08040,
                                                0x3070b0, 0xff0000, 0x0000ff, 0x404040};

platform::BgraFrame colour_bars() {
    platform::BgraFrame f{std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 4), kWidth, kHeight};
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t rgb = kBars[x / kBar];
            std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            p[0] = rgb & 0xff;
            p[1] = (rgb >> 8) & 0xff;
            p[2] = (rgb >> 16) & 0xff;
            p[3] = 0xff;
        }
    }
    return f;
}

struct WgcPipeColour : test::FfmpegTest {
    WgcPipeColour() : FfmpegTest("pipe_colour") {}

    std::string run_text(std::vector<std::string> args, const std::string& program) {
        platform::Command c{program, std::move(args)};
        c.stdout_mode = platform::Stdio::Pipe;
        c.stderr_mode = platform::Stdio::Pipe;
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(60);
        auto out = platform::run_to_completion(c, w);
        EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text() : out.error().message);
        return out ? out->stdout_text() : std::string();
    }
};

TEST_F(WgcPipeColour, BarsDecodeToTheirColoursByTheFileTags) {
    struct Case {
        bool full_range;
        capture::PipePixels piped;
        const char* tags;  // color_range, color_space, color_primaries, color_transfer
    };
    const auto converted = capture::yuv420p_conversion_built_in() ? capture::PipePixels::Yuv420p : capture::PipePixels::Bgra;
    for (auto c : {Case{false, converted, "tv\nsmpte170m\nbt709\nbt709\n"},
                   Case{true, capture::PipePixels::Bgra, "pc\nbt709\nbt709\nbt709\n"}}) {
        SCOPED_TRACE(c.full_range ? "full range" : "limited range");
        VideoCommandSettings settings;
        settings.ffmpeg = ffmpeg;
        settings.path = CapturePathKind::Pipe;
        settings.encoder = "libx264";
        settings.quality = "high";
        settings.full_color_range = c.full_range;
        settings.canvas_width = kWidth;
        settings.canvas_height = kHeight;
        settings.pipe_fps = 30;
        settings.output = dir / (c.full_range ? "full_video.mkv" : "limited_video.mkv");
        ASSERT_EQ(pipe_pixels(settings), c.piped);
        platform::Command cmd = build_video_command(settings);
        cmd.args.insert(cmd.args.begin(), {"-hide_banner", "-loglevel", "error"});
        cmd.stderr_mode = platform::Stdio::Inherit;
        auto child = platform::spawn(cmd);
        ASSERT_TRUE(child) << child.error().message;

        const platform::BgraFrame bars = colour_bars();
        capture::PacingInput in;
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.fps = 30;
        std::atomic<int> grabs{0};
        in.next_frame = [&grabs, &bars, stop = in.stop]() -> const platform::BgraFrame* {
            if (++grabs >= 12) stop->store(true);
            return &bars;
        };
        auto stats = capture::wgc_pacing_writer(std::move(in), child->take_stdin(), kWidth, kHeight, c.piped);
        EXPECT_FALSE(stats.pipe_failed);
        auto status = child->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status && (*status)->success()) << "the encoder did not finish cleanly";

        const std::string file = settings.output.string();
        EXPECT_EQ(run_text({"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=color_range,color_space,color_primaries,color_transfer", "-of",
                            "default=noprint_wrappers=1:nokey=1", file},
                           media_io::ffprobe_path_for(ffmpeg)),
                  c.tags);
        // One frame to RGB, the matrix and range taken from the frame's own tags.
        const fs::path rgb = dir / "frame.rgb";
        ff({"-i", file, "-vf", "select=eq(n\\,5),scale=in_color_matrix=auto:in_range=auto,format=rgb24", "-frames:v", "1",
            "-f", "rawvideo", rgb.string()});
        std::ifstream in_file(rgb, std::ios::binary);
        std::vector<std::uint8_t> px((std::istreambuf_iterator<char>(in_file)), {});
        ASSERT_EQ(px.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
        for (std::size_t b = 0; b < kBars.size(); ++b) {
            const std::size_t x = b * kBar + kBar / 2, y = kHeight / 2;
            const std::uint8_t* p = &px[(y * kWidth + x) * 3];
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(p[i], (kBars[b] >> (16 - 8 * i)) & 0xff, 4) << "bar " << b << " channel " << i;
        }
    }
}

// The peak resident size of a running process, in MB (VmHWM).
long peak_resident_mb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// A 1080p30 recording's encoder keeps a few frames, not a frame per thread and a long
// look-ahead: its peak resident size, libraries included, at each quality (as x264's
// presets set them up it was about 275 MB at medium and 680 at high).
TEST_F(WgcPipeColour, ALive1080pEncoderHoldsFewFrames) {
    constexpr std::uint32_t w = 1920, h = 1080;
    platform::BgraFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>((i / 4 % w + i / 4 / w) * (i % 4 + 1));
    struct Case {
        const char* quality;
        long max_mb;
    };
    for (auto c : {Case{"low", 130}, Case{"medium", 180}, Case{"high", 240}}) {
        SCOPED_TRACE(c.quality);
        VideoCommandSettings settings;
        settings.ffmpeg = ffmpeg;
        settings.path = CapturePathKind::Pipe;
        settings.encoder = "libx264";
        settings.quality = c.quality;
        settings.canvas_width = w;
        settings.canvas_height = h;
        settings.pipe_fps = 30;
        settings.output = dir / (std::string(c.quality) + ".mkv");
        platform::Command cmd = build_video_command(settings);
        cmd.args.insert(cmd.args.begin(), {"-hide_banner", "-loglevel", "error"});
        cmd.stderr_mode = platform::Stdio::Inherit;
        auto child = platform::spawn(cmd);
        ASSERT_TRUE(child) << child.error().message;

        long peak_mb = -1;
        capture::PacingInput in;
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.fps = 30;
        int grabs = 0;
        in.next_frame = [&, pid = child->pid(), stop = in.stop]() -> const platform::BgraFrame* {
            if (++grabs >= 45) {
                peak_mb = peak_resident_mb(pid);  // the look-ahead and the frames in work are full
                stop->store(true);
            }
            return &frame;
        };
        auto stats = capture::wgc_pacing_writer(std::move(in), child->take_stdin(), w, h, pipe_pixels(settings));
        EXPECT_FALSE(stats.pipe_failed);
        auto status = child->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status && (*status)->success()) << "the encoder did not finish cleanly";
        EXPECT_GT(peak_mb, 0);
        EXPECT_LE(peak_mb, c.max_mb);
    }
}

}  // namespace
