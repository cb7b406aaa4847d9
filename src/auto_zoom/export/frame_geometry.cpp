#include "auto_zoom/export/frame_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velkaro::exporting {

namespace {
double smoothstep01(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}
std::uint32_t even_down(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFEu;
    return static_cast<std::uint32_t>(v) & ~1u;
}
std::uint32_t at_least2(std::uint32_t v) { return v < 3 ? 2 : v; }
}  // namespace

HighlightTrack build_highlight_track(std::size_t n, double path_fps, double trim_start, bool smart_zoom,
                                     const UserHighlights& h) {
    HighlightTrack t{std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 0.5),
                     std::vector<double>(n, 0.5)};
    if (smart_zoom || h.size() == 0 || path_fps <= 0) return t;
    for (std::size_t i = 0; i < h.size(); ++i) {
        double z = h.zoom_at(i);
        if (!std::isfinite(z) || z <= 1.0) continue;
        double c = static_cast<double>(h.times_ms[i]) / 1000.0;
        double d = std::max(0.3, h.duration_at(i));
        double a = h.anchor_at(i) ? c : c - d / 2;
        double b = h.anchor_at(i) ? c + d : c + d / 2;
        double ease = h.ease_at(i);
        double ramp = ease > 0 ? ease : std::clamp(std::abs(z - 1) * 0.45 + 0.7, 0.8, 1.4);
        auto [fx, fy] = h.focus_at(i);
        for (std::size_t j = 0; j < n; ++j) {
            double s = trim_start + static_cast<double>(j) / path_fps;
            double w = 0;
            if (s >= a && s <= b) w = 1;
            else if (s < a && s > a - ramp) w = smoothstep01((s - (a - ramp)) / ramp);
            else if (s > b && s < b + ramp) w = smoothstep01(((b + ramp) - s) / ramp);
            if (w <= 0) continue;
            double zoom = 1 + (z - 1) * w;
            if (zoom > t.zoom[j]) {
                t.zoom[j] = zoom;
                t.weight[j] = w;
                t.focus_x[j] = fx;
                t.focus_y[j] = fy;
            }
        }
    }
    return t;
}

GeometryContext geometry_context_from_settings() {
    auto& s = export_settings();
    GeometryContext g;
    g.portrait_fill = setting(s.portrait_fill);
    g.canvas_mode = setting(s.canvas_mode);
    g.canvas_scale_pct = setting(s.canvas_scale_pct);
    g.canvas_follow_pct = setting(s.canvas_follow_pct);
    g.canvas_bg_kind = setting(s.canvas_bg_kind);
    g.corner_radius_setting = setting(s.pip_corner_radius);
    return g;
}

