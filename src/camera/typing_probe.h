// Typing probe: where typed text appears in a recording, found in its pixels. Around each
// keydown the frame just before the key and the frames shortly after it are compared;
// the small area that changed in step with the key (its echo, the caret moving on) is
// where the text goes, whatever the pointer does meanwhile. Used when the input log
// knows no caret (no accessibility service, a terminal).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera/camera.h"

namespace velkaro {

// A box in source pixels: left, top, right, bottom.
using TextBox = std::array<double, 4>;

// The frames of one typing run, grey, `w` x `h` each (a reduced copy of the source, `scale`
// source pixels a probe pixel), one every `step_ms` from `start_ms` on.
struct TypingFrames {
    std::uint32_t w = 0, h = 0;
    double scale = 1;
    std::uint64_t start_ms = 0;
    double step_ms = 1000.0 / 30;
    std::vector<std::vector<std::uint8_t>> frames;
};

// Where each key's text appeared, in the order of `keys` (time order): the box of the
// small area that changed from just before the key to shortly after it and not before
// it, never one under the pointer (it may hide while typing); the one most keys of the run
// changed near, and of those the one nearest the text so far (starting from `near`,
// source pixels, when given); nothing for a key that changed nothing small.
std::vector<std::optional<TextBox>> text_boxes_from_frames(const TypingFrames& frames, std::span<const ProbeKey> keys,
                                                           std::optional<std::pair<double, double>> near = std::nullopt);

// Reads the frames around each run of keys (gaps under 4 s) from the video with FFmpeg
// and finds the boxes; every key without one when the video cannot be read. Results are
// cached per video file (path, size, modification time) and key times.
std::vector<std::optional<TextBox>> probe_text_boxes(const std::string& ffmpeg_path, const std::string& video_path,
                                                     std::uint32_t src_w, std::uint32_t src_h,
                                                     const std::vector<ProbeKey>& keys);

// The callable handed to the smart zoom.
TypingProbe make_typing_probe(std::string ffmpeg_path, std::string video_path, std::uint32_t src_w, std::uint32_t src_h);

}  // namespace velkaro
