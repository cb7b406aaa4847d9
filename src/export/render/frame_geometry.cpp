// Per output frame: the camera's crop, the card it lands in and its dressing, and the
// highlight zoom track.
#include "export/render/frame_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "export/records/export_log.h"
#include "util/log.h"

namespace velkaro::exporting {

std::uint32_t even_down(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFEu;
    return static_cast<std::uint32_t>(v) & ~1u;
}

namespace {

std::uint32_t at_least2(std::uint32_t v) { return v < 3 ? 2 : v; }

// 2 * round(x / 2), half away from zero, the half clamped to the u32 range.
std::uint32_t even_round(double x) {
    double half = std::round(x / 2);
    if (!(half > 0)) return 0;
    if (half >= 2147483647.0) return 0xFFFFFFFEu;
    return static_cast<std::uint32_t>(half) * 2;
}

// ---- Highlight zoom track ------------------------------------------------------------

struct Window {
    std::size_t hl = 0;  // index into the highlight records
    double start = 0, end = 0;  // ms
};
struct Cluster {
    std::vector<std::size_t> members;  // highlight indices in window order
    double start = 0, end = 0;         // ms
};
struct ClickPoint {
    double t = 0, x = 0, y = 0;  // seconds, fractions
    int kind = 0;                // 0 click, 1 press, 2 release
};

struct Point {
    double x = 0.5, y = 0.5;
};

double travel_ease(double m) { return m < 0.5 ? 2 * m * m : 1 - (2 - 2 * m) * (2 - 2 * m) / 2; }

// The focus of a follow-clicks cluster at `now` seconds for the zoom Z.
Point follow_focus(const std::vector<ClickPoint>& cps, std::span<const MouseEvent> events, double now, double cluster_end_s,
                   double Z, double sw, double sh) {
    // Press and drag: the view stays on the pressed point and follows the cursor while
    // the button is held, then rests on the release point for 0.2 s.
    auto press = std::find_if(cps.begin(), cps.end(), [](const ClickPoint& c) { return c.kind == 1; });
    if (press != cps.end()) {
        auto release = std::find_if(press + 1, cps.end(), [&](const ClickPoint& c) { return c.kind == 2 && c.t >= press->t; });
        const double release_t = release != cps.end() ? release->t : cluster_end_s;
        if (press->t <= now && now <= release_t + 0.2) {
            if (now <= release_t) {
                // The latest event of [press, now] (events are in time order).
                auto it = std::upper_bound(events.begin(), events.end(), now,
                                           [](double v, const MouseEvent& e) { return v < e.t / 1000.0; });
                if (it != events.begin() && (it - 1)->t / 1000.0 >= press->t) return {(it - 1)->x / sw, (it - 1)->y / sh};
                return {press->x, press->y};
            }
            return release != cps.end() ? Point{release->x, release->y} : Point{press->x, press->y};
        }
    }
    // Click to click: points the zoomed view around the last anchor already shows are
    // passed over.
    std::vector<const ClickPoint*> path{&cps.front()};
    for (std::size_t i = 1; i < cps.size(); ++i) {
        const ClickPoint& a = *path.back();
        const double vx = Z * cps[i].x - (Z - 1) * a.x, vy = Z * cps[i].y - (Z - 1) * a.y;
        const bool visible = vx >= 0.12 && vx <= 0.88 && vy >= 0.12 && vy <= 0.88;
        if (!visible) path.push_back(&cps[i]);
    }
    if (path.size() == 1) {
        Point m{0, 0};
        for (const auto& c : cps) m.x += c.x, m.y += c.y;
        return {m.x / cps.size(), m.y / cps.size()};
    }
    auto next = std::find_if(path.begin(), path.end(), [&](const ClickPoint* c) { return c->t > now; });
    if (next == path.end()) return {path.back()->x, path.back()->y};
    // Before the first click the view waits on it.
    if (next == path.begin()) return {path.front()->x, path.front()->y};
    const ClickPoint& prev = **(next - 1);
    const ClickPoint& nx = **next;
    const bool prev_release = prev.kind == 2;
    const double departure = prev.t + (prev_release ? 0.2 : 0.35);
    const double arrival = nx.t - (nx.kind == 2 ? 0.1 : 0.3);
    double travel = arrival - departure;
    travel = prev_release ? std::clamp(travel, 0.15, 0.35) : std::max(travel, 0.2);
    const double q = travel_ease(std::clamp((now - departure) / travel, 0.0, 1.0));
    return {prev.x + (nx.x - prev.x) * q, prev.y + (nx.y - prev.y) * q};
}

}  // namespace

double highlight_ease(double e) {
    if (e <= 0) return 0;
    if (e >= 1) return 1;
    return (1 - 1.6657179088705911 * std::exp(-5.114379071344076 * e) + 0.665717908870591 * std::exp(-12.796880928655925 * e)) /
           0.9899913649344385;
}

HighlightTrack build_highlight_track(std::size_t n, double path_fps, double trim_start, bool smart_zoom,
                                     const UserHighlights& h, std::span<const MouseEvent> events, std::uint32_t src_w,
                                     std::uint32_t src_h) {
    HighlightTrack t{std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 0.5),
                     std::vector<double>(n, 0.5)};
    if (h.size() == 0 || n == 0 || !(path_fps > 0) || !std::isfinite(path_fps)) return t;
    if (!std::isfinite(trim_start)) trim_start = 0;

