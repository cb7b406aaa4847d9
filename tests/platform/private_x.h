// A private X server for one test: Xvfb started with -displayfd, so it picks a free
// display number, and ended with the object. It never resets: a server that resets when
// its last client leaves refuses the next one for a moment, a race under load.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace velkaro::platform::test_support {

struct PrivateX {
    pid_t pid = -1;
    std::string display;

    // `extra` goes after the server's own arguments (e.g. "-dpi").
    bool start(const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        int write_fd = ::dup(fds[1]);  // without close-on-exec: the server writes its number to it
        ::close(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(write_fd), "-screen", "0", screen,
                                      "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(write_fd);
        if (rc != 0) {
            ::close(fds[0]);
            pid = -1;
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof(buf));
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return false;
        display = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    ~PrivateX() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace velkaro::platform::test_support
