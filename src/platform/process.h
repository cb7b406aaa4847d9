// The process runner: the one way the program starts child programs.
//
// A child is started from an argument vector (never through a shell), in a process group
// of its own, without a console, with each standard stream inherited, null or a pipe.
// Every descriptor the program opens here is close-on-exec, and the child closes every
// descriptor above 2 before it runs, so no stray handle leaks into it. By default a
// child dies with the program (parent-death signal); watchdogs that must outlive the
// program opt out with `die_with_parent = false`, and recorders that must close their
// files properly choose `on_parent_death = ParentDeath::Finish`.
//
// Every spawn runs on one long-lived spawner thread: the parent-death signal fires when
// the *thread* that forked the child ends, so forking from short-lived task threads would
// kill children early.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <memory>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "util/result.h"

namespace velkaro::platform {

// An owned file descriptor; closes on destruction. -1 when empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Each standard stream of a child: this program's own, the null device, or a new pipe.
// An inherited standard input that is a terminal is replaced by the null device: the child
// runs in a process group of its own and could not read it.
enum class Stdio { Inherit, Null, Pipe };

// A prepared child-process description.
struct Command {
    // An absolute path, a path with a "/" (made absolute against the current folder
    // before the start), or a bare name looked up in PATH. The lookup skips empty and
    // relative PATH entries, so the current folder is never searched.
    std::string program;
    std::vector<std::string> args;  // after the program name
    std::optional<std::filesystem::path> working_dir;
    // Environment changes on top of this process's environment (or of an empty one when
    // `clear_env`): a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool clear_env = false;
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    // Positive values lower the child's scheduling priority (nice increment).
    int nice = 0;
    // The child is ended when this program ends (also by a crash).
    bool die_with_parent = true;
    // How it is ended then: at once (SIGKILL), or asked once to finish its work
    // (SIGTERM, on which FFmpeg writes the rest of its output and its trailer). A child
    // to be asked runs under a small single-threaded guard process (this program's image
    // started again), which becomes its parent, passes its end on, and asks it.
    enum class ParentDeath { Kill, Finish };
    ParentDeath on_parent_death = ParentDeath::Kill;

    Command() = default;
    explicit Command(std::string prog, std::vector<std::string> arguments = {})
        : program(std::move(prog)), args(std::move(arguments)) {}
};

namespace detail {
struct ProcessSlot;
}
class Signaller;

// How a child ended.
struct ExitStatus {
    int code = 0;    // the exit code; 128 + signal when ended by a signal
    int signal = 0;  // the signal that ended it, or 0

    bool success() const { return signal == 0 && code == 0; }
    // As a Windows-style unsigned exit code.
    std::uint32_t exit_code() const { return static_cast<std::uint32_t>(code); }
    // "exit code 3" / "signal 9 (Killed)".
    std::string describe() const;
};

// Whether a kill sends SIGTERM first and SIGKILL after a grace period, or SIGKILL at once.
struct KillPolicy {
    bool term_first = false;
    std::chrono::milliseconds grace{2000};
};

// The whole output of a finished child.
struct ProcessOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;  // killed at the time-out
    bool cancelled = false;  // killed because the stop token was triggered

    // The streams decoded as UTF-8 with invalid sequences replaced by U+FFFD.
    std::string stdout_text() const;
    std::string stderr_text() const;
};

struct WaitOptions {
    // No value: no limit. Callers state the limit explicitly.
    std::optional<std::chrono::milliseconds> timeout;
    KillPolicy kill;
    // Bytes written to a piped standard input, which is closed afterwards.
    std::string stdin_data;
    // Requesting a stop kills the child's process group.
    std::stop_token stop;
    // After the child itself has ended, how long to wait for the pipes to reach their end
    // (a grandchild may still hold them) before returning what was read.
    std::chrono::milliseconds drain_after_exit{2000};

    // The options of a wait whose only limit is its time.
    static WaitOptions within(std::chrono::milliseconds t) {
        WaitOptions w;
        w.timeout = t;
        return w;
    }
};

