// The maker's web host for the update check and telemetry.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/http.h"
#include "util/result.h"

namespace velkaro::settings {

// The requests go through the shared client (net/http.h).
using net::HttpRequest;
using net::HttpResponse;
using net::http_send;

// The default host of the maker's web site; the settings `updateHost` and
// `telemetryHost` replace it.
inline constexpr std::string_view kDefaultWebHost = "https://www.velkaro.com";

// "<scheme>://<host>[:port]" from a settings value (an http or https address, trailing
// "/" dropped), else the default host.
std::string web_host_from(const std::string& value);

}  // namespace velkaro::settings
