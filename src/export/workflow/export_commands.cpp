// The export's commands: the request read into the export settings, cancel, the pending
// export and the editor's side queries.
#include "export/workflow/export_commands.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "camera/export_inputs.h"
#include "compositing/composite.h"
#include "export/cards/outro.h"
#include "export/finishing/finishing.h"
#include "export/previews/previews.h"
#include "export/previews/zoom_preview.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/render/burn_in_plan.h"
#include "export/render/cursor_log.h"
#include "export/render/webcam.h"
#include "export/segment/segment.h"
#include "export/workflow/unfinished_note.h"
#include "export/workflow/workflow.h"
#include "export_options/export_options.h"
#include "export_options/export_request.h"
#include "config/path_rule.h"
#include "input/effects_config.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"
#include "kernel/app.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/shell_services.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/file_stem.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> g_running{false};

// The running export's end, for the program's end without its display to wait for.
struct ExportEnd {
    std::mutex mu;
    std::condition_variable changed;
    std::string video;          // the running export's recording
    std::string event;          // its end event, once it ended
    Json payload;
    std::optional<std::string> cut_off;  // the failure said when the program ends under it
    bool noted = false;                  // its note of the export under way is written
};
ExportEnd& export_end() {
    static ExportEnd* e = new ExportEnd();  // never destroyed: the rescue may wait on it during exit
    return *e;
}
// The export threads alive: a thread counts until its very end, the clean-up after its
// end event included, so that the program's end can wait for it before its statics go.
struct ExportWorkers {
    std::mutex mu;
    std::condition_variable ended;
    int alive = 0;
};
ExportWorkers& export_workers() {
    static ExportWorkers* w = new ExportWorkers();  // never destroyed: waited on at exit
    return *w;
}
void worker_ends() {
    ExportWorkers& w = export_workers();
    {
        std::lock_guard lock(w.mu);
        --w.alive;
    }
    w.ended.notify_all();
}
// An export of `video` starts: nothing is known of its end yet.
// The note stays until the export ends, whatever ends the program meanwhile.
void export_starts(const std::string& video) {
    ExportEnd& e = export_end();
    std::lock_guard lock(e.mu);
    e.video = video;
    e.event.clear();
    e.payload = nullptr;
    e.cut_off.reset();
    e.noted = true;
    write_unfinished_export_note(video, kEndedUnfinished);
}
// No export runs any more: told to whoever waits for its end. Its note goes, unless the
// program's end cut it short (then the note says why the film was not made).
void mark_idle() {
    ExportEnd& e = export_end();
    {
        std::lock_guard lock(e.mu);
        g_running.store(false);
        if (e.noted) {
            if (e.cut_off && e.event != "export-completed") write_unfinished_export_note(e.video, *e.cut_off);
            else remove_unfinished_export_note();
            e.noted = false;
        }
    }
    e.changed.notify_all();
}
constexpr std::string_view kEditorBusy = "EDITOR_BUSY: the editor is exporting in the background and is shown now; open this recording once it is done";

}  // namespace

UserHighlights split_highlights(const std::vector<std::vector<double>>& rows) {
    UserHighlights h;
    for (const auto& r : rows) {
        if (r.empty()) continue;  // no time at all: nothing to place
        const double t = r[0];
        h.times_ms.push_back(!(t > 0) ? 0 : t >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(t));
        auto has = [&](std::size_t i) { return i < r.size(); };
        h.focus.push_back(r.size() >= 3 ? std::pair{r[1], r[2]} : std::pair{0.5, 0.5});
        h.durations.push_back(has(3) ? r[3] : 1.0);
        double slow = 0.5;
        if (has(4)) slow = r[4] == 0 ? 1.0 : r[4] == 1 ? 0.5 : std::isnan(r[4]) ? 0.1 : std::clamp(r[4], 0.1, 3.0);
        h.slow_motions.push_back(slow);
        h.zooms.push_back(has(5) ? r[5] : 2.0);
        h.anchor_start.push_back(has(6) && r[6] > 0.5 ? 1 : 0);
        h.follow_clicks.push_back(has(7) && r[7] > 0.5 ? 1 : 0);
        h.eases.push_back(has(8) && r[8] > 0 ? std::min(r[8], 3.0) : 0.0);
        h.focus_sets.push_back(has(9) && r[9] > 0.5 ? 1 : 0);
    }
    return h;
}

namespace {

Result<Json> with_string_arg(const app::CommandContext& ctx, const Json& args, const char* key,
                             const std::function<Result<Json>(const std::string&)>& fn) {
    auto v = app::arg<std::string>(ctx, args, key);
    if (!v) return std::unexpected(v.error());
    return fn(*v);
}

// A command whose one argument is the recording's "videoPath".
app::Command video_path_command(std::string name, app::CommandKind kind,
                                std::function<Result<Json>(const std::string&)> fn) {
    return {std::move(name), kind, [fn = std::move(fn)](const app::CommandContext& ctx, const Json& args) {
                return with_string_arg(ctx, args, "videoPath", fn);
            }};
}

// Whether a hidden editor is still busy with an agent's job; it is shown then (the
// shell's editor windows; none busy when they are not installed).
bool editor_busy(app::AppHandle handle) {
    auto reveal = app::shell_services().reveal_hidden_editor_if_busy;
    return reveal && reveal(handle);
}

// The editor window's options for the pending export, as the shell builds its editor.
Result<platform::WindowOptions> zoom_export_window_options(std::string url) {
    const auto shell = app::shell_services();
    if (!shell.visible_editor_options) return fail("the shell's editor windows are not available");
    auto options = shell.visible_editor_options(std::move(url), 1400, 1000);
    return options;
}

// The editor window for the pending export, built as the shell builds its editor.
Result<void> create_zoom_export_window(app::AppHandle handle, std::string url, std::int64_t armed_ms) {
    auto options = zoom_export_window_options(std::move(url));
    if (!options) return std::unexpected(options.error());
    const auto shell = app::shell_services();
    if (auto r = handle.shell->create_window(*options); !r) return std::unexpected(r.error());
    (void)handle.shell->focus_window(std::string(app::kEditorLabel));
    if (shell.start_editor_blank_watchdog) shell.start_editor_blank_watchdog(handle, armed_ms);
    return {};
}

}  // namespace

