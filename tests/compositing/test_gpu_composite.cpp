#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compositing/gpu_composite.h"
#include "compositing/yuv.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

// The software Vulkan device (lavapipe) stands in for a GPU here. Null when the machine
// has no Vulkan device at all (the test is skipped); any other failure fails the test.
std::unique_ptr<GpuCompositor> make_gpu(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
    GpuOptions opt;
    opt.allow_software = true;
    auto g = GpuCompositor::create(sw, sh, ow, oh, 4, opt);
    if (!g) {
        if (!g.error().message.starts_with("no GPU adapter")) ADD_FAILURE() << g.error().message;
        return nullptr;
    }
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

struct GpuDiff {
    int max = 0;
    double mean = 0, share3 = 0;
};
GpuDiff diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    auto d = test::compare_bytes(a, b, 2);
    return {d.max, d.mean, d.share_over};
}

// Tolerance between the GPU and CPU compositors, as the export's self-test states it:
// mean |d| < 0.6, max |d| <= 5, at most 0.5% of bytes off by 3 or more.
void expect_close(const std::vector<std::uint8_t>& cpu, const std::vector<std::uint8_t>& gpu) {
    const GpuDiff d = diff(cpu, gpu);
    EXPECT_LT(d.mean, 0.6);
    EXPECT_LE(d.max, 5);
    EXPECT_LE(d.share3, 0.005);
}

// The CPU compositor (on `threads` threads) and `gpu` make the same ow x oh picture of `p`
// from one sw x sh frame, within that tolerance.
void expect_gpu_matches_cpu(GpuCompositor& gpu, const std::vector<std::uint8_t>& yuv, std::uint32_t sw, std::uint32_t sh,
                            std::uint32_t ow, std::uint32_t oh, const CompositeParams& p, int threads) {
    std::vector<std::uint8_t> rgb(std::size_t{sw} * sh * 3);
    ASSERT_TRUE(yuv420p_to_rgb24(yuv, sw, sh, rgb, threads));
    auto cpu = make_cpu_compositor(ow, oh, threads);
    std::vector<std::uint8_t> a(std::size_t{ow} * oh * 3), b(a.size());
    ASSERT_TRUE(cpu_composite_frame(cpu, rgb, sw, sh, p, a, true));
    ASSERT_TRUE(gpu.composite(yuv, std::span(&p, 1), b));
    expect_close(a, b);
}

// Hides every Vulkan driver from the loader while it lives.
class NoVulkanDrivers {
public:
    NoVulkanDrivers() {
        for (const char* name : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"}) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::setenv(name, "/nonexistent/velkaro_no_driver.json", 1);
        }
    }
    ~NoVulkanDrivers() {
        const char* names[] = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"};
        for (std::size_t i = 0; i < 2; ++i) {
            if (saved_[i]) ::setenv(names[i], saved_[i]->c_str(), 1);
            else ::unsetenv(names[i]);
        }
    }

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST(GpuComposite, CreationRefusals) {
    struct Case {
        std::uint32_t sw, sh, ow, oh;
        const char* error;
    };
    const Case cases[] = {
        {1919, 1080, 1920, 1080, "yuv420p needs an even source size, got 1919x1080"},
        {1920, 1079, 1920, 1080, "yuv420p needs an even source size, got 1920x1079"},
        {0, 0, 1920, 1080, "yuv420p needs an even source size, got 0x0"},
        {64, 36, 0, 0, "empty output"},
        {64, 36, 32, 0, "empty output"},
    };
    GpuOptions opt;
    opt.allow_software = true;
    for (const Case& c : cases) {
        auto g = GpuCompositor::create(c.sw, c.sh, c.ow, c.oh, 1, opt);
        ASSERT_FALSE(g) << c.error;
        EXPECT_EQ(g.error().message, c.error);
    }
    NoVulkanDrivers none;
    auto g = GpuCompositor::create(64, 36, 32, 18, 1, opt);
    ASSERT_FALSE(g);
    EXPECT_TRUE(g.error().message.starts_with("no GPU adapter")) << g.error().message;
}

// A crop of the panel's size at an integer position shows the source pixels themselves;
// the backdrop, the cut corners and the rim around them are exact too.
TEST(GpuComposite, PanelGeometryIsExact) {
    const std::uint32_t sw = 96, sh = 64, ow = 128, oh = 96;
    auto gpu = make_gpu(sw, sh, ow, oh);
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    auto yuv = yuv_pattern(sw, sh);
    std::vector<std::uint8_t> rgb(std::size_t{sw} * sh * 3);
    ASSERT_TRUE(yuv420p_to_rgb24(yuv, sw, sh, rgb, 1));

    const BackdropStyle saved = backdrop_style();
    BackdropStyle solid;
    solid.mode = 1;
    solid.color1 = 0x204060;
    set_backdrop_style(solid);
    CompositeParams p;
    p.has_bg = true;
    p.bg_kind = 1;
    p.crop = {0, 0, double(sw), double(sh)};
    p.panel_x = 10;
    p.panel_y = 8;
    p.panel_w = sw;
    p.panel_h = sh;
    p.corner_r = 8;
    p.rim_alpha = 0.12f;
    std::vector<std::uint8_t> out(std::size_t{ow} * oh * 3);
    auto r = gpu->composite(yuv, std::span(&p, 1), out);
    set_backdrop_style(saved);
    ASSERT_TRUE(r) << r.error().message;

    auto at = [&](const std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t{y} * w + x) * 3;
        return std::array<int, 3>{img[i], img[i + 1], img[i + 2]};
    };
    auto lit = [&](std::uint32_t fx, std::uint32_t fy) {
        auto c = at(rgb, sw, fx, fy);
        for (int& v : c) v = static_cast<int>(std::floor(std::min(255.0f, v * (1.0f - 0.12f) + 255.0f * 0.12f)));
        return c;
    };
    const std::array<int, 3> backdrop{0x20, 0x40, 0x60};
    struct Probe {
        std::uint32_t fx, fy;  // panel coordinates
        enum { Backdrop, Source, Rim } kind;
    };
    const Probe probes[] = {
        {0, 0, Probe::Backdrop},       {sw - 1, sh - 1, Probe::Backdrop}, {1, sh - 2, Probe::Backdrop},
        {20, 20, Probe::Source},       {8, 8, Probe::Source},             {sw - 9, 30, Probe::Source},
        {30, 0, Probe::Rim},           {0, 30, Probe::Rim},               {sw - 1, 30, Probe::Rim},
        {30, sh - 1, Probe::Rim},      {7, 0, Probe::Rim},  // where the arc meets the top edge
    };
    for (const Probe& q : probes) {
        const auto got = at(out, ow, q.fx + 10, q.fy + 8);
        const auto want = q.kind == Probe::Backdrop ? backdrop : q.kind == Probe::Source ? at(rgb, sw, q.fx, q.fy)
                                                                                         : lit(q.fx, q.fy);
        EXPECT_EQ(got, want) << "panel pixel " << q.fx << "," << q.fy;
    }
    for (auto [x, y] : {std::pair{0u, 0u}, {9u, 40u}, {ow - 1, oh - 1}, {60u, 7u}, {60u, 8u + sh}})
        EXPECT_EQ(at(out, ow, x, y), backdrop) << "output pixel " << x << "," << y;