    // First pass: the zoom of the strongest highlight at each sample.
    if (!smart_zoom) {
        for (std::size_t i = 0; i < h.size(); ++i) {
            const double tt = static_cast<double>(h.times_ms[i]) / 1000.0 - trim_start;
            const double z = h.zoom_at(i);
            const double dur = h.duration_at(i);
            if (!std::isfinite(z) || !std::isfinite(dur) || !std::isfinite(tt)) continue;
            const double d = std::clamp(dur, 0.3, 3600.0), half = d / 2;
            if (tt + half < 0) continue;
            const double ease = h.ease_at(i);
            const double ramp = ease > 0 ? std::min(half, std::clamp(ease, 0.1, 3.0))
                                         : std::max(std::min(half, std::clamp(std::abs(z - 1) * 0.45 + 0.7, 0.8, 1.4)), 0.2);
            const double start = h.anchor_at(i) ? tt : tt - half;
            const double end = start + d;
            const double f = ramp / d;
            const auto [fx, fy] = h.focus_at(i);
            const double j0 = std::max(0.0, std::ceil(start * path_fps) - 1);
            if (j0 >= static_cast<double>(n)) continue;
            for (std::size_t j = static_cast<std::size_t>(j0); j < n; ++j) {
                const double tau = static_cast<double>(j) / path_fps;
                if (tau >= end) break;
                if (tau < start) continue;
                const double p = (tau - start) / d;
                double u;
                if (p < f) {
                    const double e = p / f;
                    if (e <= 0) continue;
                    u = e >= 1 ? 1.0 : highlight_ease(e);
                } else if (p > 1 - f) {
                    const double e = (p - (1 - f)) / f;
                    u = 1 - (e <= 0 ? 0.0 : e >= 1 ? 1.0 : highlight_ease(e));
                } else {
                    u = 1;
                }
                if (u <= 0) continue;
                const double value = std::pow(z, u);
                if (value > t.zoom[j]) {
                    t.zoom[j] = value;
                    t.weight[j] = u;
                    t.focus_x[j] = fx;
                    t.focus_y[j] = fy;
                }
            }
        }
    }

