// The user-interface files built into the program, and how page requests are served
// from them. The table is generated at build time from the web folder by the asset
// packer: bodies are stored Brotli-compressed and decompressed on every lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velkaro::config {

// A source for the content security policy: "'sha256-<Base64>'" (53 characters).
struct PolicyHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string_view source;
};

// One file: key "/" + path below the web folder, the Brotli body, the original size.
struct EmbeddedAsset {
    std::string_view key;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t original_size = 0;

    std::span<const unsigned char> body() const { return {data, size}; }
};

// The hashes of one HTML page's own inline scripts.
struct PageHashes {
    std::string_view key;
    std::span<const PolicyHash> hashes;
};

// The page table: views of constant data (generated, or a test's own fixture).
struct EmbeddedPages {
    std::span<const EmbeddedAsset> assets;      // stored order
    std::span<const PolicyHash> script_hashes;  // apply to every HTML page
    std::span<const PageHashes> page_hashes;
};

// The table generated from web/ when the program was built.
EmbeddedPages embedded_pages();

// Decompresses one Brotli body whose original size is known.
Result<std::string> decompress_body(std::span<const unsigned char> body, std::uint64_t original_size);

// The page interface the shell reads the table through. Lookups are by exact key.
class PageStore {
public:
    explicit PageStore(EmbeddedPages pages);

    // The decompressed body, or nothing when the key is not in the table (a body that
    // fails to decompress is logged and also gives nothing).
    std::optional<std::string> get_page_body(std::string_view key) const;

    // Every entry in stored order, as key and compressed body.
    std::vector<std::pair<std::string_view, std::span<const unsigned char>>> list_pages() const;

    // The hashes for every page, then the page's own ones.
    std::vector<PolicyHash> page_csp_hashes(std::string_view key) const;

    const EmbeddedAsset* find(std::string_view key) const;
    const EmbeddedPages& table() const { return pages_; }

private:
    EmbeddedPages pages_;
    std::unordered_map<std::string_view, std::size_t> index_;
    std::unordered_map<std::string_view, std::size_t> page_index_;
};

// Placeholders a page writes where the shell puts a fresh nonce per response, e.g.
// <style nonce="__VELKARO_STYLE_NONCE__">.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VELKARO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VELKARO_STYLE_NONCE__";

// Which directives the shell may extend with hashes and nonces.
struct PolicyRewriting {
    bool script_src = true;
    bool style_src = true;
};

// One answered page request.
struct ServedPage {
    std::string key;                               // the table entry that answered
    std::string body;                              // decompressed (nonces filled in)
    std::string mime_type;
    std::optional<std::string> content_security_policy;  // for HTML pages with a policy
};

// The key a request path asks for: trailing "/" removed, empty means "index.html".
std::string request_key(std::string_view path);

// Answers a page request: the key, key + ".html", key + "/index.html", then
// "/index.html". HTML pages get the policy rewritten with their hashes and fresh nonces.
// Fails when not even "/index.html" exists or a body cannot be decompressed.
Result<ServedPage> serve_page_request(const PageStore& pages, std::string_view path,
                                      std::string_view policy, PolicyRewriting rewriting = {});

// The media type by file extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view key);

}  // namespace velkaro::config
