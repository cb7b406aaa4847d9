// Tracked screen regions: sampling a region track (keys of centre, size and widening
// factors) at any time between its keys.
#pragma once

#include <optional>
#include <span>

namespace velkaro::analysis {

struct TrackSample {
    double x = 0, y = 0;  // centre, fractions of the frame
    double s = 1;         // size factor relative to the anchor frame
    double k = 1;         // widening factor
};

// Keys are (times[i], xs[i], ys[i], ss[i], ks[i]) for i below the shortest of times, xs
// and ys; a missing s or k entry reads as 1. Before the first key or after the last the
// end key holds; between keys the values are interpolated linearly. Nothing when there
// is no key.
std::optional<TrackSample> sample_motion_track(std::span<const double> times, std::span<const double> xs,
                                               std::span<const double> ys, std::span<const double> ss,
                                               std::span<const double> ks, double t);

}  // namespace velkaro::analysis
