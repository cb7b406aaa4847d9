// The lanes of tool calls: posting in order or aside, the lane threads, stopping.
#include "mcp/call_lanes.h"

#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_priority.h"

namespace velkaro::mcp {

bool CallLanes::post(const std::string& lane, bool aside, Item item) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    if (aside) {
        lock.unlock();
        start_thread([run = std::move(item.run)] { run(); });
        return true;
    }
    auto [it, fresh] = lanes_.try_emplace(lane);
    it->second.push_back(std::move(item));
    if (!fresh) return true;  // the lane's thread takes it in turn
    lock.unlock();
    start_thread([this, lane] { run_lane(lane); });
    return true;
}

void CallLanes::start_thread(std::function<void()> body) {
    {
        std::lock_guard lock(mutex_);
        ++threads_;
    }
    std::thread([this, body = std::move(body)] {
        // Tool calls answer agents: ahead of ordinary work, as the endpoint's own threads.
        (void)platform::raise_current_thread_for_requests();
        body();
        // The last touch of this object: the stop that waits for it may destroy it next.
        std::lock_guard lock(mutex_);
        --threads_;
        ended_.notify_all();
    }).detach();
}

void CallLanes::run_lane(const std::string& lane) {
    for (;;) {
        Item item;
        {
            std::lock_guard lock(mutex_);
            auto it = lanes_.find(lane);
            if (it == lanes_.end() || it->second.empty()) {
                if (it != lanes_.end()) lanes_.erase(it);
                return;
            }
            item = std::move(it->second.front());
            it->second.pop_front();
        }
        item.run();
    }
}

void CallLanes::stop() {
    std::vector<Item> dropped;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (auto& [lane, items] : lanes_) {
        for (auto& item : items) dropped.push_back(std::move(item));
        items.clear();
    }
    lock.unlock();
    for (auto& item : dropped)
        if (item.drop) item.drop();
    lock.lock();
    ended_.wait(lock, [this] { return threads_ == 0; });
}

void CallLanes::resume() {
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

std::size_t CallLanes::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

}  // namespace velkaro::mcp
