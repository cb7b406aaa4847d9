// Shared camera-path pieces, click pan, the game camera and override keyframes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "camera/camera.h"
#include "util/log.h"

namespace velkaro {

std::uint64_t saturate_u64(double v) {
    if (!(v > 0.0)) return 0;  // NaN and negatives
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t frame_time_ms(std::uint64_t j, double rate) {
    return saturate_u64(static_cast<double>(j) / rate * 1000.0);
}

std::uint64_t frame_count_for(std::uint64_t duration_ms, double rate) {
    return saturate_u64(std::ceil(static_cast<double>(duration_ms) / 1000.0 * rate));
}

double clamp_center(double c, double view, double src) {
    const double lo = view / 2.0;
    const double hi = std::max(lo, src - view / 2.0);
    if (std::isnan(c)) return lo;
    return std::clamp(c, lo, hi);
}

CropRect camera_crop_rect(const CameraFrame& f, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                          std::uint32_t out_h) {
    const double sw = src_w, sh = src_h;
    const double aspect = (out_w == 0 || out_h == 0) ? (sh > 0 ? sw / sh : 1.0) : double(out_w) / double(out_h);
    const double z = std::isfinite(f.zoom) ? std::max(1.0, f.zoom) : 1.0;
    double w = std::min(sw / z, sh / z * aspect);
    double h = w / aspect;
    const double cx = std::isfinite(f.center_x) ? f.center_x : sw / 2;
    const double cy = std::isfinite(f.center_y) ? f.center_y : sh / 2;
    CropRect r;
    r.w = w;
    r.h = h;
    r.x = clamp_center(cx, w, sw) - w / 2;
    r.y = clamp_center(cy, h, sh) - h / 2;
    return r;
}

CameraPath static_camera_path(std::uint64_t n, std::uint32_t src_w, std::uint32_t src_h) {
    const double cx = src_w / 2.0, cy = src_h / 2.0;
    return CameraPath(n, CameraFrame{cx, cy, 1.0, cx, cy});
}

namespace {

// The smoothing's time constant: it rounds the jitter of single samples and never
// holds the drawn cursor back by more than a fraction of a frame of motion.
constexpr double kSmoothTauMs = 24.0;
// A sample with no other within this time after it is where the pointer came to rest.
constexpr std::uint64_t kRestGapMs = 100;

bool restarts_smoothing(const std::string& t) {
    return t == "jump" || t == "click" || t == "rclick" || t == "ANCHOR" || t == "mclick" || t == "mousedown" ||
           t == "mouseup";
}

}  // namespace

void smooth_cursor_path(std::span<MouseEvent> events) {
    const std::size_t n = events.size();
    if (n == 0) return;
    // Anchors keep their recorded position exactly: the button events (the arrow must
    // sit on what it clicks), jumps, the first and last sample, and every sample at
    // which the pointer stands still or sets off (the next or the previous sample is
    // far off in time, or a neighbour has the same position). The path is rounded only
    // in between.
    auto same_pos = [&](std::size_t a, std::size_t b) {
        return events[a].draw_x == events[b].draw_x && events[a].draw_y == events[b].draw_y;
    };
    std::vector<char> anchor(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        anchor[i] = i == 0 || last || restarts_smoothing(events[i].type) ||
                    events[i + 1].t >= events[i].t + kRestGapMs || events[i].t >= events[i - 1].t + kRestGapMs ||
                    same_pos(i, i + 1) || same_pos(i, i - 1);
    }
    // Per-sample weight from the time since the neighbour, so the smoothing spans the
    // same time however densely the pointer was sampled.
    auto weight = [](std::uint64_t a, std::uint64_t b) {
        const double gap = static_cast<double>(b > a ? b - a : a - b);
        return 1.0 - std::exp(-gap / kSmoothTauMs);
    };
    // Both passes start again at every anchor, so the path is rounded from one anchor to
    // the next (the first and the last sample are anchors): the passes' memory is that of
    // the longest stretch, not of the whole log.
    std::vector<double> fx, fy;
    for (std::size_t from = 0; from < n;) {
        std::size_t to = from + 1;  // the next anchor, or the end
        while (to < n && !anchor[to]) ++to;
        const std::size_t last = std::min(to, n - 1);
        fx.assign(last - from + 1, 0.0);
        fy.assign(last - from + 1, 0.0);
        double sx = events[from].draw_x, sy = events[from].draw_y;
        for (std::size_t i = from; i <= last; ++i) {
            if (anchor[i]) {
                sx = events[i].draw_x;
                sy = events[i].draw_y;
            } else {
                const double a = weight(events[i - 1].t, events[i].t);
                sx += a * (events[i].draw_x - sx);
                sy += a * (events[i].draw_y - sy);
            }
            fx[i - from] = sx;
            fy[i - from] = sy;
        }
        sx = events[last].draw_x;
        sy = events[last].draw_y;
        for (std::size_t k = last + 1; k-- > from;) {
            if (anchor[k]) {
                sx = events[k].draw_x;
                sy = events[k].draw_y;
            } else {
                const double a = weight(events[k + 1].t, events[k].t);
                sx += a * (events[k].draw_x - sx);
                sy += a * (events[k].draw_y - sy);
            }
            fx[k - from] = (fx[k - from] + sx) / 2.0;
            fy[k - from] = (fy[k - from] + sy) / 2.0;
        }
        // The stretch's closing anchor is the next one's first sample: written with it.
        const std::size_t end = to < n ? to : n;
        for (std::size_t i = from; i < end; ++i) {
            events[i].draw_x = fx[i - from];
            events[i].draw_y = fy[i - from];
        }
        from = end;
    }
}

// ---------------------------------------------------------------------------------------
// Click pan

namespace {

struct ClickKeypoint {
    std::uint64_t t;
    double x, y;
};

}  // namespace

CameraPath compute_click_pan_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                  std::uint32_t out_w, std::uint32_t out_h, double rate, std::uint64_t duration_ms,
                                  double zoom) {
    auto log = log_for("auto_zoom");
    log->info("[ClickPan] {} events, {}x{} -> {}x{}, fps={}, zoom={:.2f}", events.size(), src_w, src_h, out_w, out_h, rate,
              zoom);
    const std::uint64_t n = frame_count_for(duration_ms, rate);
    const double sw = src_w, sh = src_h;

    std::vector<ClickKeypoint> kps;
    for (const auto& e : events) {
        bool key = e.type == "click" || e.type == "rclick" || e.type == "mousedown" || e.type == "ctrl_scroll";
        if (!key && e.type == "keydown") {
            int kc = e.key_class.value_or(0);
            key = kc == 0 || kc == 5;
        }
        if (key) kps.push_back({e.t, std::min(sw, double(e.x)), std::min(sh, double(e.y))});
    }
    log->info("[ClickPan] Extracted {} interaction keypoints", kps.size());
    if (kps.empty()) return static_camera_path(n, src_w, src_h);

    // Temporal merge: a chain of keypoints at most 600 ms apart is one keypoint.
    std::vector<ClickKeypoint> merged;
    for (std::size_t i = 0; i < kps.size();) {
        std::size_t j = i;
        double sx = kps[i].x, sy = kps[i].y;
        while (j + 1 < kps.size() && kps[j + 1].t - kps[j].t <= 600) {
            ++j;
            sx += kps[j].x;
            sy += kps[j].y;
        }
        const double cnt = double(j - i + 1);
        merged.push_back({(kps[i].t + kps[j].t) / 2, sx / cnt, sy / cnt});
        i = j + 1;
    }
    log->info("[ClickPan] After temporal merge: {} keypoints", merged.size());

    const double z = std::max(zoom, 1.01);
    const double a = (out_h == 0) ? 1.0 : double(out_w) / double(out_h);
    double view_w, view_h;
    if (sw / z < a * sh / z) {
        view_w = sw / z;
        view_h = view_w / a;
    } else {
        view_w = a * sh / z;
        view_h = sh / z;
    }

    // Simplification: drop keypoints whose events a straight glide shows well enough.
    const std::size_t merged_count = merged.size();
    const double tx = 0.42 * view_w, ty = 0.42 * view_h;
    int passes = 0;
    while (merged.size() >= 3 && passes < 20) {
        ++passes;
        bool removed = false;
        std::size_t g = 1;
        while (g + 1 < merged.size()) {
            const auto& A = merged[g - 1];
            const auto& B = merged[g + 1];
            const double span = double(std::max<std::uint64_t>(B.t > A.t ? B.t - A.t : 0, 1));
            auto lo = std::lower_bound(events.begin(), events.end(), A.t, [](const MouseEvent& e, std::uint64_t t) { return e.t < t; });
            bool ok = true;
            for (auto it = lo; it != events.end() && it->t <= B.t; ++it) {
                const double f = (double(it->t) - double(A.t)) / span;
                const double ix = clamp_center(A.x + (B.x - A.x) * f, view_w, sw);
                const double iy = clamp_center(A.y + (B.y - A.y) * f, view_h, sh);
                const double ex = std::min(sw, double(it->x)), ey = std::min(sh, double(it->y));
                if (std::abs(ex - ix) > tx || std::abs(ey - iy) > ty) {
                    ok = false;
                    break;
                }
            }
            if (ok) {
                merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(g));
                removed = true;
            } else {
                ++g;
            }
        }
        if (!removed) break;
    }
    log->info("[ClickPan] After path simplification: {} keypoints (from {} merged, {} passes)", merged.size(), merged_count,
              passes);

