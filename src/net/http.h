// The HTTP client of every cloud service and download, on libcurl. TLS is always
// verified (peer and host name) against the system's certificates plus, when given, an
// extra PEM file; no redirect is followed; every request has a connect time-out, and
// optionally an overall limit, an idle limit (no byte moved for that long) and a cancel
// flag that also ends a stalled read. Error texts never carry the request's headers or
// body, and the secrets a request names are replaced by "***" in them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velkaro::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body: a field, or a file with its bytes.
struct FormPart {
    std::string name;
    std::string value;          // the field's text, or the file's bytes
    std::string filename;       // set: a file part
    std::string content_type;   // of a file part; empty lets the client choose
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // as received, names as sent
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::string content_type;
    std::vector<FormPart> form;  // non-empty: a multipart/form-data body instead of `body`
    std::chrono::milliseconds connect_timeout{15000};
    // 0: no overall limit.
    std::chrono::milliseconds timeout{0};
    // 0: no idle limit. Otherwise the request fails when no byte arrives for that long.
    std::chrono::milliseconds idle_timeout{0};
    std::size_t max_body = 64u << 20;
    // A PEM file of certificates trusted besides the system's (empty: none).
    std::string extra_ca_file;
    // Raised by another thread: the request ends with the text "cancelled".
    const std::atomic<bool>* cancel = nullptr;
    // Values (keys, tokens) that must never appear in an error text.
    std::vector<std::string> secrets;
    // Streaming: called with the response head (status, headers) and each body chunk
    // instead of collecting the body; return false to stop (the request then fails with
    // "stopped").
    std::function<bool(const HttpResponse& head, std::string_view chunk)> on_chunk;
};

// The codes of the failures a caller may word (Error::code): no answer within the time
// limits, an answer cut off after it had begun, no connection to the server.
inline constexpr std::string_view kHttpTimeout = "HTTP_TIMEOUT";
inline constexpr std::string_view kHttpCut = "HTTP_CUT";
inline constexpr std::string_view kHttpUnreachable = "HTTP_UNREACHABLE";

// Fails with the transport's reason ("timed out", "cancelled", "idle for 30 s", ...), and
// one of the codes above when it is one of those; any HTTP status is a success here.
Result<HttpResponse> http_send(const HttpRequest& request);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

// Percent-encodes a value as one URL path segment or query value (RFC 3986 unreserved
// characters stay).
std::string percent_encode(std::string_view value);

// `text` with each secret (non-empty) replaced by "***", then `redact_secrets`.
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

// The parts of an absolute URL, as curl's URL parser reads them.
struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // empty when the URL has none
    std::string path;    // "/" at least
    std::string query;   // without "?"
    std::optional<int> port;
};
// "bad url" reasons from the parser.
Result<UrlParts> parse_url(const std::string& url);

// True for an address of this machine: a dotted IPv4 address in 127.0.0.0/8, the IPv6
// address ::1 (bracketed or not, in any of its spellings) and the name "localhost" (any
// case). Nothing else counts: no other name, no trailing dot, no abbreviated IPv4 form.
bool is_loopback_host(std::string_view host);

// The last segment of a URL's path ("kokoro-tts-v1.zip" of ".../kokoro-tts-v1.zip?x=1").
std::string url_file_name(const UrlParts& url);

}  // namespace velkaro::net
