// The application setup on the UI thread: shell services, command registration and the
// window events.
#include "app/setup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>


#include "app/builtin_schemes.h"
#include "app/desktop_icons.h"
#include "app/editor_handover.h"
#include "app/editor_windows.h"
#include "app/file_commands.h"
#include "app/fullscreen_detect.h"
#include "app/headless_runner.h"
#include "app/project_files.h"
#include "app/recording_files.h"
#include "app/record_toggle.h"
#include "app/settings_window.h"
#include "app/shell_commands.h"
#include "app/shortcuts.h"
#include "app/shutdown.h"
#include "app/tray_menu.h"
#include "app/vfx_overlay.h"
#include "app/window_sources.h"
#include "config/path_rule.h"
#include "export/previews/zoom_preview.h"
#include "input/input_log_reader.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/notices.h"
#include "kernel/shell_services.h"
#include "mcp/recordings.h"
#include "mcp/server_control.h"
#include "mcp/stage.h"
#include "platform/heap.h"
#include "recording/recording_session.h"
#include "settings/daily_window.h"
#include "settings/settings_commands.h"
#include "util/json_loose_command.h"
#include "util/log.h"

namespace velkaro::app {
namespace {
auto setup_log() { return log_for("app"); }
SetupServices g_setup_services;
}  // namespace

void set_setup_services(SetupServices services) { g_setup_services = std::move(services); }

void install_shell_services() {
    ShellServices s;
    s.request_record_toggle = request_record_toggle;
    s.route_record_toggle_delayed = route_record_toggle_delayed;
    s.current_tray = current_tray;
    s.set_tray_recording_state = set_tray_recording_state;
    s.set_fullscreen_suspend_enabled = set_suspend_enabled;
    s.hide_desktop_icons = hide_desktop_icons;
    s.restore_desktop_icons = restore_desktop_icons;
    s.write_data_url_file = write_data_url_file;
    s.reveal_hidden_editor_if_busy = reveal_hidden_editor_if_busy;
    s.reveal_hidden_editor = reveal_hidden_editor;
    s.hidden_editor_active = [] { return HIDDEN_EDITOR_ACTIVE.load(); };
    s.visible_editor_options = [](std::string url, int w, int h) { return visible_editor_options(std::move(url), w, h); };
    s.open_editor_window = open_editor_window;
    s.start_editor_blank_watchdog = start_editor_blank_watchdog;
    s.open_highlight_studio_window = open_highlight_studio_window;
    s.open_hidden_editor = open_hidden_editor;
    // Like the other openers, the project opener returns at once: its window work runs
    // on a thread of its own.
    s.open_editor_project = [](AppHandle app, const std::string& project) {
        std::thread([app, project] { open_editor_for_project(app, project); }).detach();
    };
    s.open_editor_video = open_editor_for_video;
    s.clear_editor_job_done = [] { EDITOR_JOB_DONE.store(false); };
    s.editor_project_path = editor_project;
    set_shell_services(std::move(s));
}

void register_app_commands() {
    // The folders a page's paths may lead into besides what the person chose: the data
    // folder, the recordings folder (which follows the settings) and the default one.
    config::set_program_folders([] {
        std::vector<std::filesystem::path> folders;
        if (const AppHandle app = current_app(); app.state) folders.push_back(app.state->data_dir);
        folders.push_back(mcp::get_recordings_dir());
        folders.push_back(recording::default_recordings_dir());
        return folders;
    });
    // The files the person chose for each project, recorded where no page reaches.
    if (const AppHandle app = current_app(); app.state) config::set_project_grant_store(app.state->data_dir / "chosen-files");
    // Every path a page's call carries goes through the rule before the command runs.
    // The settings are a stored document: the one path in them the rule trusts, the
    // recordings folder, is checked by update_settings itself.
    set_argument_check([](std::string_view command, const Json& args) -> Result<void> {
        if (command == cmd::update_settings) return {};
        return config::check_path_arguments(args);
    });
    register_shutdown_commands();
    register_notice_commands();
    register_headless_commands();
    register_project_files_commands();
    register_editor_windows_commands();
    register_editor_handover_commands();
    register_file_commands();
    register_recording_file_commands();
    register_shell_commands();
    register_window_sources_commands();
    register_vfx_overlay_commands();
    (void)register_command({cmd::director_parse_json, CommandKind::Async,
                            [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto payload = arg<Json>(ctx, args, "payload");
                                if (!payload) return std::unexpected(payload.error());
                                return director_parse_json(*payload);
                            }});
    (void)register_command({cmd::open_settings_window, CommandKind::Sync,
                            [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                (void)show_settings_window(AppHandle{ctx.shell, ctx.state});
                                return nullptr;
                            }});
    (void)register_command({cmd::get_daily_mode_status, CommandKind::Sync,
                            [](const CommandContext&, const Json&) -> Result<Json> { return daily_mode_on.load(); }});
}

namespace {

std::atomic<bool> g_quit_when_last_window_closes{false};

// A window a person can still see and use besides `closing` (the hidden background page
// and the click-through overlays, the presenter's notes among them, do not count).
bool another_window_open(AppHandle app, const std::string& closing) {
    for (const auto& label : app.shell->window_labels()) {
        if (label == closing || label == "background" || label == "daily" || label == settings::kDailyNotesLabel ||
            label == settings::kDailyKeysLabel || label == "vfx")
            continue;
        if (auto w = app.shell->window(label); w && w->visible) return true;
    }
    return false;
}

}  // namespace

void set_quit_when_last_window_closes(bool on) { g_quit_when_last_window_closes.store(on); }

void on_window_gone(const std::string& label) {
    if (label == kEditorLabel) {
        exporting::forget_zoom_previews();
        input::forget_cached_input_log();
    }
    platform::give_back_free_memory_soon();
}

void on_window_event(AppHandle app, const platform::WindowEvent& event) {
    watch_settings_window(app, event);
    // A page whose web process ended comes back (the editor's with its last automatic save).
    if (event.kind == platform::WindowEvent::Kind::PageEnded && app.shell) return reload_ended_page(app, event.label);
    if ((event.kind == platform::WindowEvent::Kind::Resized || event.kind == platform::WindowEvent::Kind::Moved) &&
        event.label == kEditorLabel)
        return editor_window_changed(app);
    if (event.kind != platform::WindowEvent::Kind::CloseRequested || !app.shell) return;
    bool quit = false;
    if (event.label == "settings" && !ONE_SHOT_MODE.load()) {
        remember_settings_size(app);
        setup_log()->info("[Settings] Destroying window to free WebView2 memory (here its WebKitGTK web process)");
        // Without a tray icon there is no way back to a program whose last window closed:
        // it quits (the settings are saved on the way out).
        const platform::Tray* tray = current_tray();
        quit = g_quit_when_last_window_closes.load() && !(tray && tray->shown_natively()) &&
               !another_window_open(app, event.label);
    }
    // The editor with unsaved work asks first; it closes itself when the person agrees.
    if (take_editor_close_guard(event.label) && emit_to(event.label, "close-requested")) return;
    if (event.label == kEditorLabel) remember_editor_size(app);
    (void)app.shell->destroy_window(event.label);
    if (quit) {
        setup_log()->info("[Settings] No tray icon to come back from: the last window closed, quitting");
        quit_program(app);
    }
}

Result<void> setup(AppHandle app, const Args& args) {
    // The editor window comes back where the person left it, also after a crash; the
    // headless shell's windows are sized by no one.
    keep_editor_geometry_in_file(app.shell && app.shell->hosts_web_views());
    // The configured settings window may come up blank; watch it from now. A one-shot
    // process closes that window for good, so nothing there may bring it back.
    if (!ONE_SHOT_MODE.load()) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        start_settings_blank_watchdog(app, std::max<std::int64_t>(now, 0), true);
    }
    // The text stays as the other platform writes it; what ran here follows it.
    setup_log()->info("[WebView2] browser args: {} (here the pages run in WebKitGTK, rendering in software; these "
                      "switches are not passed to it)",
                      browser_args());