bool export_running() { return g_running.load(); }

std::string running_export_video() {
    ExportEnd& e = export_end();
    std::lock_guard lock(e.mu);
    return g_running.load() ? e.video : std::string();
}

bool stop_exports_for_exit(std::chrono::steady_clock::time_point by, const std::string& reason) {
    if (export_running()) {
        ExportEnd& e = export_end();
        {
            std::lock_guard lock(e.mu);
            if (g_running.load()) {
                logger()->info("[AutoZoom] the export of {} is stopped: {}", e.video, reason);
                e.cut_off = reason;
            }
        }
        cancel_running_export();
    }
    ExportWorkers& w = export_workers();
    std::unique_lock lock(w.mu);
    if (w.ended.wait_until(lock, by, [&] { return w.alive == 0; })) return true;
    logger()->error("[AutoZoom] {} export thread(s) still running at the program's end", w.alive);
    return false;
}

ExportAtExit finish_export_for_exit(std::chrono::steady_clock::time_point finish_by, std::chrono::steady_clock::time_point give_up_by,
                                    const std::string& reason) {
    ExportEnd& e = export_end();
    std::unique_lock lock(e.mu);
    ExportAtExit out;
    if (!g_running.load()) return out;
    out.video = e.video;
    out.how = ExportAtExit::How::Finished;
    if (!e.changed.wait_until(lock, finish_by, [] { return !g_running.load(); })) {
        // Still rendering at the bound: stopped, and its end told with the reason.
        logger()->error("[AutoZoom] the export of {} is stopped: {}", e.video, reason);
        e.cut_off = reason;
        lock.unlock();
        cancel_running_export();
        lock.lock();
        out.how = ExportAtExit::How::CutOff;
        out.detail = reason;
        if (!e.changed.wait_until(lock, give_up_by, [] { return !g_running.load(); })) {
            logger()->error("[AutoZoom] the export of {} did not stop in time", e.video);
            return out;
        }
        // It may have made its film before the cancel reached it.
        if (e.event == "export-completed" && e.payload.is_string()) {
            out.how = ExportAtExit::How::Finished;
            out.film = e.payload.get<std::string>();
            out.detail.clear();
        }
        return out;
    }
    if (e.event != "export-completed") {
        out.how = ExportAtExit::How::Failed;
        out.detail = e.payload.is_string() ? e.payload.get<std::string>() : e.payload.dump();
    } else {
        out.film = e.payload.is_string() ? e.payload.get<std::string>() : std::string();
    }
    return out;
}

void open_zoom_export_window(app::AppHandle handle, bool offset_given, std::int64_t offset_ms) {
    if (editor_busy(handle)) return;
    std::string url = fmt::format("index.html#/zoom-export?offset={}{}", offset_ms, offset_given ? "&sync=1" : "");
    // The shell's opener asks an editor with unsaved work before it opens anything there.
    const auto opener = app::shell_services().open_editor_window;
    if (!opener && handle.shell->window(std::string(app::kEditorLabel))) (void)handle.shell->request_close(std::string(app::kEditorLabel));
    auto armed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto opened = [&]() -> Result<void> {
        if (!opener) return create_zoom_export_window(handle, std::move(url), std::max<std::int64_t>(armed, 0));
        auto options = zoom_export_window_options(std::move(url));
        if (!options) return std::unexpected(options.error());
        return opener(handle, std::move(*options));
    };
    if (auto r = opened(); r) {
        logger()->info("[AutoZoom] Opened zoom-export window");
        return;
    } else {
        logger()->error("[AutoZoom] Failed to open zoom-export window: {}, falling back to native", r.error().message);
    }
    // Native fallback: the record is taken out whatever the user answers.
    auto pending = pending_zoom();
    set_pending_zoom(std::nullopt);
    if (!pending) return;
    const std::string name = fs::path(pending->video_path).filename().string();
    const std::string aspect = ask_export_after_recording(*handle.shell, name);
    if (aspect.empty()) {
        select_output_in_explorer(pending->video_path);
        return;
    }
    SegmentParams sp;
    sp.video_path = pending->video_path;
    sp.mouse_log_path = pending->log_path;
    sp.aspect = aspect;
    sp.strength = 0.7;
    sp.composite_cursor = pending->composite_cursor;
    sp.offset_ms = pending->offset_ms;
    // This is an export of its own: it owns the cancel flag as the worker would, so a
    // cancel left from an earlier export does not stop it (and it never clears the cancel
    // of an export that is running).
    ZoomExportResult r;
    bool idle = false;
    if (g_running.compare_exchange_strong(idle, true)) {
        clear_running_export_cancel();
        ExportContext context = call_context();
        context.cancel = CancelToken::running_export();
        export_starts(sp.video_path);
        r = export_segment(context, sp);
        {
            ExportEnd& e = export_end();
            std::lock_guard lock(e.mu);
            e.event = r.success && r.path ? "export-completed" : "export-failed";
            e.payload = r.success && r.path ? Json(*r.path) : Json(e.cut_off.value_or(r.error.value_or("unknown error")));
        }
        mark_idle();
    } else {
        r = ZoomExportResult::failed("An export is already running");
    }
    if (r.success && r.path) {
        select_output_in_explorer(*r.path);
    } else {
        // The user asked for this export: tell them it failed instead of dropping it.
        logger()->error("[AutoZoom] Native export failed: {}", r.error.value_or("unknown error"));
        platform::DialogRequest msg;
        msg.kind = platform::DialogRequest::Kind::Message;
        msg.title = "Velkaro";
        msg.message = fmt::format("The export of {} failed: {}", name, r.error.value_or("unknown error"));
        (void)handle.shell->show_dialog(msg);
    }
}

