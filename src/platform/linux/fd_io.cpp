// Reading and writing whole buffers on file descriptors, through partial and interrupted
// calls.
#include "platform/fd_io.h"

#include <unistd.h>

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

Result<void> write_all(int fd, const void* src, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(src);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail("{}", std::strerror(errno));
        if (w == 0) return fail("no progress writing");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

}  // namespace velkaro::platform
