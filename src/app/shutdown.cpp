// Shut-down: the exit policy, the cleanup, the quit sequence with its watchdog and
// exit_app.
#include "app/shutdown.h"

#include <chrono>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "app/desktop_icons.h"
#include "app/fullscreen_detect.h"
#include "app/headless_runner.h"
#include "app/start_args.h"
#include "app/watchdog.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/cursor_lane.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::app {
namespace {
auto exit_log() { return log_for("app"); }
}  // namespace

namespace {
std::mutex g_exit_services_mutex;
ExitServices g_exit_services;

template <typename F>
void run_step(const char* name, F&& step) {
    try {
        step();
    } catch (...) {
        exit_log()->error("[Exit] {} failed: {}", name, describe_exception(std::current_exception()));
    }
}
}  // namespace

void set_exit_services(ExitServices services) {
    std::lock_guard lock(g_exit_services_mutex);
    g_exit_services = std::move(services);
}

void exit_cleanup(AppHandle app, std::chrono::nanoseconds lane_limit) {
    ExitServices s;
    {
        std::lock_guard lock(g_exit_services_mutex);
        s = g_exit_services;
    }
    // A recording under way is finished, not left for the next start to recover.
    if (s.stop_recordings) run_step("recordings", [&] { s.stop_recordings(app); });
    // 1. The settings, now (the last change reaches the disk).
    if (app.state) run_step("settings", [&] { (void)write_settings(*app.state); });
    if (s.live_zoom_off) run_step("live zoom", s.live_zoom_off);
    if (s.reset_fullscreen_magnification) run_step("magnification", s.reset_fullscreen_magnification);
    if (s.shut_vfx_overlay) run_step("cursor-effects overlay", [&] { s.shut_vfx_overlay(app); });
    // 5. Cursor work queued so far finishes first, bounded.
    if (!wait_for_cursor_lane(lane_limit)) {
        exit_log()->warn("[Exit] cursor lane busy past 5 s; reloading system cursors from registry instead");
        reload_system_cursors();
    }
    if (s.stop_fluid_desktop) run_step("fluid desktop", s.stop_fluid_desktop);
    if (s.restore_game_overlay_cursors) run_step("game overlay cursors", s.restore_game_overlay_cursors);
    if (s.stop_mouse_hook) run_step("input hook", s.stop_mouse_hook);
    // 9. Desktop icons hidden for a recording come back.
    run_step("desktop icons", [&] { restore_desktop_icons(app); });
    run_step("fullscreen detector", [] { stop_fullscreen_detector(); });
}

void rescue_after_display_loss(AppHandle app) {
    QUIT_REQUESTED.store(true);
    ExitServices s;
    {
        std::lock_guard lock(g_exit_services_mutex);
        s = g_exit_services;
    }
    if (s.stop_recordings) run_step("recordings", [&] { s.stop_recordings(app); });
    if (app.state) {
        run_step("settings", [&] {
            if (auto written = write_settings(*app.state); !written) {
                exit_log()->error("[Exit] settings not saved: {}", written.error().message);
            }
        });
    }
}

bool on_exit_requested(AppHandle app) {
    if (!QUIT_REQUESTED.load()) return false;
    exit_cleanup(app);
    return true;
}

void request_app_exit(AppHandle app, int code) {
    QUIT_REQUESTED.store(true);
    if (on_exit_requested(app) && app.shell) app.shell->request_exit(code);
}

void quit_program(AppHandle app, std::chrono::milliseconds watchdog_after) {
    exit_cleanup(app);
    daily_mode_on.store(false);
    if (app.shell && app.shell->window("daily")) (void)app.shell->destroy_window("daily");
    request_app_exit(app, 0);
    std::thread([watchdog_after] {
        std::this_thread::sleep_for(watchdog_after);
        exit_log()->error("[Tray] quit did not terminate the process in 2s (event loop stuck); forcing exit");
        exit_log()->flush();
        std::_Exit(0);
    }).detach();
}

void register_shutdown_commands() {
    (void)register_command({cmd::exit_app, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                // The runner page says how its export ended ({film} or {error});
                                // the status is what the film on the disk shows.
                                int code = 0;
                                if (headless_job_running()) {
                                    HeadlessOutcome outcome;
                                    if (args.is_object() && args.contains("film") && args["film"].is_string())
                                        outcome.film = args["film"].get<std::string>();
                                    if (args.is_object() && args.contains("error") && args["error"].is_string())
                                        outcome.error = args["error"].get<std::string>();
                                    if (outcome.film.empty() && outcome.error.empty())
                                        outcome.error = "The export runner ended without saying how the export went";
                                    code = finish_headless_job(std::move(outcome));
                                }
                                set_pending_headless_job(std::nullopt);
                                AppHandle handle{ctx.shell, ctx.state};
                                if (ONE_SHOT_MODE.load()) {
                                    // After the reply: closing the caller's window first sends
                                    // what is queued for its page (this reply), then the exit
                                    // ends the loop.
                                    if (ctx.shell) {
                                        ctx.shell->post_to_ui([handle, code, caller = ctx.window] {
                                            if (!caller.empty() && handle.shell->window(caller)) {
                                                (void)handle.shell->destroy_window(caller);
                                            }
                                            // Give the page bridge a moment to write it out.
                                            std::thread([handle, code] {
                                                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                                handle.shell->post_to_ui([handle, code] { request_app_exit(handle, code); });
                                            }).detach();
                                        });
                                    }
                                } else if (ctx.shell && ctx.shell->window("headless-export")) {
                                    // After the reply: destroying the window closes its page.
                                    ctx.shell->post_to_ui([shell = ctx.shell] {
                                        if (shell->window("headless-export")) (void)shell->destroy_window("headless-export");
                                    });
                                }
                                return nullptr;
                            }});
}

}  // namespace velkaro::app
