// Voicing the director's narration: per line, or in runs of lines split back into lines;
// narration clips cut to their slots; the cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/beats/run_splits.h"
#include "util/json.h"
#include "util/result.h"
#include "voice/cloud_tts.h"

namespace velkaro::director {

// One line to voice: {text, slot} or [text, slot].
struct NarrSeg {
    std::string text;
    double slot = 0;
};
Result<NarrSeg> read_narr_seg(const Json& v);
Result<std::vector<NarrSeg>> read_narr_segs(const Json& v);

// Set by cancel_voice_narration, read by the voicing before each line and each run.
std::atomic<bool>& voice_cancel_flag();

// "<folder>/<stem>_vo_dir_<ms>_<index>.wav" beside the recording ("clip" without a stem).
std::string narration_clip_path(const std::string& recording, std::size_t index);
// Removes the recording's takes (the names above) that are not in `keep`: those of runs
// superseded or cancelled. A voicing that runs is waited for (a minute at most; then
// nothing is removed and it answers {busy: true}).
// {removed, kept}.
Result<Json> prune_narration_clips(const std::string& recording, const std::vector<std::string>& keep);
// The fastest a take is sped up to fit its slot.
inline constexpr double kMaxNarrationTempo = 1.35;
// The clip filter: fades and tempo, and the end it is cut at when given (the level is set
// after, by its measured loudness).
std::string narration_clip_filter(double tempo, double fade_out_start, std::optional<double> cap = std::nullopt);
// Cuts [start, start + length] of the source into a clip fitted to the slot: the file's
// real length, its trailing silence left out, sped up by what that voice needs (up to
// kMaxNarrationTempo) and never longer than the slot when that speed-up is enough;
// levelled to -16 LUFS: {path, duration, raw (the voiced seconds), tempo, slot, lufs (as
// measured in the clip)}. A failed cut leaves no file behind.
Result<Json> cut_narration_clip(const std::string& ffmpeg, const std::string& source, double start, double length, double slot,
                                const std::string& recording, std::size_t index);

// What the voicing needs of the application: settings, the event emitter and the log folder.
struct VoicingContext {
    Json settings = Json::object();
    std::function<void(std::string_view event, const Json& payload)> emit;
    std::filesystem::path log_dir;
};

struct VoiceSettings {
    std::optional<std::string> engine, voice, emotion, lang;
    std::optional<std::uint32_t> sid;
    std::optional<double> speed;
    std::optional<voice::CloudTts> cloud;
};

// Runs of consecutive lines within the character budget: [start, end) pairs.
// A line's part [offset, offset + duration] of a local run file: {path, inOffset,
// duration, lufs (measured in the part)}; a part more than 1.5 LU from -16 LUFS becomes a
// levelled clip of its own (as cut_narration_clip gives it, no tempo change).
Json run_part_take(const std::string& ffmpeg, const std::string& run_file, double offset, double duration,
                   const std::string& recording, std::size_t index);

std::vector<std::pair<std::size_t, std::size_t>> group_runs(const std::vector<NarrSeg>& segs, std::size_t budget);
// The character budget of run mode for the engine and cloud choice; nothing for per-line mode.
std::optional<std::size_t> run_mode_budget(const VoiceSettings& settings);

// One run: synthesised whole, transcribed, tested for drift, split back into lines.
Result<std::vector<Json>> voice_run(const VoicingContext& ctx, const std::string& ffmpeg, const std::string& video_path,
                                    const std::vector<NarrSeg>& segs, const VoiceSettings& settings, std::size_t first_index);

// The whole voicing: one entry per line (clip, run reference or null).
Result<Json> run_narration_voicing(const VoicingContext& ctx, const std::string& video_path, const std::vector<NarrSeg>& segs,
                                   const VoiceSettings& settings);

// The speaking rate of a voice: a fixed sample in the lines' language voiced once with the
// settings and its length measured, in characters a second (Chinese, Japanese, Korean) or
// words a second. Kept in `cache_file` by engine, voice, speed and language, so that each
// voice is voiced for it once. A cloud voice is never voiced for it (it costs money).
struct SpeakingRate {
    double per_second = 0;
    bool characters = false;
    bool cached = false;
};
Result<SpeakingRate> measure_speaking_rate(const VoicingContext& ctx, const std::string& video_path,
                                           const VoiceSettings& settings, const std::filesystem::path& cache_file);

}  // namespace velkaro::director
