// The music's ducking under speech: the stretches of the film's sound that read as
// speech (sustained sound in the voice band, not a short beep or click), and the music's
// gain over the film, down under each stretch with a ramp before and after it, as the
// editor's sound track draws it (web/src/lib/sound/mix.js: duckEnvelope, loudRanges).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velkaro::global_mux {

using Spans = std::vector<std::pair<double, double>>;

// What reads as speech: the level (RMS of `window` s in the voice band) over `threshold`,
// in stretches of at least `min_length` s once the quiet gaps of up to `bridge` s between
// syllables and words are joined.
struct SpeechRule {
    double window = 0.02;
    double threshold = 0.03;
    double bridge = 0.3;
    double min_length = 0.5;
};

// The speech-like stretches (s) of a level series (one value per `rule.window`, from 0).
Spans speech_like_spans(std::span<const float> levels, const SpeechRule& rule = {});

// The speech-like stretches of `file`'s sound on the film's clock (moved by `lead`, how far
// its sound starts after its picture), its level scaled by `gain`; nothing for a file
// without sound.
Result<Spans> speech_spans_of(const std::string& ffmpeg, const std::string& file, double gain, double lead,
                              const SpeechRule& rule = {});

// The music's gain, `rate` samples a second over `length` s: 1, and `duck` under each
// span, reached over `attack` s before it and left over `release` s after it.
struct DuckShape {
    double duck = 0.35;
    double attack = 0.12;
    double release = 0.5;
};
std::vector<float> duck_gain(const Spans& spans, double length, int rate, const DuckShape& shape = {});

// A mono 16-bit WAV of `samples` (-1..1) at `rate`.
Result<void> write_gain_wav(const std::filesystem::path& path, std::span<const float> samples, int rate);

}  // namespace velkaro::global_mux