    // The full-frame layout of the whole source at its own size is the source itself.
    auto same = make_gpu(sw, sh, sw, sh);
    ASSERT_TRUE(same);
    CompositeParams full;
    full.crop = {0, 0, double(sw), double(sh)};
    std::vector<std::uint8_t> plain(rgb.size());
    ASSERT_TRUE(same->composite(yuv, std::span(&full, 1), plain));
    EXPECT_EQ(plain, rgb);
}

// Past 32,768 workgroups the dispatch grid wraps into a second row; the pixels there
// land where they belong.
TEST(GpuComposite, FramesBeyondOneDispatchRow) {
    const std::uint32_t w = 4096, h = 2176;  // 34,816 workgroups of 64 x 4 pixels
    auto gpu = make_gpu(w, h, w, h);
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    std::vector<std::uint8_t> yuv(std::size_t{w} * h * 3 / 2);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) yuv[i] = static_cast<std::uint8_t>(16 + (i * 7 + i / w * 13) % 220);
    for (std::size_t i = std::size_t{w} * h; i < yuv.size(); ++i) yuv[i] = static_cast<std::uint8_t>(40 + (i * 5) % 180);
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3), out(rgb.size());
    ASSERT_TRUE(yuv420p_to_rgb24(yuv, w, h, rgb, 4));
    CompositeParams full;
    full.crop = {0, 0, double(w), double(h)};
    auto r = gpu->composite(yuv, std::span(&full, 1), out);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), out.begin()));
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
    CompositeParams full;
    full.crop = {20.25, 10.5, 200.5, 120.75};
    expect_gpu_matches_cpu(*gpu, yuv, sw, sh, ow, oh, full, 2);

    CompositeParams panel = full;
    panel.has_bg = true;
    panel.bg_kind = 1;
    panel.panel_x = -20;
    panel.panel_y = 12;
    panel.panel_w = 200;
    panel.panel_h = 110;
    panel.corner_r = 16;
    panel.rim_alpha = 0.12f;
    expect_gpu_matches_cpu(*gpu, yuv, sw, sh, ow, oh, panel, 2);
}

// An odd output size ends in a partial group of four pixels.
TEST(GpuComposite, OddOutputSizeMatchesTheCpu) {
    const std::uint32_t sw = 64, sh = 36, ow = 33, oh = 17;
    auto gpu = make_gpu(sw, sh, ow, oh);
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    CompositeParams p;
    p.crop = {3.5, 2.25, 50, 28};
    expect_gpu_matches_cpu(*gpu, yuv_pattern(sw, sh), sw, sh, ow, oh, p, 1);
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

// The files this process maps (libraries among them).
std::set<std::string> mapped_files() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);)
        if (auto slash = line.find(" /"); slash != std::string::npos) files.insert(line.substr(slash + 1));
    return files;
}

TEST(GpuComposite, ProbeLeavesNoDriverMapped) {
    // The drivers the look loads (lavapipe's code generator is never unloaded) stay in
    // the child that looked.
    const auto before = mapped_files();
    (void)probe_export_gpu();
    std::vector<std::string> added;
    for (const auto& f : mapped_files())
        if (!before.contains(f)) added.push_back(f);
    EXPECT_TRUE(added.empty()) << ::testing::PrintToString(added);
}

}  // namespace
}  // namespace velkaro::compositing
