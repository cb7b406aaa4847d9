// A private PulseAudio sound server for tests: a null sink as the speakers
// ("velkaro_speakers"), a null source as a silent microphone ("velkaro_mic"), reached
// through the unix socket `server()` names (PULSE_SERVER). Ended with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace velkaro::test {

struct SoundServer {
    std::optional<platform::Child> child;
    std::string socket;

    // False when PulseAudio is not installed or did not come up.
    bool start(const std::filesystem::path& dir) {
        if (!platform::find_program_on_path("pulseaudio")) return false;
        std::filesystem::create_directories(dir);
        socket = (dir / "native").string();
        platform::Command c{"pulseaudio",
                            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                             "module-null-sink sink_name=velkaro_speakers", "-L", "module-null-source source_name=velkaro_mic", "-L",
                             "module-native-protocol-unix auth-anonymous=1 socket=" + socket}};
        c.env = {{"PULSE_RUNTIME_PATH", dir.string()}, {"PULSE_STATE_PATH", dir.string()}, {"HOME", dir.string()}};
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        auto s = platform::spawn(c);
        if (!s) return false;
        child = std::move(*s);
        for (int i = 0; i < 50; ++i) {
            if (std::filesystem::exists(socket)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string server() const { return "unix:" + socket; }
    ~SoundServer() {
        if (child) child->kill_group();
    }
};

// `pactl` against a sound server (`server`, else the environment's PULSE_SERVER): its
// output, trimmed; empty when it failed.
inline std::string pactl(std::vector<std::string> args, const std::string& server = {}) {
    platform::Command c{"pactl", std::move(args)};
    if (!server.empty()) c.env = {{"PULSE_SERVER", server}};
    c.stdout_mode = platform::Stdio::Pipe;
    c.stderr_mode = platform::Stdio::Null;
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(10);
    auto out = platform::run_to_completion(c, w);
    if (!out || out->status.code != 0) return {};
    std::string text = out->stdout_text();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace velkaro::test
