// Raising a timing-critical thread to real-time scheduling (directly or through
// RealtimeKit) and lowering the niceness of a process tree.
#include "platform/thread_priority.h"

#include <algorithm>

#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstring>

namespace velkaro::platform {

namespace {

constexpr int kRealtimePriority = 10;        // low among real-time levels; audio servers use more
constexpr rlim_t kRealtimeBudgetUs = 200'000;  // the broker's own ceiling for CPU time without a sleep

bool set_round_robin(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// RealtimeKit grants real-time scheduling to a thread of an unprivileged process that has
// bounded its real-time CPU time (RLIMIT_RTTIME), so a runaway thread is stopped.
std::string ask_realtime_broker(int priority) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return "cannot read RLIMIT_RTTIME";
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kRealtimeBudgetUs) return "RLIMIT_RTTIME too low";
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kRealtimeBudgetUs) {
        rlimit bounded = limit;
        bounded.rlim_cur = kRealtimeBudgetUs;
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeBudgetUs) bounded.rlim_max = limit.rlim_max;
        if (setrlimit(RLIMIT_RTTIME, &bounded) != 0) return "cannot bound RLIMIT_RTTIME";
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        std::string why = error != nullptr ? error->message : "no system bus";
        g_clear_error(&error);
        return why;
    }
    const auto tid = static_cast<guint64>(::syscall(SYS_gettid));
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                  "org.freedesktop.RealtimeKit1", "MakeThreadRealtime",
                                                  g_variant_new("(tu)", tid, static_cast<guint32>(priority)), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string why = error != nullptr ? error->message : "no answer";
        g_clear_error(&error);
        return why;
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace

ThreadPriorityResult raise_current_thread_for_timing() {
    if (set_round_robin(kRealtimePriority)) return {true, "real-time round-robin"};
    const int direct = errno;
    std::string broker = ask_realtime_broker(kRealtimePriority);
    if (broker.empty()) return {true, "real-time round-robin through RealtimeKit"};
    // A nice level of its own for this thread (Linux schedules threads by their own nice).
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, tid, -5) == 0) return {true, "nice -5"};
    return {false, std::string("ordinary scheduling (real time: ") + std::strerror(direct) + "; RealtimeKit: " + broker + ")"};
}

namespace {

// Nice -5 for the thread `tid`, after SCHED_RESET_ON_FORK on it: the threads and
// processes it starts begin at nice 0.
ThreadPriorityResult raise_thread_for_requests(pid_t tid) {
    sched_param param{};
    param.sched_priority = 0;
    if (sched_setscheduler(tid, SCHED_OTHER | SCHED_RESET_ON_FORK, &param) != 0)
        return {false, std::string("ordinary scheduling (") + std::strerror(errno) + ")"};
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -5) == 0) return {true, "nice -5"};
    return {false, std::string("ordinary scheduling (nice -5: ") + std::strerror(errno) + ")"};
}

}  // namespace

ThreadPriorityResult raise_current_thread_for_requests() {
    return raise_thread_for_requests(static_cast<pid_t>(::syscall(SYS_gettid)));
}

ThreadPriorityResult raise_process_main_thread_for_requests(int pid) {
    if (pid <= 0) return {false, "no process"};
    return raise_thread_for_requests(static_cast<pid_t>(pid));
}

ThreadPriorityResult lower_current_thread_for_background() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return {false, std::string("level unknown (") + std::strerror(errno) + ")"};
    const int level = std::min(now + 4, 19);
    if (setpriority(PRIO_PROCESS, tid, level) != 0) return {false, std::string("ordinary scheduling (") + std::strerror(errno) + ")"};
    return {true, "nice " + std::to_string(level)};
}

namespace {

struct NiceCount {
    int raised = 0;
    int refused = 0;
    int error = 0;
};

// Every thread of `pid`, and of the processes it started (a guard process between this
// program and the encoder), a few generations deep.
void nice_process_tree(long pid, int level, int depth, NiceCount& count) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec)) {
        const std::string name = task.path().filename().string();
        char* end = nullptr;
        const long tid = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '\0' || tid <= 0) continue;
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), level) == 0) {
            ++count.raised;
        } else {
            ++count.refused;
            count.error = errno;
        }
        if (depth <= 0) continue;
        std::ifstream children(task.path() / "children");
        for (long child = 0; children >> child;)
            if (child > 0) nice_process_tree(child, level, depth - 1, count);
    }
}

}  // namespace

ThreadPriorityResult raise_process_for_timing(int pid) {
    constexpr int kEncoderNice = -10;
    if (pid <= 0) return {false, "no process"};
    NiceCount count;
    nice_process_tree(pid, kEncoderNice, 3, count);
    const std::string level = "nice " + std::to_string(kEncoderNice);
    if (count.raised > 0 && count.refused == 0) return {true, level};
    if (count.raised == 0 && count.refused == 0) return {false, "no threads found"};
    return {count.raised > 0,
            level + " refused for " + std::to_string(count.refused) + " thread(s): " + std::strerror(count.error)};
}

}  // namespace velkaro::platform
