// Helpers for the tests that drive a real X display with xdotool.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace input_test {

// Tests that move the pointer must not see each other's input when ctest runs them in
// parallel: each test process gets an X server of its own (a private Xvfb, picked by
// -displayfd), started on first use and ended with the process. Without Xvfb the
// shared display is used.
class PrivateDisplay {
public:
    // `screen` is Xvfb's screen geometry (width x height x depth).
    explicit PrivateDisplay(const char* screen = "1920x1080x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        // -noreset: a server that resets when its last client leaves refuses whoever connects
        // at that moment (an xterm starting just as a probe disconnects).
        std::vector<std::string> owned{"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                       "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Never hold the test runner's output pipes (an orphaned server would keep it waiting).
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            return;
        }
        std::string number;
        char c;
        pollfd pfd{fds[0], POLLIN, 0};
        while (poll(&pfd, 1, 5000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

inline bool have_display() {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return false;
    static PrivateDisplay own;
    return true;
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

// An xterm at the top left of the display, for input over a client window (a press there
// starts the server's implicit pointer grab). `shown()` is false when none could be
// started or it never mapped; the terminal ends with the holder.
class ScopedXterm {
public:
    // A loaded machine can take seconds to map the terminal; one that died at once (its
    // display refused it) is started again. Up to 30 s in all.
    ScopedXterm() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int attempt = 0; attempt < 3 && !shown_ && std::chrono::steady_clock::now() < deadline; ++attempt) {
            if (!spawn()) return;
            while (!shown_ && std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                shown_ = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_)});
                if (!shown_) usleep(100'000);
            }
        }
    }
    ScopedXterm(const ScopedXterm&) = delete;
    ScopedXterm& operator=(const ScopedXterm&) = delete;
    ~ScopedXterm() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool shown() const { return shown_; }

private:
    bool spawn() {
        std::vector<std::string> owned{"xterm", "-geometry", "100x40+0+0"};
        std::vector<char*> argv;
        for (auto& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "xterm", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid_ > 0;
    }

    pid_t pid_ = -1;
    bool shown_ = false;
};

inline std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace input_test

#define SKIP_WITHOUT_DISPLAY() \
    if (!input_test::have_display()) GTEST_SKIP() << "DISPLAY is not set; X tests need an X server"
