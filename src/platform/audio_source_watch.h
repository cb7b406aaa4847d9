// The sound-device seam of a recording: one source of the sound server watched until it
// goes away (its device unplugged, its module unloaded). The sound server moves a stream
// whose source went away to another source without a word to the program that reads it,
// so a recorder of that source goes on recording whatever the other source hears.
//
// On Linux this is a PulseAudio context on a threaded main loop of its own, subscribed to
// the server's source events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace velkaro::platform {

class AudioSourceWatch {
public:
    // Connects to the sound server (PULSE_SERVER, else the user's server) and watches the
    // source named `source`. `removed` is called once, on a thread of its own, when that
    // source goes away, or at once when it is not there now. A server that goes away
    // ends the watch without a call (its loss is told by the recorders it ends).
    // Errors: the server cannot be reached ("Connection refused" ...).
    static Result<std::unique_ptr<AudioSourceWatch>> start(std::string source, std::function<void()> removed);
    // Stops watching: a call already begun (the source went away just then) may still run.
    ~AudioSourceWatch();
    AudioSourceWatch(const AudioSourceWatch&) = delete;
    AudioSourceWatch& operator=(const AudioSourceWatch&) = delete;

    struct Impl;

private:
    explicit AudioSourceWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