std::string ask_export_after_recording(platform::Shell& shell, const std::string& file_name) {
    platform::DialogRequest ask;
    ask.kind = platform::DialogRequest::Kind::Confirm;
    ask.title = "Velkaro";
    ask.message = fmt::format("Recording saved: {}\n\nExport with auto-zoom?\n(Mouse follow + click zoom)", file_name);
    if (!shell.show_dialog(ask).accepted) return {};
    platform::DialogRequest shape;
    shape.kind = platform::DialogRequest::Kind::YesNoCancel;
    shape.title = "Velkaro - Export Ratio";
    shape.message =
        "Select aspect ratio:\n\n[Yes]       9:16 Portrait (TikTok / Reels)\n[No]        1:1 Square (Instagram)\n[Cancel]  16:9 Landscape (YouTube)";
    switch (shell.show_dialog(shape).choice) {
        case platform::DialogChoice::Yes: return "9:16";
        case platform::DialogChoice::No: return "1:1";
        case platform::DialogChoice::Cancel: break;
    }
    return "16:9";
}

std::string input_log_for(const std::string& video_path) {
    // The one locator of a recording's input log (the input module's).
    const auto log = input::locate_input_log(fs::path(video_path));
    return log ? log.path.string() : std::string();
}

std::uint32_t parse_hex_rgb(const std::optional<std::string>& text, std::uint32_t fallback) {
    if (!text) return fallback;
    std::string_view t(*text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6) return fallback;
    std::string_view digits = t;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return fallback;
    return static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
}

