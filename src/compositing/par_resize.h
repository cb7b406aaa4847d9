// Resizing of decoded frames (packed rgb24, or the decoder's yuv420p read as rgb24) into
// rgb24: a fractional crop of the source scaled into a rectangle of the destination with
// bilinear convolution (the triangle kernel, widened by the scale when shrinking), cut
// into strips on short-lived threads; and the blurred, darkened backdrop behind panel
// layouts.
#pragma once

#include <cstdint>
#include <span>

#include "util/result.h"

namespace velkaro::compositing {

struct Rect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct Crop {
    double x = 0, y = 0, width = 0, height = 0;
};

// A decoded frame as the resampler reads it: packed rgb24 (w x h x 3 bytes), or the
// decoder's yuv420p (even w and h, w x h x 1.5 bytes), whose rows are converted to rgb24
// as the resampler reaches them, only the columns its weights read. Either way the
// resampled pixels are those of the frame converted whole, then resampled.
struct SourceFrame {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0, height = 0;
    bool yuv420p = false;

    static SourceFrame rgb24(std::span<const std::uint8_t> b, std::uint32_t w, std::uint32_t h) { return {b, w, h, false}; }
    static SourceFrame yuv(std::span<const std::uint8_t> b, std::uint32_t w, std::uint32_t h) { return {b, w, h, true}; }
    // The frame's size in bytes; 0 for a yuv420p frame of an odd or empty size.
    std::size_t expected_bytes() const;
};

// The resampling routine itself: the crop of `src` into a dst_w x dst_h picture at
// `dst` (rows `dst_stride` bytes apart), one thread. Output pixel i samples around
// crop origin + (i + 0.5) * (crop size / dst size); the kernel reads source pixels
// outside the crop (inside the source) as a whole-image resize would.
void resample_rgb24(const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h, Crop crop,
                    std::uint8_t* dst, std::size_t dst_stride, std::uint32_t dst_w, std::uint32_t dst_h);

// The crop of the source into `rect` of the destination; pixels outside the rectangle
// are untouched. `threads` 0 counts as 1; strips are at least 64 rows, at most 32.
Result<void> resize_into_rect(const SourceFrame& src, std::span<std::uint8_t> dst, std::uint32_t dst_w,
                              std::uint32_t dst_h, Rect rect, Crop crop, unsigned threads);
inline Result<void> resize_into_rect(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h,
                                     std::span<std::uint8_t> dst, std::uint32_t dst_w, std::uint32_t dst_h, Rect rect,
                                     Crop crop, unsigned threads) {
    return resize_into_rect(SourceFrame::rgb24(src, src_w, src_h), dst, dst_w, dst_h, rect, crop, threads);
}

// Fills `out` with a blurred (box blur of `radius`, worked at up to a quarter size)
// and darkened (`brightness` 0..1) picture of the whole source.
Result<void> blurred_backdrop(const SourceFrame& src, std::span<std::uint8_t> out, std::uint32_t out_w,
                              std::uint32_t out_h, std::uint32_t radius, float brightness, unsigned threads);
inline Result<void> blurred_backdrop(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h,
                                     std::span<std::uint8_t> out, std::uint32_t out_w, std::uint32_t out_h,
                                     std::uint32_t radius, float brightness, unsigned threads) {
    return blurred_backdrop(SourceFrame::rgb24(src, src_w, src_h), out, out_w, out_h, radius, brightness, threads);
}

// Shrink factor and working size of the backdrop for an output size (exposed for tests).
struct BackdropPlan {
    std::uint32_t factor, work_w, work_h, work_radius;
};
BackdropPlan plan_backdrop(std::uint32_t out_w, std::uint32_t out_h, std::uint32_t radius);

}  // namespace velkaro::compositing
