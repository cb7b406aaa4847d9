// Pointer-behaviour metrics of a recording: its pointer samples and the smoothness,
// stability and efficiency scores.
#include "analysis/behavior_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/file_times.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"
#include "util/record_writer.h"
#include "util/text.h"

namespace velkaro::analysis {
namespace {

bool is_pointer_type(std::string_view type) {
    return type == "move" || type == "jump" || type == "click" || type == "rclick" || type == "mousedown";
}

}  // namespace

Result<std::vector<PointerSample>> read_pointer_samples(std::string_view text) {
    auto events = input::parse_input_log_pointer_fields(text);
    if (!events) return std::unexpected(events.error());
    std::vector<PointerSample> out;
    for (const auto& e : *events)
        if (is_pointer_type(e.type)) out.push_back({static_cast<double>(e.x), static_cast<double>(e.y), static_cast<double>(e.t) / 1000.0});
    return out;
}

Result<BehaviorMetrics> metrics_of_samples(const std::vector<PointerSample>& p) {
    const std::size_t n = p.size();
    if (n < 10) return fail("Not enough coordinate samples for analysis (minimum 10 required)");
    const double duration = p[n - 1].t - p[0].t;
    if (duration <= 0) return fail("Session duration is zero");
    double length = 0;
    for (std::size_t i = 1; i < n; ++i) length += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);

    std::vector<double> dt(n - 1), vx(n - 1), vy(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        dt[k] = p[k + 1].t - p[k].t;
        if (dt[k] == 0) dt[k] = 1e-9;
        vx[k] = (p[k + 1].x - p[k].x) / dt[k];
        vy[k] = (p[k + 1].y - p[k].y) / dt[k];
    }
    std::vector<double> ax(n - 2), ay(n - 2);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        ax[k - 1] = (vx[k] - vx[k - 1]) / dt[k];
        ay[k - 1] = (vy[k] - vy[k - 1]) / dt[k];
    }
    double log_sum = 0;
    std::size_t jerks = 0;
    for (std::size_t k = 1; k + 2 < n; ++k) {
        const double jx = (ax[k] - ax[k - 1]) / dt[k];
        const double jy = (ay[k] - ay[k - 1]) / dt[k];
        log_sum += std::log(1.0 + std::sqrt(jx * jx + jy * jy));
        ++jerks;
    }
    const double mean = jerks ? log_sum / static_cast<double>(jerks) : 0.0;

    std::array<std::size_t, 36> bins{};
    std::size_t angles = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const double dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y;
        if (dx == 0 && dy == 0) continue;
        const double a = std::atan2(dy, dx);
        auto bin = static_cast<long long>(std::floor((a + std::numbers::pi) / (std::numbers::pi / 18)));
        bin = std::clamp<long long>(bin, 0, 35);
        ++bins[static_cast<std::size_t>(bin)];
        ++angles;
    }
    double stability = 10;
    if (angles > 0) {
        double h = 0;
        for (std::size_t c : bins) {
            if (c == 0) continue;
            const double q = static_cast<double>(c) / static_cast<double>(angles);
            h -= q * std::log(q);
        }
        stability = (h / -std::log(36.0) + 1) * 10;
    }

    BehaviorMetrics m;
    m.duration_s = duration;
    m.points = n;
    m.avg_speed = length / duration;
    m.smoothness_score = std::clamp((19 - mean) * 2.5, 0.0, 10.0);
    m.stability_score = stability;
    m.efficiency = length > 0 ? std::hypot(p[n - 1].x - p[0].x, p[n - 1].y - p[0].y) / length * 100 : 0;
    return m;
}

Result<BehaviorMetrics> compute_behavior_metrics(const std::string& log_path) {
    auto text = read_text_file_strict(log_path);
    if (!text) return fail("Failed to read log: {}", text.error().message);
    auto samples = read_pointer_samples(*text);
    if (!samples) return fail("Failed to parse mouse events: {}", samples.error().message);
    return metrics_of_samples(*samples);
}

Result<BehaviorMetrics> behavior_metrics_for_video(const std::string& video_path) {
    const auto log = input::locate_input_log(video_path);
    if (!log) return fail("Mouse log not found for this video");
    return compute_behavior_metrics(decode_utf8_lossy(log.path.string()));
}

Json behavior_metrics_to_json(const BehaviorMetrics& m) {
    using M = BehaviorMetrics;
    Json o = Json::object();
    records::put_finite_fields(o, m, "duration_s", &M::duration_s);
    o["points"] = m.points;
    records::put_finite_fields(o, m, "avg_speed", &M::avg_speed, "smoothness_score", &M::smoothness_score,
                               "stability_score", &M::stability_score, "efficiency", &M::efficiency);
    return o;
}

}  // namespace velkaro::analysis
