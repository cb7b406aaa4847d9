// The MCP sessions: each id an `initialize` opened, with the client's name. A session is
// kept while its client uses it: it goes once it has been idle too long or is too old,
// never while one of its calls runs; past the most the table holds, the sessions idle the
// longest make room first.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velkaro::mcp {

struct SessionLimits {
    // Unused for this long, a session is forgotten.
    std::chrono::seconds idle{std::chrono::hours(12)};
    // Opened this long ago, a session is forgotten once no call of it runs.
    std::chrono::seconds age{std::chrono::hours(24 * 7)};
    // The most sessions kept; more make room by forgetting those idle the longest.
    std::size_t most = 20000;
};

class SessionTable {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionTable(SessionLimits limits = {}) : limits_(limits) {}

    void open(const std::string& id, std::string client, Clock::time_point now = Clock::now());
    // The client of the session `id`, which counts as a use; nothing for an id not kept.
    std::optional<std::string> client(const std::string& id, Clock::time_point now = Clock::now());
    // A call of the session starts or ends: while one runs, the session is kept.
    void begin_call(const std::string& id, Clock::time_point now = Clock::now());
    void end_call(const std::string& id, Clock::time_point now = Clock::now());
    std::size_t size() const;
    void clear();

private:
    struct Entry {
        std::string client;
        Clock::time_point opened;
        Clock::time_point used;
        int calls = 0;
    };
    // Forgets what is past its time, then the longest idle while more than `most` are kept.
    void prune(Clock::time_point now);

    SessionLimits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    Clock::time_point pruned_{};
};

// The process's sessions (they outlive a stop and a start of the server).
SessionTable& mcp_sessions();

}  // namespace velkaro::mcp
