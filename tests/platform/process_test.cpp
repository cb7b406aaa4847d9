// The process runner against real child programs.
#include "platform/process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process_test_support.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkaro::platform::Child;
using velkaro::platform::Command;
using velkaro::platform::KillPolicy;
using velkaro::platform::Stdio;
using velkaro::platform::WaitOptions;
using velkaro::test::proc_child;
using velkaro::test::process_gone;
using velkaro::test::wait_gone;

namespace {

WaitOptions within(std::chrono::milliseconds t) {
    WaitOptions o;
    o.timeout = t;
    return o;
}

}  // namespace

TEST(ProcessRunner, RunsCommandsAsConfigured) {
    fs::path dir = velkaro::test::fresh_dir("proc_run");
    struct Case {
        const char* name;
        Command cmd;
        WaitOptions opt;
        int code;
        std::string out;
    };
    std::string big(3 * 1024 * 1024, 'x');  // larger than any pipe buffer, both ways
    Command env_set(proc_child(), {"env", "VELKARO_T"});
    env_set.env = {{"VELKARO_T", "a b=c"}};
    Command env_removed(proc_child(), {"env", "HOME"});
    env_removed.env = {{"HOME", std::nullopt}};
    Command in_dir(proc_child(), {"pwd"});
    in_dir.working_dir = dir;
    WaitOptions feed = within(10s);
    feed.stdin_data = big;
    Case cases[] = {
        {"exit code", Command(proc_child(), {"exit", "7"}), within(5s), 7, ""},
        {"variable set", env_set, within(5s), 0, "=a b=c"},
        {"variable removed", env_removed, within(5s), 0, "unset"},
        {"working folder", in_dir, within(5s), 0, fs::canonical(dir).string()},
        {"stdin fed while stdout drains", Command(proc_child(), {"echo"}), feed, 0, big},
    };
    for (auto& c : cases) {
        auto out = velkaro::platform::run_to_completion(c.cmd, c.opt);
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message;
        EXPECT_EQ(out->status.code, c.code) << c.name;
        EXPECT_FALSE(out->timed_out) << c.name;
        EXPECT_TRUE(out->stdout_bytes == c.out) << c.name << ": got " << out->stdout_bytes.size() << " bytes";
    }
}

// A variable the program puts in its environment for the web engine's processes only
// (say, a malloc arena limit) never reaches the children it starts itself, which keep
// the person's environment: what the person set before, they still get, and a command
// that sets the variable gets its own value.
TEST(ProcessRunner, ChildrenDoNotInheritWhatWasSetForTheLibrariesOnly) {
    struct Case {
        const char* name;
        const char* variable;
        const char* set_by_person;  // before the program's own setting; nullptr: not set
        std::optional<std::string> in_command;
        Command::ParentDeath on_parent_death;
        std::string in_program;  // what this process then holds
        std::string in_child;
    };
    const Case cases[] = {
        {"set for the libraries only", "VELKARO_T_LIBS_A", nullptr, std::nullopt, Command::ParentDeath::Kill, "2", "unset"},
        {"the same, under the finishing guard", "VELKARO_T_LIBS_B", nullptr, std::nullopt, Command::ParentDeath::Finish,
         "2", "unset"},
        {"the person's own value kept", "VELKARO_T_LIBS_C", "8", std::nullopt, Command::ParentDeath::Kill, "8", "=8"},
        {"the command's own value", "VELKARO_T_LIBS_D", nullptr, "4", Command::ParentDeath::Kill, "2", "=4"},
    };
    for (const auto& c : cases) {
        if (c.set_by_person) ::setenv(c.variable, c.set_by_person, 1);
        velkaro::platform::set_env_for_libraries(c.variable, "2");
        const char* held = std::getenv(c.variable);
        EXPECT_EQ(held ? std::string(held) : std::string("unset"), c.in_program) << c.name;
        Command cmd(proc_child(), {"env", c.variable});
        if (c.in_command) cmd.env = {{c.variable, *c.in_command}};
        cmd.on_parent_death = c.on_parent_death;
        auto out = velkaro::platform::run_to_completion(cmd, within(10s));
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message;
        EXPECT_TRUE(out->status.success()) << c.name << ": " << out->status.describe();
        EXPECT_EQ(out->stdout_bytes, c.in_child) << c.name;
    }
}

