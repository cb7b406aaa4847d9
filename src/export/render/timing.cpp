// A segment's slow-motion, freeze and speed pieces, and the maps between source and output
// time.
#include "export/render/timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/log.h"

namespace velkaro::exporting {

RelativeHighlights segment_relative_times(const UserHighlights& h, double base) {
    RelativeHighlights out;
    for (std::size_t i = 0; i < h.size(); ++i) {
        double s = static_cast<double>(h.times_ms[i]) / 1000.0 - base;
        if (!(s >= -1.0)) continue;
        out.times.push_back(s);
        auto& l = out.lists;
        l.times_ms.push_back(h.times_ms[i]);
        l.focus.push_back(h.focus_at(i));
        l.durations.push_back(h.duration_at(i));
        l.slow_motions.push_back(h.slow_at(i));
        l.zooms.push_back(h.zoom_at(i));
        l.eases.push_back(h.ease_at(i));
        l.anchor_start.push_back(h.anchor_at(i) ? 1 : 0);
        l.follow_clicks.push_back(h.follow_at(i) ? 1 : 0);
        l.focus_sets.push_back(h.focus_set_at(i) ? 1 : 0);
    }
    return out;
}

std::vector<SpeedRange> segment_speed_ranges(const std::vector<SpeedRange>& ranges, double base) {
    std::vector<SpeedRange> out;
    for (const auto& r : ranges) {
        if (std::isnan(r.speed)) continue;
        double start = std::max(r.start - base, 0.0);
        double end = r.end - base;
        if (!(end - start >= 0.1)) continue;
        double v = std::clamp(r.speed, 0.25, 10.0);
        if (!(std::abs(v - 1.0) > 0.01)) continue;
        out.push_back({start, end, v});
    }
    return out;
}

std::vector<SpeedRange> carve_speed_ranges(const std::vector<SpeedRange>& ranges,
                                           const std::vector<std::pair<double, double>>& clear) {
    std::vector<SpeedRange> out;
    for (const auto& r : ranges) {
        double c = std::isnan(r.start) ? 0.05 : std::max(r.start, 0.05);
        for (const auto& [s, e] : clear) {
            double d = e + 0.05;
            if (c >= d) continue;
            double g = s - 0.05;
            if (g >= r.end) break;
            if (g - c >= 0.1) out.push_back({c, g, r.speed});
            c = std::isnan(c) ? d : std::max(c, d);
        }
        if (r.end - c >= 0.1) out.push_back({c, r.end, r.speed});
    }
    std::stable_sort(out.begin(), out.end(), [](const SpeedRange& a, const SpeedRange& b) { return a.start < b.start; });
    return out;
}

std::vector<TimingPiece> plan_speed_pieces(const RelativeHighlights& h, const std::vector<SpeedRange>& ranges,
                                           bool verbose) {
    std::vector<TimingPiece> pieces;
    const auto& l = h.lists;
    for (std::size_t i = 0; i < h.times.size(); ++i) {
        double t = h.times[i];
        double d = l.duration_at(i);
        d = std::isnan(d) ? 0.3 : std::min(std::max(d, 0.3), 3600.0);
        TimingPiece p;
        auto [fx, fy] = l.focus_at(i);
        p.focus_x = fx;
        p.focus_y = fy;
        double zoom = l.zoom_at(i);
        p.zoom_extra = (std::isnan(zoom) ? 1.2 : std::clamp(zoom, 1.2, 4.0)) - 1.0;
        p.duration = d;
        if (l.anchor_at(i)) {
            if (t < 0) continue;
            p.start = p.end = t;
            p.speed = 1.0;
            p.is_freeze = true;
            pieces.push_back(p);
            continue;
        }
        p.start = std::max(t - d / 2, 0.01);
        p.end = t + d / 2;
        if (!(p.start < p.end)) continue;
        p.speed = l.slow_at(i);
        if (!(std::abs(p.speed - 1.0) >= 0.01)) continue;
        if (!pieces.empty() && !pieces.back().is_freeze && p.start < pieces.back().end + 0.1) {
            pieces.back().end = p.end;
            continue;
        }
        pieces.push_back(p);
    }
    if (ranges.empty()) return pieces;

    std::vector<std::pair<double, double>> clear;
    for (const auto& p : pieces) clear.emplace_back(p.start, p.end);
    for (const auto& r : carve_speed_ranges(ranges, clear)) {
        if (verbose)
            log_for("auto_zoom::export")->info("[AutoZoom] Speed piece: {:.2f}s-{:.2f}s @ {:.2f}x", r.start, r.end, r.speed);
        pieces.push_back({r.start, r.end, 0.5, 0.5, r.speed, 0.0, r.end - r.start, false});
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const TimingPiece& a, const TimingPiece& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end < b.end;
    });
    std::vector<TimingPiece> out;
    for (auto p : pieces) {
        double w = out.empty() ? 0.05 : out.back().end + 0.05;
        if (p.is_freeze) {
            if (p.start >= w) {
                out.push_back(p);
            } else if (verbose) {
                log_for("auto_zoom::export")->warn("[AutoZoom] Freeze at {:.2f}s dropped (crowded by speed/highlight seg)", p.start);
            }
            continue;
        }
        if (p.end > w + 0.1) {
            if (p.start < w) p.start = w;
            out.push_back(p);
        } else if (verbose) {
            log_for("auto_zoom::export")->warn("[AutoZoom] Seg {:.2f}s-{:.2f}s dropped (no room after previous seg)", p.start, p.end);
        }
    }
    return out;
}

