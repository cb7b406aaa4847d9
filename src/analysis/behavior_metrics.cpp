#include "analysis/behavior_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/file_times.h"
#include "input/mouse_event.h"
#include "util/text.h"

namespace velkaro::analysis {
namespace {

bool is_pointer_type(std::string_view type) {
    return type == "move" || type == "jump" || type == "click" || type == "rclick" || type == "mousedown";
}

Result<std::uint64_t> read_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return fail("invalid value: integer `{}`, expected u64", v.get<std::int64_t>());
    return fail("invalid type: {}, expected u64", describe_json_value(v));
}

Result<std::int32_t> read_i32(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > 2147483647ULL) {
            return fail("invalid value: integer `{}`, expected i32", v.get<std::uint64_t>());
        }
        const auto i = v.get<std::int64_t>();
        if (i < -2147483648LL || i > 2147483647LL) return fail("invalid value: integer `{}`, expected i32", i);
        return static_cast<std::int32_t>(i);
    }
    return fail("invalid type: {}, expected i32", describe_json_value(v));
}

}  // namespace

Result<std::vector<PointerSample>> read_pointer_samples(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_array()) return fail("invalid type: {}, expected a sequence", describe_json_value(*parsed));
    std::vector<PointerSample> out;
    std::size_t index = 0;
    for (const auto& e : *parsed) {
        const Json *t = nullptr, *x = nullptr, *y = nullptr, *type = nullptr;
        if (e.is_array()) {
            if (e.size() != 4) {
                return fail("invalid length {}, expected struct SimpleMouseEvent with 4 elements (event {})", e.size(),
                            index);
            }
            t = &e[0], x = &e[1], y = &e[2], type = &e[3];
        } else if (e.is_object()) {
            for (auto [key, ptr] : {std::pair{"t", &t}, std::pair{"x", &x}, std::pair{"y", &y}, std::pair{"type", &type}}) {
                auto it = e.find(key);
                if (it == e.end()) return fail("missing field `{}` (event {})", key, index);
                *ptr = &*it;
            }
        } else {
            return fail("invalid type: {}, expected struct SimpleMouseEvent (event {})", describe_json_value(e), index);
        }
        auto tv = read_u64(*t);
        if (!tv) return fail("{} (event {})", tv.error().message, index);
        auto xv = read_i32(*x);
        if (!xv) return fail("{} (event {})", xv.error().message, index);
        auto yv = read_i32(*y);
        if (!yv) return fail("{} (event {})", yv.error().message, index);
        if (!type->is_string()) {
            return fail("invalid type: {}, expected a string (event {})", describe_json_value(*type), index);
        }
        if (is_pointer_type(type->get_ref<const std::string&>())) {
            out.push_back({static_cast<double>(*xv), static_cast<double>(*yv), static_cast<double>(*tv) / 1000.0});
        }
        ++index;
    }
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
    auto log = find_input_log_for_video(video_path);
    if (!log) return fail("Mouse log not found for this video");
    return compute_behavior_metrics(decode_utf8_lossy(log->string()));
}

Json behavior_metrics_to_json(const BehaviorMetrics& m) {
    auto real = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json o = Json::object();
    o["duration_s"] = real(m.duration_s);
    o["points"] = m.points;
    o["avg_speed"] = real(m.avg_speed);
    o["smoothness_score"] = real(m.smoothness_score);
    o["stability_score"] = real(m.stability_score);
    o["efficiency"] = real(m.efficiency);
    return o;
}

}  // namespace velkaro::analysis
