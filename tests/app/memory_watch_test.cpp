#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/memory_watch.h"
#include "platform/process.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using velkaro::test::fresh_dir;
using velkaro::test::spit;
namespace fs = std::filesystem;

namespace {

MemSample sample_of(std::uint64_t max_mb, std::uint64_t total_mb) {
    MemSample s;
    s.processes.push_back({1, max_mb});
    s.max_mb = max_mb;
    s.total_mb = total_mb;
    return s;
}

// A process file system of our own: pid, parent, short name, resident MB.
void fake_process(const fs::path& proc, pid_t pid, pid_t parent, const std::string& comm, std::uint64_t mb) {
    const auto dir = proc / std::to_string(pid);
    fs::create_directories(dir);
    spit(dir / "stat", fmt::format("{} ({}) S {} 1 1 0 -1", pid, comm, parent));
    spit(dir / "comm", comm + "\n");
    const auto pages = mb * 1024 * 1024 / static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    spit(dir / "statm", fmt::format("999999 {} 10 1 0 5 0\n", pages));
    spit(dir / "cmdline", comm + std::string("\0--type=renderer\0", 17));
}

}  // namespace

TEST(MemoryWatch, PressureWarningsArmAndRepeat) {
    const struct {
        std::uint64_t max_mb;
        bool pressure;
    } steps[] = {
        {5000, true}, {6000, false}, {7100, true},  // again only 2048 MB above the last warning
        {3500, false}, {4200, false},              // 3500 does not re-arm
        {3000, false}, {4200, true},               // below 3072 it does
    };
    MemWatchState state;
    for (const auto& s : steps) EXPECT_EQ(state.observe(sample_of(s.max_mb, s.max_mb)).pressure, s.pressure) << s.max_mb;
}

TEST(MemoryWatch, JumpsAndSummaries) {
    MemWatchState state;
    // The first sample is where growth is measured from: a renderer of 600 MB at start is
    // no jump.
    auto first = state.observe(sample_of(300, 600));
    EXPECT_FALSE(first.jump_mb);
    EXPECT_FALSE(first.summary);
    EXPECT_FALSE(state.observe(sample_of(800, 1100)).jump_mb) << "exactly 500 MB is no jump";
    EXPECT_EQ(state.observe(sample_of(1301, 1101)).jump_mb, 501u) << "501 MB of the largest process is";
    // Nine quiet samples, the tenth writes the summary.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(state.observe(sample_of(1301, 1101)).summary, i == 10) << i;
    // A later jump is measured from the sample before it.
    EXPECT_EQ(state.observe(sample_of(2000, 1101)).jump_mb, 699u);
}

TEST(MemoryWatch, SamplesOnlyThisProgramsWebViewProcesses) {
    const auto proc = fresh_dir("proc");
    fake_process(proc, 100, 1, "velkaro", 50);
    fake_process(proc, 101, 100, "WebKitWebProces", 700);
    fake_process(proc, 102, 100, "WebKitNetworkPr", 100);
    fake_process(proc, 103, 100, "helper", 10);
    fake_process(proc, 104, 103, "WebKitWebProces", 300);  // a grandchild belongs too
    fake_process(proc, 200, 1, "WebKitWebProces", 900);    // another program's
    // A chain deeper than the lookup limit is not followed to the end.
    pid_t parent = 100;
    for (pid_t p = 300; p < 312; ++p) {
        fake_process(proc, p, parent, "sh", 1);
        parent = p;
    }
    fake_process(proc, 400, parent, "WebKitWebProces", 50);
    fake_process(proc, 500, 500, "WebKitWebProces", 50);  // its own parent

    auto s = sample_webview_memory(100, is_webview_process_name, proc);
    ASSERT_TRUE(s);
    std::vector<pid_t> pids;
    for (const auto& p : s->processes) pids.push_back(p.pid);
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<pid_t>{101, 102, 104}));
    EXPECT_EQ(s->max_mb, 700u);
    EXPECT_EQ(s->total_mb, 1100u);
    EXPECT_FALSE(sample_webview_memory(999, is_webview_process_name, proc));
}

TEST(MemoryWatch, RealProcessTree) {
    platform::Command direct("sleep", {"5"});
    platform::Command nested("sh", {"-c", "sleep 5 & wait"});
    auto a = platform::spawn(direct);
    auto b = platform::spawn(nested);
    ASSERT_TRUE(a && b);
    std::optional<MemSample> s;
    for (int i = 0; i < 100; ++i) {
        s = sample_webview_memory(::getpid(), [](std::string_view comm) { return comm == "sleep"; });
        if (s && s->processes.size() == 2) break;
        usleep(20000);
    }
    ASSERT_TRUE(s);
    EXPECT_EQ(s->processes.size(), 2u);
    a->kill_group();
    b->kill_group();
}

TEST(MemoryWatch, ProcessTypes) {
    const struct {
        const char *comm, *cmdline, *type;
    } cases[] = {
        {"msedgewebview2", "x --type=renderer --lang=en", "renderer"},
        {"x", "x --type=  gpu-process", "gpu-process"},
        {"x", "x --type=", "?"},
        {"WebKitWebProces", "/usr/lib/WebKitWebProcess 12 34", "renderer"},
        {"WebKitNetworkPr", "/usr/lib/WebKitNetworkProcess 7", "network"},
        {"velkaro", "velkaro", "browser"},
    };
    for (const auto& c : cases) EXPECT_EQ(process_type(c.comm, c.cmdline), c.type) << c.cmdline;
}

// A process that ends after its /proc files were opened: reading them fails with ESRCH
// ("No such process"). The fake process table links one process's files to files the
// test holds open of a process that has ended since; the sample goes on without it.
TEST(MemoryWatch, AProcessThatEndsWhileItIsReadIsPassedOver) {
    auto child = platform::spawn(platform::Command("sleep", {"30"}));
    ASSERT_TRUE(child);
    const auto real = fs::path("/proc") / std::to_string(child->pid());
    std::vector<int> held;
    for (const char* file : {"stat", "comm", "statm", "cmdline"}) held.push_back(::open((real / file).c_str(), O_RDONLY));
    child->kill_group();
    (void)child->wait_for(std::chrono::seconds(5));

    const auto proc = fresh_dir("proc");
    fake_process(proc, 100, 1, "velkaro", 50);
    fake_process(proc, 101, 100, "WebKitWebProces", 700);
    const char* files[] = {"stat", "comm", "statm", "cmdline"};
    for (std::size_t i = 0; i < held.size(); ++i) {
        ASSERT_GE(held[i], 0);
        fake_process(proc, 102, 100, "WebKitWebProces", 300);
        fs::remove(proc / "102" / files[i]);
        fs::create_symlink(fs::path("/proc/self/fd") / std::to_string(held[i]), proc / "102" / files[i]);
        std::optional<MemSample> s;
        EXPECT_NO_THROW(s = sample_webview_memory(100, is_webview_process_name, proc)) << files[i];
        ASSERT_TRUE(s) << files[i];
        EXPECT_EQ(s->total_mb, i == 3 ? 1000u : 700u) << files[i];  // cmdline is not part of a sample
        EXPECT_NO_THROW(process_type_snapshot({101, 102}, proc)) << files[i];
        fs::remove_all(proc / "102");
    }
    for (int fd : held) ::close(fd);
}
