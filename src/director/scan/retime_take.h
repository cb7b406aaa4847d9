// Voice take re-timing: a tempo-changed 24 kHz mono 16-bit WAV copy beside the take.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

inline constexpr double kMinTempo = 0.7407407407407407;  // 1 / 1.35
inline constexpr double kMaxTempo = 1.35;

struct RetimeRequest {
    std::string path;
    double tempo = 1.0;  // clamped
};

// Checks the payload {path, tempo}: "director_retime_take: path" / "director_retime_take: tempo".
Result<RetimeRequest> retime_request_from(const Json& payload);

// The FFmpeg arguments for the take and output.
std::vector<std::string> retime_args(const std::string& take, double tempo, const std::string& out);

// "<folder>/<stem>_rt<ms>.wav" beside the take ("take" when the path has no file name).
std::string retime_output_path(const std::string& take);

// Runs the re-timing: {path, duration}.
Result<Json> director_retime_take(const RetimeRequest& request);

}  // namespace velkaro::director
