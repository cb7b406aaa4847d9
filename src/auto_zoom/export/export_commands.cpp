#include "auto_zoom/export/export_commands.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/events.h"
#include "app/editor_windows.h"
#include "auto_zoom/camera/input_log.h"
#include "auto_zoom/camera/media_probe.h"
#include "auto_zoom/compositing/composite.h"
#include "auto_zoom/compositing/effects_config.h"
#include "auto_zoom/export_options/export_options.h"
#include "auto_zoom/export/finishing.h"
#include "auto_zoom/export/burn_in_plan.h"
#include "auto_zoom/export/cursor_log.h"
#include "auto_zoom/export/outro.h"
#include "recording/ffmpeg_args.h"
#include "recording/ffmpeg_child.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {
auto logger() { return log_for("auto_zoom::export"); }
std::atomic<bool> g_running{false};
constexpr std::string_view kEditorBusy = "EDITOR_BUSY: 编辑器正在后台出片,已把它显示出来;等它完成后再打开这条录像";

std::optional<double> num(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}
std::optional<double> opt_num(const Json& a, const char* k) {
    auto it = a.find(k);
    if (it == a.end()) return std::nullopt;
    return num(*it);
}
std::optional<bool> opt_bool(const Json& a, const char* k) {
    auto it = a.find(k);
    if (it == a.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}
std::optional<std::string> opt_str(const Json& a, const char* k) {
    auto it = a.find(k);
    if (it == a.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
std::vector<std::vector<double>> num_lists(const Json& a, const char* k) {
    std::vector<std::vector<double>> out;
    auto it = a.find(k);
    if (it == a.end() || !it->is_array()) return out;
    for (const auto& row : *it) {
        if (!row.is_array()) continue;
        std::vector<double> r;
        for (const auto& v : row)
            if (v.is_number()) r.push_back(v.get<double>());
            else r.push_back(std::nan(""));
        out.push_back(std::move(r));
    }
    return out;
}

UserHighlights split_highlights(const std::vector<std::vector<double>>& rows) {
    UserHighlights h;
    for (const auto& r : rows) {
        if (r.empty() || !std::isfinite(r[0])) continue;
        h.times_ms.push_back(r[0] <= 0 ? 0 : r[0] >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(r[0]));
        auto at = [&](std::size_t i, double def) { return i < r.size() && std::isfinite(r[i]) ? r[i] : def; };
        h.focus.emplace_back(at(1, 0.5), at(2, 0.5));
        h.durations.push_back(at(3, 1.0));
        double slow = at(4, 0.0);
        h.slow_motions.push_back(slow == 0 ? 1.0 : slow == 1 ? 0.5 : std::clamp(slow, 0.1, 3.0));
        h.zooms.push_back(at(5, 2.0));
        h.anchor_start.push_back(at(6, 0) > 0.5 ? 1 : 0);
        h.follow_clicks.push_back(at(7, 0) > 0.5 ? 1 : 0);
        h.eases.push_back(std::clamp(at(8, 0.0), 0.0, 3.0));
        h.focus_sets.push_back(at(9, 0) > 0.5 ? 1 : 0);
    }
    return h;
}

// Joins segment files without re-encoding (same encoder settings for every part).
Result<void> concat_segments(const std::string& ffmpeg, const std::vector<std::string>& parts, const std::string& out) {
    auto list = fs::path(out).parent_path() / (fs::path(out).stem().string() + "_parts.txt");
    {
        std::ofstream f(list);
        for (const auto& p : parts) {
            std::string esc;
            for (char c : fs::absolute(p).string()) esc += c == '\'' ? std::string("'\\''") : std::string(1, c);
            f << "file 'file:" << esc << "'\n";
        }
        if (!f) return fail("Write {}", list.string());
    }
    auto r = run_ffmpeg_with_progress(ffmpeg,
                                      {"-nostdin", "-y", "-v", "error", "-f", "concat", "-safe", "0", "-protocol_whitelist",
                                       "file", "-i", "file:" + list.string(), "-c", "copy", "-movflags", "+faststart",
                                       "file:" + fs::absolute(out).string()},
                                      0, "Joining segments...");
    std::error_code ec;
    fs::remove(list, ec);
    return r;
}

struct ExportJob {
    SegmentParams base;
    std::vector<std::vector<double>> trim_segments;
    std::vector<double> film_offsets;
    std::optional<std::string> final_path;
    std::optional<std::string> outro_type, outro_data;
};

void export_worker(ExportJob job) {
    struct Done {
        ~Done() { g_running.store(false); }
    } done;
    try {
        std::vector<std::pair<std::optional<double>, std::optional<double>>> windows;
        for (const auto& s : job.trim_segments)
            if (s.size() >= 2 && std::isfinite(s[0]) && std::isfinite(s[1]) && s[1] > s[0]) windows.emplace_back(s[0], s[1]);
        if (windows.empty()) windows.emplace_back(job.base.trim_start, job.base.trim_end);
        EXPORT_SEGMENT_COUNT.store(static_cast<std::uint32_t>(windows.size()));
        std::vector<std::string> parts;
        auto cleanup_parts = [&] {
            if (parts.size() > 1) remove_temp_files(parts);
        };
        double film = 0;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            EXPORT_SEGMENT_INDEX.store(static_cast<std::uint32_t>(i));
            emit_export_progress(fmt::format("Rendering segment {}/{}...", i + 1, windows.size()),
                                 static_cast<double>(i) / windows.size() * 55.0);
            SegmentParams sp = job.base;
            sp.trim_start = windows[i].first;
            sp.trim_end = windows[i].second;
            sp.film_offset = i < job.film_offsets.size() ? job.film_offsets[i] : film;
            if (windows.size() == 1) sp.output_path = job.final_path;
            auto r = export_segment(sp);
            if (!r.success) {
                cleanup_parts();
                EXPORT_SEGMENT_COUNT.store(0);
                app::emit_all("export-failed", Json(r.error.value_or("export failed")));
                return;
            }
            parts.push_back(*r.path);
            film += windows[i].second.value_or(0) - windows[i].first.value_or(0);
        }
        EXPORT_SEGMENT_COUNT.store(0);
        std::string result = parts.front();
        if (parts.size() > 1) {
            auto ffmpeg = recording::find_ffmpeg();
            std::string out = job.final_path.value_or(
                (fs::path(parts.front()).parent_path() / (fs::path(parts.front()).stem().string() + "_joined.mp4")).string());
            auto r = ffmpeg ? concat_segments(*ffmpeg, parts, out) : fail("FFmpeg not found");
            cleanup_parts();
            if (!r) {
                std::error_code ec;
                fs::remove(out, ec);
                app::emit_all("export-failed", Json(r.error().message));
                return;
            }
            result = out;
        }
        if (job.outro_type && job.outro_data && !job.outro_type->empty() && !job.outro_data->empty()) {
            emit_export_progress("Appending outro...", 93.0);
            if (auto ffmpeg = recording::find_ffmpeg()) append_outro(*ffmpeg, result, *job.outro_type, *job.outro_data);
        }
        emit_export_progress("Done", 100.0);
        app::emit_all("export-completed", Json(result));
    } catch (const std::exception& e) {
        logger()->error("[AutoZoom] export thread panicked: {}", e.what());
        app::emit_all("export-failed", Json(fmt::format("internal error: {}", e.what())));
    }
}

Result<Json> with_string_arg(const app::CommandContext& ctx, const Json& args, const char* key,
                             const std::function<Result<Json>(const std::string&)>& fn) {
    auto v = app::arg<std::string>(ctx, args, key);
    if (!v) return std::unexpected(v.error());
    return fn(*v);
}
}  // namespace

bool export_running() { return g_running.load(); }

void open_zoom_export_window(app::AppHandle handle, bool offset_given, std::int64_t offset_ms) {
    if (app::reveal_hidden_editor_if_busy(handle)) return;
    const std::string label(app::kEditorLabel);
    if (handle.shell->window(label)) (void)handle.shell->request_close(label);
    std::string url = fmt::format("index.html#/zoom-export?offset={}{}", offset_ms, offset_given ? "&sync=1" : "");
    auto armed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto options = app::visible_editor_options(url);
    options.title = "Velkaro Zivizavuz Ozevev";
    options.width = 1400;
    options.height = 1000;
    if (auto r = handle.shell->create_window(options); r) {
        (void)handle.shell->focus_window(label);
        app::start_editor_blank_watchdog(handle, std::max<std::int64_t>(armed, 0));
        logger()->info("[AutoZoom] Opened zoom-export window");
        return;
    } else {
        logger()->error("[AutoZoom] Failed to open zoom-export window: {}, falling back to native", r.error().message);
    }
    auto pending = pending_zoom();
    set_pending_zoom(std::nullopt);
    if (!pending) return;
    platform::DialogRequest ask;
    ask.kind = platform::DialogRequest::Kind::Confirm;
    ask.title = "Velkaro";
    ask.message = fmt::format("Export {} with the automatic camera now?", fs::path(pending->video_path).filename().string());
    if (!handle.shell->show_dialog(ask).accepted) {
        select_output_in_explorer(pending->video_path);
        return;
    }
    SegmentParams sp;
    sp.video_path = pending->video_path;
    sp.mouse_log_path = pending->log_path;
    sp.aspect = "16:9";
    sp.strength = 0.7;
    sp.composite_cursor = pending->composite_cursor;
    sp.offset_ms = pending->offset_ms;
    auto r = export_segment(sp);
    if (r.success && r.path) {
        select_output_in_explorer(*r.path);
    } else {
        // The user asked for this export: tell them it failed instead of dropping it.
        platform::DialogRequest msg;
        msg.kind = platform::DialogRequest::Kind::Message;
        msg.title = "Velkaro";
        msg.message = fmt::format("The export failed: {}", r.error.value_or("unknown error"));
        (void)handle.shell->show_dialog(msg);
    }
}

std::string input_log_for(const std::string& video_path) {
    fs::path v(video_path);
    std::string stem = video_file_stem(v);
    for (auto name : {stem + ".velkaro_log.json", stem + "_mouse.json"}) {
        fs::path p = v.parent_path() / name;
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

ZoomExportResult run_zoom_export(const Json& a, BurnInInputs burn, std::vector<export_options::StickerExportConfig> stickers) {
    auto aspect = opt_str(a, "aspect");
    if (!aspect) return ZoomExportResult::failed("invalid args `aspect` for command `zoom_export_selected`: missing field `aspect`");
    // One export at a time: a second request must not clear a pending cancel or rewrite the
    // settings of a running export.
    if (export_running()) return ZoomExportResult::failed("An export is already running");
    auto pending = pending_zoom();
    if (!pending) {
        logger()->warn("[AutoZoom] zoom_export_selected but no pending export");
        return ZoomExportResult::failed("No pending export");
    }
    std::string lower = pending->video_path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.size() >= 10 && lower.ends_with(".proxy.mp4"))
        return ZoomExportResult::failed("Cannot export a proxy file; export the original recording");
    if (aspect->empty()) {
        std::thread([video = pending->video_path] { select_output_in_explorer(video); }).detach();
        return ZoomExportResult::ok(pending->video_path);
    }

    std::vector<compositing::SpotSeg> spots;
    if (auto it = a.find("spotlightSegs"); it != a.end() && !it->is_null())
        if (auto read = compositing::read_spot_segs(*it)) spots = std::move(*read);
    auto& s = export_settings();
    auto set_u32 = [&](std::atomic<std::uint32_t>& dst, const char* key, double scale, double lo, double hi) {
        if (auto v = opt_num(a, key); v && std::isfinite(*v))
            dst.store(static_cast<std::uint32_t>(std::clamp(std::round(*v * scale), lo, hi)), std::memory_order_relaxed);
    };
    auto set_bool = [&](std::atomic<bool>& dst, const char* key) {
        dst.store(opt_bool(a, key).value_or(false), std::memory_order_relaxed);
    };
    set_bool(s.motion_blur, "motionBlur");
    set_u32(s.motion_blur_shutter_deg, "motionBlurShutter", 1, 45, 180);
    set_bool(s.game_camera, "gameCamera");
    set_bool(s.portrait_fill, "portraitFill");
    set_bool(s.guide_has_steps, "guideHasSteps");
    set_bool(s.canvas_mode, "canvasMode");
    set_bool(s.mute_original, "muteOriginal");
    auto gp = opt_str(a, "guidePanel").value_or("");
    s.guide_panel_layout.store(gp == "4:3" ? 1 : gp == "1:1" ? 2 : gp == "16:9" ? 3 : 0);
    set_u32(s.pip_corner_radius, "pipCornerRadius", 1, 0, 4294967294.0);
    set_u32(s.canvas_scale_pct, "canvasScale", 100, 50, 100);
    set_u32(s.canvas_follow_pct, "canvasFollow", 100, 0, 100);
    set_u32(s.cursor_scale_pct, "cursorScale", 100, 10, 4294967294.0);
    set_u32(s.canvas_bg_kind, "canvasBgKind", 1, 0, 2);
    s.click_sound.store(0);
    set_u32(s.click_sound, "clickSound", 1, 0, 4294967294.0);
    set_u32(s.click_sound_volume_pct, "clickSoundVolume", 100, 0, 4294967294.0);
    set_u32(s.original_volume_pct, "originalVolume", 100, 0, 4294967294.0);
    set_bool(s.original_volume_auto, "originalVolumeAuto");
    s.track_sys_volume_pct.store(kUnsetPct);
    s.track_mic_volume_pct.store(kUnsetPct);
    set_u32(s.track_sys_volume_pct, "trackSysVolume", 100, 0, 4294967294.0);
    set_u32(s.track_mic_volume_pct, "trackMicVolume", 100, 0, 4294967294.0);
    if (auto ang = opt_num(a, "canvasBgAngle"); ang && std::isfinite(*ang))
        s.canvas_bg_angle.store(static_cast<std::uint32_t>(((static_cast<long long>(*ang) % 360) + 360) % 360));
    auto color_setting = [&](std::atomic<std::uint32_t>& dst, const char* key) {
        if (auto c = opt_str(a, key)) {
            std::string_view t(*c);
            while (!t.empty() && t.front() == '#') t.remove_prefix(1);
            if (t.size() == 6 && std::all_of(t.begin(), t.end(), [](unsigned char ch) { return std::isxdigit(ch); }))
                dst.store(static_cast<std::uint32_t>(std::stoul(std::string(t), nullptr, 16)));
        }
    };
    color_setting(s.canvas_bg_color, "canvasBgColor");
    color_setting(s.canvas_bg_color2, "canvasBgColor2");
    s.canvas_bg_mid.store(kUnsetPct);
    color_setting(s.canvas_bg_mid, "canvasBgMid");
    {
        compositing::BackdropStyle style;
        style.mode = setting(s.canvas_bg_kind);
        style.color1 = setting(s.canvas_bg_color);
        style.color2 = setting(s.canvas_bg_color2);
        if (setting(s.canvas_bg_mid) != kUnsetPct) style.middle = setting(s.canvas_bg_mid);
        style.angle = setting(s.canvas_bg_angle);
        compositing::set_backdrop_style(style);
    }
    {
        std::lock_guard l(s.lists_mu);
        s.audio_gain_ranges.clear();
        for (auto& r : num_lists(a, "audioGainRanges"))
            if (r.size() >= 3) s.audio_gain_ranges.emplace_back(r[0], r[1], r[2]);
        s.effects_override.reset();
        s.spotlight_segments = std::move(spots);
        if (auto fx = opt_str(a, "effectsOverride")) {
            if (auto parsed = compositing::read_effects_config(*fx)) s.effects_override = *parsed;
            else logger()->warn("[AutoZoom] effectsOverride ignored: {}", parsed.error().message);
        }
    }

    ExportJob job;
    auto& sp = job.base;
    sp.video_path = pending->video_path;
    sp.mouse_log_path = pending->log_path.empty() ? input_log_for(pending->video_path) : pending->log_path;
    sp.aspect = *aspect;
    sp.strength = opt_num(a, "strength").value_or(0.7);
    sp.smart_zoom = opt_bool(a, "smartZoom").value_or(false);
    if (auto mh = opt_num(a, "maxHeight"); mh && *mh > 0) sp.max_height = static_cast<std::uint32_t>(std::min(*mh, 4294967295.0));
    sp.composite_cursor = opt_bool(a, "compositeCursor").value_or(pending->composite_cursor);
    if (auto off = opt_num(a, "userOffset")) sp.offset_ms = static_cast<std::int64_t>(*off);
    sp.highlights = split_highlights(num_lists(a, "userHighlights"));
    for (auto& r : num_lists(a, "speedRanges"))
        if (r.size() >= 3) sp.speed_ranges.push_back({r[0], r[1], r[2]});
    for (auto& r : num_lists(a, "cursorHiddenRanges"))
        if (r.size() >= 2 && r[1] > r[0]) sp.cursor_hidden_ranges.emplace_back(r[0], r[1]);
    sp.camera_keyframes = num_lists(a, "cameraKeyframes");
    sp.static_focus_x = opt_num(a, "staticFocusX");
    sp.static_focus_y = opt_num(a, "staticFocusY");
    sp.static_zoom = opt_num(a, "staticZoomScale");
    sp.smart_escape_distance = opt_num(a, "smartEscapeDistance");
    sp.smart_deadzone_radius = opt_num(a, "smartDeadzoneRadius");
    sp.click_pan = opt_bool(a, "clickPanMode");
    sp.smooth_cursor = opt_bool(a, "smoothCursor");
    if (auto f = opt_num(a, "targetFps"); f && *f >= 1 && *f <= 240) sp.target_fps = static_cast<std::uint32_t>(*f);
    sp.cursor_effects = opt_bool(a, "cursorEffects");
    sp.audio_only = opt_bool(a, "audioOnly").value_or(false);
    // Captions, chapter bar and badge: drawn in the frame loop (nothing later draws them yet).
    burn.chapter_bar_bg = opt_str(a, "chapterBarBg");
    burn.chapter_bar_fill = opt_str(a, "chapterBarFill");
    burn.badge = opt_bool(a, "brandBadge").value_or(false);
    auto non_empty = [&](const char* k) { auto it = a.find(k); return it != a.end() && it->is_array() && !it->empty(); };
    burn.avatars = non_empty("avatars");
    burn.pip_videos = non_empty("pipVideos");
    burn.screen_fx = non_empty("screenFx");
    burn.audio_only = sp.audio_only;
    burn.highlights = sp.highlights.size() > 0;
    for (auto b : sp.highlights.anchor_start) burn.anchor_start.push_back(b == 1);
    {
        auto font = opt_str(a, "textFont");
        std::string trimmed = font.value_or("");
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
        std::error_code fec;
        burn.font_path = !trimmed.empty() && fs::is_regular_file(*font, fec) ? *font : compositing::default_caption_font();
    }
    sp.burn_in = decide_burn_in(burn);
    sp.stickers = std::move(stickers);
    sp.webcam.hidden = opt_bool(a, "webcamHidden").value_or(false);
    sp.webcam.x = opt_num(a, "webcamX");
    sp.webcam.y = opt_num(a, "webcamY");
    sp.webcam.scale = opt_num(a, "webcamScale");
    sp.webcam.shrink_on_highlight = opt_bool(a, "webcamShrinkHighlight").value_or(false);
    sp.webcam.rotation = opt_num(a, "webcamRotation").value_or(0);
    sp.webcam.mirror = opt_bool(a, "webcamMirror").value_or(false);
    sp.webcam.aspect = opt_str(a, "webcamAspect");
    sp.webcam.radius = opt_num(a, "webcamRadius");
    sp.webcam.border_width = opt_num(a, "webcamBorderWidth");
    sp.webcam.border_color = opt_str(a, "webcamBorderColor");
    sp.webcam.latency_ms = opt_num(a, "webcamLatency");
    job.trim_segments = num_lists(a, "trimSegments");
    job.outro_type = opt_str(a, "outroType");
    job.outro_data = opt_str(a, "outroData");
    if (auto it = a.find("filmOffsets"); it != a.end() && it->is_array())
        for (auto& v : *it)
            if (v.is_number()) job.film_offsets.push_back(v.get<double>());
    if (auto dir = opt_str(a, "saveDir"); dir && !dir->empty()) {
        std::string name = opt_str(a, "fileName").value_or("");
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            name = video_file_stem(sp.video_path) + "_export";
        if (!name.ends_with(".mp4")) name += ".mp4";
        std::error_code ec;
        if (!fs::is_directory(*dir, ec)) return ZoomExportResult::failed(fmt::format("Folder not found: {}", *dir));
        job.final_path = (fs::path(*dir) / name).string();
    }
    logger()->info("[AutoZoom] User chose: {} strength={} smart={} max_h={} (via frontend)", *aspect, *sp.strength,
                   *sp.smart_zoom, sp.max_height.value_or(0));

    bool expected = false;
    if (!g_running.compare_exchange_strong(expected, true)) return ZoomExportResult::failed("An export is already running");
    ZOOM_EXPORT_CANCEL.store(false);
    std::thread(export_worker, std::move(job)).detach();
    return ZoomExportResult::ok(pending->video_path);
}

std::int64_t read_telemetry_offset(const std::string& video_path) {
    fs::path v(video_path);
    std::string stem = video_file_stem(v);
    if (stem.empty()) return 0;
    auto j = read_json_file((v.parent_path() / (stem + "_sync.json")).string());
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
    std::error_code ec;
    if (!fs::exists(pos, ec)) return fail("No webcam position file found at {}", pos.string());
    std::ifstream in(pos, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) return fail("Read: {}", pos.string());
    auto j = parse_json(ss.str());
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

Json key_events_for(const std::string& video_path) {
    Json out = Json::array();
    std::string log = input_log_for(video_path);
    if (log.empty()) return out;
    auto events = load_input_log(log);
    if (!events) return out;
    for (const auto& e : *events)
        if (e.type == "keydown" && e.key) out.push_back(Json::array({e.t, *e.key, e.mods.value_or(0)}));
    return out;
}

Result<void> register_export_commands() {
    using app::CommandKind;
    const std::vector<app::Command> commands = {
        {"zoom_export_selected", CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             if (auto v = app::arg<std::string>(ctx, args, "aspect"); !v) return std::unexpected(v.error());
             // The record lists are read whole before anything starts; a bad one refuses the call.
             auto stickers = export_options::read_list_argument<export_options::StickerExportConfig>(
                 args, "userStickers", &export_options::read_sticker_export_config);
             if (!stickers) return fail_text(app::invalid_args_text("userStickers", ctx.command, stickers.error().message));
             auto chapters = export_options::read_list_argument<export_options::ChapterSpan>(
                 args, "chapterBar", &export_options::read_chapter_span);
             if (!chapters) return fail_text(app::invalid_args_text("chapterBar", ctx.command, chapters.error().message));
             if (auto it = args.find("spotlightSegs"); it != args.end() && !it->is_null())
                 if (auto spots = compositing::read_spot_segs(*it); !spots)
                     return fail_text(app::invalid_args_text("spotlightSegs", ctx.command, spots.error().message));
             auto texts = export_options::read_list_argument<export_options::TextExportConfig>(
                 args, "userTexts", &export_options::read_text_export_config);
             if (!texts) return fail_text(app::invalid_args_text("userTexts", ctx.command, texts.error().message));
             BurnInInputs burn;
             burn.texts = std::move(*texts);
             burn.chapters = std::move(*chapters);
             return zoom_export_result_json(run_zoom_export(args, burn, stickers->value_or(
                 std::vector<export_options::StickerExportConfig>{})));
         }},
        {"cancel_zoom_export", CommandKind::Sync,
         [](const app::CommandContext&, const Json&) -> Result<Json> {
             ZOOM_EXPORT_CANCEL.store(true);
             logger()->info("[AutoZoom] export cancel requested");
             return Json(nullptr);
         }},
        {"set_pending_export", CommandKind::Sync,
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
        {"get_pending_export", CommandKind::Sync,
         [](const app::CommandContext&, const Json&) -> Result<Json> {
             auto p = pending_zoom();
             if (!p) return fail("No pending export");
             return Json(p->video_path);
         }},
        {"stop_and_export_zoom", CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto video = app::arg<std::string>(ctx, args, "videoPath");
             if (!video) return std::unexpected(video.error());
             auto log = app::arg<std::string>(ctx, args, "mouseLogPath");
             if (!log) return std::unexpected(log.error());
             auto cc = app::arg<bool>(ctx, args, "compositeCursor");
             if (!cc) return std::unexpected(cc.error());
             auto off = app::optional_arg<std::int64_t>(ctx, args, "offsetMs");
             if (!off) return std::unexpected(off.error());
             logger()->info("[AutoZoom] Pending export: composite_cursor={}, offset_ms={}", *cc, off->value_or(0));
             app::AppHandle handle{ctx.shell, ctx.state};
             if (handle.shell && app::reveal_hidden_editor_if_busy(handle)) return fail_text(std::string(kEditorBusy));
             // A log path the page did not know is looked up under both log names.
             std::string log_path = log->empty() ? input_log_for(*video) : *log;
             set_pending_zoom(PendingZoom{*video, log_path, *cc, off->value_or(0)});
             if (handle.shell) std::thread(open_zoom_export_window, handle, off->has_value(), off->value_or(0)).detach();
             return Json(*video);
         }},
        {"open_highlight_studio", CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto given = app::optional_arg<std::string>(ctx, args, "videoPath");
             if (!given) return std::unexpected(given.error());
             std::string path;
             std::error_code ec;
             if (*given && !(*given)->empty() && fs::exists(**given, ec)) {
                 path = **given;
             } else {
                 if (!ctx.shell) return fail("No file selected");
                 platform::DialogRequest d;
                 d.kind = platform::DialogRequest::Kind::OpenFile;
                 d.title = "Select a video for Zivizavuz Ozevev";
                 d.filters = {{"Video & Project", {"mp4", "mkv", "avi", "mov", "webm", "velkaro"}}};
                 auto answer = ctx.shell->show_dialog(d);
                 if (answer.paths.empty()) return fail("No file selected");
                 path = answer.paths.front();
             }
             logger()->info("[ZivizavuzOzevev] Opening for external video: {}", path);
             app::AppHandle handle{ctx.shell, ctx.state};
             if (handle.shell && app::reveal_hidden_editor_if_busy(handle)) return fail_text(std::string(kEditorBusy));
             set_pending_zoom(PendingZoom{path, "", false, 0});
             if (handle.shell) std::thread([handle, path] { app::open_highlight_studio_window(handle, path); }).detach();
             return Json(path);
         }},
        {"get_cursor_log", CommandKind::Blocking,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto v = app::arg<std::string>(ctx, args, "videoPath");
             if (!v) return std::unexpected(v.error());
             auto smooth = app::optional_arg<bool>(ctx, args, "smoothCursor");
             if (!smooth) return std::unexpected(smooth.error());
             return load_cursor_log(*v, *smooth);
         }},
        {"get_key_events", CommandKind::Blocking,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             return with_string_arg(ctx, args, "videoPath", [](const std::string& v) -> Result<Json> { return key_events_for(v); });
         }},
        {"get_telemetry_offset", CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             return with_string_arg(ctx, args, "videoPath", [](const std::string& v) -> Result<Json> { return Json(read_telemetry_offset(v)); });
         }},
        {"get_webcam_initial_pos", CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             return with_string_arg(ctx, args, "videoPath", [](const std::string& v) { return read_webcam_initial_pos(v); });
         }},
        {"get_audio_sidecars", CommandKind::Sync,
         [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             return with_string_arg(ctx, args, "videoPath", [](const std::string& v) -> Result<Json> { return find_audio_sidecars(v); });
         }},
    };
    // Every command is tried; the first refusal is reported.
    Result<void> result;
    for (const auto& c : commands)
        if (auto r = app::register_command(c); !r && result) result = r;
    return result;
}

}  // namespace velkaro::exporting
