// A list of times asked whether any lies in a window, by a binary search instead of a read
// of them all.
#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace velkaro::director {

// The times in order, without NaN (never in a window). A list already so is read where it
// stands, and must outlive the index; any other is copied and sorted.
class TimeIndex {
public:
    explicit TimeIndex(const std::vector<double>& times) {
        // `<=` between neighbours fails on NaN, so a list of two or more passing holds none
        const bool in_order =
            std::adjacent_find(times.begin(), times.end(), [](double a, double b) { return !(a <= b); }) ==
                times.end() &&
            (times.empty() || !std::isnan(times.front()));
        if (in_order) {
            times_ = times;
            return;
        }
        std::copy_if(times.begin(), times.end(), std::back_inserter(copy_), [](double t) { return !std::isnan(t); });
        std::sort(copy_.begin(), copy_.end());
        times_ = copy_;
    }
    // The view may point at the index's own copy.
    TimeIndex(const TimeIndex&) = delete;
    TimeIndex& operator=(const TimeIndex&) = delete;

    // Whether any time lies in [lo, hi].
    bool any_in(double lo, double hi) const {
        if (!(lo <= hi)) return false;  // an empty window, or a NaN end
        // the first time from lo on is the only one to test: one search, not the window's two
        const auto from = std::lower_bound(times_.begin(), times_.end(), lo);
        return from != times_.end() && *from <= hi;
    }
    // The latest time in [lo, hi], if any.
    std::optional<double> last_in(double lo, double hi) const {
        if (!(lo <= hi)) return std::nullopt;  // an empty window, or a NaN end
        const auto to = std::upper_bound(times_.begin(), times_.end(), hi);
        if (to == times_.begin() || *std::prev(to) < lo) return std::nullopt;
        return *std::prev(to);
    }

private:
    std::vector<double> copy_;
    std::span<const double> times_;
};

}  // namespace velkaro::director
