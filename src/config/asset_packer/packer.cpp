// The asset packer: the web folder compressed into the generated page table, with the
// script hashes of every page.
#include "config/asset_packer/packer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace velkaro::packer {
namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ascii_iless(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
        const auto cb = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // keys that differ only in case keep a fixed order
}

bool is_text_key(std::string_view key) {
    static constexpr std::array<std::string_view, 11> kText = {
        ".html", ".htm", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".tsv", ".csv", ".map"};
    for (auto ext : kText)
        if (ends_with(key, ext)) return true;
    return false;
}

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open {}", path.string());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read {}", path.string());
    return data;
}

// Finds `needle` case-insensitively (ASCII) at or after `from`.
std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.empty()) return from;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < needle.size(); ++j) {
            if (std::tolower(static_cast<unsigned char>(hay[i + j])) !=
                std::tolower(static_cast<unsigned char>(needle[j]))) {
                match = false;
                break;
            }
        }
        if (match) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Parses the attributes of a start tag beginning at `pos` (just after the tag name).
// Returns the position just past '>' (npos when the tag never ends) and whether a
// "src" attribute was present.
std::size_t scan_start_tag(std::string_view html, std::size_t pos, bool& has_src) {
    has_src = false;
    while (pos < html.size()) {
        while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
        if (pos >= html.size()) break;
        if (html[pos] == '>') return pos + 1;
        const std::size_t name_start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
               html[pos] != '/')
            ++pos;
        std::string name(html.substr(name_start, pos - name_start));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == "src") has_src = true;
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos])) ++pos;
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos];
                const std::size_t close = html.find(quote, pos + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                pos = close + 1;
            } else {
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
            }
        }
    }
    return std::string_view::npos;
}

std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string cpp_string_literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out.push_back(static_cast<char>(c));
        } else {
            // Octal escapes end after three digits, so a following digit stays literal.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    out.push_back('"');
    return out;
}

std::string asm_string_literal(std::string_view s) {
    std::string out = "\\\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += "\\\\\\";
        out.push_back(c);
    }
    out += "\\\"";
    return out;
}

std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

Result<void> write_if_changed(const fs::path& path, std::string_view content) {
    if (auto old = read_file(path); old && *old == content) return {};
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write {}", tmp.string());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) return fail("cannot write {}", tmp.string());
    }
    fs::rename(tmp, path, ec);
    if (ec) return fail("cannot replace {}: {}", path.string(), ec.message());
    return {};
}

}  // namespace

std::string policy_hash(std::string_view data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr);
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> b64{};
    const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

std::string fold_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) break;
        if (html.substr(lt, 4) == "<!--") {
            const std::size_t end = html.find("-->", lt + 4);
            if (end == std::string_view::npos) break;
            pos = end + 3;
            continue;
        }
        if (ifind(html.substr(lt, 7), "<script", 0) != 0 || lt + 7 >= html.size() ||
            !(is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/')) {
            pos = lt + 1;
            continue;
        }
        bool has_src = false;
        const std::size_t body = scan_start_tag(html, lt + 7, has_src);
        if (body == std::string_view::npos) break;
        const std::size_t close = ifind(html, "</script", body);
        const std::size_t end = close == std::string_view::npos ? html.size() : close;
        if (!has_src) scripts.push_back(normalise_newlines(html.substr(body, end - body)));
        if (close == std::string_view::npos) break;
        pos = close + 8;
    }
    return scripts;
}

Result<std::string> brotli_compress(std::string_view data, bool text) {
    // The best quality costs minutes on tens of megabytes; big files take a faster one.
    const int quality = data.size() > (8u << 20) ? 9 : BROTLI_MAX_QUALITY;
    std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
    if (out_size == 0) out_size = data.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return fail("Brotli compression failed ({} bytes)", data.size());
    out.resize(out_size);
    return out;
}

Result<PackedSite> pack_folder(const fs::path& web_dir) { return pack_folders({web_dir}); }

Result<PackedSite> pack_folders(const std::vector<fs::path>& web_dirs) {
    std::error_code ec;
    std::vector<std::pair<std::string, fs::path>> found;
    for (const auto& web_dir : web_dirs) {
        if (!fs::is_directory(web_dir, ec)) return fail("web folder {} does not exist", web_dir.string());
        fs::recursive_directory_iterator it(web_dir, fs::directory_options::none, ec);
        if (ec) return fail("cannot list {}: {}", web_dir.string(), ec.message());
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) return fail("cannot list {}: {}", web_dir.string(), ec.message());
            const auto status = it->symlink_status(ec);
            if (ec) return fail("cannot stat {}: {}", it->path().string(), ec.message());
            if (fs::is_directory(status)) continue;
            if (!fs::is_regular_file(status))
                return fail("{} is not a regular file (links and special files are not packed)",
                            it->path().string());
            const fs::path rel = it->path().lexically_relative(web_dir);
            found.emplace_back("/" + rel.generic_string(), it->path());
        }
        if (ec) return fail("cannot list {}: {}", web_dir.string(), ec.message());
    }
    std::sort(found.begin(), found.end());
    // Two folders must not both hold a file of the same name: one would silently win.
    for (std::size_t i = 1; i < found.size(); ++i)
        if (found[i].first == found[i - 1].first)
            return fail("{} is in two web folders ({} and {})", found[i].first, found[i - 1].second.string(),
                        found[i].second.string());

    PackedSite site;
    site.files.resize(found.size());
    std::vector<std::string> contents(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        auto data = read_file(found[i].second);
        if (!data) return std::unexpected(data.error());
        contents[i] = std::move(*data);
        site.files[i].key = found[i].first;
        site.files[i].original_size = contents[i].size();
    }

    // Compression dominates the build step: spread it over a few threads.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::future<Result<void>>> jobs;
    for (unsigned w = 0; w < workers; ++w) {
        jobs.push_back(std::async(std::launch::async, [&, w]() -> Result<void> {
            for (std::size_t i = w; i < contents.size(); i += workers) {
                auto packed = brotli_compress(contents[i], is_text_key(site.files[i].key));
                if (!packed) return fail("{}: {}", site.files[i].key, packed.error().message);
                site.files[i].compressed = std::move(*packed);
            }
            return {};
        }));
    }
    for (auto& job : jobs) {
        auto r = job.get();
        if (!r) return std::unexpected(r.error());
    }

    std::vector<std::size_t> scripts;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::string& key = site.files[i].key;
        if (ends_with(key, ".js")) scripts.push_back(i);
        if (ends_with(key, ".html")) {
            PackedPageHashes page{key, {}};
            for (const auto& script : inline_scripts(contents[i])) page.hashes.push_back(policy_hash(script));
            site.page_hashes.push_back(std::move(page));
        }
    }
    std::sort(scripts.begin(), scripts.end(),
              [&](std::size_t a, std::size_t b) { return ascii_iless(site.files[a].key, site.files[b].key); });
    for (std::size_t i : scripts) site.script_hashes.push_back(policy_hash(fold_crlf(contents[i])));
    return site;
}

