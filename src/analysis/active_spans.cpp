// Busy stretches of an activity series: a quiet/busy split of log-scaled values, smoothed
// into runs.
#include "analysis/active_spans.h"

#include <algorithm>
#include <cmath>

namespace velkaro::analysis {
namespace {

constexpr double kLogOffset = 0.05;
constexpr double kMinScore = 2.0;
constexpr double kMinSpanSeconds = 10.0;
constexpr std::size_t kMinSamples = 8;

double to_log(double v) { return std::log(v + kLogOffset); }
double from_log(double x) { return std::exp(x) - kLogOffset; }

struct MeanDev {
    double mean = 0.0;
    double dev = 0.0;  // population standard deviation
};

// Mean and deviation of n samples, summed as distances from `origin` (see the split).
MeanDev mean_dev(const double* first, std::size_t n, double origin) {
    MeanDev r;
    if (n == 0) return r;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += first[i] - origin;
    const double offset = sum / double(n);
    double sq = 0.0;
    for (std::size_t i = 0; i < n; ++i) sq += (first[i] - origin - offset) * (first[i] - origin - offset);
    r.mean = origin + offset;
    r.dev = std::sqrt(sq / double(n));
    return r;
}

}  // namespace

ActiveSpans detect_active_spans(const std::vector<double>& times, const std::vector<double>& values) {
    ActiveSpans out;
    const std::size_t n = times.empty() ? 0 : std::min(times.size() - 1, values.size());

    std::vector<double> steps;
    for (std::size_t i = 0; i < n; ++i) {
        const double dt = times[i + 1] - times[i];
        if (dt > 0) steps.push_back(dt);
    }
    if (steps.empty()) return out;
    std::sort(steps.begin(), steps.end());
    const double max_step = 3.0 * steps[steps.size() / 2];

    auto step_ok = [&](std::size_t i) {
        const double dt = times[i + 1] - times[i];
        return dt > 0 && dt <= max_step;
    };
    auto usable = [&](std::size_t i) { return std::isfinite(values[i]) && step_ok(i); };

    std::vector<double> samples;
    for (std::size_t i = 0; i < n; ++i)
        if (usable(i)) samples.push_back(to_log(values[i]));
    out.count = samples.size();
    if (samples.size() < kMinSamples) return out;

    // Otsu split over the sorted samples, with prefix sums for the class means. The sums
    // run over the distance from the smallest sample, so equal samples give exactly equal
    // means (a steady series must not look split by rounding noise).
    std::sort(samples.begin(), samples.end());
    const std::size_t total = samples.size();
    std::vector<double> prefix(total + 1, 0.0);
    for (std::size_t i = 0; i < total; ++i) prefix[i + 1] = prefix[i] + (samples[i] - samples[0]);
    std::size_t split = 1;
    double best = -1.0;
    for (std::size_t c = 1; c < total; ++c) {
        const double w = double(c) / double(total);
        const double low = prefix[c] / double(c);
        const double high = (prefix[total] - prefix[c]) / double(total - c);
        const double variance = w * (1.0 - w) * (low - high) * (low - high);
        if (variance > best) {
            best = variance;
            split = c;
        }
    }

    const MeanDev low = mean_dev(samples.data(), split, samples[0]);
    const MeanDev high = mean_dev(samples.data() + split, total - split, samples[0]);
    out.score = std::sqrt(2.0) * std::fabs(high.mean - low.mean) /
                std::max(std::sqrt(low.dev * low.dev + high.dev * high.dev), 1e-9);
    out.idle_level = from_log(samples[split / 2]);
    out.busy_level = from_log(samples[split + (total - split) / 2]);
    if (out.score < kMinScore) return out;

    const double log_threshold = (samples[split - 1] + samples[split]) / 2.0;
    out.threshold = from_log(log_threshold);

    std::vector<char> raw(n, 0);
    for (std::size_t i = 0; i < n; ++i) raw[i] = usable(i) && to_log(values[i]) > log_threshold;
    std::vector<char> busy(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const int prev = i > 0 ? raw[i - 1] : raw[i];
        const int next = i + 1 < n ? raw[i + 1] : raw[i];
        busy[i] = prev + raw[i] + next >= 2;
    }

    auto passes = [&](std::size_t i) { return busy[i] && std::isfinite(values[i]) && step_ok(i); };
    std::size_t i = 0;
    while (i < n) {
        if (!passes(i)) {
            ++i;
            continue;
        }
        const double start = times[i];
        std::size_t j = i + 1;
        while (j < n && passes(j)) ++j;
        const double end = times[j];  // the time of the failing step, or the last time
        if (end - start >= kMinSpanSeconds) out.spans.emplace_back(start, end);
        i = j;
    }
    return out;
}

}  // namespace velkaro::analysis
