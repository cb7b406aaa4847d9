#include "analysis/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Result<std::string> read_text_file_strict(const std::filesystem::path& path) {
    // Opened without blocking so that a FIFO without a writer cannot hang the open; the
    // descriptor's own status then decides.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail_text(os_error_text(errno));
    struct stat st {};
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
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail_text(os_error_text(err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(data)) return fail("stream did not contain valid UTF-8");
    return data;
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
