// The process's heap on glibc: one malloc arena, trimmed on request.
#include "platform/heap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <malloc.h>

namespace velkaro::platform {

namespace {

bool environment_sets_arenas() {
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr;
}

struct SoonState {
    std::mutex mu;
    std::chrono::steady_clock::time_point due{};
    bool waiting = false;  // a thread sleeps until `due`
};

SoonState& soon_state() {
    static auto* state = new SoonState;  // never destroyed: a waiting thread may outlive main
    return *state;
}

}  // namespace

void keep_one_heap() {
    if (!environment_sets_arenas()) ::mallopt(M_ARENA_MAX, 1);
}

void give_back_free_memory() { ::malloc_trim(0); }

void give_back_free_memory_soon(std::chrono::milliseconds after) {
    auto& s = soon_state();
    {
        std::lock_guard lock(s.mu);
        s.due = std::max(s.due, std::chrono::steady_clock::now() + after);
        if (s.waiting) return;
        s.waiting = true;
    }
    std::thread([&s] {
        std::unique_lock lock(s.mu);
        while (std::chrono::steady_clock::now() < s.due) {
            const auto due = s.due;
            lock.unlock();
            std::this_thread::sleep_until(due);
            lock.lock();
        }
        s.waiting = false;
        lock.unlock();
        give_back_free_memory();
    }).detach();
}

}  // namespace velkaro::platform
