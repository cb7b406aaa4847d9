// The move of a finished file: a rename, or across file systems a checked copy that lands
// whole under the target's name before the source goes.
#include "util/file_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "util/disk_space.h"
#include "util/partial_files.h"
#include "util/temp_name.h"

namespace velkaro {
namespace fs = std::filesystem;

namespace {

// Room kept free beyond the file itself (the file system's own bookkeeping).
constexpr std::uint64_t kMoveSlack = 4ull << 20;

std::string folder_of(const fs::path& p) {
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    return parent.string();
}

std::string write_error_text(const fs::path& to, int err) {
    if (err == ENOSPC || err == EDQUOT)
        return fmt::format("the disk holding {} is full ({})", folder_of(to), std::strerror(err));
    return fmt::format("copying to {} failed: {}", to.string(), std::strerror(err));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies all of `in` into `out`; 0, or the errno of the failure.
int copy_all(int in, int out, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size - done, 0);
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) break;  // the source is shorter than it was
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return errno;
        // No kernel copy between these file systems: read and write.
        char buf[1 << 16];
        for (;;) {
            const ssize_t r = ::read(in, buf, sizeof buf);
            if (r == 0) return 0;
            if (r < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            for (ssize_t w = 0; w < r;) {
                const ssize_t k = ::write(out, buf + w, static_cast<std::size_t>(r - w));
                if (k < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                w += k;
            }
        }
    }
    return 0;
}

}  // namespace

Result<void> move_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV) return fail("moving {} to {} failed: {}", from.string(), to.string(), std::strerror(errno));

    Fd in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return fail("moving {} failed: {}", from.string(), std::strerror(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("moving {} failed: not a regular file", from.string());
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (auto room = check_free_space(folder_of(to), size + kMoveSlack); !room)
        return fail("the disk holding {} is full: {}", folder_of(to), room.error().message);

    const fs::path working = fs::path(folder_of(to)) / ("." + temp_file_name("move", to.extension().string()));
    const PartialFile listed(working.string());
    int err = 0;
    {
        Fd out{::open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777)};
        if (out.fd < 0) return fail("copying to {} failed: {}", folder_of(to), std::strerror(errno));
        err = copy_all(in.fd, out.fd, size);
        if (err == 0 && ::fsync(out.fd) != 0) err = errno;
        if (::close(out.fd) != 0 && err == 0) err = errno;
        out.fd = -1;
    }
    struct stat copied {};
    if (err == 0 && (::lstat(working.c_str(), &copied) != 0 || static_cast<std::uint64_t>(copied.st_size) != size)) err = EIO;
    if (err == 0 && ::rename(working.c_str(), to.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(working.c_str());
        return fail_text(write_error_text(to, err));
    }
    // The target is whole from here on: a source that cannot be removed stays as a copy.
    (void)::unlink(from.c_str());
    return {};
}

}  // namespace velkaro
