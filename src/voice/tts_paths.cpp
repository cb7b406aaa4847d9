// The speech folder, the engine programs and models in it, and the readiness of each
// engine.
#include "voice/tts_paths.h"

#include <algorithm>

#include "platform/process.h"
#include "settings/asset_store.h"
#include "voice/tts_voices.h"

namespace velkaro::voice {
namespace {

std::optional<EngineLocation> qwen_with(std::string_view model) {
    const fs::path program = qwen_dir() / "bin" / kQwenProgram;
    const fs::path dir = qwen_dir() / model;
    if (path_exists(program) && path_exists(dir / "model.safetensors")) return EngineLocation{program, dir};
    return std::nullopt;
}

}  // namespace

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

fs::path tts_dir() { return settings::get_data_dir() / "tts"; }
fs::path qwen_dir() { return tts_dir() / "qwen"; }
fs::path tts_voices_dir() { return tts_dir() / "voices"; }
fs::path kokoro_model_dir() { return tts_dir() / "kokoro-multi-lang-v1_0"; }

fs::path local_engines_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path() / "binaries" / "speech";
}

std::optional<EngineLocation> locate_kokoro_engine() {
    const fs::path program = tts_dir() / "bin" / kKokoroProgram;
    const fs::path dir = kokoro_model_dir();
    if (path_exists(program) && path_exists(dir / "model.onnx")) return EngineLocation{program, dir};
    // This machine's own: the runner installed on PATH with a model folder in place.
    if (path_exists(dir / "model.onnx")) {
        if (auto runner = platform::find_program_on_path(kKokoroProgram)) return EngineLocation{*runner, dir};
    }
    const fs::path voice = local_engines_dir() / kSystemVoiceProgram;
    if (!local_engines_dir().empty() && path_exists(voice) && platform::find_program_on_path("espeak-ng")) {
        return EngineLocation{voice, local_engines_dir(), VoiceEngineKind::SystemVoice};
    }
    return std::nullopt;
}

Result<void> use_kokoro_model_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail("not a folder: {}", folder.string());
    for (const char* name : {"model.onnx", "voices.bin", "tokens.txt", "espeak-ng-data"}) {
        if (!path_exists(folder / name)) return fail("not a Kokoro model folder (no {}): {}", name, folder.string());
    }
    if (path_exists(kokoro_model_dir())) return fail("a Kokoro model folder is installed already: {}", kokoro_model_dir().string());
    fs::create_directories(tts_dir(), ec);
    fs::create_directory_symlink(fs::absolute(folder, ec), kokoro_model_dir(), ec);
    if (ec) return fail("could not link the model folder into {}: {}", tts_dir().string(), ec.message());
    return {};
}

std::optional<EngineLocation> locate_qwen_engine() { return qwen_with("qwen3-tts-0.6b"); }
std::optional<EngineLocation> locate_voice_design_engine() { return qwen_with("qwen3-tts-voice-design"); }

std::optional<fs::path> locate_qwen_base_model() {
    const fs::path dir = qwen_dir() / "qwen3-tts-0.6b-base";
    if (path_exists(dir / "model.safetensors")) return dir;
    return std::nullopt;
}

Json tts_status() {
    std::uint64_t part_bytes = 0;
    for (const auto bundle : {kKokoroBundle, kQwenZhBundle, kQwenHqBundle}) {
        std::error_code ec;
        const auto n = fs::file_size(tts_dir() / (std::string(bundle) + ".part"), ec);
        if (!ec) part_bytes = std::max<std::uint64_t>(part_bytes, n);
    }
    const auto engine = locate_kokoro_engine();
    const bool kokoro = engine.has_value();
    Json out = Json::object();
    out["ready"] = kokoro;
    out["kokoro_ready"] = kokoro;
    out["qwen_ready"] = locate_qwen_engine().has_value();
    out["base_ready"] = locate_qwen_base_model().has_value();
    out["hq_ready"] = locate_voice_design_engine().has_value();
    out["my_voice_ready"] = !load_voices().empty();
    out["part_bytes"] = part_bytes;
    out["voice_engine"] = !engine ? "none" : engine->kind == VoiceEngineKind::SystemVoice ? "system" : "kokoro";
    return out;
}

}  // namespace velkaro::voice
