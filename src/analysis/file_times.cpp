#include "analysis/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/huge_pages.h"
#include "util/text.h"

namespace velkaro::analysis {

std::optional<FileTimes> read_file_times(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &sx) != 0) return std::nullopt;
    if (!(sx.stx_mask & STATX_MTIME)) return std::nullopt;
    FileTimes t;
    t.modified_ns = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000000000LL + sx.stx_mtime.tv_nsec;
    if (sx.stx_mask & STATX_BTIME) {
        t.created_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec;
    }
    return t;
}

namespace {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

namespace {

// Opens a regular file for reading, without blocking so that a FIFO without a writer
// cannot hang the open; the descriptor's own status then decides.
Result<int> open_regular_file(const std::filesystem::path& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail_text(os_error_text(errno));
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail_text(os_error_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail_text(os_error_text(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    return fd;
}

// Reads into `buf`; 0 at the end, an error text on failure.
Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_text(os_error_text(errno));
    }
}

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace

Result<std::string> read_text_file_strict(const std::filesystem::path& path) {
    struct stat st {};
    auto fd = open_regular_file(path, st);
    if (!fd) return std::unexpected(fd.error());
    // Read straight into the text (no zero fill, no second copy), sized by the file and
    // grown when it grew meanwhile.
    std::string data;
    Result<void> outcome;
    std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
    for (bool more = true; more;) {
        const std::size_t kept = data.size();
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t cap) {
            std::size_t size = kept;
            advise_huge_pages(p + size, cap - size);
            while (size < cap) {
                auto n = read_some(*fd, p + size, cap - size);
                if (!n) {
                    outcome = std::unexpected(n.error());
                    more = false;
                    break;
                }
                if (*n == 0) {
                    more = false;
                    break;
                }
                size += *n;
            }
            return size;
        });
        capacity += (capacity >> 1) + (1u << 16);
    }
    ::close(*fd);
    if (!outcome) return std::unexpected(outcome.error());
    if (!is_valid_utf8(data)) return fail_text(std::string(kNotUtf8));
    return data;
}

Result<void> for_each_text_line(const std::filesystem::path& path, std::size_t max_line_bytes,
                                const std::function<bool(std::string_view)>& fn) {
    struct stat st {};
    auto fd = open_regular_file(path, st);
    if (!fd) return std::unexpected(fd.error());
    constexpr std::size_t kChunk = 1u << 20;
    std::string buf;      // the unfinished line, then the bytes read after it
    bool skipping = false;  // inside a line over the limit: its bytes are dropped
    bool bad_utf8 = false, stopped = false;
    auto emit = [&](std::string_view line) {
        if (line.size() > max_line_bytes) return;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_valid_utf8(line)) bad_utf8 = true;
        else if (!fn(line)) stopped = true;
    };
    Result<void> outcome;
    for (;;) {
        const std::size_t kept = buf.size();
        buf.resize(kept + kChunk);
        auto n = read_some(*fd, buf.data() + kept, kChunk);
        if (!n) {
            outcome = std::unexpected(n.error());
            break;
        }
        buf.resize(kept + *n);
        if (*n == 0) {
            if (!buf.empty() && !skipping) emit(buf);
            break;
        }
        std::size_t start = 0;
        for (std::size_t nl; !bad_utf8 && !stopped && (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (!std::exchange(skipping, false)) emit(std::string_view(buf).substr(start, nl - start));
        }
        if (bad_utf8 || stopped) break;
        buf.erase(0, start);
        if (buf.size() > max_line_bytes) {
            skipping = true;
            buf.clear();
        }
    }
    ::close(*fd);
    if (!outcome) return outcome;
    if (bad_utf8) return fail_text(std::string(kNotUtf8));
    return {};
}

std::optional<std::uint64_t> unix_ms_of(std::int64_t ns) {
    if (ns < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ns / 1000000);
}

std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace velkaro::analysis