namespace {
// A factor taken as a percentage: × 100, clamped to the u32 range, truncated.
std::uint32_t as_percentage(double v) {
    double p = v * 100.0;
    if (!(p > 0)) return 0;
    if (p >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(p);
}
std::uint32_t round_clamped(double v, double lo, double hi) {
    if (std::isnan(v)) return static_cast<std::uint32_t>(lo);
    return static_cast<std::uint32_t>(std::clamp(std::round(v), lo, hi));
}
std::uint32_t guide_layout_of(const std::optional<std::string>& panel) {
    const std::string gp = panel.value_or("");
    return gp == "4:3" ? 1 : gp == "1:1" ? 2 : gp == "16:9" ? 3 : 0;
}

// A value of the request as the log shows it: the value, or "None" when not given.
template <typename T>
std::string shown(const std::optional<T>& v) {
    return v ? fmt::format("{}", *v) : std::string("None");
}

// The number lists of the request as pairs (end above start) or triples (the first
// three numbers), dropping the shorter lists.
std::vector<std::pair<double, double>> ranges_of(const std::optional<std::vector<std::vector<double>>>& rows) {
    std::vector<std::pair<double, double>> out;
    for (const auto& r : rows.value_or(std::vector<std::vector<double>>{}))
        if (r.size() >= 2 && r[1] > r[0]) out.emplace_back(r[0], r[1]);
    return out;
}
std::vector<SpeedRange> speed_ranges_of(const std::optional<std::vector<std::vector<double>>>& rows) {
    std::vector<SpeedRange> out;
    for (const auto& r : rows.value_or(std::vector<std::vector<double>>{}))
        if (r.size() >= 3) out.push_back({r[0], r[1], r[2]});
    return out;
}

// Clears the running mark when the request does not start a worker.
struct RunningClaim {
    bool held = false;
    ~RunningClaim() {
        if (held) mark_idle();
    }
};

template <typename T>
bool non_empty(const std::optional<std::vector<T>>& list) {
    return list && !list->empty();
}

// The canvas background of the frame pipeline, from the settings.
void set_canvas_backdrop(const ExportSettings& s) { compositing::set_backdrop_style(backdrop_for(s)); }
}  // namespace

ExportSettings export_settings_for(const export_options::ExportRequest& r) {
    ExportSettings s;
    const std::uint32_t layout = guide_layout_of(r.guide_panel);
    s.guide_panel_layout = layout;
    s.guide_has_steps = r.guide_has_steps.value_or(false);
    s.portrait_fill = r.portrait_fill.value_or(false) && layout == 0;
    s.game_camera = r.game_camera.value_or(false);
    s.motion_blur = r.motion_blur.value_or(false);
    const double shutter = std::max(r.motion_blur_shutter.value_or(120.0), 45.0);
    s.motion_blur_shutter_deg = shutter > 180 ? 180u : static_cast<std::uint32_t>(std::round(shutter));
    s.click_sound = r.click_sound.value_or(0);
    s.click_sound_volume_pct = r.click_sound_volume ? std::min<std::uint32_t>(as_percentage(*r.click_sound_volume), 200) : 80u;
    s.mute_original = r.mute_original.value_or(false);
    const double original = std::max(r.original_volume.value_or(1.0), 0.0);
    s.original_volume_pct = original > 2.0 ? 200u : static_cast<std::uint32_t>(std::round(original * 100));
    s.original_volume_auto = r.original_volume_auto.value_or(false);
    for (const auto& g : r.audio_gain_ranges.value_or(std::vector<std::vector<double>>{}))
        if (g.size() >= 3 && g[0] < g[1]) s.audio_gain_ranges.emplace_back(g[0], g[1], std::clamp(g[2], 0.0, 2.0));
    s.track_sys_volume_pct = r.track_sys_volume ? as_percentage(*r.track_sys_volume) : kUnsetPct;
    s.track_mic_volume_pct = r.track_mic_volume ? as_percentage(*r.track_mic_volume) : kUnsetPct;
    s.pip_corner_radius = s.portrait_fill ? 0u : r.pip_corner_radius ? (*r.pip_corner_radius == 0 ? 0u : *r.pip_corner_radius - 1) : 16u;
    s.spotlight_segments = r.spotlight_segs.value_or(std::vector<compositing::SpotSeg>{});
    std::erase_if(s.spotlight_segments, [](const compositing::SpotSeg& g) { return !(g.end > g.start) || !(g.dim > 0.001); });
    s.canvas_mode = !s.portrait_fill && (r.canvas_mode.value_or(false) || layout != 0);
    s.canvas_scale_pct = layout != 0 ? 100u : r.canvas_scale ? round_clamped(*r.canvas_scale * 100, 50, 100) : 90u;
    s.canvas_bg_kind = std::min<std::uint32_t>(r.canvas_bg_kind.value_or(2), 2);
    s.canvas_bg_color = parse_hex_rgb(r.canvas_bg_color, 0x2A2D3A);
    s.canvas_bg_color2 = parse_hex_rgb(r.canvas_bg_color2, 0x12141C);
    s.canvas_bg_mid = parse_hex_rgb(r.canvas_bg_mid, kUnsetPct);
    s.canvas_follow_pct = layout != 0 ? 0u : r.canvas_follow ? round_clamped(*r.canvas_follow * 100, 0, 100) : 100u;
    const std::int32_t angle = r.canvas_bg_angle.value_or(180) % 360;
    s.canvas_bg_angle = static_cast<std::uint32_t>(angle < 0 ? angle + 360 : angle);
    s.cursor_scale_pct = r.cursor_scale ? std::max<std::uint32_t>(as_percentage(*r.cursor_scale), 10) : 100u;
    if (r.effects_override) {
        if (auto parsed = input::read_effects_config(*r.effects_override)) s.effects_override = std::move(*parsed);
        else logger()->warn("[AutoZoom] Failed to parse effects_override: {}", parsed.error().message);
    }
    return s;
}

Result<ExportJob> export_job_for(const export_options::ExportRequest& r, const PendingZoom& pending) {
    ExportJob job;
    job.aspect = r.aspect;
    auto& sp = job.base;
    sp.video_path = pending.video_path;
    sp.mouse_log_path = pending.log_path.empty() ? input_log_for(pending.video_path) : pending.log_path;
    sp.aspect = r.aspect;
    sp.strength = r.strength.value_or(0.7);
    sp.smart_zoom = r.smart_zoom.value_or(false);
    if (const auto mh = r.max_height.value_or(0); mh > 0) sp.max_height = mh;
    sp.composite_cursor = r.composite_cursor.value_or(pending.composite_cursor);
    if (const auto offset = r.user_offset.value_or(0); offset != 0) sp.offset_ms = offset;
    sp.highlights = split_highlights(r.user_highlights.value_or(std::vector<std::vector<double>>{}));
    logger()->info("[AutoZoom] User chose: {} strength={} smart={} max_h={} focus={} slow_motions={} bgm={} (via frontend)",
                   r.aspect, *sp.strength, *sp.smart_zoom, sp.max_height.value_or(0), sp.highlights.focus,
                   sp.highlights.slow_motions, shown(r.bgm_path));
    sp.speed_ranges = speed_ranges_of(r.speed_ranges);
    if (!sp.speed_ranges.empty()) {
        std::vector<std::tuple<double, double, double>> shown_ranges;
        for (const auto& s : sp.speed_ranges) shown_ranges.emplace_back(s.start, s.end, s.speed);
        logger()->info("[AutoZoom] Speed ranges from frontend: {}", shown_ranges);
    }
    sp.cursor_hidden_ranges = ranges_of(r.cursor_hidden_ranges);
    sp.camera_keyframes = r.camera_keyframes.value_or(std::vector<std::vector<double>>{});
    sp.own_zoom_blocks = r.own_zoom_blocks.value_or(std::vector<std::vector<double>>{});
    sp.static_focus_x = r.static_focus_x;
    sp.static_focus_y = r.static_focus_y;
    sp.static_zoom = r.static_zoom_scale;
    sp.smart_escape_distance = r.smart_escape_distance;
    sp.smart_deadzone_radius = r.smart_deadzone_radius;
    sp.click_pan = r.click_pan_mode;
    sp.smooth_cursor = r.smooth_cursor;
    if (const auto fps = r.target_fps; fps && *fps >= 1 && *fps <= 240) sp.target_fps = *fps;
    sp.cursor_effects = r.cursor_effects;
    sp.audio_only = r.audio_only.value_or(false);

    // Captions, chapter bar and badge: drawn in the frame loop when nothing later must
    // draw over them.
    BurnInInputs burn;
    burn.texts = r.user_texts;
    burn.chapters = r.chapter_bar;
    burn.chapter_bar_bg = r.chapter_bar_bg;
    burn.chapter_bar_fill = r.chapter_bar_fill;
    burn.badge = r.brand_badge.value_or(false);
    burn.avatars = non_empty(r.avatars);
    burn.pip_videos = non_empty(r.pip_videos);
    burn.screen_fx = non_empty(r.screen_fx);
    burn.audio_only = sp.audio_only;
    burn.highlights = sp.highlights.size() > 0;
    for (auto b : sp.highlights.anchor_start) burn.anchor_start.push_back(b == 1);
    // A font that is empty after trimming white space counts as not given.
    std::optional<std::string> font = r.text_font;
    if (font && font->find_first_not_of(" \t\r\n\f\v") == std::string::npos) font.reset();
    {
        std::error_code fec;
        burn.font_path = font && fs::is_regular_file(*font, fec) ? *font : compositing::default_caption_font();
    }
    sp.burn_in = decide_burn_in(burn);
    sp.stickers = r.user_stickers.value_or(std::vector<export_options::StickerExportConfig>{});
    sp.webcam.hidden = r.webcam_hidden.value_or(false);
    sp.webcam.x = r.webcam_x;
    sp.webcam.y = r.webcam_y;
    sp.webcam.scale = r.webcam_scale;
    sp.webcam.shrink_on_highlight = r.webcam_shrink_highlight.value_or(false);
    sp.webcam.rotation = r.webcam_rotation.value_or(0);
    sp.webcam.mirror = r.webcam_mirror.value_or(false);
    sp.webcam.aspect = r.webcam_aspect;
    sp.webcam.radius = r.webcam_radius;
    sp.webcam.border_width = r.webcam_border_width;
    sp.webcam.border_color = r.webcam_border_color;
    sp.webcam.latency_ms = r.webcam_latency;

    job.trim_segments = r.trim_segments.value_or(std::vector<std::vector<double>>{});
    job.outro_type = r.outro_type;
    job.outro_data = r.outro_data;
    job.film_offsets = r.film_offsets.value_or(std::vector<double>{});
    job.save_dir = r.save_dir;
    job.file_name = r.file_name;
    if (job.save_dir && !job.save_dir->empty()) {
        std::error_code ec;
        if (!fs::is_directory(*job.save_dir, ec)) return fail_text(coded_failure(kNoFolderFailure, fmt::format("Folder not found: {}", *job.save_dir)));
        if (auto allowed = config::check_page_folder(*job.save_dir, config::PathUse::Write); !allowed)
            return fail_text(coded_failure(kFolderRefusedFailure, allowed.error().message));
    }
    if (job.file_name && !job.file_name->empty())
        if (auto ok = check_output_file_name(*job.file_name); !ok) return std::unexpected(ok.error());
    job.transitions = r.transitions.value_or(std::vector<export_options::TransitionExportConfig>{});
    job.inserts = r.inserts.value_or(std::vector<export_options::InsertExportConfig>{});
    job.cover_transition = r.cover_transition;
    job.voiceover_clips = r.voiceover_clips.value_or(std::vector<export_options::VoiceoverTake>{});
    job.avatars = r.avatars.value_or(std::vector<export_options::AvatarClip>{});
    job.pip_videos = r.pip_videos.value_or(std::vector<export_options::PipVideoClip>{});
    job.sfx_cues = r.sfx_cues;
    job.user_texts = burn.texts;
    job.chapter_bar = burn.chapters;
    job.chapter_bar_bg = burn.chapter_bar_bg;
    job.chapter_bar_fill = burn.chapter_bar_fill;
    job.brand_badge = burn.badge;
    job.text_font = font;
    job.bgm_path = r.bgm_path;
    if (job.bgm_path && job.bgm_path->empty()) job.bgm_path.reset();
    job.bgm_volume = r.bgm_volume;
    job.bgm_fade_in = r.bgm_fade_in;
    job.bgm_fade_out = r.bgm_fade_out;
    job.bgm_duck = r.bgm_duck;
    // Left out, the film's sound is levelled (what stored requests and agents rely on); an
    // explicit false leaves it as mixed.
    job.loudness_norm = r.loudness_norm.value_or(export_options::export_defaults::loudness_norm);
    job.audio_fade_in = r.audio_fade_in;
    job.audio_fade_out = r.audio_fade_out;
    job.voiceover_volume = r.voiceover_volume.value_or(1.0);
    if (r.voice_duck_db) job.voice_duck_db = std::clamp(*r.voice_duck_db, 0.0, 40.0);
    job.screen_fx = r.screen_fx.value_or(std::vector<std::vector<double>>{});
    job.cover_data = r.cover_data;
    if (job.cover_data && job.cover_data->empty()) job.cover_data.reset();
    job.cover_duration = std::clamp(r.cover_duration.value_or(export_options::export_defaults::cover_duration), 0.1, 10.0);
    job.aigc = r.aigc.value_or(false);
    job.reveal = r.reveal.value_or(export_options::export_defaults::reveal);

    return job;
}

namespace {
// The music of the job is a sound file (its media facts show sound), or why it cannot be
// used, naming the file in the person's language; nothing without music or FFmpeg.
std::optional<std::string> music_refusal(const ExportJob& job) {
    if (!job.bgm_path) return std::nullopt;
    const std::string& music = *job.bgm_path;
    std::error_code ec;
    if (!fs::is_regular_file(music, ec))
        return app::in_person_language(fmt::format("The music file {} is not there", music), fmt::format("找不到音乐文件 {}", music));
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    if (auto facts = media_io::media_facts(*ffmpeg, music); facts && facts->has_audio()) return std::nullopt;
    logger()->warn("[AutoZoom] music refused, the prober finds no sound in it: {}", music);
    return app::in_person_language(fmt::format("The music file {} is not a sound file", music), fmt::format("音乐文件 {} 不是声音文件", music));
}
}  // namespace

ZoomExportResult run_zoom_export(const Json& args) {
    auto request = export_options::read_export_request(args);
    if (!request) return ZoomExportResult::failed(request.error().message);
    return run_zoom_export(std::move(*request));
}

ZoomExportResult run_zoom_export(export_options::ExportRequest r) { return run_zoom_export(std::move(r), {}); }

ZoomExportResult run_zoom_export(export_options::ExportRequest r, ExportEndObserver on_end) {
    logger()->info("[AutoZoom] zoom_export_selected called: aspect={} composite_cursor={} cursor_scale={} click_pan={} motion_blur={} click_sound={}",
                   r.aspect, shown(r.composite_cursor), shown(r.cursor_scale), shown(r.click_pan_mode), shown(r.motion_blur),
                   shown(r.click_sound));
    // One export at a time: a second request while one runs must neither clear a cancel the
    // user just asked for nor rewrite the settings the running export reads.
    RunningClaim claim;
    bool expected = false;
    if (!g_running.compare_exchange_strong(expected, true)) {
        logger()->warn("[AutoZoom] zoom_export_selected refused: an export is already running");
        return ZoomExportResult::failed("An export is already running");
    }
    claim.held = true;

    // The settings of this request, all but the cursor scale and the effects override,
    // which follow once the pending export has passed its checks.
    ExportSettings settings = export_settings_for(r);
    {
        ExportSettings early = settings;
        const auto current = export_settings();
        early.cursor_scale_pct = current->cursor_scale_pct;
        early.effects_override = current->effects_override;
        replace_export_settings(std::move(early));
    }
    const auto hidden = ranges_of(r.cursor_hidden_ranges);
    if (!hidden.empty()) logger()->info("[AutoZoom] {} spans with the pointer hidden (recording time): {}", hidden.size(), hidden);
    logger()->info("[Spotlight] {} spans in this export", settings.spotlight_segments.size());
    if (settings.canvas_mode)
        logger()->info("[AutoZoom] canvas mode ON: scale={}% bg_kind={} color=#{:06X}/#{:06X}", settings.canvas_scale_pct,
                       settings.canvas_bg_kind, settings.canvas_bg_color, settings.canvas_bg_color2);
    set_canvas_backdrop(settings);

    auto pending = pending_zoom();
    if (!pending) {
        logger()->warn("[AutoZoom] zoom_export_selected but no pending export");
        return ZoomExportResult::failed("No pending export");
    }
    std::string lower = pending->video_path;
    // The suffix is ASCII, and no other character lower-cases into one of its letters.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.ends_with(".proxy.mp4")) {
        logger()->error("[AutoZoom] REFUSING to export from a preview proxy: {}", pending->video_path);
        return ZoomExportResult::failed(
            "Refusing to export from the preview proxy (a low-bitrate copy). This is a bug — the editor should hand the "
            "original file to export. Nothing was written.");
    }
    if (settings.effects_override) logger()->info("[AutoZoom] Effects override: {}", input::effects_config_text(*settings.effects_override));
    replace_export_settings(settings);
    if (r.aspect.empty()) {
        std::thread([video = pending->video_path] { select_output_in_explorer(video); }).detach();
        return ZoomExportResult::ok(pending->video_path);
    }