    CameraPath path;
    path.reserve(n);
    const double dt = 1.0 / rate, h = dt / 4.0;
    double px = merged[0].x, py = merged[0].y, vx = 0, vy = 0;
    std::size_t k = 0, ei = 0;
    bool have_event = false;
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t t = frame_time_ms(j, rate);
        while (ei + 1 < events.size() && events[ei + 1].t <= t) ++ei;
        have_event = !events.empty() && events[ei].t <= t;
        double cx = sw / 2, cy = sh / 2;
        if (have_event) {
            cx = std::min(sw, double(events[ei].x));
            cy = std::min(sh, double(events[ei].y));
        }
        while (k + 1 < merged.size() && merged[k + 1].t <= t + 500) ++k;
        const double Tx = merged[k].x, Ty = merged[k].y;
        double Xx = px, Xy = py;
        if (dt > 0) {
            double qx = px, qy = py;
            for (int s = 0; s < 4; ++s) {
                vx += h * (-12.0 * (qx - Tx) - 7.0 * vx);
                vy += h * (-12.0 * (qy - Ty) - 7.0 * vy);
                qx += h * vx;
                qy += h * vy;
            }
            Xx = qx;
            Xy = qy;
        }
        double mx = clamp_center(px + (Xx - px) / 2.0, view_w, sw);
        double my = clamp_center(py + (Xy - py) / 2.0, view_h, sh);
        const double marg_x = 0.08 * view_w, hx = view_w / 2;
        if (mx - hx + marg_x > cx) {
            mx = clamp_center(cx + hx - marg_x, view_w, sw);
        } else if (cx > mx + hx - marg_x) {
            mx = clamp_center(cx - hx + marg_x, view_w, sw);
        }
        const double marg_y = 0.08 * view_h, hy = view_h / 2;
        if (my - hy + marg_y > cy) {
            my = clamp_center(cy + hy - marg_y, view_h, sh);
        } else if (cy > my + hy - marg_y) {
            my = clamp_center(cy - hy + marg_y, view_h, sh);
        }
        path.push_back({mx, my, z, cx, cy});
        px = mx;
        py = my;
    }
    log->info("[ClickPan] Done: {} frames, zoom={:.2f}x, {} keypoints", path.size(), z, merged.size());
    return path;
}

