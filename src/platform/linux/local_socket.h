// Per-user Unix domain sockets: private folders, listening with stale-file recovery,
// connecting, peer credentials. Used by the page bridge and the single-instance channel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::platform::detail {

// An owned file descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The folder of the program's sockets: "<runtime dir>/velkaro", made private.
Result<std::filesystem::path> private_socket_dir();

// Creates `dir` (mode 0700) when missing, or checks that an existing one is a real
// folder owned by this user, and narrows its mode to 0700.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Binds and listens on `path` (non-blocking, close-on-exec). A socket file left by a
// process that no longer serves it is replaced; a live one is an error.
Result<Fd> listen_local(const std::filesystem::path& path);

// Connects to `path` (blocking, close-on-exec).
Result<Fd> connect_local(const std::filesystem::path& path);

// The user id of the process at the other end of a connected socket.
Result<uid_t> peer_uid(int fd);

// Device and inode of a path (to remove only the socket file this process made).
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity&) const = default;
};
Result<FileIdentity> file_identity(const std::filesystem::path& path);

// Removes `path` when it is still the file identified by `identity`.
void remove_if_same(const std::filesystem::path& path, const FileIdentity& identity);

Result<void> set_nonblocking(int fd, bool on);

// Writes all of `data` to a blocking descriptor (EINTR-safe, no SIGPIPE).
Result<void> write_all(int fd, std::string_view data);

// Reads exactly `size` bytes from a blocking descriptor; fails on end of stream or
// when `timeout` passes.
Result<std::string> read_exact(int fd, std::size_t size, std::chrono::milliseconds timeout);

// An event descriptor that wakes a poll() loop.
class Waker {
public:
    Waker();
    int fd() const { return fd_.get(); }
    void wake() const;
    void drain() const;

private:
    Fd fd_;
};

}  // namespace velkaro::platform::detail
