// Serving page requests from the embedded table: lookups, decompression, content types and
// script hashes.
#include "config/embedded_pages.h"

#include <array>
#include <cctype>

#include <brotli/decode.h>

#include "config/content_policy.h"
#include "util/log.h"

namespace velkaro::config {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<std::string> decompress_body(std::span<const unsigned char> body, std::uint64_t original_size) {
    if (original_size > std::string().max_size()) return fail("body of {} bytes is too large", original_size);
    // One extra byte of room tells a body longer than recorded from an exact fit.
    std::string out(static_cast<std::size_t>(original_size) + 1, '\0');
    std::size_t decoded = out.size();
    const auto status = BrotliDecoderDecompress(body.size(), body.data(), &decoded,
                                                reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS)
        return fail("the stored body is damaged (Brotli decoding failed)");
    if (decoded != original_size)
        return fail("the stored body has {} bytes instead of {}", decoded, original_size);
    out.resize(decoded);
    return out;
}

PageStore::PageStore(EmbeddedPages pages) : pages_(pages) {
    index_.reserve(pages_.assets.size());
    for (std::size_t i = 0; i < pages_.assets.size(); ++i) index_.emplace(pages_.assets[i].key, i);
    for (std::size_t i = 0; i < pages_.page_hashes.size(); ++i) page_index_.emplace(pages_.page_hashes[i].key, i);
}

const EmbeddedAsset* PageStore::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &pages_.assets[it->second];
}

std::optional<std::string> PageStore::get_page_body(std::string_view key) const {
    const EmbeddedAsset* asset = find(key);
    if (asset == nullptr) return std::nullopt;
    auto body = decompress_body(asset->body(), asset->original_size);
    if (!body) {
        log_for("config")->error("[Pages] {}: {}", key, body.error().message);
        return std::nullopt;
    }
    return std::move(*body);
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> PageStore::list_pages() const {
    std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
    out.reserve(pages_.assets.size());
    for (const auto& a : pages_.assets) out.emplace_back(a.key, a.body());
    return out;
}

std::vector<PolicyHash> PageStore::page_csp_hashes(std::string_view key) const {
    std::vector<PolicyHash> out(pages_.script_hashes.begin(), pages_.script_hashes.end());
    if (auto it = page_index_.find(key); it != page_index_.end()) {
        const auto& own = pages_.page_hashes[it->second].hashes;
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

std::string request_key(std::string_view path) {
    // The query and fragment never name a file.
    path = path.substr(0, path.find_first_of("?#"));
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex_value(path[i + 1]);
            const int lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                decoded.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        decoded.push_back(path[i]);
    }
    std::string_view p = decoded;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.empty()) return "/index.html";
    return "/" + std::string(p);
}

Result<ServedPage> serve_page_request(const PageStore& pages, std::string_view path, std::string_view policy,
                                      PolicyRewriting rewriting) {
    const std::string key = request_key(path);
    const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
    // A missing file (its name has an extension) is not answered with the start page:
    // a script or picture that is not there gets "not found", not HTML.
    const std::string_view last = std::string_view(key).substr(key.rfind('/') + 1);
    const bool names_file = last.find('.') != std::string_view::npos;
    const std::size_t tried = names_file ? 1 : candidates.size();
    const EmbeddedAsset* asset = nullptr;
    std::size_t found = 0;
    for (; found < tried; ++found) {
        if (found > 0)
            log_for("config")->debug("[Pages] {} not found, trying {}", std::string_view(path), candidates[found]);
        asset = pages.find(candidates[found]);
        if (asset != nullptr) break;
    }
    if (asset == nullptr && names_file) {
        log_for("config")->warn("[Pages] no file {}", key);
        return fail("page not found: {}", std::string_view(path));
    }
    if (asset == nullptr) {
        log_for("config")->error("[Pages] no page for {} and no /index.html to fall back to", std::string_view(path));
        return fail("page not found: {}", std::string_view(path));
    }
    auto body = decompress_body(asset->body(), asset->original_size);
    if (!body) {
        log_for("config")->error("[Pages] {}: {}", asset->key, body.error().message);
        return fail("{}: {}", asset->key, body.error().message);
    }
    ServedPage page;
    page.key = std::string(asset->key);
    page.body = std::move(*body);
    page.mime_type = std::string(mime_type_for(page.key));
    if (ends_with(page.key, ".html") && !policy.empty()) {
        const auto hashes = pages.page_csp_hashes(page.key);
        page.content_security_policy = rewrite_policy_for_page(policy, page.body, hashes, rewriting);
    }
    return page;
}

std::string_view mime_type_for(std::string_view key) {
    struct Type {
        std::string_view ext, mime;
    };
    static constexpr std::array<Type, 24> kTypes = {{
        {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},           {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},          {".gif", "image/gif"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},        {".webp", "image/webp"},       {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},       {".woff", "font/woff"},        {".ttf", "font/ttf"},
        {".mp3", "audio/mpeg"},         {".wav", "audio/wav"},         {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},          {".webm", "video/webm"},       {".wasm", "application/wasm"},
        {".tsv", "text/tab-separated-values"}, {".txt", "text/plain"}, {".gz", "application/gzip"},
    }};
    std::string lower(key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/')));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& t : kTypes)
        if (ends_with(lower, t.ext)) return t.mime;
    return "application/octet-stream";
}

}  // namespace velkaro::config
