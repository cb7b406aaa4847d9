// The stitch target (frame size and rate for a set of clips), the encoder settings and
// the FFmpeg command that normalises one clip to the target.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/clip_probe.h"

namespace velkaro::media {

std::pair<std::uint32_t, std::uint32_t> stitch_target_size(std::string_view mode, const std::vector<ClipInfo>& clips);
double stitch_target_fps(std::string_view mode, const std::vector<ClipInfo>& clips);

struct EncoderChoice {
    std::string encoder;
    std::vector<std::string> args;
};
// The stitch's encoder and its settings for a detected encoder (media_io/encoder_table.h).
EncoderChoice stitch_encoder_for(std::string_view detected, std::uint32_t width, std::uint32_t height);
EncoderChoice stitch_encoder_args(std::string_view ffmpeg, std::uint32_t width, std::uint32_t height);

bool zscale_available(std::string_view ffmpeg);
std::string hdr_filter_prefix(std::string_view ffmpeg, const ClipInfo& clip);
std::string stitch_video_filter(std::string_view prefix, std::uint32_t w, std::uint32_t h, double fps);

std::optional<std::string> find_mic_track(std::string_view clip_path);

// Appends the input(s), filter and mapping arguments after "-i <clip>".
void append_clip_mapping(std::vector<std::string>& args, const ClipInfo& clip, const std::string& video_filter,
                         const std::optional<std::string>& mic);

// The whole normalisation argument list (without the program). `progress` adds
// "-progress pipe:1"; `output_format` forces the muxer (for temporary names).
std::vector<std::string> normalize_args(const ClipInfo& clip, const std::string& input_arg, const std::string& video_filter,
                                        const std::optional<std::string>& mic, const EncoderChoice& enc, bool progress,
                                        const std::string& output, std::string_view output_format = {});

// Normalises one clip into `output` (written to a temporary name beside it, then renamed).
// Supervised like a stitch normalisation (stall watchdog, time limit); `cancelled`, when
// given, stops it with "已终止".
Result<void> normalize_clip(std::string_view ffmpeg, const ClipInfo& clip, std::uint32_t w, std::uint32_t h, double fps,
                            const std::filesystem::path& output, const std::function<bool()>& cancelled = {});

}  // namespace velkaro::media
