// Local speech recognition with whisper.cpp's command-line program: the model catalogue
// and download, the recogniser runs (progress, full JSON result, cues, Chinese script,
// repairs, voiced-gap re-scan), spoken-language detection and the transcription driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"
#include "voice/asr_cues.h"
#include "voice/speech_download.h"

namespace velkaro::voice {

// What a run needs of the application: the settings (read when the run starts), the
// event emitter and the log folder for raw results.
struct AsrContext {
    Json settings = Json::object();
    std::function<void(std::string_view event, const Json& payload)> emit;
    std::filesystem::path log_dir;
    // A stop request ends the run: its running child (FFmpeg or whisper-cli, also a
    // language probe) is ended with its process group (SIGTERM, SIGKILL 5 s later) and
    // the run fails with "cancelled" once that child is gone.
    std::stop_token stop;
};

struct AsrModelSpec {
    std::string id, file, dtw;
    std::uint64_t ready_above = 0;
    std::uint32_t size_mb = 0;
};
AsrModelSpec select_asr_model(const std::optional<std::string>& model, const Json& settings);
std::filesystem::path asr_models_dir();
std::filesystem::path asr_model_path(const AsrModelSpec& spec);
// "binaries/whisper/whisper-cli" beside the running program, else whisper-cli on PATH
// (whisper.cpp installed on this machine).
std::optional<std::filesystem::path> find_whisper_cli();

// The recogniser a transcription runs: whisper-cli with the selected model when both are
// at hand, else the basic recogniser (pocketsphinx, English only) beside the program.
struct AsrEngine {
    enum class Kind { Whisper, Basic } kind = Kind::Whisper;
    std::filesystem::path program, model;
    std::string dtw;
};
// Fails with "whisper-cli not found" or "model not downloaded: {}" (the model's file) when
// neither recogniser can run.
Result<AsrEngine> choose_asr_engine(const std::optional<std::string>& model, const Json& settings);

// The reply of `asr_status`: {model_ready, whisper_ready, model_bytes, part_bytes,
// model_id, model_file, model_mb, basic_ready, engine}; `engine` is the recogniser a
// transcription runs now: "whisper", "basic" or "none".
Json asr_status(const std::optional<std::string>& model, const Json& settings);

// A whisper model file the person has, checked (a ggml whisper model of the selected
// catalogue entry's size) and kept in the model store as that entry's file: a hard link
// where the store is on the same file system, else a copy. Refused when the store holds
// a complete model of that entry already.
Result<Json> asr_use_model_file(const std::filesystem::path& file, const std::optional<std::string>& model, const Json& settings);

DownloadSettings asr_download_settings(const Json& settings);
Result<void> asr_download_model(const std::string& url, const std::optional<std::string>& model, const Json& settings,
                                const std::function<void(const Json&)>& progress);
// A model no digest is known for, fetched for the person to judge: {file, host, bytes,
// sha256}; the file stays as the partial download until that digest is pinned
// ("asrModelSha256") and asr_download_model finishes it.
Result<Json> asr_download_model_unverified(const std::string& url, const std::optional<std::string>& model,
                                           const Json& settings, const std::function<void(const Json&)>& progress);
void asr_cancel_download();

// Transcriptions: every run started takes the current token; a cancel stops all runs
// going on now (a run started after it is not affected).
std::stop_token asr_transcribe_token();
void asr_cancel_transcribe();

// Chinese script handling.
bool ui_language_is_simplified(const Json& settings);
std::string whisper_prompt_for(const Json& settings);
bool has_simplified_only_chars(std::string_view text);
void apply_chinese_script(const AsrContext& ctx, const std::string& lang, std::vector<AsrCue>& cues);

struct WhisperRun {
    std::filesystem::path whisper, model;
    std::string dtw, lang, threads;
    double time_scale = 1.0;
    std::size_t piece_index = 0, piece_count = 1;
};
Result<std::vector<AsrCue>> run_whisper(const AsrContext& ctx, const WhisperRun& run, const std::filesystem::path& wav,
                                        bool main_pass);
void rescan_voiced_gaps(const AsrContext& ctx, const WhisperRun& run, const std::filesystem::path& wav,
                        std::vector<AsrCue>& cues);

struct LanguageGuess {
    std::string code;
    double confidence = 0;
};
// A stop request ends the probe at once (its running child is ended) with no guess.
std::optional<LanguageGuess> detect_spoken_language(const std::optional<LanguageGuess>& preset, const WhisperRun& run,
                                                    const std::string& ffmpeg, const std::filesystem::path& det_wav,
                                                    std::stop_token stop = {});
// The vote of several slices' (code, p) answers.
std::optional<LanguageGuess> vote_languages(const std::vector<LanguageGuess>& votes);

std::optional<std::string> recognition_lang_setting(const Json& settings);
Result<std::vector<AsrCue>> transcribe_media(const AsrContext& ctx, const std::filesystem::path& media,
                                             const std::optional<std::string>& language,
                                             const std::vector<std::pair<double, double>>& ranges,
                                             const std::optional<std::string>& model);

}  // namespace velkaro::voice