// ---------------------------------------------------------------------------------------
// Game camera

namespace {
std::atomic<double> g_system_dpi{96.0};

// Critically damped spring step with angular rate omega and precomputed decay.
inline void damp(double& value, double& velocity, double target, double omega, double dt) {
    const double x = omega * dt;
    const double decay = 1.0 / (1.0 + x + 0.48 * x * x + 0.235 * x * x * x);
    const double change = value - target;
    const double temp = (velocity + omega * change) * dt;
    velocity = (velocity - omega * temp) * decay;
    value = target + (change + temp) * decay;
}
}  // namespace

void set_system_dpi_for_camera(double dpi) {
    if (std::isfinite(dpi) && dpi > 0) g_system_dpi.store(dpi);
}
double system_dpi_for_camera() { return g_system_dpi.load(); }

CameraPath compute_game_camera_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                    std::uint32_t out_w, std::uint32_t out_h, double rate, std::uint64_t duration_ms,
                                    bool highlights, GameFillMode fill) {
    auto log = log_for("auto_zoom");
    const double sw = src_w, sh = src_h;
    const double s = system_dpi_for_camera() / 96.0;
    double mxe = 0, mye = 0;
    for (const auto& e : events) {
        mxe = std::max(mxe, double(e.x));
        mye = std::max(mye, double(e.y));
    }
    double k = 1.0;
    if (s > 1.01) {
        if (mxe > 1.05 * sw || mye > 1.05 * sh) {
            k = 1.0 / s;
        } else if (mxe <= 1.05 * sw / s && mye <= 1.05 * sh / s) {
            k = s;
        }
    }
    const double A = out_h == 0 ? 1.0 : double(out_w) / double(out_h);
    log->info("[GameCamera] {} events, {}x{}    ?{}x{}, fps={}, dpi={:.2f}", events.size(), src_w, src_h, out_w, out_h, rate, k);

    double z0 = 1.0;
    const double src_aspect = sh > 0 ? sw / sh : 1.0;
    if (fill != GameFillMode::None && A < 0.95 * src_aspect) {
        const double K = std::max(1.0, src_aspect / (A * 0.92 / 0.7));
        if (fill == GameFillMode::Plain) {
            z0 = K;
        } else {
            const double H = std::max(sw / (A * sh), 1.0) - 1.0;
            double lo = 1.0, hi = K;
            for (int i = 0; i < 40; ++i) {
                const double mid = (lo + hi) / 2.0;
                const double m = std::clamp((mid - 1.05) / 0.75, 0.0, 1.0);
                const double f = ((3.0 - 2.0 * m) * m * m * H + 1.0) * mid;
                if (K > f) lo = mid; else hi = mid;
            }
            z0 = hi;
        }
    }
    log->info("[GameCamera] center_gravity={:.0f}%, deadzone={:.0f}%/{:.0f}%, smooth={:.1f}s, ema_alpha={:.3f}, zoom={:.3f} (out_aspect={:.3f})",
              80.0, 80.0, 95.0, 2.0, 0.04, z0, A);

    struct ZoomWin { double start, end, zoom; };
    struct FocusWin { double start, end, fx, fy; };
    std::vector<ZoomWin> zwins;
    std::vector<FocusWin> fwins;
    std::vector<std::uint64_t> markers;
    for (const auto& e : events) {
        if (e.type != "highlight") continue;
        markers.push_back(e.t);
        if (highlights && e.draw_x > 1.0) {
            const double d = std::clamp(std::isnan(e.draw_y) ? 0.3 : e.draw_y, 0.3, 3600.0) * 500.0;
            const double st = double(e.t) - d - 600.0, en = double(e.t) + d - 600.0;
            zwins.push_back({st, en, e.draw_x});
            if (e.label && *e.label == "focus") fwins.push_back({st, en, k * e.x, k * e.y});
        }
    }
    if (!markers.empty())
        log->info("[GameCamera] Found {} highlight markers    ?enabling dynamic parameter modulation", markers.size());

    const std::uint64_t n = frame_count_for(duration_ms, rate);
    CameraPath path;
    path.reserve(n);
    const double dt = 1.0 / rate;
    const double Gx = sw / 2, Gy = sh / 2;
    double Cx = Gx, Cy = Gy, Cvx = 0, Cvy = 0, Ex = Gx, Ey = Gy;
    double z = z0, zv = 0, w = 0, wv = 0, Fx = 0, Fy = 0;
    std::size_t ei = 0;
    std::size_t mk_lo = 0;  // markers older than 8 s no longer contribute (sorted logs only)
    const bool markers_sorted = std::is_sorted(markers.begin(), markers.end());
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t t = frame_time_ms(j, rate);
        const double tf = double(t);
        while (ei + 1 < events.size() && events[ei + 1].t <= t) ++ei;
        std::optional<std::size_t> cur;
        if (!events.empty() && events[ei].t <= t) {
            std::size_t q = ei;
            while (true) {
                if (events[q].type != "highlight") { cur = q; break; }
                if (q == 0) break;
                --q;
            }
        }
        double zt = z0;
        for (const auto& zw : zwins)
            if (zw.start <= tf && tf < zw.end) zt = std::max(zt, zw.zoom);
        damp(z, zv, zt, 4.0, dt);
        const double R = std::max(z, 1.0);

        double o = 0;
        while (markers_sorted && mk_lo < markers.size() && markers[mk_lo] + 8000 <= t) ++mk_lo;
        for (std::size_t m = mk_lo; m < markers.size(); ++m) {
            if (markers[m] > t) continue;
            const double d = tf - double(markers[m]);
            double h = 0;
            if (d < 5000) h = 1.0;
            else if (d < 8000) h = 1.0 - (d - 5000) / 3000.0;
            o = std::max(o, h);
        }
        const double st = 2.0 * (1.0 - 0.6 * o);
        const double a = 0.04 + 0.06 * o;
        const double g = 0.8 * (1.0 - 0.375 * o);
        const double p = 0.02 * (1.0 - 0.7 * o);

        const double view_w = std::min(sw / R, A * sh / R);
        const double view_h = view_w / A;
        double cx = 0, cy = 0;
        if (cur) {
            cx = std::min(sw, k * events[*cur].x);
            cy = std::min(sh, k * events[*cur].y);
            Ex += a * (cx - Ex);
            Ey += a * (cy - Ey);
            const double Tx = g * Gx + (1 - g) * Ex, Ty = g * Gy + (1 - g) * Ey;
            const double q = std::max(std::abs(Tx - Cx) / (view_w / 2), std::abs(Ty - Cy) / (view_h / 2));
            if (q > 0.95) {
                const double om = 2.0 / std::max(st, 0.001);
                damp(Cx, Cvx, Tx, om, dt);
                damp(Cy, Cvy, Ty, om, dt);
            } else if (q > 0.8) {
                const double st2 = ((0.95 - q) / 0.15 * 3.0 + 1.0) * st;
                const double om = 2.0 / std::max(st2, 0.001);
                damp(Cx, Cvx, Tx, om, dt);
                damp(Cy, Cvy, Ty, om, dt);
            }
        }
        Cx = clamp_center(Cx, view_w, sw);
        Cy = clamp_center(Cy, view_h, sh);
        Cx += p * (Gx - Cx);
        Cy += p * (Gy - Cy);
        double ox = Cx, oy = Cy;
        if (!fwins.empty()) {
            double target = 0;
            for (const auto& fw : fwins) {
                if (fw.start <= tf && tf < fw.end) {
                    target = 1;
                    Fx = fw.fx;
                    Fy = fw.fy;
                    break;
                }
            }
            damp(w, wv, target, 4.0, dt);
            const double wc = std::clamp(w, 0.0, 1.0);
            if (wc > 0.001) {
                ox = clamp_center((1 - wc) * Cx + wc * Fx, view_w, sw);
                oy = clamp_center((1 - wc) * Cy + wc * Fy, view_h, sh);
            }
        }
        if (!cur) {
            cx = ox;
            cy = oy;
        }
        path.push_back({ox, oy, R, cx, cy});
    }
    log->info("[GameCamera] Done: {} frames, fixed zoom={:.3f}, {} highlights active", path.size(), z0, markers.size());
    return path;
}

