#include <gtest/gtest.h>

#include "auto_zoom/compositing/gpu_composite.h"
#include "auto_zoom/compositing/yuv.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

// The software Vulkan device (lavapipe) stands in for a GPU here.
std::unique_ptr<GpuCompositor> make_gpu(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
    GpuOptions opt;
    opt.allow_software = true;
    auto g = GpuCompositor::create(sw, sh, ow, oh, 4, opt);
    if (!g) return nullptr;
    return std::move(*g);
}

std::vector<std::uint8_t> yuv_pattern(std::uint32_t w, std::uint32_t h) {
    auto rgb = test::pattern_rgb(w, h, 2);
    std::vector<std::uint8_t> nv(std::size_t{w} * h * 3 / 2), yuv(nv.size());
    EXPECT_TRUE(rgb24_to_nv12(rgb, w, h, nv, 2, true));
    // nv12 -> yuv420p: the same luma, chroma de-interleaved
    const std::size_t ys = std::size_t{w} * h, cs = ys / 4;
    std::copy_n(nv.begin(), ys, yuv.begin());
    for (std::size_t i = 0; i < cs; ++i) {
        yuv[ys + i] = nv[ys + 2 * i];
        yuv[ys + cs + i] = nv[ys + 2 * i + 1];
    }
    return yuv;
}

struct Diff {
    int max = 0;
    double mean = 0, share3 = 0;
};
Diff diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    auto d = test::compare_bytes(a, b, 2);
    return {d.max, d.mean, d.share_over};
}

// Tolerance between the GPU and CPU compositors, as the export's self-test states it:
// mean |d| < 0.6, max |d| <= 5, at most 0.5% of bytes off by 3 or more.
void expect_close(const std::vector<std::uint8_t>& cpu, const std::vector<std::uint8_t>& gpu) {
    const Diff d = diff(cpu, gpu);
    EXPECT_LT(d.mean, 0.6);
    EXPECT_LE(d.max, 5);
    EXPECT_LE(d.share3, 0.005);
}

TEST(GpuComposite, SelfTestPassesOnTheSoftwareDevice) {
    auto gpu = make_gpu(640, 360, 480, 270);
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    auto r = gpu_self_test(*gpu, 640, 360, 480, 270, 4);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->rfind("max |d|=", 0), 0u);
    EXPECT_EQ(gpu->frame_counter, 0u);
}

TEST(GpuComposite, FullFrameAndStaticPanelMatchTheCpu) {
    const std::uint32_t sw = 320, sh = 180, ow = 250, oh = 140;
    auto gpu = make_gpu(sw, sh, ow, oh);
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    auto yuv = yuv_pattern(sw, sh);
    std::vector<std::uint8_t> rgb(std::size_t{sw} * sh * 3);
    ASSERT_TRUE(yuv420p_to_rgb24(yuv, sw, sh, rgb, 2));

    CompositeParams full;
    full.crop = {20.25, 10.5, 200.5, 120.75};
    auto cpu = make_cpu_compositor(ow, oh, 2);
    std::vector<std::uint8_t> a(std::size_t{ow} * oh * 3), b(a.size());
    ASSERT_TRUE(cpu_composite_frame(cpu, rgb, sw, sh, full, a, true));
    ASSERT_TRUE(gpu->composite(yuv, std::span(&full, 1), b));
    expect_close(a, b);

    CompositeParams panel = full;
    panel.has_bg = true;
    panel.bg_kind = 1;
    panel.panel_x = -20;
    panel.panel_y = 12;
    panel.panel_w = 200;
    panel.panel_h = 110;
    panel.corner_r = 16;
    panel.rim_alpha = 0.12f;
    auto cpu2 = make_cpu_compositor(ow, oh, 2);
    ASSERT_TRUE(cpu_composite_frame(cpu2, rgb, sw, sh, panel, a, true));
    ASSERT_TRUE(gpu->composite(yuv, std::span(&panel, 1), b));
    expect_close(a, b);
}

TEST(GpuComposite, MotionBlurOfIdenticalSubframesIsOneFrame) {
    const std::uint32_t sw = 128, sh = 72, ow = 96, oh = 54;
    auto gpu = make_gpu(sw, sh, ow, oh);
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    auto yuv = yuv_pattern(sw, sh);
    CompositeParams p;
    p.crop = {8, 4, 100, 60};
    std::vector<CompositeParams> three(3, p);
    std::vector<std::uint8_t> one(std::size_t{ow} * oh * 3), blur(one.size());
    ASSERT_TRUE(gpu->composite(yuv, std::span(&p, 1), one));
    ASSERT_TRUE(gpu->composite(yuv, three, blur));
    EXPECT_EQ(one, blur);

    // Different subframes average like the CPU's shutter.
    std::vector<CompositeParams> moving = {p, p, p};
    moving[1].crop.x += 6;
    moving[2].crop.x += 12;
    std::vector<std::uint8_t> rgb(std::size_t{sw} * sh * 3), cpu_out(one.size());
    ASSERT_TRUE(yuv420p_to_rgb24(yuv, sw, sh, rgb, 2));
    auto cpu = make_cpu_compositor(ow, oh, 1);
    ASSERT_TRUE(composite_motion_blur(cpu, rgb, sw, sh, moving, cpu_out));
    ASSERT_TRUE(gpu->composite(yuv, moving, blur));
    expect_close(cpu_out, blur);
}

TEST(GpuComposite, RefusesShortBuffers) {
    auto gpu = make_gpu(64, 36, 32, 18);
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    std::vector<std::uint8_t> yuv(64 * 36 * 3 / 2 - 1), out(32 * 18 * 3);
    CompositeParams p;
    p.crop = {0, 0, 64, 36};
    EXPECT_EQ(gpu->composite(yuv, std::span(&p, 1), out).error().message, "yuv buffer 3455 < 3456");
    std::vector<std::uint8_t> small(5);
    yuv.push_back(0);
    EXPECT_EQ(gpu->composite(yuv, std::span(&p, 1), small).error().message, "out buffer 5 != 32x18x3");
    EXPECT_TRUE(gpu->composite(yuv, std::span(&p, 1), out));
    std::vector<CompositeParams> eleven(11, p);
    EXPECT_EQ(gpu->composite(yuv, eleven, out).error().message, "shutter subframes 11 not in 1..=10");
}

TEST(GpuComposite, SoftwareDeviceIsNoExportGpu) {
    // Without allow_software the software device is refused; the probe agrees.
    auto g = GpuCompositor::create(64, 36, 32, 18, 1);
    if (g) EXPECT_TRUE(probe_export_gpu());
    else EXPECT_FALSE(probe_export_gpu());
}

}  // namespace
}  // namespace velkaro::compositing
