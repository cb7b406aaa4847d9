#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread_priority.h"

namespace velkaro::platform {
namespace {

int own_nice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// A request thread is put ahead (where this process may raise it), and what it starts
// (the tool bodies' workers and children) begins at the ordinary level again, so a long
// job started from a request never runs ahead of the machine's other work.
TEST(RequestThreadPriority, RaisedOnlyForTheThreadItself) {
    int raised_nice = 0, started_nice = 0, before = 0;
    ThreadPriorityResult r;
    std::thread([&] {
        before = own_nice();
        r = raise_current_thread_for_requests();
        raised_nice = own_nice();
        std::thread([&] { started_nice = own_nice(); }).join();
    }).join();
    if (!r.raised) GTEST_SKIP() << "this process may not raise a thread: " << r.how;
    EXPECT_EQ(r.how, "nice -5");
    EXPECT_EQ(raised_nice, -5);
    EXPECT_EQ(started_nice, 0);
    EXPECT_EQ(own_nice(), before);  // the calling thread is untouched
}

// A background thread goes behind ordinary work, and so does what it starts: its workers
// and its child processes (an export's FFmpeg runs).
TEST(BackgroundThreadPriority, TheThreadAndWhatItStartsRunBehind) {
    int before = 0, lowered = 0, started = 0;
    std::string child_stat;
    ThreadPriorityResult r;
    std::thread([&] {
        before = own_nice();
        r = lower_current_thread_for_background();
        lowered = own_nice();
        std::thread([&] { started = own_nice(); }).join();
        if (FILE* p = ::popen("cat /proc/self/stat", "r")) {
            char buf[1024] = {};
            if (std::fgets(buf, sizeof buf, p)) child_stat = buf;
            ::pclose(p);
        }
    }).join();
    ASSERT_TRUE(r.raised) << r.how;
    EXPECT_EQ(lowered, std::min(before + 4, 19));
    EXPECT_EQ(started, lowered);
    // The 19th field of /proc/<pid>/stat, after the name in parentheses, is the nice level.
    const auto close = child_stat.rfind(')');
    ASSERT_NE(close, std::string::npos) << child_stat;
    std::istringstream fields(child_stat.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 19 && fields >> f; ++i) {
    }
    EXPECT_EQ(f, std::to_string(lowered)) << child_stat;
    EXPECT_EQ(own_nice(), before);  // the calling thread is untouched
}

}  // namespace
}  // namespace velkaro::platform
