// Whole-buffer reads and writes on a file descriptor: the raw-frame pipes to and from
// child programs, FIFOs. Interrupted calls are retried.
#pragma once

#include <cstddef>

#include "util/result.h"

namespace velkaro::platform {

// Fills `dst` with exactly `n` bytes; false at the end of the data (a short read) or on
// an error.
bool read_exact(int fd, void* dst, std::size_t n);

// Writes all `n` bytes; the error names the system's reason (a closed reader gives
// EPIPE when SIGPIPE is blocked or ignored).
Result<void> write_all(int fd, const void* src, std::size_t n);

}  // namespace velkaro::platform
