// Single instance with real second launches: this test program runs itself as the
// launches (helper mode, chosen by an environment variable before main runs).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/linux/local_socket.h"
#include "platform/single_instance.h"
#include "child_exit.h"
#include "support/files.h"
#include "temp_dir.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;
using test_support::wait_exit;

std::vector<std::string> own_cmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string cur;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return args;
}

// Helper mode: claim the instance in VELKARO_SI_DIR, print "primary" or "secondary";
// a primary prints each forwarded launch as a JSON line for VELKARO_SI_SERVE_MS.
int run_helper_if_asked() {
    const char* dir = std::getenv("VELKARO_SI_DIR");
    if (dir == nullptr) return 0;
    set_log_console(LogConsole::None);
    std::mutex mu;
    SingleInstanceOptions opt;
    opt.dir = dir;
    // A launch that waits for the outcome: VELKARO_SI_QUIET_MS is its quiet limit.
    if (const char* quiet = std::getenv("VELKARO_SI_QUIET_MS")) {
        opt.await_answer = true;
        opt.quiet_limit = std::chrono::milliseconds(std::atoi(quiet));
    }
    char cwd[4096] = {};
    (void)!::getcwd(cwd, sizeof(cwd));
    auto claim = SingleInstance::claim(ForwardedLaunch{own_cmdline(), cwd}, [&](ForwardedLaunch l) {
        std::lock_guard lock(mu);
        Json j{{"args", l.args}, {"cwd", l.cwd}};
        std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    }, opt);
    if (!claim) {
        std::cout << "error " << claim.error().message << std::endl;
        std::_Exit(3);
    }
    {
        std::lock_guard lock(mu);
        std::cout << ((*claim)->is_primary() ? "primary" : "secondary") << std::endl;
    }
    if (!(*claim)->is_primary() && opt.await_answer) {
        auto answer = (*claim)->wait_for_answer();
        std::lock_guard lock(mu);
        if (answer) std::cout << "answer " << answer->code << " " << answer->text << std::endl;
        else std::cout << "no answer: " << answer.error().message << std::endl;
    }
    if ((*claim)->is_primary()) {
        const char* ms = std::getenv("VELKARO_SI_SERVE_MS");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms ? std::atoi(ms) : 1000));
    }
    claim->reset();
    std::cout.flush();
    std::_Exit(0);
}

[[maybe_unused]] const int helper_mode = run_helper_if_asked();

using test_support::TempDir;
using velkaro::test::slurp;

// Starts this program in helper mode with extra arguments; stdout goes to `out`.
pid_t launch(const TempDir& dir, const std::vector<std::string>& extra, const std::filesystem::path& out,
             int serve_ms = 1000, const std::filesystem::path& cwd = {}, int quiet_ms = 0) {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{exe};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store{"VELKARO_SI_DIR=" + (dir.path / "run").string(),
                                       "VELKARO_SI_SERVE_MS=" + std::to_string(serve_ms)};
    if (quiet_ms > 0) env_store.push_back("VELKARO_SI_QUIET_MS=" + std::to_string(quiet_ms));
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    return pid;
}

struct Collected {
    std::mutex mu;
    std::vector<ForwardedLaunch> launches;
    SecondLaunchHandler handler() {
        return [this](ForwardedLaunch l) {
            std::lock_guard lock(mu);
            launches.push_back(std::move(l));
        };
    }
    std::size_t size() {
        std::lock_guard lock(mu);
        return launches.size();
    }
};

TEST(SingleInstance, SecondLaunchHandsItsArgumentsOverAndExits) {
    TempDir dir;
    Collected got;
    SingleInstanceOptions opt;
    opt.dir = dir.path / "run";
    auto primary = SingleInstance::claim(ForwardedLaunch{{"velkaro"}, "/"}, got.handler(), opt);
    ASSERT_TRUE(primary) << primary.error().message;
    ASSERT_TRUE((*primary)->is_primary());

    const std::vector<std::vector<std::string>> launches = {
        {},
        {"--record-toggle"},
        {"--open-editor", "/videos/my clip.mp4", "--offset", "1500"},
        {"--demo-state", "page=about"},
        {"/home/u/a \"quoted\" & odd.velkaro"},
        {"\xff\xfe not utf-8", ""},
    };
    auto cwd = dir.path / "work dir";
    std::filesystem::create_directories(cwd);
    for (const auto& extra : launches) {
        auto out = dir.path / "second.txt";
        pid_t pid = launch(dir, extra, out, 0, cwd);
        ASSERT_EQ(wait_exit(pid), 0);
        EXPECT_EQ(slurp(out), "secondary\n");
    }
    for (int i = 0; i < 200 && got.size() < launches.size(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(got.size(), launches.size());
    for (std::size_t i = 0; i < launches.size(); ++i) {
        const auto& args = got.launches[i].args;
        ASSERT_EQ(args.size(), launches[i].size() + 1);
        EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), launches[i]);
        EXPECT_EQ(got.launches[i].cwd, cwd.string());
    }
}

