// Content probe: how far the on-screen content reaches left and right of an activity
// box, measured from one grey frame of the recording (portrait framing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "camera/camera.h"

namespace velkaro {

inline constexpr std::uint32_t kContentProbeWidth = 960;

// The measurement on a grey frame of kContentProbeWidth columns (rows one after the
// other). Absent when the picture gives no clear answer.
std::optional<std::pair<double, double>> content_x_range_from_frame(std::string_view gray, std::uint32_t src_w,
                                                                    const ActivityBox& box);

// Grabs the frame at t_ms with FFmpeg and measures it. Results (present or absent) are
// cached per video file (path, size, modification time), time and box.
std::optional<std::pair<double, double>> probe_content_x_range(const std::string& ffmpeg_path, const std::string& video_path,
                                                               std::uint64_t t_ms, std::uint32_t src_w, const ActivityBox& box);

// A video file's identity for the probes' caches: its size and modification time (0, 0
// for a file that cannot be read), so a file re-recorded at the same path is probed anew.
std::pair<std::uint64_t, std::int64_t> video_file_stamp(const std::string& video_path);

// The callable handed to the smart zoom.
ContentProbe make_content_probe(std::string ffmpeg_path, std::string video_path, std::uint32_t src_w);

}  // namespace velkaro
