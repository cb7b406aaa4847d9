// Opening a named file without blocking (regular files only) and reading it whole or up to
// a limit.
#include "util/user_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string_view kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, OpenRules rules) {
    if (path.empty()) return fail_text("no file named");
    // O_NONBLOCK: opening a FIFO with no writer (or a device that waits for a carrier)
    // returns at once; what it is decides next.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!rules.follow_final_link) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP && !rules.follow_final_link) return fail("{}: is a symbolic link", path.string());
        return fail("{}: {}", path.string(), sys_error(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail("{}: {}", path.string(), sys_error(errno));
    if (!S_ISREG(st.st_mode)) return fail("{}: {}", path.string(), kind_of(st.st_mode));
    // Plain blocking reads from here on (a regular file never waits anyway).
    if (const int fl = ::fcntl(fd.get(), F_GETFL); fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

namespace {

// Reads up to `max_bytes`; `size_hint` (the size the file had when opened, plus the byte
// that tells it grew) sizes the buffer once.
Result<std::string> read_up_to_sized(int fd, std::uint64_t max_bytes, std::uint64_t size_hint) {
    std::string out;
    if (size_hint) out.reserve(static_cast<std::size_t>(std::min(size_hint + 1, max_bytes)));
    char buf[65536];
    while (out.size() < max_bytes) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_text(sys_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

Result<std::string> read_up_to(int fd, std::uint64_t max_bytes) { return read_up_to_sized(fd, max_bytes, 0); }

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::string_view what,
                                      OpenRules rules) {
    auto file = open_regular_file(path, rules);
    if (!file) return std::unexpected(file.error());
    if (file->size > max_bytes)
        return fail("{}: {} is {} bytes, over the limit of {} bytes", path.string(), what, file->size, max_bytes);
    // One byte past the limit tells a file that grew while it was read.
    auto text = read_up_to_sized(file->fd.get(), max_bytes + 1, file->size);
    if (!text) return fail("cannot read {}: {}", path.string(), text.error().message);
    if (text->size() > max_bytes) return fail("{}: {} is over the limit of {} bytes", path.string(), what, max_bytes);
    return text;
}

Result<std::string> read_regular_file_head(const std::filesystem::path& path, std::uint64_t max_bytes, OpenRules rules) {
    auto file = open_regular_file(path, rules);
    if (!file) return std::unexpected(file.error());
    auto text = read_up_to(file->fd.get(), max_bytes);
    if (!text) return fail("cannot read {}: {}", path.string(), text.error().message);
    return text;
}

}  // namespace velkaro
