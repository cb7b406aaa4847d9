// Acting on a second launch's arguments in the running instance.
#include "app/second_instance.h"

#include <chrono>
#include <mutex>

#include "app/editor_windows.h"
#include "app/headless_runner.h"
#include "app/project_files.h"
#include "app/record_toggle.h"
#include "app/settings_window.h"
#include "kernel/cursor_lane.h"
#include "kernel/events.h"
#include "util/log.h"

namespace velkaro::app {
namespace {

auto si_log() { return log_for("app"); }

std::mutex g_applier_mutex;
CursorSchemeApplier g_applier;

}  // namespace

void set_cursor_scheme_applier(CursorSchemeApplier applier) {
    std::lock_guard lock(g_applier_mutex);
    g_applier = std::move(applier);
}

void apply_demo_scheme(AppHandle app, const std::string& scheme_id) {
    CursorSchemeApplier applier;
    {
        std::lock_guard lock(g_applier_mutex);
        applier = g_applier;
    }
    const bool ok = applier && applier(app, Json(scheme_id)).has_value();
    si_log()->info("[SingleInstance] demo-state scheme={} ok={}", scheme_id, ok);
}

void on_second_instance(AppHandle app, const Args& args, const std::string&, std::shared_ptr<platform::LaunchAnswer> answer) {
    if (parse_headless_export_args(args)) {
        si_log()->info("[SingleInstance] headless-export request received by running instance");
        start_headless_runner(app, std::chrono::seconds(30), std::move(answer));
        return;
    }
    if (has_flag(args, "--record-toggle")) {
        si_log()->info("[SingleInstance] record-toggle request received by running instance");
        request_record_toggle(app);
        return;
    }
    if (auto editor = parse_open_editor_args(args)) {
        si_log()->info("[SingleInstance] open-editor: {} offset={}ms", editor->video, editor->offset_ms);
        open_editor_for_video(app, editor->video, editor->offset_ms);
        return;
    }
    if (auto project = find_project_arg(args)) {
        si_log()->info("[SingleInstance] open .velkaro project: {}", *project);
        open_project_in_editor(app, *project);
        return;
    }
    if (auto at = find_flag(args, "--demo-state"); at && *at + 1 < args.size()) {
        const std::string& v = args[*at + 1];
        if (v.size() >= 7 && v.starts_with("scheme=")) {
            std::string scheme = v.substr(7);
            run_on_cursor_lane([app, scheme] { apply_demo_scheme(app, scheme); }, std::chrono::seconds(30));
            return;
        }
        if (v.size() >= 5 && v.starts_with("page=")) {
            const std::string page = v.substr(5);
            const bool shown = get_or_recreate_settings_window(app).has_value();
            if (shown) {
                (void)app.shell->show_window("settings");
                (void)app.shell->focus_window("settings");
                (void)emit_event(*app.shell, "demo-navigate", Json(page), std::string("settings"));
            }
            si_log()->info("[SingleInstance] demo-state page={} shown={}", page, shown);
            return;
        }
        si_log()->warn("[SingleInstance] demo-state: unknown key {}", v);
        return;
    }
    si_log()->info("[SingleInstance] Another instance tried to start — blocked");
    // The person started the program again: bring its home window up. It may have been
    // closed while the editor stays open, and a desktop without a tray host offers no
    // other way back to it.
    if (app.shell && get_or_recreate_settings_window(app).has_value()) {
        (void)app.shell->show_window("settings");
        (void)app.shell->focus_window("settings");
    }
}

}  // namespace velkaro::app
