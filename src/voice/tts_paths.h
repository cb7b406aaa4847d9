// The speech folder under the data folder, the engine programs and models the voice
// bundles install there, and the readiness tests every synthesis makes before it starts
// an engine. Every call looks at the disk (and at the data folder setting) again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::voice {

namespace fs = std::filesystem;

// Program names inside the bundles (Linux builds carry no ".exe").
inline constexpr std::string_view kKokoroProgram = "sherpa-onnx-offline-tts";
inline constexpr std::string_view kQwenProgram = "qwen_tts";

inline constexpr std::string_view kKokoroBundle = "kokoro-tts-v1.zip";
inline constexpr std::string_view kQwenZhBundle = "qwen3-tts-zh-v1.zip";
inline constexpr std::string_view kQwenHqBundle = "qwen3-tts-hq-v1.zip";
inline constexpr std::string_view kQwenBaseBundle = "qwen3-tts-base-v1.zip";

// A file-system entry of any kind is at `p` (a link counts, even a dangling one).
bool path_exists(const fs::path& p);

fs::path tts_dir();
fs::path qwen_dir();
fs::path tts_voices_dir();
fs::path kokoro_model_dir();

// The engines of this machine a person gets where no bundle is installed, in
// "binaries/speech" beside the running program: the system voice (espeak-ng behind the
// Kokoro runner's command line) and the basic recogniser (pocketsphinx behind whisper-cli's).
inline constexpr std::string_view kSystemVoiceProgram = "velkaro-system-voice";
inline constexpr std::string_view kBasicRecogniserProgram = "velkaro-basic-recogniser";
fs::path local_engines_dir();

// Which engine speaks in place of Kokoro.
enum class VoiceEngineKind { Kokoro, SystemVoice };

struct EngineLocation {
    fs::path program;
    fs::path model_dir;
    VoiceEngineKind kind = VoiceEngineKind::Kokoro;
};

// The installed bundle; else the Kokoro engine of this machine: the sherpa-onnx runner
// (from the speech folder's "bin" or on PATH) with a Kokoro model folder in the speech
// folder (the bundle's, or one the person linked there); else the system voice, when
// espeak-ng is installed.
std::optional<EngineLocation> locate_kokoro_engine();
std::optional<EngineLocation> locate_qwen_engine();
std::optional<EngineLocation> locate_voice_design_engine();
std::optional<fs::path> locate_qwen_base_model();

// The reply of `tts_status`: {ready, kokoro_ready, qwen_ready, base_ready, hq_ready,
// my_voice_ready, part_bytes, voice_engine}; `voice_engine` names the engine the default
// voice runs on: "kokoro", "system" (espeak-ng, a basic voice) or "none".
Json tts_status();

// A Kokoro model folder the person picked, linked into the speech folder where the
// bundle puts its own. Checked for the model files the runner reads; refused when a model
// folder is there already.
Result<void> use_kokoro_model_folder(const fs::path& folder);

}  // namespace velkaro::voice
