// The finishing guard of platform::spawn (see Command::ParentDeath::Finish): the small
// single-threaded parent of a child that is to finish its work when this program dies.
// Shared by the program's own image (process.cpp, started again under kGuardName) and
// the guard program of its own (velkaro-recorder-guard), which spawn prefers.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace velkaro::platform::guard {

enum ChildStage : int { kStageExec = 1, kStageCwd = 2, kStageSetup = 3 };

[[noreturn]] inline void child_fail(int err_fd, int stage) {
    int msg[2] = {stage, errno};
    ssize_t ignored = ::write(err_fd, msg, sizeof msg);
    (void)ignored;
    _exit(127);
}

// --- The finishing guard ----------------------------------------------------------------
//
// When a process dies, the kernel hands each child of the thread that started it to
// another thread of the process, then another, until the last one ends, and sends the
// child its parent-death signal at every hand-over. A child started by a program with
// many threads therefore gets that signal many times, and FFmpeg gives up finishing its
// file ("Received > 3 system signals, hard exiting") after the fourth. So a child that is
// to finish its work when this program dies gets a single-threaded parent of its own:
// the guard program beside this program's own file (a few hundred kilobytes, where this
// program's image with its libraries took 18 MB for each child it guarded), or, where
// there is none (the test programs), this program's image started again under the name
// below, before any of its threads run. The guard starts the real child, passes its end on as its own, and on this
// program's death asks it to finish exactly once (SIGTERM); the child in turn gets
// SIGTERM should the guard itself die. Signals for the child's process group reach the
// child; the guard lets them pass.
inline constexpr const char* kGuardName = "velkaro-recorder-guard";
// The guard program's file name, beside the program's own.
inline constexpr const char* kGuardProgram = "velkaro-recorder-guard";

inline volatile sig_atomic_t g_guarded_child = 0;
inline volatile sig_atomic_t g_finish_sent = 0;

inline void guard_ask_to_finish(int) {
    if (!g_finish_sent && g_guarded_child > 0) {
        g_finish_sent = 1;
        ::kill(static_cast<pid_t>(g_guarded_child), SIGTERM);
    }
}
inline void guard_let_pass(int) {}

// argv: name, program's pid, error pipe, path, the child's argv...
[[noreturn]] inline void finishing_guard_main(char** argv, char** envp) {
    const pid_t parent = static_cast<pid_t>(std::atoi(argv[1]));
    const int err_fd = std::atoi(argv[2]);
    const char* path = argv[3];
    char** child_argv = argv + 4;
    fcntl(err_fd, F_SETFD, FD_CLOEXEC);

    sigset_t gone, old;
    sigemptyset(&gone);
    sigaddset(&gone, SIGUSR1);
    sigprocmask(SIG_BLOCK, &gone, &old);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = guard_ask_to_finish;
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = guard_let_pass;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

    const pid_t guard = getpid();
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGUSR1, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != guard) child_fail(err_fd, kStageSetup);
        execve(path, child_argv, envp);
        child_fail(err_fd, kStageExec);
    }
    if (child < 0) child_fail(err_fd, kStageSetup);
    g_guarded_child = child;
    ::close(err_fd);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    if (getppid() != parent) guard_ask_to_finish(0);  // the program died before this point
    sigprocmask(SIG_SETMASK, &old, nullptr);

    int st = 0;
    while (waitpid(child, &st, 0) < 0) {
        if (errno != EINTR) _exit(127);
    }
    if (WIFSIGNALED(st)) {
        // The same end as the child's, without a core file of the guard.
        const int sig = WTERMSIG(st);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(sig, &dfl, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(guard, sig);
        _exit(128 + sig);
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 127);
}

}  // namespace velkaro::platform::guard
