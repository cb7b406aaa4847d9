// Frame compositing on the CPU: the camera crop of the source either fills the output
// (full-frame layout) or floats as a rounded panel over a backdrop (a blurred, darkened
// copy of the source, or a solid colour or gradient), plus shutter motion blur.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compositing/par_resize.h"
#include "util/result.h"

namespace velkaro::compositing {

// A static backdrop: the colour or gradient behind a floating panel.
struct BackdropStyle {
    std::uint32_t mode = 2;  // 0 blurred copy, 1 solid, 2 gradient
    std::uint32_t color1 = 0x2a2d3a;  // 0xRRGGBB
    std::uint32_t color2 = 0x12141c;
    std::optional<std::uint32_t> middle;
    std::uint32_t angle = 180;  // degrees 0..359
};

struct CompositeParams {
    Crop crop;                  // source region shown, source pixels
    std::int64_t panel_x = 0;   // panel top-left in output pixels (may lie outside)
    std::int64_t panel_y = 0;
    std::uint32_t panel_w = 0;
    std::uint32_t panel_h = 0;
    std::uint32_t corner_r = 0;  // 0 = square corners
    float rim_alpha = 0;         // 0 = no rim
    std::uint32_t bg_kind = 0;   // 1 = static backdrop, else blurred copy
    std::uint32_t blur_radius = 0;
    float bg_brightness = 1;
    bool has_bg = false;  // false = full-frame layout
};

struct CpuCompositor {
    std::vector<std::uint8_t> backdrop;
    std::vector<std::uint32_t> accumulator;
    std::vector<std::uint8_t> scratch;
    unsigned threads = 1;
    std::uint32_t out_w = 0;
    std::uint32_t out_h = 0;
    std::uint32_t frame_counter = 0;
    bool static_backdrop_ready = false;
    // The static backdrop this compositor paints; none: the process-wide style.
    std::optional<BackdropStyle> static_style;
};

CpuCompositor make_cpu_compositor(std::uint32_t out_w, std::uint32_t out_h, unsigned threads);

// Elapsed microseconds of one frame's three stages.
struct FrameTimings {
    std::uint64_t backdrop_us = 0;
    std::uint64_t foreground_us = 0;
    std::uint64_t mask_us = 0;
};

// The process-wide static backdrop style (the export command sets it before an export
// starts), painted by a compositor that was given none of its own.
void set_backdrop_style(const BackdropStyle& style);
BackdropStyle backdrop_style();

// Paints the process-wide static backdrop style into an rgb24 buffer.
void fill_static_backdrop(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height);
void fill_static_backdrop(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height,
                          const BackdropStyle& style);

// The source frame of each is rgb24 or the decoder's yuv420p (SourceFrame); the
// overloads with a span, a width and a height take rgb24.
Result<FrameTimings> cpu_composite_frame(CpuCompositor& c, const SourceFrame& src, const CompositeParams& params,
                                         std::span<std::uint8_t> out, bool refresh_backdrop);

// The two steps of cpu_composite_frame, for callers that draw several frames at once:
// the backdrop brought up to date for the next frame (it changes only on some frames;
// backdrop_would_change tells which), then the frame drawn over the backdrop as it
// stands. draw_composite only reads the compositor, so frames whose backdrop step left
// it unchanged may be drawn concurrently, each into its own buffer.
bool backdrop_would_change(const CpuCompositor& c, const CompositeParams& params);
Result<void> advance_backdrop(CpuCompositor& c, const SourceFrame& src, const CompositeParams& params);
Result<FrameTimings> draw_composite(const CpuCompositor& c, const SourceFrame& src, const CompositeParams& params,
                                    std::span<std::uint8_t> out);

constexpr std::size_t kMaxShutterSubframes = 10;

// Averages the composites of the subframes (the first is the frame's own camera) into
// out; the backdrop is refreshed by the first subframe only.
Result<FrameTimings> composite_motion_blur(CpuCompositor& c, const SourceFrame& src,
                                           std::span<const CompositeParams> subframes, std::span<std::uint8_t> out);

inline Result<FrameTimings> cpu_composite_frame(CpuCompositor& c, std::span<const std::uint8_t> src,
                                                std::uint32_t src_w, std::uint32_t src_h,
                                                const CompositeParams& params, std::span<std::uint8_t> out,
                                                bool refresh_backdrop) {
    return cpu_composite_frame(c, SourceFrame::rgb24(src, src_w, src_h), params, out, refresh_backdrop);
}
inline Result<void> advance_backdrop(CpuCompositor& c, std::span<const std::uint8_t> src, std::uint32_t src_w,
                                     std::uint32_t src_h, const CompositeParams& params) {
    return advance_backdrop(c, SourceFrame::rgb24(src, src_w, src_h), params);
}
inline Result<FrameTimings> draw_composite(const CpuCompositor& c, std::span<const std::uint8_t> src,
                                           std::uint32_t src_w, std::uint32_t src_h, const CompositeParams& params,
                                           std::span<std::uint8_t> out) {
    return draw_composite(c, SourceFrame::rgb24(src, src_w, src_h), params, out);
}
inline Result<FrameTimings> composite_motion_blur(CpuCompositor& c, std::span<const std::uint8_t> src,
                                                  std::uint32_t src_w, std::uint32_t src_h,
                                                  std::span<const CompositeParams> subframes,
                                                  std::span<std::uint8_t> out) {
    return composite_motion_blur(c, SourceFrame::rgb24(src, src_w, src_h), subframes, out);
}

}  // namespace velkaro::compositing
