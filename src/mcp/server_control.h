// Starting, stopping and reporting the MCP server, and the pages' commands for it and for
// the editor exchange.
#pragma once

#include <chrono>
#include <functional>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// Binds 127.0.0.1:19827 once; a running server answers its port at once.
Result<int> start_mcp_server();
// Stops serving: the port is closed before this returns, a tool call waiting for the
// editor page is answered that the server stopped, the threads end on a thread of their
// own (a start meanwhile binds a new server).
void mcp_server_stop();
// The stop of the program's shut-down: mcp_server_stop, then waits (at most `limit`)
// until every stopped server's threads have ended, so nothing of the server runs or
// logs while the program's own teardown does.
void shutdown_mcp_server(std::chrono::milliseconds limit = std::chrono::seconds(5));
// {"running": bool, "port": 19827}
Json mcp_server_status();

// Tests: run by a start after it has claimed the server, before it binds.
void set_mcp_start_hook(std::function<void()> hook);

// mcp_server_start, mcp_server_stop, mcp_server_status, mcp_reply, mcp_busy_report (the
// page's editor_job_done belongs to the editor window's handover commands).
void register_mcp_commands();

}  // namespace velkaro::mcp
