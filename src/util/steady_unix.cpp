#include "util/steady_unix.h"

#include <time.h>

#include <atomic>

namespace velkaro {

namespace {

std::int64_t read_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// The wall clock's lead over the monotonic one at the anchoring; one atomic, so that a
// reader never sees half of an anchoring.
std::atomic<std::int64_t>& lead() {
    static std::atomic<std::int64_t> v{read_ns(CLOCK_REALTIME) - read_ns(CLOCK_MONOTONIC)};
    return v;
}

}  // namespace

std::uint64_t monotonic_ns() { return static_cast<std::uint64_t>(read_ns(CLOCK_MONOTONIC)); }

std::uint64_t steady_unix_ns() {
    const std::int64_t t = read_ns(CLOCK_MONOTONIC) + lead().load(std::memory_order_relaxed);
    return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

double steady_unix_ms() { return static_cast<double>(steady_unix_ns()) / 1e6; }

std::uint64_t steady_unix_ms_whole() { return steady_unix_ns() / 1'000'000; }

void anchor_steady_unix() { lead().store(read_ns(CLOCK_REALTIME) - read_ns(CLOCK_MONOTONIC), std::memory_order_relaxed); }

double wall_lead_ms() {
    const std::int64_t now_lead = read_ns(CLOCK_REALTIME) - read_ns(CLOCK_MONOTONIC);
    return static_cast<double>(now_lead - lead().load(std::memory_order_relaxed)) / 1e6;
}

}  // namespace velkaro
