// Sampling a tracked region between its keys.
#include "analysis/motion_track.h"

#include <algorithm>

namespace velkaro::analysis {

std::optional<TrackSample> sample_motion_track(std::span<const double> times, std::span<const double> xs,
                                               std::span<const double> ys, std::span<const double> ss,
                                               std::span<const double> ks, double t) {
    const std::size_t n = std::min({times.size(), xs.size(), ys.size()});
    if (n == 0) return std::nullopt;
    auto key = [&](std::size_t j) {
        return TrackSample{xs[j], ys[j], j < ss.size() ? ss[j] : 1.0, j < ks.size() ? ks[j] : 1.0};
    };
    if (t <= times[0]) return key(0);
    if (t >= times[n - 1]) return key(n - 1);
    const auto first = times.begin(), last = times.begin() + static_cast<std::ptrdiff_t>(n);
    const auto it = std::lower_bound(first, last, t);
    const auto j = static_cast<std::size_t>(it - first);
    if (j < n && times[j] == t) return key(j);
    if (j == 0 || j >= n) return key(std::min(j, n - 1));  // only for times out of order
    const double u = (t - times[j - 1]) / std::max(times[j] - times[j - 1], 1e-9);
    const TrackSample a = key(j - 1), b = key(j);
    auto mix = [u](double p, double q) { return p + (q - p) * u; };
    return TrackSample{mix(a.x, b.x), mix(a.y, b.y), mix(a.s, b.s), mix(a.k, b.k)};
}

}  // namespace velkaro::analysis
