// The content security policy of the pages: the header policy every page gets, and its
// per-page rewriting with script hashes and fresh nonces.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_pages.h"

namespace velkaro::config {

// The shell's origins, each named over http and https in the policy.
inline constexpr std::string_view kIpcOriginHttp = "http://ipc.velkaro.localhost";
inline constexpr std::string_view kIpcOriginHttps = "https://ipc.velkaro.localhost";
inline constexpr std::string_view kAssetOriginHttp = "http://asset.velkaro.localhost";
inline constexpr std::string_view kAssetOriginHttps = "https://asset.velkaro.localhost";
inline constexpr std::string_view kCursorSchemeSource = "cursor-scheme:";

// The six-directive header policy of every page.
std::string default_content_security_policy();

struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};

// Splits "a x y; b z" into directives (empty parts are skipped); joins them back with
// "; " between directives and " " between sources.
std::vector<PolicyDirective> parse_policy(std::string_view policy);
std::string join_policy(const std::vector<PolicyDirective>& directives);

// Draws one nonce: a random unsigned 64-bit number from the system's secure source.
std::uint64_t draw_nonce();

// Rewrites `policy` for one HTML page whose body is `body`: every nonce placeholder in
// the body is replaced by a fresh number (a different one each time), and script-src /
// style-src gain "'self'", the nonces and the hashes of their kind. Returns the new
// policy; `body` is changed in place.
std::string rewrite_policy_for_page(std::string_view policy, std::string& body,
                                    std::span<const PolicyHash> hashes, PolicyRewriting rewriting,
                                    const std::function<std::uint64_t()>& nonce = draw_nonce);

}  // namespace velkaro::config
