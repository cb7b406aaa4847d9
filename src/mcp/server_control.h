// Starting, stopping and reporting the MCP server, and the pages' commands for it and for
// the editor exchange.
#pragma once

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// Binds 127.0.0.1:19827 once; a running server answers its port at once.
Result<int> start_mcp_server();
// Stops serving; the request in hand is answered first. Does not wait.
void mcp_server_stop();
// {"running": bool, "port": 19827}
Json mcp_server_status();

// mcp_server_start, mcp_server_stop, mcp_server_status, mcp_reply, mcp_busy_report (the
// page's editor_job_done belongs to the editor window's handover commands).
void register_mcp_commands();

}  // namespace velkaro::mcp
