// Reading and writing whole buffers on file descriptors, through partial and interrupted
// calls.
#include "platform/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velkaro::platform {

bool read_exact(int fd, void* dst, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

Result<void> write_all(int fd, const void* src, std::size_t n, std::size_t* written) {
    const auto* p = static_cast<const std::uint8_t*>(src);
    std::size_t done = 0;
    if (written) *written = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail("{}", std::strerror(errno));
        if (w == 0) return fail("no progress writing");
        done += static_cast<std::size_t>(w);
        if (written) *written = done;
    }
    return {};
}

PipeLender::PipeLender(int fd) : fd_(fd) {
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size > 0) capacity_ = static_cast<std::size_t>(size);
}

Result<bool> PipeLender::send(const void* src, std::size_t n) {
    if (capacity_ == 0 || n < capacity_) {
        if (auto r = write_all(fd_, src, n); !r) return std::unexpected(r.error());
        sent_ += n;
        return false;
    }
    iovec v{const_cast<void*>(src), n};
    while (v.iov_len > 0) {
        const ssize_t w = ::vmsplice(fd_, &v, 1, 0);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail("{}", std::strerror(errno));
        if (w == 0) return fail("no progress writing");
        v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + w;
        v.iov_len -= static_cast<std::size_t>(w);
        sent_ += static_cast<std::uint64_t>(w);
    }
    return true;
}

std::uint64_t PipeLender::taken() const {
    if (capacity_ == 0) return sent_;
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread < 0) unread = static_cast<int>(capacity_);
    return sent_ - std::min<std::uint64_t>(sent_, static_cast<std::uint64_t>(unread));
}

void PipeLender::wait_taken() const {
    while (taken() < sent_) {
        // A reader that has gone leaves the pipe unread for good; its memory is let go
        // when the pipe closes.
        pollfd p{fd_, 0, 0};  // no events asked for: a millisecond's wait, or the reader's end
        if (::poll(&p, 1, 1) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
    }
}

}  // namespace velkaro::platform