    auto job = export_job_for(r, *pending);
    if (!job) return ZoomExportResult::failed(job.error().message);
    if (auto refused = music_refusal(*job)) return ZoomExportResult::failed(*refused);
    if (r.trim_segments) {
        const std::string ffmpeg = media_io::find_ffmpeg().value_or("ffmpeg");
        const auto length = media_io::duration_seconds(media_io::media_facts(ffmpeg, pending->video_path));
        const auto video = job->base.audio_only ? std::nullopt : video_info(media_io::media_facts(ffmpeg, pending->video_path));
        if (auto within = export_options::check_clips_within(r, length.value_or(0), video ? video->fps : 0); !within)
            return ZoomExportResult::failed(within.error().message);
    }

    // A new export starts: only now is an earlier cancel request forgotten. Its context
    // holds the settings just published, read by every stage instead of the slot.
    clear_running_export_cancel();
    ExportContext context = export_context_for(export_settings());
    try {
        export_starts(pending->video_path);
        WorkflowSink sink = page_sink();
        // The end is kept (and the mark cleared) before the pages hear of it; an export
        // the program's end cut off fails with the reason why, not as cancelled.
        sink.end = [to_pages = std::move(sink.end), on_end = std::move(on_end)](const std::string& event, const Json& payload) {
            ExportEnd& e = export_end();
            Json said = payload;
            {
                std::lock_guard lock(e.mu);
                if (e.cut_off && event == "export-failed") said = Json(*e.cut_off);
                e.event = event;
                e.payload = said;
            }
            mark_idle();
            // A failed export is in the log with its reason, whoever asked for it.
            if (event == "export-failed") logger()->error("[AutoZoom] export failed: {}", said.is_string() ? said.get<std::string>() : said.dump());
            to_pages(event, said);
            if (on_end) on_end(event, said);
        };
        {
            std::lock_guard lock(export_workers().mu);
            ++export_workers().alive;
        }
        try {
            std::thread([job = std::move(*job), context = std::move(context), sink = std::move(sink)]() mutable {
                export_worker(std::move(job), std::move(context), std::move(sink));
                worker_ends();
            }).detach();
        } catch (...) {
            worker_ends();
            throw;
        }
    } catch (const std::system_error& e) {
        logger()->error("[AutoZoom] export thread could not start: {}", e.what());
        return ZoomExportResult::failed(fmt::format("internal error: {}", e.what()));
    }
    claim.held = false;  // the worker clears the mark when it ends
    return ZoomExportResult::ok(pending->video_path);
}