// A variable given to the children of one program (say, FFmpeg's malloc arena limit)
// reaches every child that runs it, also under the finishing guard, but for a value the
// person set or the command sets itself; the children of other programs never see it.
TEST(ProcessRunner, AProgramsChildrenStartWithTheVariablesGivenToThem) {
    const std::string program = std::filesystem::path(proc_child()).filename().string();
    struct Case {
        const char* name;
        const char* variable;
        std::string for_program;
        const char* set_by_person;  // nullptr: not set
        std::optional<std::string> in_command;
        Command::ParentDeath on_parent_death;
        std::string in_child;
    };
    const Case cases[] = {
        {"given to its children", "VELKARO_T_CHILD_A", program, nullptr, std::nullopt, Command::ParentDeath::Kill, "=2"},
        {"the same, under the finishing guard", "VELKARO_T_CHILD_B", program, nullptr, std::nullopt, Command::ParentDeath::Finish, "=2"},
        {"the person's own value kept", "VELKARO_T_CHILD_C", program, "8", std::nullopt, Command::ParentDeath::Kill, "=8"},
        {"the command's own value", "VELKARO_T_CHILD_D", program, nullptr, "4", Command::ParentDeath::Kill, "=4"},
        {"another program's", "VELKARO_T_CHILD_E", "ffmpeg", nullptr, std::nullopt, Command::ParentDeath::Kill, "unset"},
    };
    for (const auto& c : cases) {
        if (c.set_by_person) ::setenv(c.variable, c.set_by_person, 1);
        velkaro::platform::set_child_env_default(c.for_program, c.variable, "2");
        EXPECT_EQ(std::getenv(c.variable) ? std::string(std::getenv(c.variable)) : std::string("unset"),
                  c.set_by_person ? c.set_by_person : "unset")
            << c.name << ": this process's own environment is left as it is";
        Command cmd(proc_child(), {"env", c.variable});
        if (c.in_command) cmd.env = {{c.variable, *c.in_command}};
        cmd.on_parent_death = c.on_parent_death;
        auto out = velkaro::platform::run_to_completion(cmd, within(10s));
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message;
        EXPECT_EQ(out->stdout_bytes, c.in_child) << c.name;
    }
}

TEST(ProcessRunner, DrainsBothPipesToTheEndAcrossInvalidUtf8) {
    const std::size_t n = 4 * 1024 * 1024;
    auto out = velkaro::platform::run_to_completion(Command(proc_child(), {"flood", std::to_string(n)}),
                                                    within(20s));
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_TRUE(out->status.success()) << out->status.describe();
    ASSERT_EQ(out->stdout_bytes.size(), 4 + n + 4);
    ASSERT_EQ(out->stderr_bytes.size(), 5 + n + 4);
    EXPECT_EQ(out->stdout_bytes.substr(0, 4), "\xff\xfe\xc3(");  // raw bytes kept
    EXPECT_TRUE(out->stdout_bytes.ends_with("\xff" "END"));
    EXPECT_TRUE(out->stderr_bytes.ends_with("\xff" "END"));
    std::string text = out->stdout_text();
    EXPECT_TRUE(text.starts_with("\xEF\xBF\xBD"));  // U+FFFD in the lossy form
    EXPECT_TRUE(text.ends_with("\xEF\xBF\xBD" "END"));
}

TEST(ProcessRunner, TimeoutKillsTheWholeGroup) {
    auto out = velkaro::platform::run_to_completion(Command(proc_child(), {"grandchild"}), within(500ms));
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->status.signal, SIGKILL);
    std::istringstream ids(out->stdout_bytes);
    pid_t child = 0, grandchild = 0;
    ids >> child >> grandchild;
    ASSERT_GT(grandchild, 0) << "output: " << out->stdout_bytes;
    EXPECT_TRUE(wait_gone(child));
    EXPECT_TRUE(wait_gone(grandchild));
}

TEST(ProcessRunner, TermThenKillEndsAChildThatIgnoresTerm) {
    auto child = velkaro::platform::spawn([] {
        Command c(proc_child(), {"ignore-term", "30"});
        c.stdout_mode = Stdio::Pipe;
        return c;
    }());
    ASSERT_TRUE(child.has_value()) << child.error().message;
    char buf[8];
    ASSERT_GT(read(child->stdout_pipe().get(), buf, sizeof buf), 0);  // handlers installed
    auto t0 = std::chrono::steady_clock::now();
    auto st = child->kill_group(KillPolicy{true, 300ms});
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_FALSE(child->signaller().signal_group(SIGTERM));  // reaped: never signals again
}

