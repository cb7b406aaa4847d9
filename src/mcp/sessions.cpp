// The session table: opening, reading a session's client, the calls that keep a session,
// and forgetting idle, old and surplus sessions.
#include "mcp/sessions.h"

#include <algorithm>
#include <vector>

namespace velkaro::mcp {
namespace {

// How often the table is swept for sessions past their time (it is swept at once when full).
constexpr std::chrono::minutes kSweepEvery{1};

}  // namespace

void SessionTable::open(const std::string& id, std::string client, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto& e = entries_[id];
    e.client = std::move(client);
    e.opened = now;
    e.used = now;
    if (entries_.size() > limits_.most || now - pruned_ >= kSweepEvery) prune(now);
}

std::optional<std::string> SessionTable::client(const std::string& id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    it->second.used = now;
    return it->second.client;
}

void SessionTable::begin_call(const std::string& id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    ++it->second.calls;
    it->second.used = now;
}

void SessionTable::end_call(const std::string& id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.calls = std::max(0, it->second.calls - 1);
    it->second.used = now;
}

std::size_t SessionTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void SessionTable::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void SessionTable::prune(Clock::time_point now) {
    pruned_ = now;
    std::erase_if(entries_, [&](const auto& kv) {
        const Entry& e = kv.second;
        return e.calls == 0 && (now - e.used >= limits_.idle || now - e.opened >= limits_.age);
    });
    if (entries_.size() <= limits_.most) return;
    // Full of sessions still in their time: those idle the longest go first.
    std::vector<std::pair<Clock::time_point, const std::string*>> idle;
    idle.reserve(entries_.size());
    for (const auto& [id, e] : entries_)
        if (e.calls == 0) idle.emplace_back(e.used, &id);
    const std::size_t surplus = std::min(idle.size(), entries_.size() - limits_.most);
    std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(surplus), idle.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> gone;
    gone.reserve(surplus);
    for (std::size_t i = 0; i < surplus; ++i) gone.push_back(*idle[i].second);
    for (const auto& id : gone) entries_.erase(id);
}

SessionTable& mcp_sessions() {
    static SessionTable* table = new SessionTable();  // lives as long as the process, never torn down
    return *table;
}

}  // namespace velkaro::mcp
