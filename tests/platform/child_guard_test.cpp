// The child guard against real child programs.
#include "platform/child_guard.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "process_test_support.h"

using namespace std::chrono_literals;
using velkaro::platform::Command;
using velkaro::platform::Stdio;
using velkaro::test::proc_child;
using velkaro::test::process_gone;
using velkaro::test::wait_gone;

namespace {

// Our live children whose command line holds `marker` as an argument.
std::set<pid_t> children_with_marker(const std::string& marker) {
    std::set<pid_t> found;
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string all((std::istreambuf_iterator<char>(cmdline)), {});
        if (all.find(std::string(1, '\0') + marker + '\0') == std::string::npos) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string st((std::istreambuf_iterator<char>(stat)), {});
        auto close = st.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        std::sscanf(st.c_str() + close + 2, "%c %d", &state, &ppid);
        if (ppid == getpid() && state != 'Z') found.insert(pid);
    }
    closedir(d);
    return found;
}

std::set<pid_t> wait_for_children(const std::string& marker, std::size_t count) {
    auto end = std::chrono::steady_clock::now() + 5s;
    auto found = children_with_marker(marker);
    while (found.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        found = children_with_marker(marker);
    }
    return found;
}

}  // namespace

TEST(ChildGuard, CancelWithNothingTrackedReturnsZero) {
    EXPECT_TRUE(velkaro::platform::ensure_child_job());
    EXPECT_EQ(velkaro::platform::cancel_running_children(), 0u);
}

TEST(ChildGuard, TrackedRunReturnsTheWholeOutput) {
    Command c(proc_child(), {"flood", "1000000"});
    c.stdout_mode = Stdio::Null;  // replaced: tracked runs always capture both streams
    auto out = velkaro::platform::run_child_tracked(c);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->stdout_bytes.size(), 4 + 1000000 + 4);
    EXPECT_EQ(out->stderr_bytes.size(), 5 + 1000000 + 4);
}

TEST(ChildGuard, CancelEndsTrackedChildrenOnly) {
    const std::string marker = "31";  // "sleep 31": our tracked and guarded sleepers
    auto run = [&] { return velkaro::platform::run_child_tracked(Command(proc_child(), {"sleep", marker})); };
    auto a = std::async(std::launch::async, run);
    auto b = std::async(std::launch::async, run);
    auto guarded = velkaro::platform::spawn_child_guarded(Command(proc_child(), {"sleep", marker}));
    ASSERT_TRUE(guarded.has_value());
    ASSERT_EQ(wait_for_children(marker, 3).size(), 3u);
    // A tracked child shows in /proc a moment before its run enters it in the set.
    for (int i = 0; i < 500 && velkaro::platform::tracked_child_count() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(velkaro::platform::tracked_child_count(), 2u);

    // A failed start in between leaves the tracked set as it was.
    auto failed = velkaro::platform::run_child_tracked(Command("velkaro-no-such-program"));
    EXPECT_FALSE(failed.has_value());

    EXPECT_EQ(velkaro::platform::cancel_running_children(), 2u);
    for (auto* f : {&a, &b}) {
        ASSERT_EQ(f->wait_for(5s), std::future_status::ready);
        auto out = f->get();
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->status.signal, SIGKILL);
    }
    auto still = guarded->try_wait();
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(still->has_value()) << "the guarded child must survive the cancel";
    EXPECT_EQ(velkaro::platform::cancel_running_children(), 0u);  // the finished ones left the set
    guarded->kill_group();
}

namespace {
// Starts the middle process with `args` after the child program; returns it and the
// process id of the child it started.
std::pair<velkaro::platform::Child, pid_t> start_middle(std::vector<std::string> args) {
    Command c(velkaro::test::proc_middle(), {proc_child()});
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.stdout_mode = Stdio::Pipe;
    auto middle = velkaro::platform::spawn(c);
    EXPECT_TRUE(middle.has_value()) << middle.error().message;
    if (!middle) return {};
    std::string text;
    char buf[256];
    while (text.find("ready") == std::string::npos) {
        ssize_t n = read(middle->stdout_pipe().get(), buf, sizeof buf);
        if (n <= 0) break;  // ended early: no child id
        text.append(buf, static_cast<std::size_t>(n));
    }
    return {std::move(*middle), text.find("ready") == std::string::npos ? 0 : std::atoi(text.c_str())};
}
}  // namespace

TEST(ChildGuard, ChildrenDieWithTheirParent) {
    auto [middle, guarded] = start_middle({});
    ASSERT_GT(guarded, 0);
    // Alive although the thread that started it has ended.
    EXPECT_FALSE(process_gone(guarded));

    kill(middle.pid(), SIGKILL);
    EXPECT_TRUE(wait_gone(guarded));
    middle.wait_for(5s);
}

TEST(ChildGuard, RecordersAreAskedToFinishWhenTheirParentDies) {
    char dir_template[] = "/tmp/velkaro_finish_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string marker = std::string(dir_template) + "/finished";
    auto [middle, recorder] = start_middle({"finish", marker});
    ASSERT_GT(recorder, 0);
    EXPECT_FALSE(process_gone(recorder));

    // A crash of the program: the recorder is asked once to close its file.
    kill(middle.pid(), SIGKILL);
    EXPECT_TRUE(wait_gone(recorder));
    std::ifstream in(marker);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "finished 1");
    middle.wait_for(5s);
    std::remove(marker.c_str());
    rmdir(dir_template);
}

TEST(ChildGuard, CancelCountsOnlyRunningChildrenButClearsTheirGroups) {
    // The tracked child ends at once; its grandchild keeps the output pipe open, so the
    // tracked run is still collecting when the cancel comes.
    auto run = std::async(std::launch::async, [] {
        velkaro::platform::WaitOptions opt;
        opt.drain_after_exit = 10s;
        return velkaro::platform::run_child_tracked(Command(proc_child(), {"grandchild-holds-pipe"}), opt);
    });
    std::this_thread::sleep_for(300ms);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(velkaro::platform::cancel_running_children(), 0u);
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the grandchild went with the group
    auto out = run.get();
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->status.success());
    pid_t gc = 0;
    ASSERT_EQ(std::sscanf(out->stdout_bytes.c_str(), "gc %d", &gc), 1);
    EXPECT_TRUE(wait_gone(gc));
}
