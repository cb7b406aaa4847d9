// The MCP endpoint: Streamable HTTP (POST only, JSON replies) on 127.0.0.1.
//
// cpp-httplib's own threads accept connections, parse requests and send replies; every
// request they accept is put on one FIFO that a single server thread empties, so JSON-RPC
// messages and tool calls run one at a time in arrival order. Requests from web pages and
// DNS-rebound host names are refused before they are queued (Origin and Host checks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

inline constexpr int kMcpPort = 19827;
inline constexpr std::string_view kMcpPath = "/mcp";

// The size limit of one request body (also the JSON reader's limit for it).
inline constexpr std::size_t kMaxRequestBytes = 16u << 20;
inline constexpr JsonLimits kRequestJsonLimits{.what = "MCP request", .max_bytes = kMaxRequestBytes};

// "http://127.0.0.1:<port>/mcp".
std::string endpoint_url(int port = kMcpPort);

// The one process-wide counter that numbers editor calls and background tasks (starts at 1).
std::uint64_t next_mcp_id();

// A new session id: 128 bits from the system's secure random source, 32 lower-case hex
// digits. Ids only label requests with the client's name; they grant nothing.
std::string new_session_id();

// The client name of the session whose message is being handled, if any.
std::optional<std::string> current_client();

// Forgets every session (tests).
void clear_sessions();

// True when the Host header names this machine's loopback interface (127.0.0.1, localhost
// or [::1], any port). An absent Host passes: browsers always send one.
bool is_loopback_host(std::string_view host);
// True when an Origin header value is a loopback origin (http or https scheme).
bool is_loopback_origin(std::string_view origin);

// One HTTP reply of the endpoint.
struct HttpReply {
    int status = 200;
    std::string body;                 // empty for 202, 400, 403, 405
    std::string content_type;         // "application/json; charset=utf-8" or "text/plain; charset=UTF-8"
    std::optional<std::string> session_id;  // "Mcp-Session-Id" of a session created here
    std::optional<Json> value;        // a JSON reply not yet written into `body`
};

// Answers one JSON-RPC message that carries an id (the JSON-RPC layer).
using MessageHandler = std::function<Json(const Json& message)>;
// The reply text of a message whose answer is constant and already written out (the tool
// list), or nothing; asked on the server thread, in order, before the handler.
using WrittenReply = std::function<std::optional<std::string>(const Json& message)>;

// Handles one POST body: UTF-8 check, strict JSON reading, batches, notifications,
// sessions and the current client. `session_header` is the trimmed "Mcp-Session-Id".
HttpReply handle_mcp_post(std::string_view body, const std::optional<std::string>& session_header,
                          const MessageHandler& handler);

// The HTTP server with its single server thread.
class McpEndpoint {
public:
    explicit McpEndpoint(MessageHandler handler, WrittenReply written = {});
    ~McpEndpoint();
    McpEndpoint(const McpEndpoint&) = delete;
    McpEndpoint& operator=(const McpEndpoint&) = delete;

    // Binds 127.0.0.1:`port` (0 picks a free port) and starts the library and server
    // threads. Answers the bound port, or "MCP server failed to bind 127.0.0.1:{}: {}".
    Result<int> start(int port = kMcpPort);
    // Stops serving: the request in hand is answered, queued ones get 503; joins the threads.
    void stop();
    bool running() const;
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::mcp
