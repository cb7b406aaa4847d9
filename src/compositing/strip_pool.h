// A small process-wide pool of worker threads for splitting one frame's work into strips
// (resampling, colour conversion). Idle workers sleep on a condition variable instead of
// spinning, so the threads of the frame pipeline's other stages and of the FFmpeg
// children keep the cores; a worker two seconds without work ends, so that the pool
// holds no threads between exports (a job after that starts them again). Several
// callers may run jobs at the same time; each caller works on its own job too, so a job
// always finishes even when every worker is busy.
#pragma once

#include <cstddef>
#include <functional>

namespace velkaro::compositing {

// Runs strip(0) .. strip(count - 1), spread over at most `threads` threads (the caller
// included; 0 counts as 1), and returns when all of them have finished. Strips must not
// throw. The split is the caller's, so the result does not depend on the thread count.
void run_strips(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& strip);

}  // namespace velkaro::compositing
