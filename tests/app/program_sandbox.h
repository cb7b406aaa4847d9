// The real `velkaro` program in a temporary folder of its own (data, runtime, home and
// configuration folders), reached through `velkaro-page`.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/loopback.h"
#include "util/json.h"
#include "util/result.h"
#include "test_support.h"

namespace velkaro::test {

namespace fs = std::filesystem;

inline const fs::path kVelkaro = fs::path(VELKARO_BINARY_DIR) / "src/app/velkaro";
inline const fs::path kPage = fs::path(VELKARO_BINARY_DIR) / "src/tools/velkaro_page/velkaro-page";

struct Sandbox {
    fs::path root = test::fresh_dir("proc");
    fs::path data = root / "data";
    fs::path runtime = root / "run";
    std::optional<std::string> display;
    std::optional<std::string> shell = "headless";  // nullopt: the program chooses
    std::vector<std::pair<std::string, std::optional<std::string>>> extra_env;

    Sandbox() {
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        fs::create_directories(root / "home");
        fs::create_directories(root / "cfg");
    }
    // The folder goes with the test unless the test failed (then it is kept to look at).
    ~Sandbox() {
        if (::testing::Test::HasFailure()) return;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    fs::path app_dir() const { return data / "Velkaro"; }
    // The program's default recordings folder (the sandbox's home has no user-dirs file).
    fs::path recordings() const { return root / "home" / "Videos" / "Velkaro Recordings"; }
    fs::path log_file() const { return app_dir() / "velkaro.log"; }
    std::string log() const { return slurp(log_file()); }

    platform::Command command(const fs::path& program, std::vector<std::string> args) const {
        platform::Command c(program.string(), std::move(args));
        c.env = {{"XDG_DATA_HOME", data.string()},
                 {"XDG_RUNTIME_DIR", runtime.string()},
                 {"XDG_CONFIG_HOME", (root / "cfg").string()},
                 {"HOME", (root / "home").string()},
                 {"VELKARO_SHELL", shell},
                 {"DISPLAY", display}};  // no display unless a test brings its own
        c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
        c.working_dir = root;
        return c;
    }

    // Starts `program <args>` in the sandbox, both its outputs going to `outputs`.
    Result<platform::Child> spawn(const fs::path& program, std::vector<std::string> args, platform::Stdio outputs) const {
        auto cmd = command(program, std::move(args));
        cmd.stdout_mode = outputs;
        cmd.stderr_mode = outputs;
        return platform::spawn(cmd);
    }

    // Runs to the end and returns the output.
    platform::ProcessOutput run(const fs::path& program, std::vector<std::string> args,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        platform::WaitOptions w;
        w.timeout = timeout;
        auto out = platform::run_to_completion(command(program, std::move(args)), w);
        EXPECT_TRUE(out.has_value());
        return out ? *out : platform::ProcessOutput{};
    }

    // The page tool gives up on its own after 5 s; the wait for it allows a start of the
    // tool on a machine busy with a whole test run.
    platform::ProcessOutput page(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--timeout", "5"});
        return run(kPage, std::move(args), std::chrono::seconds(20));
    }

    // Calls `command` as the page of `window` does, with a call time-out of `timeout_s`:
    // the reply, or the refusal's text.
    Result<Json> call(const std::string& window, const std::string& command, const Json& args = Json::object(),
                      int timeout_s = 30) const {
        auto out = run(kPage, {"--timeout", std::to_string(timeout_s), "--window", window, "call", command, args.dump()},
                       std::chrono::seconds(timeout_s + 5));
        if (out.status.code != 0) return fail_text(out.stderr_text());
        return parse_json(out.stdout_text());
    }
    // Starts the program and waits until its pages can attach to `window`. The waits here
    // end as soon as what they wait for is there; their limits are for a machine busy with
    // a whole test run (a start there has taken several seconds).
    platform::Child start(std::vector<std::string> args, const std::string& window = "settings",
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        auto child = spawn(kVelkaro, std::move(args), platform::Stdio::Null);
        EXPECT_TRUE(child.has_value());
        wait_for_window(window, limit);
        return child ? std::move(*child) : platform::Child{};
    }

    // Starts an export of `video` with `args` as the editor's page does (the video it holds,
    // then the export) from the settings window: the page tool's output of the start.
    platform::ProcessOutput start_export(const fs::path& video, const Json& args) const {
        auto held = page({"call", "set_pending_export", Json{{"videoPath", video.string()}}.dump()});
        if (held.status.code != 0) return held;
        return page({"call", "zoom_export_selected", args.dump()});
    }

    // Starts `velkaro-page <args>` (a `listen`), both outputs piped, and returns once it says
    // on its error output that it listens (within `limit`), so that no event sent after
    // that can be missed. Its error pipe goes to `err`: kept open, the tool writes to it.
    platform::Child listen(std::vector<std::string> args, platform::UniqueFd& err,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        auto child = spawn(kPage, std::move(args), platform::Stdio::Pipe);
        EXPECT_TRUE(child.has_value());
        if (!child) return {};
        err = child->take_stderr();
        std::string said;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (said.find("listening") == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{err.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const auto n = ::read(err.get(), buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_NE(said.find("listening"), std::string::npos) << said;
        return std::move(*child);
    }

    bool wait_for_window(const std::string& window, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto out = page({"--window", window, "call", "get_daily_mode_status"});
            if (out.status.code == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "window " << window << " never became reachable";
        return false;
    }

    bool wait_for_log(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (log().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// True once nothing listens on 127.0.0.1:`port`, false if something still does after
// `limit`: the program of the test before may still be closing its servers.
inline bool loopback_port_free(int port, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!loopback_answers(port)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The program that listens on TCP `port`, as "name (pid N)", when /proc tells: found by
// the socket's inode in /proc/net/tcp and a process's open descriptors.
inline std::string port_holder(int port) {
    namespace fs = std::filesystem;
    std::string inode;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        char want[8];
        std::snprintf(want, sizeof want, ":%04X", port);
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, node;
            row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node;
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) inode = node;
        }
        if (!inode.empty()) break;
    }
    if (inode.empty()) return "";
    const std::string target = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fec;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fec)) {
            std::error_code lec;
            if (fs::read_symlink(fd.path(), lec).string() != target) continue;
            std::string name;
            std::ifstream(proc.path() / "comm") >> name;
            return name + " (pid " + pid + ")";
        }
    }
    return "";
}

// For a test that needs the MCP port: success once 127.0.0.1:19827 is free, else one line
// that names the port and, when /proc tells, the program holding it.
inline ::testing::AssertionResult mcp_port_free() {
    constexpr int kPort = 19827;
    if (loopback_port_free(kPort)) return ::testing::AssertionSuccess();
    const std::string holder = port_holder(kPort);
    return ::testing::AssertionFailure() << "port " << kPort << " (the MCP server's) is held by "
                                         << (holder.empty() ? std::string("another program") : holder)
                                         << ": this test needs it free; stop that program and run the test again";
}

}  // namespace velkaro::test
