// The program's entry: picks the start mode from the command line before any window
// exists, then runs the chosen mode.
#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/builtin_commands.h"
#include "app/builtin_schemes.h"
#include "app/editor_windows.h"
#include "app/fullscreen_detect.h"
#include "app/headless_runner.h"
#include "app/memory_watch.h"
#include "app/asset_server.h"
#include "app/page_fetch.h"
#include "app/page_server.h"
#include "app/project_files.h"
#include "app/second_instance.h"
#include "app/settings_window.h"
#include "app/setup.h"
#include "app/shell_commands.h"
#include "app/shortcuts.h"
#include "app/shutdown.h"
#include "app/start_args.h"
#include "app/vfx_overlay.h"
#include "app/watchdog.h"
#include "game_parsers/log_commands/analysis_commands.h"
#include "camera/camera_commands.h"
#include "compositing/compositing_commands.h"
#include "compositing/gpu_composite.h"
#include "export/workflow/export_commands.h"
#include "export/workflow/unfinished_note.h"
#include "export/workflow/workflow.h"
#include "director/film_check/film_check_commands.h"
#include "director/prepare/commands.h"
#include "director/prompt/commands.h"
#include "director/trim/director_trim.h"
#include "director/beat_story/commands.h"
#include "director/watch/director_watch.h"
#include "director/narrative/narrative.h"
#include "director/film_check/film_visual.h"
#include "director/film_review/film_review.h"
#include "kernel/command_names.h"
#include "media/caption_band/caption_band.h"
#include "media/card_motion/card_motion.h"
#include "media/privacy_scan/privacy_scan.h"
#include "capture/capture_commands.h"
#include "capture/cmd_capture.h"
#include "capture/cmd_recording.h"
#include "config/app_context.h"
#include "cursor/cursor_commands.h"
#include "cursor/scheme_system.h"
#include "workshop/workshop_commands.h"
#include "recording/recording_log_queries.h"
#include "recording/recording_recovery.h"
#include "recording/recording_session.h"
#include "config/content_policy.h"
#include "config/embedded_pages.h"
#include "director/scan/ocr.h"
#include "director/beats/beats_commands.h"
#include "director/scan/scan_commands.h"
#include "input/input_commands.h"
#include "input/input_log.h"
#include "input/mouse_hook.h"
#include "overlays/feed/overlay_feed.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/cursor_lane.h"
#include "kernel/events.h"
#include "kernel/notices.h"
#include "platform/display_loss.h"
#include "platform/gtk_shell.h"
#include "platform/heap.h"
#include "platform/headless_shell.h"
#include "platform/single_instance.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_commands.h"
#include "media/media_commands.h"
#include "mcp/native_tools.h"
#include "mcp/recordings.h"
#include "mcp/server_control.h"
#include "mcp/stdio_bridge.h"
#include "overlays/fluid_desktop.h"
#include "overlays/game_overlay.h"
#include "overlays/live_zoom.h"
#include "overlays/magnifier.h"
#include "overlays/spotlight_desktop.h"
#include "overlays/viewfinder.h"
#include "media/proxy.h"
#include "voice/voice_commands.h"
#include "director/rules/commands.h"
#include "game_parsers/loot_roll/loot_commands.h"
#include "game_parsers/quest_zoom/quest_scan.h"
#include "settings/app_update.h"
#include "settings/asset_store.h"
#include "settings/auto_project.h"
#include "settings/daily_window.h"
#include "director/daily/daily_logger.h"
#include "director/daily/daily_recorder.h"
#include "settings/settings_commands.h"
#include "settings/shell_commands.h"
#include "settings/telemetry.h"
#include "util/log.h"
#include "util/atomic_json.h"
#include "util/json.h"
#include "util/partial_files.h"
#include "util/user_file.h"

using namespace velkaro;
using namespace velkaro::app;

