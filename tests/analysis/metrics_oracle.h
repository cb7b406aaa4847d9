// The pointer-behaviour formulas computed from scratch on raw events, to check the
// metrics against (tests only).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "util/json.h"

namespace velkaro::test {

struct MetricsOracle {
    double duration_s = 0, avg_speed = 0, smoothness = 0, stability = 0, efficiency = 0;
    std::size_t points = 0;
};

inline MetricsOracle metrics_oracle(const Json& events) {
    std::vector<double> x, y, t;
    for (const auto& e : events) {
        const std::string type = e.value("type", "");
        if (type != "move" && type != "jump" && type != "click" && type != "rclick" && type != "mousedown") continue;
        x.push_back(e["x"].get<double>());
        y.push_back(e["y"].get<double>());
        t.push_back(e["t"].get<double>() / 1000.0);
    }
    MetricsOracle o;
    const std::size_t n = x.size();
    o.points = n;
    if (n < 10) return o;
    o.duration_s = t[n - 1] - t[0];
    double len = 0;
    std::array<int, 36> bins{};
    int moved = 0;
    for (std::size_t i = 1; i < n; ++i) {
        len += std::hypot(x[i] - x[i - 1], y[i] - y[i - 1]);
        if (x[i] == x[i - 1] && y[i] == y[i - 1]) continue;
        const double a = std::atan2(y[i] - y[i - 1], x[i] - x[i - 1]);
        ++bins[std::clamp(static_cast<int>(std::floor((a + std::numbers::pi) / (std::numbers::pi / 18))), 0, 35)];
        ++moved;
    }
    std::vector<double> dt, vx, vy, ax, ay;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        dt.push_back(t[k + 1] - t[k] == 0 ? 1e-9 : t[k + 1] - t[k]);
        vx.push_back((x[k + 1] - x[k]) / dt[k]);
        vy.push_back((y[k + 1] - y[k]) / dt[k]);
    }
    for (std::size_t k = 1; k < vx.size(); ++k) {
        ax.push_back((vx[k] - vx[k - 1]) / dt[k]);
        ay.push_back((vy[k] - vy[k - 1]) / dt[k]);
    }
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t k = 1; k < ax.size(); ++k) {
        sum += std::log(1 + std::hypot((ax[k] - ax[k - 1]) / dt[k], (ay[k] - ay[k - 1]) / dt[k]));
        ++count;
    }
    const double mean = count ? sum / count : 0;
    o.smoothness = std::clamp((19 - mean) * 2.5, 0.0, 10.0);
    double h = 0;
    for (int c : bins) {
        if (c) h -= (double(c) / moved) * std::log(double(c) / moved);
    }
    o.stability = moved ? 10 * (1 - h / std::log(36.0)) : 10;
    o.avg_speed = len / o.duration_s;
    o.efficiency = len > 0 ? std::hypot(x[n - 1] - x[0], y[n - 1] - y[0]) / len * 100 : 0;
    return o;
}

}  // namespace velkaro::test
