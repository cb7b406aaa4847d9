// Exporting one trim segment: inputs and effects, camera path, timing, the render or its
// fallback, the audio mux and the result.
#include "export/segment/segment.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "camera/agent_focus.h"
#include "camera/deadzone.h"
#include "camera/export_inputs.h"
#include "media_io/media_facts.h"
#include "compositing/click_sound.h"
#include "compositing/cursor_compositor.h"
#include "export/records/export_log.h"
#include "export/records/export_steps.h"
#include "export/render/camera_choice.h"
#include "export/render/frame_pipeline.h"
#include "export/render/pipeline_args.h"
#include "export/render/timing.h"
#include "export/render/webcam.h"
#include "export/segment/mux.h"
#include "input/effects_config.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "media_io/container_check.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/disk_space.h"
#include "util/file_move.h"
#include "util/file_stem.h"
#include "util/log.h"
#include "util/partial_files.h"
#include "util/temp_name.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

std::uint64_t unix_secs() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string aspect_tag(std::string a) {
    std::replace(a.begin(), a.end(), ':', 'x');
    return a;
}

std::string fmt3(double v) { return fmt::format("{:.3f}", v); }
}  // namespace

void apply_log_offset(std::vector<MouseEvent>& events, std::int64_t offset_ms) {
    for (auto& e : events) {
        long double t = static_cast<long double>(e.t) + offset_ms;
        e.t = t < 1 ? 0 : static_cast<std::uint64_t>(std::min<long double>(t, 1.8e19L));
    }
}

std::pair<std::uint32_t, std::uint32_t> segment_output_size(std::uint32_t src_w, std::uint32_t src_h,
                                                            const std::string& aspect, std::uint32_t max_h) {
    std::uint32_t ow, oh;
    auto [aw, ah] = parse_aspect_ratio(aspect);
    if (aspect == "original") {
        ow = src_w & ~1u;
        oh = src_h & ~1u;
    } else {
        double ratio = static_cast<double>(aw) / ah;
        oh = src_h & ~1u;
        ow = even_u32(oh * ratio);
        if (src_w < ow) {
            ow = src_w & ~1u;
            oh = even_u32(ow / ratio);
        }
    }
    // The height asked for is the output's, smaller or larger than the source's.
    if (max_h != 0 && max_h != oh) {
        double w = aw, h = ah;
        if (!(w > 0) || !(h > 0)) {
            w = std::max<std::uint32_t>(src_w, 1);
            h = std::max<std::uint32_t>(src_h, 1);
        }
        std::uint32_t hp = max_h & ~1u;
        ow = std::max<std::uint32_t>(2, even_u32(hp * w / h));
        oh = std::max<std::uint32_t>(2, hp);
    }
    return {std::max<std::uint32_t>(ow, 2), std::max<std::uint32_t>(oh, 2)};
}

Result<std::string> claim_output_name(const std::string& folder, const std::string& base) {
    for (int i = 0; i < 10000; ++i) {
        std::string name = i == 0 ? base + ".mp4" : fmt::format("{}_{}.mp4", base, i);
        fs::path p = fs::path(folder) / name;
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return p.string();
        }
        if (errno != EEXIST) return fail("Create {}: {}", p.string(), std::strerror(errno));
    }
    return fail("no free output name for {} in {}", base, folder);
}

std::string effects_path_for_log(const std::string& log_path) {
    if (log_path.empty()) return {};  // no log: the defaults, never a file of the working folder
    fs::path p(log_path);
    return p.replace_extension("effects.json").string();
}

double fallback_average_zoom(const std::vector<compositing::CameraFrame>& path) {
    double sum = 0;
    for (const auto& f : path) sum += f.zoom;
    const double mean = path.empty() ? 1.0 : sum / static_cast<double>(path.size());
    return std::isfinite(mean) ? std::max(mean, 1.0) : 1.0;
}

Result<void> render_fallback_crop(const std::string& ffmpeg, const std::string& video_path,
                                  const std::vector<compositing::CameraFrame>& path, std::uint32_t src_w,
                                  std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h,
                                  std::optional<double> trim_start, std::optional<double> trim_end,
                                  const std::string& output, const ExportContext* context) {
    const ContextOrCall ctx(context);
    if (ctx->cancelled()) return fail("cancelled");
    auto input = media_io::ffmpeg_input_arg(video_path);
    if (!input) return std::unexpected(input.error());
    const double zoom = fallback_average_zoom(path);
    logger()->info("[AutoZoom] Smart fallback (avg_zoom={:.2f})", zoom);
    std::string filter = compositing::build_crop_filter(path, src_w, src_h, out_w, out_h, zoom);
    // The film is BT.709 limited range 4:2:0 like the normal export's: the recording's
    // pixels are converted from what its own tags say (BT.601 limited by default, BT.709
    // full range with the full-colour option), not merely relabelled.
    constexpr std::string_view kToExportColours =
        ",scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_int,format=yuv420p";
    std::optional<std::string> script;
    std::vector<std::string> args = {"-nostdin", "-y"};
    if (trim_start) args.insert(args.end(), {"-ss", fmt3(*trim_start)});
    if (trim_end) args.insert(args.end(), {"-to", fmt3(*trim_end)});
    args.insert(args.end(), {"-i", *input});
    if (filter.rfind("SCRIPT:", 0) == 0) {
        script = filter.substr(7);
        logger()->info("[AutoZoom] Using -filter_script:v {}", *script);
        std::ofstream more(*script, std::ios::binary | std::ios::app);
        more << kToExportColours;
        more.close();
        if (!more) {
            std::error_code ec;
            fs::remove(*script, ec);
            return fail("the crop's filter script could not be written");
        }
        args.insert(args.end(), {"-filter_script:v", *script});
    } else {
        args.insert(args.end(), {"-vf", filter + std::string(kToExportColours)});
    }
    for (auto& a : export_encoder_args(ctx->encoder)) args.push_back(a);
    args.insert(args.end(), {"-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
                             "bt709", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                             "file:" + fs::absolute(output).string()});
    double total = (trim_end.value_or(0) - trim_start.value_or(0));
    auto r = run_ffmpeg_with_progress(ffmpeg, args, total > 0 ? total : 0, std::string(18, ' ') + "...",
                                      FfmpegProgressStyle{100.0, true}, &*ctx);
    if (script) {
        std::error_code ec;
        fs::remove(*script, ec);
    }
    return r;
}

