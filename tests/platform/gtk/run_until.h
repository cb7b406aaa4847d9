// Running a GtkShell's event loop in a test until a condition holds.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/gtk_shell.h"

namespace velkaro::platform::test_support {

// Runs the event loop of `shell` until `done` holds (checked on the UI thread every 50 ms)
// or `timeout` has passed; whether it held.
inline bool run_shell_until(GtkShell& shell, const std::function<bool()>& done, std::chrono::seconds timeout) {
    std::atomic<bool> stop{false}, met{false};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
            shell.post_to_ui([&] {
                if (!met.load() && done()) {
                    met.store(true);
                    shell.request_exit(0);
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!met.load()) shell.request_exit(1);
    });
    shell.run_event_loop();
    stop.store(true);
    watcher.join();
    return met.load();
}

}  // namespace velkaro::platform::test_support
