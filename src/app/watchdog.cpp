#include "app/watchdog.h"

#include <cerrno>
#include <csignal>
#include <optional>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/process.h"
#include "util/log.h"

namespace velkaro::app {
namespace {

bool marker_exists(const std::filesystem::path& marker) {
    if (marker.empty()) return false;
    std::error_code ec;
    return std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found && !ec;
}

void restore_and_remove(const std::filesystem::path& marker, const std::function<void()>& restore) {
    if (!marker_exists(marker)) return;
    if (restore) restore();
    std::error_code ec;
    std::filesystem::remove(marker, ec);  // errors ignored
}

// Watches one process: a pid file descriptor when the kernel has them (exact even if
// the id is reused later), else polling kill(pid, 0).
class ParentWatch {
public:
    // nullopt when the process is already gone or cannot be watched.
    static std::optional<ParentWatch> open(pid_t pid) {
#ifdef SYS_pidfd_open
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) return ParentWatch(pid, static_cast<int>(fd));
        if (errno != ENOSYS) return std::nullopt;
#endif
        if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
        return ParentWatch(pid, -1);
    }
    ParentWatch(ParentWatch&& o) noexcept : pid_(o.pid_), fd_(o.fd_) { o.fd_ = -1; }
    ParentWatch& operator=(ParentWatch&&) = delete;
    ~ParentWatch() {
        if (fd_ >= 0) ::close(fd_);
    }

    // True when the process ended within `timeout`; false on a time-out or a failed wait.
    bool wait_ended(std::chrono::milliseconds timeout) const {
        if (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
            return n > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
        }
        if (::kill(pid_, 0) != 0 && errno == ESRCH) return true;
        ::usleep(static_cast<useconds_t>(timeout.count()) * 1000);
        return ::kill(pid_, 0) != 0 && errno == ESRCH;
    }

private:
    ParentWatch(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    pid_t pid_;
    int fd_;
};

}  // namespace

Result<void> relaunch_self_as_watchdog(std::string_view watchdog_switch, const std::filesystem::path& marker) {
    auto exe = platform::current_executable();
    if (!exe) return fail("cannot find own exe: {}", "the path of the running program is unknown");
    platform::Command cmd(exe->string(), {std::string(watchdog_switch), std::to_string(::getpid()), marker.string()});
    cmd.die_with_parent = false;  // it must outlive us: that is its whole purpose
    cmd.stdin_mode = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    if (!child) return std::unexpected(child.error());
    return {};  // not waited for; the runner reaps it if it ends while we run
}

void run_watchdog(std::uint32_t parent_pid, const std::filesystem::path& marker,
                  const std::function<void()>& restore, std::chrono::milliseconds poll) {
    if (parent_pid == 0) return;
    auto watch = ParentWatch::open(static_cast<pid_t>(parent_pid));
    if (!watch) {
        restore_and_remove(marker, restore);
        return;
    }
    for (;;) {
        if (!marker_exists(marker)) return;  // the program restored the state itself
        if (!watch->wait_ended(poll)) continue;
        restore_and_remove(marker, restore);
        return;
    }
}

void reload_system_cursors() {
    log_for("watchdog")->info(
        "[Watchdog] reload system cursors (stand-in: this platform keeps no system cursor set to reload)");
}

void show_desktop_icon_view() {
    log_for("watchdog")->info(
        "[Watchdog] show desktop icons (stand-in: this platform has no desktop icon view to show)");
}

}  // namespace velkaro::app
