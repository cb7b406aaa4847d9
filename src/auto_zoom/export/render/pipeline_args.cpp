// The frame pipeline's FFmpeg command lines, output rate and bitrate cap.
#include "auto_zoom/export/render/pipeline_args.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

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

std::uint32_t bitrate_cap_kbps(std::uint32_t w, std::uint32_t h) {
    double m = std::round(static_cast<double>(w) * h / 2073600.0 * 12000.0);
    if (!(m > 0)) m = 0;
    return static_cast<std::uint32_t>(std::clamp(m, 4000.0, 40000.0));
}

std::vector<std::string> decoder_args(const std::string& video_input, std::optional<double> trim_start,
                                      std::optional<double> trim_end, bool decimate, std::uint32_t out_fps,
                                      bool src_even) {
    std::vector<std::string> a = {"-nostdin"};
    if (trim_start) a.insert(a.end(), {"-ss", fmt::format("{:.3f}", *trim_start)});
    if (trim_end) a.insert(a.end(), {"-to", fmt::format("{:.3f}", *trim_end)});
    a.insert(a.end(), {"-i", video_input});
    // The pipe's frame k is the picture's own frame k: counted from the video's first frame,
    // not from the file's start. A sound stream that starts before the picture (the AAC
    // encoder's priming, as in the recorder's files) would otherwise begin the pipe with a
    // repeated frame and show every picture a frame late against its sound and its log.
    a.insert(a.end(), {"-vf", decimate ? fmt::format("setpts=PTS-STARTPTS,fps={}", out_fps) : "setpts=PTS-STARTPTS"});
    a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", src_even ? "yuv420p" : "rgb24", "-v", "quiet", "pipe:1"});
    return a;
}

std::string pipeline_encoder_for(const std::string& detected) {
    if (detected == "h264_amf" || detected == "h264_qsv" || detected == "hevc_nvenc" || detected == "h264_nvenc")
        return detected;
    return "libx264";
}

std::vector<std::string> encoder_args(const std::string& enc, std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                                      const std::string& output) {
    const bool odd = (w % 2) || (h % 2);
    const bool hevc = enc == "hevc_nvenc";
    const std::uint32_t maxrate = bitrate_cap_kbps(w, h);
    const std::string M = fmt::format("{}k", maxrate), B = fmt::format("{}k", 2 * maxrate);
    // Even outputs arrive as BT.709 limited-range 4:2:0: planar for the H.264 encoders
    // (their native layout), nv12 for hevc_nvenc.
    std::vector<std::string> a = {"-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", odd ? "rgb24" : hevc ? "nv12" : "yuv420p"};
    if (!odd) a.insert(a.end(), {"-color_range", hevc ? "pc" : "tv", "-colorspace", "bt709"});
    a.insert(a.end(), {"-s", fmt::format("{}x{}", w, h), "-r", fmt::format("{}", fps), "-i", "pipe:0"});
    const std::vector<std::string> tags = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    if (hevc) {
        a.insert(a.end(), {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", M, "-maxrate", M,
                           "-bufsize", B, "-bf", "3", "-spatial-aq", "1", "-temporal-aq", "1", "-profile:v", "main",
                           "-color_range", "pc", "-tag:v", "hvc1"});
    } else if (enc == "h264_nvenc") {
        a.insert(a.end(), {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", M, "-maxrate", M,
                           "-bufsize", B, "-bf", "0", "-spatial-aq", "1", "-temporal-aq", "1"});
        a.insert(a.end(), tags.begin(), tags.end());
    } else if (enc == "h264_qsv") {
        a.insert(a.end(), {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "23", "-maxrate", M, "-bf", "0"});
        a.insert(a.end(), tags.begin(), tags.end());
    } else if (enc == "h264_amf") {
        a.insert(a.end(), {"-c:v", "h264_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23",
                           "-maxrate", M});
        a.insert(a.end(), tags.begin(), tags.end());
    } else {
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-threads", "4", "-maxrate", M,
                           "-bufsize", B, "-bf", "0"});
        a.insert(a.end(), tags.begin(), tags.end());
    }
    if (!hevc) {
        a.insert(a.end(), {"-pix_fmt", "yuv420p"});
    } else if (odd) {
        a.insert(a.end(), {"-vf", "scale=in_range=full:out_range=full:out_color_matrix=bt709,format=nv12"});
    } else {
        a.insert(a.end(), tags.begin(), tags.end());
        a.insert(a.end(), {"-pix_fmt", "nv12"});
    }
    // The picture is a working file: a later pass lays it under its sound (or joins it)
    // and puts the finished film's index in front, so the encoder leaves its index at the
    // end instead of rewriting the whole file to move it.
    a.insert(a.end(), {"-avoid_negative_ts", "make_zero", "-an", output});
    return a;
}

std::vector<std::string> clip_encoder_args(const std::string& enc, std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    auto a = encoder_args(enc, w, h, fps, "");
    auto at = std::find(a.begin(), a.end(), "pipe:0");
    std::vector<std::string> out(at == a.end() ? a.begin() : at + 1, a.end());
    if (!out.empty()) out.pop_back();  // the output
    return out;
}

}  // namespace velkaro::exporting
