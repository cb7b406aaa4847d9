// The benches' timer: the best wall-clock time of three runs of the timed work.
#pragma once

#include <algorithm>
#include <chrono>

namespace velkaro::bench {

// The shortest of three runs of `f`, in seconds.
template <class F>
double best_seconds(F&& f) {
    double best = 1e100;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace velkaro::bench
