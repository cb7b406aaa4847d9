// Whole-buffer reads and writes on a file descriptor: the raw-frame pipes to and from
// child programs, FIFOs. Interrupted calls are retried.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/result.h"

namespace velkaro::platform {

// Fills `dst` with exactly `n` bytes; false at the end of the data (a short read) or on
// an error.
bool read_exact(int fd, void* dst, std::size_t n);

// Writes all `n` bytes; the error names the system's reason (a closed reader gives
// EPIPE when SIGPIPE is blocked or ignored). `written`, when given, is told how many
// bytes went out, whole or not (a caller may try the rest again).
Result<void> write_all(int fd, const void* src, std::size_t n, std::size_t* written = nullptr);

// Hands whole buffers to the reader of a pipe. A buffer at least as large as the pipe's
// capacity is lent, not copied: the pipe then refers to the caller's memory until the
// reader has read it, so that memory must stay as it is until `taken()` has passed its
// end. Smaller buffers, and anything that is not a pipe, are written as usual (at most
// one lent buffer is then ever unread once the next send has returned). Interrupted
// calls are retried; a closed reader gives EPIPE, as `write_all` does.
class PipeLender {
public:
    explicit PipeLender(int fd);
    // True when the memory was lent (wait for `taken()`), false when it was copied.
    Result<bool> send(const void* src, std::size_t n);
    // Bytes sent so far, and how many of them the reader has read.
    std::uint64_t sent() const { return sent_; }
    std::uint64_t taken() const;
    // Waits until the reader has read everything sent, or has gone.
    void wait_taken() const;

private:
    int fd_;
    std::size_t capacity_ = 0;  // 0: not a pipe, nothing is lent
    std::uint64_t sent_ = 0;
};

}  // namespace velkaro::platform