Result<void> export_audio_only(const std::string& ffmpeg, const std::string& output, std::uint32_t out_w,
                               std::uint32_t out_h, std::optional<double> trim_start, std::optional<double> trim_end,
                               std::uint64_t duration_ms, std::uint32_t fps, const ExportContext* context) {
    const double len = audio_only_length(trim_start, trim_end, duration_ms);
    std::uint32_t w = std::min<std::uint32_t>(out_w, 640) & ~1u;
    if (w < 2) w = 2;
    std::uint32_t h = std::max<std::uint32_t>(2, even_u32(static_cast<double>(out_h) * w / std::max<std::uint32_t>(out_w, 1)));
    logger()->info("[AutoZoom] sound-only export: a black {}x{} picture of {:.1f}s stands in; no frames are drawn", w, h, len);
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                     fmt::format("color=c=black:s={}x{}:r={}:d={:.3f}", w, h, std::max<std::uint32_t>(fps, 1), len),
                                     "-c:v", "libx264", "-preset", "ultrafast", "-tune", "stillimage", "-pix_fmt", "yuv420p",
                                     "file:" + fs::absolute(output).string()};
    auto r = run_ffmpeg_with_progress(ffmpeg, args, len, steps::kHighlights, {}, context);
    if (!r && r.error().message.starts_with("Spawn: ")) return fail("ffmpeg spawn: {}", r.error().message.substr(7));
    if (!r) return fail("audio stand-in failed: {}", r.error().message);
    return {};
}

double audio_only_length(std::optional<double> trim_start, std::optional<double> trim_end, std::uint64_t duration_ms) {
    const double total = static_cast<double>(duration_ms) / 1000.0;
    const double start = trim_start ? std::max(*trim_start, 0.0) : 0.0;
    const double end = trim_end && !std::isnan(*trim_end) ? std::min(total, *trim_end) : total;
    return std::max(end - start, 0.1);
}

namespace {

// The user's highlights whose span reaches within a second of the trim window.
UserHighlights highlights_in_window(const SegmentParams& sp) {
    UserHighlights hl;
    double start = sp.trim_start.value_or(0), end = sp.trim_end.value_or(std::numeric_limits<double>::max());
    const auto& in = sp.highlights;
    for (std::size_t i = 0; i < in.size(); ++i) {
        double t = in.times_ms[i] / 1000.0, d = in.duration_at(i);
        if (!(t + d / 2 >= start - 1 && end + 1 >= t - d / 2)) continue;
        hl.times_ms.push_back(in.times_ms[i]);
        hl.focus.push_back(in.focus_at(i));
        hl.durations.push_back(d);
        hl.slow_motions.push_back(in.slow_at(i));
        hl.zooms.push_back(in.zoom_at(i));
        hl.eases.push_back(in.ease_at(i));
        hl.anchor_start.push_back(in.anchor_at(i));
        hl.follow_clicks.push_back(in.follow_at(i));
        hl.focus_sets.push_back(in.focus_set_at(i));
    }
    if (in.size() > 0)
        logger()->info("[AutoZoom] Highlights filtered: {}/{} within trim [{:.1f}s, {:.1f}s]", hl.size(), in.size(), start,
                       sp.trim_end.value_or(-1));
    return hl;
}

// The speed ranges clipped to the trim window and the source, sorted by start; ranges
// under 0.1 s or at speed 1 dropped.
std::vector<SpeedRange> speed_ranges_in_window(const SegmentParams& sp, std::optional<double> src_duration) {
    std::vector<SpeedRange> ranges;
    if (sp.speed_ranges.empty()) return ranges;
    double start = sp.trim_start.value_or(0);
    double end = std::min(sp.trim_end.value_or(std::numeric_limits<double>::max()),
                          src_duration && std::isfinite(*src_duration) ? *src_duration : std::numeric_limits<double>::max());
    for (auto r : sp.speed_ranges) {
        r.start = std::max(r.start, start);
        r.end = std::min(r.end, end);
        if (!(r.end - r.start >= 0.1)) continue;
        r.speed = std::clamp(r.speed, 0.25, 10.0);
        if (!(std::abs(r.speed - 1) > 0.01)) continue;
        ranges.push_back(r);
    }
    std::stable_sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.start < b.start; });
    if (!ranges.empty()) {
        std::string list;
        for (const auto& r : ranges) list += fmt::format("{}({:.3f}..{:.3f} x{})", list.empty() ? "" : ", ", r.start, r.end, r.speed);
        logger()->info("[AutoZoom] Speed ranges (clamped to trim window): [{}]", list);
    }
    return ranges;
}

// The user's highlights replace the log's own: one "highlight" event each, at its focus
// (the frame's centre for one given without a focus), in time order with the rest.
void put_user_highlights(std::vector<MouseEvent>& events, const UserHighlights& hl, std::size_t focus_given,
                         std::uint32_t sw, std::uint32_t sh) {
    logger()->info("[AutoZoom] Applying {} user-defined highlights (overriding algorithmic ones)", hl.size());
    for (std::size_t i = 0; i < hl.size(); ++i)
        logger()->info("[AutoZoom]   highlight#{} t={:.1f}s zoom={} dur={}", i, hl.times_ms[i] / 1000.0, hl.zoom_at(i),
                       hl.duration_at(i));
    drop_highlight_events(events);
    auto to_i32 = [](double v) -> std::int32_t {
        if (!std::isfinite(v)) return 0;
        return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
    };
    for (std::size_t i = 0; i < hl.size(); ++i) {
        MouseEvent e;
        e.type = "highlight";
        e.t = hl.times_ms[i];
        auto [fx, fy] = hl.focus_at(i);
        e.x = i < focus_given ? to_i32(fx * sw) : static_cast<std::int32_t>(sw / 2);
        e.y = i < focus_given ? to_i32(fy * sh) : static_cast<std::int32_t>(sh / 2);
        if (hl.focus_set_at(i)) e.label = "focus";
        e.draw_x = hl.zoom_at(i);
        e.draw_y = hl.duration_at(i);
        e.draw_weight = 1.0;
        events.push_back(std::move(e));
    }
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.t < b.t; });
}

