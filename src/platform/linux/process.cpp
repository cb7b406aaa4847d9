// The process runner on Linux: fork/exec from one long-lived spawner thread, a process
// group per child, parent-death signal, pipes drained with poll(2), pidfd exit waits.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/finishing_guard.h"
#include "util/log.h"
#include "util/text.h"

extern char** environ;

namespace velkaro::platform {

namespace detail {
struct ProcessSlot {
    pid_t pid = -1;
    std::mutex m;
    bool reaped = false;
};
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string errno_text(int err) { return std::system_category().message(err); }

// A descriptor numbered 3 or above, so the child's dup2 onto 0..2 never clobbers it.
int lift_fd(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int err = errno;
    ::close(fd);
    errno = err;
    return lifted;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("cannot create a pipe: {}", errno_text(errno));
    UniqueFd r(lift_fd(fds[0])), w(lift_fd(fds[1]));
    if (!r || !w) return fail("cannot create a pipe: {}", errno_text(errno));
    return std::pair{std::move(r), std::move(w)};
}

ExitStatus status_from_wait(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) {
        s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
        s.code = 128 + s.signal;
    }
    return s;
}

// --- The spawner thread ------------------------------------------------------------

struct Spawner {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    // Children whose owners went away before they ended; reaped here.
    std::vector<std::shared_ptr<detail::ProcessSlot>> orphans;
};

Spawner& spawner() {
    // Leaked on purpose: the thread outlives static destruction.
    static Spawner* s = new Spawner;
    return *s;
}

void reap_orphans(Spawner& s) {
    auto& list = s.orphans;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::shared_ptr<detail::ProcessSlot>& slot) {
                                  std::lock_guard lk(slot->m);
                                  if (slot->reaped) return true;
                                  int st = 0;
                                  pid_t r = waitpid(slot->pid, &st, WNOHANG);
                                  if (r == slot->pid || (r < 0 && errno == ECHILD)) {
                                      slot->reaped = true;
                                      return true;
                                  }
                                  return false;
                              }),
               list.end());
}

void spawner_main() {
    // Process-directed signals go to other threads; children reset their mask.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "velkaro-spawner");
    Spawner& s = spawner();
    std::unique_lock lk(s.m);
    for (;;) {
        if (s.jobs.empty()) {
            if (s.orphans.empty())
                s.cv.wait(lk);
            else
                s.cv.wait_for(lk, 200ms);
        }
        reap_orphans(s);
        while (!s.jobs.empty()) {
            auto job = std::move(s.jobs.front());
            s.jobs.pop_front();
            lk.unlock();
            job();
            lk.lock();
        }
    }
}

// Runs `job` on the spawner thread and waits for it.
void run_on_spawner(const std::function<void()>& job) {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(spawner_main).detach(); });
    Spawner& s = spawner();
    std::mutex done_m;
    std::condition_variable done_cv;
    bool done = false;
    {
        std::lock_guard lk(s.m);
        s.jobs.emplace_back([&] {
            job();
            std::lock_guard dl(done_m);
            done = true;
            done_cv.notify_one();
        });
    }
    s.cv.notify_one();
    std::unique_lock dl(done_m);
    done_cv.wait(dl, [&] { return done; });
}

void adopt_orphan(std::shared_ptr<detail::ProcessSlot> slot) {
    static std::once_flag started;
    std::call_once(started, [] { run_on_spawner([] {}); });  // make sure the thread runs
    Spawner& s = spawner();
    {
        std::lock_guard lk(s.m);
        s.orphans.push_back(std::move(slot));
    }
    s.cv.notify_one();
}

// --- The forked child ----------------------------------------------------------------

// Everything the child needs, prepared before fork: after fork only async-signal-safe
// calls are made.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    // A child asked to finish when this program dies runs under the finishing guard:
    // this program's own image started again as "velkaro-recorder-guard" (see below).
    char* const* guard_argv = nullptr;
    const char* guard_path = "/proc/self/exe";
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int stdio_src[3] = {-1, -1, -1};  // -1: inherit
    int err_fd = -1;
    int nice = 0;
    bool die_with_parent = true;
    int parent_death_signal = SIGKILL;
    pid_t parent = 0;
    int max_fd = 1024;
};

// The guard program beside this program's file when there is one, else this program's
// own image (found once).
const std::string& guard_program() {
    static const std::string path = [] {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const auto beside = self.parent_path() / guard::kGuardProgram;
            if (::access(beside.c_str(), X_OK) == 0) return beside.string();
        }
        return std::string("/proc/self/exe");
    }();
    return path;
}

