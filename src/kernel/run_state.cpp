// The running program's flags: the vfx overlay and the film the last export finished.
#include "kernel/run_state.h"

#include <mutex>

namespace velkaro::app {
namespace {
std::atomic<bool> g_vfx_overlay{false};

struct LastExport {
    std::mutex mu;
    std::optional<std::string> path;
};
LastExport& last_export_slot() {
    static LastExport slot;
    return slot;
}
}  // namespace

std::atomic<bool> QUIT_REQUESTED{false};
std::atomic<bool> daily_mode_on{false};

bool is_vfx_overlay_active() { return g_vfx_overlay.load(std::memory_order_relaxed); }
void set_vfx_overlay_active(bool active) { g_vfx_overlay.store(active, std::memory_order_relaxed); }

void remember_last_export(const std::string& path) {
    auto& slot = last_export_slot();
    std::lock_guard l(slot.mu);
    slot.path = path;
}

std::optional<std::string> last_export() {
    auto& slot = last_export_slot();
    std::lock_guard l(slot.mu);
    return slot.path;
}

}  // namespace velkaro::app