TEST(ProcessRunner, StartFailuresAreErrorsNamingTheProgram) {
    fs::path dir = velkaro::test::fresh_dir("proc_fail");
    fs::path not_exec = dir / "plain.txt";
    std::ofstream(not_exec) << "x";
    Command bad_dir(proc_child(), {"pwd"});
    bad_dir.working_dir = dir / "missing";
    Command bad_env(proc_child(), {"exit", "0"});
    bad_env.env = {{"A=B", "x"}};
    struct Case {
        const char* name;
        Command cmd;
        std::string expect;
    } cases[] = {
        {"bare name not on PATH", Command("velkaro-no-such-program"), "velkaro-no-such-program"},
        {"missing absolute path", Command((dir / "nope").string()), "No such file"},
        {"not executable", Command(not_exec.string()), "Permission denied"},
        {"missing working folder", bad_dir, "working folder"},
        {"NUL in an argument", Command(proc_child(), {std::string("a\0b", 3)}), "NUL"},
        {"bad variable name", bad_env, "environment"},
    };
    for (auto& c : cases) {
        auto child = velkaro::platform::spawn(c.cmd);
        ASSERT_FALSE(child.has_value()) << c.name;
        EXPECT_NE(child.error().message.find(c.expect), std::string::npos) << c.name << ": " << child.error().message;
    }
}

TEST(ProcessRunner, PathLookupSkipsRelativeAndEmptyEntries) {
    fs::path dir = velkaro::test::fresh_dir("proc_path");
    fs::create_directories(dir / "bin");
    fs::path tool = dir / "bin" / "velkaro-fake-tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::string abs = (dir / "bin").string();
    EXPECT_EQ(velkaro::platform::find_program_on_path("velkaro-fake-tool", ":bin:" + abs), tool);
    // From inside `dir`, "bin" would resolve, yet relative entries are never searched.
    auto cwd = fs::current_path();
    fs::current_path(dir);
    EXPECT_FALSE(velkaro::platform::find_program_on_path("velkaro-fake-tool", "bin::."));
    fs::current_path(cwd);
    EXPECT_FALSE(velkaro::platform::find_program_on_path("bin/velkaro-fake-tool", abs));
}

TEST(ProcessRunner, ChildrenInheritNoStrayDescriptors) {
    int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    auto out = velkaro::platform::run_to_completion(Command(proc_child(), {"fds"}), within(5s));
    close(leaky);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->stdout_bytes, "");
}

// An encoder asks for huge pages for its frames and would hold each rounded up to 2 MB
// pages; the program's children run without them, through the finishing guard too.
TEST(ProcessRunner, ChildrenRunWithoutTransparentHugePages) {
    for (const auto death : {Command::ParentDeath::Kill, Command::ParentDeath::Finish}) {
        Command cmd("/bin/sh", {"-c", "grep THP_enabled /proc/self/status"});
        cmd.on_parent_death = death;
        auto out = velkaro::platform::run_to_completion(cmd, within(10s));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->stdout_bytes, "THP_enabled:\t0\n") << "parent death " << static_cast<int>(death);
    }
}

