// The segment's compositor choice (GPU panel pass or CPU) and the agreement of the two.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "export/render/compositor_choice.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "util/temp_name.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace velkaro::exporting {
namespace {

using compositing::CompositeParams;

using LogLines = test::LogCapture;

// Sets (or clears) an environment variable while it lives.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// False only when the machine has no Vulkan device at all; any other failure to set up
// the GPU pass fails the test.
bool vulkan_device_exists() {
    compositing::GpuOptions opt;
    opt.allow_software = true;
    auto g = compositing::GpuCompositor::create(64, 36, 32, 18, 1, opt);
    if (!g && !g.error().message.starts_with("no GPU adapter")) ADD_FAILURE() << g.error().message;
    return g.has_value();
}

// A detailed yuv420p frame (edges, gradients and coloured blocks), as a decoder gives it
// to either compositor.
struct Frame {
    std::vector<std::uint8_t> yuv;
};
Frame test_frame(std::uint32_t w, std::uint32_t h) {
    Frame f;
    f.yuv.resize(std::size_t{w} * h * 3 / 2);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            int v = 20 + int(x * 190 / w);
            if ((x / 9 + y / 13) % 4 == 0) v = 230 - v / 3;
            f.yuv[std::size_t{y} * w + x] = static_cast<std::uint8_t>(std::clamp(v, 16, 235));
        }
    const std::size_t luma = std::size_t{w} * h, quarter = luma / 4;
    for (std::uint32_t j = 0; j < h / 2; ++j)
        for (std::uint32_t i = 0; i < w / 2; ++i) {
            f.yuv[luma + std::size_t{j} * (w / 2) + i] = static_cast<std::uint8_t>(60 + (i * 130 / (w / 2) + (j / 7) * 11) % 140);
            f.yuv[luma + quarter + std::size_t{j} * (w / 2) + i] = static_cast<std::uint8_t>(50 + (j * 150 / (h / 2) + (i / 5) * 17) % 160);
        }
    return f;
}

// Within the tolerance of the GPU self-test: mean |d| < 0.6, max |d| <= 5, at most
// 0.5 % of the bytes off by 3 or more.
void expect_within_self_test(const std::vector<std::uint8_t>& cpu, const std::vector<std::uint8_t>& gpu,
                             const std::string& what) {
    ASSERT_EQ(cpu.size(), gpu.size());
    int max = 0;
    std::size_t over = 0;
    double sum = 0;
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        const int d = std::abs(int(cpu[i]) - int(gpu[i]));
        max = std::max(max, d);
        over += d >= 3;
        sum += d;
    }
    EXPECT_LT(sum / cpu.size(), 0.6) << what;
    EXPECT_LE(max, 5) << what;
    EXPECT_LE(double(over) / cpu.size(), 0.005) << what;
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(CompositorChoice, CpuWhenTheGpuCannotOrMayNotServe) {
    struct Case {
        const char* name;
        std::uint32_t src_w, src_h;
        bool enabled, allow_software, hide_drivers;
        const char* line;
    };
    const Case cases[] = {
        {"odd source", 641, 360, true, true, false, "[AutoZoom] composite: CPU (gpu enabled=true yuv_pipe=false)"},
        {"odd height", 640, 361, true, true, false, "[AutoZoom] composite: CPU (gpu enabled=true yuv_pipe=false)"},
        {"GPU export disabled", 640, 360, false, true, false, "[AutoZoom] composite: CPU (gpu enabled=false yuv_pipe=true)"},
        {"no Vulkan driver at all", 640, 360, true, true, true,
         "[AutoZoom] composite: GPU unavailable, using CPU: no GPU adapter"},
        {"software device for a real export", 640, 360, true, false, false,
         "[AutoZoom] composite: GPU unavailable, using CPU: no GPU adapter"},
    };
    for (const Case& c : cases) {
        if (!c.allow_software && compositing::probe_export_gpu()) continue;  // a real GPU serves here
        std::optional<EnvVar> icd, drivers;
        if (c.hide_drivers) {
            icd.emplace("VK_ICD_FILENAMES", "/nonexistent/velkaro_no_driver.json");
            drivers.emplace("VK_DRIVER_FILES", "/nonexistent/velkaro_no_driver.json");
        }
        LogLines log("auto_zoom::export");
        CompositorChoiceOptions opt;
        opt.gpu_enabled = c.enabled;
        opt.allow_software_gpu = c.allow_software;
        auto comp = SegmentCompositor::choose(c.src_w, c.src_h, 320, 180, 2, opt);
        EXPECT_FALSE(comp.on_gpu()) << c.name;
        // The CPU reads the decoder's yuv420p as it is unless a side of the source is odd.
        const bool even = c.src_w % 2 == 0 && c.src_h % 2 == 0;
        EXPECT_EQ(comp.takes_yuv420p(), even) << c.name;
        EXPECT_EQ(comp.decoded_frame_bytes(), std::size_t{c.src_w} * c.src_h * (even ? 3 : 6) / 2) << c.name;
        EXPECT_STREQ(comp.stage_labels().compositor, "pip") << c.name;
        EXPECT_STREQ(comp.stage_labels().first, "bg") << c.name;
        EXPECT_STREQ(comp.stage_labels().third, "fix") << c.name;
        EXPECT_EQ(comp.adapter(), "CPU") << c.name;
        EXPECT_TRUE(has_line(log.lines(), c.line)) << c.name;

        // It composites the decoded frames it takes: a grey of rgb 90 either way (luma 93,
        // neutral chroma).
        std::vector<std::uint8_t> src(comp.decoded_frame_bytes(), 90), out(320 * 180 * 3);
        if (even) {
            std::fill_n(src.begin(), std::size_t{c.src_w} * c.src_h, 93);
            std::fill(src.begin() + std::size_t{c.src_w} * c.src_h, src.end(), 128);
        }
        CompositeParams p;
        p.crop = {0, 0, double(c.src_w), double(c.src_h)};
        auto r = comp.composite(src, p, out);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(out[0], 90) << c.name;
    }
}

