// Where captions cover the least picture detail: small grey grabs of the video, edge
// detail per pixel row (and how much of it stays put), and the calmest band between two
// heights, lower positions slightly preferred.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::caption_band {

inline constexpr std::size_t kFrameWidth = 320;
inline constexpr std::size_t kFrameHeight = 180;
inline constexpr std::size_t kFrameBytes = kFrameWidth * kFrameHeight;
inline constexpr std::size_t kMaxSamples = 16;

struct Sample {
    double t = 0, x = 0, y = 0, w = 0, h = 0;
};

struct BandReq {
    std::string videoPath;
    std::vector<Sample> samples;
    double yMin = 0.66;
    double yMax = 0.92;
    double band = 0.1;
};

struct BandResult {
    double y = 0;
    std::size_t frames = 0;
    std::vector<std::pair<double, double>> scores;
};

Result<Sample> read_rect_sample_key(const Json& v);
Result<BandReq> read_band_req(const Json& v);
Json to_json(const BandResult& r);

using GreyFrame = std::vector<std::uint8_t>;  // kFrameBytes, rows top first

std::optional<GreyFrame> grab_band_frame(const std::string& ffmpeg, const std::string& input_arg, const Sample& s);
std::optional<std::pair<double, std::vector<std::pair<double, double>>>> find_caption_band(
    const std::vector<GreyFrame>& frames, double left, double right, double y_min, double y_max, double band);
Result<BandResult> run_caption_band(const BandReq& req);

Result<void> register_caption_band_commands();

}  // namespace velkaro::caption_band