Result<void> write_outputs(const PackedSite& site, const fs::path& out_cpp, const fs::path& out_blob) {
    std::string blob;
    std::vector<std::uint64_t> offsets;
    for (const auto& f : site.files) {
        offsets.push_back(blob.size());
        blob += f.compressed;
    }
    if (auto r = write_if_changed(out_blob, blob); !r) return r;

    std::ostringstream cpp;
    cpp << "// Generated by the asset packer from the web folder. Do not edit.\n"
           "#include \"config/embedded_pages.h\"\n\n"
           "namespace {\n\n"
           "// The blob's digest is part of this source, so a changed blob always means a\n"
           "// changed source (and a rebuilt object), also through compiler caches.\n"
           "[[maybe_unused]] constexpr char kBlobDigest[] = \""
        << sha256_hex(blob)
        << "\";\n\n"
           "__asm__(\".section .rodata.velkaro_pages,\\\"a\\\",@progbits\\n\"\n"
           "        \".balign 16\\n\"\n"
           "        \".global velkaro_embedded_pages_blob\\n\"\n"
           "        \".hidden velkaro_embedded_pages_blob\\n\"\n"
           "        \"velkaro_embedded_pages_blob:\\n\"\n"
           "        \".incbin "
        << asm_string_literal(fs::absolute(out_blob).string())
        << "\\n\"\n"
           "        \".byte 0\\n\"\n"
           "        \".previous\\n\");\n\n"
           "}  // namespace\n\n"
           "// The bound (the blob and its closing zero byte) lets the table below be\n"
           "// constant-initialised.\n"
           "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char velkaro_embedded_pages_blob["
        << blob.size() + 1
        << "];\n\n"
           "namespace velkaro::config {\n"
           "namespace {\n\n";

    cpp << "constexpr EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < site.files.size(); ++i) {
        const auto& f = site.files[i];
        cpp << "    {" << cpp_string_literal(f.key) << ", velkaro_embedded_pages_blob + " << offsets[i] << ", "
            << f.compressed.size() << "u, " << f.original_size << "u},\n";
    }
    if (site.files.empty()) cpp << "    {\"\", nullptr, 0u, 0u},\n";
    cpp << "};\n\n";

    cpp << "constexpr PolicyHash kScriptHashes[] = {\n";
    for (const auto& h : site.script_hashes)
        cpp << "    {PolicyHash::Kind::Script, " << cpp_string_literal(h) << "},\n";
    if (site.script_hashes.empty()) cpp << "    {PolicyHash::Kind::Script, \"\"},\n";
    cpp << "};\n\n";

    for (std::size_t p = 0; p < site.page_hashes.size(); ++p) {
        cpp << "constexpr PolicyHash kPage" << p << "[] = {\n";
        for (const auto& h : site.page_hashes[p].hashes)
            cpp << "    {PolicyHash::Kind::Script, " << cpp_string_literal(h) << "},\n";
        if (site.page_hashes[p].hashes.empty()) cpp << "    {PolicyHash::Kind::Script, \"\"},\n";
        cpp << "};\n";
    }
    cpp << "\nconstexpr PageHashes kPageHashes[] = {\n";
    for (std::size_t p = 0; p < site.page_hashes.size(); ++p)
        cpp << "    {" << cpp_string_literal(site.page_hashes[p].key) << ", {kPage" << p << ", "
            << site.page_hashes[p].hashes.size() << "u}},\n";
    if (site.page_hashes.empty()) cpp << "    {\"\", {}},\n";
    cpp << "};\n\n"
           "}  // namespace\n\n"
           "EmbeddedPages embedded_pages() {\n"
           "    return EmbeddedPages{\n"
           "        std::span<const EmbeddedAsset>(kAssets, "
        << site.files.size()
        << "u),\n"
           "        std::span<const PolicyHash>(kScriptHashes, "
        << site.script_hashes.size()
        << "u),\n"
           "        std::span<const PageHashes>(kPageHashes, "
        << site.page_hashes.size()
        << "u),\n"
           "    };\n"
           "}\n\n"
           "}  // namespace velkaro::config\n";
    return write_if_changed(out_cpp, cpp.str());
}

}  // namespace velkaro::packer