TEST(ProcessRunner, ReturnsWhenAGrandchildKeepsThePipeOpen) {
    WaitOptions opt = within(10s);
    opt.drain_after_exit = 300ms;
    auto t0 = std::chrono::steady_clock::now();
    auto out = velkaro::platform::run_to_completion(Command(proc_child(), {"grandchild-holds-pipe"}), opt);
    ASSERT_TRUE(out.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(out->status.success());
    EXPECT_FALSE(out->timed_out);
    pid_t gc = 0;
    ASSERT_EQ(std::sscanf(out->stdout_bytes.c_str(), "gc %d", &gc), 1);
    kill(gc, SIGKILL);
}

TEST(ProcessRunner, StopTokenCancelsTheWait) {
    std::stop_source stop;
    WaitOptions opt = within(30s);
    opt.stop = stop.get_token();
    std::jthread trigger([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto out = velkaro::platform::run_to_completion(Command(proc_child(), {"sleep", "30"}), opt);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->cancelled);
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(out->status.success());
}

TEST(ProcessRunner, ChildHandleWaitsWritesAndReaps) {
    Command c(proc_child(), {"exit", "0"});
    c.stdin_mode = Stdio::Pipe;
    auto child = velkaro::platform::spawn(c);
    ASSERT_TRUE(child.has_value());
    auto st = child->wait_for(5s);
    ASSERT_TRUE(st.has_value() && st->has_value());
    // Writing to a child that is gone is an error, not a SIGPIPE that ends the program.
    auto w = child->write_stdin("q");
    EXPECT_FALSE(w.has_value());

    auto sleeper = velkaro::platform::spawn(Command(proc_child(), {"sleep", "30"}));
    ASSERT_TRUE(sleeper.has_value());
    auto running = sleeper->wait_for(50ms);
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    pid_t pid = sleeper->pid();
    sleeper->kill_group();
    EXPECT_TRUE(process_gone(pid));

    // A handle dropped without a wait leaves no zombie behind.
    pid_t dropped = 0;
    {
        auto quick = velkaro::platform::spawn(Command(proc_child(), {"exit", "0"}));
        ASSERT_TRUE(quick.has_value());
        dropped = quick->pid();
    }
    auto end = std::chrono::steady_clock::now() + 3s;
    while (fs::exists("/proc/" + std::to_string(dropped)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(dropped)));
}

TEST(ProcessRunner, LineReaderSplitsAtNewlinesAndCarriageReturns) {
    Command c(proc_child(), {"lines"});
    c.stderr_mode = Stdio::Pipe;
    auto child = velkaro::platform::spawn(c);
    ASSERT_TRUE(child.has_value());
    std::vector<std::string> lines;
    velkaro::platform::for_each_line(child->stderr_pipe().get(), [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"  frame=   1 fps=0.0", "frame=   2 fps=0.0", "Output #0, mp4",
                                               "failed once"}));
    child->wait_for(5s);
}

TEST(ProcessRunner, SurvivesInterruptingSignals) {
    // A signal every millisecond, with no automatic restart: every blocking call sees EINTR.
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    setitimer(ITIMER_REAL, &every_ms, nullptr);

    const std::size_t n = 2 * 1024 * 1024;
    auto out = velkaro::platform::run_to_completion(Command(proc_child(), {"flood", std::to_string(n)}), within(20s));
    WaitOptions feed = within(20s);
    feed.stdin_data = std::string(n, 'i');
    auto echoed = velkaro::platform::run_to_completion(Command(proc_child(), {"echo"}), feed);
    auto sleeper = velkaro::platform::spawn(Command(proc_child(), {"exit", "0"}));
    auto waited = sleeper ? sleeper->wait_for(5s) : velkaro::Result<std::optional<velkaro::platform::ExitStatus>>{};

    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->stdout_bytes.size(), 4 + n + 4);
    EXPECT_EQ(out->stderr_bytes.size(), 5 + n + 4);
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
    EXPECT_EQ(echoed->stdout_bytes.size(), n);
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(waited->has_value());
}

TEST(ProcessRunner, LeavesNoDescriptorsBehind) {
    auto open_fds = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    // Warm up the spawner thread and the logger, which keep their own descriptors.
    (void)velkaro::platform::run_to_completion(Command(proc_child(), {"exit", "0"}), within(5s));
    const std::size_t before = open_fds();
    for (int i = 0; i < 20; ++i) {
        (void)velkaro::platform::run_to_completion(Command(proc_child(), {"flood", "1000"}), within(5s));
        (void)velkaro::platform::run_to_completion(Command(proc_child(), {"sleep", "5"}), within(10ms));
        (void)velkaro::platform::spawn(Command("velkaro-no-such-program"));
        Command bad_dir(proc_child(), {"pwd"});
        bad_dir.stdout_mode = Stdio::Pipe;
        bad_dir.working_dir = "/nonexistent-velkaro-dir";
        (void)velkaro::platform::spawn(bad_dir);
        Command piped(proc_child(), {"exit", "0"});
        piped.stdin_mode = piped.stdout_mode = piped.stderr_mode = Stdio::Pipe;
        auto c = velkaro::platform::spawn(piped);
        ASSERT_TRUE(c.has_value());
    }
    EXPECT_EQ(open_fds(), before);
}

TEST(ProcessRunner, InheritedTerminalInputBecomesNull) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int tty = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    int saved = dup(0);
    dup2(tty, 0);
    auto child = velkaro::platform::spawn(Command(proc_child(), {"echo"}));  // reads stdin to its end
    dup2(saved, 0);
    close(saved);
    close(tty);
    ASSERT_TRUE(child.has_value());
    auto st = child->wait_for(3s);
    close(master);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(st->has_value()) << "the child waited on the terminal";
    if (!st->has_value()) child->kill_group();
}
