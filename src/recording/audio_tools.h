// Audio measurements and take processing on FFmpeg: loudness and true peak (EBU R128),
// noise floor, the bed volume of a recording's own sound, levelling a take to -16 LUFS,
// denoising, presenter audio, the speech track of a recording and its silences.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::recording {

// How long one processing child may run before it is ended.
inline constexpr std::chrono::milliseconds kMediaTimeout{30 * 60 * 1000};

struct LoudnessReading {
    double integrated = 0;
    double true_peak = 0;
};

// The number after `label` following the first `heading` in a filter report.
std::optional<double> value_after_label(std::string_view text, std::string_view heading, std::string_view label);
std::optional<LoudnessReading> parse_loudness_report(std::string_view text);
std::optional<double> parse_noise_floor_report(std::string_view text);

std::optional<LoudnessReading> measure_loudness(std::string_view ffmpeg, const std::filesystem::path& media);
std::optional<double> measure_noise_floor(std::string_view ffmpeg, const std::filesystem::path& media);

// The linear gain that brings a sound at `lufs` down to a -26 LUFS bed (never below 0.05).
double bed_volume_for(double lufs);
// {"lufs", "volume"} of a page-supplied media file.
Result<Json> original_bed_volume(std::string_view path);

struct LoudnessResult {
    std::filesystem::path path;
    double input_lufs = 0;
    double output_lufs = 0;
};
// A mono 48 kHz 16-bit copy of the file at -16 LUFS, "{stem}_norm.wav" beside it.
Result<LoudnessResult> normalize_loudness(std::string_view ffmpeg, const std::filesystem::path& input);

struct DenoiseResult {
    std::filesystem::path path;
    double floor_before = 0;
    double floor_after = 0;
};
std::string denoise_chain(std::string_view level);
Result<DenoiseResult> denoise_take(std::string_view ffmpeg, const std::filesystem::path& take, std::string_view level);

// The command bodies (page-supplied paths checked first).
Result<Json> voiceover_normalize_take(std::string_view path);
Result<Json> voiceover_denoise_take(std::string_view path, std::string_view level);
Result<Json> presenter_extract_audio(std::string_view video_path);

// The file that carries a recording's speech: the audible microphone stem, else the video.
std::string choose_speech_audio(std::string_view ffmpeg, const std::filesystem::path& video);
// Silent ranges of a silencedetect report ([start, end], an open silence ends at 1e9).
std::vector<std::pair<double, double>> parse_silence_ranges(std::string_view text);
// The silencedetect filter for clamped values.
std::string silence_filter(double noise_db, double min_silence_s);
Result<Json> detect_silence(std::string_view video_path, double noise_db, double min_silence_s);

}  // namespace velkaro::recording
