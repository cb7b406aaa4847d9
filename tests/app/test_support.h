// Small helpers shared by the app and kernel tests.
#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "config/path_rule.h"
#include "kernel/commands.h"
#include "platform/shell.h"
#include "support/log_capture.h"
#include "util/json.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::test {


// One IPC call whose reply can be awaited.
struct PendingCall {
    std::shared_ptr<std::promise<Result<Json>>> promise = std::make_shared<std::promise<Result<Json>>>();
    std::shared_future<Result<Json>> future = promise->get_future().share();

    platform::IpcCall make(std::string command, Json args = Json::object(), std::string window = "settings") {
        return platform::IpcCall{std::move(window), std::move(command), std::move(args),
                                 [p = promise](Result<Json> r) { p->set_value(std::move(r)); }};
    }
    bool ready(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
        return future.wait_for(wait) == std::future_status::ready;
    }
    Result<Json> get(std::chrono::seconds wait = std::chrono::seconds(10)) const {
        EXPECT_EQ(future.wait_for(wait), std::future_status::ready);
        return future.get();
    }
};

// Whether the X server for display number `n` is the process `pid`: the lock file names
// its owner. Two tests that start an Xvfb on the same free number race; the loser's
// server exits, but it may not have yet when the socket appears.
// Whether display number `n` is free for a test's own X server: no lock file, or one
// left by a server that is gone (killed servers leave their lock and socket behind;
// those are cleared here, as the server itself would).
inline bool x_display_free(int n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::exists(lock, ec)) return !std::filesystem::exists(sock, ec);
    std::ifstream in(lock);
    long owner = 0;
    if (!(in >> owner) || owner <= 0) return false;  // still being written
    if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) return false;
    std::filesystem::remove(lock, ec);
    std::filesystem::remove(sock, ec);
    return true;
}

inline bool owns_x_display(int n, long pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
        long owner = 0;
        if (lock >> owner) return owner == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Registers a module's commands the first time a test needs them.
template <auto Register>
void register_once() {
    static const bool done = (Register(), true);
    (void)done;
}

// Calls `command` through the dispatch as a page would and waits for the reply.
inline Result<Json> dispatch_call(std::string command, Json args) {
    PendingCall call;
    EXPECT_TRUE(app::invoke_dispatch(call.make(std::move(command), std::move(args))));
    return call.get();
}

// `dispatch_call` for the commands `Register` adds, registered the first time.
template <auto Register>
Result<Json> dispatch_registered(std::string command, Json args) {
    register_once<Register>();
    return dispatch_call(std::move(command), std::move(args));
}

// The error text of a result, or "<ok>".
inline std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().message; }

inline std::filesystem::path fresh_dir(const std::string& name) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    auto root = base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    auto dir = root / temp_file_name("app_" + name);
    std::filesystem::create_directories(dir);
    return dir;
}

// For a test's lifetime, `folder` counts as one the person chose in a dialog (the path
// rule lets pages read and write inside it); nothing else does.
struct ChosenFolder {
    explicit ChosenFolder(const std::filesystem::path& folder) {
        config::reset_path_rule();
        config::remember_chosen_folder(folder);
    }
    ~ChosenFolder() { config::reset_path_rule(); }
    ChosenFolder(const ChosenFolder&) = delete;
    ChosenFolder& operator=(const ChosenFolder&) = delete;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A chosen folder `dir` and a folder `away` outside the program's folders that holds the
// file `name` (both canonical), with the four paths out of `dir` the path rule refuses.
struct PathRuleFolders {
    std::filesystem::path dir, away;
    ChosenFolder chosen;
    std::string up;            // up out of `dir` to the file: "goes up a folder"
    std::string outside;       // the file itself: "is outside the folders"
    std::string through_link;  // through "out", a folder link to `away`
    std::string system_link;   // "passwd" with the file's extension, a link to /etc/passwd

    PathRuleFolders(const std::string& test, const std::string& name, std::string_view content)
        : dir(std::filesystem::canonical(fresh_dir(test))),
          away(std::filesystem::canonical(fresh_dir(test + "_away"))),
          chosen(dir),
          up((dir / ".." / away.filename() / name).string()),
          outside((away / name).string()),
          through_link((dir / "out" / name).string()),
          system_link((dir / ("passwd" + std::filesystem::path(name).extension().string())).string()) {
        spit(away / name, content);
        std::filesystem::create_directory_symlink(away, dir / "out");
        std::filesystem::create_symlink("/etc/passwd", system_link);
    }
};

}  // namespace velkaro::test
