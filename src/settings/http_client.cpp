// The web host of the update check and telemetry, from the settings or the built-in
// default.
#include "settings/http_client.h"

namespace velkaro::settings {

std::string web_host_from(const std::string& value) {
    std::string v = value;
    while (!v.empty() && v.back() == '/') v.pop_back();
    const bool web = v.starts_with("https://") || v.starts_with("http://");
    const auto rest = web ? v.substr(v.find("://") + 3) : std::string();
    if (!web || rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string::npos) return std::string(kDefaultWebHost);
    return v;
}

}  // namespace velkaro::settings