// The cursor effects: the snapshot beside the log (else the defaults), switched off when
// the user turned them off, replaced by the settings' override when there is one.
input::EffectsConfig segment_effects(const SegmentParams& sp, const ExportContext& ctx) {
    input::EffectsConfig effects;
    std::error_code ec;
    const std::string fx_path = effects_path_for_log(sp.mouse_log_path);
    if (fx_path.empty() || !fs::exists(fx_path, ec)) {
        logger()->info("[AutoZoom] No effects config found at {}, using defaults", fx_path);
    } else {
        std::ifstream in(fx_path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        Result<input::EffectsConfig> parsed = fail("Read effects: {}: cannot be read", fx_path);
        if (in) {
            parsed = input::read_effects_config(ss.str());
            if (!parsed) parsed = fail("Parse effects: {}", parsed.error().message);
        }
        if (parsed) {
            effects = *parsed;
            logger()->info("[AutoZoom] Loaded effects config from {}: {}", fx_path, input::effects_config_text(effects));
        } else logger()->warn("[AutoZoom] Failed to load effects config: {}, using defaults", parsed.error().message);
    }
    if (sp.cursor_effects && !*sp.cursor_effects) {
        effects.highlight.enabled = effects.click.enabled = effects.trail.enabled = false;
        logger()->info("[AutoZoom] Cursor effects disabled by user");
    }
    if (const auto& settings = ctx.settings; settings->effects_override) {
        logger()->info("[AutoZoom] Using effects override from Zivizavuz Ozevev UI");
        // The page's choices replace the effects; whether the picture holds the system
        // cursor is a fact of the recording, kept unless the page says otherwise.
        const auto baked = effects.cursor_baked;
        effects = *settings->effects_override;
        if (!effects.cursor_baked) effects.cursor_baked = baked;
    }
    return effects;
}

// What the renderer was handed for the cursor, for reading a log of a film whose cursor
// looks wrong.
void log_cursor_arrival(const std::optional<CursorCompositing>& cursor) {
    if (cursor)
        logger()->info("[Cursor] handed to the renderer: draw={} events={} cursors={} scale={:.2f}", cursor->draw_cursor,
                       cursor->events.size(), cursor->sprites.size(), cursor->cursor_scale);
    else
        logger()->info("[Cursor] handed to the renderer: none (no cursor drawn)");
}

// The file whose sound the segment carries: the recording's separate system and
// microphone tracks remixed, then synthesised click sounds; each step that fails leaves
// the sound it had. Working files go into `temps`.
std::string segment_sound_source(const ExportContext& ctx, const std::string& ffmpeg, const std::string& video,
                                 const std::vector<MouseEvent>& events, const std::string& prefix, TempFileGuard& temps) {
    std::string audio_source = video;
    const auto& st = ctx.settings;
    auto take = [&](const auto& mixed) {
        audio_source = mixed.output.string();
        temps.add(mixed.output.string());
        for (auto& t : mixed.temp_files) temps.add(t.string());
    };
    const auto sys = st->track_sys_volume_pct, mic = st->track_mic_volume_pct;
    if (sys != kUnsetPct || mic != kUnsetPct) {
        auto mixed = compositing::mix_audio_tracks(ffmpeg, video, sys == kUnsetPct ? 1.0 : sys / 100.0,
                                                   mic == kUnsetPct ? 1.0 : mic / 100.0, prefix);
        if (mixed) take(*mixed);
    }
    const auto style = static_cast<std::uint8_t>(st->click_sound & 0xFF);
    // Muting the original alone still makes the track (style 0: the clicks without sound).
    if (style != 0 || st->mute_original) {
        std::vector<compositing::ClickEvent> clicks;
        for (const auto& e : events)
            if (e.type != "highlight") clicks.push_back({e.type, e.t});
        auto mixed = compositing::mix_click_sounds(ffmpeg, audio_source, clicks, style, st->click_sound_volume_pct / 100.0,
                                                   st->mute_original, prefix);
        if (mixed) take(*mixed);
    }
    return audio_source;
}

// The render step's inputs: the segment's picture from its camera path, through the frame
// pipeline (or the black stand-in of an audio-only recording).
struct PictureJob {
    const SegmentParams& sp;
    const std::string& ffmpeg;
    const std::string& output;
    const CameraPath& path;
    std::size_t first, end;  // the segment's slice of the path
    std::uint32_t sw, sh, ow, oh;
    std::uint32_t src_fps_rounded;
    double path_fps;
    std::uint64_t duration_ms;
    bool smart;
    const UserHighlights& hl;
    std::vector<MouseEvent>& events;  // the segment's own, handed on to the frame pipeline
    const TimingPlan& plan;
    std::optional<CursorCompositing> cursor = std::nullopt;
    std::shared_ptr<EarlyChild> early_decoder = nullptr;
    std::shared_ptr<EarlyChild> early_encoder = nullptr;
    const ExportContext* ctx = nullptr;
    // Where the picture is read from and to on the file's own clock (the trim's own times
    // when unset): the cut keeps its frames from the first at or after its start.
    std::optional<double> seek_start = std::nullopt, seek_end = std::nullopt;
};
struct PictureOutcome {
    Result<void> rendered;
    // The smart pipeline failed and the fallback crop made the whole segment (its sound
    // included) at the output.
    bool delivered = false;
    std::optional<std::string> warning;  // what the person gets less of, when delivered
};

// After a failed render: the refusal to give when the output's disk has too little room
// for the segment (the partial output still there counts as room: it goes). A plain crop
// would need the same room, and fill the disk as well.
std::optional<std::string> out_of_room(const PictureJob& j) {
    const fs::path folder = fs::absolute(j.output).parent_path();
    auto free = free_bytes(folder);
    if (!free) return std::nullopt;
    std::error_code ec;
    const auto partial = fs::file_size(j.output, ec);
    if (!ec) *free += partial;
    const double seconds = static_cast<double>(j.end - j.first) / std::max(j.path_fps, 1.0);
    const std::uint64_t need = estimated_film_bytes(seconds, j.ow, j.oh, j.path_fps) + kExportFinishRoom;
    if (*free >= need) return std::nullopt;
    return low_disk_space_text(folder, *free, need);
}
PictureOutcome render_segment_picture(PictureJob& j) {
    const auto& sp = j.sp;
    if (sp.audio_only)
        return {export_audio_only(j.ffmpeg, j.output, j.ow, j.oh, sp.trim_start, sp.trim_end, j.duration_ms, sp.target_fps.value_or(30),
                                  j.ctx)};
    PipelineParams pp;
    pp.ffmpeg_path = j.ffmpeg;
    pp.video_path = sp.video_path;
    pp.camera_path.assign(j.path.begin() + static_cast<std::ptrdiff_t>(j.first), j.path.begin() + static_cast<std::ptrdiff_t>(j.end));
    pp.src_width = j.sw;
    pp.src_height = j.sh;
    pp.out_width = j.ow;
    pp.out_height = j.oh;
    pp.render_output_path = j.output;
    pp.src_fps_rounded = j.src_fps_rounded;
    pp.path_fps = j.path_fps;
    pp.cursor = std::move(j.cursor);
    pp.trim_start = sp.trim_start;
    pp.trim_end = sp.trim_end;
    pp.seek_start = j.seek_start;
    pp.seek_end = j.seek_end;
    pp.smart_zoom = j.smart;
    pp.target_fps = sp.target_fps;
    pp.highlights = j.hl;
    // The segment is done with its events: a long log is held once, not twice.
    pp.events = std::move(j.events);
    pp.timing = j.plan;
    pp.emit_progress = sp.emit_progress;
    pp.on_progress = sp.on_progress;
    pp.key_times = sp.key_times;
    pp.stickers = sp.stickers;
    pp.early_decoder = std::move(j.early_decoder);
    pp.early_encoder = std::move(j.early_encoder);
    pp.context = j.ctx;
    if (sp.burn_in) {
        pp.burn_in = compositing::get_burn_in_layer(*sp.burn_in, j.ffmpeg, j.ow, j.oh);
        if (pp.burn_in && !j.plan.pieces.empty())
            logger()->info("[BurnIn] this part changes speed: captions are drawn at the film's times after step 2 (part starts at {:.2f}s)", sp.film_offset);
    }
    auto rendered = render_frame_pipeline(pp);
    if (!rendered && rendered.error().message != "cancelled") {
        if (auto full = out_of_room(j)) {
            logger()->error("[AutoZoom] render failed for want of room ({}): {}", rendered.error().message, *full);
            return {fail_text(*full)};
        }
    }
    if (!rendered && j.smart && rendered.error().message != "cancelled") {
        logger()->error("[AutoZoom] ?Smart zoom SIMD pipeline failed: {}", rendered.error().message);
        std::vector<compositing::CameraFrame> slice;
        for (std::size_t i = j.first; i < j.end; ++i)
            slice.push_back({j.path[i].center_x, j.path[i].center_y, j.path[i].zoom, j.path[i].cursor_x, j.path[i].cursor_y});
        auto fb = render_fallback_crop(j.ffmpeg, sp.video_path, slice, j.sw, j.sh, j.ow, j.oh, j.seek_start ? j.seek_start : sp.trim_start,
                                       j.seek_end ? j.seek_end : sp.trim_end, j.output, j.ctx);
        if (!fb) {
            logger()->error("[AutoZoom] ?Smart fallback also failed: {}", fb.error().message);
            return {std::unexpected(fb.error())};
        }
        logger()->info("[AutoZoom] ?Smart fallback crop OK: {}", j.output);
        // The person hears that this part of the film lacks the cursor and its effects.
        return {Result<void>{}, true,
                fmt::format("{}: the frame pipeline failed ({})", kPlainCameraWarning, rendered.error().message)};
    }
    if (!rendered) logger()->error("[AutoZoom] ?SIMD pipeline failed: {}", rendered.error().message);
    return {std::move(rendered)};
}

// The segment's input log. No file, or a file that cannot be read: no events (the
// segment is rendered effects-only, as a recording without a log). A file whose bytes
// are no input log (garbage, nested too deep, not one readable event) or that is over
// the size limit is an error: rendering it without its camera would pass a damaged
// recording off as a good export. A log cut off before its first whole event (the
// recording ended as it began) reads as no events.
Result<std::vector<MouseEvent>> read_segment_log(const SegmentParams& sp) {
    std::vector<MouseEvent> events;
    std::error_code ec;
    if (sp.mouse_log_path.empty() || !fs::is_regular_file(sp.mouse_log_path, ec)) {
        logger()->info("[AutoZoom] No mouse log (FX-only mode): {}", sp.mouse_log_path);
        return events;
    }
    auto log = input::load_input_log(sp.mouse_log_path);
    if (log) return std::move(*log);
    const std::string& why = log.error().message;
    const auto size = fs::file_size(sp.mouse_log_path, ec);
    const bool too_large = !ec && size > kInputLogJsonLimits.max_bytes;
    const bool damaged = why.starts_with("Parse: ") && why.find("EOF while parsing") == std::string::npos;
    if (too_large || damaged) return fail("The input log cannot be read: {}", why);
    logger()->warn("[AutoZoom] Mouse log read failed (falling back to FX-only): {}", why);
    return events;
}

// How long the camera runs: to the log's last event, and at least over the whole recording.
std::uint64_t segment_duration_ms(const std::vector<MouseEvent>& events, const std::optional<double>& src_duration) {
    std::uint64_t duration_ms = 60000;
    if (!events.empty() && events.back().t > 16) duration_ms = events.back().t;
    else if (src_duration && std::isfinite(*src_duration) && *src_duration > 0) duration_ms = saturate_u64(std::round(*src_duration * 1000));
    // The camera must cover the whole recording even when the log ends early.
    if (src_duration && std::isfinite(*src_duration) && *src_duration > 0)
        duration_ms = std::max(duration_ms, saturate_u64(std::round(*src_duration * 1000)));
    return duration_ms;
}

// `spare`: the segment needs its events no more, the cursor takes them.
std::optional<CursorCompositing> segment_cursor(const ExportContext& ctx, const SegmentParams& sp, std::vector<MouseEvent>& events,
                                                bool spare, std::uint32_t sw, std::uint32_t sh, const input::EffectsConfig& effects) {
    CursorSetupInputs in;
    in.context = &ctx;
    in.composite_cursor = sp.composite_cursor;
    in.trim_start = sp.trim_start.value_or(0);
    in.events = &events;
    if (spare) in.spare_events = &events;
    in.video_path = sp.video_path;
    in.src_w = sw;
    in.src_h = sh;
    in.effects = effects;
    in.hidden_ranges = sp.cursor_hidden_ranges;
    in.smooth = sp.smooth_cursor.value_or(true);
    return build_cursor_compositing(in);
}

// The fallback crop's film, finished.
ZoomExportResult deliver_fallback_segment(const SegmentParams& sp, const fs::path& folder, const std::string& stem,
                                          const std::string& render_out) {
    std::error_code ec;
    if (sp.output_path && move_file(render_out, *sp.output_path)) return ZoomExportResult::ok(*sp.output_path);
    // Finished: the film takes a plain name (the partial one is for unfinished work).
    if (auto plain = claim_output_name(folder.string(), fmt::format("{}_zoom_{}", stem, unix_secs()))) {
        if (move_file(render_out, *plain)) return ZoomExportResult::ok(*plain);
        fs::remove(*plain, ec);
    }
    return ZoomExportResult::ok(render_out);
}

// The webcam drawn over the finished segment; false only when the export was cancelled
// (a webcam that fails otherwise leaves the segment as it is).
bool composite_segment_webcam(const ExportContext& ctx, const std::string& ffmpeg, const SegmentParams& sp, const std::string& target,
                              std::uint32_t sw, std::uint32_t sh, const UserHighlights& hl,
                              const std::vector<SpeedRange>& ranges) {
    auto overlay = prepare_webcam_overlay(ffmpeg, sp.video_path, sp.trim_start, sp.trim_end, sw, sh, sp.webcam, sp.offset_ms);
    if (!overlay) return true;
    auto spans = output_highlight_spans(hl, ranges, sp.trim_start);
    if (auto w = webcam_post_composite(ffmpeg, target, *overlay, spans, &ctx); !w) {
        if (w.error().message == "cancelled") return false;
        logger()->warn("[AutoZoom] Webcam post-composite failed: {}", w.error().message);
    }
    return true;
}

// The encoder started beside the probes, on the size and rate the source's index gives
// (none for an audio-only recording or an index that tells nothing).
std::shared_ptr<EarlyChild> early_segment_encoder(const ExportContext& ctx, const SegmentParams& sp, const std::string& ffmpeg,
                                                  const std::string& aspect, const std::string& render_out) {
    auto facts = sp.audio_only ? std::nullopt : media_io::quick_picture_facts(sp.video_path);
    if (!facts) return nullptr;
    const auto [gw, gh] = segment_output_size(facts->width, facts->height, aspect, sp.max_height.value_or(0));
    const auto rate = choose_output_rate(std::max<std::uint32_t>(1, round_u32(facts->fps)), sp.target_fps);
    return start_early_encoder(ffmpeg, pipeline_encoder_for(ctx.encoder), gw, gh, rate.out_fps, render_out, sp.key_times);
}

// The segment's stretch of the camera path: its trim window in path samples.
struct PathSlice {
    double seconds = 0;  // the log's length the path covers
    double path_fps = 0;
    std::size_t first = 0, end = 0;
};
PathSlice slice_of_path(std::size_t n, std::uint64_t duration_ms, const SegmentParams& sp, bool smart) {
    PathSlice s;
    s.seconds = static_cast<double>(duration_ms) / 1000.0;
    s.path_fps = n / std::max(s.seconds, 0.001);
    s.first = std::min<std::size_t>(n - 1, saturate_u64(sp.trim_start.value_or(0) * s.path_fps));
    s.end = std::min<std::size_t>(n, std::max<std::size_t>(s.first + 1, saturate_u64(sp.trim_end.value_or(s.seconds) * s.path_fps)));
    logger()->info("[AutoZoom] {} trim: path_fps={:.1f}, path_len={}, trim=[{}..{}]", smart ? "Smart" : "Non-smart", s.path_fps, n,
                   s.first, s.end);
    return s;
}

// The segment's time pieces (freezes and speed changes), re-timed in the frame loop when
// there is a picture.
TimingPlan segment_timing(const SegmentParams& sp, const UserHighlights& hl, const std::vector<SpeedRange>& ranges) {
    TimingPlan plan = build_timing_plan(sp.film_offset, sp.trim_start, hl, ranges);
    if (!time_in_loop_enabled() && !plan.pieces.empty())
        logger()->info("[AutoZoom] VELKARO_TIME_IN_LOOP=0: speed pieces still run in the frame loop");
    plan.time_in_loop = !sp.audio_only && !plan.pieces.empty();
    return plan;
}

// The source's input log, shifted by the recording's offset, with the agent's focus.
struct SegmentEvents {
    std::vector<MouseEvent> events;
    std::size_t log_event_count = 0;  // of the log itself
};
Result<SegmentEvents> read_segment_events(const SegmentParams& sp) {
    auto read = read_segment_log(sp);
    if (!read) return std::unexpected(read.error());
    SegmentEvents out{std::move(*read), 0};
    out.log_event_count = out.events.size();
    if (sp.offset_ms && *sp.offset_ms != 0) {
        logger()->info("[AutoZoom] Applying offset {}ms to {} events", *sp.offset_ms, out.events.size());
        apply_log_offset(out.events, *sp.offset_ms);
    }
    inject_agent_focus_events(out.events, sp.video_path);
    return out;
}

// The ease of each user highlight that has one, by its time.
std::map<std::uint64_t, double> highlight_eases(const UserHighlights& hl) {
    std::map<std::uint64_t, double> eases;
    for (std::size_t i = 0; i < hl.size(); ++i)
        if (hl.ease_at(i) > 0) eases[hl.times_ms[i]] = hl.ease_at(i);
    return eases;
}

// The segment mux's request: the recording's sound under the picture, the time pieces
// cut into the sound (the frame loop re-times the picture) or into both (the audio-only
// stand-in). Music and outro belong to the whole film, never to one segment.
MuxRequest segment_mux_request(const std::string& ffmpeg, const std::string& audio_source, const SegmentParams& sp,
                               const UserHighlights& hl, const std::vector<SpeedRange>& ranges, const std::string& aspect,
                               const TimingPlan& plan) {
    MuxRequest mux;
    mux.ffmpeg_path = ffmpeg;
    mux.source_video = audio_source;
    mux.segment_start = sp.trim_start;
    mux.segment_end = sp.trim_end;
    if (hl.size() > 0) mux.highlights = hl;
    if (!ranges.empty()) mux.speed_ranges = ranges;
    mux.aspect = aspect;
    mux.max_height = 0;  // rendered at the output size already
    mux.speed_in_frame_loop = plan.time_in_loop;
    return mux;
}

// The segment's edited length: its window on the source, re-timed by the plan.
double segment_sound_length(const SegmentParams& sp, const TimingPlan& plan, std::optional<double> src_duration, double d) {
    double seg_start = sp.trim_start.value_or(0);
    double seg_end = sp.trim_end.value_or(src_duration && *src_duration > 0 ? *src_duration : d);
    if (src_duration && *src_duration > 0) seg_end = std::min(seg_end, *src_duration);
    return output_time_for_source(plan.pieces, std::max(0.0, seg_end - seg_start));
}

// What the segment's last step, the mux, works on.
struct SegmentMuxStep {
    const ExportContext& ctx;
    const SegmentParams& sp;
    const std::string& ffmpeg;
    const fs::path& folder;
    const std::string& stem;
    const std::string& aspect;
    bool smart = false;
    const std::string& render_out;
    MuxRequest& mux;
    TempFileGuard& temps;
    std::future<Result<void>>& sound_job;
    const std::string& sound_path;
    std::optional<HeldStep1>& held_step1;
    std::uint32_t sw = 0, sh = 0;
    const UserHighlights& hl;
    const std::vector<SpeedRange>& ranges;
    std::optional<double> edited;
};

// Mux: the rendered picture laid under the segment's sound, then the webcam over it.
ZoomExportResult mux_segment(SegmentMuxStep m) {
    const SegmentParams& sp = m.sp;
    auto& temps = m.temps;
    auto& mux = m.mux;
    std::string target;
    if (sp.output_path) {
        target = *sp.output_path;
    } else {
        auto claimed = claim_output_name(m.folder.string(), fmt::format("{}_zoom{}_{}_{}", m.stem, m.smart ? "_smart" : "",
                                                                         aspect_tag(m.aspect), unix_secs()));
        if (!claimed) {
            temps.add(m.render_out);
            return ZoomExportResult::failed(claimed.error().message);
        }
        target = *claimed;
    }
    if (m.ctx.cancelled()) {
        temps.add(m.render_out);
        if (!sp.output_path) temps.add(target);
        return ZoomExportResult::failed("cancelled");
    }
    mux.rendered_video = m.render_out;
    mux.output_path = target;
    const PartialFile target_partial(target);
    if (m.sound_job.valid()) {
        auto sound = m.sound_job.get();
        if (sound) mux.prepared_sound = m.sound_path;
        else if (sound.error().message == "cancelled") {
            temps.add(m.render_out);
            if (!sp.output_path) temps.add(target);
            return ZoomExportResult::failed("cancelled");
        }
        else logger()->warn("[AutoZoom] Segment sound beside the frame loop failed ({}); the mux makes it", sound.error().message);
    }
    if (mux.prepared_sound && m.held_step1) mux.held_step1 = &*m.held_step1;
    else m.held_step1.reset();
    std::vector<std::string> mux_warnings;
    mux.warnings = &mux_warnings;
    auto muxed = mux_and_finish(mux);
    temps.add(m.render_out);
    if (!muxed) {
        logger()->error("[AutoZoom] Audio mux failed: {}", muxed.error().message);
        if (!sp.output_path) temps.add(target);
        return ZoomExportResult::failed(muxed.error().message);
    }
    if (!sp.audio_only && !sp.webcam.hidden && !composite_segment_webcam(m.ctx, m.ffmpeg, sp, target, m.sw, m.sh, m.hl, m.ranges)) {
        if (!sp.output_path) temps.add(target);
        return ZoomExportResult::failed("cancelled");
    }
    logger()->info("[AutoZoom] {}: {}", m.smart ? "?Smart zoom SIMD + audio OK" : "SIMD + audio OK", target);
    auto done = ZoomExportResult::ok(target);
    done.edited_length = m.edited;
    done.carries_ready_sound = mux.prepared_sound.has_value();
    done.warnings.insert(done.warnings.end(), mux_warnings.begin(), mux_warnings.end());
    return done;
}

}  // namespace