using guard::child_fail;
using guard::finishing_guard_main;
using guard::kGuardName;
using guard::kStageCwd;
using guard::kStageExec;
using guard::kStageSetup;

// Runs before main (glibc hands .init_array functions the program's arguments): a
// process started as the guard never reaches the program's own start.
void finishing_guard_entry(int argc, char** argv, char** envp) {
    if (argc >= 5 && argv && argv[0] && std::strcmp(argv[0], kGuardName) == 0) finishing_guard_main(argv, envp);
}
__attribute__((section(".init_array"), used)) void (*const g_finishing_guard_entry)(int, char**, char**) =
    finishing_guard_entry;

[[noreturn]] void child_main(const ChildPlan& p) {
    // Default signal dispositions (ignored signals would survive exec).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        sigaction(sig, &dfl, nullptr);
    }
    setpgid(0, 0);
    if (p.die_with_parent) {
        if (prctl(PR_SET_PDEATHSIG, p.parent_death_signal) != 0) child_fail(p.err_fd, kStageSetup);
        // The parent may have died between fork and prctl.
        if (getppid() != p.parent) _exit(127);
    }
    // No transparent huge pages, for the child and what it runs: an encoder asks for them
    // for its frame buffers, and each is then rounded up to whole 2 MB pages (at 1080p,
    // about 9 MB more for the same frames) for no measurable speed. Inherited across exec.
    (void)prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (p.cwd && chdir(p.cwd) != 0) child_fail(p.err_fd, kStageCwd);
    if (p.nice != 0) {
        errno = 0;
        if (nice(p.nice) == -1 && errno != 0) child_fail(p.err_fd, kStageSetup);
    }
    for (int target = 0; target < 3; ++target) {
        int src = p.stdio_src[target];
        if (src < 0) continue;
        if (dup2(src, target) < 0) child_fail(p.err_fd, kStageSetup);
    }
    // No stray descriptors: close everything above 2 except the error pipe.
    auto close_span = [&](unsigned lo, unsigned hi) {
        if (lo > hi) return;
        if (syscall(SYS_close_range, lo, hi, 0) == 0) return;
        for (unsigned fd = lo; fd <= hi && fd < static_cast<unsigned>(p.max_fd); ++fd) ::close(static_cast<int>(fd));
    };
    close_span(3, static_cast<unsigned>(p.err_fd) - 1);
    close_span(static_cast<unsigned>(p.err_fd) + 1, ~0U);
    if (p.guard_argv) {
        // The guard keeps the error pipe for the real child's start.
        fcntl(p.err_fd, F_SETFD, 0);
        execve(p.guard_path, p.guard_argv, p.envp);
        if (std::strcmp(p.guard_path, "/proc/self/exe") != 0) execve("/proc/self/exe", p.guard_argv, p.envp);
        // No guard (no /proc): the child is ended at once with the program, as others are.
        fcntl(p.err_fd, F_SETFD, FD_CLOEXEC);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(p.err_fd, kStageSetup);
        if (getppid() != p.parent) _exit(127);
    }
    execve(p.path, p.argv, p.envp);
    child_fail(p.err_fd, kStageExec);
}

bool valid_env_name(std::string_view k) {
    return !k.empty() && k.find('=') == std::string_view::npos && k.find('\0') == std::string_view::npos;
}

// Writes without raising SIGPIPE on this thread: the signal is blocked for the call and a
// SIGPIPE it caused is consumed.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t len) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::write(fd, data, len);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        timespec zero{};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

std::string lossy(const std::string& s) { return is_valid_utf8(s) ? s : decode_utf8_lossy(s); }

}  // namespace

// --- UniqueFd / ExitStatus / ProcessOutput --------------------------------------------

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);  // close(2) is not retried on EINTR on Linux
    fd_ = fd;
}

std::string ExitStatus::describe() const {
    if (signal != 0) return fmt::format("signal {} ({})", signal, strsignal(signal));
    return fmt::format("exit code {}", code);
}

std::string ProcessOutput::stdout_text() const { return lossy(stdout_bytes); }
std::string ProcessOutput::stderr_text() const { return lossy(stderr_bytes); }

// --- Program lookup ---------------------------------------------------------------------

