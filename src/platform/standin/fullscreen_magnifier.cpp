// The stand-in full-screen magnifier: the transforms set on it, kept for inspection.
#include "platform/fullscreen_magnifier.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "util/log.h"

namespace velkaro::platform {
namespace {
std::mutex g_mutex;
std::deque<MagTransform> g_record;
std::atomic<bool> g_ready{false};
}  // namespace

bool mag_initialize() {
    if (!g_ready.exchange(true))
        log_for("live_zoom")->info("[LiveZoom] stand-in: fullscreen magnification is recorded, the X desktop is not magnified");
    return true;
}

void mag_uninitialize() { g_ready = false; }

bool mag_set_fullscreen_transform(float level, int x, int y) {
    if (!g_ready.load()) return false;
    std::lock_guard lk(g_mutex);
    g_record.push_back({level, x, y});
    if (g_record.size() > 4096) g_record.pop_front();
    return true;
}

std::vector<MagTransform> mag_transforms() {
    std::lock_guard lk(g_mutex);
    return {g_record.begin(), g_record.end()};
}

void mag_clear_transforms() {
    std::lock_guard lk(g_mutex);
    g_record.clear();
}

}  // namespace velkaro::platform
