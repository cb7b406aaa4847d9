// The frame pipeline's FFmpeg command lines, output rate and bitrate cap.
#include "export/render/pipeline_args.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "media_io/encoder_table.h"

namespace velkaro::exporting {

OutputRate choose_output_rate(std::uint32_t s, std::optional<std::uint32_t> target) {
    s = std::max<std::uint32_t>(s, 1);
    if (target && *target > 0) {
        std::uint32_t t = *target;
        if (t < s) {
            float q = static_cast<float>(s) / static_cast<float>(t);
            return {t, 1, std::round(q) >= 2.0f};
        }
        if (t > s) {
            double k = std::round(static_cast<double>(t) / s);
            return {t, static_cast<std::uint32_t>(std::max(1.0, k)), false};
        }
        return {t, 1, false};
    }
    if (s == 15) return {60, 4, false};
    if (s == 30) return {60, 2, false};
    return {std::clamp<std::uint32_t>(s, 24, 144), 1, false};
}

std::uint32_t bitrate_cap_kbps(std::uint32_t w, std::uint32_t h) { return media_io::picture_bitrate_cap_kbps(w, h); }

std::vector<std::string> decoder_args(const std::string& video_input, std::optional<double> trim_start,
                                      std::optional<double> trim_end, bool decimate, std::uint32_t out_fps,
                                      bool src_even) {
    std::vector<std::string> a = {"-nostdin"};
    if (trim_start) a.insert(a.end(), {"-ss", fmt::format("{:.3f}", *trim_start)});
    if (trim_end) a.insert(a.end(), {"-to", fmt::format("{:.3f}", *trim_end)});
    // Four decoding threads keep a 1080p picture three to four times ahead of the frame
    // loop; as many as the machine has cores each hold frames of their own (a decoder of
    // 200-280 MB instead of 110-120 MB, two of them beside each other in an export).
    a.insert(a.end(), {"-threads", "4", "-i", video_input});
    // The pipe's frame k is the picture's own frame k: counted from the video's first frame,
    // not from the file's start. A sound stream that starts before the picture (the AAC
    // encoder's priming, as in the recorder's files) would otherwise begin the pipe with a
    // repeated frame and show every picture a frame late against its sound and its log.
    a.insert(a.end(), {"-vf", decimate ? fmt::format("setpts=PTS-STARTPTS,fps={}", out_fps) : "setpts=PTS-STARTPTS"});
    a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", src_even ? "yuv420p" : "rgb24", "-v", "quiet", "pipe:1"});
    return a;
}

std::string pipeline_encoder_for(const std::string& detected) {
    return media_io::encoder_for(media_io::EncodePurpose::Segment, detected);
}

std::vector<std::string> encoder_args(const std::string& enc, std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                                      const std::string& output) {
    const bool odd = (w % 2) || (h % 2);
    const bool hevc = pipeline_encoder_for(enc) == "hevc_nvenc";
    // Even outputs arrive as BT.709 limited-range 4:2:0: planar for the H.264 encoders
    // (their native layout), nv12 for hevc_nvenc.
    std::vector<std::string> a = {"-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", odd ? "rgb24" : hevc ? "nv12" : "yuv420p"};
    if (!odd) a.insert(a.end(), {"-color_range", hevc ? "pc" : "tv", "-colorspace", "bt709"});
    a.insert(a.end(), {"-s", fmt::format("{}x{}", w, h), "-r", fmt::format("{}", fps), "-i", "pipe:0"});
    const auto enc_args = media_io::encode_args(media_io::EncodePurpose::Segment, enc, {w, h, fps});
    a.insert(a.end(), enc_args.begin(), enc_args.end());
    a.push_back(output);
    return a;
}

std::vector<std::string> clip_encoder_args(const std::string& enc, std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    return media_io::encode_args(media_io::EncodePurpose::Card, enc, {w, h, fps});
}

}  // namespace velkaro::exporting