std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                           std::optional<std::string_view> path_list) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    std::string_view list;
    if (path_list) {
        list = *path_list;
    } else if (const char* env = std::getenv("PATH")) {
        list = env;
    } else {
        list = "/usr/local/bin:/usr/bin:/bin";
    }
    while (true) {
        auto colon = list.find(':');
        std::string_view dir = list.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate.lexically_normal();
        }
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

namespace {

// The variables this process put in its environment for its libraries only, each as
// "NAME=": `spawn` leaves them out of a child's environment. Beside them, the variables
// the children of some programs start with: program file name, "NAME=value".
struct LibraryEnv {
    std::mutex m;
    std::vector<std::string> prefixes;
    std::vector<std::pair<std::string, std::string>> child_defaults;
};

LibraryEnv& library_env() {
    static LibraryEnv env;
    return env;
}

}  // namespace

void set_env_for_libraries(std::string_view name, std::string_view value) {
    if (!valid_env_name(name) || value.find('\0') != std::string_view::npos) return;
    const std::string key(name);
    auto& env = library_env();
    std::lock_guard lock(env.m);
    if (std::getenv(key.c_str()) != nullptr) return;  // the person's value, or ours already
    if (::setenv(key.c_str(), std::string(value).c_str(), 1) != 0) return;
    env.prefixes.push_back(key + "=");
}

void set_child_env_default(std::string_view program_name, std::string_view name, std::string_view value) {
    if (program_name.empty() || !valid_env_name(name) || value.find('\0') != std::string_view::npos) return;
    auto& env = library_env();
    std::lock_guard lock(env.m);
    const std::string entry = std::string(name) + "=" + std::string(value);
    for (const auto& d : env.child_defaults)
        if (d.first == program_name && d.second == entry) return;
    env.child_defaults.emplace_back(std::string(program_name), entry);
}

// --- Spawn --------------------------------------------------------------------------------

