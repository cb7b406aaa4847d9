// A small blocking HTTP client on libcurl for the maker's endpoints (update check,
// telemetry). Only http and https, no redirects followed, a whole-request time-out, and
// a cap on the body read.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::settings {

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::string content_type;
    std::chrono::milliseconds timeout{8000};
    std::size_t max_body = 1 << 20;
};

// Fails with curl's reason (time-out, refused connection, body too large ...).
Result<HttpResponse> http_send(const HttpRequest& request);

// The default host of the maker's web site; the settings `updateHost` and
// `telemetryHost` replace it.
inline constexpr std::string_view kDefaultWebHost = "https://www.velkaro.com";

// "<scheme>://<host>[:port]" from a settings value (an http or https address, trailing
// "/" dropped), else the default host.
std::string web_host_from(const std::string& value);

}  // namespace velkaro::settings
