// The editor's camera preview: the camera path the export would follow, read from the
// request and returned as JSON.
#include "export/previews/zoom_preview.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include <sys/stat.h>

#include <fmt/format.h>

#include "camera/agent_focus.h"
#include "camera/content_probe.h"
#include "camera/typing_probe.h"
#include "camera/deadzone.h"
#include "input/input_log_reader.h"
#include "camera/export_inputs.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/render/cursor_log.h"
#include "export/render/frame_geometry.h"
#include "export/segment/segment.h"
#include "input/mouse_event.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "input/input_log_files.h"
#include "util/log.h"
#include "util/record_reader.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

std::optional<double> guide_aspect(const std::optional<std::string>& g) {
    if (!g) return std::nullopt;
    if (*g == "4:3") return 4.0 / 3.0;
    if (*g == "1:1") return 1.0;
    if (*g == "16:9") return 16.0 / 9.0;
    return std::nullopt;
}

std::string find_log(const ZoomPreviewRequest& rq) {
    std::string L = rq.mouse_log_path;
    if (L.empty()) {
        if (auto pending = pending_zoom(); !pending) {
            logger()->info("[PreviewAutoZoom] super::PENDING_ZOOM is empty");
        } else if (pending->video_path == rq.input_path) {
            L = pending->log_path;
            logger()->info("[PreviewAutoZoom] Matched super::PENDING_ZOOM, using log_path: {}", L);
        } else {
            logger()->info("[PreviewAutoZoom] super::PENDING_ZOOM mismatch: vid_p={} != input_path={}", pending->video_path, rq.input_path);
        }
    }
    std::error_code ec;
    if (!L.empty() && fs::exists(L, ec)) return L;
    if (const auto log = locate_input_log_told(rq.input_path, "[PreviewAutoZoom]")) {
        logger()->info("[PreviewAutoZoom] Auto-detected log_path: {}", log.path.string());
        return log.path.string();
    }
    return L;
}
}  // namespace

Result<std::string> zoom_preview_text(const ZoomPreview& p) {
    // Written straight into its text: the path of a long recording has a frame per 1/60 s
    // (72,000 for 20 minutes), several times its text's size as a tree of JSON objects.
    std::string out;
    out.reserve(64 + p.frames.size() * 96);
    auto num = std::back_inserter(out);
    fmt::format_to(num, R"({{"src_w":{},"src_h":{},"frames":[)", p.src_w, p.src_h);
    bool first = true;
    for (const auto& f : p.frames) {
        for (double v : {f.center_x, f.center_y, f.zoom, f.cursor_x, f.cursor_y})
            if (!std::isfinite(v)) return fail_text("the camera path holds a number that is not finite");
        fmt::format_to(num, R"({}{{"cx":{},"cy":{},"zoom":{},"cursor_x":{},"cursor_y":{}}})", first ? "" : ",", f.center_x,
                       f.center_y, f.zoom, f.cursor_x, f.cursor_y);
        first = false;
    }
    if (!std::isfinite(p.fps)) return fail_text("the camera path's frame rate is not finite");
    fmt::format_to(num, R"(],"fps":{}}})", p.fps);
    return out;
}