// ---------------------------------------------------------------------------------------
// Override keyframes

void apply_camera_overrides(CameraPath& path, const std::vector<OverrideKeyframe>& keyframes, std::uint32_t src_w,
                            std::uint32_t src_h) {
    if (keyframes.empty() || path.empty()) return;
    auto log = log_for("auto_zoom");
    std::vector<OverrideKeyframe> kf;
    kf.reserve(keyframes.size());
    for (const auto& k : keyframes) {
        // A keyframe needs time, zoom and shift; a zoom factor that is not positive has
        // no logarithm and would turn every frame into NaN.
        if (k.size() < 4 || !std::isfinite(k[0]) || !std::isfinite(k[1]) || !(k[1] > 0) || !std::isfinite(k[2]) ||
            !std::isfinite(k[3])) {
            log->warn("[AutoZoom] Camera override keyframe dropped (needs [t, zoom > 0, u, v], finite): {} values",
                      k.size());
            continue;
        }
        kf.push_back(k);
    }
    if (kf.empty()) return;
    std::stable_sort(kf.begin(), kf.end(), [](const OverrideKeyframe& a, const OverrideKeyframe& b) { return a[0] < b[0]; });
    log->info("[AutoZoom] Camera override applied: {} keyframes over {} frames", kf.size(), path.size());
    const double sw = src_w, sh = src_h;
    auto ease = [](double p) {
        if (p <= 0) return 0.0;
        if (p >= 1) return 1.0;
        if (p < 0.5) return std::pow(2.0, 20 * p - 10) / 2;
        return (2 - std::pow(2.0, 10 - 20 * p)) / 2;
    };
    std::size_t seg = 0;
    for (std::size_t n = 0; n < path.size(); ++n) {
        const double s = double(n) / 60.0;
        double m, u, v;
        if (s <= kf.front()[0]) {
            m = kf.front()[1]; u = kf.front()[2]; v = kf.front()[3];
        } else if (s >= kf.back()[0]) {
            m = kf.back()[1]; u = kf.back()[2]; v = kf.back()[3];
        } else {
            while (seg + 1 < kf.size() && !(kf[seg][0] <= s && s <= kf[seg + 1][0])) ++seg;
            const auto& A = kf[seg];
            const auto& B = kf[std::min(seg + 1, kf.size() - 1)];
            const double span = B[0] - A[0];
            const double e = ease(span > 0 ? (s - A[0]) / span : 1.0);
            m = std::exp(std::log(A[1]) + (std::log(B[1]) - std::log(A[1])) * e);
            u = A[2] + (B[2] - A[2]) * e;
            v = A[3] + (B[3] - A[3]) * e;
        }
        auto& f = path[n];
        f.zoom *= m;
        f.center_x = std::clamp(f.center_x + (u - 0.5) * sw, 0.0, sw);
        f.center_y = std::clamp(f.center_y + (v - 0.5) * sh, 0.0, sh);
    }
}

}  // namespace velkaro