std::int64_t read_telemetry_offset(const std::string& video_path) {
    fs::path v(video_path);
    std::string stem = video_file_stem(v);
    if (stem.empty()) return 0;
    // not an input log: the telemetry sync side file
    auto j = read_json_file((v.parent_path() / (stem + "_sync.json")).string(), kSideFileJsonLimits);
    if (!j || !j->is_object()) return 0;
    auto it = j->find("offsetMs");
    if (it == j->end() || !(it->is_number_integer())) return 0;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    auto off = it->get<std::int64_t>();
    logger()->info("[TelemetryOffset] sidecar offsetMs={} for {}", off, video_path);
    return off;
}

Result<Json> read_webcam_initial_pos(const std::string& video_path) {
    fs::path v(video_path);
    fs::path pos = v.parent_path() / (video_file_stem(v) + "_webcam_pos.json");
    const fs::path cam = v.parent_path() / (video_file_stem(v) + "_webcam.webm");
    std::error_code ec;
    logger()->info("[Webcam] Looking for pos file: {} (exists={})", pos.string(), fs::exists(pos, ec));
    logger()->info("[Webcam] Webcam video: {} (exists={})", cam.string(), fs::exists(cam, ec));
    if (!fs::exists(pos, ec)) return fail("No webcam position file found at {}", pos.string());
    std::ifstream in(pos, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) return fail("Read: {}", pos.string());
    // not an input log: the webcam's position file
    auto j = parse_json(ss.str(), kSideFileJsonLimits);
    if (!j) return fail("Parse: {}", j.error().message);
    if (!j->is_object() || !j->contains("initial") || !(*j)["initial"].is_object()) return fail("Parse: missing field `initial`");
    const auto& init = (*j)["initial"];
    Json out = Json::array();
    for (const char* k : {"x", "y", "size"}) {
        if (!init.contains(k) || !init[k].is_number()) return fail("Parse: missing field `{}`", k);
        double d = init[k].get<double>();
        out.push_back(std::isfinite(d) ? Json(d) : Json(nullptr));
    }
    return out;
}

Json find_audio_sidecars(const std::string& video_path) {
    fs::path v(video_path);
    std::string stem = video_file_stem(v);
    Json out = Json::object();
    for (auto [key, suffix] : {std::pair{"sys", "_sys.m4a"}, std::pair{"mic", "_mic.m4a"}}) {
        fs::path p = v.parent_path() / (stem + suffix);
        std::error_code ec;
        auto st = fs::status(p, ec);
        out[key] = !ec && fs::exists(st) ? Json(p.string()) : Json(nullptr);
    }
    return out;
}

Result<Json> key_events_for(const std::string& video_path) {
    Json out = Json::array();
    std::string log = input_log_for(video_path);
    if (log.empty()) return out;
    auto events = input::load_input_log(log);
    if (!events) return std::unexpected(events.error());
    for (const auto& e : *events)
        if (e.type == "keydown" && e.key) out.push_back(Json::array({e.t, *e.key, e.mods.value_or(0)}));
    return out;
}

