// Choosing a segment's camera: click-pan, smart, dead-zone, fixed, manual keyframes or the
// game camera.
#include "export/render/camera_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "camera/content_probe.h"
#include "camera/typing_probe.h"
#include "camera/deadzone.h"
#include "camera/own_zoom.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/render/frame_geometry.h"
#include "media_io/ffmpeg_child.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::exporting {

namespace {

constexpr double kPathRate = 60.0;

// Truncation of a non-negative double to u32 (NaN and negatives 0, saturating), made even.
std::uint32_t even_trunc(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFEu;
    return static_cast<std::uint32_t>(v) & ~1u;
}

std::uint32_t at_least_2(std::uint32_t v) { return std::max<std::uint32_t>(v, 2); }

bool demo_follow_requested() {
    const char* v = std::getenv("VELKARO_DEMO_FOLLOW");
    return v != nullptr && is_valid_utf8(std::string_view(v));
}

// 2^(20u-10)/2 rising to (2-2^(10-20u))/2: the exponential ease-in-out.
double exp_in_out(double u) {
    if (u <= 0) return 0;
    if (u >= 1) return 1;
    if (u < 0.5) return std::pow(2.0, 20 * u - 10) / 2;
    return (2 - std::pow(2.0, 10 - 20 * u)) / 2;
}

CameraFrame full_frame(std::uint32_t src_w, std::uint32_t src_h) {
    const double cx = src_w / 2.0, cy = src_h / 2.0;
    return CameraFrame{cx, cy, 1.0, cx, cy};
}

}  // namespace

std::optional<double> guide_panel_aspect_for(std::uint32_t layout) {
    switch (layout) {
        case 1: return 4.0 / 3.0;
        case 2: return 1.0;
        case 3: return 16.0 / 9.0;
        default: return std::nullopt;
    }
}

std::pair<std::uint32_t, std::uint32_t> camera_view_size(std::uint32_t src_w, std::uint32_t src_h, double r,
                                                         std::uint32_t max_height) {
    // A height asked for is the film's height, above the source's as well: the vertical
    // preset of a 1080-high recording is 1080x1920, its 9:16 view of the screen scaled up.
    if (max_height != 0) {
        const std::uint32_t h = max_height & ~1u;
        return {at_least_2(even_trunc(r * h)), at_least_2(h)};
    }
    std::uint32_t h = src_h & ~1u;
    std::uint32_t w = even_trunc(r * h);
    if (w > src_w) {
        w = src_w & ~1u;
        h = even_trunc(w / r);
    }
    return {at_least_2(w), at_least_2(h)};
}

std::pair<std::uint32_t, std::uint32_t> apply_panel_height(std::uint32_t w, std::uint32_t h, std::optional<double> panel) {
    if (!panel || !std::isfinite(*panel) || !(*panel > 0)) return {w, h};
    const double half = std::round(w / *panel / 2.0);
    const double vh = half >= 2147483647.0 ? 4294967294.0 : 2.0 * half;
    return {at_least_2(w & ~1u), at_least_2(static_cast<std::uint32_t>(vh))};
}

