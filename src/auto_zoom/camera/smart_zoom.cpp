// Smart zoom: zones from the input events (stage 1), per-frame targets (stage 2) and
// spring motion of the camera.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <unordered_map>

#include "auto_zoom/camera/camera.h"
#include "auto_zoom/camera/input_log.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro {
namespace {

inline std::uint64_t sub_sat(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
inline double dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

std::string opt_secs(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

bool tracing() {
    const char* v = std::getenv("SIM_TRACE_ZONE");
    return v != nullptr && is_valid_utf8(v);
}

struct Box {
    double x0, y0, x1, y1;
    double w() const { return x1 - x0; }
    double h() const { return y1 - y0; }
    void add(double x, double y) {
        x0 = std::min(x0, x); y0 = std::min(y0, y);
        x1 = std::max(x1, x); y1 = std::max(y1, y);
    }
    static Box at(double x, double y) { return {x, y, x, y}; }
};

// Mouse clusters: runs of events whose positions stay within an 800 px diagonal. The
// run end for each start is found with a sliding window (monotonic deques), so a
// rejected run costs no rescan and the whole scan is linear.
std::vector<SmartZone> find_mouse_clusters(const std::vector<const MouseEvent*>& ev, double min_radius) {
    std::vector<SmartZone> out;
    const std::size_t n = ev.size();
    if (n == 0) return out;
    std::deque<std::size_t> mnx, mxx, mny, mxy;
    auto push = [&](std::size_t i) {
        const double x = ev[i]->x, y = ev[i]->y;
        while (!mnx.empty() && ev[mnx.back()]->x >= x) mnx.pop_back();
        mnx.push_back(i);
        while (!mxx.empty() && ev[mxx.back()]->x <= x) mxx.pop_back();
        mxx.push_back(i);
        while (!mny.empty() && ev[mny.back()]->y >= y) mny.pop_back();
        mny.push_back(i);
        while (!mxy.empty() && ev[mxy.back()]->y <= y) mxy.pop_back();
        mxy.push_back(i);
    };
    auto pop_front = [&](std::size_t s) {
        if (!mnx.empty() && mnx.front() == s) mnx.pop_front();
        if (!mxx.empty() && mxx.front() == s) mxx.pop_front();
        if (!mny.empty() && mny.front() == s) mny.pop_front();
        if (!mxy.empty() && mxy.front() == s) mxy.pop_front();
    };
    auto clear = [&] { mnx.clear(); mxx.clear(); mny.clear(); mxy.clear(); };
    std::size_t s = 0;
    std::size_t e = 0;  // window is [s, e); e == s means empty
    while (s < n) {
        if (e <= s) {
            clear();
            e = s;
            push(e);
            ++e;
        }
        while (e < n) {
            const double x = ev[e]->x, y = ev[e]->y;
            const double x0 = std::min<double>(ev[mnx.front()]->x, x), x1 = std::max<double>(ev[mxx.front()]->x, x);
            const double y0 = std::min<double>(ev[mny.front()]->y, y), y1 = std::max<double>(ev[mxy.front()]->y, y);
            if (std::hypot(x1 - x0, y1 - y0) > 800.0) break;
            push(e);
            ++e;
        }
        const std::size_t last = e - 1;
        if (last > s + 5 && sub_sat(ev[last]->t, ev[s]->t) >= 300) {
            double sx = 0, sy = 0;
            for (std::size_t i = s; i <= last; ++i) { sx += ev[i]->x; sy += ev[i]->y; }
            const double cnt = double(last - s + 1);
            SmartZone z;
            z.center_x = sx / cnt;
            z.center_y = sy / cnt;
            double r = 0;
            for (std::size_t i = s; i <= last; ++i) r = std::max(r, dist(ev[i]->x, ev[i]->y, z.center_x, z.center_y));
            z.radius = std::max(r, min_radius);
            z.start_ms = ev[s]->t;
            z.end_ms = ev[last]->t;
            out.push_back(z);
            s = last + 1;
            clear();
            e = s;
        } else {
            pop_front(s);
            ++s;
        }
    }
    return out;
}

bool is_click_kind(const std::string& t) { return t == "mousedown" || t == "click" || t == "rclick"; }

}  // namespace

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

SmartZonePlan plan_smart_zones(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                               std::uint32_t out_w, std::uint32_t out_h, const SmartZoomOptions& opt) {
    auto log = log_for("auto_zoom");
    SmartZonePlan plan;
    const double sw = src_w, sh = src_h;
    const double aspect = out_h == 0 ? 1.0 : double(out_w) / double(out_h);
    // The zoom range below needs intensity >= 1; callers always mean at least 1.
    const double intensity = std::max(1.0, std::isfinite(opt.intensity) ? opt.intensity : 1.0);
    const double min_cluster_r = std::max(opt.deadzone_radius, 20.0);

    std::vector<const MouseEvent*> work, agent;
    work.reserve(events.size());
    for (const auto& e : events) (e.type == "agent_focus" ? agent : work).push_back(&e);
    const bool no_zones = !agent.empty() && work.empty();

    std::vector<SmartZone> clusters;
    std::vector<SmartZone> zones;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holds;
    struct Column { double x; std::uint64_t start, end; };
    std::vector<Column> columns;
    std::vector<MouseEvent> work_copy;
    std::vector<std::uint64_t> itimes;

    if (!no_zones) {
        // Step 1: mouse clusters, then merging of neighbours.
        auto raw = find_mouse_clusters(work, min_cluster_r);
        for (auto& c : raw) {
            if (!clusters.empty()) {
                auto& last = clusters.back();
                const double d = dist(c.center_x, c.center_y, last.center_x, last.center_y);
                if (d < 0.8 * (c.radius + last.radius) && d < 600.0 && c.start_ms <= last.end_ms + 500) {
                    last.center_x = (last.center_x + c.center_x) / 2;
                    last.center_y = (last.center_y + c.center_y) / 2;
                    last.radius = std::min(std::max(d / 2 + std::max(last.radius, c.radius), min_cluster_r), 0.6 * sh);
                    last.end_ms = c.end_ms;
                    continue;
                }
            }
            clusters.push_back(c);
        }

        const std::size_t n = work.size();
        std::vector<char> consumed(n, 0);
        auto qualifying_key = [&](const MouseEvent& e) {
            if (e.type != "keydown") return false;
            const int kc = e.key_class.value_or(0);
            return kc == 0 || kc == 5;
        };
        // Step 2: typing zones.
        for (std::size_t i = 0; i < n;) {
            if (!qualifying_key(*work[i])) { ++i; continue; }
            const std::size_t first = i;
            std::size_t last = i;
            for (std::size_t j = i + 1; j < n; ++j) {
                if (work[j]->t > work[last]->t + 4000) break;
                if (qualifying_key(*work[j])) last = j;
            }
            const std::uint64_t t_first = work[first]->t, t_last = work[last]->t;
            std::optional<std::size_t> click;
            for (std::size_t k = first; k-- > 0;) {
                if (sub_sat(t_first, work[k]->t) >= 4001) break;
                if (work[k]->type == "mousedown" || work[k]->type == "click") { click = k; break; }
            }
            std::optional<Box> fbox;
            for (std::size_t k = first; k <= last; ++k) {
                const auto& e = *work[k];
                if (!e.fx || !e.fy) continue;
                const double w = e.fw.value_or(0), h = e.fh.value_or(0);
                Box b{*e.fx - w / 2, *e.fy - h / 2, *e.fx + w / 2, *e.fy + h / 2};
                if (!fbox) fbox = b;
                else { fbox->add(b.x0, b.y0); fbox->add(b.x1, b.y1); }
            }
            SmartZone z;
            std::uint64_t base = t_first;
            bool made = true;
            if (fbox && fbox->w() > 0) {
                z.center_x = (fbox->x0 + fbox->x1) / 2;
                z.center_y = (fbox->y0 + fbox->y1) / 2;
                z.radius = std::max(120.0, std::hypot(fbox->w(), fbox->h()) / 2);
                z.pinned = true;
                z.end_ms = t_last + 1200;
                if (click && dist(work[*click]->x, work[*click]->y, z.center_x, z.center_y) <= 300.0) {
                    base = work[*click]->t;
                    consumed[*click] = 1;
                }
            } else {
                if (click) {
                    consumed[*click] = 1;
                    z.center_x = work[*click]->x;
                    z.center_y = work[*click]->y;
                    base = work[*click]->t;
                } else {
                    std::optional<std::size_t> pos;
                    for (std::size_t k = first; k-- > 0;)
                        if (work[k]->type == "move" || work[k]->type == "click") { pos = k; break; }
                    if (pos) {
                        z.center_x = work[*pos]->x;
                        z.center_y = work[*pos]->y;
                    } else {
                        made = false;
                    }
                }
                z.radius = 120;
                z.end_ms = t_last + 5000;
            }
            if (made) {
                z.start_ms = sub_sat(base, 1500);
                zones.push_back(z);
            }
            i = last + 1;
        }

        // Step 3: drag zones.
        struct Drag { double x0, x1, y0, y1; std::uint64_t down, up; };
        std::vector<Drag> drags;
        for (std::size_t i = 0; i + 1 < n;) {
            if (work[i]->type != "mousedown") { ++i; continue; }
            Box b = Box::at(work[i]->x, work[i]->y);
            std::optional<std::size_t> up;
            for (std::size_t j = i + 1; j < n; ++j) {
                const auto& e = *work[j];
                if (e.t > work[i]->t + 15000) break;
                if (e.type == "move" || e.type == "drag") b.add(e.x, e.y);
                else if (e.type == "mouseup") { b.add(e.x, e.y); up = j; break; }
            }
            if (!up) { ++i; continue; }
            if (std::hypot(b.w(), b.h()) >= 80.0) {
                consumed[i] = 1;
                Drag d{b.x0, b.x1, b.y0, b.y1, work[i]->t, work[*up]->t};
                if (!drags.empty()) {
                    auto& p = drags.back();
                    const double ux0 = std::min(p.x0, d.x0), ux1 = std::max(p.x1, d.x1);
                    const double uy0 = std::min(p.y0, d.y0), uy1 = std::max(p.y1, d.y1);
                    if (sub_sat(d.down, p.up) < 2501 && ux1 - ux0 <= 1400 && uy1 - uy0 <= 1000) {
                        p.x0 = ux0; p.x1 = ux1; p.y0 = uy0; p.y1 = uy1; p.up = d.up;
                        i = *up + 1;
                        continue;
                    }
                }
                drags.push_back(d);
            }
            i = *up + 1;
        }
        for (const auto& d : drags) {
            const double h = std::min((d.x1 - d.x0) / 2, (d.y1 - d.y0) / 2);
            if (h > 0.35 * sh) continue;
            SmartZone z;
            z.center_x = (d.x0 + d.x1) / 2;
            z.center_y = (d.y0 + d.y1) / 2;
            z.radius = std::max(h, 150.0);
            z.start_ms = sub_sat(d.down, 1000);
            z.end_ms = d.up + 1500;
            zones.push_back(z);
        }
        if (!drags.empty()) log->info("[SmartZoom] {} drag zone(s) modeled (ranged interactions)", drags.size());

        work_copy.reserve(n);
        for (const auto* e : work) work_copy.push_back(*e);
        itimes = collect_interaction_times(work_copy);

        // Step 4: agent focus zones.
        struct Open { double fx, fy, fw, fh; std::uint64_t t; };
        std::optional<Open> open;
        for (std::size_t i = 0; i < agent.size(); ++i) {
            const auto& e = *agent[i];
            if (e.fx && e.fy) {
                open = Open{double(*e.fx), double(*e.fy), double(e.fw.value_or(0)), double(e.fh.value_or(0)), e.t};
                continue;
            }
            if (!open) continue;
            const std::uint64_t ct = e.t;
            std::uint64_t end;
            if (e.label && *e.label == "cut") {
                end = ct;
            } else {
                std::uint64_t limit = ct + 120000;
                for (std::size_t k = i + 1; k < agent.size(); ++k)
                    if (agent[k]->fx && agent[k]->fy) { limit = std::min(limit, agent[k]->t); break; }
                auto it = std::upper_bound(itimes.begin(), itimes.end(), ct);
                if (it != itimes.end()) end = std::max(ct, std::min(sub_sat(*it, 3000), limit));
                else end = std::max(ct, limit);
            }
            holds.emplace_back(open->t, end);
            columns.push_back({open->fx, sub_sat(open->t, 1500), end});
            SmartZone z;
            z.center_x = open->fx;
            z.center_y = open->fy;
            z.radius = std::max(120.0, std::hypot(open->fw, open->fh) / 2);
            z.pinned = true;
            z.start_ms = sub_sat(open->t, 1500);
            z.end_ms = end;
            zones.push_back(z);
            open.reset();
        }

        // Step 5: clicks into text fields.
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = *work[i];
            if ((e.type == "mousedown" || e.type == "click") && e.cursor && *e.cursor == "text" && !consumed[i]) {
                SmartZone z;
                z.center_x = e.x; z.center_y = e.y; z.radius = 120;
                z.start_ms = sub_sat(e.t, 1500); z.end_ms = e.t + 5000;
                zones.push_back(z);
            }
        }
        // Step 6: clicks.
        for (const auto* ep : work) {
            if (ep->type != "click" && ep->type != "rclick") continue;
            SmartZone z;
            z.center_x = ep->x; z.center_y = ep->y; z.radius = 150;
            z.start_ms = sub_sat(ep->t, 1000); z.end_ms = ep->t + 1000;
            zones.push_back(z);
        }
        // Step 7: highlights.
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = *work[i];
            if (e.type != "highlight") continue;
            const double z = e.draw_x > 0 ? e.draw_x : 2.0;
            std::optional<double> ease;
            if (auto it = opt.highlight_eases.find(e.t); it != opt.highlight_eases.end() && it->second > 0) ease = it->second;
            const std::uint64_t L = e.draw_y > 0 ? saturate_u64(e.draw_y * 1000.0) : 1000;
            const std::uint64_t hs = sub_sat(e.t, L / 2), he = e.t + L / 2;
            SmartZone base;
            base.radius = std::max(sh / (2 * z), 50.0);
            base.center_x = e.x; base.center_y = e.y;
            base.zoom_override = z;
            base.ease_secs = ease;
            base.start_ms = hs; base.end_ms = he;
            std::vector<const MouseEvent*> clicks;
            for (const auto* c : work)
                if (is_click_kind(c->type) && c->t >= hs && c->t <= he) clicks.push_back(c);
            struct Group { std::uint64_t t; double x, y; };
            std::vector<Group> groups;
            if (L >= 2000 && clicks.size() >= 2) {
                log->info("[SmartZoom] Long highlight at t={}ms (dur={}ms) covers {} clicks → click-driven pan", e.t, L,
                          clicks.size());
                for (std::size_t a = 0; a < clicks.size();) {
                    std::size_t b = a;
                    double sx = clicks[a]->x, sy = clicks[a]->y;
                    while (b + 1 < clicks.size() && clicks[b + 1]->t - clicks[b]->t <= 400) {
                        ++b; sx += clicks[b]->x; sy += clicks[b]->y;
                    }
                    const double cnt = double(b - a + 1);
                    groups.push_back({(clicks[a]->t + clicks[b]->t) / 2, sx / cnt, sy / cnt});
                    a = b + 1;
                }
            }
            if (groups.size() < 2) {
                zones.push_back(base);
                continue;
            }
            for (std::size_t g = 0; g < groups.size(); ++g) {
                SmartZone zz = base;
                zz.center_x = groups[g].x;
                zz.center_y = groups[g].y;
                const std::uint64_t ag = g == 0 ? hs : (groups[g - 1].t + groups[g].t) / 2;
                zz.start_ms = std::max(hs, sub_sat(ag, 300));
                zz.end_ms = g + 1 < groups.size() ? (groups[g].t + groups[g + 1].t) / 2 : he;
                zones.push_back(zz);
            }
        }
    }

