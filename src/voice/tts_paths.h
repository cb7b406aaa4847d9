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

struct EngineLocation {
    fs::path program;
    fs::path model_dir;
};

std::optional<EngineLocation> locate_kokoro_engine();
std::optional<EngineLocation> locate_qwen_engine();
std::optional<EngineLocation> locate_voice_design_engine();
std::optional<fs::path> locate_qwen_base_model();

// The reply of `tts_status`: {ready, kokoro_ready, qwen_ready, base_ready, hq_ready,
// my_voice_ready, part_bytes}.
Json tts_status();

}  // namespace velkaro::voice