Result<Child> spawn(const Command& cmd) {
    const std::string& prog = cmd.program;
    if (prog.empty()) return fail("cannot start a child: no program given");
    if (prog.find('\0') != std::string::npos) return fail("cannot start a child: program name contains a NUL byte");
    for (const auto& a : cmd.args)
        if (a.find('\0') != std::string::npos)
            return fail("failed to start '{}': an argument contains a NUL byte", prog);

    // Environment.
    std::vector<std::string> env_store;
    if (!cmd.clear_env) {
        for (char** e = environ; e && *e; ++e) env_store.emplace_back(*e);
        auto& library = library_env();
        std::lock_guard lock(library.m);
        for (const auto& prefix : library.prefixes)
            std::erase_if(env_store, [&](const std::string& e) { return e.starts_with(prefix); });
        const std::string program_name = std::filesystem::path(prog).filename().string();
        for (const auto& [program, entry] : library.child_defaults) {
            if (program != program_name) continue;
            const std::string prefix = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(env_store.begin(), env_store.end(), [&](const std::string& e) { return e.starts_with(prefix); }))
                env_store.push_back(entry);
        }
    }
    std::optional<std::string> path_override;
    for (const auto& [key, value] : cmd.env) {
        if (!valid_env_name(key) || (value && value->find('\0') != std::string::npos))
            return fail("failed to start '{}': invalid environment variable '{}'", prog, key);
        std::string prefix = key + "=";
        std::erase_if(env_store, [&](const std::string& e) { return e.starts_with(prefix); });
        if (value) env_store.push_back(prefix + *value);
        if (key == "PATH") path_override = value.value_or("");
    }

    // Program path.
    std::filesystem::path path;
    if (prog.find('/') != std::string::npos) {
        std::error_code ec;
        path = std::filesystem::absolute(prog, ec).lexically_normal();
        if (ec) return fail("failed to start '{}': {}", prog, ec.message());
    } else {
        auto found = path_override ? find_program_on_path(prog, *path_override) : find_program_on_path(prog);
        if (!found) return fail("failed to start '{}': {} (not found in PATH)", prog, errno_text(ENOENT));
        path = *found;
    }

    std::vector<std::string> argv_store;
    argv_store.reserve(cmd.args.size() + 1);
    argv_store.push_back(prog);
    for (const auto& a : cmd.args) argv_store.push_back(a);
    std::vector<char*> argv, envp;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path_str = path.string();
    std::string cwd_str = cmd.working_dir ? cmd.working_dir->string() : std::string();

    // Standard streams.
    UniqueFd parent_end[3];
    UniqueFd child_end[3];
    const Stdio modes[3] = {cmd.stdin_mode, cmd.stdout_mode, cmd.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        // A child in a process group of its own cannot read the terminal (it would be
        // stopped, or wait forever): an inherited terminal input becomes the null device.
        if (modes[i] == Stdio::Null || (i == 0 && modes[i] == Stdio::Inherit && isatty(0))) {
            int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            child_end[i] = UniqueFd(lift_fd(fd));
            if (!child_end[i]) return fail("failed to start '{}': cannot open /dev/null: {}", prog, errno_text(errno));
        } else if (modes[i] == Stdio::Pipe) {
            auto p = make_pipe();
            if (!p) return fail("failed to start '{}': {}", prog, p.error().message);
            if (i == 0) {
                child_end[i] = std::move(p->first);
                parent_end[i] = std::move(p->second);
            } else {
                child_end[i] = std::move(p->second);
                parent_end[i] = std::move(p->first);
            }
        }
    }
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail("failed to start '{}': {}", prog, err_pipe.error().message);

    ChildPlan plan;
    plan.path = path_str.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = cmd.working_dir ? cwd_str.c_str() : nullptr;
    for (int i = 0; i < 3; ++i) plan.stdio_src[i] = child_end[i].get();
    plan.err_fd = err_pipe->second.get();
    plan.nice = cmd.nice;
    plan.die_with_parent = cmd.die_with_parent;
    plan.parent = getpid();
    // A child to be asked to finish runs under the finishing guard, whose own
    // parent-death signal (SIGUSR1, however often it comes) makes it ask once.
    std::vector<std::string> guard_store;
    std::vector<char*> guard_argv;
    const bool guarded = cmd.die_with_parent && cmd.on_parent_death == Command::ParentDeath::Finish;
    plan.parent_death_signal = guarded ? SIGUSR1 : SIGKILL;
    if (guarded) {
        guard_store = {kGuardName, std::to_string(plan.parent), std::to_string(plan.err_fd), path_str};
        for (auto& a : guard_store) guard_argv.push_back(a.data());
        for (auto* a : argv) guard_argv.push_back(a);  // ends with the null of argv
        plan.guard_argv = guard_argv.data();
        plan.guard_path = guard_program().c_str();
    }
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        plan.max_fd = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));

    pid_t pid = -1;
    int fork_errno = 0;
    run_on_spawner([&] {
        pid = fork();
        if (pid == 0) child_main(plan);
        if (pid < 0) fork_errno = errno;
    });
    if (pid < 0) return fail("failed to start '{}': {}", prog, errno_text(fork_errno));
    setpgid(pid, pid);  // also done in the child; whichever runs first wins

    for (auto& c : child_end) c.reset();
    err_pipe->second.reset();

    // The error pipe closes on a successful exec, or carries the failing stage and errno.
    int msg[2] = {0, 0};
    std::size_t got = 0;
    while (got < sizeof msg) {
        ssize_t n = ::read(err_pipe->first.get(), reinterpret_cast<char*>(msg) + got, sizeof msg - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > 0) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (msg[0] == kStageCwd)
            return fail("failed to start '{}': cannot enter working folder '{}': {}", prog, cwd_str,
                        errno_text(msg[1]));
        return fail("failed to start '{}': {}", prog, errno_text(msg[1]));
    }

    Child child;
    child.pid_ = pid;
    child.slot_ = std::make_shared<detail::ProcessSlot>();
    child.slot_->pid = pid;
    child.pidfd_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    child.stdin_ = std::move(parent_end[0]);
    child.stdout_ = std::move(parent_end[1]);
    child.stderr_ = std::move(parent_end[2]);
    log_for("process")->debug("[Process] started '{}' (pid {})", prog, pid);
    return child;
}

// --- Child --------------------------------------------------------------------------------

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        if (valid() && !status_ && slot_) adopt_orphan(slot_);
        pid_ = std::exchange(o.pid_, -1);
        slot_ = std::move(o.slot_);
        pidfd_ = std::move(o.pidfd_);
        stdin_ = std::move(o.stdin_);
        stdout_ = std::move(o.stdout_);
        stderr_ = std::move(o.stderr_);
        status_ = std::exchange(o.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    if (valid() && !status_ && slot_) {
        auto r = reap();
        if (!r || !*r) adopt_orphan(slot_);
    }
}

