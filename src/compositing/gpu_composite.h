// Frame compositing on the GPU (Vulkan compute): the same picture as the CPU compositor
// from a yuv420p source in one shader pass (colour conversion, bilinear convolution,
// backdrop, corners, rim, shutter motion blur), read back as rgb24.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "compositing/composite.h"
#include "util/result.h"

namespace velkaro::compositing {

struct GpuOptions {
    // A software device (a CPU rasteriser such as lavapipe) is no GPU for exports: it is
    // slower than the CPU compositor. Tests allow it to exercise the GPU path.
    bool allow_software = false;
    // Every wait on the device ends after this; the compositor then refuses further
    // frames and the caller's export fails instead of hanging.
    std::chrono::milliseconds wait_timeout{10000};
};

class GpuCompositor {
public:
    // The panel pipeline for one segment. Errors: "yuv420p needs an even source size, got
    // {}x{}", "empty output", "no GPU adapter", "device: {}", "shader/pipeline: {}".
    static Result<std::unique_ptr<GpuCompositor>> create(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                                         std::uint32_t out_h, unsigned threads, GpuOptions options = {});
    ~GpuCompositor();
    GpuCompositor(const GpuCompositor&) = delete;
    GpuCompositor& operator=(const GpuCompositor&) = delete;

    // One output frame from a yuv420p frame and 1..10 parameter records (more than one:
    // shutter motion blur, averaged in the same pass). Timings: upload (with the backdrop
    // refresh), GPU run, read-back copy.
    Result<FrameTimings> composite(std::span<const std::uint8_t> yuv, std::span<const CompositeParams> params,
                                   std::span<std::uint8_t> out);
    // Makes the rgb24 image the backdrop texture (sampled bilinearly over the output).
    Result<void> upload_backdrop(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

    // The adapter: "{name} / Vulkan".
    const std::string& label() const;
    std::uint32_t src_width() const;
    std::uint32_t src_height() const;
    std::uint32_t frame_counter = 0;
    bool static_backdrop_ready = false;
    // The static backdrop this compositor paints; none: the process-wide style.
    std::optional<BackdropStyle> static_style;

    struct Impl;

private:
    explicit GpuCompositor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The composite of one frame on the GPU (see GpuCompositor::composite).
inline Result<FrameTimings> gpu_composite_frame(GpuCompositor& gpu, std::span<const std::uint8_t> yuv,
                                                std::span<const CompositeParams> params, std::span<std::uint8_t> out) {
    return gpu.composite(yuv, params, out);
}

// The export's compositor for one segment: the GPU one when it was made and passed its
// self-test, else the CPU one.
using Compositor = std::variant<CpuCompositor, std::unique_ptr<GpuCompositor>>;

// Compares the GPU with the CPU compositor on a generated frame; the report on success,
// "GPU/CPU mismatch: ..." or the failure's text otherwise.
Result<std::string> gpu_self_test(GpuCompositor& gpu, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                  std::uint32_t out_h, unsigned threads);

// Once per process: whether a hardware GPU with compute exists, asked of a short-lived
// child so that this process never loads a Vulkan driver just to look.
bool probe_export_gpu();

}  // namespace velkaro::compositing