    // Step 8 and 9: order and merge.
    std::stable_sort(zones.begin(), zones.end(), [](const SmartZone& a, const SmartZone& b) { return a.start_ms < b.start_ms; });
    const std::size_t raw_count = zones.size();
    std::vector<SmartZone> merged;
    for (const auto& z : zones) {
        if (!merged.empty()) {
            auto& last = merged.back();
            const double d = dist(last.center_x, last.center_y, z.center_x, z.center_y);
            if (!last.zoom_override && !z.zoom_override && z.start_ms < last.end_ms + 5000 && d < 400.0) {
                const double r1 = last.radius, r2 = z.radius;
                double cx, cy, r;
                if (std::max(r1, r2) >= std::min(r1, r2) + d) {
                    if (r1 >= r2) { cx = last.center_x; cy = last.center_y; r = r1; }
                    else { cx = z.center_x; cy = z.center_y; r = r2; }
                } else {
                    r = (r1 + d + r2) / 2;
                    cx = last.center_x; cy = last.center_y;
                    if (d > 0.000001) {
                        const double f = (r - r1) / d;
                        cx += (z.center_x - last.center_x) * f;
                        cy += (z.center_y - last.center_y) * f;
                    }
                }
                last.center_x = cx; last.center_y = cy;
                last.radius = std::max(r, 120.0);
                last.pinned = last.pinned && z.pinned;
                if (!last.ease_secs) last.ease_secs = z.ease_secs;
                last.start_ms = std::min(last.start_ms, z.start_ms);
                last.end_ms = std::max(last.end_ms, z.end_ms);
                continue;
            }
        }
        merged.push_back(z);
    }
    // Step 10: drop short automatic zones that would whip the camera away and back.
    std::vector<SmartZone> filtered;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const auto& z = merged[i];
        bool drop = false;
        if (!z.zoom_override && z.end_ms - z.start_ms <= 2500) {
            const double mid = (double(z.start_ms) + double(z.end_ms)) / 2;
            for (std::size_t nb : {i - 1, i + 1}) {
                if (nb >= merged.size()) continue;  // i - 1 wraps for i == 0
                const auto& o = merged[nb];
                const double omid = (double(o.start_ms) + double(o.end_ms)) / 2;
                if (dist(z.center_x, z.center_y, o.center_x, o.center_y) > 500.0 && std::abs(omid - mid) < 2500.0) drop = true;
            }
        }
        if (drop) {
            log->info("[SmartZoom] Dropped rapid distant click at t={} to prevent whip-pan", z.start_ms);
            continue;
        }
        filtered.push_back(z);
    }
    log->info("[SmartZoom] Priority zones: {} raw → {} after merge → {} after filter", raw_count, merged.size(), filtered.size());

    // Step 11: near-1x highlights on focus columns follow the column.
    if (!columns.empty()) {
        for (auto& z : filtered) {
            if (!z.zoom_override || *z.zoom_override > 1.01) continue;
            const std::uint64_t mid = (z.start_ms + z.end_ms) / 2;
            const Column* pick = nullptr;
            for (const auto& c : columns)
                if (c.start <= mid && mid <= c.end) pick = &c;
            if (!pick)
                for (const auto& c : columns)
                    if (c.start <= z.end_ms && z.start_ms <= c.end) pick = &c;
            if (pick) {
                z.center_x = pick->x;
                z.pinned = true;
            }
        }
    }

    // Step 12: clusters nobody touched during agent holds are dropped.
    plan.priority_count = filtered.size();
    plan.zones = filtered;
    std::size_t dropped = 0;
    for (const auto& c : clusters) {
        bool overlaps = false;
        for (const auto& h : holds)
            if (h.first < c.end_ms && h.second > c.start_ms) { overlaps = true; break; }
        if (overlaps) {
            auto it = std::lower_bound(itimes.begin(), itimes.end(), c.start_ms);
            if (it == itimes.end() || *it > c.end_ms) { ++dropped; continue; }
        }
        plan.zones.push_back(c);
    }
    const std::size_t kept_clusters = plan.zones.size() - plan.priority_count;
    log->info("[SmartZoom] Pre-computed {} total zones ({} priority [typing+click] + {} mouse clusters{})", plan.zones.size(),
              plan.priority_count, kept_clusters,
              dropped ? fmt::format(";Agent 录像丢掉 {} 个没人碰的光标聚类", dropped) : std::string());
    for (std::size_t i = 0; i < plan.priority_count; ++i) {
        const auto& z = plan.zones[i];
        log->info("[SmartZoom] zone#{} ({:.0f},{:.0f}) r={:.0f} pinned={} override={} {:.1f}–{:.1f}s", i, z.center_x, z.center_y,
                  z.radius, z.pinned, opt_secs(z.zoom_override), z.start_ms / 1000.0, z.end_ms / 1000.0);
    }

    // Step 13: portrait stable zoom.
    if (aspect < 0.8) {
        std::vector<double> diam;
        for (std::size_t i = 0; i < plan.priority_count; ++i)
            if (!plan.zones[i].zoom_override) diam.push_back(plan.zones[i].radius * 2.8);
        if (diam.empty())
            for (const auto& z : plan.zones)
                if (!z.zoom_override) diam.push_back(z.radius * 2.8);
        double z;
        if (diam.empty()) {
            z = (intensity - 1) * 0.5 + 1;
        } else {
            std::sort(diam.begin(), diam.end());
            const double m = diam[diam.size() / 2];
            z = std::min(sw / m, sh / (m / aspect));
            z = std::clamp(z, (intensity - 1) * 0.75 + 1, intensity);
        }
        plan.portrait_stable_zoom = std::max(z, 1.2);
        log->info("[SmartZoom] Portrait stable zoom: {:.2f}x (priority zones: {}, total clusters: {})", plan.portrait_stable_zoom,
                  plan.priority_count, plan.zones.size());
    }
    return plan;
}

