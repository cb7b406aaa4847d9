// A private D-Bus session bus for one test: dbus-daemon printing its address on a pipe,
// ended with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "spawn_line.h"

namespace velkaro::platform::test_support {

struct PrivateBus : OwnedChild {
    std::string address;

    bool start() {
        auto line = spawn_reading_line(
            pid,
            [](int fd) {
                return std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fd)};
            },
            false);
        if (!line) return false;
        address = *line;
        return true;
    }
};

}  // namespace velkaro::platform::test_support