CameraPath manual_camera_path(std::uint64_t n, std::uint32_t src_w, std::uint32_t src_h, double aspect, double zoom,
                              double fx, double fy, const std::vector<std::vector<double>>& keyframes) {
    const double W = src_w, H = src_h;
    if (!(aspect > 0) || !std::isfinite(aspect)) aspect = H > 0 ? W / H : 1.0;
    const double bw = aspect < W / std::max(H, 1.0) ? H * aspect : W;
    const double bh = aspect < W / std::max(H, 1.0) ? H : W / aspect;
    // A zoom without a logarithm (zero, negative, not finite) would give an unbounded view.
    const double z0 = std::isfinite(zoom) && zoom > 0 ? zoom : 1.0;
    if (!std::isfinite(fx)) fx = 0.5;
    if (!std::isfinite(fy)) fy = 0.5;

    auto frame_for = [&](double z, double x, double y) {
        const double vw = std::max(2.0, std::round(bw / z)), vh = std::max(2.0, std::round(bh / z));
        const double cx = 0.5 * vw + x * std::max(W - vw, 0.0);
        const double cy = 0.5 * vh + y * std::max(H - vh, 0.0);
        return CameraFrame{cx, cy, z, cx, cy};
    };

    n = std::max<std::uint64_t>(n, 1);
    std::vector<std::vector<double>> kf;
    for (const auto& k : keyframes) {
        if (k.size() < 4 || !std::isfinite(k[0]) || !std::isfinite(k[1]) || !(k[1] > 0) || !std::isfinite(k[2]) ||
            !std::isfinite(k[3])) {
            logger()->warn("[AutoZoom] Manual camera keyframe dropped (needs [t, zoom > 0, x, y], finite): {} values",
                           k.size());
            continue;
        }
        kf.push_back(k);
    }
    CameraPath path;
    path.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 24)));
    if (kf.empty()) {
        logger()->info("[AutoZoom] Auto-zoom strictly disabled by user (static output)");
        path.assign(static_cast<std::size_t>(n), frame_for(z0, fx, fy));
        return path;
    }
    logger()->info("[AutoZoom] Auto-zoom disabled, using {} manual keyframes", kf.size());
    std::stable_sort(kf.begin(), kf.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    std::size_t seg = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kPathRate;
        double z = z0, x = fx, y = fy;
        if (t <= kf.front()[0]) {
            z = kf.front()[1], x = kf.front()[2], y = kf.front()[3];
        } else if (t >= kf.back()[0]) {
            z = kf.back()[1], x = kf.back()[2], y = kf.back()[3];
        } else {
            // The first pair around t; two keyframes at one time form no interval.
            while (seg + 1 < kf.size() && !(kf[seg][0] <= t && t <= kf[seg + 1][0] && kf[seg + 1][0] > kf[seg][0])) ++seg;
            if (seg + 1 < kf.size()) {
                const auto& a = kf[seg];
                const auto& b = kf[seg + 1];
                const double e = exp_in_out((t - a[0]) / (b[0] - a[0]));
                z = std::exp(std::log(a[1]) + (std::log(b[1]) - std::log(a[1])) * e);
                x = a[2] + (b[2] - a[2]) * e;
                y = a[3] + (b[3] - a[3]) * e;
            }
        }
        path.push_back(frame_for(z, x, y));
    }
    return path;
}

CameraPath follow_camera_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                              std::uint32_t out_w, std::uint32_t out_h, double rate, std::uint64_t duration_ms,
                              double zoom) {
    const std::uint64_t n = frame_count_for(duration_ms, rate);
    const double alpha = 1.0 - std::exp(-(1.0 / rate) / 0.28);
    const double z = std::isnan(zoom) ? 1.05 : std::max(zoom, 1.05);
    const double W = src_w, H = src_h;
    // A zero output size has no aspect: the source's stands in.
    double aspect = out_w > 0 && out_h > 0 ? static_cast<double>(out_w) / out_h : (H > 0 ? W / H : 1.0);
    double cw = W / z, ch = H / z;
    if (cw >= aspect * ch) cw = aspect * ch;
    else ch = cw / aspect;
    const double x_lo = cw / 2, x_hi = std::max(W - cw / 2, cw / 2);
    const double y_lo = ch / 2, y_hi = std::max(H - ch / 2, ch / 2);

    double sx = W / 2, sy = H / 2;
    if (!events.empty()) sx = events.front().x, sy = events.front().y;
    CameraPath path;
    path.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 24)));
    std::size_t j = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t t_ms = saturate_u64(static_cast<double>(k) / rate * 1000.0);
        while (j + 1 < events.size() && events[j + 1].t <= t_ms) ++j;
        const double tx = events.empty() ? sx : events[j].x;
        const double ty = events.empty() ? sy : events[j].y;
        sx += (tx - sx) * alpha;
        sy += (ty - sy) * alpha;
        path.push_back(CameraFrame{std::clamp(sx, x_lo, x_hi), std::clamp(sy, y_lo, y_hi), z, tx, ty});
    }
    return path;
}