TimingPlan build_timing_plan(double film_offset, std::optional<double> trim_start, const UserHighlights& h,
                             const std::vector<SpeedRange>& speed_ranges) {
    double base = trim_start.value_or(0.0);
    auto rel = segment_relative_times(h, base);
    auto ranges = segment_speed_ranges(speed_ranges, base);
    return {plan_speed_pieces(rel, ranges, false), film_offset, false};
}

namespace {
std::uint64_t sat_u64(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}
}  // namespace

std::uint64_t source_position_for_output(const std::vector<TimingPiece>& pieces, std::uint64_t n, double out_fps) {
    double u = (static_cast<double>(n) + 0.5) / out_fps;
    double acc = 0, prev_end = 0;
    for (const auto& p : pieces) {
        double g = std::max(0.0, p.start - prev_end);
        if (u < acc + g) return sat_u64(std::ceil((prev_end + (u - acc)) * out_fps - 1e-6) - 1);
        acc += g;
        if (p.is_freeze) {
            if (u < acc + p.duration) return sat_u64(std::ceil(p.start * out_fps - 1e-6));
            acc += p.duration;
            prev_end = p.start;
        } else {
            double len = (p.end - p.start) / p.speed;
            if (u < acc + len) return sat_u64(std::ceil((p.start + (u - acc) * p.speed) * out_fps - 1e-6) - 1);
            acc += len;
            prev_end = p.end;
        }
    }
    return sat_u64(std::ceil((prev_end + (u - acc)) * out_fps - 1e-6) - 1);
}

double output_time_for_source(const std::vector<TimingPiece>& pieces, double r) {
    double sum = 0, prev_end = 0;
    for (const auto& p : pieces) {
        if (r < p.start) return sum + std::max(0.0, r - prev_end);
        sum += std::max(0.0, p.start - prev_end);
        if (p.is_freeze) {
            sum += p.duration;
            prev_end = p.start;
        } else {
            if (r < p.end) return sum + (r - p.start) / p.speed;
            sum += (p.end - p.start) / p.speed;
            prev_end = p.end;
        }
    }
    return sum + std::max(0.0, r - prev_end);
}

double edited_length(const std::vector<TimingPiece>& pieces, double source_len) {
    return output_time_for_source(pieces, source_len);
}

}  // namespace velkaro::exporting
