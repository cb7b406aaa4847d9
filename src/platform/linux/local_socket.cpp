// Per-user Unix domain sockets: private folders, listening and connecting, peer
// credentials and whole reads and writes.
#include "platform/linux/local_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths.h"

namespace velkaro::platform::detail {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A socket's address. sun_path holds at most 107 bytes; a longer path (a run folder deep
// inside a long temporary folder) is reached through its folder, opened here and named as
// "/proc/self/fd/<n>/<name>", so the socket still lies where the caller asked. `folder`
// keeps that folder open until the bind or connect is done.
struct Address {
    sockaddr_un addr{};
    Fd folder;
};

Result<Address> make_address(const std::filesystem::path& path) {
    Address out;
    out.addr.sun_family = AF_UNIX;
    std::string s = path.native();
    if (s.empty()) return fail("no socket path given");
    if (s.size() >= sizeof(out.addr.sun_path)) {
        const std::string name = path.filename().native();
        out.folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!out.folder.valid()) {
            return fail("cannot open the folder of the socket {}: {}", s, errno_text(errno));
        }
        s = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + name;
        if (name.empty() || s.size() >= sizeof(out.addr.sun_path)) {
            return fail("socket path {} is longer than {} bytes", path.native(), sizeof(out.addr.sun_path) - 1);
        }
    }
    std::memcpy(out.addr.sun_path, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int err = errno;
        if (err == ENOENT) {
            std::error_code ec;
            std::filesystem::create_directories(dir.parent_path(), ec);
            if (ec) return fail("cannot create folder {}: {}", dir.parent_path().string(), ec.message());
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
                return fail("cannot create folder {}: {}", dir.string(), errno_text(errno));
            }
        } else if (err != EEXIST) {
            return fail("cannot create folder {}: {}", dir.string(), errno_text(err));
        }
    }
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return fail("cannot inspect folder {}: {}", dir.string(), errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail("{} is not a folder (or is a symbolic link)", dir.string());
    if (st.st_uid != ::geteuid()) return fail("folder {} belongs to another user (uid {})", dir.string(), st.st_uid);
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return fail("cannot make folder {} private: {}", dir.string(), errno_text(errno));
    }
    return {};
}

Result<std::filesystem::path> private_socket_dir() {
    std::filesystem::path base = runtime_dir();
    // The fallback under the shared temp folder is ours alone: make sure of it.
    if (base.filename() == "velkaro-" + std::to_string(::getuid())) {
        if (auto ok = ensure_private_dir(base); !ok) return std::unexpected(ok.error());
    }
    std::filesystem::path dir = base / "velkaro";
    if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
    return dir;
}

Result<Fd> connect_local(const std::filesystem::path& path) {
    auto addr = make_address(path);
    if (!addr) return std::unexpected(addr.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail("cannot create a socket: {}", errno_text(errno));
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr->addr), sizeof(addr->addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail("cannot connect to {}: {}", path.string(), errno_text(errno));
    return fd;
}

Result<Fd> listen_local(const std::filesystem::path& path) {
    auto addr = make_address(path);
    if (!addr) return std::unexpected(addr.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fail("cannot create a socket: {}", errno_text(errno));
    auto try_bind = [&] { return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr->addr), sizeof(addr->addr)); };
    if (try_bind() != 0) {
        if (errno != EADDRINUSE) return fail("cannot bind {}: {}", path.string(), errno_text(errno));
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) return fail("cannot inspect {}: {}", path.string(), errno_text(errno));
        if (!S_ISSOCK(st.st_mode)) return fail("{} exists and is not a socket", path.string());
        auto probe = connect_local(path);
        if (probe) return fail("{} is served by another running process", path.string());
        // Nobody answers: the file is left over from a process that ended.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return fail("cannot remove the stale socket {}: {}", path.string(), errno_text(errno));
        }
        if (try_bind() != 0) return fail("cannot bind {}: {}", path.string(), errno_text(errno));
    }
    if (::listen(fd.get(), 64) != 0) return fail("cannot listen on {}: {}", path.string(), errno_text(errno));
    return fd;
}

Result<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return fail("cannot read the peer's credentials: {}", errno_text(errno));
    }
    return cred.uid;
}

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return fail("cannot inspect {}: {}", path.string(), errno_text(errno));
    return FileIdentity{st.st_dev, st.st_ino};
}

void remove_if_same(const std::filesystem::path& path, const FileIdentity& identity) {
    auto now = file_identity(path);
    if (now && *now == identity) ::unlink(path.c_str());
}

Result<void> set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return fail("fcntl failed: {}", errno_text(errno));
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return fail("fcntl failed: {}", errno_text(errno));
    return {};
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return fail("write failed: {}", errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_exact(int fd, std::size_t size, std::chrono::milliseconds timeout) {
    std::string out;
    out.resize(size);
    std::size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail_text("timed out reading from the socket");
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return fail("poll failed: {}", errno_text(errno));
        if (rc == 0) continue;
        ssize_t n = ::read(fd, out.data() + got, size - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail("read failed: {}", errno_text(errno));
        }
        if (n == 0) return fail_text("the other side closed the connection");
        got += static_cast<std::size_t>(n);
    }
    return out;
}

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Waker::wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof(one));
}

void Waker::drain() const {
    std::uint64_t value = 0;
    [[maybe_unused]] auto n = ::read(fd_.get(), &value, sizeof(value));
}

}  // namespace velkaro::platform::detail
