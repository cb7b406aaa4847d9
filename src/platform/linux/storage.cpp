#include "platform/storage.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velkaro::platform {

namespace fs = std::filesystem;

namespace {

// The folder itself, else its nearest parent that exists.
fs::path existing(const fs::path& p) {
    std::error_code ec;
    fs::path at = fs::absolute(p, ec);
    if (ec) at = p;
    while (!at.empty() && !fs::exists(at, ec)) {
        if (at == at.root_path()) break;
        at = at.parent_path();
    }
    return at;
}

bool lagging_type(long type) {
    switch (static_cast<unsigned long>(type)) {
    case 0x65735546:  // FUSE (sshfs, ntfs-3g, rclone, gvfs...)
    case 0x6969:      // NFS
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB 2 and 3
    case 0x517b:      // SMB
    case 0x01021997:  // 9p
    case 0x5346414f:  // AFS
    case 0x00c36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x564c:      // NCP
    case 0x4d44:      // FAT
    case 0x2011bab0:  // exFAT
        return true;
    default:
        return false;
    }
}

// The block device of `dev` (or the disk a partition of it is on) marked removable.
bool removable_device(dev_t dev) {
    const fs::path sys = fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    std::error_code ec;
    const fs::path real = fs::canonical(sys, ec);
    if (ec) return false;
    for (const fs::path& at : {real, real.parent_path()}) {
        std::ifstream in(at / "removable");
        int v = 0;
        if (in >> v && v == 1) return true;
    }
    return false;
}

}  // namespace

bool writes_may_lag(const fs::path& folder) {
    const fs::path at = existing(folder);
    struct statfs sf{};
    if (::statfs(at.c_str(), &sf) != 0) return false;
    if (lagging_type(sf.f_type)) return true;
    struct stat st{};
    return ::stat(at.c_str(), &st) == 0 && removable_device(st.st_dev);
}

bool same_file_system(const fs::path& a, const fs::path& b) {
    struct stat sa{}, sb{};
    if (::stat(existing(a).c_str(), &sa) != 0 || ::stat(existing(b).c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
}

namespace {

// The file a thread (its /proc folder) is blocked writing, if any.
std::optional<fs::path> thread_writing(const fs::path& proc, const fs::path& task) {
    // "<number> <arguments...>" while the thread is in a system call, "running" otherwise.
    std::ifstream in(task / "syscall");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    std::istringstream words(line);
    long number = -1;
    std::string first;
    if (!(words >> number >> first)) return std::nullopt;
    switch (number) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_close:
        break;
    default:
        return std::nullopt;
    }
    const long fd = std::strtol(first.c_str(), nullptr, 16);
    if (fd < 0) return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::read_symlink(proc / "fd" / std::to_string(fd), ec);
    if (ec || target.empty() || !target.is_absolute()) return std::nullopt;  // a pipe, a socket
    return target;
}

// `pid`'s threads, then its children's (a guarded child runs under a small guard process),
// `depth` generations down.
std::optional<fs::path> tree_writing(pid_t pid, int depth) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::error_code ec;
    std::vector<pid_t> children;
    // Every thread: a muxer may write from a thread of its own.
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        if (auto f = thread_writing(proc, task.path())) return f;
        std::ifstream in(task.path() / "children");
        for (long c = 0; in >> c;) children.push_back(static_cast<pid_t>(c));
    }
    if (depth > 0)
        for (const pid_t c : children)
            if (auto f = tree_writing(c, depth - 1)) return f;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> file_being_written(pid_t pid) { return tree_writing(pid, 2); }

std::vector<fs::path> files_open_under(const fs::path& folder) {
    std::vector<fs::path> found;
    const std::string prefix = (folder / "").string();
    const auto under = [&](const fs::path& p) { return p.string().starts_with(prefix); };
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Another user's processes do not show their files: nothing of theirs is under
        // a private folder of this user's anyway.
        std::error_code link_ec;
        if (const fs::path cwd = fs::read_symlink(proc->path() / "cwd", link_ec); !link_ec && under(cwd / ""))
            found.push_back(cwd);
        std::error_code fd_ec;
        for (fs::directory_iterator fd(proc->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
             fd.increment(fd_ec)) {
            link_ec.clear();
            const fs::path target = fs::read_symlink(fd->path(), link_ec);
            if (!link_ec && under(target)) found.push_back(target);
        }
    }
    return found;
}

}  // namespace velkaro::platform