    // Second pass: the focus of clustered highlights, travelling along the clicks of
    // highlights that follow them.
    std::vector<Window> windows;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double tm = static_cast<double>(h.times_ms[i]), d = h.duration_at(i);
        windows.push_back({i, tm - 500 * d, tm + 500 * d});
    }
    std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.start < b.start; });
    std::vector<Cluster> clusters;
    for (const auto& w : windows) {
        if (!clusters.empty()) {
            auto& c = clusters.back();
            const std::size_t last = c.members.back();
            const auto [ax, ay] = h.focus_at(last);
            const auto [bx, by] = h.focus_at(w.hl);
            const bool alike = (h.follow_at(last) && h.follow_at(w.hl)) || std::hypot(ax - bx, ay - by) < 0.08;
            if (alike && w.start <= c.end + 3000) {
                c.members.push_back(w.hl);
                c.end = std::max(c.end, w.end);
                continue;
            }
        }
        clusters.push_back({{w.hl}, w.start, w.end});
    }
    const double sw = std::max<std::uint32_t>(src_w, 1), sh = std::max<std::uint32_t>(src_h, 1);
    std::vector<MouseEvent> sorted_copy;
    auto by_time = [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; };
    if (!std::is_sorted(events.begin(), events.end(), by_time)) {
        sorted_copy.assign(events.begin(), events.end());
        std::stable_sort(sorted_copy.begin(), sorted_copy.end(), by_time);
        events = sorted_copy;
    }
    // The click points of a cluster, gathered once.
    std::vector<std::optional<std::vector<ClickPoint>>> cluster_points(clusters.size());
    auto points_of = [&](std::size_t ci) -> const std::vector<ClickPoint>& {
        auto& slot = cluster_points[ci];
        if (slot) return *slot;
        slot.emplace();
        const Cluster& c = clusters[ci];
        auto it = std::lower_bound(events.begin(), events.end(), c.start / 1000.0,
                                   [](const MouseEvent& e, double v) { return e.t / 1000.0 < v; });
        for (; it != events.end() && it->t / 1000.0 <= c.end / 1000.0; ++it) {
            int kind;
            if (it->type == "click" || it->type == "rclick") kind = 0;
            else if (it->type == "mousedown") kind = 1;
            else if (it->type == "mouseup") kind = 2;
            else continue;
            slot->push_back({it->t / 1000.0, it->x / sw, it->y / sh, kind});
        }
        return *slot;
    };
    for (std::size_t j = 0; j < n; ++j) {
        if (!(t.weight[j] > 0.001)) continue;
        const double now = trim_start + static_cast<double>(j) / path_fps;
        const double T = 1000 * now;
        const Cluster* best = nullptr;
        std::size_t best_index = 0;
        double best_dist = std::numeric_limits<double>::infinity();
        for (std::size_t ci = 0; ci < clusters.size(); ++ci) {
            const auto& c = clusters[ci];
            if (!(c.start <= T && T <= c.end + 500)) continue;
            const double dist = std::abs((c.start + c.end) / 2 - T);
            if (dist < best_dist) best = &c, best_index = ci, best_dist = dist;
        }
        if (!best) continue;
        const auto& cps = points_of(best_index);
        const bool follow = std::any_of(best->members.begin(), best->members.end(), [&](std::size_t m) { return h.follow_at(m); });
        Point focus;
        if (!follow || cps.empty()) {
            const auto [fx, fy] = h.focus_at(best->members.front());
            focus = {fx, fy};
        } else {
            focus = follow_focus(cps, events, now, best->end / 1000.0, t.zoom[j], sw, sh);
        }
        t.focus_x[j] = std::isfinite(focus.x) ? std::clamp(focus.x, 0.0, 1.0) : 0.5;
        t.focus_y[j] = std::isfinite(focus.y) ? std::clamp(focus.y, 0.0, 1.0) : 0.5;
    }
    return t;
}

// ---- Output layout ---------------------------------------------------------------------

GeometryContext geometry_context_from_settings(const ExportSettings& settings) {
    const ExportSettings* s = &settings;
    GeometryContext g;
    g.portrait_fill = s->portrait_fill;
    g.canvas_mode = s->canvas_mode;
    g.canvas_scale_pct = s->canvas_scale_pct;
    g.canvas_follow_pct = s->canvas_follow_pct;
    g.canvas_bg_kind = s->canvas_bg_kind;
    g.corner_radius_setting = s->pip_corner_radius;
    g.guide_panel_layout = s->guide_panel_layout;
    g.guide_has_steps = s->guide_has_steps;
    return g;
}

