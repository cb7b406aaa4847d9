// The frame pipeline on the GPU pass (a software Vulkan device stands in for the GPU):
// the decoder's yuv420p frames go to the device unconverted, and the encoded result
// matches the CPU compositor's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "compositing/gpu_composite.h"
#include "export/render/compositor_choice.h"
#include "export/render/frame_pipeline.h"
#include "platform/process.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> ffmpeg_stdout_bytes(std::vector<std::string> args) {
    platform::WaitOptions o;
    o.timeout = 60s;
    auto r = platform::run_to_completion(platform::Command(ffmpeg(), std::move(args)), o);
    if (!r || !r->status.success()) {
        ADD_FAILURE() << (r ? r->stderr_text() : r.error().message);
        return {};
    }
    return {r->stdout_bytes.begin(), r->stdout_bytes.end()};
}

bool software_gpu_exists() {
    compositing::GpuOptions opt;
    opt.allow_software = true;
    return compositing::GpuCompositor::create(64, 36, 32, 18, 1, opt).has_value();
}

TEST(PipelineGpu, GpuPassRendersWhatTheCpuRenders) {
    if (!software_gpu_exists()) GTEST_SKIP() << "no Vulkan device";
    const auto dir = fresh_dir("pipeline_gpu");
    const auto video = dir / "src.mp4";
    ffmpeg_stdout_bytes({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-c:v",
                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video.string()});
    ASSERT_TRUE(fs::exists(video));

    // A camera that zooms in from the full frame onto the top-left quarter.
    CameraPath path;
    for (int i = 0; i < 60; ++i) {
        const double u = i / 59.0, zoom = 1.0 + u;
        path.push_back(CameraFrame{160 - 80 * u, 90 - 45 * u, zoom, 160, 90});
    }
    auto render = [&](bool gpu, const std::string& name) {
        PipelineParams p;
        p.ffmpeg_path = ffmpeg();
        p.video_path = video.string();
        p.camera_path = path;
        p.src_width = 320;
        p.src_height = 180;
        p.out_width = 320;
        p.out_height = 180;
        p.render_output_path = (dir / name).string();
        p.src_fps_rounded = 30;
        p.path_fps = 60;
        p.emit_progress = false;
        p.compositor_options.gpu_enabled = gpu;
        p.compositor_options.allow_software_gpu = gpu;
        auto r = render_frame_pipeline(p);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return ffmpeg_stdout_bytes({"-nostdin", "-v", "error", "-i", p.render_output_path, "-f", "rawvideo", "-pix_fmt", "rgb24",
                           "pipe:1"});
    };
    const auto cpu = render(false, "cpu.mp4");
    const auto gpu = render(true, "gpu.mp4");
    ASSERT_EQ(cpu.size(), std::size_t{320} * 180 * 3 * 60);
    ASSERT_EQ(gpu.size(), cpu.size());
    // Both went through the same lossy encoder from composites that differ by at most one
    // step, so every frame stays close; a frame out of step or misplaced would not.
    const std::size_t frame = std::size_t{320} * 180 * 3;
    double total = 0, worst = 0;
    for (std::size_t f = 0; f < 60; ++f) {
        double sum = 0;
        for (std::size_t i = f * frame; i < (f + 1) * frame; ++i) sum += std::abs(int(cpu[i]) - int(gpu[i]));
        total += sum;
        worst = std::max(worst, sum / frame);
    }
    EXPECT_LT(total / cpu.size(), 2.0);
    EXPECT_LT(worst, 3.0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
