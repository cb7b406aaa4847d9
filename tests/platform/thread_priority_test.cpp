#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace
}  // namespace velkaro::platform
