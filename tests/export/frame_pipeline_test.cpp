// The CPU frame pipeline end to end: every frame's layers land on that frame and the
// frames reach the encoder in order, whether a decoded frame serves one output frame or
// two, and whether the decoder was started beside the probes or by the pipeline; an
// encoder that goes away ends the render with its error.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compositing/burn_in.h"
#include "export/render/frame_pipeline.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kW = 320, kH = 180;
constexpr int kOutFrames = 60;  // one second at 60 fps

// FFmpeg's standard output for `args` (the test fails when FFmpeg does).
std::vector<std::uint8_t> run_ffmpeg(std::vector<std::string> args) {
    const auto out = testing::run_tool(std::move(args), 60s);
    return {out.stdout_bytes.begin(), out.stdout_bytes.end()};
}

// A white square in the middle of the frame, shown only on output frame `k` (film time
// k/60 s).
compositing::ColourBlock white_square_on_frame(int k) {
    compositing::ColourBlock b;
    b.sprite.rgba = true;
    b.sprite.w = 60;
    b.sprite.h = 40;
    b.sprite.x = 130;
    b.sprite.y = 70;
    b.sprite.pixels.assign(std::size_t{b.sprite.w} * b.sprite.h * 4, 255);
    b.start = (k - 0.25) / 60.0;
    b.end = (k + 0.25) / 60.0;
    return b;
}

PipelineParams black_recording_params(const fs::path& video, std::uint32_t src_fps, const fs::path& out) {
    PipelineParams p;
    p.ffmpeg_path = ffmpeg();
    p.video_path = video.string();
    p.camera_path.assign(kOutFrames, CameraFrame{kW / 2.0, kH / 2.0, 1.0, kW / 2.0, kH / 2.0});
    p.src_width = kW;
    p.src_height = kH;
    p.out_width = kW;
    p.out_height = kH;
    p.render_output_path = out.string();
    p.src_fps_rounded = src_fps;
    p.target_fps = 60;
    p.path_fps = 60;
    p.emit_progress = false;
    p.compositor_options.gpu_enabled = false;
    return p;
}

fs::path black_recording(const fs::path& dir, std::uint32_t fps) {
    const auto video = dir / fmt::format("black{}.mp4", fps);
    run_ffmpeg({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                fmt::format("color=c=black:s={}x{}:r={}:d=1", kW, kH, fps), "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", video.string()});
    return video;
}

// The film's output frames: those in `lit` show the white square, the others do not.
void expect_squares_on(const std::string& film, const std::set<int>& lit) {
    const auto frames = run_ffmpeg({"-nostdin", "-v", "error", "-i", film, "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
    ASSERT_EQ(frames.size(), std::size_t{kW} * kH * kOutFrames);
    for (int k = 0; k < kOutFrames; ++k) {
        // The square's inside, clear of its edges where the encoder blurs it.
        double sum = 0;
        int n = 0;
        for (std::uint32_t y = 80; y < 100; ++y)
            for (std::uint32_t x = 140; x < 180; ++x, ++n) sum += frames[(std::size_t{k} * kH + y) * kW + x];
        const double mean = sum / n;
        if (lit.contains(k)) EXPECT_GT(mean, 200) << "frame " << k << " lacks its square";
        else EXPECT_LT(mean, 60) << "frame " << k << " shows another frame's square";
    }
}

std::shared_ptr<compositing::BurnInLayer> squares_on(const std::set<int>& lit) {
    auto layer = std::make_shared<compositing::BurnInLayer>();
    layer->width = kW;
    layer->height = kH;
    for (int k : lit) layer->blocks.push_back(white_square_on_frame(k));
    return layer;
}

bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(FramePipeline, EachFramesLayersLandOnThatFrameInOrder) {
    const auto dir = fresh_dir("frame_pipeline_layers");
    const std::set<int> lit = {0, 7, 8, 29, 30, 31, 45, 58};
    struct Case {
        std::uint32_t src_fps;  // 30: two output frames per decoded frame; 60: one
    } cases[] = {{30}, {60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("source at {} fps", c.src_fps));
        const auto video = black_recording(dir, c.src_fps);
        ASSERT_TRUE(fs::exists(video));
        auto p = black_recording_params(video, c.src_fps, dir / fmt::format("out{}.mp4", c.src_fps));
        p.burn_in = squares_on(lit);
        auto r = render_frame_pipeline(p);
        ASSERT_TRUE(r) << r.error().message;
        expect_squares_on(p.render_output_path, lit);
    }
}

// A decoder or an encoder started before the pipeline is the pipeline's only when it does
// what the pipeline would have it do; one started on other terms (a decoder from another
// time, an encoder for a picture of another size) is stopped and the film is the same. A
// 30 fps source is rendered at 60.
TEST(FramePipeline, AChildStartedEarlyServesOnlyWhenItDoesWhatThePipelineWould) {
    const auto dir = fresh_dir("frame_pipeline_early_child");
    const auto video = black_recording(dir, 30);
    ASSERT_TRUE(fs::exists(video));
    const std::set<int> lit = {0, 1, 30, 59};
    struct Case {
        const char* name;
        bool encoder;
        std::optional<double> decoder_start;
        std::uint32_t encoder_width;
        bool taken;
    } cases[] = {
        {"a decoder started as the pipeline starts it", false, std::nullopt, 0, true},
        {"a decoder started half a second in", false, 0.5, 0, false},
        {"an encoder started for the pipeline's picture", true, std::nullopt, kW, true},
        {"an encoder started for a wider one", true, std::nullopt, kW + 16, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = black_recording_params(video, 30, dir / fmt::format("out_{}.mp4", n++));
        p.burn_in = squares_on(lit);
        auto& early = c.encoder ? p.early_encoder : p.early_decoder;
        early = c.encoder ? start_early_encoder(p.ffmpeg_path, "libx264", c.encoder_width, kH, 60, p.render_output_path, p.key_times)
                          : start_early_decoder(p.ffmpeg_path, p.video_path, c.decoder_start, std::nullopt);
        ASSERT_TRUE(early);
        const int pid = early->pid();
        ASSERT_GT(pid, 0);
        auto r = render_frame_pipeline(p);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(early->taken(), c.taken);
        EXPECT_EQ(early->pid(), -1);
        if (!c.taken) EXPECT_TRUE(process_gone(pid)) << "the early child still runs";
        expect_squares_on(p.render_output_path, lit);
    }
}

// One no pipeline takes (the export ended before its frames) goes with its last holder.
TEST(FramePipeline, ADecoderStartedEarlyAndNotTakenStopsWithItsLastHolder) {
    const auto dir = fresh_dir("frame_pipeline_early_decoder_left");
    const auto video = black_recording(dir, 30);
    ASSERT_TRUE(fs::exists(video));
    auto early = start_early_decoder(ffmpeg(), video.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(early);
    const int pid = early->pid();
    ASSERT_GT(pid, 0);
    early.reset();
    EXPECT_TRUE(process_gone(pid)) << "the early decoder still runs";
}

TEST(FramePipeline, AnEncoderThatCannotWriteEndsTheRenderWithItsError) {
    const auto dir = fresh_dir("frame_pipeline_encoder_gone");
    const auto video = black_recording(dir, 30);
    ASSERT_TRUE(fs::exists(video));
    auto p = black_recording_params(video, 30, dir / "no_such_folder" / "out.mp4");
    p.burn_in = squares_on({3});
    p.stall_after = 20s;
    auto r = render_frame_pipeline(p);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Encoder"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace velkaro::exporting
