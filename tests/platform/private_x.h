// A private X server for one test: Xvfb started with -displayfd, so it picks a free
// display number, and ended with the object. It never resets: a server that resets when
// its last client leaves refuses the next one for a moment, a race under load.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "spawn_line.h"

namespace velkaro::platform::test_support {

struct PrivateX : OwnedChild {
    std::string display;

    // `extra` goes after the server's own arguments (e.g. "-dpi").
    bool start(const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {}) {
        // The server writes its display number to the descriptor -displayfd names.
        auto number = spawn_reading_line(
            pid,
            [&](int fd) {
                std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0", screen,
                                              "-nolisten", "tcp", "-noreset"};
                args.insert(args.end(), extra.begin(), extra.end());
                return args;
            },
            true);
        if (!number) return false;
        display = ":" + *number;
        return true;
    }
};

// A private X server for the whole test program, started on the first call with DISPLAY
// pointed at it; null when it could not start.
inline PrivateX* program_x(const std::string& screen) {
    static PrivateX x;
    if (x.display.empty() && !x.start(screen)) return nullptr;
    ::setenv("DISPLAY", x.display.c_str(), 1);
    return &x;
}

}  // namespace velkaro::platform::test_support
