// Helpers shared by the process-runner and child-guard tests.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/types.h>

namespace velkaro::test {

inline const char* proc_child() { return VELKARO_PROC_CHILD; }
inline const char* proc_middle() { return VELKARO_PROC_MIDDLE; }

// True when the process no longer exists or is a zombie nobody reaped yet.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size()) return true;
    char state = all[close + 2];
    return state == 'Z' || state == 'X';
}

// Waits up to `limit` for the process to be gone.
inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return process_gone(pid);
}

}  // namespace velkaro::test
