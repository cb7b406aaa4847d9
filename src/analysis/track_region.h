// The region tracking command's work: decode an interval of a video into small gray
// frames at 15 fps through FFmpeg, track the rectangle, and report one key per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::analysis {

struct TrackReq {
    std::string video;
    double t0 = 0, start = 0, end = 0;
    double x = 0, y = 0, w = 0, h = 0;
    double src_w = 0, src_h = 0;
};

struct TrackKey {
    double t = 0, x = 0, y = 0, s = 1, k = 1;
};

struct TrackReport {
    std::vector<TrackKey> keys;
    double lost_sec = 0;
    std::uint64_t frames = 0;
};

// Reads the request object (or the array of the ten values in order). Errors are the
// reader's ("missing field `t0`", "invalid type: ...").
Result<TrackReq> read_track_req(const Json& payload);

// The decode height for a source size: 2 x round(srcH / srcW x 320), at least 2; 360
// when either side is not positive.
unsigned track_decode_height(double src_w, double src_h);

// The largest interval decoded at once (its frames stay in memory for the tracker).
inline constexpr double kMaxTrackSeconds = 600.0;

// Decodes and tracks. Errors: "找不到 ffmpeg", "跟踪区间为空", the refusals of a too long
// interval and a too flat frame, the video path check, "ffmpeg 启动失败:{}", "没解出帧:{}".
Result<TrackReport> track_region(const TrackReq& request);
// The same with a given FFmpeg program (tests).
Result<TrackReport> track_region_with(const TrackReq& request, const std::string& ffmpeg);

Json track_report_to_json(const TrackReport& report);

}  // namespace velkaro::analysis