Result<void> Child::write_stdin(std::string_view bytes) {
    if (!stdin_) return fail("standard input of pid {} is not an open pipe", pid_);
    while (!bytes.empty()) {
        ssize_t n = write_no_sigpipe(stdin_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN) {
                pollfd p{stdin_.get(), POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return fail("writing to pid {} failed: {}", pid_, errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<bool> Child::has_exited() {
    if (status_) return true;
    if (!valid()) return fail("no child process");
    siginfo_t si{};
    while (true) {
        si.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT) == 0) break;
        if (errno == EINTR) continue;
        return fail("waiting for pid {} failed: {}", pid_, errno_text(errno));
    }
    return si.si_pid != 0;
}

Result<bool> Child::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
        auto exited = has_exited();
        if (!exited || *exited) return exited;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return false;
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            int ms = static_cast<int>(std::min<long long>(left.count(), 1000000)) + 1;
            ::poll(&p, 1, ms);
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 10ms));
        }
    }
}

Result<std::optional<ExitStatus>> Child::reap() {
    if (status_) return status_;
    if (!valid() || !slot_) return fail("no child process");
    std::lock_guard lk(slot_->m);
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail("waiting for pid {} failed: {}", pid_, errno_text(errno));
    if (r == 0) return std::optional<ExitStatus>{};
    slot_->reaped = true;
    status_ = status_from_wait(st);
    pidfd_.reset();
    return status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() { return reap(); }

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
    auto exited = wait_exit(timeout);
    if (!exited) return std::unexpected(exited.error());
    if (!*exited) return std::optional<ExitStatus>{};
    return reap();
}

Signaller Child::signaller() const { return Signaller(slot_); }

void Child::signal_group(int sig) { Signaller(slot_).signal_group(sig); }

std::optional<ExitStatus> Child::kill_group(KillPolicy policy) {
    if (status_) return status_;
    if (!valid()) return std::nullopt;
    if (policy.term_first) {
        signal_group(SIGTERM);
        (void)wait_exit(policy.grace);
    }
    // Also when the child itself has ended: the rest of its group goes too.
    signal_group(SIGKILL);
    (void)wait_exit(2000ms);
    auto r = reap();
    if (r && *r) return **r;
    return std::nullopt;
}

pid_t Signaller::pid() const { return slot_ ? slot_->pid : -1; }

