// The small HTTP and WebSocket (RFC 6455) pieces of the broadcast feed: reading one
// request head, the checks an upgrade must pass, the handshake answer, and frames
// (the server sends unmasked text, ping, pong and close frames; clients send masked ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro::overlay_feed {

// The longest request head read before the connection is refused.
inline constexpr std::size_t kMaxRequestHead = 8192;

struct RequestHead {
    std::string method;
    std::string path;   // the target before "?"
    std::string query;  // after "?", without it
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed

    // The value of the first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    // True when the header holds `token` in its comma-separated list (case-insensitive).
    bool header_has_token(std::string_view lower_name, std::string_view token) const;
};

// Reads a head ending in an empty line (the text up to and including "\r\n\r\n").
// Nothing for a malformed head (bad request line, a header line without ':', bare LF,
// control characters).
std::optional<RequestHead> parse_request_head(std::string_view text);

// The first value of `name` in a query string, percent- and '+'-decoded; nothing when
// absent or badly encoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// Host header of a request to the feed: "127.0.0.1:<port>" or "localhost:<port>" only,
// so that a name rebound to the loopback address by someone else's DNS is refused.
bool is_feed_host(std::string_view host, int port);
// Origin of the feed's own page: "http://127.0.0.1:<port>" or "http://localhost:<port>".
bool is_feed_origin(std::string_view origin, int port);

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// Why an upgrade request is refused, with the HTTP status sent back.
enum class Refusal { None, BadRequest, BadHost, BadOrigin, BadToken, TooManyClients };
int refusal_status(Refusal r);
std::string_view refusal_text(Refusal r);

// The checks of a WebSocket upgrade to the feed, in order: a GET with the upgrade
// headers and version 13 and a key; the Host; the Origin; the token of the "token"
// query parameter; the number of clients already connected.
Refusal check_feed_upgrade(const RequestHead& head, int port, std::string_view token, std::size_t clients,
                           std::size_t max_clients);

// Sec-WebSocket-Accept for a client's key: Base64 of SHA-1 of key + the protocol's GUID.
std::string websocket_accept(std::string_view key);

// The "101 Switching Protocols" answer for a key.
std::string upgrade_reply(std::string_view key);
// A complete HTTP/1.1 answer that closes the connection.
std::string http_reply(int status, std::string_view content_type, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One unmasked server frame with FIN set.
std::string encode_frame(Opcode op, std::string_view payload);
// A close frame carrying a status code.
std::string close_frame(std::uint16_t code);

struct ClientFrame {
    Opcode op = Opcode::Text;
    bool fin = true;
    std::string payload;  // unmasked
};

// The result of reading the front of a buffer of client bytes.
struct FrameRead {
    enum class State { NeedMore, Frame, Error } state = State::NeedMore;
    ClientFrame frame;
    std::size_t used = 0;    // bytes of the buffer the frame took
    std::uint16_t close_code = 0;  // for Error: 1002 protocol error, 1009 too big
};

// Decodes one client frame: it must be masked, reserved bits clear, a known opcode;
// control frames at most 125 bytes and unfragmented; data frames at most `max_payload`.
FrameRead read_client_frame(std::string_view buffer, std::size_t max_payload);

}  // namespace velkaro::overlay_feed
