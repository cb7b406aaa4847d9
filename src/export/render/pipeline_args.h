// FFmpeg command lines of the frame pipeline (decoder to raw frames, encoder from raw
// frames), the output frame rate and the bitrate cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::exporting {

struct OutputRate {
    std::uint32_t out_fps = 30;
    std::uint32_t frames_per_src = 1;
    bool decimate = false;
};
// From the rounded source rate and the user's target rate.
OutputRate choose_output_rate(std::uint32_t src_fps_rounded, std::optional<std::uint32_t> target_fps);

// maxrate in kbit/s: round(w*h/2073600*12000) clamped to 4000..40000.
std::uint32_t bitrate_cap_kbps(std::uint32_t out_w, std::uint32_t out_h);

// `video_input` is the FFmpeg input argument ("file:" + absolute path).
std::vector<std::string> decoder_args(const std::string& video_input, std::optional<double> trim_start,
                                      std::optional<double> trim_end, bool decimate, std::uint32_t out_fps,
                                      bool src_even);

// The encoder used for a detected one: the hardware encoders as named, anything else libx264.
std::string pipeline_encoder_for(const std::string& detected);

std::vector<std::string> encoder_args(const std::string& encoder, std::uint32_t out_w, std::uint32_t out_h,
                                      std::uint32_t out_fps, const std::string& output);

// The encoder's arguments after its raw input, up to (not with) the output: what it does
// to frames, for clips that are to join the pipeline's own output by stream copy.
std::vector<std::string> clip_encoder_args(const std::string& encoder, std::uint32_t out_w, std::uint32_t out_h,
                                           std::uint32_t out_fps);

}  // namespace velkaro::exporting
