// The standard-input bridge ("--mcp-stdio"): agent clients that start their MCP servers
// as child processes speak JSON-RPC lines on standard input and output; the bridge relays
// each line as an HTTP POST to the running program's MCP server and writes its answer
// back as one line. While the program cannot be reached it answers by itself (initialize,
// ping, an empty tool list, tool calls that ask the user to start the program) and a
// watcher tells the client to list the tools again once the server is back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "util/json.h"

namespace velkaro::mcp {

struct BridgeOptions {
    int port = 19827;
    std::chrono::milliseconds connect_timeout{2000};
    // Longer than the longest tool (7200 s), so a long call is never taken for an absent
    // server.
    std::chrono::seconds read_timeout{7500};
    std::chrono::milliseconds probe_interval{3000};
    std::chrono::milliseconds probe_timeout{500};
};

// The two texts answered while the program is not reachable.
std::string_view offline_text_en();
std::string_view offline_text_zh();

// The answer written for `message` (already parsed; null when the line was not JSON)
// while the server cannot be reached; nothing for a notification.
std::optional<Json> offline_answer(const Json& message);

// True when a TCP connection to 127.0.0.1:`port` opens within `timeout`.
bool probe_mcp_server(int port, std::chrono::milliseconds timeout);

class StdioBridge {
public:
    StdioBridge(std::ostream& out, BridgeOptions options = {});
    ~StdioBridge();  // ends a waiting watcher at once
    StdioBridge(const StdioBridge&) = delete;
    StdioBridge& operator=(const StdioBridge&) = delete;

    // Relays one input line (or answers it offline) and writes what is to be written.
    void handle_line(std::string_view line);
    // The trimmed text and a line feed, flushed, under the writer's lock.
    void write_line(std::string_view text);

    bool watcher_running();
    std::optional<std::string> session_id();

private:
    void start_watcher();
    void watch();

    std::ostream& out_;
    BridgeOptions options_;
    std::mutex out_mutex_;
    std::mutex session_mutex_;
    std::optional<std::string> session_;
    std::mutex watcher_mutex_;
    std::condition_variable watcher_cv_;
    bool watcher_running_ = false;
    bool stopping_ = false;
    std::thread watcher_;
};

// Reads lines from `in` until it ends and relays each; returns then.
void run_stdio_bridge(std::istream& in, std::ostream& out, BridgeOptions options = {});

}  // namespace velkaro::mcp