FrameGeometry compute_frame_geometry(const GeometryContext& g, std::uint64_t p) {
    const auto& path = *g.path;
    const double W = g.src_w, H = g.src_h, OW = g.out_w, OH = g.out_h;
    const double a_out = OW / std::max(OH, 1.0);
    double prod = static_cast<double>(p) * g.path_fps / std::max(g.out_fps, 1.0);
    std::size_t last = path.empty() ? 0 : path.size() - 1;
    std::size_t idx = prod >= static_cast<double>(last) ? last : static_cast<std::size_t>(std::max(0.0, prod));
    const CameraFrame& cam = path[idx];
    double hz = g.track && idx < g.track->zoom.size() ? g.track->zoom[idx] : 1.0;
    double Z = std::max(1.0, hz * (std::isfinite(cam.zoom) ? cam.zoom : 1.0));

    bool letterbox = !g.portrait_fill && !g.canvas_mode && W / std::max(H, 1.0) * 0.95 > a_out;
    double P = (OW * 0.92) / std::max(OH * 0.7, 1.0);
    double cw, ch;
    if (letterbox && g.smart_zoom) {
        double r = std::max(1.0, (W / H) / a_out);
        double s = std::clamp((Z - 1.05) / 0.75, 0.0, 1.0);
        double ze = Z * (1 + (r - 1) * s * s * (3 - 2 * s));
        cw = W / ze;
        ch = std::min(H, cw / P);
    } else if (letterbox) {
        cw = W / Z;
        ch = std::min(H, cw / P);
    } else {
        double gasp = a_out;
        double bw = W / H > gasp ? gasp * H : W;
        double bh = W / H > gasp ? H : W / gasp;
        cw = bw / Z;
        ch = bh / Z;
    }
    cw = std::max(2.0, std::round(cw));
    ch = std::max(2.0, std::round(ch));
    cw = std::min(cw, W);
    ch = std::min(ch, H);

    double cx = std::isfinite(cam.center_x) ? cam.center_x : W / 2;
    double cy = std::isfinite(cam.center_y) ? cam.center_y : H / 2;
    double b = g.track && idx < g.track->weight.size() ? g.track->weight[idx] : 0.0;
    if (b > 0.001) {
        cx = (1 - b) * cx + b * g.track->focus_x[idx] * W;
        cy = (1 - b) * cy + b * g.track->focus_y[idx] * H;
    }
    double m = std::clamp((1.08 - Z) / 0.06, 0.0, 1.0);
    cx = (1 - m) * cx + m * W / 2;
    cy = (1 - m) * cy + m * H / 2;
    double ux = cx - cw / 2, uy = cy - ch / 2;
    double crop_x = std::min(W - cw, std::max(0.0, std::round(ux)));
    double crop_y = std::min(H - ch, std::max(0.0, std::round(uy)));

    bool card_on = g.portrait_fill || letterbox || g.canvas_mode || Z > 1.05;
    std::int64_t card_x = 0, card_y = 0;
    std::uint32_t card_w = g.out_w, card_h = g.out_h;
    auto fit = [&](double aw, double ah) {
        std::uint32_t w = even_down(aw);
        std::uint32_t h = even_down(std::floor(w * ch / cw));
        std::uint32_t ahe = even_down(ah);
        if (h > ahe) {
            h = ahe;
            w = even_down(std::floor(h * cw / ch));
        }
        card_w = at_least2(w);
        card_h = at_least2(h);
    };
    bool canvas_card = false;
    if (!card_on) {
    } else if (g.canvas_mode) {
        double k = std::clamp(g.canvas_scale_pct / 100.0, 0.5, 1.0);
        fit(std::floor(k * OW), std::floor(k * OH));
        card_x = card_w < g.out_w ? (g.out_w - card_w) / 2 : 0;
        card_y = card_h < g.out_h ? (g.out_h - card_h) / 2 : 0;
        canvas_card = true;
    } else if (letterbox) {
        double q = g.smart_zoom ? (Z > 1.05 ? 1.0 : std::clamp((Z - 1) / 0.05, 0.0, 1.0)) : 1.0;
        double mx = std::floor(q * 0.04 * OW), mt = std::floor(q * 0.08 * OH), mb = std::floor(q * 0.22 * OH);
        double aw = std::max(0.0, OW - 2 * mx), ah = std::max(0.0, OH - mt - mb);
        if (!g.smart_zoom) aw = even_down(aw);
        fit(aw, ah);
        card_x = static_cast<std::int64_t>(mx) + std::max<std::int64_t>(0, (static_cast<std::int64_t>(aw) - card_w) / 2);
        card_y = std::max<std::int64_t>(0, static_cast<std::int64_t>(ah) / 2 + static_cast<std::int64_t>(mt) - card_h / 2);
    } else if (g.portrait_fill) {
    } else {
        double e = std::min((Z - 1) * 0.025, 0.04);
        std::uint32_t mx = static_cast<std::uint32_t>(std::floor(e * OW)), my = static_cast<std::uint32_t>(std::floor(e * OH));
        card_x = mx;
        card_y = my;
        card_w = at_least2((g.out_w - 2 * mx) & ~1u);
        card_h = at_least2((g.out_h - 2 * my) & ~1u);
    }
    if (canvas_card) {
        double f = std::min(1.0, g.canvas_follow_pct / 100.0);
        if (f > 0.001) {
            double ox = ux - crop_x, oy = uy - crop_y;
            double dx = -ox * (card_w / cw) * f, dy = -oy * (card_h / ch) * f;
            double lx = f * (card_x + card_w / 4.0), ly = f * (card_y + card_h / 4.0);
            card_x += static_cast<std::int64_t>(std::round(std::clamp(dx, -lx, lx)));
            card_y += static_cast<std::int64_t>(std::round(std::clamp(dy, -ly, ly)));
        }
    }
    bool rounded = (g.smart_zoom || g.canvas_mode || letterbox) ? !g.portrait_fill
                                                                : (card_x != 0 && card_y != 0 && !g.portrait_fill);
    double scale = std::max(0.5, OW / 1080.0);
    std::uint32_t radius = 0;
    float shadow = 0;
    if (rounded && card_on) {
        radius = std::max<std::uint32_t>(g.corner_radius_setting > 0 ? 1 : 0,
                                         static_cast<std::uint32_t>(std::round(g.corner_radius_setting * scale)));
        shadow = 0.12f;
    }
    radius = std::min({radius, card_w / 2, card_h / 2});

    FrameGeometry out;
    auto& cp = out.params;
    cp.crop = {crop_x, crop_y, cw, ch};
    cp.panel_x = card_x;
    cp.panel_y = card_y;
    cp.panel_w = card_w;
    cp.panel_h = card_h;
    cp.corner_r = radius;
    cp.rim_alpha = shadow;
    cp.bg_kind = (g.canvas_mode && g.canvas_bg_kind != 0) ? 1 : 0;
    cp.blur_radius = std::min(g.out_w, g.out_h) / 60;
    cp.bg_brightness = 1.0f - 0.35f;
    cp.has_bg = card_on;
    out.zoom = Z;
    out.letterbox = letterbox;
    out.sample = idx;
    return out;
}

