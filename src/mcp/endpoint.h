// The MCP endpoint: Streamable HTTP (POST only, JSON replies) on 127.0.0.1.
//
// cpp-httplib's own threads accept connections, parse requests and send replies (one
// thread per open connection, up to kMaxConnections, ended a little after its connection;
// reads and idle keep-alive time out, so idle or slow clients cannot hold a new one up).
// Every request they accept is put on one FIFO that the server thread empties in arrival
// order: it answers the protocol's own messages (initialize, ping, tools/list and the
// notifications) at once and posts requests with tool calls to the lanes of the calls
// (mcp/call_lanes.h): a session's calls that change something in its own lane, in order;
// calls that only read or wait, and calls outside a session, at once beside them. So no
// call of one agent waits for another agent's, and a tool that waits never holds up a
// ping. A call ends early (when it waits) on its client's notifications/cancelled or when
// its client closes the connection that waits for the answer.
// Requests from web pages other than the program's own and from DNS-rebound host
// names are refused before they are queued (Origin and Host checks); a session id this
// process never issued is answered 404, as the Streamable HTTP transport says.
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

// Connections served at once; later ones wait for a free connection thread. An idle
// connection's thread sleeps in the kernel and holds little memory, so the ceiling sits
// well above what a misbehaving local program holds open (a few hundred idle or half-sent
// connections must not make the other clients wait for the time-outs below).
inline constexpr int kMaxConnections = 1024;
// Seconds a connection may take to send a request, and stay idle between requests.
inline constexpr int kReadTimeoutSecs = 5;
inline constexpr int kKeepAliveSecs = 5;

// The one process-wide counter that numbers editor calls and background tasks (starts at 1).
std::uint64_t next_mcp_id();

// A new session id: 64 bits from the system's secure random source and a 64-bit tag of
// them under this process's key, 32 lower-case hex digits. Ids only label requests with
// the client's name; they grant nothing.
std::string new_session_id();
// True for an id new_session_id gave in this process (whether or not its session is still
// in the table).
bool is_issued_session_id(std::string_view id);

// The client name of the session whose message this thread is handling, if any.
std::optional<std::string> current_client();

// Forgets every session (tests). The sessions live in mcp_sessions() (mcp/sessions.h).
void clear_sessions();

// True when the Host header names this machine's loopback interface (127.0.0.1, localhost
// or [::1], any port). An absent Host passes: browsers always send one.
bool is_loopback_host(std::string_view host);
// True when an Origin header value is one of the program's own: its pages' scheme
// ("velkaro://localhost"), the shell's origins (ipc. and asset.velkaro.localhost over http
// or https) or the endpoint's own address on the loopback interface at `port`. Other
// local web servers' pages (any other port) are foreign.
bool is_program_origin(std::string_view origin, int port);

// One HTTP reply of the endpoint.
struct HttpReply {
    int status = 200;
    std::string body;                 // empty for 202, 400, 403, 404, 405
    std::string content_type;         // "application/json; charset=utf-8" or "text/plain; charset=UTF-8"
    std::optional<std::string> session_id;  // "Mcp-Session-Id" of a session created here
    std::optional<Json> value;        // a JSON reply not yet written into `body`
};

// Answers one JSON-RPC message that carries an id (the JSON-RPC layer).
using MessageHandler = std::function<Json(const Json& message)>;
// The reply text of a message whose answer is constant and already written out (the tool
// list), or nothing; asked on the server thread, in order, before the handler.
using WrittenReply = std::function<std::optional<std::string>(const Json& message)>;
// True for a tools/call that only reads or waits: within its session it runs at once,
// beside the calls before it, instead of after them.
using RunsAside = std::function<bool(const Json& message)>;

// Handles one POST body: UTF-8 check, strict JSON reading, batches, notifications,
// sessions and the current client. `session_header` is the trimmed "Mcp-Session-Id".
HttpReply handle_mcp_post(std::string_view body, const std::optional<std::string>& session_header,
                          const MessageHandler& handler);

// The HTTP server with its server thread and the threads of the calls.
class McpEndpoint {
public:
    explicit McpEndpoint(MessageHandler handler, WrittenReply written = {}, RunsAside runs_aside = {});
    ~McpEndpoint();
    McpEndpoint(const McpEndpoint&) = delete;
    McpEndpoint& operator=(const McpEndpoint&) = delete;

    // Binds 127.0.0.1:`port` (0 picks a free port) and starts the library and server
    // threads. Answers the bound port, or "MCP server failed to bind 127.0.0.1:{}: {}".
    // `ended` is called, on the library's thread, when the listening socket fails by
    // itself (not for stop_listening or stop); the endpoint serves nothing more then.
    Result<int> start(int port = kMcpPort, std::function<void()> ended = {});
    // Closes the listening socket at once: no new connection is accepted.
    void stop_listening();
    // Stops serving: the listening socket is closed first, the calls in hand are answered
    // (those that wait end early, cancelled), queued ones get 503; joins the threads.
    void stop();
    bool running() const;
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::mcp
