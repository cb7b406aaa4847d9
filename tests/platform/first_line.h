// Reading what a helper window reports once it shows (where its parts are), a line of JSON.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace velkaro::platform::test_support {

// The first line written to `fd`, without its line break, as far as it came in `wait`
// (empty when nothing did).
inline std::string read_first_line(int fd, std::chrono::milliseconds wait) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace velkaro::platform::test_support
