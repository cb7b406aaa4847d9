// System-sound loopback: what the default output device plays, delivered to the audio
// FFmpeg as headerless 32-bit float stereo through a pipe that only it can open.
//
// On Linux the sound is the PulseAudio monitor of the default sink (platform seam
// audio_loopback.h) and the pipe is a FIFO inside a fresh private folder (mode 0700,
// created with mkdtemp in the user's runtime folder): no other user can open or squat
// it. FFmpeg reads it with "-f f32le -ar <rate> -ac 2 -thread_queue_size 1024 -i <pipe>".
// The stream follows the wall clock: silence fills any gap longer than 200 ms, a lost
// device turns into silence and is reopened every 0.5 s. Log tag "[Loopback]".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"

namespace velkaro::capture {

struct LoopbackCapture {
    std::string pipe_name;            // the FIFO's path
    std::filesystem::path private_dir;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::thread> thread;
    std::uint32_t sample_rate = 0;

    LoopbackCapture() = default;
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;
    ~LoopbackCapture();  // stops the capture first
};

// Opens the default output's monitor, makes the private pipe and starts the thread
// "wasapi-loopback"; waits at most 3 s for the device.
Result<std::unique_ptr<LoopbackCapture>> start_loopback_capture();
// Stops the capture; waits at most 2 s for the thread.
void stop_loopback_capture(LoopbackCapture& capture);
// The audio FFmpeg's input arguments for a running capture.
std::vector<std::string> loopback_input_args(const LoopbackCapture& capture);

// Frames of silence to append so the stream is no more than 20 ms behind the clock, when
// it fell more than 200 ms behind; 0 otherwise.
std::uint64_t silence_fill_frames(double elapsed_seconds, std::uint64_t written_frames, std::uint32_t rate);
// Downmix of one multi-channel frame to stereo by speaker positions (mask bits), the way
// the Windows endpoint path does it: centre 0.707 to both, LFE dropped, left and right
// surrounds 0.707 to their side, clamped to [-1, 1] above two channels.
std::pair<float, float> downmix_to_stereo(const float* samples, int channels, std::uint32_t mask);

}  // namespace velkaro::capture
