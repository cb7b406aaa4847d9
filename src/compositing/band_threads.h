// Runs the bands (strips) of one job in parallel on the process-wide worker pool and
// waits for all of them before returning. The split into bands is the caller's, so the
// result does not depend on how many workers pick them up.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

namespace velkaro::compositing::detail {

template <typename Fn>
void run_bands(std::size_t count, Fn&& band) {
    if (count == 0) return;
    if (count == 1) {
        band(std::size_t{0});
        return;
    }
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k) band(k);
        },
        tbb::simple_partitioner());
}

}  // namespace velkaro::compositing::detail
