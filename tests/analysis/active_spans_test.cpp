#include "analysis/active_spans.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::analysis {
namespace {

using Spans = std::vector<std::pair<double, double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> seconds(std::size_t count, double step = 1.0) {
    std::vector<double> t(count);
    for (std::size_t i = 0; i < count; ++i) t[i] = double(i) * step;
    return t;
}

// Values for steps 0..n-1: `busy` (50) inside the given step ranges [from, to), quiet (0) elsewhere.
std::vector<double> series(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& busy) {
    std::vector<double> v(n, 0.0);
    for (auto [a, b] : busy)
        for (std::size_t i = a; i < b && i < n; ++i) v[i] = 50.0;
    return v;
}

struct SpanCase {
    const char* name;
    std::vector<double> times;
    std::vector<double> values;
    Spans want;
};

TEST(ActiveSpans, BusyRunsFromSeparatedSeries) {
    auto gap_times = seconds(61);
    for (std::size_t i = 31; i < gap_times.size(); ++i) gap_times[i] += 10.0;  // one 11 s step at 30

    auto one_hole = series(60, {{10, 40}});
    one_hole[25] = 0.0;
    auto two_holes = series(60, {{10, 40}});
    two_holes[25] = two_holes[26] = 0.0;
    auto nan_inside = series(60, {{10, 40}});
    nan_inside[25] = kNaN;

    const std::vector<SpanCase> cases = {
        {"one long busy run", seconds(61), series(60, {{20, 45}}), {{20, 45}}},
        {"alternating 5 s runs are all too short", seconds(61),
         series(60, {{5, 10}, {15, 20}, {25, 30}, {35, 40}, {45, 50}, {55, 60}}), {}},
        {"a run of exactly 10 s is kept, 9 s is not", seconds(61), series(60, {{5, 15}, {30, 39}}), {{5, 15}}},
        {"one quiet step inside a run is voted busy", seconds(61), one_hole, {{10, 40}}},
        {"two quiet steps in a row split the run", seconds(61), two_holes, {{10, 25}, {27, 40}}},
        {"a non-finite value ends the run; the next step starts another", seconds(61), nan_inside, {{10, 25}, {26, 40}}},
        {"a long sample gap ends a run even when both sides are busy", gap_times, series(60, {{10, 50}}),
         {{10, 30}, {41, 60}}},
        {"a run reaching the end ends at the last time", seconds(41), series(40, {{25, 40}}), {{25, 40}}},
    };
    for (const auto& c : cases) {
        const auto r = detect_active_spans(c.times, c.values);
        EXPECT_EQ(r.spans, c.want) << c.name;
        EXPECT_GT(r.score, 2.0) << c.name;
        EXPECT_GT(r.threshold, 0.0) << c.name;
        EXPECT_LT(r.threshold, 50.0) << c.name;
    }
}

TEST(ActiveSpans, StatisticsOfTheSplit) {
    // 20 quiet steps at 1 and 20 busy steps at 40 (with a little spread).
    auto times = seconds(41);
    std::vector<double> v;
    for (int i = 0; i < 20; ++i) v.push_back(1.0 + 0.01 * i);
    for (int i = 0; i < 20; ++i) v.push_back(40.0 + 0.1 * i);
    const auto r = detect_active_spans(times, v);
    EXPECT_EQ(r.count, 40u);
    // upper medians of each class
    EXPECT_NEAR(r.idle_level, 1.10, 1e-9);
    EXPECT_NEAR(r.busy_level, 41.0, 1e-9);
    // threshold halfway between the two classes in log space
    EXPECT_NEAR(r.threshold, std::exp((std::log(1.19 + 0.05) + std::log(40.05)) / 2) - 0.05, 1e-9);
    EXPECT_GT(r.score, 10.0);
    EXPECT_EQ(r.spans, (Spans{{20, 40}}));
}

TEST(ActiveSpans, NoSplitCases) {
    struct Case {
        const char* name;
        std::vector<double> times, values;
        std::size_t count;
    };
    auto seven_usable = series(9, {{3, 6}});
    seven_usable[0] = kNaN;
    seven_usable[8] = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"empty", {}, {}, 0},
        {"times only", {0, 1, 2}, {}, 0},
        {"no positive step", {1, 1, 1}, {5, 5}, 0},
        {"ten samples, seven usable values", seconds(10), seven_usable, 7},
        {"steady series has score 0", seconds(40), std::vector<double>(39, 7.0), 39},
        {"extra values are ignored", seconds(3), {1, 2, 3, 4, 5}, 2},
    };
    for (const auto& c : cases) {
        const auto r = detect_active_spans(c.times, c.values);
        EXPECT_TRUE(r.spans.empty()) << c.name;
        EXPECT_EQ(r.threshold, 0.0) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
    }
    const auto steady = detect_active_spans(seconds(40), std::vector<double>(39, 7.0));
    EXPECT_EQ(steady.score, 0.0);
    EXPECT_NEAR(steady.idle_level, 7.0, 1e-9);
}

}  // namespace
}  // namespace velkaro::analysis