namespace {

auto main_log() { return log_for("app"); }

// SIGINT, SIGTERM and SIGHUP quit the program the way the tray's quit does, so settings
// not yet written still reach the disk. The handler only writes to a pipe; a thread
// turns that into a quit on the UI thread.
int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void install_quit_signals(AppHandle handle) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    std::thread([handle] {
        char byte = 0;
        for (;;) {
            const auto n = ::read(g_signal_pipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            main_log()->info("[Exit] quit signal received");
            handle.shell->post_to_ui([handle] { quit_program(handle); });
            return;
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// The input module's commands, and what the shortcuts, the daily window and the exit
// cleanup use of the input hooks.
void connect_input_module(ShortcutServices& shortcut_services, ExitServices& exit_services) {
    if (auto registered = input::register_input_commands(); !registered) {
        main_log()->error("[App] input commands: {}", registered.error().message);
    }
    shortcut_services.last_cursor_position = [] {
        const auto p = input::pointer_pos();
        return std::pair<int, int>{p.x, p.y};
    };
    // A mark is made only while a screen recording runs (dated 2 s before the press).
    shortcut_services.add_live_mark = [] { return recording::add_live_mark(); };
    exit_services.stop_mouse_hook = [] { input::stop_mouse_hook(); };
    settings::DailyServices daily;
    daily.start_mouse_hook = [](AppHandle) { input::start_mouse_hook(); };
    daily.stop_mouse_hook = [] { input::stop_mouse_hook(); };
    daily.set_border_offset = [](int x, int y) { input::set_border_offset(x, y); };
    daily.arm_live_zoom_standby = [](AppHandle) { overlays::arm_live_zoom_standby(); };
    daily.release_auto_armed_live_zoom = [] { return overlays::release_auto_armed_standby(); };
    settings::set_daily_services(std::move(daily));
}

// The live overlays reach the shortcuts, the spotlight command and the input hooks
// through these services.
void connect_overlays_module(ShortcutServices& shortcut_services, ExitServices& exit_services) {
    shortcut_services.toggle_live_zoom_lens = [] { return overlays::disarm_live_zoom_lens(); };
    shortcut_services.toggle_fullscreen_zoom = [] { return overlays::stop_fullscreen_zoom(); };
    exit_services.live_zoom_off = [] { overlays::shutdown_live_zoom(); };
    exit_services.restore_game_overlay_cursors = [] { overlays::restore_game_overlay_cursors(); };
    recording::set_recording_lifecycle_hooks({[] { overlays::notify_recording_started(); },
                                              [] { overlays::notify_recording_stopped(); }});
    capture::set_live_zoom_disarm([] { return overlays::disarm_live_zoom_for_capture(); });
    shortcut_services.magnifier_running = [] { return overlays::magnifier_running(); };
    shortcut_services.start_magnifier = [](double size, double zoom, const std::string& shape) {
        overlays::start_magnifier(size, zoom, shape);
    };
    shortcut_services.stop_magnifier = [] { overlays::stop_magnifier(); };
    capture::set_spotlight_hooks({[] { return overlays::magnifier_running(); },
                                  [](double size, double zoom, const std::string& shape) { overlays::start_magnifier(size, zoom, shape); },
                                  [] { overlays::stop_magnifier(); }});
    // The spotlight's desktop is the one its presenter window lies over, as a still of it is.
    overlays::set_spotlight_desktop_services(
        {[] { return capture::own_windows_left_out(app::event_shell(), {"daily"}); },
         [](const Json& picture) { (void)app::emit_to("daily", "spotlight-desktop", picture); }});
    input::HookOverlayServices hook;
    hook.stop_magnifier = [] { overlays::stop_magnifier(); };
    hook.live_zoom_on = [] { return overlays::live_zoom_fullscreen_on(); };
    hook.live_zoom_wheel_modifier = [] { return settings::live_zoom_wheel_modifier_code(); };
    hook.step_live_zoom = [](bool up) { overlays::step_live_zoom(up); };
    hook.vfx_overlay_active = [] { return VFX_HOOK_FORWARDING.load(std::memory_order_acquire); };
    input::set_hook_overlay_services(std::move(hook));
    overlays::register_overlay_commands();
    overlays::register_live_zoom_commands();
    overlays::register_game_overlay_commands();
    overlays::set_fluid_desktop_services({[](AppHandle app) { launch_vfx_overlay(app); },
                                          [](AppHandle app) { shut_vfx_overlay_window(app); },
                                          [] { return is_desktop_covered(); }});
    exit_services.stop_fluid_desktop = [] { overlays::stop_fluid_desktop(); };
    ShellCommandServices shell_commands;
    shell_commands.stop_fluid_desktop = [] { overlays::stop_fluid_desktop(); };
    shell_commands.shut_vfx_overlay_window = [] { shut_vfx_overlay_window(current_app()); };
    // Whether a hardware adapter is there, looked for once per process on first use.
    shell_commands.gpu_adapter_available = [] { return compositing::probe_export_gpu(); };
    set_shell_command_services(std::move(shell_commands));
    overlays::register_fluid_desktop_commands();
}

// The settings module's commands, and the services it and the application core give
// each other.
void connect_settings_module() {
    settings::register_settings_commands();
    set_auto_project_writer(settings::save_auto_project);
    EditorServices editor;
    editor.editor_page_started_ms = [] { return settings::editor_page_started_ms.load(); };
    editor.select_output_in_explorer = [](const std::string& path) { (void)show_in_explorer(path); };
    set_editor_services(std::move(editor));
    set_settings_page_start_source([] { return settings::settings_page_started_ms.load(); });
    // The takes to list that the home window took are listed; the rest wait for the next start.
    set_notices_taken_handler(recording::forget_takes_listed);
    set_setup_services({
        [](AppHandle app) {
            // What the wear counters look at: the Arrow cursor in use (its scheme folder
            // names the source) and whether the cursor-effects overlay runs. Idle time
            // keeps the tracker's own X screen-saver probe.
            settings::WearProbes probes;
            probes.arrow_cursor_path = []() -> std::optional<std::string> {
                auto file = cursor::current_windows_cursor_file("default");
                if (!file) return std::nullopt;
                return file->string();
            };
            probes.vfx_running = [shell = app.shell] { return shell && shell->window("vfx").has_value(); };
            settings::set_wear_probes(std::move(probes));
            settings::start_wear_tracker(app);
        },
        [](AppHandle app) { (void)settings::migrate_embedded_assets(app); },
        [](AppHandle app) { settings::toggle_daily_window(app); },
        [](AppHandle) {
            recording::post_takes_left_to_list();
            (void)recording::recover_sessions_in_progress();
        },
        [] {
            const Json status = daily::current_daily_status();
            return status.is_object() && status.value("running", false);
        },
    });
    ShortcutServices shortcut_services;
    shortcut_services.toggle_daily_window = [](AppHandle app) { settings::toggle_daily_window(app); };
    ExitServices exit_services;
    exit_services.shut_vfx_overlay = [](AppHandle app) { shut_vfx_overlay_window(app); };
    exit_services.stop_recordings = [](AppHandle app) {
        recording::stop_recordings_for_quit(app.shell);
        daily::finish_daily_run_for_exit();
    };
    connect_input_module(shortcut_services, exit_services);
    connect_overlays_module(shortcut_services, exit_services);
    set_shortcut_services(std::move(shortcut_services));
    set_exit_services(std::move(exit_services));
    settings::set_shortcut_control({
        [] {
            pause_global_shortcuts();
            return Result<void>{};
        },
        [](const Json& doc) {
            std::vector<settings::ShortcutRow> rows;
            for (auto& row : resumed_shortcuts(doc)) rows.push_back({row.action, row.chord});
            return rows;
        },
        [](const std::string&, const std::string& chord) {
            auto [result, text] = register_chord_text(chord);
            switch (result) {
                case ChordRegistration::Registered: return std::pair{settings::ChordRegistration::Registered, text};
                case ChordRegistration::Unparsable: return std::pair{settings::ChordRegistration::Unparsable, text};
                case ChordRegistration::Failed: break;
            }
            return std::pair{settings::ChordRegistration::Failed, text};
        },
    });
}

// Standard output carries the JSON-RPC lines and nothing else.
int run_mcp_stdio() {
    set_log_console(LogConsole::None);
    mcp::run_stdio_bridge(std::cin, std::cout);
    return 0;
}

int run_watchdog_mode(const WatchdogRequest& req) {
    set_log_console(LogConsole::Stderr);
    run_watchdog(req.parent_pid, req.marker,
                 req.kind == WatchdogRequest::Kind::Cursor ? reload_system_cursors : show_desktop_icon_view);
    return 0;
}

// The shell the program runs with: the graphical one when a display is present, unless
// VELKARO_SHELL=headless asks for the headless one (tests, scripts, one-shot runs).
struct ChosenShell {
    std::unique_ptr<platform::HeadlessShell> headless;
    std::unique_ptr<platform::GtkShell> graphical;
    std::string why_headless;  // for the log, which starts after the choice

    platform::Shell& shell() const {
        if (graphical) return *graphical;
        return *headless;
    }
    Result<std::filesystem::path> start_page_bridge() const {
        return graphical ? graphical->start_page_bridge() : headless->start_page_bridge();
    }
    void stop_page_bridge() const {
        if (graphical) graphical->stop_page_bridge();
        if (headless) headless->stop_page_bridge();
    }
};

// What the rescue after a lost display finishes and saves before the program ends.
std::atomic<AppState*> g_state_for_lost_display{nullptr};
std::atomic<platform::Shell*> g_shell_for_lost_display{nullptr};

// The note an earlier run left (an export it ended under: killed, crashed, without its
// display), as a notice for the home window; from here on this run keeps its own.
void post_unfinished_export_note(const std::filesystem::path& data_dir) {
    exporting::set_unfinished_export_note(data_dir / "unfinished_export.json");
    if (auto note = exporting::take_unfinished_export_note()) {
        Json notice = std::move(*note);
        notice["kind"] = "export-lost";
        main_log()->warn("[App] the last run ended before its export of {} was finished: {}", notice.value("video", std::string()),
                         notice.value("reason", std::string()));
        post_notice(std::move(notice));
    }
}

// The export under way when the display went: it needs no display, so it is waited for
// (within the time the program has left); one still running at the bound is stopped and
// fails saying why. An export that did not make its film leaves a note for the next start
// and ends the program with code 1.
void finish_export_after_display_loss(std::chrono::steady_clock::time_point lost_at) {
    if (!exporting::export_running()) return;
    using namespace std::chrono_literals;
    const std::string reason = "the display went away during the export and the program had to end before the film was finished";
    // Said first: should the wait outlast the program's deadline, the note and the code stand.
    platform::set_display_lost_exit_code(1);
    exporting::write_unfinished_export_note(exporting::running_export_video(), reason);
    main_log()->info("[Exit] an export is under way: waiting for it to finish");
    const auto end = exporting::finish_export_for_exit(lost_at + 15s, lost_at + 18s, reason);
    switch (end.how) {
        case exporting::ExportAtExit::How::None:
        case exporting::ExportAtExit::How::Finished: {
            exporting::remove_unfinished_export_note();
            platform::set_display_lost_exit_code(platform::kDisplayLostExitCode);
            main_log()->info("[Exit] the export under way finished: {}", end.film);
            return;
        }
        case exporting::ExportAtExit::How::Failed:
        case exporting::ExportAtExit::How::CutOff:
            main_log()->error("[Exit] the export of {} did not make its film: {}", end.video, end.detail);
            exporting::write_unfinished_export_note(end.video, end.detail);
            return;
    }
}

// The display went away: the program cannot go on. Run on a thread of its own (the one
// that noticed may be the UI thread, stopped in the X handler); the recording is
// finished, the settings written and an export under way waited for, then the process
// ends (code 0, or 1 when an export was lost).
void on_display_lost() {
    const auto lost_at = std::chrono::steady_clock::now();
    main_log()->critical("[App] the connection to the display was lost; finishing, saving and quitting");
    rescue_after_display_loss(AppHandle{g_shell_for_lost_display.load(), g_state_for_lost_display.load()});
    finish_export_after_display_loss(lost_at);
    main_log()->info("[Exit] ended after the display was lost");
}

ChosenShell choose_shell() {
    ChosenShell chosen;
    const char* wanted = std::getenv("VELKARO_SHELL");
    const std::string_view want = wanted != nullptr ? wanted : "";
    if (want != "headless") {
        if (!want.empty() && want != "gtk") {
            std::fprintf(stderr, "velkaro: VELKARO_SHELL=%s is not a shell (headless, gtk); choosing by display\n",
                         wanted);
        }
        // No separate probe of the display: a probe that connects and leaves can be the
        // server's last client, and an X server resets when its last client goes, refusing
        // the shell's own connection while it does.
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') {
            static const config::PageStore pages(config::embedded_pages());
            platform::GtkShellOptions options;
            options.serve_page = [](std::string_view path) { return serve_embedded_page(pages, path); };
            options.asset_origin = std::string(config::kAssetOriginHttp);
            options.serve_asset = [](std::string_view path) { return serve_local_asset(current_asset_access(), path); };
            // The editor and the export runner work hard in their pages; the home window,
            // the record HUD and the other small pages share one web process.
            options.own_web_process = {std::string(kEditorLabel), headless_runner_window_options().label};
#ifndef NDEBUG
            options.developer_tools = true;  // never in release builds
#endif
            if (auto made = platform::GtkShell::create(std::move(options))) {
                chosen.graphical = std::move(*made);
                // On a desktop a person closes the last window to be done with the program.
                set_quit_when_last_window_closes(true);
                return chosen;
            } else {
                std::fprintf(stderr, "velkaro: the graphical shell cannot start (%s); running headless\n",
                             made.error().message.c_str());
                chosen.why_headless = "the graphical shell cannot start: " + made.error().message;
            }
        } else {
            if (want == "gtk") std::fprintf(stderr, "velkaro: no display for the graphical shell; running headless\n");
            chosen.why_headless = "no display";
        }
    } else {
        chosen.why_headless = "VELKARO_SHELL=headless";
    }
    chosen.headless = std::make_unique<platform::HeadlessShell>();
    return chosen;
}

// Test automation, only when VELKARO_TEST_AUTOMATION=1 asks for it: "test_command_names"
// answers the names of every registered command (with {"kinds": true}, each name's kind:
// "sync", "async" or "blocking"); with the graphical shell,
// "test_eval_page" {"window", "script"} runs a script in a window's page and answers its value.
void register_test_automation(platform::GtkShell* shell) {
    const char* on = std::getenv("VELKARO_TEST_AUTOMATION");
    if (on == nullptr || std::string_view(on) != "1") return;
    (void)register_command({cmd::test_command_names, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto kinds = optional_arg<bool>(ctx, args, "kinds");
                                if (!kinds) return std::unexpected(kinds.error());
                                if (!kinds->value_or(false)) return Json(registered_command_names());
                                Json out = Json::object();
                                for (const auto& name : registered_command_names()) {
                                    const auto kind = registered_command_kind(name);
                                    out[name] = !kind                           ? "gone"
                                                : *kind == CommandKind::Sync    ? "sync"
                                                : *kind == CommandKind::Async   ? "async"
                                                                                : "blocking";
                                }
                                return out;
                            }});
    if (shell == nullptr) return;
    main_log()->warn("[Test] page automation is on (VELKARO_TEST_AUTOMATION=1)");
    // A test's own certificate authority, for local HTTPS stand-ins of the outside
    // services the pages fetch from (the text model).
    if (const char* ca = std::getenv("VELKARO_TEST_CA_FILE"); ca != nullptr && *ca != '\0')
        configure_page_fetch({std::string(ca), 16u << 20});
    (void)register_command({cmd::test_eval_page, CommandKind::Blocking,
                            [shell](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto window = arg<std::string>(ctx, args, "window");
                                if (!window) return std::unexpected(window.error());
                                auto script = arg<std::string>(ctx, args, "script");
                                if (!script) return std::unexpected(script.error());
                                auto promise = std::make_shared<std::promise<Result<Json>>>();
                                auto answer = promise->get_future();
                                shell->evaluate_page_script(*window, *script, [promise](Result<Json> r) {
                                    promise->set_value(std::move(r));
                                });
                                if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                                    return fail_text("the page script did not finish within 30 s");
                                }
                                return answer.get();
                            }});
}

// Every module's commands in the registry, with the seams the modules share; a module
// whose commands cannot register is logged and the others go on.
void register_module_commands() {
    if (auto analysis_cmds = analysis::register_analysis_commands(); !analysis_cmds) {
        main_log()->error("[App] analysis commands: {}", analysis_cmds.error().message);
    }
    if (auto camera = register_camera_commands(); !camera) {
        main_log()->error("[App] camera commands: {}", camera.error().message);
    }
    if (auto compositing = compositing::register_compositing_commands(); !compositing) {
        main_log()->error("[App] compositing commands: {}", compositing.error().message);
    }
    connect_settings_module();
    if (auto cursors = cursor::register_cursor_commands(); !cursors) {
        main_log()->error("[App] cursor commands: {}", cursors.error().message);
    }
    if (auto workshop = workshop::register_workshop_commands(); !workshop) {
        main_log()->error("[App] workshop commands: {}", workshop.error().message);
    }
    set_cursor_scheme_applier([](AppHandle app, const Json& scheme_id) -> Result<Json> {
        if (!app.state) return fail_text("the application state is not ready");
        return cursor::apply_cursor_scheme(app, *app.state, scheme_id);
    });
    capture::register_capture_commands();
    recording::register_recording_commands();
    media::register_media_commands();
    std::thread([] { (void)media::sweep_speed_cache(); }).detach();
    voice::register_voice_commands();
    mcp::register_mcp_commands();
    // An agent milestone outside a screen recording goes to the all-day record.
    mcp::set_daily_note_sink(daily::push_daily_note);
    director::register_director_rules_commands();
    if (auto daily_cmds = daily::register_daily_commands(); !daily_cmds) {
        main_log()->error("[App] daily commands: {}", daily_cmds.error().message);
    }
    if (auto exporting = exporting::register_export_commands(); !exporting) {
        main_log()->error("[App] export commands: {}", exporting.error().message);
    }
    if (auto director = director::register_scan_commands(); !director) {
        main_log()->error("[App] director scan commands: {}", director.error().message);
    }
    if (auto prepare = director::register_prepare_commands(); !prepare) {
        main_log()->error("[App] director preparation commands: {}", prepare.error().message);
    }
    if (auto trim = director::register_trim_commands(); !trim) {
        main_log()->error("[App] director trim commands: {}", trim.error().message);
    }
    if (auto watch = director::register_watch_commands(); !watch) {
        main_log()->error("[App] director watch command: {}", watch.error().message);
    }
    if (auto narrative = director::register_narrative_commands(); !narrative) {
        main_log()->error("[App] director narrative commands: {}", narrative.error().message);
    }
    if (auto prompt = director::register_prompt_commands(); !prompt) {
        main_log()->error("[App] director prompt commands: {}", prompt.error().message);
    }
    if (auto beat_story = director::register_beat_story_commands(); !beat_story) {
        main_log()->error("[App] director story-beat commands: {}", beat_story.error().message);
    }
    // Both read frame text through the OCR seam: the film check its lines' texts, the
    // privacy scan lines and words with boxes as fractions of the frame.
    film_check::set_image_text_reader(&film_check::read_film_frame_text);
    film_check::set_narration_review_builder(&film_review::build_narration_review_issues);
    if (auto review = film_review::register_film_review_commands(); !review) {
        main_log()->error("[App] film review prompt command: {}", review.error().message);
    }
    privacy_scan::set_frame_line_reader(&privacy_scan::ocr_frame_lines);
    if (auto beats = director::register_beats_commands(); !beats) {
        main_log()->error("[App] director beats commands: {}", beats.error().message);
    }
    if (auto loot = loot_roll::register_loot_roll_commands(); !loot) {
        main_log()->error("[App] loot roll commands: {}", loot.error().message);
    }
    if (auto quests = quest_zoom::register_quest_zoom_commands(); !quests) {
        main_log()->error("[App] quest panel commands: {}", quests.error().message);
    }
    if (auto film = film_check::register_film_check_commands(); !film) {
        main_log()->error("[App] film check commands: {}", film.error().message);
    }
    if (auto cards = card_motion::register_card_motion_commands(); !cards) {
        main_log()->error("[App] motion card commands: {}", cards.error().message);
    }
    // Card clips unused for a month go; a project still naming one bakes it again.
    (void)card_motion::sweep_card_clips(card_motion::card_clip_dir(), std::chrono::hours(24 * 30));
    // So do the smooth-preview copies of videos from folders the program does not write in.
    (void)media::sweep_proxy_copies(std::chrono::hours(24 * 30));
    if (auto band = caption_band::register_caption_band_commands(); !band) {
        main_log()->error("[App] caption band commands: {}", band.error().message);
    }
    if (auto privacy = privacy_scan::register_privacy_scan_commands(); !privacy) {
        main_log()->error("[App] privacy scan commands: {}", privacy.error().message);
    }
    if (auto feed = overlay_feed::register_overlay_feed_commands(); !feed) {
        main_log()->error("[App] overlay feed commands: {}", feed.error().message);
    }
}

int run_desktop(const Args& args) {
    const bool headless_export = parse_headless_export_args(args);
    if (headless_export) ONE_SHOT_MODE.store(true);
    if (auto at = find_flag(args, "--scene-eval"); at && *at + 1 < args.size()) {
        set_scene_eval_manifest(args[*at + 1]);
        ONE_SHOT_MODE.store(true);
    }

    // Before the first X connection opens: every connection of the program, each
    // thread's, ends in the program's rescue when the display goes away.
    platform::install_display_loss_handler(on_display_lost);

    // One instance per user: a later launch hands its arguments over and ends here.
    const ChosenShell chosen = choose_shell();
    platform::Shell& shell = chosen.shell();
    std::unique_ptr<platform::SingleInstance> instance;
    {
        std::error_code cwd_error;  // a deleted working folder must not stop the start
        platform::ForwardedLaunch launch{args, std::filesystem::current_path(cwd_error).string()};
        auto on_second = [&shell](platform::ForwardedLaunch later) {
            shell.post_to_ui([later = std::move(later)] {
                on_second_instance(current_app(), later.args, later.cwd, later.answer);
            });
        };
        // A headless export handed over waits for the running instance's outcome.
        platform::SingleInstanceOptions options;
        options.await_answer = headless_export;
        auto claimed = platform::SingleInstance::claim(launch, on_second, options);
        if (!claimed) {
            main_log()->warn("[SingleInstance] cannot check for a running instance ({}); starting alone",
                             claimed.error().message);
        } else if (!(*claimed)->is_primary()) {
            main_log()->info("[SingleInstance] handed the arguments to the running instance");
            if (!headless_export) return 0;
            auto outcome = (*claimed)->wait_for_answer();
            if (!outcome) {
                std::fprintf(stderr, "velkaro: the export's outcome is unknown: %s\n", outcome.error().message.c_str());
                return 1;
            }
            if (outcome->code == 0) {
                std::fprintf(stdout, "%s\n", outcome->text.c_str());
            } else {
                std::fprintf(stderr, "velkaro: %s\n", outcome->text.c_str());
            }
            return outcome->code;
        } else {
            instance = std::move(*claimed);
        }
    }

    const auto data_dir = get_app_data_dir();
    make_data_dir_private(data_dir);
    init_logging(data_dir);
    spdlog::flush_every(std::chrono::seconds(1));  // the log file stays current for readers
    if (chosen.graphical) {
        main_log()->info("[App] shell: graphical (GTK, WebKitGTK)");
    } else {
        main_log()->info("[App] shell: headless ({})", chosen.why_headless);
    }
    const auto settings_path = data_dir / "settings.json";
    SettingsLoad loaded = load_settings(settings_path);
    set_browser_args(browser_args_for(loaded.document));

    AppState state(settings_path, data_dir, std::move(loaded.document));
    if (!loaded.keep_reason.empty()) state.keep_settings_file(loaded.keep_reason);
    // Settings that did not read are the person's to hear of, once, in the home window.
    if (!loaded.set_aside.empty())
        post_notice(Json{{"kind", "settings-reset"}, {"path", loaded.set_aside.string()}});
    else if (!loaded.keep_reason.empty())
        post_notice(Json{{"kind", "settings-kept"}, {"path", settings_path.string()}, {"reason", redact_secrets(loaded.keep_reason)}});
    // An export an earlier run ended under is the person's to hear of.
    post_unfinished_export_note(data_dir);
    // What a killed run left half-written (an export's partial files) goes first.
    set_partial_journal(data_dir / "partial_outputs.txt");
    if (const auto removed = sweep_partial_files(); removed > 0)
        main_log()->info("[App] removed {} partial file(s) an earlier run left", removed);
    g_state_for_lost_display.store(&state);
    g_shell_for_lost_display.store(&shell);
    const AppHandle handle{&shell, &state};
    install_app(handle);
    // The default recordings folder is there from the start, before the first recording
    // (a folder that cannot be made is the first recording's to report).
    {
        std::error_code ec;
        std::filesystem::create_directories(recording::default_recordings_dir(), ec);
    }
    // Exports of an older run left under their partial names in the recordings folder.
    // Joined before the program's teardown.
    std::thread sweeper([] {
        (void)sweep_partial_names(mcp::get_recordings_dir());
        // The working folders of exports that were killed (their intermediates inside).
        (void)sweep_dead_temp_folders(mcp::get_recordings_dir(), "exportwork");
        (void)sweep_dead_temp_folders(exporting::export_work_area(), "exportwork");
        // The capture folders of takes that a crash ended before they were listed (a
        // listed one is the recovery's to finish).
        (void)recording::sweep_capture_leftovers();
        // Thumbnail folders of runs that ended (their pictures were for those runs' pages),
        // the speech folders of runs killed while they voiced, and the temporary files of
        // runs that were killed (an export's caption texts and
        // gradients).
        std::error_code ec;
        if (const auto temp = std::filesystem::temp_directory_path(ec); !ec) {
            (void)sweep_dead_temp_folders(temp, "thumbs");
            (void)sweep_dead_temp_folders(temp, "tts");
            (void)sweep_dead_temp_files(temp);
        }
    });
    struct JoinAtEnd {
        std::thread& t;
        ~JoinAtEnd() {
            if (t.joinable()) t.join();
        }
    } join_sweeper{sweeper};
    install_shell_services();
    register_app_commands();
    register_test_automation(chosen.graphical.get());
    register_module_commands();

    start_cursor_lane();
    shell.set_ipc_handler(route_page_call);
    shell.set_window_event_handler([handle](const platform::WindowEvent& e) {
        if (e.kind == platform::WindowEvent::Kind::Destroyed) on_window_gone(e.label);
        if (settings::on_daily_window_event(handle, e)) return;
        if (on_vfx_window_event(handle, e)) return;
        on_window_event(handle, e);
    });

    // The generated configuration, built on its own large-stack thread; its windows
    // ("settings", "background") exist before setup runs.
    auto context = config::build_app_context_on_own_thread(config::embedded_pages());
    if (!context) {
        main_log()->critical("[App] cannot build the application configuration: {}", context.error().message);
        return 1;
    }
    for (const auto& description : context->config.app.windows) {
        if (!description.create) continue;
        const auto window = config::window_options_for(description);
        if (auto built = shell.create_window(window); !built) {
            main_log()->critical("[App] cannot build the window {}: {}", window.label, built.error().message);
            return 1;
        }
    }
    if (auto served = chosen.start_page_bridge(); !served) {
        main_log()->error("[App] page bridge unavailable: {}", served.error().message);
    } else {
        main_log()->info("[App] pages attach through {}", served->string());
    }
    install_quit_signals(handle);

    int setup_code = 0;
    shell.post_to_ui([&] {
        if (auto ok = setup(handle, args); !ok) {
            main_log()->critical("[App] setup failed: {}", ok.error().message);
            setup_code = 1;
            QUIT_REQUESTED.store(true);
            shell.request_exit(1);
            return;
        }
        if (chosen.graphical) start_memory_watch(handle);
        if (!ONE_SHOT_MODE.load()) overlay_feed::start_overlay_feed_from_settings(handle);
    });
    const int code = shell.run_event_loop();
    // The servers end before the program's own teardown: nothing of theirs runs or logs
    // after the loggers and the state are gone.
    mcp::shutdown_mcp_server();
    stop_headless_runner();
    // No export thread outlives the program's teardown: one under way is stopped, and each
    // one is waited for to its very end (a finished export's clean-up takes moments).
    (void)exporting::stop_exports_for_exit(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                           "the program was quit during the export");
    overlay_feed::shutdown_overlay_feed();
    settings::stop_wear_tracker();
    settings::stop_daily_notes_closer();
    finish_builtin_schemes_install();
    instance.reset();
    chosen.stop_page_bridge();
    flush_settings(state);
    g_state_for_lost_display.store(nullptr);
    g_shell_for_lost_display.store(nullptr);
    install_app({});
    return setup_code ? setup_code : code;
}

}  // namespace

int main(int argc, char** argv) {
    platform::keep_one_heap();
    const Args args(argv, argv + argc);
    // Answered before anything starts: no window, no single-instance socket, no log file.
    switch (const auto check = check_command_line(args); check.answer) {
        case CommandLineCheck::Answer::Help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case CommandLineCheck::Answer::Version:
            std::printf("velkaro %.*s\n", static_cast<int>(settings::kAppVersion.size()), settings::kAppVersion.data());
            return 0;
        case CommandLineCheck::Answer::Unknown:
            std::fprintf(stderr, "velkaro: unknown option %s\n\n%s", check.option.c_str(), usage_text().c_str());
            return 2;
        case CommandLineCheck::Answer::Run:
            break;
    }
    if (has_flag(args, "--mcp-stdio")) return run_mcp_stdio();
    if (auto watchdog = parse_watchdog_args(args)) return run_watchdog_mode(*watchdog);
    return run_desktop(args);
}