namespace {
platform::DialogRequest video_or_project_dialog(std::string title) {
    platform::DialogRequest d;
    d.kind = platform::DialogRequest::Kind::OpenFile;
    d.title = std::move(title);
    d.filters = {{"Video & Project", {"mp4", "mkv", "avi", "mov", "webm", "velkaro"}}};
    return d;
}
// An editor window already open holds the user's edits: it is replaced only when the
// user agrees.
bool may_replace_open_editor(app::AppHandle handle) {
    if (!handle.shell || !handle.shell->window(std::string(app::kEditorLabel))) return true;
    platform::DialogRequest ask;
    ask.kind = platform::DialogRequest::Kind::Confirm;
    ask.title = "Velkaro";
    ask.message = "The editor is open. Close it and open this recording? Edits not saved are lost.";
    return handle.shell->show_dialog(ask).accepted;
}
}  // namespace

ZoomExportResult open_studio_for_video(app::AppHandle handle, const std::string& given) {
    std::string path;
    std::error_code ec;
    if (!given.empty() && fs::exists(given, ec)) {
        path = given;
    } else {
        if (!handle.shell) return ZoomExportResult::failed("No file selected");
        auto answer = handle.shell->show_dialog(video_or_project_dialog("Select a video to edit"));
        if (answer.paths.empty()) return ZoomExportResult::failed("No file selected");
        path = answer.paths.front();
    }
    logger()->info("[Editor] Opening for external video: {}", path);
    if (handle.shell && editor_busy(handle)) return ZoomExportResult::failed(std::string(kEditorBusy));
    auto open_studio = app::shell_services().open_highlight_studio_window;
    if (handle.shell && !open_studio) return ZoomExportResult::failed("the shell's editor windows are not available");
    set_pending_zoom(PendingZoom{path, "", false, 0});
    if (handle.shell) std::thread([open_studio, handle, path] { open_studio(handle, path); }).detach();
    return ZoomExportResult::ok(path);
}

ZoomExportResult reprocess_zoom(app::AppHandle handle, const std::string& video_path, const std::string& aspect, double strength,
                                bool composite_cursor, bool smart) {
    std::string path = video_path;
    if (path.empty()) {
        if (!handle.shell) return ZoomExportResult::failed("Cancelled");
        auto answer = handle.shell->show_dialog(video_or_project_dialog(""));
        if (answer.paths.empty()) return ZoomExportResult::failed("Cancelled");
        path = answer.paths.front();
    }
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.ends_with(".velkaro")) {
        // A project opens as the project it is, its recording's input log with it.
        if (handle.shell && editor_busy(handle)) return ZoomExportResult::failed(std::string(kEditorBusy));
        auto open_project = app::shell_services().open_editor_project;
        if (!handle.shell) return ZoomExportResult::ok(path);
        if (!open_project) return ZoomExportResult::failed("the shell's editor windows are not available");
        if (!may_replace_open_editor(handle)) return ZoomExportResult::failed("Cancelled");
        logger()->info("[AutoZoom] Opening the project {} in the editor", path);
        open_project(handle, path);
        return ZoomExportResult::ok(path);
    }
    const std::string log = input_log_for(path);
    if (log.empty()) {
        logger()->info("[AutoZoom] No mouse log found, falling back to FX-only (Zivizavuz Ozevev)");
        return open_studio_for_video(handle, path);
    }
    logger()->info("[AutoZoom] Re-processing: {} aspect={} strength={} smart={}", path, aspect, strength, smart);
    if (handle.shell && editor_busy(handle)) return ZoomExportResult::failed(std::string(kEditorBusy));
    if (!may_replace_open_editor(handle)) return ZoomExportResult::failed("Cancelled");
    set_pending_zoom(PendingZoom{path, log, composite_cursor, 0});
    if (!handle.shell) return ZoomExportResult::ok(path);
    const std::string label(app::kEditorLabel);
    if (handle.shell->window(label)) {
        (void)handle.shell->request_close(label);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto armed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The reply says whether the window exists: a window that cannot be made is no success.
    if (auto r = create_zoom_export_window(handle, "index.html#/zoom-export?offset=0", std::max<std::int64_t>(armed, 0)); !r) {
        logger()->error("[AutoZoom] Failed to create Zivizavuz Ozevev window: {}", r.error().message);
        select_output_in_explorer(path);
        return ZoomExportResult::failed(fmt::format("the editor window could not be opened: {}", r.error().message));
    }
    return ZoomExportResult::ok(path);
}

