// A service or hook that the composition root (or a test) installs and any thread reads:
// every read is a copy taken under the lock, so a caller keeps what it read even while
// another thread installs a new one.
#pragma once

#include <mutex>
#include <utility>

namespace velkaro::app {

template <typename T>
class Installed {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace velkaro::app
