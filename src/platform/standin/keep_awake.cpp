#include "platform/keep_awake.h"

#include <atomic>

#include "util/log.h"

namespace velkaro::platform {
namespace {
std::atomic<int> g_requests{0};
}

void keep_awake_acquire() {
    if (g_requests.fetch_add(1) == 0) {
        log_for("platform")->info("[KeepAwake] display and system kept awake (stand-in: no power request is made)");
    }
}

void keep_awake_release() {
    int prev = g_requests.load();
    while (prev > 0 && !g_requests.compare_exchange_weak(prev, prev - 1)) {
    }
    if (prev == 1) log_for("platform")->info("[KeepAwake] keep-awake released (stand-in)");
}

bool keep_awake_held() { return g_requests.load() > 0; }

}  // namespace velkaro::platform
