// The fluid desktop's control: its commands, its render thread, the scene and performance
// mode, started and stopped.
#include "kernel/command_names.h"
#include "overlays/fluid_desktop.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "kernel/commands.h"
#include "util/log.h"

namespace velkaro::overlays {

namespace {

auto flog() { return log_for("fluid_desktop"); }

std::atomic<bool> g_running{false};
std::atomic<std::uint8_t> g_scene{0};
std::atomic<std::uint8_t> g_perf{0};
std::atomic<std::uint64_t> g_frames{0};

std::mutex g_services_mutex;
FluidDesktopServices g_services;

// The last render thread. At process end a thread still running is told to stop and
// waited for (it ends within one loop iteration), so it never outlives the statics.
struct ThreadSlot {
    std::optional<std::thread> thread;
    ~ThreadSlot() {
        g_running.store(false);
        if (!thread || !thread->joinable()) return;
        // The render thread itself may end the process (a lost X connection exits).
        if (thread->get_id() == std::this_thread::get_id()) thread->detach();
        else thread->join();
    }
};
std::mutex g_slot_mutex;
ThreadSlot g_slot;

FluidDesktopServices services() {
    std::lock_guard lock(g_services_mutex);
    return g_services;
}

// The text under `key` of an object payload, or the payload itself when it is text.
std::optional<std::string> payload_text(const Json& payload, const char* key) {
    if (payload.is_object()) {
        const auto it = payload.find(key);
        if (it != payload.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    }
    if (payload.is_string()) return payload.get<std::string>();
    return std::nullopt;
}

void fluid_desktop_thread_main() {
    try {
        auto result = run_fluid_desktop();
        if (!result) flog()->error("[FluidDesktop] render loop failed: {}", result.error().message);
    } catch (...) {
        flog()->error("[FluidDesktop] render loop panicked");
    }
    g_running.store(false);
    flog()->info("[FluidDesktop] stopped");
}

}  // namespace

FluidPerfSettings fluid_perf_settings(FluidPerfMode mode) {
    switch (mode) {
        case FluidPerfMode::Balanced: return {24, 18, 0.75f};
        case FluidPerfMode::Saver: return {15, 12, 0.55f};
        case FluidPerfMode::Quality: break;
    }
    return {30, 24, 1.0f};
}

FluidScene fluid_scene_from_payload(const Json& payload) {
    const auto text = payload_text(payload, "scene");
    return text && *text == "ripple" ? FluidScene::Ripple : FluidScene::Speedboat;
}

FluidPerfMode fluid_perf_mode_from_payload(const Json& payload) {
    const auto text = payload_text(payload, "mode");
    if (text && *text == "saver") return FluidPerfMode::Saver;
    if (text && *text == "balanced") return FluidPerfMode::Balanced;
    return FluidPerfMode::Quality;
}

void set_fluid_desktop_services(FluidDesktopServices s) {
    std::lock_guard lock(g_services_mutex);
    g_services = std::move(s);
}

void start_fluid_scene(app::AppHandle app, const Json& payload) {
    const auto scene = fluid_scene_from_payload(payload);
    start_fluid_desktop_thread(scene);
    auto s = services();
    if (scene == FluidScene::Ripple) {
        if (s.shut_vfx_overlay_window) s.shut_vfx_overlay_window(app);
    } else if (s.launch_vfx_overlay) {
        s.launch_vfx_overlay(app);
    }
}

void set_fluid_perf_mode(const Json& payload) { g_perf.store(static_cast<std::uint8_t>(fluid_perf_mode_from_payload(payload))); }

void start_fluid_desktop_thread(FluidScene scene) {
    g_scene.store(static_cast<std::uint8_t>(scene));
    std::lock_guard lock(g_slot_mutex);
    if (g_running.load()) return;
    if (g_slot.thread) {
        if (g_slot.thread->joinable()) g_slot.thread->join();
        g_slot.thread.reset();
    }
    g_running.store(true);
    g_slot.thread.emplace(fluid_desktop_thread_main);
    flog()->info("[FluidDesktop] started (scene {})", static_cast<int>(scene));
}

void stop_fluid_desktop() { g_running.store(false); }
bool is_fluid_desktop_active() { return g_running.load(); }
FluidScene fluid_scene() { return static_cast<FluidScene>(g_scene.load()); }
FluidPerfMode fluid_perf_mode() { return static_cast<FluidPerfMode>(g_perf.load()); }
std::uint64_t fluid_frames_presented() { return g_frames.load(); }
void count_fluid_frame() { g_frames.fetch_add(1); }

bool fluid_desktop_covered() {
    auto s = services();
    return s.is_desktop_covered && s.is_desktop_covered();
}

bool fluid_running_flag() { return g_running.load(); }
void clear_fluid_running_flag() { g_running.store(false); }

FluidUniforms fluid_uniforms(const FluidMotionState& m, FluidScene scene, float t, float vw, float vh, float cursor_px,
                             float render_scale) {
    FluidUniforms u{};
    u[0] = vw;
    u[1] = vh;
    u[2] = t;
    u[3] = 0.9f;  // bright
    u[4] = 0.9f;  // sat
    u[5] = m.speed;
    u[6] = m.head.x;
    u[7] = m.head.y;
    u[8] = m.velocity.x;
    u[9] = -m.velocity.y;  // y-up
    u[10] = 0.35f * cursor_px;
    u[11] = scene == FluidScene::Ripple ? 1.0f : 0.0f;
    u[12] = render_scale;
    float* trail = u.data() + 16;
    if (scene == FluidScene::Speedboat) {
        for (std::size_t i = 0; i < m.wake_points.size(); ++i) {
            trail[i * 4 + 0] = m.wake_points[i].x;
            trail[i * 4 + 1] = m.wake_points[i].y;
            trail[i * 4 + 2] = std::max(t - m.wake_times[i], 0.0f);
        }
    } else {
        for (std::size_t i = 0; i < m.ripple_points.size(); ++i) {
            trail[i * 4 + 0] = m.ripple_points[i].x;
            trail[i * 4 + 1] = m.ripple_points[i].y;
            trail[i * 4 + 2] = t - m.ripple_times[i];
        }
    }
    return u;
}

std::pair<std::uint32_t, std::uint32_t> fluid_offscreen_size(std::uint32_t vw, std::uint32_t vh, float scale) {
    auto side = [scale](std::uint32_t v) {
        const double s = std::round(static_cast<double>(scale) * static_cast<double>(v));  // halves away from zero
        const double clamped = std::clamp(s, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(clamped), 16u);
    };
    return {side(vw), side(vh)};
}

void register_fluid_desktop_commands() {
    (void)app::register_command({cmd::start_fluid_desktop, app::CommandKind::Sync,
                                 [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                     auto payload = app::arg_value(ctx, args, "payload");
                                     if (!payload) return std::unexpected(payload.error());
                                     start_fluid_scene({ctx.shell, ctx.state}, *payload);
                                     return nullptr;
                                 }});
    (void)app::register_command({cmd::set_fluid_desktop_perf, app::CommandKind::Sync,
                                 [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                     auto payload = app::arg_value(ctx, args, "payload");
                                     if (!payload) return std::unexpected(payload.error());
                                     set_fluid_perf_mode(*payload);
                                     return nullptr;
                                 }});
    (void)app::register_command({cmd::is_fluid_desktop_active, app::CommandKind::Sync,
                                 [](const app::CommandContext&, const Json&) -> Result<Json> { return Json(is_fluid_desktop_active()); }});
}

}  // namespace velkaro::overlays