std::optional<double> planned_edited_length(const SegmentParams& sp, std::optional<double> src_duration) {
    if (!sp.trim_end) return std::nullopt;
    const TimingPlan plan = build_timing_plan(sp.film_offset, sp.trim_start, highlights_in_window(sp), speed_ranges_in_window(sp, src_duration));
    double seg_end = *sp.trim_end;
    if (src_duration && *src_duration > 0) seg_end = std::min(seg_end, *src_duration);
    return output_time_for_source(plan.pieces, std::max(0.0, seg_end - sp.trim_start.value_or(0)));
}

double segment_edited_time(const SegmentParams& sp, std::optional<double> src_duration, double t) {
    const TimingPlan plan = build_timing_plan(sp.film_offset, sp.trim_start, highlights_in_window(sp), speed_ranges_in_window(sp, src_duration));
    return output_time_for_source(plan.pieces, std::max(0.0, t - sp.trim_start.value_or(0)));
}

ZoomExportResult export_segment(const SegmentParams& sp) { return export_segment(call_context(), sp); }

ZoomExportResult export_segment(const ExportContext& ctx, const SegmentParams& sp) {
    const std::string aspect = sp.aspect.value_or("16:9");
    const double strength = sp.strength.value_or(0.7);
    const bool smart = sp.smart_zoom.value_or(false);
    logger()->info("[AutoZoom] Processing: {}, aspect={}, strength={}, max_h={}, smart={}", sp.video_path, aspect, strength,
                   sp.max_height.value_or(0), smart);
    auto ffmpeg_found = media_io::find_ffmpeg();
    if (!ffmpeg_found) return ZoomExportResult::failed("FFmpeg not found");
    const std::string ffmpeg = *ffmpeg_found;
    if (!media_io::checked_media_path(sp.video_path)) return ZoomExportResult::failed("Can't read video info");
    // A recording cut short promises more than it holds: exporting it would "succeed" short.
    if (auto whole = media_io::check_media_complete(sp.video_path); !whole) return ZoomExportResult::failed(whole.error().message);
    // The picture's decoder starts now, beside the probes below; the frame pipeline takes
    // it when its arguments turn out as guessed here.
    auto early_decoder = sp.audio_only ? nullptr : start_early_decoder(ffmpeg, sp.video_path, sp.trim_start, sp.trim_end);
    // So does the compositor choice's look for a GPU (made once per process).
    const auto gpu_look = sp.audio_only ? std::future<void>{} : look_for_export_gpu_ahead();
    // The working picture is named now, so that its encoder too can start beside the
    // probes, on the size and rate the source's index gives.
    TempFileGuard temps;
    // The working files go where the part is asked for (the export's working folder), else
    // beside the recording.
    const fs::path folder = fs::absolute(sp.output_path ? fs::path(*sp.output_path) : fs::path(sp.video_path)).parent_path();
    const std::string stem = video_file_stem(sp.video_path);
    // The intermediate picture has a partial name, and every file written here is listed
    // while it is written: a run killed mid-way leaves nothing the next start keeps.
    auto render_out = claim_output_name(folder.string(), fmt::format("{}_zoom_{}.partial", stem, unix_secs()));
    if (!render_out) return ZoomExportResult::failed(render_out.error().message);
    const PartialFile render_partial(*render_out);
    // Until the render is under way, a return takes the name with it.
    struct UnusedName {
        const std::string& path;
        bool armed = true;
        ~UnusedName() {
            if (armed) remove_temp_files({path});
        }
    } unused_render{*render_out};
    std::shared_ptr<EarlyChild> early_encoder = early_segment_encoder(ctx, sp, ffmpeg, aspect, *render_out);

    // Input log.
    auto read = read_segment_events(sp);
    if (!read) return ZoomExportResult::failed(read.error().message);
    std::vector<MouseEvent> events = std::move(read->events);
    const std::size_t log_event_count = read->log_event_count;

    const UserHighlights hl = highlights_in_window(sp);
    const auto source = media_io::media_facts(ffmpeg, sp.video_path);
    const auto source_info = video_info(source);
    if (!source_info && !sp.audio_only) return ZoomExportResult::failed("Can't read video info");
    const std::optional<double> src_duration = media_io::duration_seconds(source);
    const std::vector<SpeedRange> ranges = speed_ranges_in_window(sp, src_duration);
    VideoInfo vi = source_info.value_or(VideoInfo{1280, 720, 30.0});
    const std::uint32_t sw = vi.width, sh = vi.height;
    const double src_fps = vi.fps;
    const std::uint32_t src_fps_rounded = std::max<std::uint32_t>(1, round_u32(src_fps));
    logger()->info("[AutoZoom] Detected source fps: {:.2f} ?{}", src_fps, src_fps_rounded);

    const std::map<std::uint64_t, double> eases = highlight_eases(hl);
    if (hl.size() == 0) {
        if (events.empty()) logger()->warn("[AutoZoom] No mouse log and no highlights set ?exporting without highlight FX");
    } else {
        put_user_highlights(events, hl, sp.highlights.focus.size(), sw, sh);
    }
    const input::EffectsConfig effects = segment_effects(sp, ctx);

    auto [ow, oh] = segment_output_size(sw, sh, aspect, sp.max_height.value_or(0));
    const std::uint64_t duration_ms = segment_duration_ms(events, src_duration);
    const bool external_telemetry = input::input_log_kind(sp.mouse_log_path) == input::InputLogKind::GameTelemetry;
    const bool has_deadzone = !external_telemetry && std::any_of(events.begin(), events.end(), [](auto& e) { return e.cam_x.has_value(); });
    if (const auto max_h = sp.max_height.value_or(0); max_h != 0 && max_h != segment_output_size(sw, sh, aspect, 0).second)
        logger()->info("[AutoZoom] Applied max_h={} downscale     {}x{}", max_h, ow, oh);
    const auto clicks = std::count_if(events.begin(), events.end(), [](auto& e) { return e.type == "click" || e.type == "rclick"; });
    logger()->info("[AutoZoom] Src: {}x{}, Out: {}x{} ({}), {} clicks", sw, sh, ow, oh, aspect, clicks);
    logger()->info("[AutoZoom] Path select: external_telemetry={}, has_deadzone={}, smart={}", external_telemetry, has_deadzone,
                   smart);

    // Camera path.
    const CameraChoiceInputs cam{&events, sw, sh, ow, oh, duration_ms, src_fps, strength, smart, hl.size(), log_event_count,
                                 &eases, has_deadzone, ffmpeg, src_duration, &ctx};
    auto choice = choose_segment_camera(sp, cam);
    // A cancel while the camera was planned ends the segment here (the path may be empty).
    if (ctx.cancelled()) return ZoomExportResult::failed("cancelled");
    if (choice.path.empty()) return ZoomExportResult::failed("the camera path came out empty");
    CameraPath path = std::move(choice.path);
    ow = choice.out_w;
    oh = choice.out_h;
    logger()->info("[AutoZoom] Starting SIMD pipeline render");

    // The clicks' sound first: after it only the cursor, and the frame pipeline's
    // highlights when there are any, read the events.
    const std::string audio_source =
        segment_sound_source(ctx, ffmpeg, sp.video_path, events, (folder / fs::path(*render_out).stem()).string(), temps);

    // Cursor. Without highlights the frame pipeline reads no events: the cursor takes
    // them instead of a copy.
    std::optional<CursorCompositing> cursor = segment_cursor(ctx, sp, events, hl.size() == 0, sw, sh, effects);

    // Render: from here every way out deals with the working picture.
    unused_render.armed = false;

    const PathSlice slice = slice_of_path(path.size(), duration_ms, sp, smart);
    const double d = slice.seconds, path_fps = slice.path_fps;
    const std::size_t first = slice.first, end = slice.end;
    const TimingPlan plan = segment_timing(sp, hl, ranges);

    MuxRequest mux = segment_mux_request(ffmpeg, audio_source, sp, hl, ranges, aspect, plan);
    mux.context = &ctx;
    if (source_info) mux.source_fps = src_fps;

    // The sound of Steps 1 and 2 is made while the frames render; the mux then copies it.
    std::optional<double> edited;
    const std::string sound_path = (folder / temp_file_name("segsound", ".m4a")).string();
    temps.add(sound_path);
    const PartialFile sound_partial(sound_path);
    std::future<Result<void>> sound_job;
    {
        const double length = segment_sound_length(sp, plan, src_duration, d);
        if (sp.trim_end) edited = length;
        if (!sp.audio_only && length > 0)
            sound_job = std::async(std::launch::async, [mux, sound_path, length, ready = sp.on_sound_ready]() -> Result<void> {
                auto made = prepare_segment_sound(mux, sound_path, length);
                if (made && ready) ready(sound_path, length);
                return made;
            });
    }
    struct JoinSound {
        std::future<Result<void>>& f;
        ~JoinSound() {
            if (f.valid()) f.wait();
        }
    } join_sound{sound_job};
    // The mux's copy of that sound under the picture starts now, to be loaded by the time
    // the picture is done; it opens neither file before the mux releases it.
    std::optional<HeldStep1> held_step1;
    std::optional<PartialFile> held_partial;
    if (sound_job.valid()) {
        if (auto working = claim_output_name(folder.string(), fmt::format("{}_zoom_{}_mux.partial", stem, unix_secs()))) {
            temps.add(*working);
            held_partial.emplace(*working);
            held_step1 = hold_step1(ffmpeg, *render_out, sound_path, *working);
        }
    }

    logger()->info(smart ? "[AutoZoom] Smart mode ?SIMD pipeline (dynamic zoom)" : "[AutoZoom] Non-smart mode ?SIMD pipeline (unified)");
    PictureJob job{sp, ffmpeg, *render_out, path, first, end, sw, sh, ow, oh, src_fps_rounded, path_fps, duration_ms, smart, hl, events, plan};
    log_cursor_arrival(cursor);
    job.cursor = std::move(cursor);
    job.early_decoder = std::move(early_decoder);
    job.early_encoder = std::move(early_encoder);
    job.ctx = &ctx;
    if (source_info && !sp.audio_only) {
        // The seek's instant is on the file's clock, which starts with its earlier stream.
        const double lead = media_io::sound_lead(source);
        const auto seek = [&](std::optional<double> t) -> std::optional<double> {
            if (!t) return std::nullopt;
            const double at = media_io::picture_seek_at(lead, *t, src_fps);
            return at != *t ? std::optional<double>(at) : std::nullopt;
        };
        job.seek_start = seek(sp.trim_start);
        job.seek_end = seek(sp.trim_end);
    }
    auto picture = render_segment_picture(job);
    if (picture.delivered) {
        // The fallback crop carries its own sound: the segment is done without the mux.
        auto delivered = deliver_fallback_segment(sp, folder, stem, *render_out);
        if (picture.warning) delivered.warnings.push_back(*picture.warning);
        return delivered;
    }
    if (!picture.rendered) {
        temps.add(*render_out);
        return ZoomExportResult::failed(picture.rendered.error().message);
    }

    // Mux.
    return mux_segment({ctx, sp, ffmpeg, folder, stem, aspect, smart, *render_out, mux, temps, sound_job, sound_path, held_step1, sw, sh,
                        hl, ranges, edited});
}

}  // namespace velkaro::exporting