CameraChoice choose_segment_camera(const SegmentParams& sp, const CameraChoiceInputs& in) {
    static const std::vector<MouseEvent> kNoEvents;
    const auto& events = in.events ? *in.events : kNoEvents;
    const std::uint32_t sw = in.src_w, sh = in.src_h;
    const std::string aspect = sp.aspect.value_or("16:9");
    const ContextOrCall ctx(in.context);
    const auto& settings = ctx->settings;

    // Output ratio: the aspect's, or the source's for "original".
    auto [aw, ah] = parse_aspect_ratio(aspect);
    const double r = aw > 0 && ah > 0 ? static_cast<double>(aw) / ah
                                      : static_cast<double>(std::max<std::uint32_t>(sw, 1)) / std::max<std::uint32_t>(sh, 1);
    // A portrait output with a guide panel plans the camera for the panel.
    std::optional<double> panel;
    if (r <= 0.8) panel = guide_panel_aspect_for(settings->guide_panel_layout);
    if (panel) logger()->info("[GuideLayout] the camera is planned for the panel's aspect {:.3f}", *panel);

    const double intensity = in.strength * 2.2 + 1.0;
    const bool fill_or_canvas = settings->portrait_fill || settings->canvas_mode;
    auto framing = [&](std::uint32_t vw, std::uint32_t vh, GameFillMode wide) {
        if (fill_or_canvas) return GameFillMode::None;
        return static_cast<double>(sw) / std::max<std::uint32_t>(sh, 1) * 0.95 > static_cast<double>(vw) / std::max<std::uint32_t>(vh, 1)
                   ? wide
                   : GameFillMode::None;
    };
    auto overrides = [&](CameraPath& path, const char* on_top_of) {
        if (sp.camera_keyframes.empty()) return;
        logger()->info("[AutoZoom] Applying {} camera override keyframes on top of {}", sp.camera_keyframes.size(), on_top_of);
        apply_camera_overrides(path, sp.camera_keyframes, sw, sh);
    };

    CameraChoice out;
    out.out_w = in.out_w;
    out.out_h = in.out_h;
    out.path_fps = kPathRate;
    const std::uint32_t max_h = sp.max_height.value_or(0);
    bool own_laid = false;

    // A source much wider than the output goes into a card (its crop of the card's shape,
    // see compute_frame_geometry): the moving cameras plan their view in that shape.
    auto view_panel = [&](std::uint32_t w, std::uint32_t h) {
        if (!panel && in.smart && letterboxed(sw, sh, w, h, settings->portrait_fill, settings->canvas_mode))
            return std::optional<double>(letterbox_card_aspect(w, h));
        return panel;
    };

    if (sp.click_pan.value_or(false)) {
        auto [w, h] = camera_view_size(sw, sh, r, max_h);
        out.out_w = w, out.out_h = h;
        logger()->info("[AutoZoom] Click-Pan mode: zoom={:.2f}x, output={}x{}", intensity, w, h);
        auto [vw, vh] = apply_panel_height(w, h, view_panel(w, h));
        out.path = compute_click_pan_path(events, sw, sh, vw, vh, kPathRate, in.duration_ms, intensity);
        overrides(out.path, "click-pan");
    } else if (in.smart) {
        auto [w, h] = camera_view_size(sw, sh, r, max_h);
        out.out_w = w, out.out_h = h;
        logger()->info("[AutoZoom] Smart Auto-Zoom mode: intensity={:.2f}x, output={}x{}", intensity, w, h);
        auto [vw, vh] = apply_panel_height(w, h, view_panel(w, h));
        if (demo_follow_requested()) {
            logger()->warn("[AutoZoom] VELKARO_DEMO_FOLLOW set — rendering the follow-camera demo path");
            out.path = follow_camera_path(events, sw, sh, vw, vh, kPathRate, in.duration_ms, intensity);
        } else if (settings->game_camera) {
            logger()->info("[AutoZoom] Game camera (protagonist-centered) under smart zoom");
            out.path = compute_game_camera_path(events, sw, sh, vw, vh, kPathRate, in.duration_ms, true,
                                                framing(vw, vh, GameFillMode::Search));
        } else {
            SmartZoomOptions o;
            o.intensity = intensity;
            o.escape_distance = sp.smart_escape_distance.value_or(500.0);
            o.deadzone_radius = sp.smart_deadzone_radius.value_or(750.0);
            std::string ffmpeg = in.ffmpeg_path;
            if (ffmpeg.empty()) ffmpeg = media_io::find_ffmpeg().value_or("");
            if (!ffmpeg.empty()) {
                o.content_probe = make_content_probe(ffmpeg, sp.video_path, sw);
                o.typing_probe = make_typing_probe(ffmpeg, sp.video_path, sw, sh);
            }
            o.trim_start_s = sp.trim_start;
            // Only the film's first stretch opens it; one after a cut carries on.
            o.opens_film = !(sp.film_offset > 1e-3);
            o.trim_end_s = sp.trim_end;
            if (!o.trim_end_s && in.source_seconds && std::isfinite(*in.source_seconds) && *in.source_seconds > 0)
                o.trim_end_s = in.source_seconds;
            if (in.eases) o.highlight_eases = *in.eases;
            o.cancelled = [cancel = ctx->cancel] { return cancel.cancelled(); };
            out.path = compute_smart_zoom_path(events, sw, sh, vw, vh, kPathRate, in.duration_ms, o);
        }
        overrides(out.path, "smart zoom");
        // The person's own blocks take the camera inside their spans; it follows the work
        // everywhere else.
        own_laid = !sp.own_zoom_blocks.empty();
        if (own_laid)
            apply_own_zoom_blocks(out.path, kPathRate, own_zoom_blocks(sp.own_zoom_blocks), sw, sh,
                                  static_cast<double>(vw) / std::max<std::uint32_t>(vh, 1), sp.trim_start.value_or(0),
                                  sp.trim_end.value_or(std::numeric_limits<double>::infinity()));
    } else if (in.log_event_count > 0 && in.has_deadzone) {
        const auto state = check_deadzone_state();
        const double user_zoom = state ? state->zoom_level : 2.5;
        const double a = panel ? *panel : r;
        const auto view = derive_deadzone_view(sw, sh, a, user_zoom);
        out.out_h = at_least_2(sh & ~1u);
        out.out_w = at_least_2(even_trunc(r * out.out_h));
        out.path_fps = in.src_fps > 0 && std::isfinite(in.src_fps) ? in.src_fps : 30.0;
        logger()->info("[AutoZoom] Deadzone: user_zoom={:.1f}x, vf_side={:.0f}px, crop={}x{}, eff_zoom={:.3f}x, output={}x{} ({})",
                       user_zoom, sh / user_zoom * 0.8, view.view_w, view.view_h, view.zoom, out.out_w, out.out_h, aspect);
        const std::uint64_t frames = saturate_u64(static_cast<double>(in.duration_ms) * out.path_fps / 1000.0);
        out.path = compute_deadzone_path(events, sw, sh, view.view_w, view.view_h, out.path_fps, frames, view.zoom);
    } else if (in.log_event_count > 0) {
        const std::uint64_t n = std::max<std::uint64_t>(1, frame_count_for(in.duration_ms, kPathRate));
        const double a = panel ? *panel : static_cast<double>(in.out_w) / std::max<std::uint32_t>(in.out_h, 1);
        out.path = manual_camera_path(n, sw, sh, a, sp.static_zoom.value_or(1.0), sp.static_focus_x.value_or(0.5),
                                      sp.static_focus_y.value_or(0.5), sp.camera_keyframes);
    } else {
        logger()->info("[AutoZoom] Game camera path (FX-only mode, center-centric)");
        auto [vw, vh] = apply_panel_height(in.out_w, in.out_h, panel);
        out.path = compute_game_camera_path(events, sw, sh, vw, vh, kPathRate, in.duration_ms, false,
                                            framing(vw, vh, GameFillMode::Plain));
    }

    if (!own_laid && !sp.own_zoom_blocks.empty())
        logger()->warn("[AutoZoom] {} own zoom blocks ignored: the camera is not automatic", sp.own_zoom_blocks.size());

    if (out.path.empty()) {
        logger()->warn("[AutoZoom] {}: camera path came out empty — using a static full-frame camera", "export");
        out.path.push_back(full_frame(sw, sh));
    }
    // A camera routine fed odd numbers must not hand NaN to the crop.
    for (auto& f : out.path)
        if (!std::isfinite(f.zoom) || !std::isfinite(f.center_x) || !std::isfinite(f.center_y)) f = full_frame(sw, sh);
    return out;
}

}  // namespace velkaro::exporting