std::vector<compositing::CompositeParams> plan_shutter_subframes(const compositing::CompositeParams& cur,
                                                                const compositing::CompositeParams& prev,
                                                                double shutter) {
    double u = std::max({std::abs(cur.crop.x - prev.crop.x), std::abs(cur.crop.y - prev.crop.y),
                         std::abs((cur.crop.x + cur.crop.width) - (prev.crop.x + prev.crop.width)),
                         std::abs((cur.crop.y + cur.crop.height) - (prev.crop.y + prev.crop.height))});
    double F = std::max(std::abs(static_cast<double>(cur.panel_x - prev.panel_x)),
                        std::abs(static_cast<double>(cur.panel_y - prev.panel_y))) +
               cur.panel_w / std::max(cur.crop.width, 1.0) * u;
    if (F > cur.panel_w * 0.25 || F <= 1.5) return {};
    int n = static_cast<int>(std::min(10.0, std::max(2.0, std::ceil(F * shutter * 0.25) + 1)));
    std::vector<compositing::CompositeParams> out{cur};
    for (int i = 1; i < n; ++i) {
        double t = i * shutter / (n - 1);
        auto s = cur;
        s.crop.x = cur.crop.x + (prev.crop.x - cur.crop.x) * t;
        s.crop.y = cur.crop.y + (prev.crop.y - cur.crop.y) * t;
        s.crop.width = cur.crop.width + (prev.crop.width - cur.crop.width) * t;
        s.crop.height = cur.crop.height + (prev.crop.height - cur.crop.height) * t;
        s.panel_x = static_cast<std::int64_t>(std::round(cur.panel_x + (prev.panel_x - cur.panel_x) * t));
        s.panel_y = static_cast<std::int64_t>(std::round(cur.panel_y + (prev.panel_y - cur.panel_y) * t));
        out.push_back(s);
    }
    return out;
}

void prepare_layout(GeometryContext& g) {
    g.guide_layout_active = false;
    g.guide_panel_aspect = g.out_h ? static_cast<double>(g.out_w) / g.out_h : 16.0 / 9.0;
    g.corner_mask.clear();
}

void apply_corner_mask(const GeometryContext& g, std::span<std::uint8_t> frame) {
    for (std::uint32_t i : g.corner_mask) {
        const std::size_t at = std::size_t{i} * 3;
        if (at + 2 < frame.size()) frame[at] = frame[at + 1] = frame[at + 2] = 0;
    }
}

}  // namespace velkaro::exporting
