// Watching a process until it ends, by process descriptor and by polling.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/process_watch.h"

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;

pid_t start_sleeper() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

class ProcessWatchMethods : public testing::TestWithParam<ProcessWatch::Method> {};

TEST_P(ProcessWatchMethods, SeesTheEndOfAProcess) {
    pid_t pid = start_sleeper();
    ASSERT_GT(pid, 0);
    auto watch = ProcessWatch::open(pid, GetParam());
    ASSERT_TRUE(watch) << watch.error().message;
    EXPECT_FALSE(watch->wait_for_exit(100ms));
    EXPECT_TRUE(process_running(pid));
    ::kill(pid, SIGKILL);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(watch->wait_for_exit(5s));  // ended, not yet collected (a zombie)
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(process_running(pid));
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(watch->wait_for_exit(0ms));
    // A process that is gone cannot be watched.
    auto gone = ProcessWatch::open(pid, GetParam());
    EXPECT_FALSE(gone);
    EXPECT_FALSE(ProcessWatch::open(0, GetParam()));
    EXPECT_FALSE(ProcessWatch::open(-5, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Both, ProcessWatchMethods,
                         testing::Values(ProcessWatch::Method::Auto, ProcessWatch::Method::Polling));

}  // namespace
}  // namespace velkaro::platform