void prepare_layout(GeometryContext& g) {
    const double W = g.out_w, H = g.out_h;
    g.guide_layout_active = false;
    g.guide_panel_y = g.guide_panel_height = 0;
    g.guide_panel_aspect = g.out_h ? W / H : 16.0 / 9.0;
    if (g.out_h != 0 && W / H <= 0.8 && g.guide_panel_layout >= 1 && g.guide_panel_layout <= 3) {
        const double aspect = g.guide_panel_layout == 1 ? 4.0 / 3.0 : g.guide_panel_layout == 2 ? 1.0 : 16.0 / 9.0;
        // Portrait phones cover the top and bottom: the panel keeps out of those bands.
        const std::uint32_t top = W / H < 0.6 ? even_round(H * 0.08) : 0;
        const std::uint32_t bottom = W / H < 0.6 ? even_round(H * 0.22) : 0;
        const std::uint64_t bands = std::uint64_t{top} + bottom;
        const std::uint32_t avail = g.out_h > bands ? static_cast<std::uint32_t>(g.out_h - bands) : 0;
        const std::uint32_t height = std::min(avail & ~1u, even_round(W / aspect));
        const std::uint32_t rest = avail - height;
        const std::uint32_t title = std::min(rest, even_round(rest * (g.guide_has_steps ? 0.52 : 1.0)));
        const std::uint32_t y = top + title;
        const std::uint32_t above_bottom = g.out_h > bottom ? g.out_h - bottom : 0;
        const std::uint64_t panel_end = std::uint64_t{y} + height;
        const std::uint32_t steps = above_bottom > panel_end ? static_cast<std::uint32_t>(above_bottom - panel_end) : 0;
        g.guide_layout_active = true;
        g.guide_panel_aspect = aspect;
        g.guide_panel_y = y;
        g.guide_panel_height = height;
        logger()->info("[GuideLayout] panel {:.3f} → y {} h {} (title {} steps {}, safe area {}/{})", aspect, y, height, title, steps, top,
                       bottom);
    }

    // Rounded output corners: every output but a full 16:9 frame, unless the picture
    // fills it or sits on a canvas.
    g.corner_mask.clear();
    const std::uint32_t R = g.corner_radius_setting;
    const double scale = std::max(W / 1080.0, 0.5);
    std::uint32_t r = 0;
    if (R != 0 && !g.portrait_fill && !g.canvas_mode && std::abs(W / std::max(H, 1.0) - 16.0 / 9.0) >= 0.02)
        r = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::min(std::round(R * scale), 4294967295.0)));
    // A radius beyond the frame would list pixels outside it.
    r = std::min({r, g.out_w, g.out_h});
    if (r > 0) {
        const std::uint64_t ow = g.out_w, oh = g.out_h;
        const double r2 = static_cast<double>(r) * r;
        auto sq = [](double v) { return v * v; };
        for (std::uint32_t j = 0; j < r; ++j) {
            for (std::uint32_t i = 0; i < r; ++i) {
                const double a = sq(double(i) - r), a2 = sq(double(r) - 1 - i);
                const double b = sq(double(j) - r), b2 = sq(double(r) - 1 - j);
                auto add = [&](std::uint64_t col, std::uint64_t row) {
                    g.corner_mask.push_back(static_cast<std::uint32_t>(row * ow + col));
                };
                if (a + b > r2) add(i, j);
                if (a2 + b > r2) add(ow - 1 - i, j);
                if (a + b2 > r2) add(i, oh - 1 - j);
                if (a2 + b2 > r2) add(ow - 1 - i, oh - 1 - j);
            }
        }
    }
    logger()->info("[AutoZoom] Corner mask: {} pixels to clear (vs {} full frame)", g.corner_mask.size(),
                   std::uint64_t{g.out_w} * g.out_h);
}

void apply_corner_mask(const GeometryContext& g, std::span<std::uint8_t> frame) {
    for (std::uint32_t i : g.corner_mask) {
        const std::size_t at = std::size_t{i} * 3;
        if (at + 2 < frame.size()) frame[at] = frame[at + 1] = frame[at + 2] = 0;
    }
}

// ---- Crop and card --------------------------------------------------------------------

double letterbox_card_aspect(std::uint32_t out_w, std::uint32_t out_h) {
    return (out_w * 0.92) / std::max(out_h * 0.7, 1.0);
}

bool letterboxed(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h, bool portrait_fill,
                 bool canvas_mode) {
    const double a_out = double(out_w) / std::max(double(out_h), 1.0);
    return !portrait_fill && !canvas_mode && double(src_w) / std::max(double(src_h), 1.0) * 0.95 > a_out;
}

