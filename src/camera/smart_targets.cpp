// Smart zoom, stage 2: per frame, the zone or context view the camera looks at and the
// targets it moves to (centre, zoom, guard point).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "camera/camera.h"
#include "camera/smart_zoom_steps.h"
#include "util/text.h"

namespace velkaro::smart_zoom {
namespace {


bool tracing() {
    const char* v = std::getenv("SIM_TRACE_ZONE");
    return v != nullptr && is_valid_utf8(v);
}

constexpr double kCell = 256.0;
std::int64_t cell_key(std::int64_t cx, std::int64_t cy) { return (cx << 32) ^ (cy & 0xffffffffLL); }

bool starts_within(const std::vector<std::uint64_t>& v, std::uint64_t lo_excl, std::uint64_t hi_incl) {
    auto it = std::upper_bound(v.begin(), v.end(), lo_excl);
    return it != v.end() && *it <= hi_incl;
}

std::uint64_t frame_t(std::uint64_t i, double fps) { return saturate_u64(std::floor(double(i) / fps * 1000.0)); }

}  // namespace

std::vector<std::uint64_t> input_times(const std::vector<MouseEvent>& events) {
    std::vector<std::uint64_t> out;
    out.reserve(events.size());
    for (const auto& e : events)
        if (e.type != "highlight" && e.type != "agent_focus" && e.type != "mark" && e.type != "ANCHOR") out.push_back(e.t);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
// `next` is the index of the first input after t.
bool idle_around(const std::vector<std::uint64_t>& inputs, std::size_t next, std::uint64_t t) {
    if (next < inputs.size() && inputs[next] - t <= kIdleBeforeMs) return false;
    if (next == 0) return true;
    return t - inputs[next - 1] >= kIdleAfterMs;
}
}  // namespace

bool is_idle(const std::vector<std::uint64_t>& inputs, std::uint64_t t) {
    return idle_around(inputs, std::size_t(std::upper_bound(inputs.begin(), inputs.end(), t) - inputs.begin()), t);
}

SmartContext::SmartContext(const std::vector<MouseEvent>& ev, const SmartZonePlan& pl, const SmartZoomOptions& o,
                           std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h, double f)
    : events(ev), plan(pl), opt(o), sw(src_w), sh(src_h), fps(f), dt(1.0 / f), aspect(double(out_w) / double(out_h)),
      intensity(std::max(1.0, std::isfinite(o.intensity) ? o.intensity : 1.0)), ow(out_w) {
    portrait = aspect < 0.8;
    fxr = std::min(0.65, std::max(0.2, opt.deadzone_radius / 1500.0));
    fyr = 0.88 * fxr;
    g = portrait ? 1.0 : 1.15;
    mismatch = std::abs(aspect - sw / sh);
    const auto& zones = plan.zones;
    const std::size_t pc = plan.priority_count;
    for (std::size_t i = 0; i < pc; ++i) pstarts.push_back(zones[i].start_ms);
    for (std::size_t i = pc; i < zones.size(); ++i) cstarts.push_back(zones[i].start_ms);
    std::sort(cstarts.begin(), cstarts.end());
    inputs = input_times(events);
    made_by_input.reserve(zones.size());
    for (const auto& z : zones) {
        auto it = std::lower_bound(inputs.begin(), inputs.end(), z.start_ms);
        made_by_input.push_back(it != inputs.end() && *it <= z.end_ms);
    }
    for (std::size_t i = pc; i < zones.size(); ++i) {
        const auto& z = zones[i];
        const double r = 0.7 * z.radius;
        const auto x0 = std::int64_t(std::floor((z.center_x - r) / kCell)), x1 = std::int64_t(std::floor((z.center_x + r) / kCell));
        const auto y0 = std::int64_t(std::floor((z.center_y - r) / kCell)), y1 = std::int64_t(std::floor((z.center_y + r) / kCell));
        if ((std::floor((z.center_x + r) / kCell) - std::floor((z.center_x - r) / kCell) + 1) *
                (std::floor((z.center_y + r) / kCell) - std::floor((z.center_y - r) / kCell) + 1) > 4096) {
            huge_clusters.push_back(i);  // absurd radius: scanned on its own
            continue;
        }
        for (auto cx = x0; cx <= x1; ++cx)
            for (auto cy = y0; cy <= y1; ++cy) grid[cell_key(cx, cy)].push_back(i);
    }
    for (const auto& e : events)
        if (e.type == "keydown" && e.fx && e.fy) carets.push_back({e.t, *e.fx + std::max(0, e.fw.value_or(0)) / 2.0, double(*e.fy)});
    if (!std::is_sorted(carets.begin(), carets.end(), [](const Caret& a, const Caret& b) { return a.t < b.t; }))
        std::stable_sort(carets.begin(), carets.end(), [](const Caret& a, const Caret& b) { return a.t < b.t; });
    last_action.resize(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        last_action[i] = events[i].type != "move" ? i : i > 0 ? last_action[i - 1] : kNoEvent;
    for (std::size_t b = 0; b < events.size(); b += kBlockEvents) {
        Box box = Box::at(events[b].x, events[b].y);
        for (std::size_t i = b + 1; i < std::min(events.size(), b + kBlockEvents); ++i) box.add(events[i].x, events[i].y);
        blocks.push_back(box);
    }
}

std::optional<SmartContext::Caret> SmartContext::caret_for(std::uint64_t t, std::uint64_t start, std::uint64_t end) const {
    auto after = std::upper_bound(carets.begin(), carets.end(), t + 250, [](std::uint64_t v, const Caret& c) { return v < c.t; });
    if (after != carets.begin() && std::prev(after)->t >= start) return *std::prev(after);
    auto next = std::lower_bound(carets.begin(), carets.end(), start, [](const Caret& c, std::uint64_t v) { return c.t < v; });
    if (next != carets.end() && next->t <= end) return *next;
    return std::nullopt;
}

Box SmartContext::events_box(std::size_t a, std::size_t b) const {
    Box box = Box::at(events[a].x, events[a].y);
    std::size_t i = a;
    for (; i <= b && i % kBlockEvents != 0; ++i) box.add(events[i].x, events[i].y);
    for (; i + kBlockEvents - 1 <= b; i += kBlockEvents) {
        const Box& k = blocks[i / kBlockEvents];
        box.add(k.x0, k.y0);
        box.add(k.x1, k.y1);
    }
    for (; i <= b; ++i) box.add(events[i].x, events[i].y);
    return box;
}

double SmartContext::view_w(double z) const { return std::min(sw / z, sh / z * aspect); }
bool SmartContext::zone_starts_within(std::uint64_t lo, std::uint64_t hi) const {
    return starts_within(pstarts, lo, hi) || starts_within(cstarts, lo, hi);
}
bool SmartContext::priority_starts_within(std::uint64_t lo, std::uint64_t hi) const {
    return starts_within(pstarts, lo, hi);
}

FrameLoopState start_frame_loop(const SmartContext& ctx, std::uint64_t F0) {
    FrameLoopState st;
    st.last_tx = ctx.sw / 2;
    st.last_ty = ctx.sh / 2;
    st.zone_frames.assign(ctx.plan.zones.size(), 0);
    st.next_c = ctx.plan.priority_count;
    st.next_input = std::size_t(std::upper_bound(ctx.inputs.begin(), ctx.inputs.end(), F0 == 0 ? 0 : frame_t(F0 - 1, ctx.fps)) -
                                ctx.inputs.begin());
    // First event with t after the time of frame F0 - 1.
    if (F0 > 0) {
        const std::uint64_t tp = frame_t(F0 - 1, ctx.fps);
        st.ev_prev = static_cast<std::size_t>(
            std::upper_bound(ctx.events.begin(), ctx.events.end(), tp,
                             [](std::uint64_t t, const MouseEvent& e) { return t < e.t; }) -
            ctx.events.begin());
    }
    return st;
}

ZoneChoice choose_zone(const SmartContext& ctx, FrameLoopState& st, const SmartCamera& cam, std::uint64_t t, double cx,
                       double cy, bool forced, bool idle) {
    const auto& zones = ctx.plan.zones;
    const std::size_t pc = ctx.plan.priority_count;
    const double Z = cam.Z;
    auto holds_when_idle = [&](std::size_t k) {
        return k < pc && (zones[k].zoom_override || (zones[k].pinned && !ctx.made_by_input[k]));
    };
    const double J = std::max(400.0, ctx.view_w(std::max(1.0, Z)) * 2.5 / 2.35 * 2.6);

    // Maintain the active sets.
    while (st.next_p < pc && zones[st.next_p].start_ms <= t + 300) st.active_p.push_back(st.next_p++);
    std::erase_if(st.active_p, [&](std::size_t k) { return zones[k].end_ms < t; });
    while (st.next_c < zones.size() && zones[st.next_c].start_ms <= t) st.active_c.push_back(st.next_c++);
    std::erase_if(st.active_c, [&](std::size_t k) { return zones[k].end_ms < t; });

    std::optional<std::size_t> chosen;
    bool zone_change = false;
    auto leave_zone = [&] {
        if (st.in_zone) st.last_zone_R = st.cur;
        st.in_zone = false;
        st.grace_start.reset();
    };
    bool use_grace = false;
    if (!forced) {
        for (std::size_t k : st.active_p) {
            if (idle && !holds_when_idle(k)) continue;
            if (!chosen) { chosen = k; continue; }
            const auto& a = zones[*chosen];
            const auto& b = zones[k];
            const bool ah = a.zoom_override.has_value(), bh = b.zoom_override.has_value();
            if (bh && !ah) chosen = k;
            else if (bh == ah && (b.start_ms > a.start_ms || (b.start_ms == a.start_ms && k < *chosen))) chosen = k;
        }
        if (!chosen && !idle) {
            for (std::size_t k : st.active_c) {
                const auto& z = zones[k];
                if (z.start_ms <= t && t <= z.end_ms && dist(z.center_x, z.center_y, cx, cy) < z.radius + ctx.opt.escape_distance) {
                    if (!chosen || k < *chosen) chosen = k;
                }
            }
        }
        if (!chosen && !idle && zones.size() > pc) {
            auto consider = [&](std::size_t k) {
                const auto& z = zones[k];
                if (dist(z.center_x, z.center_y, cx, cy) < 0.7 * z.radius && (!chosen || k < *chosen)) chosen = k;
            };
            auto it = ctx.grid.find(cell_key(std::int64_t(std::floor(cx / kCell)), std::int64_t(std::floor(cy / kCell))));
            if (it != ctx.grid.end())
                for (std::size_t k : it->second) consider(k);
            for (std::size_t k : ctx.huge_clusters) consider(k);
        }
        if (!chosen && st.in_zone) {
            if (!st.grace_start) st.grace_start = t;
            if (!idle && t - *st.grace_start < 300) use_grace = true;
            else leave_zone();
        }
    } else {
        leave_zone();
    }

    // Entering a cluster.
    if (chosen && *chosen >= pc && !(st.in_zone && st.cur == *chosen)) {
        const auto& z = zones[*chosen];
        bool refuse = false;
        // Earlier zones (priority zones and earlier clusters) about to start far away.
        auto check_range = [&](std::size_t lo, std::size_t hi) {
            auto first = std::upper_bound(zones.begin() + lo, zones.begin() + hi, t,
                                          [](std::uint64_t tt, const SmartZone& o) { return tt < o.start_ms; });
            for (auto it = first; it != zones.begin() + hi && it->start_ms <= t + 2000; ++it)
                if (dist(it->center_x, it->center_y, z.center_x, z.center_y) > 400.0) refuse = true;
        };
        check_range(0, pc);
        check_range(pc, *chosen);
        if (!st.in_zone && z.end_ms <= t + 500) refuse = true;
        if (refuse) {
            chosen.reset();
            leave_zone();
        }
    }
    if (chosen) {
        st.grace_start.reset();
        if (!(st.in_zone && st.cur == *chosen)) {
            zone_change = true;
            const auto& z = zones[*chosen];
            if (!z.zoom_override && dist(z.center_x, z.center_y, cam.x.spring.position, cam.y.spring.position) > J && Z > 1.2)
                st.zoom_out_until = t + 1000;
        }
        st.in_zone = true;
        st.cur = *chosen;
    }
    return {chosen, use_grace, zone_change};
}

NearFuture frame_near_future(const SmartContext& ctx, FrameLoopState& st, std::size_t cur, std::uint64_t t, double ax,
                             double ay, double zz) {
    const auto& events = ctx.events;
    const std::size_t ne = events.size();
    const auto& z = ctx.plan.zones[cur];
    const double sw = ctx.sw, sh = ctx.sh;
    const bool portrait = ctx.portrait;
    const double w = ctx.view_w(zz), h = w / ctx.aspect;
    const double dw = portrait ? 0.9 * w : w * ctx.fxr;
    const double dh = portrait ? 0.8 * h : h * ctx.fyr;
    NearFuture out;
    double& px = out.px;
    double& py = out.py;
    const double L = std::max(dw, z.radius + ctx.opt.escape_distance);
    Box fut = Box::at(ax, ay);
    std::size_t k = st.ci;
    while (k < ne && events[k].t <= t) ++k;
    for (std::size_t q = k; q < ne && events[q].t <= t + 6000; ++q) {
        const auto& e = events[q];
        if (dist(e.x, e.y, z.center_x, z.center_y) > L) break;
        Box nb = fut;
        nb.add(e.x, e.y);
        if (nb.w() * ctx.g > dw || nb.h() * ctx.g > dh) break;
        fut = nb;
    }
    // The activity box: the events after t up to the zone's end, until the first one
    // farther than L, where "move" positions count only up to the last other event (all
    // of them when there is none): the box of events [k, last action], or of the whole
    // walk. The walk's end is kept per zone (L is the zone's own), so each event is
    // walked once per zone however many frames look.
    std::size_t stop = k;
    auto& known = st.activity_ends[cur];
    if (known.second > known.first && known.first <= k && k <= known.second) {
        stop = known.second;
    } else {
        while (stop < ne && events[stop].t <= z.end_ms && dist(events[stop].x, events[stop].y, z.center_x, z.center_y) <= L) ++stop;
        known = {k, stop};
    }
    std::optional<Box> act;
    if (stop > k) {
        const std::size_t action = ctx.last_action[stop - 1];
        act = ctx.events_box(k, action != SmartContext::kNoEvent && action >= k ? action : stop - 1);
    }
    std::optional<std::pair<double, double>> xr;
    if (act) xr = std::make_pair(act->x0, act->x1);
    if (portrait && ctx.opt.content_probe && act) {
        auto it = st.probe_cache.find(cur);
        if (it == st.probe_cache.end())
            it = st.probe_cache.emplace(cur, ctx.opt.content_probe((z.start_ms + z.end_ms) / 2,
                                                                   ActivityBox{act->x0, act->y0, act->x1, act->y1})).first;
        if (it->second && act->w() <= 1.1 * w) {
            double lo = std::min(it->second->first, act->x0), hi = std::max(it->second->second, act->x1);
            if (hi - lo > 1.1 * w) {
                const double W = 1.1 * w;
                double c0 = (lo + hi) / 2 - W / 2;
                c0 = std::clamp(c0, act->x1 - W, act->x0);
                lo = c0; hi = c0 + W;
            }
            xr = std::make_pair(lo, hi);
        }
    }
    px = (fut.x0 + fut.x1) / 2;
    py = (fut.y0 + fut.y1) / 2;
    const double mx = portrait ? 1.1 * w : dw / 1.15;
    const double my = portrait ? 1.1 * h : dh / 1.15;
    if (xr && xr->second - xr->first <= mx) {
        px = (xr->first + xr->second) / 2;
        if (portrait) {
            const double rm = sw - (px + w / 2), lm = px - w / 2;
            if (rm > 0 && rm < w / 4) px = sw - w / 2;
            else if (lm > 0 && lm < w / 4) px = w / 2;
        }
    }
    if (act && act->h() <= my) {
        py = (act->y0 + act->y1) / 2;
        if (portrait) {
            const double bm = sh - (py + h / 2), tm = py - h / 2;
            if (bm > 0 && bm < h / 4) py = sh - h / 2;
            else if (tm > 0 && tm < h / 4) py = h / 2;
        }
    }
    if (!portrait && !z.zoom_override && (fut.w() * 1.15 > dw || fut.h() * 1.15 > dh)) {
        const double s = std::min(fut.w() > 0 ? dw / (1.15 * fut.w()) : 1e9, fut.h() > 0 ? dh / (1.15 * fut.h()) : 1e9);
        out.fit_zoom = std::max(1.15, s * zz);
        out.fitted = true;
    }
    return out;
}

FrameTargets frame_targets(const SmartContext& ctx, FrameLoopState& st, const SmartCamera& cam, std::uint64_t i) {
    const auto& events = ctx.events;
    const auto& zones = ctx.plan.zones;
    const std::size_t ne = events.size();
    const double sw = ctx.sw, sh = ctx.sh, aspect = ctx.aspect;
    const bool portrait = ctx.portrait;
    const double Z = cam.Z;
    FrameTargets tg;
    const std::uint64_t t = frame_t(i, ctx.fps);
    tg.t = t;

    // Cursor and look-ahead cursor.
    while (st.ci + 1 < ne && events[st.ci + 1].t <= t) ++st.ci;
    while (st.ai + 1 < ne && events[st.ai + 1].t <= t + 250) ++st.ai;
    auto pos_of = [&](std::size_t idx, std::uint64_t at) -> std::pair<double, double> {
        if (ne == 0) return {sw / 2, sh / 2};
        if (events[idx].t > at) return {double(events[0].x), double(events[0].y)};
        return {double(events[idx].x), double(events[idx].y)};
    };
    const auto [cx, cy] = pos_of(st.ci, t);
    const auto [ax, ay] = pos_of(st.ai, t + 250);
    tg.cx = cx;
    tg.cy = cy;

    // Clicks and holds among the events of this frame interval.
    std::optional<std::uint64_t> hold_cand;
    const std::uint64_t t_prev = i == 0 ? 0 : frame_t(i - 1, ctx.fps);
    while (st.ev_prev < ne && events[st.ev_prev].t <= t) {
        const auto& e = events[st.ev_prev];
        if (e.t > t_prev) {
            if (e.type == "click") tg.click = true;
            std::optional<std::uint64_t> h;
            if (e.type == "mclick") h = e.t + 5000;
            else if (e.type == "keydown" && e.key_class == 1) h = e.t + 2000;
            else if (e.type == "keydown" && e.key_class == 3) h = e.t + 1500;
            if (h && !hold_cand) hold_cand = h;
        }
        ++st.ev_prev;
    }
    if (hold_cand) st.hold_until = *hold_cand;
    const bool forced = t < st.hold_until;
    tg.forced = forced;
    // Nobody is doing anything: zones made from input let go and the camera shows the
    // whole picture. The user's highlights and places no input made (an agent's focus)
    // still hold it. A spell that has begun lasts until the next input comes: the camera
    // does not go back in before the pointer moves.
    while (st.next_input < ctx.inputs.size() && ctx.inputs[st.next_input] <= t) ++st.next_input;
    const bool recent_input = st.next_input > 0 && t - ctx.inputs[st.next_input - 1] < kIdleAfterMs;
    const bool idle = !recent_input && (st.idle || idle_around(ctx.inputs, st.next_input, t));
    st.idle = idle;
    tg.idle = idle;

    const ZoneChoice zc = choose_zone(ctx, st, cam, t, cx, cy, forced, idle);
    const std::optional<std::size_t> chosen = zc.chosen;
    const bool use_grace = zc.use_grace, zone_change = zc.zone_change;
    const bool frame_in_zone = chosen.has_value() || use_grace;
    const std::size_t cur = st.cur;
    tg.zone = frame_in_zone ? std::optional<std::size_t>(cur) : std::nullopt;
    if (tg.zone != st.frame_zone_prev) st.zone_before_change = st.frame_zone_prev;

    double px, py, Tz;
    double qx = cx, qy = cy;
    const auto& sz = cam.zoom.spring;
    if (!frame_in_zone) {
        if (!forced && !idle && st.been_in_zone && t - std::min(t, st.last_in_zone_t) < 4000) {
            Tz = portrait ? ctx.plan.portrait_stable_zoom : sz.effective_target();
            px = ax; py = ay;
        } else if (!idle && Z > 1.05 && ctx.zone_starts_within(t, t + 2500)) {
            Tz = sz.effective_target();
            px = ax; py = ay;
        } else {
            Tz = 1.0;
            if (ctx.mismatch > 0.1) { px = ax; py = ay; }
            else { px = sw / 2; py = sh / 2; }
        }
        Tz = std::max(1.0, Tz);
    } else {
        const auto& z = zones[cur];
        double zz;
        if (z.zoom_override) zz = *z.zoom_override;
        else if (portrait) {
            zz = ctx.plan.portrait_stable_zoom;
            // A narrow picture holds the whole line being typed.
            if (z.text_width > 0) zz = std::min(zz, text_zoom_limit(z.text_width, sw, sh, aspect));
        } else {
            const double d = z.radius * 2.8;
            zz = std::max(1.2, std::min({sw / d, sh / (d / aspect), ctx.intensity}));
        }
        const double w = ctx.view_w(zz), h = w / aspect;
        const double dw = portrait ? 0.9 * w : w * ctx.fxr;
        const double dh = portrait ? 0.8 * h : h * ctx.fyr;
        if (t % 1000 == 0 && tracing())
            std::fprintf(stderr, "[zone] t=%llums active=%zu pinned=%s center=(%.0f,%.0f) forced=%s\n", (unsigned long long)t, cur,
                         z.pinned ? "true" : "false", z.center_x, z.center_y, forced ? "true" : "false");
        if (z.pinned) {
            px = z.center_x; py = z.center_y;
        } else if (!zone_change && std::abs(ax - st.last_tx) <= dw / 2 && std::abs(ay - st.last_ty) <= dh / 2) {
            px = st.last_tx; py = st.last_ty;
        } else {
            const auto nf = frame_near_future(ctx, st, cur, t, ax, ay, zz);
            px = nf.px;
            py = nf.py;
            tg.fitted = nf.fitted;
            tg.fit_zoom = nf.fit_zoom;
        }
        Tz = tg.fitted ? tg.fit_zoom : zz;
        st.last_tx = px; st.last_ty = py;
        st.last_in_zone_t = t;
        st.been_in_zone = true;
        if (z.pinned) { qx = z.center_x; qy = z.center_y; }
        // Typed text: the caret is what must stay in the picture (the line is centred
        // when it fits), wherever the pointer is.
        if (z.text_width > 0) {
            if (const auto c = ctx.caret_for(t, z.start_ms, z.end_ms)) {
                qx = c->x;
                qy = c->y;
            }
        }
    }

    // The film opens on the whole picture.
    if (ctx.opt.opens_film) {
        const double film_start = ctx.opt.trim_start_s && *ctx.opt.trim_start_s > 0 ? *ctx.opt.trim_start_s * 1000.0 : 0.0;
        if (double(t) < film_start + double(kOpeningHoldMs)) {
            Tz = 1.0;
            tg.opening = true;
        }
    }

    // Target clamps.
    {
        const double zp = std::max({1.01, Tz, Z});
        const double vw = ctx.view_w(zp), vh = vw / aspect;
        // Zooming out, the view moves off the source edge ahead of the wider view that
        // would push it there at once.
        const double ew = Tz < Z ? ctx.view_w(std::max(1.01, Tz)) : vw, eh = ew / aspect;
        px = std::clamp(px, ew / 2, std::max(ew / 2, sw - ew / 2));
        px = std::clamp(px, qx - vw / 2 + 0.1 * vw, qx + vw / 2 - 0.1 * vw);
        py = std::clamp(py, eh / 2, std::max(eh / 2, sh - eh / 2));
        py = std::clamp(py, qy - vh / 2 + 0.1 * vh, qy + vh / 2 - 0.1 * vh);
        if (t % 1000 == 0 && tracing())
            std::fprintf(stderr, "[tgt] t=%llums target=(%.0f,%.0f) zoom=%.2f guard=(%.0f,%.0f) bounds_x=[%.0f,%.0f]\n",
                         (unsigned long long)t, px, py, Tz, qx, qy, vw / 2, std::max(vw / 2, sw - vw / 2));
    }
    tg.px = px; tg.py = py; tg.tz = Tz; tg.qx = qx; tg.qy = qy;
    return tg;
}

}  // namespace velkaro::smart_zoom
