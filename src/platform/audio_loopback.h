// The system-sound seam: what the default output device plays, as interleaved 32-bit
// float stereo.
//
// On Linux this is the PulseAudio monitor source of the default sink ("@DEFAULT_MONITOR@"),
// read with the simple API on a reader thread of its own; the samples wait in a bounded
// queue until the owner drains them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

class SystemAudioSource {
public:
    // Connects to the sound server and starts reading at `rate` Hz. The error text names
    // the server's reason ("Connection refused", "No such entity").
    static Result<std::unique_ptr<SystemAudioSource>> open_default_monitor(std::uint32_t rate = 48000);
    ~SystemAudioSource();  // stops the reader thread
    SystemAudioSource(const SystemAudioSource&) = delete;
    SystemAudioSource& operator=(const SystemAudioSource&) = delete;

    std::uint32_t rate() const;
    // Appends every queued stereo frame (L, R floats) to `out`; returns the frame count,
    // or the reader's error once the device failed (samples queued before it are kept).
    Result<std::size_t> drain(std::vector<float>& out);

    struct Impl;

private:
    explicit SystemAudioSource(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
