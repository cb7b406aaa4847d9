// A process-wide thread slot: a thread still running when the program ends is let go
// (a joinable std::thread destroyed at exit would end the program).
#pragma once

#include <thread>

namespace velkaro {

struct OwnedThread {
    std::thread t;
    ~OwnedThread() {
        if (t.joinable()) t.detach();
    }
};

}  // namespace velkaro