FrameGeometry compute_frame_geometry(const GeometryContext& g, std::uint64_t p) {
    static const CameraPath kFullFrame{CameraFrame{}};
    const auto& path = g.path && !g.path->empty() ? *g.path : kFullFrame;
    const double W = g.src_w, H = g.src_h, OW = g.out_w, OH = g.out_h;
    const double a_out = OW / std::max(OH, 1.0);

    // 1. Camera sample and zoom.
    const double prod = static_cast<double>(p) * g.path_fps / std::max(g.out_fps, 1.0);
    const std::size_t last = path.size() - 1;
    const std::size_t idx =
        !(prod > 0) ? 0 : prod >= static_cast<double>(last) ? last : static_cast<std::size_t>(std::floor(prod));
    CameraFrame cam = path[idx];
    if (!g.path || g.path->empty()) cam = CameraFrame{W / 2, H / 2, 1.0, W / 2, H / 2};
    const double hz = g.track && idx < g.track->zoom.size() ? g.track->zoom[idx] : 1.0;
    const double prod_zoom = hz * (std::isfinite(cam.zoom) ? cam.zoom : 1.0);
    const double Z = std::isfinite(prod_zoom) ? std::max(1.0, prod_zoom) : 1.0;

    // 2. A source clearly wider than the output goes into a panel band.
    const bool letterbox = letterboxed(g.src_w, g.src_h, g.out_w, g.out_h, g.portrait_fill, g.canvas_mode);

    // 3. Crop size.
    const double P = letterbox_card_aspect(g.out_w, g.out_h);
    double cw, ch;
    if (letterbox && g.smart_zoom) {
        // The camera's own view, planned in the card's shape: at zoom 1 the whole height
        // of the source where the work is, never a thin strip of the whole width.
        const bool wider = W / std::max(H, 1.0) > P;
        cw = (wider ? P * H : W) / Z;
        ch = (wider ? H : W / P) / Z;
    } else if (letterbox) {
        cw = W / Z;
        ch = std::min(H, cw / P);
    } else {
        const double ga = g.guide_layout_active ? g.guide_panel_aspect : a_out;
        const bool wider = W / std::max(H, 1.0) > ga;
        cw = (wider ? ga * H : W) / Z;
        ch = (wider ? H : W / ga) / Z;
    }
    cw = std::min(std::max(2.0, std::round(cw)), std::max(W, 2.0));
    ch = std::min(std::max(2.0, std::round(ch)), std::max(H, 2.0));

    // 4. Crop position: toward the highlight focus, pulled to the centre near zoom 1.
    double cx = std::isfinite(cam.center_x) ? cam.center_x : W / 2;
    double cy = std::isfinite(cam.center_y) ? cam.center_y : H / 2;
    const double b = g.track && idx < g.track->weight.size() ? g.track->weight[idx] : 0.0;
    if (b > 0.001) {
        cx = (1 - b) * cx + b * g.track->focus_x[idx] * W;
        cy = (1 - b) * cy + b * g.track->focus_y[idx] * H;
    }
    // (The smart camera paces its own centre at every zoom, and at zoom 1 of a card it
    // shows where the work is: it is never pulled.)
    const double m = g.smart_zoom ? 0.0 : std::clamp((1.08 - Z) / 0.06, 0.0, 1.0);
    cx = (1 - m) * cx + m * W / 2;
    cy = (1 - m) * cy + m * H / 2;
    const double ux = cx - cw / 2, uy = cy - ch / 2;
    const double crop_x = std::max(0.0, std::min(W - cw, std::max(0.0, std::round(ux))));
    const double crop_y = std::max(0.0, std::min(H - ch, std::max(0.0, std::round(uy))));

    // 5. Card placement.
    const bool card_on = g.portrait_fill || letterbox || g.canvas_mode || Z > 1.05;
    std::int64_t card_x = 0, card_y = 0;
    std::uint32_t card_w = g.out_w, card_h = g.out_h;
    auto fit = [&](double aw, double ah) {
        std::uint32_t w = even_down(aw);
        std::uint32_t h = even_down(std::floor(w * ch / cw));
        const std::uint32_t ahe = even_down(ah);
        if (h > ahe) {
            h = ahe;
            w = even_down(std::floor(h * cw / ch));
        }
        card_w = at_least2(w);
        card_h = at_least2(h);
    };
    auto half = [](std::int64_t v) { return v / 2; };
    bool canvas_card = false;
    if (!card_on) {
    } else if (g.canvas_mode && g.guide_layout_active) {
        card_y = g.guide_panel_y;
        card_w = g.out_w & ~1u;
        card_h = g.guide_panel_height;
        canvas_card = true;
    } else if (g.canvas_mode) {
        const double k = std::clamp(g.canvas_scale_pct / 100.0, 0.5, 1.0);
        fit(std::floor(k * OW), std::floor(k * OH));
        card_x = card_w < g.out_w ? (g.out_w - card_w) / 2 : 0;
        card_y = card_h < g.out_h ? (g.out_h - card_h) / 2 : 0;
        canvas_card = true;
    } else if (letterbox) {
        // The card keeps the band between the bars at every zoom.
        const double q = 1.0;
        const auto mx = static_cast<std::int64_t>(std::floor(q * 0.04 * OW));
        const auto mt = static_cast<std::int64_t>(std::floor(q * 0.08 * OH));
        const auto mb = static_cast<std::int64_t>(std::floor(q * 0.22 * OH));
        std::int64_t aw = std::max<std::int64_t>(0, g.out_w - 2 * mx);
        const std::int64_t ah = std::max<std::int64_t>(0, g.out_h - mt - mb);
        if (!g.smart_zoom) aw &= ~std::int64_t{1};
        fit(static_cast<double>(aw), static_cast<double>(ah));
        card_x = mx + std::max<std::int64_t>(0, half(aw - card_w));
        card_y = std::max<std::int64_t>(0, half(ah) + mt - half(card_h));
    } else if (g.portrait_fill) {
    } else {
        const double e = std::min((Z - 1) * 0.025, 0.04);
        const auto mx = static_cast<std::uint32_t>(std::floor(e * OW)), my = static_cast<std::uint32_t>(std::floor(e * OH));
        card_x = mx;
        card_y = my;
        card_w = at_least2(g.out_w > 2 * mx ? (g.out_w - 2 * mx) & ~1u : 0);
        card_h = at_least2(g.out_h > 2 * my ? (g.out_h - 2 * my) & ~1u : 0);
    }
    const std::int64_t placed_x = card_x, placed_y = card_y;

    // 6. A canvas card slides toward the side the camera cannot reach.
    if (canvas_card) {
        const double f = std::min(1.0, g.canvas_follow_pct / 100.0);
        if (f > 0.001) {
            const double ox = ux - crop_x, oy = uy - crop_y;
            const double dx = -ox * (card_w / cw) * f, dy = -oy * (card_h / ch) * f;
            const double lx = std::abs(f * (card_x + card_w / 4.0)), ly = std::abs(f * (card_y + card_h / 4.0));
            card_x += static_cast<std::int64_t>(std::round(std::clamp(dx, -lx, lx)));
            card_y += static_cast<std::int64_t>(std::round(std::clamp(dy, -ly, ly)));
        }
    }

    // 7. Dressing.
    const bool rounded = (g.smart_zoom || g.canvas_mode || letterbox) ? !g.portrait_fill
                                                                       : (card_x != 0 && card_y != 0 && !g.portrait_fill);
    const double scale = std::max(0.5, OW / 1080.0);
    std::uint32_t radius = 0;
    float shadow = 0;
    if (rounded && !g.guide_layout_active) {
        const double scaled = std::min(std::round(g.corner_radius_setting * scale), 4294967295.0);
        radius = std::max<std::uint32_t>(g.corner_radius_setting > 0 ? 1 : 0, static_cast<std::uint32_t>(scaled));
        shadow = 0.12f;
    }
    radius = std::min({radius, card_w / 2, card_h / 2});

    if (card_on && p < 3 && p >= g.logged_frames) {
        g.logged_frames = p + 1;
        logger()->info("[AutoZoom-PiP] frame={} z={:.2f} letterbox={} fg={}x{} margin=({},{}) out={}x{}", p, Z, letterbox, card_w,
                       card_h, placed_x, placed_y, g.out_w, g.out_h);
    }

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
    const double u = std::max({std::abs(cur.crop.x - prev.crop.x), std::abs(cur.crop.y - prev.crop.y),
                               std::abs((cur.crop.x + cur.crop.width) - (prev.crop.x + prev.crop.width)),
                               std::abs((cur.crop.y + cur.crop.height) - (prev.crop.y + prev.crop.height))});
    const double F = std::max(std::abs(static_cast<double>(cur.panel_x - prev.panel_x)),
                              std::abs(static_cast<double>(cur.panel_y - prev.panel_y))) +
                     cur.panel_w / std::max(cur.crop.width, 1.0) * u;
    // A cut, or no visible movement: no blur.
    if (!(F <= cur.panel_w * 0.25) || F <= 1.5) return {};
    const int n = static_cast<int>(std::min(10.0, std::max(2.0, std::ceil(F * shutter * 0.25) + 1)));
    std::vector<compositing::CompositeParams> out{cur};
    for (int i = 1; i < n; ++i) {
        const double t = i * shutter / (n - 1);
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

}  // namespace velkaro::exporting
