// Whether a process runs, its arguments, ending it and waiting for it to exit, from /proc
// and its descriptor.
#include "platform/process_watch.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velkaro::platform {
namespace {

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

// The state letter of /proc/<pid>/stat ('Z' zombie, 'X' dead), or 0 when unreadable.
char proc_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    auto close = line.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    return line[close + 2];
}

}  // namespace

bool process_running(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char state = proc_state(pid);
    return state != 'Z' && state != 'X';
}

std::vector<std::string> process_arguments(pid_t pid) {
    std::vector<std::string> args;
    if (pid <= 0) return args;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

bool end_process(pid_t pid, bool finish) {
    if (pid <= 0) return false;
    const int sig = finish ? SIGTERM : SIGKILL;
    // A process that leads its own group (a recorder under its finishing guard) is
    // signalled with its group.
    if (::getpgid(pid) == pid) return ::kill(-pid, sig) == 0;
    return ::kill(pid, sig) == 0;
}

Result<ProcessWatch> ProcessWatch::open(pid_t pid, Method method) {
    if (pid <= 0) return fail("no process {}", pid);
    if (method == Method::Auto) {
        long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) return ProcessWatch(pid, static_cast<int>(fd));
        if (errno == ESRCH) return fail("no process {}", pid);
        // ENOSYS and the like: fall back to polling.
    }
    if (!process_running(pid)) return fail("no process {}", pid);
    return ProcessWatch(pid, -1);
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
    other.pidfd_ = -1;
}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        other.pidfd_ = -1;
    }
    return *this;
}

ProcessWatch::~ProcessWatch() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessWatch::wait_for_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (pidfd_ >= 0) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{pidfd_, POLLIN, 0};
            int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) return !process_running(pid_);
        }
    }
    for (;;) {
        if (!process_running(pid_)) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
}

}  // namespace velkaro::platform
