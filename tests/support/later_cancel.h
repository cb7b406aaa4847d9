// A cancel flag that a thread of its own raises after a while, for the tests of what a
// cancel stops while it runs; it ends once the flag is raised.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace velkaro::test {

struct LaterCancel {
    std::atomic<bool> flag{false};
    std::thread raiser;

    explicit LaterCancel(std::chrono::milliseconds delay)
        : raiser([this, delay] {
              std::this_thread::sleep_for(delay);
              flag = true;
          }) {}
    // Once the flag is raised.
    ~LaterCancel() { raiser.join(); }
    LaterCancel(const LaterCancel&) = delete;
    LaterCancel& operator=(const LaterCancel&) = delete;
};

}  // namespace velkaro::test