// A launch that waits hears the instance's result, however the instance ends the request.
TEST(SingleInstance, AWaitingLaunchHearsTheOutcomeOfItsRequest) {
    TempDir dir;
    std::mutex mu;
    std::vector<std::shared_ptr<LaunchAnswer>> kept;
    std::vector<std::thread> workers;
    SingleInstanceOptions opt;
    opt.dir = dir.path / "run";
    auto primary = SingleInstance::claim(ForwardedLaunch{{"velkaro"}, "/"}, [&](ForwardedLaunch l) {
        const std::string how = l.args.back();
        std::lock_guard lock(mu);
        if (!l.answer) return;
        if (how == "done") {
            // Signs of life while the work goes on, then the result.
            workers.emplace_back([answer = l.answer] {
                for (int i = 0; i < 6; ++i) {
                    std::this_thread::sleep_for(100ms);
                    answer->alive();
                }
                answer->finish(0, "/films/a film.mp4");
                answer->finish(3, "a second result is ignored");
            });
        } else if (how == "failed") {
            l.answer->finish(1, "The project names no recording");
        } else if (how == "quiet") {
            kept.push_back(l.answer);  // held, never answered
        }  // "dropped": the answer goes with the handler
    }, opt);
    ASSERT_TRUE(primary) << primary.error().message;

    struct Case {
        std::string how;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"done", "secondary\nanswer 0 /films/a film.mp4\n"},
        {"failed", "secondary\nanswer 1 The project names no recording\n"},
        {"dropped", "secondary\nanswer 1 the running instance did not say how the request ended\n"},
        {"quiet", "secondary\nno answer: the running instance stopped answering\n"},
    };
    for (const auto& c : cases) {
        auto out = dir.path / (c.how + ".txt");
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_exit(launch(dir, {c.how}, out, 0, {}, 400)), 0);
        EXPECT_EQ(slurp(out), c.said) << c.how;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.how;
    }
    // A launch that does not wait is told nothing more, as before.
    auto plain = dir.path / "plain.txt";
    ASSERT_EQ(wait_exit(launch(dir, {"done"}, plain, 0)), 0);
    EXPECT_EQ(slurp(plain), "secondary\n");
    for (auto& w : workers) w.join();
}

TEST(SingleInstance, TwoLaunchesAtOnceMakeExactlyOneInstance) {
    TempDir dir;
    auto out_a = dir.path / "a.txt", out_b = dir.path / "b.txt";
    pid_t a = launch(dir, {"launch-a"}, out_a, 1500);
    pid_t b = launch(dir, {"launch-b"}, out_b, 1500);
    ASSERT_EQ(wait_exit(a), 0);
    ASSERT_EQ(wait_exit(b), 0);
    std::string sa = slurp(out_a), sb = slurp(out_b);
    // A primary's output holds "primary" and the forwarded launch, in either order.
    auto is_primary = [](const std::string& out) {
        return out.starts_with("primary\n") || out.find("\nprimary\n") != std::string::npos;
    };
    bool a_primary = is_primary(sa);
    bool b_primary = is_primary(sb);
    ASSERT_NE(a_primary, b_primary) << sa << "\n---\n" << sb;
    const std::string& primary_out = a_primary ? sa : sb;
    const std::string& secondary_out = a_primary ? sb : sa;
    EXPECT_EQ(secondary_out, "secondary\n");
    EXPECT_NE(primary_out.find(a_primary ? "\"launch-b\"" : "\"launch-a\""), std::string::npos) << primary_out;
}

TEST(SingleInstance, AKilledInstanceIsReplacedAndBadMessagesAreIgnored) {
    TempDir dir;
    auto out = dir.path / "p.txt";
    pid_t dead = launch(dir, {"first"}, out, 10'000);
    for (int i = 0; i < 500 && slurp(out).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(slurp(out), "primary\n");
    ::kill(dead, SIGKILL);
    wait_exit(dead);
    ASSERT_TRUE(std::filesystem::exists(dir.path / "run" / "instance.sock"));  // left behind

    Collected got;
    SingleInstanceOptions opt;
    opt.dir = dir.path / "run";
    auto next = SingleInstance::claim(ForwardedLaunch{{"velkaro"}, "/"}, got.handler(), opt);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE((*next)->is_primary());

    for (std::string junk : {std::string("hello\n"), std::string("VKS1\xff\xff\xff\xff", 8)}) {
        auto fd = detail::connect_local(dir.path / "run" / "instance.sock");
        ASSERT_TRUE(fd);
        ASSERT_TRUE(detail::write_all(fd->get(), junk));
    }
    auto second = dir.path / "s.txt";
    ASSERT_EQ(wait_exit(launch(dir, {"after-junk"}, second, 0)), 0);
    EXPECT_EQ(slurp(second), "secondary\n");
    for (int i = 0; i < 500 && got.size() < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.launches[0].args.back(), "after-junk");

    next->reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path / "run" / "instance.sock"));
}

}  // namespace
}  // namespace velkaro::platform