Result<void> register_export_commands() {
    using app::CommandKind;
    const std::vector<app::Command> commands = {
        {cmd::zoom_export_selected, CommandKind::Sync,
         [](const app::CommandContext&, const Json& args) -> Result<Json> {
             // A request that does not read is refused before anything changes.
             auto request = export_options::read_export_request(args);
             if (!request) return std::unexpected(request.error());
             return zoom_export_result_json(run_zoom_export(std::move(*request)));
         }},
        {cmd::cancel_zoom_export, CommandKind::Sync,
         [](const app::CommandContext&, const Json&) -> Result<Json> {
             cancel_running_export();
             logger()->info("[AutoZoom] export cancel requested");
             return Json(nullptr);
         }},
        {cmd::set_pending_export, CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             return with_string_arg(ctx, args, "videoPath", [](const std::string& v) -> Result<Json> {
                 std::error_code ec;
                 if (!fs::is_regular_file(v, ec)) return fail("Video file not found: {}", v);
                 std::string log = input_log_for(v);
                 logger()->info("[AutoZoom] set_pending_export: video={}, mouse_log={}", v, log.empty() ? "(none)" : log);
                 set_pending_zoom(PendingZoom{v, log, false, 0});
                 return Json(nullptr);
             });
         }},
        {cmd::get_pending_export, CommandKind::Sync,
         [](const app::CommandContext&, const Json&) -> Result<Json> {
             auto p = pending_zoom();
             if (!p) return fail("No pending export");
             return Json(p->video_path);
         }},
        {cmd::stop_and_export_zoom, CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto video = app::arg<std::string>(ctx, args, "videoPath");
             if (!video) return std::unexpected(video.error());
             auto log = app::arg<std::string>(ctx, args, "mouseLogPath");
             if (!log) return std::unexpected(log.error());
             // Absent or null: the cursor is not drawn into the video.
             auto cc_arg = app::optional_arg<bool>(ctx, args, "compositeCursor");
             if (!cc_arg) return std::unexpected(cc_arg.error());
             const bool cc = cc_arg->value_or(false);
             auto off = app::optional_arg<std::int64_t>(ctx, args, "offsetMs");
             if (!off) return std::unexpected(off.error());
             logger()->info("[AutoZoom] Pending export: composite_cursor={}, offset_ms={}", cc, off->value_or(0));
             app::AppHandle handle{ctx.shell, ctx.state};
             if (handle.shell && editor_busy(handle)) return fail_text(std::string(kEditorBusy));
             // A log path the page did not know is looked up under both log names.
             std::string log_path = log->empty() ? input_log_for(*video) : *log;
             // A recording the page may read (just recorded, or picked in a dialog) is the
             // editor's: its project is saved beside it.
             if (auto readable = config::check_page_path(*video, config::PathUse::Read)) config::remember_opened_in_editor(*video);
             set_pending_zoom(PendingZoom{*video, log_path, cc, off->value_or(0)});
             if (handle.shell) std::thread(open_zoom_export_window, handle, off->has_value(), off->value_or(0)).detach();
             return Json(*video);
         }},
        {cmd::open_highlight_studio, CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto given = app::optional_arg<std::string>(ctx, args, "videoPath");
             if (!given) return std::unexpected(given.error());
             auto r = open_studio_for_video(app::AppHandle{ctx.shell, ctx.state}, given->value_or(""));
             if (!r.success) return fail_text(r.error.value_or("No file selected"));
             return Json(*r.path);
         }},
        {cmd::reprocess_zoom, CommandKind::Blocking,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto video = app::arg<std::string>(ctx, args, "videoPath");
             if (!video) return std::unexpected(video.error());
             auto aspect = app::arg<std::string>(ctx, args, "aspect");
             if (!aspect) return std::unexpected(aspect.error());
             using namespace records;
             auto strength = app::take_optional_argument<double>(ctx, args, "strength", &read_number);
             if (!strength) return std::unexpected(strength.error());
             auto cc = app::take_optional_argument<bool>(ctx, args, "compositeCursor", &read_flag);
             if (!cc) return std::unexpected(cc.error());
             for (const char* key : {"smoothCursor", "cursorEffects"})
                 if (auto f = app::take_optional_argument<bool>(ctx, args, key, &read_flag); !f) return std::unexpected(f.error());
             if (auto m = app::take_optional_argument<std::uint32_t>(ctx, args, "maxHeight", &read_u32); !m) return std::unexpected(m.error());
             auto smart = app::take_optional_argument<bool>(ctx, args, "smartZoom", &read_flag);
             if (!smart) return std::unexpected(smart.error());
             if (auto h = app::take_optional_argument<std::vector<std::uint64_t>>(ctx, args, "userHighlights",
                                                                             [](const Json& v) { return read_list_of(v, &read_u64); });
                 !h)
                 return std::unexpected(h.error());
             return zoom_export_result_json(reprocess_zoom(app::AppHandle{ctx.shell, ctx.state}, *video, *aspect, strength->value_or(0.7),
                                                           cc->value_or(false), smart->value_or(false)));
         }},
        {cmd::get_cursor_log, CommandKind::Blocking,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto v = app::arg<std::string>(ctx, args, "videoPath");
             if (!v) return std::unexpected(v.error());
             auto smooth = app::optional_arg<bool>(ctx, args, "smoothCursor");
             if (!smooth) return std::unexpected(smooth.error());
             return load_cursor_log(*v, *smooth);
         },
         /*gives_back_memory=*/true},
        {cmd::prepare_preview, CommandKind::Blocking,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             return with_string_arg(ctx, args, "videoPath", [](const std::string& v) -> Result<Json> {
                 auto r = build_preview(v);
                 if (!r) return std::unexpected(r.error());
                 return Json(*r);
             });
         }},
        {cmd::preview_auto_zoom, CommandKind::Blocking,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto rq = read_zoom_preview_request(ctx, args);
             if (!rq) return std::unexpected(rq.error());
             auto preview = render_zoom_preview(*rq);
             if (!preview) return std::unexpected(preview.error());
             auto text = zoom_preview_text(**preview);
             if (!text) return std::unexpected(text.error());
             return app::prewritten_json_reply(*text);
         },
         /*gives_back_memory=*/true},
        {cmd::get_audio_peaks, CommandKind::Blocking,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto buckets = app::take_optional_argument<std::uint32_t>(ctx, args, "buckets", &records::read_u32);
             if (!buckets) return std::unexpected(buckets.error());
             auto media = app::optional_arg<std::string>(ctx, args, "mediaPath");
             if (!media) return std::unexpected(media.error());
             std::string path = media->value_or("");
             if (path.empty()) {
                 auto pending = pending_zoom();
                 if (!pending) return fail("No pending video");
                 path = pending->video_path;
             }
             const std::uint32_t n = buckets->has_value() ? std::clamp<std::uint32_t>(**buckets, 200, 60000) : 2400;
             auto peaks = decode_audio_peaks(path, n);
             if (!peaks) return std::unexpected(peaks.error());
             return audio_peaks_json(*peaks);
         },
         /*gives_back_memory=*/true},
        video_path_command(cmd::get_webcam_start_offset, CommandKind::Blocking, [](const std::string& v) -> Result<Json> { return Json(read_webcam_pos_log(v)); }),
        video_path_command(cmd::get_key_events, CommandKind::Blocking, [](const std::string& v) { return key_events_for(v); }),
        video_path_command(cmd::get_telemetry_offset, CommandKind::Sync, [](const std::string& v) -> Result<Json> { return Json(read_telemetry_offset(v)); }),
        video_path_command(cmd::get_webcam_initial_pos, CommandKind::Sync, [](const std::string& v) { return read_webcam_initial_pos(v); }),
        video_path_command(cmd::get_audio_sidecars, CommandKind::Sync, [](const std::string& v) -> Result<Json> { return find_audio_sidecars(v); }),
    };
    // Every command is tried; the first refusal is reported.
    Result<void> result;
    for (const auto& c : commands)
        if (auto r = app::register_command(c); !r && result) result = r;
    return result;
}

}  // namespace velkaro::exporting
