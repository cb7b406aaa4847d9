// The fallback camera for a segment whose frame pipeline failed: one FFmpeg crop filter
// whose x and y are piecewise-linear in time, then a scale to the output size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velkaro::compositing {

// One sample of the camera path (60 per second): centre x, centre y, zoom, two more.
struct CameraFrame {
    double cx = 0, cy = 0, zoom = 1, extra1 = 0, extra2 = 0;
};

struct CropKeyframe {
    double t;
    std::uint32_t x, y;
};

// The crop size that keeps the output's aspect inside the zoomed source (even, >= 2).
struct CropSize {
    std::uint32_t w, h;
};
CropSize fallback_crop_size(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h,
                            double zoom);

// Keyframes every samples/120 of the path, deduplicated (first and last kept).
std::vector<CropKeyframe> fallback_keyframes(std::span<const CameraFrame> path, std::uint32_t src_w,
                                             std::uint32_t src_h, CropSize crop, std::uint32_t* step_out = nullptr);

// The piecewise-linear expression of x (or y) over the keyframes.
std::string keyframe_expression(const std::vector<CropKeyframe>& keys, bool use_y);

// An inline filter for one keyframe; otherwise "SCRIPT:<path>" of a new script file in
// the temporary folder (or the filter text itself when the file cannot be written). The
// caller deletes the script file once FFmpeg has run.
std::string build_crop_filter(std::span<const CameraFrame> path, std::uint32_t src_w, std::uint32_t src_h,
                              std::uint32_t out_w, std::uint32_t out_h, double zoom);

}  // namespace velkaro::compositing