TEST(CompositorChoice, GpuOnTheSoftwareDeviceWhenAllowed) {
    if (!vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device";
    LogLines log("auto_zoom::export");
    CompositorChoiceOptions opt;
    opt.gpu_enabled = true;
    opt.allow_software_gpu = true;
    auto comp = SegmentCompositor::choose(640, 362, 320, 180, 2, opt);
    ASSERT_TRUE(comp.on_gpu());
    EXPECT_TRUE(comp.takes_yuv420p());
    EXPECT_EQ(comp.decoded_frame_bytes(), (640u * 362 * 3 / 2 + 3) & ~3u);
    EXPECT_STREQ(comp.stage_labels().compositor, "gpu");
    EXPECT_STREQ(comp.stage_labels().first, "up");
    EXPECT_STREQ(comp.stage_labels().second, "run");
    EXPECT_STREQ(comp.stage_labels().third, "rd");
    EXPECT_TRUE(comp.adapter().ends_with(" / Vulkan")) << comp.adapter();
    EXPECT_TRUE(has_line(log.lines(), "[AutoZoom] composite: GPU (" + comp.adapter() + ") self-test ok: max |d|="));

    // A decoded frame shorter than the yuv420p frame is refused, as is a shutter of more
    // than ten sub-frames.
    std::vector<std::uint8_t> out(320 * 180 * 3), shorter(640 * 362 * 3 / 2 - 1);
    CompositeParams p;
    p.crop = {0, 0, 640, 362};
    EXPECT_EQ(comp.composite(shorter, p, out).error().message, "yuv buffer 347519 < 347520");
    std::vector<CompositeParams> eleven(11, p);
    std::vector<std::uint8_t> frame(comp.decoded_frame_bytes(), 128);
    EXPECT_EQ(comp.composite_motion_blur(frame, eleven, out).error().message, "shutter subframes 11 not in 1..=10");
}

// The GPU and the CPU choice render the same frames within the self-test's tolerance.
TEST(CompositorChoice, GpuAndCpuAgree) {
    if (!vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device";
    const std::uint32_t sw = 640, sh = 360, ow = 1280, oh = 720;
    const Frame f = test_frame(sw, sh);
    CompositorChoiceOptions gpu_opt, cpu_opt;
    gpu_opt.gpu_enabled = true;
    gpu_opt.allow_software_gpu = true;
    cpu_opt.gpu_enabled = false;
    auto gpu = SegmentCompositor::choose(sw, sh, ow, oh, 2, gpu_opt);
    auto cpu = SegmentCompositor::choose(sw, sh, ow, oh, 2, cpu_opt);
    ASSERT_TRUE(gpu.on_gpu());
    ASSERT_FALSE(cpu.on_gpu());
    std::vector<std::uint8_t> gpu_frame = f.yuv;
    gpu_frame.resize(gpu.decoded_frame_bytes(), 0);

    CompositeParams full;  // zoomed in, filling the output
    full.crop = {101.5, 40.25, 426.75, 240.1};

    CompositeParams card;  // a card with rounded corners and a rim over the painted canvas
    card.crop = {60, 30, 480, 270};
    card.has_bg = true;
    card.bg_kind = 1;
    card.panel_x = 51;
    card.panel_y = 29;
    card.panel_w = 1178;
    card.panel_h = 662;
    card.corner_r = 19;
    card.rim_alpha = 0.12f;

    CompositeParams blurred = card;  // over a blurred, darkened copy of the frame
    blurred.bg_kind = 0;
    blurred.blur_radius = 12;
    blurred.bg_brightness = 0.35f;
    blurred.panel_x = -40;  // partly outside the output
    blurred.crop = {150.3, 80.6, 320.2, 180.1};

    std::vector<std::uint8_t> a(std::size_t{ow} * oh * 3), b(a.size());
    const std::pair<const char*, CompositeParams> frames[] = {{"full frame", full}, {"card", card}, {"blurred backdrop", blurred}};
    for (const auto& [name, p] : frames) {
        auto rc = cpu.composite(f.yuv, p, a);
        auto rg = gpu.composite(gpu_frame, p, b);
        ASSERT_TRUE(rc) << name << ": " << rc.error().message;
        ASSERT_TRUE(rg) << name << ": " << rg.error().message;
        expect_within_self_test(a, b, name);
    }

    // Motion blur: the card slides and the crop pans across three sub-frames.
    std::vector<CompositeParams> subs(3, blurred);
    for (int i = 1; i < 3; ++i) {
        subs[i].panel_x += 9 * i;
        subs[i].crop.x -= 4.5 * i;
    }
    auto rc = cpu.composite_motion_blur(f.yuv, subs, a);
    auto rg = gpu.composite_motion_blur(gpu_frame, subs, b);
    ASSERT_TRUE(rc) << rc.error().message;
    ASSERT_TRUE(rg) << rg.error().message;
    expect_within_self_test(a, b, "motion blur");
    std::vector<std::uint8_t> still(a.size());
    ASSERT_TRUE(gpu.composite(gpu_frame, blurred, still));
    EXPECT_NE(still, b) << "the sub-frames were not averaged";
}

TEST(CompositorChoice, GpuExportSwitch) {
    const std::pair<const char*, bool> cases[] = {{"0", false}, {" 0 ", false}, {"1", true}, {"", true}, {"no", true}};
    for (auto [value, enabled] : cases) {
        EnvVar env("VELKARO_EXPORT_GPU", value);
        EXPECT_EQ(export_gpu_enabled(), enabled) << value;
    }
    // Without the variable: the running program's settings, as changed in memory.
    EnvVar unset("VELKARO_EXPORT_GPU", nullptr);
    const auto dir = std::filesystem::temp_directory_path() / temp_file_name("gpu_switch");
    std::filesystem::create_directories(dir);
    {
        app::AppState state(dir / "settings.json", dir, Json{{"disableGpu", false}});
        const auto before = app::current_app();
        app::install_app({before.shell, &state});
        EXPECT_TRUE(export_gpu_enabled());
        state.update_settings([](Json& doc) { doc["disableGpu"] = true; });
        EXPECT_FALSE(export_gpu_enabled());
        app::install_app(before);
    }
    std::filesystem::remove_all(dir);
}

TEST(CompositorChoice, ConversionThreads) {
    const unsigned cores = physical_core_count();
    ASSERT_GE(cores, 1u);
    const unsigned gpu_default = std::clamp(cores, 1u, 6u);
    const unsigned cpu_default = cores < 2 ? 1 : std::min(cores / 2, 4u);
    struct Case {
        const char* value;
        unsigned gpu, cpu;
    };
    const Case cases[] = {
        {"+3", 3, 3}, {"5", 5, 5}, {"0", 1, 1},  // a worker is always needed
        {nullptr, gpu_default, cpu_default}, {"-3", gpu_default, cpu_default}, {"3 ", gpu_default, cpu_default},
        {"", gpu_default, cpu_default},      {"x", gpu_default, cpu_default},
    };
    for (const Case& c : cases) {
        EnvVar env("VELKARO_CONV_THREADS", c.value);
        EXPECT_EQ(conversion_threads(true), c.gpu) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(conversion_threads(false), c.cpu) << (c.value ? c.value : "(unset)");
    }
    EXPECT_LE(cores, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace velkaro::exporting
