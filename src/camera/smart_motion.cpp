// Smart zoom, stage 3: the camera's motion. Three damped springs (x, y, zoom) follow
// the frame targets through eased lead points; the freeze, hysteresis and retarget
// rules decide when and how fast.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "camera/camera.h"
#include "camera/smart_zoom_steps.h"

namespace velkaro {

bool CameraSpring::settled() const {
    return std::abs(target - position) < epsilon && std::abs(velocity) < 4 * epsilon;
}
double CameraSpring::effective_target() const { return settled() ? position : target; }

void advance_camera_spring(CameraSpring& s, double dt) {
    if (!(s.omega > 0)) s.omega = 8.09;
    s.velocity += ((s.target - s.position) * s.omega * s.omega - 2 * s.zeta * s.omega * s.velocity) * dt;
    s.position += s.velocity * dt;
    if (std::abs(s.target - s.position) < s.epsilon && std::abs(s.velocity) < 4 * s.epsilon) {
        s.position = s.target;
        s.velocity = 0;
    }
}

}  // namespace velkaro

namespace velkaro::smart_zoom {

namespace {
constexpr double kStiffnessEaseSecs = 0.3;
// How fast the lead point follows the target, relative to the spring's own stiffness.
constexpr double kLeadRate = 0.75;
inline double stiffness_for(double secs) { return std::min(40.0, std::max(1.0, 8.09 / std::max(secs, 0.05))); }
}  // namespace

void EasedSpring::retarget(double target, double omega) {
    spring.target = target;
    omega_goal = omega;
    // A spring at rest takes the new stiffness at once: it has no motion to bend.
    if (spring.velocity == 0 && lead == spring.position) spring.omega = omega;
}

void EasedSpring::jump_to(double position) {
    const double moved = position - spring.position;
    const double before = spring.target - lead;
    lead += moved;
    // The lead never passes the target.
    if ((spring.target - lead) * before <= 0) lead = spring.target;
    spring.position = position;
}

void advance_eased_spring(EasedSpring& s, double dt) {
    auto& sp = s.spring;
    if (!(sp.omega > 0)) sp.omega = 8.09;
    // A new stiffness is reached over a few frames, so a retarget during a move does
    // not step the acceleration either.
    if (s.omega_goal > 0 && s.omega_goal != sp.omega) {
        sp.omega += (s.omega_goal - sp.omega) * (1.0 - std::exp(-dt / kStiffnessEaseSecs));
        if (std::abs(s.omega_goal - sp.omega) < 0.01) sp.omega = s.omega_goal;
    }
    // The lead follows the target at the spring's own rate: the pull on the camera
    // grows from nothing instead of stepping, and a new target bends the motion
    // without a jolt because the lead moves on from where it is.
    if (s.lead != sp.target) {
        s.lead += (sp.target - s.lead) * (1.0 - std::exp(-kLeadRate * sp.omega * dt));
        if (std::abs(sp.target - s.lead) < sp.epsilon / 2) s.lead = sp.target;
    }
    if (s.lead == sp.target && sp.position == sp.target && sp.velocity == 0) return;  // at rest
    sp.velocity += ((s.lead - sp.position) * sp.omega * sp.omega - 2 * sp.zeta * sp.omega * sp.velocity) * dt;
    sp.position += sp.velocity * dt;
    if (s.lead == sp.target && std::abs(sp.target - sp.position) < sp.epsilon &&
        std::abs(sp.velocity) < 4 * sp.epsilon) {
        sp.position = sp.target;
        sp.velocity = 0;
    }
}

SmartCamera::SmartCamera(double sw, double sh) {
    x.spring = CameraSpring{sw / 2, 0, sw / 2, 0, 1.107, 0.3};
    y.spring = CameraSpring{sh / 2, 0, sh / 2, 0, 1.107, 0.3};
    zoom.spring = CameraSpring{1.0, 0, 1.0, 0, 1.107, 0.002};
    x.lead = sw / 2;
    y.lead = sh / 2;
    zoom.lead = 1.0;
}

namespace {

// The fastest rate (a frame) from which a motion `left` short of its end can still stop
// there, slowing by `a` a frame.
double rate_to_stop(double left, double a) { return std::sqrt(2 * a * std::max(0.0, left)) + a; }

// The zoom of this frame, its change from the last frame bounded and eased.
double pace_zoom(const SmartContext& ctx, FrameLoopState& st, SmartCamera& cam, double Z) {
    auto& sz = cam.zoom.spring;
    const double per_frame = 30.0 / std::max(ctx.fps, 1.0);
    const double lz = std::log(std::max(1.0, Z));
    if (!st.prev_log_zoom) {
        st.prev_log_zoom = lz;
        return Z;
    }
    const double max_step = kMaxZoomStep * per_frame, max_rise = kMaxZoomRise * per_frame * per_frame;
    const double goal = std::log(std::max(1.0, std::max(sz.target, 1.0)));
    double rate = lz - *st.prev_log_zoom;
    rate = std::clamp(rate, st.prev_zoom_rate - max_rise, st.prev_zoom_rate + max_rise);
    const double stop = rate_to_stop(std::abs(goal - *st.prev_log_zoom), max_rise);
    rate = std::clamp(rate, -std::min(max_step, stop), std::min(max_step, stop));
    const double paced = std::max(0.0, *st.prev_log_zoom + rate);
    st.prev_zoom_rate = paced - *st.prev_log_zoom;
    st.prev_log_zoom = paced;
    const double z = std::exp(paced);
    if (std::abs(z - Z) > 1e-9) {
        sz.velocity = (z - std::exp(paced - st.prev_zoom_rate)) / ctx.dt;
        sz.position = z;
        cam.Z = z;
    }
    return z;
}

// A zoom-out next to an edge of the picture drags the view's centre along with the edge:
// the centre may be no nearer the edge than half the widening view. For the coming
// frames of a zoom-out at its fastest pace (its rate grows by the pacer's bound up to its
// largest step and slows in time to stop on the zoom's target), the view's half width in
// source pixels; empty when the zoom is not going out.
std::vector<double> widening_half_widths(const SmartContext& ctx, const FrameLoopState& st, const SmartCamera& cam) {
    std::vector<double> half;
    if (!st.prev_log_zoom) return half;
    const double per_frame = 30.0 / std::max(ctx.fps, 1.0);
    const double max_step = kMaxZoomStep * per_frame, max_rise = kMaxZoomRise * per_frame * per_frame;
    const double goal = std::log(std::max(1.0, cam.zoom.spring.target));
    double l = *st.prev_log_zoom, rate = st.prev_zoom_rate;
    if (!(goal < l - 1e-9)) return half;
    const auto frames = static_cast<std::size_t>(10 * std::max(ctx.fps, 1.0));
    while (l > goal && half.size() < frames) {
        rate = std::max({rate - max_rise, -max_step, -rate_to_stop(l - goal, max_rise)});
        l = std::max(goal, l + std::min(rate, 0.0));
        half.push_back(ctx.view_w(std::exp(l)) / 2);
    }
    return half;
}

// The range of this frame's move (source pixels) along one axis that still lets the
// centre at `c` keep inside [half[n] * k, extent - half[n] * k] over the coming frames,
// gathering speed by at most `a` a frame from the move on. A move inside it never has to
// be jerked by the picture's edge later.
std::pair<double, double> room_from_widening(double c, double extent, const std::vector<double>& half, double k, double a) {
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < half.size(); ++i) {
        const double n = static_cast<double>(i + 1), gained = a * n * (n - 1) / 2;
        lo = std::max(lo, (half[i] * k - c - gained) / n);
        hi = std::min(hi, (extent - half[i] * k - c + gained) / n);
    }
    return {lo, hi};
}

// The view centre of this frame (cx, cy, already kept inside the source), its move from
// the last frame bounded in output pixels and eased; the springs follow it.
std::pair<double, double> pace_pan(const SmartContext& ctx, FrameLoopState& st, SmartCamera& cam, double cx, double cy,
                                   double w, double h) {
    auto& sx = cam.x.spring;
    auto& sy = cam.y.spring;
    const double scale = ctx.ow / w, per_frame = 30.0 / std::max(ctx.fps, 1.0);
    const double vmax = kMaxPanPerFrame * per_frame, amax = kMaxPanRisePerFrame * per_frame * per_frame;
    const auto [px, py] = *st.prev_center;
    // In output pixels of this frame's zoom.
    const double wx = (cx - px) * scale, wy = (cy - py) * scale;
    const double ox = st.prev_dx * scale, oy = st.prev_dy * scale;
    double dx = wx - ox, dy = wy - oy;
    if (const double d = std::hypot(dx, dy); d > amax) dx *= amax / d, dy *= amax / d;
    double vx = ox + dx, vy = oy + dy;
    // Where the pan is going: the springs' target, as far as the picture can go, or
    // where the springs and the guard put the view now when that is farther.
    const double gx = clamp_center(sx.target, w, ctx.sw), gy = clamp_center(sy.target, h, ctx.sh);
    const double left = std::max(std::hypot(gx - px, gy - py), std::hypot(cx - px, cy - py)) * scale;
    const double limit = std::min(vmax, rate_to_stop(left, amax));
    if (const double v = std::hypot(vx, vy); v > limit) vx *= limit / v, vy *= limit / v;
    // A zoom-out against an edge: the centre sets off ahead of the widening view, so the
    // edge never has to shove it (each axis gathers speed by its share of the bound).
    if (const auto half = widening_half_widths(ctx, st, cam); !half.empty()) {
        const double a = amax / scale / std::sqrt(2.0);
        const auto [xlo, xhi] = room_from_widening(px, ctx.sw, half, 1.0, a);
        const auto [ylo, yhi] = room_from_widening(py, ctx.sh, half, 1.0 / ctx.aspect, a);
        if (xlo <= xhi) vx = std::clamp(vx / scale, xlo, xhi) * scale;
        if (ylo <= yhi) vy = std::clamp(vy / scale, ylo, yhi) * scale;
    }
    double nx = clamp_center(px + vx / scale, w, ctx.sw), ny = clamp_center(py + vy / scale, h, ctx.sh);
    if (std::abs(nx - cx) > 1e-6 || std::abs(ny - cy) > 1e-6) {
        cam.x.jump_to(nx);
        cam.y.jump_to(ny);
        sx.velocity = (nx - px) / ctx.dt;
        sy.velocity = (ny - py) / ctx.dt;
    }
    return {nx, ny};
}

// What the steps of one frame's motion share: the frame's targets (held and bent by the
// steps), its zone, and what the zoom's step tells the pan's.
struct FrameMotion {
    FrameTargets tg;
    const SmartZone* zone = nullptr;  // the frame's zone, if it has one
    std::size_t cur = 0;              // its index (0 without one)
    bool zooming_out = false;         // a forced zoom-out or the opening: the whole picture
    bool hl_source = false;           // a highlight leads the motion
};

// Step 1: the click freeze and the forced zoom-out, then the zoom hysteresis, bend the
// frame's targets.
void hold_targets(const SmartContext& ctx, FrameLoopState& st, const SmartCamera& cam, FrameMotion& m) {
    auto& tg = m.tg;
    const auto& sx = cam.x.spring;
    const auto& sy = cam.y.spring;
    const auto& sz = cam.zoom.spring;
    const std::uint64_t t = tg.t;
    double& px = tg.px;
    double& py = tg.py;
    double& Tz = tg.tz;

    // Click freeze and forced zoom-out.
    if (tg.click) {
        st.frozen_px = px; st.frozen_py = py; st.frozen_tz = Tz;
        st.freeze_until = t + 300;
    } else if (t < st.freeze_until) {
        px = st.frozen_px; py = st.frozen_py; Tz = st.frozen_tz;
    }
    m.zooming_out = t < st.zoom_out_until || tg.opening;
    const SmartZone* zp = m.zone;
    if (m.zooming_out) {
        Tz = 1.0;
        st.zoom_hold = 1.0;
    } else if (zp) {
        // Zoom hysteresis.
        if (ctx.portrait || zp->zoom_override) {
            st.zoom_hold = Tz;
        } else {
            const double zh = std::min(ctx.intensity, std::max({sz.position, st.zoom_hold, Tz}));
            if (std::abs(tg.cx - sx.position) < 0.4 * ctx.sw / zh && std::abs(tg.cy - sy.position) < 0.4 * ctx.sh / zh &&
                dist(zp->center_x, zp->center_y, sx.position, sy.position) < ctx.sw / std::max(1.0, cam.Z)) {
                Tz = std::max(Tz, zh);
                st.zoom_hold = zh;
            } else {
                st.zoom_hold = Tz;
            }
        }
        if (tg.fitted) {
            Tz = std::min(tg.fit_zoom, Tz);
            st.zoom_hold = std::min(st.zoom_hold, tg.fit_zoom);
        }
    } else {
        st.zoom_hold = Tz;
    }
}

// The guard point far out of the view (a pointer that jumped across the screen, text
// far from where the camera is): the paced pan would take long at this zoom, so the
// camera widens until it is in view and goes back in as the pan catches up. True when
// the target zoom was lowered for it.
bool widen_for_far_guard(const SmartContext& ctx, FrameLoopState& st, const SmartCamera& cam, FrameMotion& m) {
    const SmartZone* zp = m.zone;
    auto& tg = m.tg;
    if (zp && zp->zoom_override) return false;
    const double w = ctx.view_w(cam.Z), h = w / ctx.aspect;
    const double dx = std::abs(tg.qx - cam.x.spring.position), dy = std::abs(tg.qy - cam.y.spring.position);
    if (!(dx > w || dy > h)) return false;
    const double K = std::min(ctx.sw, ctx.sh * ctx.aspect);  // view width at zoom 1
    const double fit = std::max(1.0, K / (2.2 * std::max(dx, dy * ctx.aspect)));
    if (!(fit < tg.tz)) return false;
    tg.tz = fit;
    st.zoom_hold = std::min(st.zoom_hold, fit);
    return true;
}

// Step 2: the zoom retarget. A wanted change of zoom waits a moment (but for a highlight
// or an urgent zoom-out) and is eased over a time that depends on its size and source.
void retarget_zoom(const SmartContext& ctx, FrameLoopState& st, SmartCamera& cam, FrameMotion& m) {
    const auto& zones = ctx.plan.zones;
    const std::size_t pc = ctx.plan.priority_count;
    const auto& sz = cam.zoom.spring;
    const std::uint64_t t = m.tg.t;
    const SmartZone* zp = m.zone;
    const SmartZone* R = st.last_zone_R ? &zones[*st.last_zone_R] : nullptr;
    const SmartZone* P = st.zone_before_change ? &zones[*st.zone_before_change] : nullptr;
    const std::optional<double> ease = (zp && zp->ease_secs) ? zp->ease_secs : (R ? R->ease_secs : std::nullopt);
    m.hl_source = (zp && zp->zoom_override) || (!(zp && zp->zoom_override) && P && P->zoom_override);
    const bool hl_source = m.hl_source;
    std::optional<double> D;
    if (zp && zp->zoom_override) D = (zp->end_ms - zp->start_ms) / 1000.0;
    else if (R && R->zoom_override) D = (R->end_ms - R->start_ms) / 1000.0;
    const bool guard_far = widen_for_far_guard(ctx, st, cam, m);
    const double Tz = m.tg.tz;
    const bool urgent_out = m.tg.forced || m.zooming_out || guard_far;

    const double e = sz.effective_target();
    const double dz = Tz - e;
    bool skip = false;
    if (zp && m.cur >= pc && ctx.priority_starts_within(t, t + 2500)) {
        if ((dz < 0 && !urgent_out) || dz > 0) skip = true;
    }
    // Small changes of zoom wait for a larger one, but an idle spell always comes to rest
    // on the whole picture: a camera held a little in (a widened view, a fitted one) would
    // otherwise stay so until the next input.
    const bool to_rest = m.tg.idle && !zp && Tz <= 1.0 + 1e-9 && e > 1.0 + 1e-3;
    const bool want = !skip && (std::abs(dz) > std::max(0.08, 0.12 * e) || to_rest);
    if (!want) {
        st.pending_zoom.reset();
        return;
    }
    if (!st.pending_zoom) st.pending_zoom = t;
    if (t - *st.pending_zoom >= 120 || hl_source || (dz < 0 && urgent_out)) {
        double S;
        if (ease || hl_source) {
            S = ease ? std::min(3.0, std::max(0.1, *ease)) : std::min(1.4, std::max(0.8, 0.45 * std::abs(dz) + 0.7));
            if (D && *D > 0.4) S = std::max(0.2, std::min(S, *D / 2));
        } else if (dz > 0) {
            S = std::min(1.15, std::max(0.55, 0.45 * dz + 0.55));
        } else {
            S = urgent_out ? 0.7 : std::min(1.4, std::max(0.8, 0.45 * std::abs(dz) + 0.7));
        }
        cam.zoom.retarget(std::max(1.0, Tz), stiffness_for(S));
        st.pending_zoom.reset();
    }
}

// Step 3: a pinned place held the camera while the pointer went elsewhere: when the
// pointer becomes the guard again, the camera pans to it instead of cutting there.
void follow_unpinned_guard(const SmartContext& ctx, FrameLoopState& st, const SmartCamera& cam, const FrameMotion& m, double Z) {
    const auto& tg = m.tg;
    const bool pinned_guard = m.zone && m.zone->pinned;
    const double w = ctx.view_w(Z), h = w / ctx.aspect;
    const bool outside = std::abs(tg.cx - cam.x.spring.position) > w / 2 || std::abs(tg.cy - cam.y.spring.position) > h / 2;
    if (!pinned_guard && st.guard_was_pinned && outside) st.guard_catching_up = true;
    if (!outside || pinned_guard) st.guard_catching_up = false;
    st.guard_was_pinned = pinned_guard;
}

// Step 4: the pan retarget. Inside the zone of the last pan, a target nearly in line
// with the current one keeps its other axis; a move past a small share of the view
// waits a moment (but when the pointer nears the view's edge or a highlight leads) and
// is eased over a time that grows with its length.
void retarget_pan(const SmartContext& ctx, FrameLoopState& st, SmartCamera& cam, FrameMotion& m, double Z) {
    const auto& sx = cam.x.spring;
    const auto& sy = cam.y.spring;
    const auto& sz = cam.zoom.spring;
    auto& tg = m.tg;
    const std::uint64_t t = tg.t;
    double& px = tg.px;
    double& py = tg.py;
    const double Tz = tg.tz;
    const bool frame_in_zone = m.zone != nullptr;
    const std::size_t cur = m.cur;

    const double ex = sx.effective_target(), ey = sy.effective_target();
    const double v = ctx.view_w(std::max(1.01, sz.position));
    if (frame_in_zone && st.last_pan_in_zone && st.last_pan_zone == std::optional<std::size_t>(cur)) {
        const double zpv = std::max({1.01, Tz, Z});
        const double vw = ctx.view_w(zpv), vh = vw / ctx.aspect;
        const bool ex_in = ex >= vw / 2 && ex <= std::max(vw / 2, ctx.sw - vw / 2);
        const bool ey_in = ey >= vh / 2 && ey <= std::max(vh / 2, ctx.sh - vh / 2);
        if (std::abs(px - ex) < 0.35 * std::abs(py - ey) && ex_in) px = ex;
        else if (std::abs(py - ey) < 0.35 * std::abs(px - ex) && ey_in) py = ey;
    }
    // Bringing back a pointer that a pinned place left out of view is a paced pan.
    const bool urgent = !st.guard_catching_up &&
                        ((v / 2 - std::abs(tg.cx - sx.position) < 0.15 * v) ||
                         ((v / ctx.aspect) / 2 - std::abs(tg.cy - sy.position) < 0.15 * (v / ctx.aspect)));
    const double d = std::hypot(px - ex, py - ey);
    if (!(d > 0.08 * v)) {
        st.pending_pan.reset();
        return;
    }
    if (!st.pending_pan) st.pending_pan = t;
    if (t - *st.pending_pan >= 120 || urgent || m.hl_source) {
        double S1 = 0.5 + 0.33 * std::min(d / v, 2.0);
        if (urgent) S1 *= 0.6;
        S1 = std::clamp(S1, 0.3, 1.15);
        const double v2 = ctx.view_w(std::max({1.01, Z, sz.target}));
        const double S2 = 2.78 * d / (2.5 * v2);
        const double om = stiffness_for(std::max(S1, S2));
        cam.x.retarget(px, om);
        cam.y.retarget(py, om);
        st.last_pan_zone = frame_in_zone ? std::optional<std::size_t>(cur) : std::nullopt;
        st.last_pan_in_zone = frame_in_zone;
        st.pending_pan.reset();
    }
}

// Step 5 (after the pan's springs moved): a zoom-in never pushes the guard point out of
// the view: it waits for the pan (the guard clamp would otherwise yank the camera
// sideways). The zoom it leaves.
double hold_zoom_for_guard(const SmartContext& ctx, const FrameLoopState& st, SmartCamera& cam, const FrameTargets& tg,
                           double Z_before, double Z) {
    if (!(Z > Z_before && !st.guard_catching_up)) return Z;
    auto& sz = cam.zoom.spring;
    const double K = std::min(ctx.sw, ctx.sh * ctx.aspect);  // view width at zoom 1
    const double dx = std::abs(tg.qx - cam.x.spring.position), dy = std::abs(tg.qy - cam.y.spring.position) * ctx.aspect;
    const double d = std::max(dx, dy);
    const double zmax = d > 0 ? K / (2 * d) : Z;
    if (Z > zmax) {
        Z = std::max(Z_before, zmax);
        sz.velocity = (Z - Z_before) / ctx.dt;
        sz.position = Z;
        cam.zoom.lead = std::min(cam.zoom.lead, std::max(Z, sz.target));
        cam.Z = Z;
    }
    return Z;
}

// Step 7: the view of the frame at zoom Z: the guard point kept in it, the picture kept
// inside the source, and its move from the last frame paced.
CameraFrame place_view(const SmartContext& ctx, FrameLoopState& st, SmartCamera& cam, const FrameTargets& tg, double Z) {
    const auto& sx = cam.x.spring;
    const auto& sy = cam.y.spring;
    CameraFrame f;
    const double w = ctx.view_w(Z), h = w / ctx.aspect;
    double gx = std::clamp(sx.position, tg.qx - w / 2, tg.qx + w / 2);
    double gy = std::clamp(sy.position, tg.qy - h / 2, tg.qy + h / 2);
    if (st.guard_catching_up) {
        gx = sx.position;
        gy = sy.position;
    }
    if (std::abs(gx - sx.position) > 1e-6 || std::abs(gy - sy.position) > 1e-6) {
        cam.x.jump_to(gx);
        cam.y.jump_to(gy);
        // The pan hurries to keep up; the zoom keeps its own pace (stiffening it
        // too made zooms next to the source edge snap).
        for (auto* e : {&cam.x, &cam.y})
            if (!e->spring.settled()) e->omega_goal = 40;
    }
    // The picture never shows past the source edge, whatever the springs did.
    double cx = clamp_center(sx.position, w, ctx.sw), cy = clamp_center(sy.position, h, ctx.sh);
    // Nor does it jump or whip: a move from rest (a long fast glide while zoomed,
    // text far from a parked pointer) eases in, runs no faster than the bound and
    // slows down before it arrives; the pointer is caught up with a moment later.
    if (st.prev_center && w > 0) {
        const auto [nx, ny] = pace_pan(ctx, st, cam, cx, cy, w, h);
        cx = nx;
        cy = ny;
    }
    st.prev_dx = st.prev_center ? cx - st.prev_center->first : 0;
    st.prev_dy = st.prev_center ? cy - st.prev_center->second : 0;
    st.prev_center = std::pair{cx, cy};
    f.center_x = cx;
    f.center_y = cy;
    f.zoom = Z;
    f.cursor_x = tg.cx;
    f.cursor_y = tg.cy;
    return f;
}

}  // namespace