bool Signaller::signal_group(int sig) const {
    if (!slot_) return false;
    std::lock_guard lk(slot_->m);
    if (slot_->reaped || slot_->pid <= 0) return false;
    // An ended child that is not reaped yet still holds its id, so the group can be
    // signalled safely (stragglers of the group go too), but it does not count as running.
    siginfo_t si{};
    while (waitid(P_PID, static_cast<id_t>(slot_->pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == EINTR) {
    }
    const bool running = si.si_pid == 0;
    if (::kill(-slot_->pid, sig) == 0) return running;
    // The child left its group: reach it directly.
    return ::kill(slot_->pid, sig) == 0 && running;
}

Result<ProcessOutput> Child::wait_with_output(const WaitOptions& opt) {
    ProcessOutput out;
    if (!valid()) return fail("no child process");

    std::string_view to_write;
    if (stdin_) {
        if (opt.stdin_data.empty()) {
            stdin_.reset();
        } else {
            to_write = opt.stdin_data;
            fcntl(stdin_.get(), F_SETFL, fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);
        }
    }

    UniqueFd stop_fd;
    std::optional<std::stop_callback<std::function<void()>>> stop_cb;
    if (opt.stop.stop_possible()) {
        stop_fd = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        int fd = stop_fd.get();
        stop_cb.emplace(opt.stop, std::function<void()>([fd] {
                            std::uint64_t one = 1;
                            ssize_t ignored = ::write(fd, &one, sizeof one);
                            (void)ignored;
                        }));
    }

    const auto start = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (opt.timeout) deadline = start + *opt.timeout;
    std::optional<Clock::time_point> drain_deadline;  // set once the child has ended
    bool killed = false;
    std::string buf(64 * 1024, '\0');

    auto read_into = [&](UniqueFd& fd, std::string& sink) {
        while (true) {
            ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n > 0) {
                sink.append(buf.data(), static_cast<std::size_t>(n));
                return;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            fd.reset();  // end of stream or a read error: keep what was read
            return;
        }
    };

    while (true) {
        auto now = Clock::now();
        if (!drain_deadline) {
            auto exited = has_exited();
            if (!exited) {
                kill_group();
                return std::unexpected(exited.error());
            }
            if (*exited) drain_deadline = now + opt.drain_after_exit;
        }
        if (!killed && !drain_deadline) {
            bool stop = opt.stop.stop_requested();
            bool late = deadline && now >= *deadline;
            if (stop || late) {
                (stop ? out.cancelled : out.timed_out) = true;
                killed = true;
                kill_group(opt.kill);
                stdin_.reset();
                to_write = {};
                drain_deadline = Clock::now() + std::min<std::chrono::milliseconds>(opt.drain_after_exit, 2000ms);
                continue;
            }
        }
        bool reading = stdout_ || stderr_;
        if (drain_deadline && (!reading || now >= *drain_deadline)) break;

        pollfd fds[5];
        int n = 0;
        int i_out = -1, i_err = -1, i_in = -1, i_pid = -1, i_stop = -1;
        if (stdout_) { i_out = n; fds[n++] = {stdout_.get(), POLLIN, 0}; }
        if (stderr_) { i_err = n; fds[n++] = {stderr_.get(), POLLIN, 0}; }
        if (stdin_ && !to_write.empty()) { i_in = n; fds[n++] = {stdin_.get(), POLLOUT, 0}; }
        if (!drain_deadline && pidfd_) { i_pid = n; fds[n++] = {pidfd_.get(), POLLIN, 0}; }
        if (!drain_deadline && stop_fd) { i_stop = n; fds[n++] = {stop_fd.get(), POLLIN, 0}; }

        long long wait_ms = 60000;
        if (!drain_deadline && !pidfd_) wait_ms = 20;
        auto limit = drain_deadline ? *drain_deadline : (killed ? now : deadline.value_or(Clock::time_point::max()));
        if (limit != Clock::time_point::max())
            wait_ms = std::min<long long>(wait_ms,
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1);
        wait_ms = std::max<long long>(wait_ms, 0);
        int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait_ms));
        if (r < 0) {
            if (errno == EINTR) continue;
            kill_group();
            return fail("waiting for pid {} failed: {}", pid_, errno_text(errno));
        }
        if (i_out >= 0 && fds[i_out].revents) read_into(stdout_, out.stdout_bytes);
        if (i_err >= 0 && fds[i_err].revents) read_into(stderr_, out.stderr_bytes);
        if (i_in >= 0 && fds[i_in].revents) {
            ssize_t w = write_no_sigpipe(stdin_.get(), to_write.data(), std::min<std::size_t>(to_write.size(), 64 * 1024));
            if (w > 0) {
                to_write.remove_prefix(static_cast<std::size_t>(w));
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                to_write = {};  // the child closed its input
            }
            if (to_write.empty()) stdin_.reset();
        }
        (void)i_pid;
        (void)i_stop;
    }
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();

    auto st = reap();
    if (st && *st) {
        out.status = **st;
    } else if (auto k = kill_group()) {
        out.status = *k;
    } else {
        out.status = ExitStatus{128 + SIGKILL, SIGKILL};
    }
    return out;
}

Result<ProcessOutput> run_to_completion(Command command, const WaitOptions& options) {
    if (command.stdout_mode != Stdio::Null) command.stdout_mode = Stdio::Pipe;
    if (command.stderr_mode != Stdio::Null) command.stderr_mode = Stdio::Pipe;
    if (!options.stdin_data.empty())
        command.stdin_mode = Stdio::Pipe;
    else if (command.stdin_mode == Stdio::Inherit)
        command.stdin_mode = Stdio::Null;
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());
    return child->wait_with_output(options);
}

// --- Pipe readers ---------------------------------------------------------------------------

std::string read_to_end(UniqueFd fd) {
    std::string out;
    if (!fd) return out;
    char buf[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd.get(), POLLIN, 0};
            ::poll(&p, 1, -1);
        } else {
            break;
        }
    }
    return out;
}

namespace detail {

bool read_lines_impl(int fd, bool (*cb)(void*, std::string_view), void* ctx) {
    constexpr std::size_t kMaxLine = 64 * 1024;
    char buf[8 * 1024];
    std::string line;
    bool after_cr = false;
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n' && after_cr) {
                after_cr = false;
                continue;
            }
            after_cr = false;
            if (c == '\n' || c == '\r') {
                after_cr = c == '\r';
                if (!line.empty()) {
                    if (!cb(ctx, line)) return false;
                    line.clear();
                }
                continue;
            }
            line.push_back(c);
            if (line.size() >= kMaxLine) {
                if (!cb(ctx, line)) return false;
                line.clear();
            }
        }
    }
    if (!line.empty()) return cb(ctx, line);
    return true;
}

}  // namespace detail

}  // namespace velkaro::platform
