// The daily window: opening, showing, hiding and destroying it, the daily-mode flag and
// its commands.
#include "kernel/command_names.h"
#include "settings/daily_window.h"

#include <mutex>
#include <thread>

#include "input/mouse_hook.h"
#include "input/pen_log.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/run_state.h"
#include "settings/settings_commands.h"
#include "settings/x11_probe.h"
#include "util/log.h"

namespace velkaro::settings {
namespace {

auto daily_log() { return log_for("cmd_settings"); }

std::mutex g_services_mutex;
DailyServices g_services;

// The installed services, with the input hooks' own functions where none was installed.
DailyServices services() {
    DailyServices s;
    {
        std::lock_guard lock(g_services_mutex);
        s = g_services;
    }
    if (!s.start_mouse_hook) s.start_mouse_hook = [](app::AppHandle) { input::start_mouse_hook(); };
    if (!s.stop_mouse_hook) s.stop_mouse_hook = [] { input::stop_mouse_hook(); };
    if (!s.reset_pen_state) s.reset_pen_state = [] { input::reset_pen_state(); };
    if (!s.set_border_offset) s.set_border_offset = [](int x, int y) { input::set_border_offset(x, y); };
    return s;
}

void emit_daily_changed(app::AppHandle app, bool on) {
    if (app.shell) app::emit_event(*app.shell, "daily-mode-changed", on);
}

void destroy_daily(app::AppHandle app) {
    if (!app.shell || !app.shell->window("daily")) return;
    (void)app.shell->set_always_on_top("daily", false);
    (void)app.shell->destroy_window("daily");
}

}  // namespace

void set_daily_services(DailyServices s) {
    std::lock_guard lock(g_services_mutex);
    g_services = std::move(s);
}

std::pair<int, int> primary_screen_logical_size() {
    auto size = x11::screen_size();
    if (!size || size->first <= 0 || size->second <= 0) return {1920, 1080};
    return *size;
}

void open_daily_window(app::AppHandle app) {
    if (!app.shell) return;
    auto& shell = *app.shell;
    if (shell.window("daily")) (void)shell.request_close("daily");

    const auto [w, h] = primary_screen_logical_size();
    auto options = platform::overlay_window_options("daily", "index.html#/daily", "Velkaro DailyMode", w, h);
    options.x = 0;
    options.y = 0;
    options.visible = false;
    if (auto r = shell.create_window(options); !r) {
        daily_log()->error("[DailyMode] Failed to create window: {}", r.error().message);
        return;
    }
    // No Windows build to read here: the stand-in reports 0, the Windows 10 path, and
    // the window's own options already keep it out of the taskbar.
    daily_log()->info("[DailyMode] Windows build: {} (stand-in: not a Windows system)", 0);
    (void)shell.set_ignore_cursor_events("daily", true);
    (void)shell.set_always_on_top("daily", true);
    (void)shell.show_window("daily");

    auto svc = services();
    int ox = 0, oy = 0;
    if (auto state = shell.window("daily")) {
        ox = state->x;
        oy = state->y;
    }
    daily_log()->info("[DailyMode] ClientToScreen offset: x={}, y={} (win11={}; here the window's position as the "
                      "shell reports it)",
                      ox, oy, false);
    if (svc.set_border_offset) svc.set_border_offset(ox, oy);
    if (svc.start_mouse_hook) svc.start_mouse_hook(app);
    app::daily_mode_on.store(true);

    bool auto_arm = false;
    if (app.state) {
        auto lock = app.state->lock_settings();
        const Json& doc = app.state->settings();
        if (doc.is_object()) {
            auto it = doc.find("liveZoomAutoArm");
            auto_arm = it != doc.end() && it->is_boolean() && it->get<bool>();
        }
    }
    if (auto_arm && svc.arm_live_zoom_standby) svc.arm_live_zoom_standby(app);
    emit_daily_changed(app, true);
    daily_log()->info("[DailyMode] Created dynamically ({}x{}) always-on-top + click-through", w, h);
}

void hide_from_taskbar(platform::Shell& shell, const std::string& label) {
    auto state = shell.window(label);
    if (!state || state->skip_taskbar) return;
    if (!shell.set_skip_taskbar(label, true)) return;
    daily_log()->info("[DailyMode] Re-applied taskbar-hidden window style");
}

void present_daily_window(app::AppHandle app) {
    if (!app.shell || !app.shell->window("daily")) return;
    (void)app.shell->show_window("daily");
    hide_from_taskbar(*app.shell, "daily");
}

void conceal_daily_window(app::AppHandle app) {
    if (!app.shell || !app.shell->window("daily")) return;
    (void)app.shell->hide_window("daily");
}

void toggle_daily_window(app::AppHandle app) {
    if (!app::daily_mode_on.load()) {
        std::thread([app] {
            try {
                open_daily_window(app);
            } catch (const std::exception& e) {
                daily_log()->error("[DailyMode] Failed to create window: {}", e.what());
            }
        }).detach();
        return;
    }
    destroy_daily(app);
    auto svc = services();
    if (svc.reset_pen_state) svc.reset_pen_state();
    if (svc.stop_mouse_hook) svc.stop_mouse_hook();
    app::daily_mode_on.store(false);
    if (svc.release_auto_armed_live_zoom && svc.release_auto_armed_live_zoom())
        log_for("live_zoom")->info("[LiveZoom] Auto-armed standby released (DailyMode off)");
    emit_daily_changed(app, false);
    daily_log()->info("[DailyMode] Destroyed (memory freed)");
}

bool on_daily_window_event(app::AppHandle app, const platform::WindowEvent& event) {
    if (event.label != "daily" || event.kind != platform::WindowEvent::Kind::CloseRequested) return false;
    app::daily_mode_on.store(false);
    auto svc = services();
    if (svc.stop_mouse_hook) svc.stop_mouse_hook();
    emit_daily_changed(app, false);
    destroy_daily(app);
    daily_log()->info("[DailyMode] CloseRequested intercepted — destroyed gracefully");
    return true;
}

void register_daily_window_commands() {
    using app::CommandContext;
    using app::CommandKind;
    must(app::register_command({cmd::toggle_daily_mode, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    toggle_daily_window(app::AppHandle{ctx.shell, ctx.state});
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::show_daily_window, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    present_daily_window(app::AppHandle{ctx.shell, ctx.state});
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::reassert_topmost, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    if (ctx.shell && ctx.shell->window("daily")) {
                                        (void)ctx.shell->set_always_on_top("daily", false);
                                        (void)ctx.shell->set_always_on_top("daily", true);
                                    }
                                    return nullptr;
                                }}));
}

}  // namespace velkaro::settings
