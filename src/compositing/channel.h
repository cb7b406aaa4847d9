// A multi-producer, multi-consumer channel of owned values with close on either side,
// used to hand frame buffers between the stages of the export's frame pipeline.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace velkaro::compositing {

template <typename T>
class Channel {
public:
    // `capacity` 0 means unbounded.
    explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}

    // Blocks while full. False when the receiving side is closed (the value is dropped).
    bool send(T value) {
        std::unique_lock lock(mu_);
        cv_space_.wait(lock, [&] {
            return recv_closed_ || capacity_ == 0 || items_.size() < capacity_;
        });
        if (recv_closed_) return false;
        items_.push_back(std::move(value));
        cv_items_.notify_one();
        return true;
    }

    // Blocks until a value arrives; nothing once the sending side is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mu_);
        cv_items_.wait(lock, [&] { return !items_.empty() || send_closed_ || recv_closed_; });
        if (items_.empty() || recv_closed_) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        cv_space_.notify_one();
        return v;
    }

    // No more values will be sent; receivers drain what is queued, then see the end.
    void close_send() {
        std::lock_guard lock(mu_);
        send_closed_ = true;
        cv_items_.notify_all();
    }

    // Nobody receives any more: senders fail from now on, queued values are dropped.
    void close_recv() {
        std::lock_guard lock(mu_);
        recv_closed_ = true;
        items_.clear();
        cv_space_.notify_all();
        cv_items_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_items_, cv_space_;
    std::deque<T> items_;
    std::size_t capacity_;
    bool send_closed_ = false;
    bool recv_closed_ = false;
};

template <typename T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

}  // namespace velkaro::compositing
