// The pages' content security policy: parsing it, adding script hashes and drawing nonces.
#include "config/content_policy.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/rand.h>

#include <random>

namespace velkaro::config {

std::string default_content_security_policy() {
    return fmt::format(
        "default-src 'self' data: blob: {ipc} {ipcs} {cursor}; "
        "script-src 'self'; "
        "style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' {ipc} {ipcs} {asset} {assets} https:; "
        "media-src 'self' {asset} {assets} blob: data:; "
        "img-src 'self' {asset} {assets} blob: data: https:",
        fmt::arg("ipc", kIpcOriginHttp), fmt::arg("ipcs", kIpcOriginHttps),
        fmt::arg("cursor", kCursorSchemeSource), fmt::arg("asset", kAssetOriginHttp),
        fmt::arg("assets", kAssetOriginHttps));
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ws(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_ws(s[i])) ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

// Replaces each occurrence of `placeholder` by a fresh nonce; returns the nonces used.
std::vector<std::uint64_t> fill_placeholders(std::string& body, std::string_view placeholder,
                                             const std::function<std::uint64_t()>& nonce,
                                             std::unordered_set<std::uint64_t>& used) {
    std::vector<std::uint64_t> drawn;
    std::size_t pos = 0;
    while ((pos = body.find(placeholder, pos)) != std::string::npos) {
        std::uint64_t n = nonce();
        // Each occurrence gets its own number; a repeat (practically never) is redrawn.
        for (int tries = 0; used.contains(n) && tries < 16; ++tries) n = nonce();
        used.insert(n);
        drawn.push_back(n);
        const std::string text = std::to_string(n);
        body.replace(pos, placeholder.size(), text);
        pos += text.size();
    }
    return drawn;
}

void extend_directive(std::vector<PolicyDirective>& policy, std::string_view name,
                      const std::vector<std::uint64_t>& nonces, std::span<const PolicyHash> hashes,
                      PolicyHash::Kind kind) {
    std::vector<std::string> add;
    for (auto n : nonces) add.push_back(fmt::format("'nonce-{}'", n));
    for (const auto& h : hashes)
        if (h.kind == kind && !h.source.empty()) add.emplace_back(h.source);
    if (add.empty()) return;
    auto it = std::find_if(policy.begin(), policy.end(), [&](const PolicyDirective& d) { return d.name == name; });
    if (it == policy.end()) {
        policy.push_back(PolicyDirective{std::string(name), {}});
        it = std::prev(policy.end());
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
        it->sources.emplace_back("'self'");
    for (auto& s : add) it->sources.push_back(std::move(s));
}

}  // namespace

std::vector<PolicyDirective> parse_policy(std::string_view policy) {
    std::vector<PolicyDirective> out;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto tokens = split_ws(policy.substr(start, end - start));
        if (!tokens.empty()) {
            PolicyDirective d;
            d.name = std::move(tokens.front());
            d.sources.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
            out.push_back(std::move(d));
        }
        start = end + 1;
    }
    return out;
}

std::string join_policy(const std::vector<PolicyDirective>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

std::uint64_t draw_nonce() {
    std::uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) == 1) return n;
    // The system source failing is next to impossible; fall back to the OS device.
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

std::string rewrite_policy_for_page(std::string_view policy, std::string& body,
                                    std::span<const PolicyHash> hashes, PolicyRewriting rewriting,
                                    const std::function<std::uint64_t()>& nonce) {
    auto directives = parse_policy(policy);
    std::unordered_set<std::uint64_t> used;
    if (rewriting.script_src) {
        auto nonces = fill_placeholders(body, kScriptNoncePlaceholder, nonce, used);
        extend_directive(directives, "script-src", nonces, hashes, PolicyHash::Kind::Script);
    }
    if (rewriting.style_src) {
        auto nonces = fill_placeholders(body, kStyleNoncePlaceholder, nonce, used);
        extend_directive(directives, "style-src", nonces, hashes, PolicyHash::Kind::Style);
    }
    return join_policy(directives);
}

}  // namespace velkaro::config
