// A recording of sound alone: its encoder, and the stems of a recording from two devices,
// from which its sound is mixed again when it ends (at the stop, or at the next start when
// the program died during it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::recording {

// The AAC encoder's priming: a sound whose container cannot say so (raw ADTS, a fragment)
// starts with 1024 samples of the encoder's start-up, at the capture's 48 kHz; a decoder
// plays them, so the sound is placed that much earlier.
inline constexpr double kAacPrimingSeconds = 1024.0 / 48000.0;

// The filter that places a sound whose decoded samples begin with the AAC encoder's
// priming: its first captured sample `offset_ms` after the start, or before it by as much,
// which is cut with the priming.
std::string placement_filter(std::int64_t offset_ms);

// The encoder of a recording of sound alone in its format ("wav", "mp3", else AAC).
std::vector<std::string> sound_alone_codec_args(std::string_view format);

// The stems of a recording of sound alone from two devices, beside it: the first device's
// ("<stem>_sys_tmp.m4a") and the second's ("<stem>_mic_tmp.m4a").
std::filesystem::path sound_alone_stem(const std::filesystem::path& output, bool second);

// Mixes the sound of the two-device recording `output` again from its stems into `target`
// (replacing it; `output` itself at the stop), the second device placed `second_ms` after
// the first (negative: before it), encoded in `target`'s format. False, and `target` as it
// was, when a stem holds no sound or the mix fails. The stems stay.
bool mix_sound_alone_stems(const std::string& ffmpeg, const std::filesystem::path& output,
                           const std::filesystem::path& target, std::int64_t second_ms,
                           std::chrono::milliseconds timeout);

// Removes the stems of `output`, once its sound is in a finished file.
void remove_sound_alone_stems(const std::filesystem::path& output);

}  // namespace velkaro::recording
