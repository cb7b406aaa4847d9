// The resumable, digest-checked download of one file into its .part file, with Range
// requests and the host check.
#include "net/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "net/http.h"

namespace velkaro::net {
namespace {

namespace fs = std::filesystem;

std::uint64_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// "bytes 100-199/200" → (100, 200); "bytes */200" → (none, 200).
struct ContentRange {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> length;
};
ContentRange parse_content_range(const std::optional<std::string>& value) {
    ContentRange out;
    if (!value || !value->starts_with("bytes ")) return out;
    const std::string_view v = std::string_view(*value).substr(6);
    const auto slash = v.find('/');
    if (slash == std::string_view::npos) return out;
    const auto range = v.substr(0, slash);
    if (range != "*") out.start = parse_u64(range.substr(0, range.find('-')));
    out.length = parse_u64(v.substr(slash + 1));
    return out;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

enum class Outcome { Done, Restart };

}  // namespace

fs::path part_path_of(const fs::path& final_path) {
    fs::path p = final_path;
    p += ".part";
    return p;
}

Result<std::string> sha256_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read {}: {}", path.string(), std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return fail("cannot read {}", path.string());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        hex += kHex[md[i] >> 4];
        hex += kHex[md[i] & 15];
    }
    return hex;
}

bool host_allowed(const std::string& url, const std::vector<std::string>& hosts, std::string* host_out) {
    auto parts = parse_url(url);
    const std::string host = parts ? parts->host : std::string();
    if (host_out) *host_out = host;
    if (!url.starts_with("https://") || host.empty()) return false;
    for (const auto& h : hosts) {
        if (h == host) return true;
    }
    return false;
}

Result<DownloadResult> download_resumable(const DownloadRequest& request) {
    const fs::path part = part_path_of(request.final_path);
    DownloadResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::uint64_t existing = file_size_or_zero(part);
        std::unique_ptr<std::FILE, FileCloser> file;
        std::string open_error, write_error;
        bool range_mismatch = false;
        bool cancelled = false;
        std::uint64_t received = 0, total = 0, last_reported = 0;
        bool opened = false;

        // Opens the part for this response: append on a matching 206, else start over.
        auto open_for = [&](const HttpResponse& head) -> bool {
            opened = true;
            const bool resume = head.status == 206 && existing > 0;
            if (resume) {
                const auto range = parse_content_range(head.header("Content-Range"));
                if (range.start != existing) {
                    range_mismatch = true;
                    return false;
                }
            }
            received = resume ? existing : 0;
            if (const auto len = parse_u64(head.header("Content-Length").value_or(""))) total = *len + received;
            file.reset(std::fopen(part.c_str(), resume ? "ab" : "wb"));
            if (!file) {
                open_error = std::strerror(errno);
                return false;
            }
            return true;
        };

        HttpRequest http;
        http.url = request.url;
        http.connect_timeout = request.connect_timeout;
        http.idle_timeout = request.idle_timeout;
        http.extra_ca_file = request.extra_ca_file;
        http.cancel = request.cancel;
        if (existing > 0) http.headers.emplace_back("Range", fmt::format("bytes={}-", existing));
        std::string error_body;
        http.on_chunk = [&](const HttpResponse& head, std::string_view chunk) {
            if (head.status < 200 || head.status > 299) {
                if (error_body.size() < 4096) error_body.append(chunk.substr(0, 4096 - error_body.size()));
                return true;
            }
            if (!opened && !open_for(head)) return false;
            if (!file) return false;
            if (request.cancel && request.cancel->load()) {
                cancelled = true;
                return false;
            }
            if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
                write_error = std::strerror(errno);
                return false;
            }
            received += chunk.size();
            if (received - last_reported > request.progress_step) {
                last_reported = received;
                if (request.on_progress) request.on_progress(received, total);
            }
            return true;
        };
        auto response = http_send(http);
        if (range_mismatch) {
            // The server resumed elsewhere than the part ends: start over without a range.
            std::error_code ec;
            fs::remove(part, ec);
            continue;
        }
        if (!open_error.empty()) return fail("open part file failed: {}", open_error);
        if (!write_error.empty()) return fail("write failed: {}", write_error);
        if (cancelled || (!response && response.error().message == "cancelled")) return fail_text("cancelled");
        if (!response) {
            if (opened) return fail("download stream failed: {}", response.error().message);
            return fail("request failed: {}", response.error().message);
        }
        const long status = response->status;
        if (status == 416 && existing > 0) {
            // The part may already hold the whole file.
            const auto range = parse_content_range(response->header("Content-Range"));
            if (range.length != existing) {
                std::error_code ec;
                fs::remove(part, ec);
                continue;
            }
            received = total = existing;
        } else if (status < 200 || status > 299) {
            return fail("download failed: HTTP {}", status_text(status));
        } else if (!opened) {
            // A success without a body byte.
            if (!open_for(*response)) {
                if (range_mismatch) {
                    std::error_code ec;
                    fs::remove(part, ec);
                    continue;
                }
                return fail("open part file failed: {}", open_error);
            }
        }
        if (file) {
            if (std::fflush(file.get()) != 0) return fail("write failed: {}", std::strerror(errno));
            file.reset();
        }
        if (total != 0 && received != total) {
            return fail("incomplete download: {}/{} bytes{}", received, total, request.incomplete_note);
        }
        auto digest = sha256_file(part);
        if (!digest) return fail("checksum failed: {}", digest.error().message);
        result.sha256 = *digest;
        if (request.sha256.empty()) {
            // No digest to hold it against: the caller shows this one to the person.
            result.received = received;
            result.total = total;
            return result;
        }
        if (*digest != request.sha256) {
            std::error_code ec;
            fs::remove(part, ec);
            return fail("checksum mismatch: {} is not the expected file (removed)", request.final_path.filename().string());
        }
        std::error_code ec;
        fs::rename(part, request.final_path, ec);
        if (ec) return fail("finalize failed: {}", ec.message());
        result.received = received;
        result.total = total;
        return result;
    }
    return fail_text("download failed: the server does not resume where the partial file ends");
}

}  // namespace velkaro::net