CameraFrame move_camera(const SmartContext& ctx, FrameLoopState& st, SmartCamera& cam, FrameTargets tg) {
    auto& sz = cam.zoom.spring;
    FrameMotion m;
    m.zone = tg.zone ? &ctx.plan.zones[*tg.zone] : nullptr;
    m.cur = tg.zone.value_or(0);
    m.tg = std::move(tg);

    // 1-2: the targets held, then the zoom retargeted and advanced.
    hold_targets(ctx, st, cam, m);
    retarget_zoom(ctx, st, cam, m);
    const double Z_before = cam.Z;
    advance_eased_spring(cam.zoom, ctx.dt);
    cam.Z = std::max(1.0, sz.position);
    sz.position = cam.Z;
    double Z = cam.Z;

    // 3-4: the pan retargeted, then advanced.
    follow_unpinned_guard(ctx, st, cam, m, Z);
    retarget_pan(ctx, st, cam, m, Z);
    advance_eased_spring(cam.x, ctx.dt);
    advance_eased_spring(cam.y, ctx.dt);

    // 5-7: the zoom kept from pushing the guard out and paced, then the view placed.
    Z = hold_zoom_for_guard(ctx, st, cam, m.tg, Z_before, Z);
    Z = pace_zoom(ctx, st, cam, Z);
    const CameraFrame f = place_view(ctx, st, cam, m.tg, Z);

    // 8: what the next frames and the log count.
    if (m.zone) {
        ++st.zone_frames[m.cur];
        st.last_zone_R = m.cur;
    }
    if (m.tg.forced) ++st.forced_frames;
    st.frame_zone_prev = m.tg.zone;
    return f;
}

}  // namespace velkaro::smart_zoom
