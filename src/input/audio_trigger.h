// The audio trigger of a game-telemetry run: FFmpeg reads what the computer plays (the
// monitor of the default PulseAudio output), the monitor thread keeps one loudness value
// per 100 ms, and the detector finds loud moments (bursts of sound with a burst of
// input) and ends of combat (a long loud stretch followed by quiet).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkaro::input {

struct LoudnessSample {
    std::uint64_t t = 0;  // ms since the trigger's start
    float rms = 0;
};

struct Highlight {
    std::uint64_t t = 0;  // ms, whole seconds
    std::uint8_t kind = 0;  // 10 burst, 11 combat end
    bool operator==(const Highlight&) const = default;
};

struct AudioTriggerState;

struct AudioTrigger {
    AudioTrigger() = default;
    AudioTrigger(AudioTrigger&&) noexcept = default;
    AudioTrigger& operator=(AudioTrigger&&) noexcept = default;
    // Stops a monitor that was never stopped (its samples are dropped).
    ~AudioTrigger();

    std::thread thread;
    std::shared_ptr<AudioTriggerState> state;
    std::chrono::steady_clock::time_point start;
    std::uint64_t start_unix_ms = 0;  // the samples' t = 0 on the recording clock (util/steady_unix.h)
};

// The input device: the monitor of the default output when a PulseAudio server answers,
// else nothing.
std::optional<std::string> pick_loopback_source();

// Starts the monitor on `device` (default: pick_loopback_source()); nothing when no
// device is available.
std::optional<AudioTrigger> start_audio_trigger(const std::string& ffmpeg,
                                                std::optional<std::string> device = std::nullopt);
std::vector<LoudnessSample> stop_audio_trigger(AudioTrigger trigger);

// RMS of one chunk of signed 16-bit little-endian samples, scaled to [-1, 1).
float chunk_rms(const unsigned char* bytes, std::size_t n_samples);

std::vector<Highlight> detect_audio_highlights(const std::vector<LoudnessSample>& samples,
                                               const std::vector<std::pair<std::uint64_t, std::string>>& events);

}  // namespace velkaro::input
