// How alike two videos look at given moments: FFmpeg's structural similarity (SSIM) of the
// brightness of one frame of each, both scaled down to one small size, and the key frames
// of a video that make such frames cheap to reach.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkaro::media_io {

// The similarity of the frame of `a` at `a_at` s and the frame of `b` at `b_at` s (times
// counted from each file's start, as "-ss" counts them; the first frame whose own
// presentation time is at or after the moment, to a millisecond), the first video stream
// of each scaled to `width` x `height`: 1 for the same picture, about 0.4 for a flat grey
// against a desktop. Nothing when FFmpeg could not run or either frame is not there.
std::optional<double> frame_ssim(std::string_view ffmpeg, std::string_view a, double a_at, std::string_view b, double b_at,
                                 int width, int height, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// For each of `times` (s from the start, in any order), the time of the key frame of the
// first video stream at or before it, counted the same way; a frame at that time decodes
// without the frames before it. Nothing when ffprobe cannot tell (one answer per time).
std::optional<std::vector<double>> key_frames_at_or_before(std::string_view ffmpeg, std::string_view video,
                                                           const std::vector<double>& times);

// The file's start time (s), from which "-ss" and the times here count; nothing when it
// cannot be probed.
std::optional<double> start_time_of(std::string_view ffmpeg, std::string_view video);

// The packets of the first video stream in decoding order: each frame's presentation
// time (counted from the file's start), whether it is a key frame, and its size, which
// is larger the more the picture changed since the frames it is predicted from. Nothing
// when ffprobe cannot tell.
struct PicturePacket {
    double t = 0;
    bool key = false;
    std::uint64_t size = 0;
};
std::optional<std::vector<PicturePacket>> picture_packets(std::string_view ffmpeg, std::string_view video);

}  // namespace velkaro::media_io
