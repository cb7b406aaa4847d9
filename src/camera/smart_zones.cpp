// Smart zoom, stage 1: the zones. Each source of zones is one step; plan_smart_zones
// chains them, merges and filters the result and logs the plan.
#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "camera/camera.h"
#include "camera/interaction_times.h"
#include "camera/smart_zoom_steps.h"
#include "util/log.h"

namespace velkaro::smart_zoom {
namespace {


std::string opt_secs(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

// The zones logged one per line; the rest are counted.
constexpr std::size_t kZoneLinesLogged = 200;

bool is_click_kind(const std::string& t) { return t == "mousedown" || t == "click" || t == "rclick"; }
bool is_motion_kind(const std::string& t) { return t == "move" || t == "jump" || t == "drag"; }

// Mouse clusters: runs of events whose positions stay within an 800 px diagonal. The
// run end for each start is found with a sliding window (monotonic deques), so a
// rejected run costs no rescan and the whole scan is linear.
std::vector<SmartZone> raw_clusters(const std::vector<const MouseEvent*>& ev, double min_radius) {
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

}  // namespace

std::vector<SmartZone> mouse_clusters(const EventRefs& work, double deadzone_radius, double src_h) {
    const double min_r = std::max(deadzone_radius, 20.0);
    std::vector<SmartZone> clusters;
    for (auto& c : raw_clusters(work, min_r)) {
        if (!clusters.empty()) {
            auto& last = clusters.back();
            const double d = dist(c.center_x, c.center_y, last.center_x, last.center_y);
            if (d < 0.8 * (c.radius + last.radius) && d < 600.0 && c.start_ms <= last.end_ms + 500) {
                last.center_x = (last.center_x + c.center_x) / 2;
                last.center_y = (last.center_y + c.center_y) / 2;
                last.radius = std::min(std::max(d / 2 + std::max(last.radius, c.radius), min_r), 0.6 * src_h);
                last.end_ms = c.end_ms;
                continue;
            }
        }
        clusters.push_back(c);
    }
    return clusters;
}

std::vector<std::uint64_t> approach_starts(const EventRefs& work) {
    std::vector<std::uint64_t> out(work.size());
    std::size_t run = 0;  // where the run that reaches event j began
    for (std::size_t j = 0; j < work.size(); ++j) {
        const bool continues = j > 0 && sub_sat(work[j]->t, work[j - 1]->t) < 250 &&
                               (is_motion_kind(work[j - 1]->type) || is_click_kind(work[j - 1]->type));
        if (!continues) run = j;
        out[j] = work[run]->t;
    }
    return out;
}

// Where an action's zone (typing, a click, a click into a text field) starts: at most
// `lead` before the action, but never before the pointer set off towards it (300 ms into
// its approach). A zone opened a fixed time ahead starts the camera moving before the
// person has done anything, and a click after a rest would be anticipated by a pan.
std::uint64_t action_zone_start(std::uint64_t base, std::uint64_t lead, std::uint64_t approach) {
    return std::clamp(approach + 300, sub_sat(base, lead), base);
}

std::optional<std::vector<MouseEvent>> with_probed_text(const std::vector<MouseEvent>& events, const SmartZoomOptions& opt) {
    if (!opt.typing_probe) return std::nullopt;
    std::vector<std::size_t> at;
    std::vector<ProbeKey> keys;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        const int kc = e.key_class.value_or(0);
        if (e.type != "keydown" || (kc != 0 && kc != 5) || (e.fx && e.fy)) continue;
        at.push_back(i);
        keys.push_back({e.t, static_cast<double>(e.x), static_cast<double>(e.y)});
    }
    if (keys.empty()) return std::nullopt;
    // A log out of order is planned as it is.
    if (!std::is_sorted(keys.begin(), keys.end(), [](const ProbeKey& a, const ProbeKey& b) { return a.t < b.t; })) return std::nullopt;
    const auto boxes = opt.typing_probe(keys);
    if (boxes.size() != keys.size()) return std::nullopt;
    std::vector<MouseEvent> out = events;
    for (std::size_t k = 0; k < at.size(); ++k) {
        if (!boxes[k]) continue;
        const auto& b = *boxes[k];
        auto& e = out[at[k]];
        e.fx = static_cast<std::int32_t>(std::lround((b[0] + b[2]) / 2));
        e.fy = static_cast<std::int32_t>(std::lround((b[1] + b[3]) / 2));
        e.fw = static_cast<std::int32_t>(std::lround(b[2] - b[0]));
        e.fh = static_cast<std::int32_t>(std::lround(b[3] - b[1]));
    }
    return out;
}

namespace {
// Two keys whose text boxes lie this far apart went into different places.
constexpr double kOtherFieldPx = 300;
bool typed_elsewhere(const MouseEvent& a, const MouseEvent& b) {
    if (!a.fx || !a.fy || !b.fx || !b.fy) return false;
    auto gap = [](double ca, double wa, double cb, double wb) {
        return std::max(0.0, std::abs(ca - cb) - (std::max(0.0, wa) + std::max(0.0, wb)) / 2);
    };
    return gap(*a.fx, a.fw.value_or(0), *b.fx, b.fw.value_or(0)) > kOtherFieldPx ||
           gap(*a.fy, a.fh.value_or(0), *b.fy, b.fh.value_or(0)) > kOtherFieldPx;
}
}  // namespace

// The typing runs differ from the plain rule where the framing of the text needs it:
// - a run ends where the keys go into a field more than 300 px from the last one, so two
//   fields far apart are framed one after the other, not as one box around both;
// - without a caret, the text is placed at the last click into the window the keys went
//   to (any click when the events name no window), however long before; that click times
//   the zone only when it came within 4 s of the first key. A click into another window,
//   or the pointer's place, says nothing about where the text goes, so the pointer's last
//   place is used only when no click is known at all;
// - a zone placed by a click is pinned: the text stays at the click while the pointer
//   wanders off;
// - the zone sets off by the pointer's approach (see action_zone_start), a text far from
//   the pointer 1.2 s before its first key so that the paced pan has framed it by then.
std::vector<SmartZone> typing_zones(const EventRefs& work, const std::vector<std::uint64_t>& approach,
                                    std::vector<char>& consumed) {
    // The camera's pans are paced (a bounded speed in the picture), so text across the
    // screen takes a moment to reach: the zone sets off this long before the first key.
    constexpr std::uint64_t kTextLeadMs = 1200;
    std::vector<SmartZone> zones;
    const std::size_t n = work.size();
    auto qualifying_key = [&](const MouseEvent& e) {
        if (e.type != "keydown") return false;
        const int kc = e.key_class.value_or(0);
        return kc == 0 || kc == 5;
    };
    // The last click before each typing run, found by one sweep ahead of the runs: the
    // last click of all, of no window, and of each window.
    std::optional<std::size_t> last_any, last_unnamed;
    std::unordered_map<std::string, std::size_t> last_in;
    std::size_t swept = 0;
    auto last_click_before = [&](std::size_t first, const OptionalText& win) -> std::optional<std::size_t> {
        for (; swept < first; ++swept) {
            const auto& e = *work[swept];
            if (e.type != "mousedown" && e.type != "click") continue;
            last_any = swept;
            if (e.win) last_in[*e.win] = swept;
            else last_unnamed = swept;
        }
        if (!win) return last_any;
        std::optional<std::size_t> found = last_unnamed;
        if (auto it = last_in.find(*win); it != last_in.end() && (!found || it->second > *found)) found = it->second;
        return found;
    };
    for (std::size_t i = 0; i < n;) {
        if (!qualifying_key(*work[i])) { ++i; continue; }
        const std::size_t first = i;
        std::size_t last = i;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (work[j]->t > work[last]->t + 4000) break;
            if (!qualifying_key(*work[j])) continue;
            if (typed_elsewhere(*work[last], *work[j])) break;  // another field: another run
            last = j;
        }
        const std::uint64_t t_first = work[first]->t, t_last = work[last]->t;
        // Where the text goes when no caret is reported: the last click into the window
        // the keys went to (any click when the events name no window). The pointer's
        // own position says nothing about it.
        const std::optional<std::size_t> click = last_click_before(first, work[first]->win);
        // Only a click just before the keys times the zone (it is the start of the typing).
        const bool click_times = click && sub_sat(t_first, work[*click]->t) < 4001;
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
        std::uint64_t set_off = t_first;
        bool made = true;
        if (fbox && fbox->w() > 0) {
            z.center_x = (fbox->x0 + fbox->x1) / 2;
            z.center_y = (fbox->y0 + fbox->y1) / 2;
            z.radius = std::max(120.0, std::hypot(fbox->w(), fbox->h()) / 2);
            z.text_width = fbox->w();
            z.pinned = true;
            z.end_ms = t_last + 1200;
            // Nothing leads the camera to text far from the pointer: it sets off a little
            // before the first key, so that the first words are already framed.
            set_off = sub_sat(t_first, kTextLeadMs);
            if (click_times && dist(work[*click]->x, work[*click]->y, z.center_x, z.center_y) <= 300.0) {
                base = work[*click]->t;
                set_off = approach[*click];
                consumed[*click] = 1;
            }
        } else if (click) {
            z.center_x = work[*click]->x;
            z.center_y = work[*click]->y;
            // A click long before keeps its own zone at its time; this one only says
            // where the text goes.
            if (click_times) {
                consumed[*click] = 1;
                base = work[*click]->t;
                set_off = approach[*click];
            }
            // The text is at the click, wherever the pointer goes meanwhile.
            z.pinned = true;
            z.radius = 120;
            z.end_ms = t_last + 5000;
        } else {
            // Nothing says where the text goes: the pointer's last place before the first key.
            std::optional<std::size_t> at;
            for (std::size_t k = first + 1; k-- > 0;)
                if (work[k]->type == "move" || work[k]->type == "click") {
                    at = k;
                    break;
                }
            if (at) {
                z.center_x = work[*at]->x;
                z.center_y = work[*at]->y;
                z.radius = 120;
                z.end_ms = t_last + 5000;
            } else {
                made = false;
            }
        }
        if (made) {
            z.start_ms = action_zone_start(base, 1500, set_off);
            zones.push_back(z);
        }
        i = last + 1;
    }
    return zones;
}

DragZones drag_zones(const EventRefs& work, std::vector<char>& consumed, double src_h) {
    DragZones out;
    const std::size_t n = work.size();
    struct Drag { double x0, x1, y0, y1; std::uint64_t down, up; };
    std::vector<Drag> drags;
    // The next release after each event: a press whose release comes later than 15 s
    // (by the release's own time, which the scan below would stop at) or never is passed
    // over at once instead of scanning on to the time limit.
    std::vector<std::size_t> next_up(n, n);
    for (std::size_t k = n; k-- > 1;) next_up[k - 1] = work[k]->type == "mouseup" ? k : next_up[k];
    for (std::size_t i = 0; i + 1 < n;) {
        if (work[i]->type != "mousedown") { ++i; continue; }
        if (next_up[i] == n || work[next_up[i]]->t > work[i]->t + 15000) { ++i; continue; }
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
    out.records = drags.size();
    for (const auto& d : drags) {
        const double h = std::min((d.x1 - d.x0) / 2, (d.y1 - d.y0) / 2);
        if (h > 0.35 * src_h) continue;
        SmartZone z;
        z.center_x = (d.x0 + d.x1) / 2;
        z.center_y = (d.y0 + d.y1) / 2;
        z.radius = std::max(h, 150.0);
        z.start_ms = sub_sat(d.down, 1000);
        z.end_ms = d.up + 1500;
        out.zones.push_back(z);
    }
    return out;
}

AgentZones agent_focus_zones(const EventRefs& agent, const std::vector<std::uint64_t>& itimes) {
    AgentZones out;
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
        out.holds.emplace_back(open->t, end);
        out.columns.push_back({open->fx, sub_sat(open->t, 1500), end});
        SmartZone z;
        z.center_x = open->fx;
        z.center_y = open->fy;
        z.radius = std::max(120.0, std::hypot(open->fw, open->fh) / 2);
        z.pinned = true;
        z.start_ms = sub_sat(open->t, 1500);
        z.end_ms = end;
        out.zones.push_back(z);
        open.reset();
    }
    return out;
}

std::vector<SmartZone> text_field_click_zones(const EventRefs& work, const std::vector<std::uint64_t>& approach,
                                              const std::vector<char>& consumed) {
    std::vector<SmartZone> zones;
    for (std::size_t i = 0; i < work.size(); ++i) {
        const auto& e = *work[i];
        if ((e.type == "mousedown" || e.type == "click") && e.cursor && *e.cursor == "text" && !consumed[i]) {
            SmartZone z;
            z.center_x = e.x; z.center_y = e.y; z.radius = 120;
            z.start_ms = action_zone_start(e.t, 1500, approach[i]);
            z.end_ms = e.t + 5000;
            zones.push_back(z);
        }
    }
    return zones;
}

std::vector<SmartZone> click_zones(const EventRefs& work, const std::vector<std::uint64_t>& approach) {
    std::vector<SmartZone> zones;
    for (std::size_t i = 0; i < work.size(); ++i) {
        const auto* ep = work[i];
        if (ep->type != "click" && ep->type != "rclick") continue;
        SmartZone z;
        z.center_x = ep->x; z.center_y = ep->y; z.radius = 150;
        z.start_ms = action_zone_start(ep->t, 1000, approach[i]);
        z.end_ms = ep->t + 1000;
        zones.push_back(z);
    }
    return zones;
}

std::vector<SmartZone> highlight_zones(const EventRefs& work, const std::map<std::uint64_t, double>& eases, double sh) {
    auto log = log_for("auto_zoom");
    std::vector<SmartZone> zones;
    // The clicks, in log order: a long highlight looks among them alone, by time when
    // they are in time order (a real log), else one by one.
    std::vector<const MouseEvent*> all_clicks;
    for (const auto* c : work)
        if (is_click_kind(c->type)) all_clicks.push_back(c);
    const bool clicks_in_order = std::is_sorted(all_clicks.begin(), all_clicks.end(),
                                                [](const MouseEvent* a, const MouseEvent* b) { return a->t < b->t; });
    for (const auto* ep : work) {
        const auto& e = *ep;
        if (e.type != "highlight") continue;
        const double z = e.draw_x > 0 ? e.draw_x : 2.0;
        std::optional<double> ease;
        if (auto it = eases.find(e.t); it != eases.end() && it->second > 0) ease = it->second;
        const std::uint64_t L = e.draw_y > 0 ? saturate_u64(e.draw_y * 1000.0) : 1000;
        const std::uint64_t hs = sub_sat(e.t, L / 2), he = e.t + L / 2;
        SmartZone base;
        base.radius = std::max(sh / (2 * z), 50.0);
        base.center_x = e.x; base.center_y = e.y;
        base.zoom_override = z;
        base.ease_secs = ease;
        base.start_ms = hs; base.end_ms = he;
        // Only a long highlight is split by its clicks.
        std::vector<const MouseEvent*> clicks;
        if (L >= 2000) {
            if (clicks_in_order) {
                auto lo = std::lower_bound(all_clicks.begin(), all_clicks.end(), hs,
                                           [](const MouseEvent* c, std::uint64_t t) { return c->t < t; });
                auto hi = std::upper_bound(lo, all_clicks.end(), he, [](std::uint64_t t, const MouseEvent* c) { return t < c->t; });
                clicks.assign(lo, hi);
            } else {
                for (const auto* c : all_clicks)
                    if (c->t >= hs && c->t <= he) clicks.push_back(c);
            }
        }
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
    return zones;
}

std::vector<SmartZone> merge_priority_zones(std::vector<SmartZone> zones) {
    std::stable_sort(zones.begin(), zones.end(), [](const SmartZone& a, const SmartZone& b) { return a.start_ms < b.start_ms; });
    std::vector<SmartZone> merged;
    for (const auto& z : zones) {
        if (!merged.empty()) {
            auto& last = merged.back();
            const double d = dist(last.center_x, last.center_y, z.center_x, z.center_y);
            if (!last.zoom_override && !z.zoom_override && z.start_ms < last.end_ms + 5000 && d < 400.0) {
                // A pinned place absorbs a free zone centred inside it (the click that
                // put the caret there): the place stays exact.
                const SmartZone* pin = nullptr;
                if (last.pinned && !z.pinned && d <= last.radius) pin = &last;
                else if (z.pinned && !last.pinned && d <= z.radius) pin = &z;
                double cx, cy, r;
                const double r1 = last.radius, r2 = z.radius;
                if (pin) {
                    cx = pin->center_x; cy = pin->center_y; r = pin->radius;
                } else if (std::max(r1, r2) >= std::min(r1, r2) + d) {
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
                last.pinned = pin != nullptr || (last.pinned && z.pinned);
                last.text_width = std::max(last.text_width, z.text_width);
                if (!last.ease_secs) last.ease_secs = z.ease_secs;
                last.start_ms = std::min(last.start_ms, z.start_ms);
                last.end_ms = std::max(last.end_ms, z.end_ms);
                continue;
            }
        }
        merged.push_back(z);
    }
    return merged;
}

std::vector<SmartZone> filter_whip_zones(const std::vector<SmartZone>& merged) {
    auto log = log_for("auto_zoom");
    std::vector<SmartZone> filtered;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const auto& z = merged[i];
        bool drop = false;
        // Typed text is never a whip: the keys say the work is there, and a short typing
        // zone dropped here would leave its text unframed.
        if (!z.zoom_override && z.text_width <= 0 && z.end_ms - z.start_ms <= 2500) {
            const double mid = (double(z.start_ms) + double(z.end_ms)) / 2;
            for (std::size_t nb : {i - 1, i + 1}) {
                if (nb >= merged.size()) continue;  // i - 1 wraps for i == 0
                const auto& o = merged[nb];
                const double omid = (double(o.start_ms) + double(o.end_ms)) / 2;
                if (dist(z.center_x, z.center_y, o.center_x, o.center_y) > 500.0 && std::abs(omid - mid) < 2500.0) drop = true;
            }
        }
        if (drop) {
            if (dropped++ < kZoneLinesLogged) log->info("[SmartZoom] Dropped rapid distant click at t={} to prevent whip-pan", z.start_ms);
            continue;
        }
        filtered.push_back(z);
    }
    if (dropped > kZoneLinesLogged) log->info("[SmartZoom] … and {} rapid distant clicks more dropped", dropped - kZoneLinesLogged);
    return filtered;
}

void pin_highlights_to_columns(std::vector<SmartZone>& zones, const std::vector<FocusColumn>& columns) {
    if (columns.empty()) return;
    for (auto& z : zones) {
        if (!z.zoom_override || *z.zoom_override > 1.01) continue;
        const std::uint64_t mid = (z.start_ms + z.end_ms) / 2;
        const FocusColumn* pick = nullptr;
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

double portrait_stable_zoom(const std::vector<SmartZone>& zones, std::size_t pc, double sw, double sh, double aspect,
                            double intensity) {
    std::vector<double> diam;
    for (std::size_t i = 0; i < pc && i < zones.size(); ++i)
        if (!zones[i].zoom_override) diam.push_back(zones[i].radius * 2.8);
    if (diam.empty())
        for (const auto& z : zones)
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
    z = std::max(z, 1.2);
    // Never narrower than a typical line of the text typed (the median of the typing
    // zones' widest lines), as far as the picture at zoom 1 is wide.
    std::vector<double> lines;
    for (std::size_t i = 0; i < pc && i < zones.size(); ++i)
        if (zones[i].text_width > 0) lines.push_back(zones[i].text_width);
    if (!lines.empty()) {
        std::sort(lines.begin(), lines.end());
        z = std::min(z, text_zoom_limit(lines[lines.size() / 2], sw, sh, aspect));
    }
    return z;
}

double text_zoom_limit(double text_width, double sw, double sh, double aspect) {
    const double widest = std::min(sw, sh * aspect);  // the view's width at zoom 1
    return std::max(1.0, widest / (text_width * kTextViewRoom));
}

}  // namespace velkaro::smart_zoom

namespace velkaro {

SmartZonePlan plan_smart_zones(const std::vector<MouseEvent>& given, std::uint32_t src_w, std::uint32_t src_h,
                               std::uint32_t out_w, std::uint32_t out_h, const SmartZoomOptions& opt) {
    using namespace smart_zoom;
    const auto probed = with_probed_text(given, opt);
    const std::vector<MouseEvent>& events = probed ? *probed : given;
    auto log = log_for("auto_zoom");
    SmartZonePlan plan;
    const double sw = src_w, sh = src_h;
    const double aspect = out_h == 0 ? 1.0 : double(out_w) / double(out_h);
    // The zoom range below needs intensity >= 1; callers always mean at least 1.
    const double intensity = std::max(1.0, std::isfinite(opt.intensity) ? opt.intensity : 1.0);

    // Every step is one pass (or a sort) over the events; a cancel is heard between them.
    auto cancelled = [&] { return opt.cancelled && opt.cancelled(); };
    EventRefs work, agent;
    work.reserve(events.size());
    for (const auto& e : events) (e.type == "agent_focus" ? agent : work).push_back(&e);
    const bool no_zones = !agent.empty() && work.empty();

    std::vector<SmartZone> clusters, zones;
    AgentZones ag;
    std::vector<std::uint64_t> itimes;
    if (!no_zones) {
        clusters = mouse_clusters(work, opt.deadzone_radius, sh);
        if (cancelled()) return {};
        const auto approach = approach_starts(work);
        std::vector<char> consumed(work.size(), 0);
        zones = typing_zones(work, approach, consumed);
        if (cancelled()) return {};
        auto drags = drag_zones(work, consumed, sh);
        zones.insert(zones.end(), drags.zones.begin(), drags.zones.end());
        if (drags.records > 0) log->info("[SmartZoom] {} drag zone(s) modeled (ranged interactions)", drags.records);
        if (cancelled()) return {};
        itimes = collect_interaction_times(work);
        ag = agent_focus_zones(agent, itimes);
        zones.insert(zones.end(), ag.zones.begin(), ag.zones.end());
        if (cancelled()) return {};
        for (auto&& part : {text_field_click_zones(work, approach, consumed), click_zones(work, approach),
                            highlight_zones(work, opt.highlight_eases, sh)})
            zones.insert(zones.end(), part.begin(), part.end());
        if (cancelled()) return {};
    }

    const std::size_t raw_count = zones.size();
    const auto merged = merge_priority_zones(std::move(zones));
    auto filtered = filter_whip_zones(merged);
    log->info("[SmartZoom] Priority zones: {} raw     {} after merge     {} after filter", raw_count, merged.size(), filtered.size());
    pin_highlights_to_columns(filtered, ag.columns);

    // Clusters nobody touched during agent holds are dropped.
    plan.priority_count = filtered.size();
    plan.zones = std::move(filtered);
    std::size_t dropped = 0;
    // A cluster overlaps a hold when some hold starts before the cluster ends and ends
    // after it starts: the holds by start, with the latest end among those before each.
    auto holds = ag.holds;
    std::sort(holds.begin(), holds.end());
    std::vector<std::uint64_t> latest_end(holds.size());
    for (std::size_t k = 0; k < holds.size(); ++k) latest_end[k] = std::max(k ? latest_end[k - 1] : 0, holds[k].second);
    for (const auto& c : clusters) {
        const auto before = std::lower_bound(holds.begin(), holds.end(), c.end_ms,
                                             [](const auto& h, std::uint64_t t) { return h.first < t; }) - holds.begin();
        const bool overlaps = before > 0 && latest_end[static_cast<std::size_t>(before) - 1] > c.start_ms;
        if (overlaps) {
            auto it = std::lower_bound(itimes.begin(), itimes.end(), c.start_ms);
            if (it == itimes.end() || *it > c.end_ms) { ++dropped; continue; }
        }
        plan.zones.push_back(c);
    }
    const std::size_t kept_clusters = plan.zones.size() - plan.priority_count;
    log->info("[SmartZoom] Pre-computed {} total zones ({} priority [typing+click] + {} mouse clusters{})", plan.zones.size(),
              plan.priority_count, kept_clusters,
              dropped ? fmt::format("; {} pointer clusters nobody touched dropped (agent recording)", dropped) : std::string());
    // One line per zone, up to a bound: a log of a million clicks must not write a
    // million lines.
    const std::size_t shown = std::min(plan.priority_count, kZoneLinesLogged);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& z = plan.zones[i];
        log->info("[SmartZoom] zone#{} ({:.0f},{:.0f}) r={:.0f} pinned={} override={} {:.1f}–{:.1f}s", i, z.center_x, z.center_y,
                  z.radius, z.pinned, opt_secs(z.zoom_override), z.start_ms / 1000.0, z.end_ms / 1000.0);
    }
    if (shown < plan.priority_count) log->info("[SmartZoom] … and {} zones more", plan.priority_count - shown);

    if (aspect < 0.8) {
        plan.portrait_stable_zoom = portrait_stable_zoom(plan.zones, plan.priority_count, sw, sh, aspect, intensity);
        log->info("[SmartZoom] Portrait stable zoom: {:.2f}x (priority zones: {}, total clusters: {})", plan.portrait_stable_zoom,
                  plan.priority_count, plan.zones.size());
    }
    return plan;
}

}  // namespace velkaro
