// The recording viewfinder: its corner marks drawn on an overlay window that follows the
// cursor with a dead zone, and its commands.
#include "kernel/command_names.h"
#include "overlays/viewfinder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "input/mouse_hook.h"
#include "kernel/commands.h"
#include "platform/overlay_window.h"
#include "util/log.h"
#include "util/owned_thread.h"

namespace velkaro::overlays {
namespace {

auto vlog() { return log_for("viewfinder_overlay"); }

std::mutex g_config_mutex;
ViewfinderConfig g_config;
std::mutex g_viewfinder_mutex;
OwnedThread g_viewfinder_owned;
std::thread& g_viewfinder_thread = g_viewfinder_owned.t;
std::atomic<bool> g_viewfinder_running{false};

ViewfinderConfig current_config() {
    std::lock_guard lk(g_config_mutex);
    return g_config;
}

void viewfinder_thread() {
    ViewfinderConfig cfg = current_config();
    std::uint32_t side = viewfinder_side(cfg);
    auto win = platform::OverlayWindow::create("VelkaroVF6", side, side);
    if (!win) {
        vlog()->warn("[ViewfinderOverlay] window failed: {}", win.error().message);
        g_viewfinder_running = false;
        return;
    }
    auto& w = **win;
    (void)w.exclude_from_capture();
    vlog()->info("[ViewfinderOverlay] Window created (side={}px, zoom={:.1f}x)", side, cfg.zoom);
    w.set_picture(viewfinder_picture(side));
    std::optional<VfPoint> centre;
    std::optional<std::pair<int, int>> last_pos;
    bool shown = false;
    while (g_viewfinder_running.load()) {
        cfg = current_config();
        if (!cfg.enabled) {
            if (shown) w.hide();
            shown = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const std::uint32_t s = viewfinder_side(cfg);
        if (s != side) {
            side = s;
            w.resize(side, side);
            w.set_picture(viewfinder_picture(side));
            vlog()->info("[ViewfinderOverlay] Resized: side={}px", side);
            last_pos.reset();
        }
        VfPoint cur;
        if (auto p = platform::pointer_position()) cur = {double(p->first), double(p->second)};
        else cur = {double(input::last_cursor_pos().x), double(input::last_cursor_pos().y)};
        const double half = side * 0.5;
        centre = viewfinder_follow(centre.value_or(cur), cur, half, cfg.screen_w, cfg.screen_h);
        const std::pair<int, int> pos{static_cast<int>(centre->x - half), static_cast<int>(centre->y - half)};
        if (pos != last_pos) {
            w.move(pos.first, pos.second);
            last_pos = pos;
        }
        if (!shown) w.show();
        shown = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    win->reset();
    vlog()->info("[ViewfinderOverlay] Window destroyed");
}

}  // namespace

Result<ViewfinderConfig> read_viewfinder_config(const Json& p) {
    ViewfinderConfig c;
    if (!p.is_object()) return c;
    auto num = [&](const char* key, double& out) -> bool {
        auto it = p.find(key);
        if (it == p.end() || !it->is_number()) return true;
        const double v = it->get<double>();
        if (!std::isfinite(v)) return false;
        out = v;
        return true;
    };
    if (!num("zoom", c.zoom) || !num("screenW", c.screen_w) || !num("screenH", c.screen_h))
        return fail_text("viewfinder values must be finite numbers");
    if (auto it = p.find("enabled"); it != p.end() && it->is_boolean()) c.enabled = it->get<bool>();
    c.screen_w = std::clamp(c.screen_w, 16.0, 32768.0);
    c.screen_h = std::clamp(c.screen_h, 16.0, 32768.0);
    return c;
}

std::uint32_t viewfinder_side(const ViewfinderConfig& c) {
    const double side = std::trunc(c.screen_h / std::max(c.zoom, 1.01) * 0.8);
    const double hi = std::max(16.0, std::min(c.screen_w, c.screen_h));
    return static_cast<std::uint32_t>(std::clamp(std::isfinite(side) ? side : hi, 16.0, hi));
}

std::uint32_t viewfinder_mark_length(std::uint32_t side) { return std::min<std::uint32_t>(std::max<std::uint32_t>(side / 8, 30), 80); }

platform::BgraFrame viewfinder_picture(std::uint32_t side) {
    platform::BgraFrame f;
    f.width = f.height = side;
    f.pixels.assign(std::size_t{side} * side * 4, 0);
    const std::uint32_t L = std::min(viewfinder_mark_length(side), side);
    auto put = [&](std::uint32_t x, std::uint32_t y) {
        if (x >= side || y >= side) return;
        std::uint8_t* p = f.pixels.data() + (std::size_t{y} * side + x) * 4;
        p[0] = 229;  // blue
        p[1] = 229;  // green
        p[2] = 0;    // red
        p[3] = 255;
    };
    for (std::uint32_t i = 0; i < L; ++i)
        for (std::uint32_t t = 0; t < 3; ++t) {
            const std::uint32_t far = side - 1 - t, far_i = side - 1 - i;
            put(i, t), put(t, i);            // top-left
            put(far_i, t), put(far, i);      // top-right
            put(i, far), put(t, far_i);      // bottom-left
            put(far_i, far), put(far, far_i);  // bottom-right
        }
    return f;
}

VfPoint viewfinder_follow(VfPoint c, VfPoint p, double E, double sw, double sh) {
    if (p.y < c.y - E) c.y = p.y + E;
    if (c.y + E < p.y) c.y = p.y - E;
    if (p.x < c.x - E) c.x = p.x + E;
    if (c.x + E < p.x) c.x = p.x - E;
    // The side never exceeds the screen, so these limits never cross.
    c.y = std::clamp(c.y, E, std::max(E, sh - E));
    c.x = std::clamp(c.x, E, std::max(E, sw - E));
    return c;
}

Result<void> set_viewfinder_config(const Json& payload) {
    auto cfg = read_viewfinder_config(payload);
    if (!cfg) return std::unexpected(cfg.error());
    {
        std::lock_guard lk(g_config_mutex);
        g_config = *cfg;
    }
    std::lock_guard lk(g_viewfinder_mutex);
    if (cfg->enabled && !g_viewfinder_running.load()) {
        // One window thread at a time: a thread still ending is waited for first.
        if (g_viewfinder_thread.joinable()) g_viewfinder_thread.join();
        if (!input::mouse_hook_running()) input::start_mouse_hook();
        g_viewfinder_running = true;
        g_viewfinder_thread = std::thread(viewfinder_thread);
        vlog()->info("[ViewfinderOverlay] Started");
    } else if (!cfg->enabled && g_viewfinder_running.load()) {
        g_viewfinder_running = false;
        vlog()->info("[ViewfinderOverlay] Stopped");
    }
    return {};
}

bool viewfinder_running() { return g_viewfinder_running.load(); }

void shutdown_viewfinder() {
    std::lock_guard lk(g_viewfinder_mutex);
    g_viewfinder_running = false;
    if (g_viewfinder_thread.joinable()) g_viewfinder_thread.join();
}

void register_overlay_commands() {
    (void)app::register_command({cmd::set_viewfinder_config, app::CommandKind::Sync,
                                 [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                     auto payload = app::arg_value(ctx, args, "payload");
                                     if (!payload) return std::unexpected(payload.error());
                                     auto r = set_viewfinder_config(*payload);
                                     if (!r) return fail_text(app::invalid_args_text("payload", ctx.command, r.error().message));
                                     return Json(nullptr);
                                 }});
    (void)app::register_command({cmd::set_viewfinder_recording, app::CommandKind::Sync,
                                 [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                     auto rec = app::arg<bool>(ctx, args, "recording");
                                     if (!rec) return std::unexpected(rec.error());
                                     return Json(nullptr);
                                 }});
}

}  // namespace velkaro::overlays
