// Speech recognition, the pure steps: subtitle cues cut from recognised segments, the
// speech energy envelope of a 16 kHz mono WAV, and the cue repairs against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velkaro::voice {

struct AsrCue {
    double start = 0;
    double end = 0;
    std::string text;
    // A rough transcription, many of its words likely wrong: the basic recogniser's, or a
    // whisper segment it was unsure of (its tokens' mean probability under kRoughBelow).
    bool rough = false;
};
inline constexpr double kRoughBelow = 0.5;
Json cues_to_json(const std::vector<AsrCue>& cues);

// Cuts one segment into cues and appends them (see the rules in asr_cues.cpp).
void split_segment_into_cues(std::string_view text, double from, double to, const std::vector<double>& token_times,
                             std::vector<AsrCue>& cues, double time_scale, std::uint64_t& forced_count);

// A recognised word and its times (local seconds of the recognised WAV).
struct TimedWord {
    std::string text;
    double start = 0;
    double end = 0;
    double p = -1;  // the recogniser's probability of the word, -1 when it gives none
};

struct SpeechEnvelope {
    std::vector<float> frames;  // mean |sample| of each 10 ms frame, 0..1
    float threshold = 0;
    bool voiced(std::size_t k) const { return k < frames.size() && frames[k] > threshold; }
};
// The frame index of a local time (truncated; 0 for negatives).
std::size_t frame_index(double t);
// From a 16 kHz mono 16-bit WAV's "data" chunk; nothing under one second of samples.
std::optional<SpeechEnvelope> speech_envelope(const std::filesystem::path& wav);
std::optional<SpeechEnvelope> speech_envelope_of_samples(std::string_view samples);

// The pauses of the speech: runs of unvoiced frames at least `min_pause` long, as
// (start, end) local seconds, the silence before the first word included.
std::vector<std::pair<double, double>> speech_pauses(const SpeechEnvelope& env, double min_pause = 0.35);

// Cues from recognised words, for a recogniser whose text has no punctuation: a cue ends
// at a pause of the speech (at the word boundary nearest it), or, without the audio's
// pauses (`pauses` null), where the words are more than 0.35 s apart; a cue also ends
// before it would pass 42 characters or 6 seconds. A cue next to a pause starts at the
// speech after it and ends where the pause begins.
std::vector<AsrCue> cues_from_words(const std::vector<TimedWord>& words,
                                    const std::vector<std::pair<double, double>>* pauses, double time_scale);

// Onset search: the first frame of five voiced frames in a row in [from, limit).
std::optional<std::size_t> find_onset(const SpeechEnvelope& env, std::size_t from, std::size_t limit, int run);

void snap_starts_to_onset(std::vector<AsrCue>& cues, const SpeechEnvelope& env, double time_scale);
void remove_silent_cues(std::vector<AsrCue>& cues, const SpeechEnvelope& env, double time_scale);
void merge_repeated_cues(std::vector<AsrCue>& cues);
void report_early_starts(const std::vector<AsrCue>& cues, const SpeechEnvelope& env, double time_scale);

// Range normalisation of `asr_transcribe`: ≥ 0.2 s, clamped at 0, sorted, merged within 0.5 s.
std::vector<std::pair<double, double>> normalize_asr_ranges(std::vector<std::pair<double, double>> ranges);

}  // namespace velkaro::voice
