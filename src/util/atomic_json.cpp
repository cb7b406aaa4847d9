// Atomic writes of text and JSON files: a temporary file beside the target, flushed, then
// renamed over it, one writer at a time per process.
#include "util/atomic_json.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

std::mutex& json_write_lock() {
    static std::mutex m;
    return m;
}

Result<void> write_all(int fd, std::string_view data, const std::filesystem::path& p) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write {} failed: {}", p.string(), std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> write_text_atomic(const std::filesystem::path& target, std::string_view text, unsigned mode) {
    return write_text_atomic(target, text, AtomicTextWrite{.mode = mode});
}

Result<void> write_text_atomic(const std::filesystem::path& target, std::string_view text,
                               const AtomicTextWrite& how) {
    const unsigned mode = how.mode;
    std::lock_guard lock(json_write_lock());
    std::error_code ec;
    if (how.create_folders && target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail("cannot create folder {}: {}", target.parent_path().string(), ec.message());
    }
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    // A link planted under the temporary name is refused, never written through.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return fail("cannot create {}: {}", tmp.string(), std::strerror(errno));
    // A temporary file left by an earlier run keeps its bits through O_CREAT: an owner-only
    // file gets them set again (wider modes stay under the umask).
    Result<void> written = {};
    if ((mode & 077) == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) written = fail("chmod {} failed: {}", tmp.string(), std::strerror(errno));
    if (written) written = write_all(fd, text, tmp);
    if (written && ::fsync(fd) != 0) written = fail("flush {} failed: {}", tmp.string(), std::strerror(errno));
    if (::close(fd) != 0 && written) written = fail("close {} failed: {}", tmp.string(), std::strerror(errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    if (how.before_replace) how.before_replace();
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail("cannot replace {}: {}", target.string(), std::strerror(err));
    }
    return {};
}

Result<void> write_json_atomic(const std::filesystem::path& target, const Json& value, unsigned mode) {
    auto text = dump_json(value, 2);
    if (!text) return fail("cannot write {}: {}", target.string(), text.error().message);
    return write_text_atomic(target, *text, mode);
}

}  // namespace velkaro
