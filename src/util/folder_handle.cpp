// Folders held by a handle and written into relative to it: reached with no link followed,
// files created exclusively, renames within the folder.
#include "util/folder_handle.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velkaro {
namespace fs = std::filesystem;

namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// openat2 with no link followed on any component, where the kernel has it: the open, or
// -1 with errno (ENOSYS and friends mean: walk instead).
int open_no_links_at2(const fs::path& folder) {
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The same by walking down from the root, one component at a time, each opened with
// O_NOFOLLOW relative to the one above.
int open_no_links_walk(const fs::path& folder) {
    UniqueFd at(::open("/", kFolderFlags));
    if (!at) return -1;
    for (const auto& part : folder.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            errno = EINVAL;
            return -1;
        }
        UniqueFd next(::openat(at.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!next) return -1;
        at = std::move(next);
    }
    return at.release();
}

// Removes what the folder `fd` holds (no link followed: a link is removed as a link).
void remove_contents(int fd) {
    const int listing = ::dup(fd);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    for (const auto& n : names) {
        if (::unlinkat(fd, n.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) continue;
        UniqueFd sub(::openat(fd, n.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!sub) continue;
        remove_contents(sub.get());
        (void)::unlinkat(fd, n.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<FolderHandle> FolderHandle::open(const fs::path& folder) {
    if (!folder.is_absolute()) return fail("{}: not an absolute folder", folder.string());
    int fd = open_no_links_at2(folder);
    if (fd < 0 && (errno == ENOSYS || errno == EINVAL || errno == EPERM || errno == E2BIG)) fd = open_no_links_walk(folder);
    if (fd < 0) {
        const int err = errno;
        // ELOOP: a link where a folder was expected (openat2 and O_NOFOLLOW both say so).
        if (err == ELOOP || err == EXDEV) return fail("{}: a symbolic link is on the way", folder.string());
        return fail("{}: {}", folder.string(), sys_error(err));
    }
    return FolderHandle(UniqueFd(fd), folder.lexically_normal());
}

Result<FolderHandle> FolderHandle::open_resolved(const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::canonical(fs::absolute(folder, ec), ec);
    if (ec) return fail("{}: {}", folder.string(), ec.message());
    return open(real);
}

Result<UniqueFd> FolderHandle::create_exclusive(std::string_view name, unsigned mode) const {
    if (!is_plain_file_name(name)) return fail("{}: not a plain file name", std::string(name));
    const std::string n(name);
    UniqueFd fd(::openat(fd_.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd) {
        // errno stays the create's own (callers tell EEXIST from other failures).
        const int err = errno;
        auto failed = fail("cannot create {}: {}", (path_ / n).string(), sys_error(err));
        errno = err;
        return failed;
    }
    return fd;
}

Result<void> FolderHandle::rename(std::string_view from, std::string_view to) const {
    if (!is_plain_file_name(from) || !is_plain_file_name(to)) return fail_text("not a plain file name");
    const std::string a(from), b(to);
    if (::renameat(fd_.get(), a.c_str(), fd_.get(), b.c_str()) != 0)
        return fail("cannot replace {}: {}", (path_ / b).string(), sys_error(errno));
    return {};
}

bool FolderHandle::remove(std::string_view name) const {
    if (!is_plain_file_name(name)) return false;
    return ::unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0;
}

void FolderHandle::sync() const { (void)::fsync(fd_.get()); }

bool FolderHandle::holds_regular_file(std::string_view name) const {
    struct stat st {};
    return is_plain_file_name(name) && ::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

Result<void> write_new_file(const FolderHandle& folder, std::string_view name, std::string_view bytes, unsigned mode) {
    auto fd = folder.create_exclusive(name, mode);
    if (!fd) return std::unexpected(fd.error());
    const fs::path shown = folder.path() / std::string(name);
    auto give_up = [&](const std::string& what, int err) -> Result<void> {
        folder.remove(name);
        return fail("{} {} failed: {}", what, shown.string(), sys_error(err));
    };
    // The mode asked for, whatever the umask: an owner-only file is never wider.
    if ((mode & 077) == 0 && ::fchmod(fd->get(), static_cast<mode_t>(mode)) != 0) return give_up("chmod", errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd->get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up("write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd->get()) != 0) return give_up("flush", errno);
    if (::close(fd->release()) != 0) return give_up("close", errno);
    return {};
}

Result<WorkFolder> WorkFolder::create(const fs::path& parent, std::string_view prefix) {
    auto at = FolderHandle::open_resolved(parent);
    if (!at) return std::unexpected(at.error());
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = fmt::format("{}{}_", prefix, ::getpid());
        for (int i = 0; i < 10; ++i) name += kChars[rng() % (sizeof kChars - 1)];
        if (::mkdirat(at->fd(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return fail("cannot make a working folder in {}: {}", parent.string(), sys_error(errno));
        }
        UniqueFd self(::openat(at->fd(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!self) {
            const int err = errno;
            (void)::unlinkat(at->fd(), name.c_str(), AT_REMOVEDIR);
            return fail("cannot open the working folder in {}: {}", parent.string(), sys_error(err));
        }
        FolderHandle held(std::move(self), at->path() / name);
        return WorkFolder(std::move(*at), std::move(held), std::move(name));
    }
    return fail("no free working folder name in {}", parent.string());
}

std::optional<std::string> WorkFolder::move_out(const std::string& file) const {
    const fs::path p(file);
    if (name_.empty() || p.parent_path() != handle_.path()) return std::nullopt;
    const std::string name = p.filename().string();
    if (!handle_.holds_regular_file(name)) return std::nullopt;
    const std::string stem = p.stem().string(), ext = p.extension().string();
    for (int i = 0; i < 1000; ++i) {
        const std::string to = i == 0 ? name : fmt::format("{}_{}{}", stem, i, ext);
        // RENAME_NOREPLACE: a file or a link already at the name stays as it is.
        if (::renameat2(handle_.fd(), name.c_str(), parent_.fd(), to.c_str(), RENAME_NOREPLACE) == 0)
            return (parent_.path() / to).string();
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : parent_(std::move(other.parent_)), handle_(std::move(other.handle_)), name_(std::exchange(other.name_, {})) {}

WorkFolder::~WorkFolder() {
    if (name_.empty() || handle_.fd() < 0) return;
    remove_contents(handle_.fd());
    (void)::unlinkat(parent_.fd(), name_.c_str(), AT_REMOVEDIR);
}

}  // namespace velkaro
