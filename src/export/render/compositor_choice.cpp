// Choosing a segment's compositor (GPU when it agrees with the CPU on a test frame) and
// its conversion threads.
#include "export/render/compositor_choice.h"


#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "platform/paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::exporting {

bool export_gpu_enabled() {
    if (const char* env = std::getenv("VELKARO_EXPORT_GPU")) return trim_ascii(env) != "0";
    // The running program's settings as they stand; without one (tools, tests) the saved
    // settings file in the data folder.
    std::optional<Json> doc;
    if (auto* state = app::current_app().state) doc = state->settings_snapshot();
    else if (auto saved = read_json_file((platform::app_data_dir() / "settings.json").string())) doc = std::move(*saved);
    if (!doc || !doc->is_object()) return true;
    auto it = doc->find("disableGpu");
    return !(it != doc->end() && it->is_boolean() && it->get<bool>());
}

std::future<void> look_for_export_gpu_ahead() {
    return std::async(std::launch::async, [] {
        if (export_gpu_enabled()) compositing::probe_export_gpu();
    });
}

unsigned conversion_threads(bool gpu_path) {
    if (const char* v = std::getenv("VELKARO_CONV_THREADS"))
        if (auto n = parse_plain_unsigned(v)) return static_cast<unsigned>(std::clamp<std::uint64_t>(*n, 1, 64));
    const unsigned n = physical_core_count();
    if (gpu_path) return std::clamp(n, 1u, 6u);
    return n < 2 ? 1u : std::min(n / 2, 4u);
}

SegmentCompositor::SegmentCompositor(compositing::Compositor c, std::uint32_t src_w, std::uint32_t src_h,
                                     std::string adapter)
    : compositor_(std::move(c)), src_w_(src_w), src_h_(src_h), adapter_(std::move(adapter)) {}

SegmentCompositor SegmentCompositor::choose(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                            std::uint32_t out_h, unsigned resize_threads,
                                            const CompositorChoiceOptions& options) {
    auto cpu = [&] {
        return SegmentCompositor(compositing::make_cpu_compositor(out_w, out_h, resize_threads), src_w, src_h, "CPU");
    };
    const bool yuv_pipe = src_w > 0 && src_h > 0 && src_w % 2 == 0 && src_h % 2 == 0;
    const bool enabled = options.gpu_enabled ? *options.gpu_enabled : export_gpu_enabled();
    if (!yuv_pipe || !enabled) {
        logger()->info("[AutoZoom] composite: CPU (gpu enabled={} yuv_pipe={})", enabled, yuv_pipe);
        return cpu();
    }
    // Without a hardware adapter (known once per process) no device is set up per segment.
    if (!options.allow_software_gpu && !compositing::probe_export_gpu()) {
        logger()->warn("[AutoZoom] composite: GPU unavailable, using CPU: {}", "no GPU adapter");
        return cpu();
    }
    compositing::GpuOptions gpu_options;
    gpu_options.allow_software = options.allow_software_gpu;
    auto gpu = compositing::GpuCompositor::create(src_w, src_h, out_w, out_h, resize_threads, gpu_options);
    if (!gpu) {
        logger()->warn("[AutoZoom] composite: GPU unavailable, using CPU: {}", gpu.error().message);
        return cpu();
    }
    auto test = compositing::gpu_self_test(**gpu, src_w, src_h, out_w, out_h, resize_threads);
    if (!test) {
        logger()->warn("[AutoZoom] composite: GPU self-test failed, using CPU: {}", test.error().message);
        return cpu();
    }
    std::string adapter = (*gpu)->label();
    logger()->info("[AutoZoom] composite: GPU ({}) self-test ok: {}", adapter, *test);
    return SegmentCompositor(std::move(*gpu), src_w, src_h, std::move(adapter));
}

bool SegmentCompositor::on_gpu() const { return compositor_.index() == 1; }

std::size_t SegmentCompositor::decoded_frame_bytes() const {
    const std::size_t pixels = std::size_t{src_w_} * src_h_;
    if (on_gpu()) return (pixels * 3 / 2 + 3) & ~std::size_t{3};
    return takes_yuv420p() ? pixels * 3 / 2 : pixels * 3;
}

compositing::SourceFrame SegmentCompositor::source_frame(std::span<const std::uint8_t> frame) const {
    if (!takes_yuv420p()) return compositing::SourceFrame::rgb24(frame, src_w_, src_h_);
    return compositing::SourceFrame::yuv(frame.first(std::min(frame.size(), std::size_t{src_w_} * src_h_ * 3 / 2)),
                                         src_w_, src_h_);
}

unsigned SegmentCompositor::conv_threads() const { return conversion_threads(on_gpu()); }

StageLabels SegmentCompositor::stage_labels() const {
    return on_gpu() ? StageLabels{"gpu", "up", "run", "rd"} : StageLabels{"pip", "bg", "fg", "fix"};
}

Result<compositing::FrameTimings> SegmentCompositor::composite(std::span<const std::uint8_t> frame,
                                                               const compositing::CompositeParams& params,
                                                               std::span<std::uint8_t> out, bool refresh_bg) {
    if (auto* gpu = std::get_if<1>(&compositor_)) return compositing::gpu_composite_frame(**gpu, frame, std::span(&params, 1), out);
    return compositing::cpu_composite_frame(std::get<0>(compositor_), source_frame(frame), params, out, refresh_bg);
}

Result<compositing::FrameTimings> SegmentCompositor::composite_motion_blur(
    std::span<const std::uint8_t> frame, std::span<const compositing::CompositeParams> subframes,
    std::span<std::uint8_t> out) {
    if (auto* gpu = std::get_if<1>(&compositor_)) return compositing::gpu_composite_frame(**gpu, frame, subframes, out);
    return compositing::composite_motion_blur(std::get<0>(compositor_), source_frame(frame), subframes, out);
}

void SegmentCompositor::set_backdrop(const compositing::BackdropStyle& style) {
    if (auto* c = std::get_if<0>(&compositor_)) c->static_style = style;
    else if (auto* g = std::get_if<1>(&compositor_); g && *g) (*g)->static_style = style;
}

}  // namespace velkaro::exporting
