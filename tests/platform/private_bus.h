// A private D-Bus session bus for one test: dbus-daemon printing its address on a pipe,
// ended with the object.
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

struct PrivateBus {
    pid_t pid = -1;
    std::string address;

    bool start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        int write_fd = ::dup(fds[1]);
        ::close(fds[1]);
        std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(write_fd)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, argv.data(), environ);
        ::close(write_fd);
        if (rc != 0) {
            ::close(fds[0]);
            pid = -1;
            return false;
        }
        pollfd p{fds[0], POLLIN, 0};
        while (address.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[256];
            const auto n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            address.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (address.find('\n') == std::string::npos) return false;
        address.resize(address.find('\n'));
        return true;
    }
    ~PrivateBus() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace velkaro::platform::test_support
