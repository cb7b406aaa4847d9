// Watching another process (not necessarily our child) until it ends: a process file
// descriptor where the kernel has them, otherwise polling.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

class ProcessWatch {
public:
    enum class Method { Auto, Polling };

    // Starts watching `pid`; fails when no such process exists (it has already ended)
    // or pid is not positive. Method::Polling skips the process descriptor (tests).
    static Result<ProcessWatch> open(pid_t pid, Method method = Method::Auto);

    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch& operator=(ProcessWatch&& other) noexcept;
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ~ProcessWatch();

    // Waits at most `timeout` for the process to end; true when it has ended (a zombie
    // that its parent has not collected yet counts as ended).
    bool wait_for_exit(std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }

private:
    ProcessWatch(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    pid_t pid_ = 0;
    int pidfd_ = -1;  // -1: polling
};

// True while a process with this id exists and has not ended.
bool process_running(pid_t pid);

// The arguments a running process was started with, its program first; empty when it
// has ended or they cannot be read.
std::vector<std::string> process_arguments(pid_t pid);

// Asks a process that is not our child to end: `finish` lets it close its files first
// (SIGTERM), otherwise it ends at once (SIGKILL). A process that leads its own process
// group is signalled with the group. False when it could not be signalled.
bool end_process(pid_t pid, bool finish);

}  // namespace velkaro::platform
