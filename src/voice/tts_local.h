// Local speech synthesis: narration text spoken by an engine program from the voice
// bundles (Kokoro through the sherpa-onnx runner; Qwen3-TTS with named speakers,
// cloned voices, presets and designed voices) into a WAV beside the video, levelled to
// −16 LUFS at 24 kHz mono. Also the shared steps of every local engine run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::voice {

// A hung engine is ended after this long.
inline constexpr std::chrono::minutes kEngineTimeout{10};

// The speech result {path, duration}.
Json speech_result(const std::filesystem::path& path, double duration);

std::string prepare_tts_text(std::string_view text);
// "japanese", "korean", "chinese" or "english".
std::string detect_text_language(std::string_view text);

platform::Command engine_command(const std::filesystem::path& program);
// How many local synthesis jobs run at once (`TTS_PARALLEL_JOBS`, 1 when unset); the
// engines share the processors between them.
void set_tts_parallel_jobs(unsigned jobs);
unsigned tts_parallel_jobs();
// The processors of one engine run: all of them divided by the parallel jobs, at least 1.
std::string engine_thread_count();

// A run of an engine: once, and once more after 1.5 s when its error output reports a
// transient model-load failure. The wait is a setting of tests.
Result<platform::ProcessOutput> run_engine_with_retry(const platform::Command& command, std::string_view tag);
void set_engine_retry_delay_for_tests(std::chrono::milliseconds delay);
std::string explain_engine_failure(std::string_view stderr_bytes);
// The lines of a child's output that hold more than white space, in order, each without
// its line break ("\n" or "\r\n").
std::vector<std::string> nonblank_lines(std::string_view text);
// The available physical memory in bytes (0 when unknown); a test may replace it.
void set_available_memory_for_tests(std::optional<std::uint64_t> bytes);

// "{ms}_{counter}", unique within the process.
std::string unique_stamp();
// A use of the process's folder for temporary speech files, one only this user can
// enter, in the system temp folder: the folder stays while a use holds it and goes, with
// what it holds, when the last use ends.
class PrivateTempUse {
public:
    PrivateTempUse(PrivateTempUse&& other) noexcept;
    PrivateTempUse& operator=(PrivateTempUse&&) = delete;
    PrivateTempUse(const PrivateTempUse&) = delete;
    ~PrivateTempUse();
    const std::filesystem::path& path() const { return path_; }

private:
    friend Result<PrivateTempUse> private_temp_dir();
    explicit PrivateTempUse(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};
Result<PrivateTempUse> private_temp_dir();
// A name for an engine's take in that folder, held while the take is made (in the system
// temp folder when the private one cannot be made).
struct TtsTempWav {
    std::optional<PrivateTempUse> use;
    std::filesystem::path path;
};
TtsTempWav tts_temp_wav();
// "<dir of video>/<stem>_vo_tts_<stamp>.wav".
std::filesystem::path tts_final_path(const std::string& video_path);

Result<void> move_tts_wav(const std::filesystem::path& from, const std::filesystem::path& to);
// Levels to −16 LUFS (measured first, then one gain and a −1.5 dBTP limiter: a single
// loudnorm pass misses the target on short clips), 24 kHz mono s16. Never fails: on
// any error the file stays as it was.
void normalize_tts_wav(const std::string& ffmpeg, const std::filesystem::path& wav);
std::optional<double> wav_duration(const std::filesystem::path& wav);

struct LocalTtsRequest {
    std::string text;
    std::optional<std::string> engine;
    std::optional<std::string> voice;
    std::optional<std::uint32_t> sid;
    std::optional<double> speed;
    std::optional<std::string> emotion;
    std::string video_path;
};
Result<Json> local_tts_synthesize(const LocalTtsRequest& request);

// High-quality tier (voice-design model).
struct HqPreset {
    std::string_view id;
    std::string_view label;
    std::uint32_t seed;
};
const std::vector<HqPreset>& hq_presets();
std::string hq_preset_instruct(std::string_view id);
Json tts_hq_presets();
Result<Json> hq_synthesize(std::string_view text, const std::string& instruct, std::uint32_t seed, double speed,
                           const std::optional<std::string>& emotion, const std::filesystem::path& output_hint);
std::uint32_t design_seed(std::string_view description);
struct DesignResult {
    std::string id, name, preview_path;
};
Result<DesignResult> design_hq_voice(const std::string& name, const std::string& description);

}  // namespace velkaro::voice