namespace {

Result<ZoomPreview> plan_zoom_preview(const ZoomPreviewRequest& rq, const std::string& L) {
    const double Z = rq.zoom_strength ? 1 + 2.2 * *rq.zoom_strength : 2.54;
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail("FFmpeg not found");
    std::vector<MouseEvent> events;
    std::error_code ec;
    if (!L.empty() && fs::exists(L, ec))
        if (auto loaded = input::load_input_log(L)) events = *loaded;
    if (rq.offset_ms && *rq.offset_ms != 0) apply_log_offset(events, *rq.offset_ms);
    inject_agent_focus_events(events, rq.input_path);
    const auto source = media_io::media_facts(*ffmpeg, rq.input_path);
    auto info = video_info(source);
    if (!info) return fail("Can't read video info");
    const std::uint32_t W = info->width, H = info->height;
    const double src_fps = info->fps;

    if (rq.user_highlights) {
        drop_highlight_events(events);
        for (std::size_t i = 0; i < rq.user_highlights->size(); ++i) {
            MouseEvent e;
            e.type = "highlight";
            e.t = (*rq.user_highlights)[i];
            e.key_class = 99;
            if (i < rq.user_focus.size()) {
                auto px = [](double v) {
                    if (std::isnan(v)) return 0;
                    return static_cast<int>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
                };
                e.x = px(rq.user_focus[i].first * W);
                e.y = px(rq.user_focus[i].second * H);
            } else {
                e.x = static_cast<int>(W / 2);
                e.y = static_cast<int>(H / 2);
            }
            if (i < rq.user_focus_sets.size() && rq.user_focus_sets[i]) e.label = "focus";
            e.draw_x = i < rq.user_zooms.size() ? rq.user_zooms[i] : 2.0;
            e.draw_y = i < rq.user_durations.size() ? rq.user_durations[i] : 1.0;
            e.draw_weight = 1.0;
            events.push_back(std::move(e));
        }
        std::stable_sort(events.begin(), events.end(), [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; });
    }

    // Sizes of the output aspect inside the source.
    const std::string aspect = rq.output_aspect.value_or("16:9");
    auto [a, b] = parse_aspect_ratio(aspect);
    std::uint32_t w = 0, h = 0;
    if (aspect == "original") {
        w = W & ~1u;
        h = H & ~1u;
    } else {
        const double r = static_cast<double>(a) / b;
        h = H & ~1u;
        w = even_down(std::round(h * r));
        if (w > W) {
            w = W & ~1u;
            h = even_down(std::round(w / r));
        }
    }
    // The camera covers the whole recording, also after the last input event.
    std::uint64_t P = 10000;
    if (auto d = media_io::duration_seconds(source); d && std::isfinite(*d) && *d > 0) P = saturate_u64(std::round(*d * 1000));
    if (!events.empty() && events.back().t > 16) P = std::max<std::uint64_t>(P, events.back().t);
    // As in the export: a log of this program's own recorder never drives the dead-zone
    // camera, whatever its events carry.
    const bool own_log = input::input_log_kind(L) == input::InputLogKind::GameTelemetry;
    const bool deadzone = !own_log && std::any_of(events.begin(), events.end(), [](const MouseEvent& e) { return e.cam_x.has_value(); });
    double ra = a, rb = b;
    if (!(ra > 0) || !(rb > 0)) {
        ra = W ? W : 1;
        rb = H ? H : 1;
    }
    const double R0 = ra / rb;
    const auto G = R0 <= 0.8 ? guide_aspect(rq.guide_panel) : std::nullopt;

    ZoomPreview out;
    out.src_w = W;
    out.src_h = H;
    if (rq.smart_zoom) {
        std::uint32_t hv = H & ~1u, wv = even_down(std::trunc(hv * R0));
        if (wv > W) {
            wv = W & ~1u;
            hv = even_down(std::trunc(wv / R0));
        }
        if (G && std::isfinite(*G) && *G > 0) hv = std::max<std::uint32_t>(2, 2 * static_cast<std::uint32_t>(std::round(wv / *G * 0.5)));
        // As in the export: a recording much wider than the film is planned in its card's shape.
        else if (letterboxed(W, H, wv, hv, rq.portrait_fill, rq.canvas_mode))
            hv = std::max<std::uint32_t>(2, 2 * static_cast<std::uint32_t>(std::round(wv / letterbox_card_aspect(wv, hv) * 0.5)));
        if (rq.game_camera) {
            GameFillMode mode = (rq.canvas_mode || rq.portrait_fill || G) ? GameFillMode::None
                                : (static_cast<double>(W) / H) * 0.95 > static_cast<double>(wv) / hv ? GameFillMode::Search
                                                                                                    : GameFillMode::None;
            out.frames = compute_game_camera_path(events, W, H, wv, hv, 60, P, true, mode);
        } else {
            SmartZoomOptions o;
            o.intensity = Z;
            o.escape_distance = rq.smart_escape_distance.value_or(500);
            o.deadzone_radius = rq.smart_deadzone_radius.value_or(750);
            o.content_probe = make_content_probe(*ffmpeg, rq.input_path, W);
            o.typing_probe = make_typing_probe(*ffmpeg, rq.input_path, W, H);
            std::map<std::uint64_t, double> eases;
            if (rq.user_highlights)
                for (std::size_t i = 0; i < rq.user_highlights->size() && i < rq.user_eases.size(); ++i)
                    if (rq.user_eases[i] > 0) eases[(*rq.user_highlights)[i]] = rq.user_eases[i];
            o.highlight_eases = std::move(eases);
            out.frames = compute_smart_zoom_path(events, W, H, wv, hv, 60, P, o);
        }
    } else if (events.empty()) {
        std::uint32_t vw = w, vh = h;
        GameFillMode mode;
        if (G) {
            vh = std::max<std::uint32_t>(2, 2 * static_cast<std::uint32_t>(std::round(vw / *G * 0.5)));
            mode = GameFillMode::None;
        } else {
            mode = (rq.portrait_fill || rq.canvas_mode) ? GameFillMode::None
                   : (static_cast<double>(W) / H) * 0.95 > static_cast<double>(vw) / vh ? GameFillMode::Plain
                                                                                      : GameFillMode::None;
        }
        out.frames = compute_game_camera_path(events, W, H, vw, vh, 60, P, false, mode);
    } else if (deadzone) {
        const auto state = check_deadzone_state();
        const DeadzoneView view = derive_deadzone_view(W, H, G ? *G : R0, state ? state->zoom_level : 2.5);
        const std::uint64_t n = saturate_u64(std::trunc(P * src_fps / 1000.0));
        out.frames = compute_deadzone_path(events, W, H, view.view_w, view.view_h, src_fps, n, view.zoom);
        out.fps = src_fps;
    } else {
        logger()->info("[AutoZoom] Auto-zoom disabled by user (static camera path)");
        out.frames = static_camera_path(std::max<std::uint64_t>(1, frame_count_for(P, 60)), W, H);
    }
    if (out.frames.empty()) {
        logger()->warn("[AutoZoom] {}: camera path came out empty — using a static full-frame camera", "preview");
        out.frames.push_back({W / 2.0, H / 2.0, 1.0, W / 2.0, H / 2.0});
    }
    logger()->info("[AutoZoom] Generated preview path: {} frames @ {:.1f}fps = {:.2f}s covered (last event at {:.2f}s)",
                   out.frames.size(), out.fps, out.frames.size() / out.fps, P / 1000.0);
    return out;
}

// A file's size and modification time (ns), or zeros when it cannot be read.
std::pair<std::uint64_t, std::int64_t> file_stamp(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {0, 0};
    return {static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Everything a plan is made from: the request with the log it resolved to, and the
// versions of the files it reads (the recording, whose pictures the probes look at, its
// log, the agents' focus beside it) and of the dead-zone camera's settings.
std::string plan_inputs(const ZoomPreviewRequest& rq, const std::string& log) {
    Json focus = Json::array();
    for (const auto& [x, y] : rq.user_focus) focus.push_back({x, y});
    const auto deadzone = check_deadzone_state();
    const Json key = {rq.input_path, file_stamp(rq.input_path), log, file_stamp(log),
                      file_stamp(make_focus_cache_path(rq.input_path)),
                      deadzone ? Json(deadzone->zoom_level) : Json(nullptr),
                      rq.output_aspect ? Json(*rq.output_aspect) : Json(nullptr),
                      rq.zoom_strength ? Json(*rq.zoom_strength) : Json(nullptr), rq.smart_zoom,
                      rq.offset_ms ? Json(*rq.offset_ms) : Json(nullptr),
                      rq.user_highlights ? Json(*rq.user_highlights) : Json(nullptr), focus, rq.user_durations,
                      rq.user_zooms, rq.user_eases, rq.user_focus_sets,
                      rq.smart_escape_distance ? Json(*rq.smart_escape_distance) : Json(nullptr),
                      rq.smart_deadzone_radius ? Json(*rq.smart_deadzone_radius) : Json(nullptr), rq.game_camera,
                      rq.portrait_fill, rq.canvas_mode, rq.guide_panel ? Json(*rq.guide_panel) : Json(nullptr)};
    return key.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The editor's last plans by their inputs: asked again for the same inputs (the
// recording's plan as its project opens, a page that loaded again), the plan is given
// at once instead of being made again. Let go with the editor (forget_zoom_previews).
constexpr std::size_t kPlansKept = 2;
std::mutex g_plans_mu;
std::deque<std::pair<std::string, std::shared_ptr<const ZoomPreview>>> g_plans;  // newest last

}  // namespace

void forget_zoom_previews() {
    std::deque<std::pair<std::string, std::shared_ptr<const ZoomPreview>>> gone;
    std::lock_guard lock(g_plans_mu);
    gone.swap(g_plans);
}

Result<std::shared_ptr<const ZoomPreview>> render_zoom_preview(const ZoomPreviewRequest& rq) {
    logger()->info("[PreviewAutoZoom] Requested video_path: {}, initial mouse_log_path: '{}'", rq.input_path, rq.mouse_log_path);
    const std::string L = find_log(rq);
    const std::string key = plan_inputs(rq, L);
    {
        std::lock_guard lock(g_plans_mu);
        for (const auto& [inputs, plan] : g_plans)
            if (inputs == key) {
                logger()->info("[AutoZoom] Preview path of the same inputs kept: {} frames", plan->frames.size());
                return plan;
            }
    }
    auto made = plan_zoom_preview(rq, L);
    if (!made) return std::unexpected(made.error());
    auto plan = std::make_shared<const ZoomPreview>(std::move(*made));
    std::lock_guard lock(g_plans_mu);
    g_plans.emplace_back(key, plan);
    while (g_plans.size() > kPlansKept) g_plans.pop_front();
    return plan;
}

Result<ZoomPreviewRequest> read_zoom_preview_request(const app::CommandContext& ctx, const Json& args) {
    using namespace export_options;
    using namespace records;
    ZoomPreviewRequest rq;
    auto input = app::arg<std::string>(ctx, args, "inputPath");
    if (!input) return std::unexpected(input.error());
    rq.input_path = *input;
    auto log = app::arg<std::string>(ctx, args, "mouseLogPath");
    if (!log) return std::unexpected(log.error());
    rq.mouse_log_path = *log;
#define VELKARO_TAKE(var, T, key, reader)                          \
    auto var = app::take_optional_argument<T>(ctx, args, key, reader); \
    if (!var) return std::unexpected(var.error());
    VELKARO_TAKE(aspect, std::string, "outputAspect", &read_text)
    VELKARO_TAKE(strength, double, "zoomStrength", &read_number)
    VELKARO_TAKE(max_height, std::uint32_t, "maxHeight", &read_u32)
    VELKARO_TAKE(smart, bool, "smartZoom", &read_flag)
    VELKARO_TAKE(offset, std::int64_t, "offsetMs", &read_i64)
    VELKARO_TAKE(highlights, std::vector<std::uint64_t>, "userHighlights", [](const Json& v) { return read_list_of(v, &read_u64); })
    VELKARO_TAKE(focus, std::vector<Point2>, "userFocus", [](const Json& v) {
        return read_list_of<Point2>(v, [](const Json& e) { return read_fixed<double, 2>(e, &read_number, "a tuple of size 2"); });
    })
    VELKARO_TAKE(durations, std::vector<double>, "userDurations", [](const Json& v) { return read_list_of(v, &read_number); })
    VELKARO_TAKE(zooms, std::vector<double>, "userZooms", [](const Json& v) { return read_list_of(v, &read_number); })
    VELKARO_TAKE(eases, std::vector<double>, "userEases", [](const Json& v) { return read_list_of(v, &read_number); })
    VELKARO_TAKE(smooth, bool, "smoothCursor", &read_flag)
    VELKARO_TAKE(escape, double, "smartEscapeDistance", &read_number)
    VELKARO_TAKE(radius, double, "smartDeadzoneRadius", &read_number)
    VELKARO_TAKE(game, bool, "gameCamera", &read_flag)
    VELKARO_TAKE(fill, bool, "portraitFill", &read_flag)
    VELKARO_TAKE(canvas, bool, "canvasMode", &read_flag)
    VELKARO_TAKE(guide, std::string, "guidePanel", &read_text)
    VELKARO_TAKE(sets, std::vector<bool>, "userFocusSets", [](const Json& v) { return read_list_of(v, &read_flag); })
#undef VELKARO_TAKE
    rq.output_aspect = *aspect;
    rq.zoom_strength = *strength;
    rq.smart_zoom = smart->value_or(false);
    rq.offset_ms = *offset;
    rq.user_highlights = *highlights;
    if (*focus)
        for (auto& f : **focus) rq.user_focus.emplace_back(f[0], f[1]);
    rq.user_durations = durations->value_or(std::vector<double>{});
    rq.user_zooms = zooms->value_or(std::vector<double>{});
    rq.user_eases = eases->value_or(std::vector<double>{});
    rq.user_focus_sets = sets->value_or(std::vector<bool>{});
    rq.smart_escape_distance = *escape;
    rq.smart_deadzone_radius = *radius;
    rq.game_camera = game->value_or(false);
    rq.portrait_fill = fill->value_or(false);
    rq.canvas_mode = canvas->value_or(false);
    rq.guide_panel = *guide;
    (void)max_height;
    (void)smooth;
    return rq;
}

}  // namespace velkaro::exporting
