// A private data folder for speech tests, the stand-in engines installed into it as the
// bundles lay out the real ones, and calls through the command dispatch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "kernel/commands.h"
#include "media_io/ffmpeg_child.h"
#include "support/command_call.h"
#include "support/files.h"
#include "voice/tts_local.h"
#include "voice/tts_paths.h"
#include "voice/voice_commands.h"

namespace velkaro::voice::test {

namespace fs = std::filesystem;
using velkaro::test::fresh_dir;
using velkaro::test::slurp;
using velkaro::test::write;

inline void touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    write(p, content);
}

inline void install_kokoro() {
    const fs::path bin = tts_dir() / "bin" / kKokoroProgram;
    fs::create_directories(bin.parent_path());
    fs::copy_file(fs::path(VELKARO_STANDIN_DIR) / kKokoroProgram, bin, fs::copy_options::overwrite_existing);
    const fs::path m = kokoro_model_dir();
    for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt",
                          "number-zh.fst", "date-zh.fst", "phone-zh.fst"}) {
        touch(m / f);
    }
    fs::create_directories(m / "espeak-ng-data");
    fs::create_directories(m / "dict");
}

inline void install_qwen(bool zh = true, bool hq = true, bool base = true) {
    const fs::path bin = qwen_dir() / "bin" / kQwenProgram;
    fs::create_directories(bin.parent_path());
    fs::copy_file(fs::path(VELKARO_STANDIN_DIR) / kQwenProgram, bin, fs::copy_options::overwrite_existing);
    if (zh) touch(qwen_dir() / "qwen3-tts-0.6b" / "model.safetensors");
    if (hq) touch(qwen_dir() / "qwen3-tts-voice-design" / "model.safetensors");
    if (base) touch(qwen_dir() / "qwen3-tts-0.6b-base" / "model.safetensors");
}

class VoiceTest : public ::testing::Test {
protected:
    fs::path home;
    fs::path videos;

    void SetUp() override {
        home = fresh_dir("voice_home");
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        videos = home / "videos";
        fs::create_directories(videos);
        set_engine_retry_delay_for_tests(std::chrono::milliseconds(10));
        static bool registered = [] {
            register_voice_commands();
            return true;
        }();
        (void)registered;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    static Result<Json> dispatch(const std::string& command, Json args) {
        return velkaro::test::call_command("main", command, std::move(args));
    }

    static std::string ffmpeg() { return media_io::find_ffmpeg().value_or("ffmpeg"); }

    // A sine tone of `seconds` written by FFmpeg to `wav`.
    static void write_tone(const fs::path& wav, int seconds) {
        platform::Command c(ffmpeg(), {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=" + std::to_string(seconds),
                                       wav.string()});
        c.stdin_mode = platform::Stdio::Null;
        (void)platform::spawn(c)->wait_with_output({.timeout = std::chrono::seconds(30)});
    }

    // "sample_rate,channels,sample_fmt" of the first audio stream.
    static std::string audio_format(const fs::path& p) {
        platform::Command c(media_io::ffprobe_path_for(ffmpeg()),
                            {"-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=sample_rate,channels,sample_fmt", "-of", "csv=p=0", p.string()});
        c.stdout_mode = platform::Stdio::Pipe;
        c.stderr_mode = platform::Stdio::Pipe;
        auto child = platform::spawn(c);
        if (!child) return {};
        auto out = child->wait_with_output({.timeout = std::chrono::seconds(20)});
        if (!out) return {};
        std::string s = out->stdout_bytes;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
};

}  // namespace velkaro::voice::test
