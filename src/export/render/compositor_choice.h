// The compositor of one export segment, chosen once before the first frame: the GPU
// panel pass when the source size is even, GPU export is enabled, a GPU exists and the
// pass agrees with the CPU compositor on a test frame; the CPU compositor otherwise.
#pragma once

#include "platform/cpu_info.h"

#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <string>

#include "compositing/gpu_composite.h"
#include "util/result.h"

namespace velkaro::exporting {

// Whether exports may composite on the GPU by configuration ("VELKARO_EXPORT_GPU", else
// `disableGpu` of the settings file).
bool export_gpu_enabled();

// Starts, on a thread of its own, the once-per-process look for a GPU adapter that
// `SegmentCompositor::choose` makes when exports may use the GPU (loading the Vulkan
// driver takes tens of milliseconds), so that it runs beside a segment's other set-up;
// the returned future is ready when the look is done.
std::future<void> look_for_export_gpu_ahead();

struct CompositorChoiceOptions {
    // Whether exports may use the GPU; absent: `export_gpu_enabled()` (the environment
    // switch "VELKARO_EXPORT_GPU", else the settings' `disableGpu`).
    std::optional<bool> gpu_enabled;
    // Accept a software Vulkan device (tests; for real exports it is slower than the CPU).
    bool allow_software_gpu = false;
};

// Names of the compositor's three stage times in the pipeline's progress line.
struct StageLabels {
    const char* compositor;  // "pip" or "gpu"
    const char* first;       // "bg" or "up"
    const char* second;      // "fg" or "run"
    const char* third;       // "fix" or "rd"
};

class SegmentCompositor {
public:
    // Never fails: every GPU problem ends in the CPU compositor, with a log line that
    // says why.
    static SegmentCompositor choose(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h,
                                    unsigned resize_threads, const CompositorChoiceOptions& options = {});

    bool on_gpu() const;
    // The CPU compositor's state when this is the CPU compositor (the frame loop draws
    // several frames of one decoded frame at once through it), else null.
    compositing::CpuCompositor* cpu() { return std::get_if<0>(&compositor_); }
    // The static backdrop it paints (the export's canvas backdrop).
    void set_backdrop(const compositing::BackdropStyle& style);
    // What composite() takes as the decoded frame: the decoder's yuv420p bytes as read
    // when the source's sides are even (the GPU converts on the device, the CPU as its
    // resampler reads the rows), else rgb24.
    bool takes_yuv420p() const { return src_w_ % 2 == 0 && src_h_ % 2 == 0; }
    // Bytes of one decoded-frame buffer: the yuv420p frame, rounded up to whole 32-bit
    // words on the GPU (a GPU buffer may hold more than the frame), or w x h x 3.
    std::size_t decoded_frame_bytes() const;
    // The CPU compositor's view of a decoded-frame buffer.
    compositing::SourceFrame source_frame(std::span<const std::uint8_t> frame) const;
    // Workers for the encoder side's rgb24->NV12.
    unsigned conv_threads() const;
    StageLabels stage_labels() const;
    // The GPU adapter ("{name} / Vulkan"), or "CPU".
    const std::string& adapter() const { return adapter_; }

    // One output frame into `out` (out_w x out_h x 3). `refresh_bg` is the CPU
    // compositor's backdrop-refresh flag (true for an ordinary frame); the GPU pass keeps
    // its own backdrop rhythm.
    Result<compositing::FrameTimings> composite(std::span<const std::uint8_t> frame,
                                                const compositing::CompositeParams& params, std::span<std::uint8_t> out,
                                                bool refresh_bg = true);
    // The equal-weight, rounded average of 1..10 shutter sub-frames (the first is the
    // frame's own camera).
    Result<compositing::FrameTimings> composite_motion_blur(std::span<const std::uint8_t> frame,
                                                            std::span<const compositing::CompositeParams> subframes,
                                                            std::span<std::uint8_t> out);

private:
    SegmentCompositor(compositing::Compositor c, std::uint32_t src_w, std::uint32_t src_h, std::string adapter);
    compositing::Compositor compositor_;
    std::uint32_t src_w_ = 0, src_h_ = 0;
    std::string adapter_;
};

using platform::physical_core_count;
// "VELKARO_CONV_THREADS" when it holds a plain unsigned number (0 counts as 1); else
// the physical cores clamped to 1..6 on the GPU path, and on the CPU path 1 below two
// cores, otherwise half the cores, at most 4.
unsigned conversion_threads(bool gpu_path);

}  // namespace velkaro::exporting