// A started child. Move-only. Destroying a child that was not waited for closes its
// pipes and hands the process to a reaper, so no zombie stays behind; it is not killed.
class Child {
public:
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }
    // The pipes the command asked for; empty when the stream was not a pipe or was taken.
    UniqueFd& stdin_pipe() { return stdin_; }
    UniqueFd& stdout_pipe() { return stdout_; }
    UniqueFd& stderr_pipe() { return stderr_; }
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Writes all bytes to the piped standard input (EPIPE is an error, never a signal).
    Result<void> write_stdin(std::string_view bytes);
    void close_stdin() { stdin_.reset(); }

    // The exit status when the child has ended, nullopt while it runs (does not block).
    Result<std::optional<ExitStatus>> try_wait();
    // Waits at most `timeout` for the child to end; nullopt when it still runs.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
    // The status once reaped, if it has been.
    std::optional<ExitStatus> status() const { return status_; }

    // Sends a signal to the child's whole process group (and to the child itself).
    // Does nothing once the child has been reaped, so a reused process id is never hit.
    void signal_group(int sig);
    // A handle that other threads may keep to signal this child's group safely while
    // this Child waits for it.
    Signaller signaller() const;
    // Kills the whole process group per the policy and reaps the child (bounded wait).
    // Returns the exit status when the child could be reaped.
    std::optional<ExitStatus> kill_group(KillPolicy policy = {});

    // Drains the remaining pipes concurrently and waits for the end, per the options.
    // Pipes already taken are not read. An error only when waiting itself failed.
    Result<ProcessOutput> wait_with_output(const WaitOptions& options);

private:
    friend Result<Child> spawn(const Command& command);
    pid_t pid_ = -1;
    std::shared_ptr<detail::ProcessSlot> slot_;
    UniqueFd pidfd_;
    UniqueFd stdin_, stdout_, stderr_;
    std::optional<ExitStatus> status_;

    // Whether the child has ended, without reaping it (its id stays reserved).
    Result<bool> has_exited();
    // Waits (bounded) for the end without reaping; true when it ended.
    Result<bool> wait_exit(std::chrono::milliseconds timeout);
    // Reaps an ended child (non-blocking); nullopt while it runs.
    Result<std::optional<ExitStatus>> reap();
};

// Signals one child's process group from any thread; safe after the child was reaped
// (then it does nothing).
class Signaller {
public:
    Signaller() = default;
    explicit Signaller(std::shared_ptr<detail::ProcessSlot> slot) : slot_(std::move(slot)) {}
    pid_t pid() const;
    // Signals the group; true when the child itself was still running and got the signal.
    bool signal_group(int sig) const;

private:
    std::shared_ptr<detail::ProcessSlot> slot_;
};

// Puts a variable into this process's environment for the libraries it loads and the
// processes those start themselves (the web engine's), unless the person had set it:
// a value the person chose stays. The children started through `spawn` do not inherit a
// variable put there this way, so they see what they would have without it (a command
// may still set the variable in its `env`).
void set_env_for_libraries(std::string_view name, std::string_view value);

// A variable every child started through `spawn` whose program's file name is
// `program_name` ("ffmpeg" for "/usr/bin/ffmpeg") starts with, unless the person's
// environment has it or the command sets it in its `env`.
void set_child_env_default(std::string_view program_name, std::string_view name, std::string_view value);

// Starts the command. The error text names the program and the system's reason.
Result<Child> spawn(const Command& command);

// Starts the command with standard output and error piped (standard input null unless
// set otherwise) and waits for it, draining both pipes concurrently.
Result<ProcessOutput> run_to_completion(Command command, const WaitOptions& options);

// Looks up a bare program name in a PATH-style list (by default this process's PATH),
// skipping empty and relative entries. Returns an absolute path to an executable file.
std::optional<std::filesystem::path> find_program_on_path(
    std::string_view name, std::optional<std::string_view> path_list = std::nullopt);

// Reads a pipe to its end (a read error ends reading and keeps what was read).
std::string read_to_end(UniqueFd fd);

// Reads a pipe line by line through an 8 KiB buffer until its end. A line ends at "\n"
// or at a lone "\r" (progress lines of FFmpeg end with "\r"); "\r\n" is one line end and
// empty lines are skipped. Lines longer than 64 KiB are delivered in pieces. The raw bytes
// are delivered; `fn` returns false to stop reading. Returns when the pipe ends.
template <typename F>
void for_each_line(int fd, F&& fn);

namespace detail {
bool read_lines_impl(int fd, bool (*cb)(void*, std::string_view), void* ctx);
}

template <typename F>
void for_each_line(int fd, F&& fn) {
    auto thunk = [](void* ctx, std::string_view line) -> bool {
        return (*static_cast<std::remove_reference_t<F>*>(ctx))(line);
    };
    detail::read_lines_impl(fd, thunk, &fn);
}

// This program's own executable file, if it can be determined.
std::optional<std::filesystem::path> current_executable();

}  // namespace velkaro::platform
