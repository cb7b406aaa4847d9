#include "kernel/run_state.h"

namespace velkaro::app {
namespace {
std::atomic<bool> g_vfx_overlay{false};
}  // namespace

std::atomic<bool> QUIT_REQUESTED{false};
std::atomic<bool> daily_mode_on{false};

bool is_vfx_overlay_active() { return g_vfx_overlay.load(std::memory_order_relaxed); }
void set_vfx_overlay_active(bool active) { g_vfx_overlay.store(active, std::memory_order_relaxed); }

}  // namespace velkaro::app