    if (ONE_SHOT_MODE.load()) {
        if (app.shell && app.shell->window("settings")) (void)app.shell->request_close("settings");
        if (scene_eval_manifest()) {
            open_scene_eval_window(app);
        } else {
            start_headless_runner(app);
        }
        return {};
    }

    if (auto project = find_project_arg(args)) {
        setup_log()->info("[ColdStart] open .velkaro project: {}", *project);
        open_project_in_editor(app, *project);
    } else {
        // Edits the last run kept in a recovery file and nobody saved or let go (the
        // program was ended or killed): the editor opens them, offered.
        reopen_unsaved_editor_work(app);
    }

    // The shell's drop-down lists and dialogs look like the pages (the `theme` setting).
    settings::apply_theme_to_shell(app);

    // What a killed run left in effect is put back first: the hidden cursors of the
    // effects overlay, the filming stage, the hidden desktop icons.
    recover_vfx_cursor_marker(app);
    // The memory watch samples the web-view processes; the headless shell hosts none, so
    // only a web-view shell starts it (start_memory_watch).
    if (g_setup_services.start_wear_tracker) g_setup_services.start_wear_tracker(app);
    mcp::restore_leftover_stage(mcp::default_stage_services());
    restore_desktop_icons_at_start(app);
    // Recordings the previous run could not finish (it died during them) are finished now.
    if (g_setup_services.recover_recordings) {
        std::thread([app, recover = g_setup_services.recover_recordings] { recover(app); }).detach();
    }
    if (app.state) {
        Json mcp = app.state->setting("mcpServer");
        if (mcp.is_boolean() && mcp.get<bool>()) {
            if (auto started = mcp::start_mcp_server(); !started) {
                setup_log()->warn("[MCP] autostart failed: {}", started.error().message);
            }
        }
    }

    if (g_setup_services.migrate_embedded_assets) {
        std::thread([app, migrate = g_setup_services.migrate_embedded_assets] { migrate(app); }).detach();
    }
    start_builtin_schemes_install(app);
    if (auto shortcuts = install_global_shortcuts(app); !shortcuts) return shortcuts;
    if (auto tray = install_tray(app); !tray) return tray;
    if (g_setup_services.all_day_running) start_all_day_tray_watch(app, g_setup_services.all_day_running);
    if (g_setup_services.toggle_daily_window) g_setup_services.toggle_daily_window(app);
    start_fullscreen_detector(app);

    // Give memory freed by start-up back to the system once things have settled.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        platform::give_back_free_memory();
    }).detach();
    return {};
}

}  // namespace velkaro::app
