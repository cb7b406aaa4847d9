// Busy stretches of an activity series: a two-class split of log-scaled measurements
// (quiet and busy), smoothed and cut into runs.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace velkaro::analysis {

struct ActiveSpans {
    std::vector<std::pair<double, double>> spans;  // busy stretches (start, end) in seconds, in time order
    double threshold = 0.0;   // split between quiet and busy, in measurement units; 0 when no split
    double idle_level = 0.0;  // upper median of the quiet class, in measurement units
    double busy_level = 0.0;  // upper median of the busy class
    double score = 0.0;       // separation of the two classes
    std::size_t count = 0;    // usable measurements
};

// `times`: sample times in seconds, ascending. `values[i]`: one measurement (>= 0) for the
// step from times[i] to times[i + 1]; a value that is not finite marks the step unusable.
// Steps longer than three times the median step are unusable too and end a busy run.
// Busy runs shorter than 10 s are dropped. Pure: any thread, no logging.
ActiveSpans detect_active_spans(const std::vector<double>& times, const std::vector<double>& values);

}  // namespace velkaro::analysis
