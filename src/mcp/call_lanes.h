// Where the endpoint runs tool calls: each session's calls that change something in a lane
// of their own, one at a time in the order they came, on a thread the lane holds while it
// has calls; a call that only reads or waits (and every call outside a session) at once on
// a thread of its own. One session's calls therefore never wait for another's; the locks
// of what they share (the editor page, the pointer) order them where they meet. No thread
// outlives its calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velkaro::mcp {

class CallLanes {
public:
    struct Item {
        std::function<void()> run;
        // Runs instead of `run` for an item still waiting when the lanes stop.
        std::function<void()> drop;
    };

    CallLanes() = default;
    ~CallLanes() { stop(); }
    CallLanes(const CallLanes&) = delete;
    CallLanes& operator=(const CallLanes&) = delete;

    // Runs `item` after the items posted before it to `lane`, or, `aside`, at once. False
    // once the lanes are stopped (the item is neither run nor dropped).
    bool post(const std::string& lane, bool aside, Item item);
    // Takes no more items, drops those still waiting and waits for those running.
    void stop();
    // Takes items again after a stop.
    void resume();
    // The threads running items now.
    std::size_t threads() const;

private:
    void start_thread(std::function<void()> body);
    void run_lane(const std::string& lane);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::unordered_map<std::string, std::deque<Item>> lanes_;  // each with its thread
    std::size_t threads_ = 0;
    bool stopping_ = false;
};

}  // namespace velkaro::mcp
