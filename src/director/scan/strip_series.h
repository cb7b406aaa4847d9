// The keyframe strip series of a game recording: for every keyframe a two-tone band of the
// top centre, the right half (UI probe) and a 96x32 grey thumbnail, in one FFmpeg pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velkaro::director {

struct StripFrame {
    std::string band_image;
    double t = 0;  // seconds, a multiple of 0.1
    std::string ui_probe_image;
};

struct MotionSample {
    double t = 0;
    std::vector<std::uint8_t> pixels;  // 3072 bytes
};

struct StripSeries {
    std::vector<StripFrame> frames;
    std::vector<MotionSample> motion;
};

inline constexpr std::size_t kMotionFrameBytes = 96 * 32;

// Errors: "ffmpeg spawn: <reason>"; "strip series empty (showinfo {n} times)".
Result<StripSeries> extract_strip_series(std::string_view ffmpeg, std::string_view video,
                                         const std::filesystem::path& folder, std::string_view prefix,
                                         std::optional<std::pair<double, double>> range);

// The report times of FFmpeg's showinfo lines in its error output.
std::vector<double> showinfo_times(std::string_view stderr_text);

// t rounded to 0.1 s, halves away from zero.
double round_tenth(double t);

}  // namespace velkaro::director
