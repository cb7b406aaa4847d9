// The level of a voice take: its integrated loudness measured (also for a take shorter
// than one gating block), and the take brought to a target by a measured gain under a
// true-peak limit.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace velkaro::voice {

// The level narration and voice-over takes are brought to.
inline constexpr double kTakeTargetLufs = -16.0;

// The integrated loudness (LUFS, EBU R128) of `length` seconds of the file from `offset`
// (all of it when `length` is 0). A stretch shorter than one 400 ms gating block is
// measured padded with silence to one block. Nothing when ffmpeg gave no reading; -70 or
// less is silence.
std::optional<double> measure_take_lufs(std::string_view ffmpeg, const std::filesystem::path& file, double offset = 0,
                                        double length = 0);

struct TakeLevel {
    double before = 0;  // LUFS as it came
    double after = 0;   // LUFS as measured in the levelled file
};
// Levels the take in place to `target`: one measured gain and a limit of -1.5 dBTP (the
// peaks found at four times the rate), then a second measured correction when the limit
// left it more than 0.5 LU off; always written as 24 kHz mono 16-bit. A silent take, or a failed ffmpeg
// run, is an error and leaves the file as it was.
Result<TakeLevel> level_take(std::string_view ffmpeg, const std::filesystem::path& wav, double target = kTakeTargetLufs);

}  // namespace velkaro::voice
