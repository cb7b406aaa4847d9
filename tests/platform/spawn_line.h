// Starting a helper program that reports on a pipe (a display number, a bus address).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace velkaro::platform::test_support {

// A helper program a test started: sent SIGTERM and reaped with the object.
struct OwnedChild {
    pid_t pid = -1;
    ~OwnedChild() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // A child that has not ended 5 s after SIGTERM is killed, so a test never hangs
        // on its helper's exit.
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Starts the program `make_args(fd)` names first (looked up on PATH) with the write end of
// a pipe open at `fd`, its standard error to /dev/null when `quiet_stderr`, and reads the
// first line it writes there (waiting up to 10 s for each part): the line without its line
// break, or nothing when it could not start or wrote no line. `pid` is the child's, -1
// when none started.
inline std::optional<std::string> spawn_reading_line(pid_t& pid, const std::function<std::vector<std::string>(int fd)>& make_args,
                                                     bool quiet_stderr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    int write_fd = ::dup(fds[1]);  // without close-on-exec: the child writes to it
    ::close(fds[1]);
    std::vector<std::string> args = make_args(write_fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Never the test runner's output pipe: a helper outliving a test program that crashed
    // would hold it open, and the runner would wait for it until its time-out.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (quiet_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(write_fd);
    if (rc != 0) {
        ::close(fds[0]);
        pid = -1;
        return std::nullopt;
    }
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[256];
        const auto n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (line.find('\n') == std::string::npos) return std::nullopt;
    line.resize(line.find('\n'));
    return line;
}

}  // namespace velkaro::platform::test_support
