// Helpers for the tests that drive a real X display with xdotool.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace input_test {

inline bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

// Runs xdotool with the arguments (no shell); true when it exited with 0.
inline bool xdotool(std::initializer_list<std::string> args) {
    std::vector<std::string> owned{"xdotool"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace input_test

#define SKIP_WITHOUT_DISPLAY() \
    if (!input_test::have_display()) GTEST_SKIP() << "DISPLAY is not set; X tests need an X server"
