// The edit's points on the film's clock: the segment plan with its dissolve seams, cut and
// range ends on the recording's frames, speed ranges that play for whole frames of the
// film, volume ranges carried from the recording's clock to the film's.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "export/records/export_log.h"
#include "export/segment/segment.h"
#include "export/workflow/workflow.h"

namespace velkaro::exporting {

namespace {
constexpr double kOpenEnd = 99998;
}  // namespace

Result<SegmentPlan> plan_segments(const std::vector<std::vector<double>>& trims,
                                  const std::vector<export_options::TransitionExportConfig>& transitions) {
    std::vector<std::vector<double>> segs = trims;
    if (segs.empty()) segs.push_back({0, 99999});
    for (const auto& s : segs)
        if (s.size() < 2) return fail("a trim segment needs a start and an end");
    std::stable_sort(segs.begin(), segs.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    SegmentPlan plan;
    const std::size_t n = segs.size();
    plan.lead.assign(n, 0);
    plan.tail.assign(n, 0);
    plan.seams.assign(n > 0 ? n - 1 : 0, std::nullopt);
    double T = 0;
    for (std::size_t j = 0; j < n; ++j) {
        SegmentPlan::Segment seg;
        seg.start = segs[j][0];
        seg.end = segs[j][1] >= kOpenEnd ? std::nullopt : std::optional<double>(segs[j][1]);
        seg.film_start = T;
        plan.segments.push_back(seg);
        if (!seg.end) continue;
        const double L = *seg.end - seg.start;
        if (j + 1 < n) {
            const double at = T + L;
            for (const auto& t : transitions) {
                if (t.style != "dissolve" || !(std::abs(t.time - at) < 0.06)) continue;
                const double gap = segs[j + 1][0] - *seg.end;
                if (gap >= 0.1) {
                    const double clamped = std::clamp(t.duration, 0.1, 1.5);
                    const double d = std::isnan(clamped) ? 0.95 * gap : std::min(0.95 * gap, clamped);
                    plan.seams[j] = d;
                    plan.tail[j] = d / 2;
                    plan.lead[j + 1] = d / 2;
                    logger()->info("[AutoZoom] Dissolve seam {}→{} at out {:.2f}s, d={:.2f}s (gap {:.2f}s)", j, j + 1, at, d, gap);
                } else {
                    logger()->warn("[AutoZoom] Dissolve seam at out {:.2f}s skipped: gap {:.2f}s too small for handles", at, gap);
                }
                break;
            }
        }
        T += L;
    }
    return plan;
}

double on_frame(double t, double fps) {
    if (!(fps >= 1 && fps <= 240) || !std::isfinite(t) || t >= kOpenEnd) return t;
    const double frame = std::round(t * fps) / fps;
    return std::max(0.0, std::floor(frame * 1000 + 1e-6) / 1000);
}

void snap_edit_points(ExportJob& job, double fps) {
    for (auto& seg : job.trim_segments)
        for (std::size_t k = 0; k < seg.size() && k < 2; ++k) seg[k] = on_frame(seg[k], fps);
    for (auto& r : job.base.speed_ranges) {
        r.start = on_frame(r.start, fps);
        r.end = on_frame(r.end, fps);
    }
}

std::vector<SpeedRange> clip_speed_ranges(const std::vector<SpeedRange>& ranges, double start, std::optional<double> end) {
    std::vector<SpeedRange> out;
    for (const auto& r : ranges) {
        const double a = std::max(r.start, start), b = std::min(r.end, end.value_or(r.end));
        if (b - a >= 0.1) out.push_back({a, b, r.speed});
    }
    return out;
}

std::vector<SpeedRange> whole_frame_ranges(std::vector<SpeedRange> ranges, double segment_start, double source_fps, double film_fps) {
    if (!(film_fps >= 1 && film_fps <= 240) || !(source_fps >= 1 && source_fps <= 240) || !std::isfinite(segment_start)) return ranges;
    // The film's frames fall on every few of the recording's (30 of 60): the ends go onto them.
    const double ratio = source_fps / film_fps;
    const bool coarser = ratio > 1.5 && std::abs(ratio - std::round(ratio)) < 0.01;
    auto on_film_frame = [&](double t) { return segment_start + std::round((t - segment_start) * film_fps) / film_fps; };
    for (auto& r : ranges) {
        const double speed = std::clamp(r.speed, 0.25, 10.0);
        if (std::isnan(r.speed) || !(std::abs(speed - 1.0) > 0.01)) continue;
        if (coarser) {
            r.start = on_film_frame(r.start);
            r.end = on_film_frame(r.end);
        }
        const double length = r.end - r.start;
        if (!(length > 0)) continue;
        const double frames = std::max(1.0, std::round(length / speed * film_fps));
        r.speed = length * film_fps / frames;
    }
    return ranges;
}

std::vector<std::tuple<double, double, double>> gain_ranges_on_film(const std::vector<std::tuple<double, double, double>>& ranges,
                                                                    const std::vector<SegmentParams>& params,
                                                                    std::optional<double> source_seconds) {
    std::vector<std::tuple<double, double, double>> out;
    for (const auto& sp : params) {
        const double from = sp.trim_start.value_or(0);
        const double to = sp.trim_end ? *sp.trim_end : source_seconds.value_or(std::numeric_limits<double>::infinity());
        for (const auto& [a, b, v] : ranges) {
            const double x = std::max(a, from), y = std::min(b, to);
            if (!(y > x)) continue;
            out.emplace_back(sp.film_offset + segment_edited_time(sp, source_seconds, x),
                             sp.film_offset + segment_edited_time(sp, source_seconds, y), v);
        }
    }
    return out;
}

}  // namespace velkaro::exporting