CameraPath compute_smart_zoom_path(const std::vector<MouseEvent>& events, std::uint32_t src_w, std::uint32_t src_h,
                                   std::uint32_t out_w, std::uint32_t out_h, double fps, std::uint64_t duration_ms,
                                   const SmartZoomOptions& opt) {
    auto log = log_for("auto_zoom");
    const double sw = src_w, sh = src_h;
    const std::uint64_t N = saturate_u64(std::ceil(fps * double(duration_ms) / 1000.0));
    CameraPath frames = static_camera_path(N, src_w, src_h);
    log->info("[SmartZoom] {} events, {}x{} → {}x{}, fps={}, intensity={:.2f}", events.size(), src_w, src_h, out_w, out_h, fps,
              opt.intensity);
    if (!(fps > 0) || src_w == 0 || src_h == 0 || out_w == 0 || out_h == 0) return frames;

    const SmartZonePlan plan = plan_smart_zones(events, src_w, src_h, out_w, out_h, opt);
    const auto& zones = plan.zones;
    const std::size_t pc = plan.priority_count;
    const double intensity = std::max(1.0, std::isfinite(opt.intensity) ? opt.intensity : 1.0);

    const double dt = 1.0 / fps;
    const double aspect = double(out_w) / double(out_h);
    const bool portrait = aspect < 0.8;
    const double fxr = std::min(0.65, std::max(0.2, opt.deadzone_radius / 1500.0));
    const double fyr = 0.88 * fxr;
    const double g = portrait ? 1.0 : 1.15;
    const double mismatch = std::abs(aspect - sw / sh);
    auto vw_at = [&](double z) { return std::min(sw / z, sh / z * aspect); };

    // Rendered range.
    const double start_ms = opt.trim_start_s ? std::max(0.0, *opt.trim_start_s - 5) * 1000.0 : 0.0;
    const double end_ms = opt.trim_end_s ? (*opt.trim_end_s + 5) * 1000.0 : double(duration_ms);
    const std::uint64_t F0 = saturate_u64(std::floor(start_ms / 1000.0 * fps));
    const std::uint64_t F1 = std::min(N, saturate_u64(std::ceil(fps * std::min(double(duration_ms), end_ms) / 1000.0)));
    log->info("[SmartZoom] Computing frames {} to {} (out of {} total) for trim [{} - {}]", F0, F1, N, opt_secs(opt.trim_start_s),
              opt_secs(opt.trim_end_s));

    // Zone lookups: priority zones are sorted by start, clusters are in time order.
    std::vector<std::uint64_t> pstarts, cstarts;
    for (std::size_t i = 0; i < pc; ++i) pstarts.push_back(zones[i].start_ms);
    for (std::size_t i = pc; i < zones.size(); ++i) cstarts.push_back(zones[i].start_ms);
    std::sort(cstarts.begin(), cstarts.end());
    auto any_start_in = [](const std::vector<std::uint64_t>& v, std::uint64_t lo_excl, std::uint64_t hi_incl) {
        auto it = std::upper_bound(v.begin(), v.end(), lo_excl);
        return it != v.end() && *it <= hi_incl;
    };
    // Spatial grid over clusters for the "near a cluster, whatever its window" rule.
    const double cell = 256.0;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
    auto cell_key = [](std::int64_t cx, std::int64_t cy) { return (cx << 32) ^ (cy & 0xffffffffLL); };
    for (std::size_t i = pc; i < zones.size(); ++i) {
        const auto& z = zones[i];
        const double r = 0.7 * z.radius;
        const auto x0 = std::int64_t(std::floor((z.center_x - r) / cell)), x1 = std::int64_t(std::floor((z.center_x + r) / cell));
        const auto y0 = std::int64_t(std::floor((z.center_y - r) / cell)), y1 = std::int64_t(std::floor((z.center_y + r) / cell));
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > 4096) continue;  // absurd radius: handled by the fallback scan
        for (auto cx = x0; cx <= x1; ++cx)
            for (auto cy = y0; cy <= y1; ++cy) grid[cell_key(cx, cy)].push_back(i);
    }
    std::vector<std::size_t> huge_clusters;
    for (std::size_t i = pc; i < zones.size(); ++i) {
        const auto& z = zones[i];
        const double r = 0.7 * z.radius;
        if ((std::floor((z.center_x + r) / cell) - std::floor((z.center_x - r) / cell) + 1) *
                (std::floor((z.center_y + r) / cell) - std::floor((z.center_y - r) / cell) + 1) > 4096)
            huge_clusters.push_back(i);
    }

    // Springs and frame-loop state.
    CameraSpring sx{sw / 2, 0, sw / 2, 0, 1.107, 0.3};
    CameraSpring sy{sh / 2, 0, sh / 2, 0, 1.107, 0.3};
    CameraSpring sz{1.0, 0, 1.0, 0, 1.107, 0.002};
    double Z = 1.0;
    bool in_zone = false;
    std::size_t cur = 0;
    std::optional<std::size_t> prev_zone;
    bool was_in_zone_before = false;
    std::optional<std::uint64_t> grace_start;
    std::uint64_t last_in_zone_t = 0;
    std::uint64_t hold_until = 0, zoom_out_until = 0, freeze_until = 0;
    double frozen_px = 0, frozen_py = 0, frozen_tz = 1;
    double zoom_hold = 1.0;
    std::optional<std::uint64_t> pending_zoom, pending_pan;
    std::optional<std::size_t> last_pan_zone;
    bool last_pan_in_zone = false;
    double last_tx = sw / 2, last_ty = sh / 2;
    std::vector<std::uint64_t> zone_frames(zones.size(), 0);
    std::uint64_t forced_frames = 0;
    std::map<std::size_t, std::optional<std::pair<double, double>>> probe_cache;
    std::optional<std::size_t> last_zone_R;       // last zone the camera was in
    std::optional<std::size_t> zone_before_change;  // zone before the most recent change (P)
    std::optional<std::size_t> frame_zone_prev;   // zone of the previous frame (none when zone-less)

    std::vector<std::size_t> active_p;  // priority zones that have started and not ended
    std::size_t next_p = 0;
    std::vector<std::size_t> active_c;
    std::size_t next_c = pc;

    std::size_t ci = 0, ai = 0, ev_prev = 0;
    const std::size_t ne = events.size();
    auto pos_of = [&](std::size_t idx, std::uint64_t t) -> std::pair<double, double> {
        if (ne == 0) return {sw / 2, sh / 2};
        if (events[idx].t > t) return {double(events[0].x), double(events[0].y)};
        return {double(events[idx].x), double(events[idx].y)};
    };
    // First event index with t > frame time of frame F0 - 1.
    {
        const std::uint64_t tp = F0 == 0 ? 0 : saturate_u64(std::floor(double(F0 - 1) / fps * 1000.0));
        ev_prev = F0 == 0 ? 0 : static_cast<std::size_t>(std::upper_bound(events.begin(), events.end(), tp, [](std::uint64_t t, const MouseEvent& e) { return t < e.t; }) - events.begin());
    }

    for (std::uint64_t i = F0; i < F1; ++i) {
        const std::uint64_t t = saturate_u64(std::floor(double(i) / fps * 1000.0));
        while (ci + 1 < ne && events[ci + 1].t <= t) ++ci;
        while (ai + 1 < ne && events[ai + 1].t <= t + 250) ++ai;
        const auto [cx, cy] = pos_of(ci, t);
        const auto [ax, ay] = pos_of(ai, t + 250);

        // Step 2: clicks and holds among the events of this frame interval.
        bool click = false;
        std::optional<std::uint64_t> hold_cand;
        const std::uint64_t t_prev = i == 0 ? 0 : saturate_u64(std::floor(double(i - 1) / fps * 1000.0));
        while (ev_prev < ne && events[ev_prev].t <= t) {
            const auto& e = events[ev_prev];
            if (e.t > t_prev) {
                if (e.type == "click") click = true;
                std::optional<std::uint64_t> h;
                if (e.type == "mclick") h = e.t + 5000;
                else if (e.type == "keydown" && e.key_class == 1) h = e.t + 2000;
                else if (e.type == "keydown" && e.key_class == 3) h = e.t + 1500;
                if (h && !hold_cand) hold_cand = h;
            }
            ++ev_prev;
        }
        if (hold_cand) hold_until = *hold_cand;
        const bool forced = t < hold_until;

        const double J = std::max(400.0, vw_at(std::max(1.0, Z)) * 2.5 / 2.35 * 2.6);

        // Maintain the active sets.
        while (next_p < pc && zones[next_p].start_ms <= t + 300) active_p.push_back(next_p++);
        std::erase_if(active_p, [&](std::size_t k) { return zones[k].end_ms < t; });
        while (next_c < zones.size() && zones[next_c].start_ms <= t) active_c.push_back(next_c++);
        std::erase_if(active_c, [&](std::size_t k) { return zones[k].end_ms < t; });

        std::optional<std::size_t> chosen;
        bool zone_change = false;
        auto leave_zone = [&] {
            if (in_zone) {
                was_in_zone_before = true;
                prev_zone = cur;
                last_zone_R = cur;
            }
            in_zone = false;
            grace_start.reset();
        };
        bool use_grace = false;
        if (!forced) {
            for (std::size_t k : active_p) {
                if (!chosen) { chosen = k; continue; }
                const auto& a = zones[*chosen];
                const auto& b = zones[k];
                const bool ah = a.zoom_override.has_value(), bh = b.zoom_override.has_value();
                if (bh && !ah) chosen = k;
                else if (bh == ah && (b.start_ms > a.start_ms || (b.start_ms == a.start_ms && k < *chosen))) chosen = k;
            }
            if (!chosen) {
                for (std::size_t k : active_c) {
                    const auto& z = zones[k];
                    if (z.start_ms <= t && t <= z.end_ms && dist(z.center_x, z.center_y, cx, cy) < z.radius + opt.escape_distance) {
                        if (!chosen || k < *chosen) chosen = k;
                    }
                }
            }
            if (!chosen && zones.size() > pc) {
                auto consider = [&](std::size_t k) {
                    const auto& z = zones[k];
                    if (dist(z.center_x, z.center_y, cx, cy) < 0.7 * z.radius && (!chosen || k < *chosen)) chosen = k;
                };
                auto it = grid.find(cell_key(std::int64_t(std::floor(cx / cell)), std::int64_t(std::floor(cy / cell))));
                if (it != grid.end())
                    for (std::size_t k : it->second) consider(k);
                for (std::size_t k : huge_clusters) consider(k);
            }
            if (!chosen && in_zone) {
                if (!grace_start) grace_start = t;
                if (t - *grace_start < 300) use_grace = true;
                else leave_zone();
            }
        } else {
            leave_zone();
        }

        // Step 5: entering a cluster.
        if (chosen && *chosen >= pc && !(in_zone && cur == *chosen)) {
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
            if (!in_zone && z.end_ms <= t + 500) refuse = true;
            if (refuse) {
                chosen.reset();
                leave_zone();
            }
        }
        if (chosen) {
            grace_start.reset();
            if (!(in_zone && cur == *chosen)) {
                zone_change = true;
                const auto& z = zones[*chosen];
                if (!z.zoom_override && dist(z.center_x, z.center_y, sx.position, sy.position) > J && Z > 1.2)
                    zoom_out_until = t + 1000;
                if (in_zone) prev_zone = cur;
            }
            in_zone = true;
            cur = *chosen;
        }
        const bool frame_in_zone = chosen.has_value() || use_grace;
        const std::optional<std::size_t> frame_zone = frame_in_zone ? std::optional<std::size_t>(cur) : std::nullopt;
        if (frame_zone != frame_zone_prev) {
            zone_before_change = frame_zone_prev;
        }

        double px, py, Tz;
        double qx = cx, qy = cy;
        bool fitted = false;
        double fit_zoom = 0;
        if (!frame_in_zone) {
            if (!forced && t - std::min(t, last_in_zone_t) < 4000) {
                Tz = portrait ? plan.portrait_stable_zoom : sz.effective_target();
                px = ax; py = ay;
            } else if (Z > 1.05 && (any_start_in(pstarts, t, t + 2500) || any_start_in(cstarts, t, t + 2500))) {
                Tz = sz.effective_target();
                px = ax; py = ay;
            } else {
                Tz = 1.0;
                if (mismatch > 0.1) { px = ax; py = ay; }
                else { px = sw / 2; py = sh / 2; }
            }
            Tz = std::max(1.0, Tz);
        } else {
            const auto& z = zones[cur];
            double zz;
            if (z.zoom_override) zz = *z.zoom_override;
            else if (portrait) zz = plan.portrait_stable_zoom;
            else {
                const double d = z.radius * 2.8;
                zz = std::max(1.2, std::min({sw / d, sh / (d / aspect), intensity}));
            }
            const double w = vw_at(zz), h = w / aspect;
            const double dw = portrait ? 0.9 * w : w * fxr;
            const double dh = portrait ? 0.8 * h : h * fyr;
            if (t % 1000 == 0 && tracing())
                std::fprintf(stderr, "[zone] t=%llums active=%zu pinned=%s center=(%.0f,%.0f) forced=%s\n", (unsigned long long)t, cur,
                             z.pinned ? "true" : "false", z.center_x, z.center_y, forced ? "true" : "false");
            if (z.pinned) {
                px = z.center_x; py = z.center_y;
            } else if (!zone_change && std::abs(ax - last_tx) <= dw / 2 && std::abs(ay - last_ty) <= dh / 2) {
                px = last_tx; py = last_ty;
            } else {
                const double L = std::max(dw, z.radius + opt.escape_distance);
                Box fut = Box::at(ax, ay);
                std::size_t k = ci;
                while (k < ne && events[k].t <= t) ++k;
                for (std::size_t q = k; q < ne && events[q].t <= t + 6000; ++q) {
                    const auto& e = events[q];
                    if (dist(e.x, e.y, z.center_x, z.center_y) > L) break;
                    Box nb = fut;
                    nb.add(e.x, e.y);
                    if (nb.w() * g > dw || nb.h() * g > dh) break;
                    fut = nb;
                }
                std::optional<Box> act, moves;
                bool non_move = false;
                for (std::size_t q = k; q < ne && events[q].t <= z.end_ms; ++q) {
                    const auto& e = events[q];
                    if (dist(e.x, e.y, z.center_x, z.center_y) > L) break;
                    if (e.type == "move") {
                        if (!moves) moves = Box::at(e.x, e.y); else moves->add(e.x, e.y);
                    } else {
                        non_move = true;
                        if (!act) act = Box::at(e.x, e.y); else act->add(e.x, e.y);
                        if (moves) { act->add(moves->x0, moves->y0); act->add(moves->x1, moves->y1); moves.reset(); }
                    }
                }
                if (!non_move && moves) act = moves;
                std::optional<std::pair<double, double>> xr;
                if (act) xr = std::make_pair(act->x0, act->x1);
                if (portrait && opt.content_probe && act) {
                    auto it = probe_cache.find(cur);
                    if (it == probe_cache.end())
                        it = probe_cache.emplace(cur, opt.content_probe((z.start_ms + z.end_ms) / 2,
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
                    fit_zoom = std::max(1.15, s * zz);
                    fitted = true;
                }
            }
            Tz = fitted ? fit_zoom : zz;
            last_tx = px; last_ty = py;
            last_in_zone_t = t;
            if (z.pinned) { qx = z.center_x; qy = z.center_y; }
        }

        // Step 8: target clamps.
        {
            const double zp = std::max({1.01, Tz, Z});
            const double vw = vw_at(zp), vh = vw / aspect;
            px = std::clamp(px, vw / 2, std::max(vw / 2, sw - vw / 2));
            px = std::clamp(px, qx - vw / 2 + 0.1 * vw, qx + vw / 2 - 0.1 * vw);
            py = std::clamp(py, vh / 2, std::max(vh / 2, sh - vh / 2));
            py = std::clamp(py, qy - vh / 2 + 0.1 * vh, qy + vh / 2 - 0.1 * vh);
            if (t % 1000 == 0 && tracing())
                std::fprintf(stderr, "[tgt] t=%llums target=(%.0f,%.0f) zoom=%.2f guard=(%.0f,%.0f) bounds_x=[%.0f,%.0f]\n",
                             (unsigned long long)t, px, py, Tz, qx, qy, vw / 2, std::max(vw / 2, sw - vw / 2));
        }

        // Step 9: click freeze and forced zoom-out.
        if (click) {
            frozen_px = px; frozen_py = py; frozen_tz = Tz;
            freeze_until = t + 300;
        } else if (t < freeze_until) {
            px = frozen_px; py = frozen_py; Tz = frozen_tz;
        }
        const bool zooming_out = t < zoom_out_until;
        const SmartZone* zp = frame_in_zone ? &zones[cur] : nullptr;
        if (zooming_out) {
            Tz = 1.0;
            zoom_hold = 1.0;
        } else if (zp) {
            // Step 10: zoom hysteresis.
            if (portrait || zp->zoom_override) {
                zoom_hold = Tz;
            } else {
                const double zh = std::min(intensity, std::max({sz.position, zoom_hold, Tz}));
                if (std::abs(cx - sx.position) < 0.4 * sw / zh && std::abs(cy - sy.position) < 0.4 * sh / zh &&
                    dist(zp->center_x, zp->center_y, sx.position, sy.position) < sw / std::max(1.0, Z)) {
                    Tz = std::max(Tz, zh);
                    zoom_hold = zh;
                } else {
                    zoom_hold = Tz;
                }
            }
            if (fitted) {
                Tz = std::min(fit_zoom, Tz);
                zoom_hold = std::min(zoom_hold, fit_zoom);
            }
        } else {
            zoom_hold = Tz;
        }

        // Step 11: zoom retarget.
        const SmartZone* R = last_zone_R ? &zones[*last_zone_R] : nullptr;
        const SmartZone* P = zone_before_change ? &zones[*zone_before_change] : nullptr;
        const std::optional<double> ease = (zp && zp->ease_secs) ? zp->ease_secs : (R ? R->ease_secs : std::nullopt);
        const bool hl_source = (zp && zp->zoom_override) || (!(zp && zp->zoom_override) && P && P->zoom_override);
        std::optional<double> D;
        if (zp && zp->zoom_override) D = (zp->end_ms - zp->start_ms) / 1000.0;
        else if (R && R->zoom_override) D = (R->end_ms - R->start_ms) / 1000.0;
        const bool urgent_out = forced || zooming_out;
        {
            const double e = sz.effective_target();
            const double dz = Tz - e;
            bool skip = false;
            if (zp && cur >= pc && any_start_in(pstarts, t, t + 2500)) {
                if ((dz < 0 && !urgent_out) || dz > 0) skip = true;
            }
            const bool want = !skip && std::abs(dz) > std::max(0.08, 0.12 * e);
            if (want) {
                if (!pending_zoom) pending_zoom = t;
                if (t - *pending_zoom >= 120 || hl_source || (dz < 0 && urgent_out)) {
                    double S;
                    if (ease || hl_source) {
                        S = ease ? std::min(3.0, std::max(0.1, *ease)) : std::min(1.4, std::max(0.8, 0.45 * std::abs(dz) + 0.7));
                        if (D && *D > 0.4) S = std::max(0.2, std::min(S, *D / 2));
                    } else if (dz > 0) {
                        S = std::min(1.15, std::max(0.55, 0.45 * dz + 0.55));
                    } else {
                        S = urgent_out ? 0.7 : std::min(1.4, std::max(0.8, 0.45 * std::abs(dz) + 0.7));
                    }
                    sz.omega = std::min(40.0, std::max(1.0, 8.09 / std::max(S, 0.05)));
                    sz.target = std::max(1.0, Tz);
                    pending_zoom.reset();
                }
            } else {
                pending_zoom.reset();
            }
        }
        // Step 12.
        advance_camera_spring(sz, dt);
        Z = std::max(1.0, sz.position);
        sz.position = Z;

        // Step 13: pan retarget.
        {
            const double ex = sx.effective_target(), ey = sy.effective_target();
            const double v = vw_at(std::max(1.01, sz.position));
            if (frame_in_zone && last_pan_in_zone && last_pan_zone == std::optional<std::size_t>(cur)) {
                const double zpv = std::max({1.01, Tz, Z});
                const double vw = vw_at(zpv), vh = vw / aspect;
                const bool ex_in = ex >= vw / 2 && ex <= std::max(vw / 2, sw - vw / 2);
                const bool ey_in = ey >= vh / 2 && ey <= std::max(vh / 2, sh - vh / 2);
                if (std::abs(px - ex) < 0.35 * std::abs(py - ey) && ex_in) px = ex;
                else if (std::abs(py - ey) < 0.35 * std::abs(px - ex) && ey_in) py = ey;
            }
            const bool urgent = (v / 2 - std::abs(cx - sx.position) < 0.15 * v) ||
                                ((v / aspect) / 2 - std::abs(cy - sy.position) < 0.15 * (v / aspect));
            const double d = std::hypot(px - ex, py - ey);
            if (d > 0.08 * v) {
                if (!pending_pan) pending_pan = t;
                if (t - *pending_pan >= 120 || urgent || hl_source) {
                    double S1 = 0.5 + 0.33 * std::min(d / v, 2.0);
                    if (urgent) S1 *= 0.6;
                    S1 = std::clamp(S1, 0.3, 1.15);
                    const double v2 = vw_at(std::max({1.01, Z, sz.target}));
                    const double S2 = 2.78 * d / (2.5 * v2);
                    const double S = std::max(S1, S2);
                    const double om = std::min(40.0, std::max(1.0, 8.09 / std::max(S, 0.05)));
                    sx.omega = om; sy.omega = om;
                    sx.target = px; sy.target = py;
                    last_pan_zone = frame_in_zone ? std::optional<std::size_t>(cur) : std::nullopt;
                    last_pan_in_zone = frame_in_zone;
                    pending_pan.reset();
                }
            } else {
                pending_pan.reset();
            }
        }
        // Step 14: advance and guard.
        advance_camera_spring(sx, dt);
        advance_camera_spring(sy, dt);
        {
            const double w = vw_at(Z), h = w / aspect;
            const double gx = std::clamp(sx.position, qx - w / 2, qx + w / 2);
            const double gy = std::clamp(sy.position, qy - h / 2, qy + h / 2);
            if (std::abs(gx - sx.position) > 1e-6 || std::abs(gy - sy.position) > 1e-6) {
                sx.position = gx;
                sy.position = gy;
                if (!sx.settled()) sx.omega = 40;
                if (!sy.settled()) sy.omega = 40;
                if (!sz.settled()) sz.omega = 40;
            }
            // The picture never shows past the source edge, whatever the springs did.
            auto& f = frames[i];
            f.center_x = clamp_center(sx.position, w, sw);
            f.center_y = clamp_center(sy.position, h, sh);
            f.zoom = Z;
            f.cursor_x = cx;
            f.cursor_y = cy;
        }
        if (frame_in_zone) {
            ++zone_frames[cur];
            last_zone_R = cur;
        }
        if (forced) ++forced_frames;
        frame_zone_prev = frame_zone;
    }

    std::string counts = "[";
    const std::size_t shown = std::min(zones.size(), std::max<std::size_t>(1, pc));
    for (std::size_t k = 0; k < shown; ++k) counts += (k ? ", " : "") + std::to_string(zone_frames[k]);
    counts += "]";
    log->info("[SmartZoom] zone frames {} (priority {}), forced-context frames {}", counts, pc, forced_frames);
    std::uint64_t focused = 0;
    for (const auto& f : frames)
        if (f.zoom > 1.1) ++focused;
    const double denom = double(std::max<std::uint64_t>(N, 1));
    log->info("[SmartZoom] Done: {} frames, {:.0f}% focused, {:.0f}% context, {} clusters active", N, focused / denom * 100.0,
              (N - focused) / denom * 100.0, zones.size());
    return frames;
}

}  // namespace velkaro
