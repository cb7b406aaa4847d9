// The real program in headless mode with a private set of folders (home, data, config,
// cache, runtime), driven through its page bridge with velkaro-page as the pages drive it.
// Test programs that use this are declared with velkaro_add_test(... BRIDGE ...), which
// defines VELKARO_APP_BIN and VELKARO_PAGE_BIN and builds both programs first.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "util/json.h"

namespace velkaro::test {

class ProgramBridge {
public:
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

    ProgramBridge() = default;
    ProgramBridge(const ProgramBridge&) = delete;
    ProgramBridge& operator=(const ProgramBridge&) = delete;
    ~ProgramBridge() { stop(); }

    // Makes the folders below `dir` and starts the program with `extra_env` added to its
    // environment; true once the page bridge's socket is there (up to 30 s).
    bool start(const std::filesystem::path& dir, const Env& extra_env = {}) {
        dir_ = dir;
        for (const char* sub : {"run", "home", "data", "config", "cache"}) std::filesystem::create_directories(dir / sub);
        ::chmod((dir / "run").c_str(), 0700);
        // A program killed before left its bridge's socket: the new one is waited for.
        std::error_code gone;
        std::filesystem::remove(socket(), gone);
        platform::Command c{VELKARO_APP_BIN};
        c.env = {{"VELKARO_SHELL", "headless"},           {"HOME", (dir / "home").string()},
                 {"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"XDG_CACHE_HOME", (dir / "cache").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}};
        c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
        c.stdin_mode = platform::Stdio::Null;
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        auto started = platform::spawn(c);
        if (!started) return false;
        app_ = std::move(*started);
        using namespace std::chrono_literals;
        for (int i = 0; i < 300 && !up(); ++i) std::this_thread::sleep_for(100ms);
        // The test's folder is the person's: chosen in the folder dialog, as the home page's
        // "Browse a folder" does, so its pages may use what lies in it (the path rule).
        return up() && choose_folder(dir);
    }

    // Answers the program's next dialog with `folder` and opens the folder dialog: from
    // then on the folder counts as one the person chose.
    bool choose_folder(const std::filesystem::path& folder) const {
        if (!page({"answer-dialog", folder.string()}).status.success()) return false;
        const Json chosen = call("select_folder", Json::object());
        return chosen.is_string();
    }

    // Ends the program (its whole process group), waiting up to 30 s before killing it.
    void stop() {
        if (!app_) return;
        app_->signal_group(SIGTERM);
        if (auto st = app_->wait_for(std::chrono::seconds(30)); !st || !*st) app_->kill_group();
        app_.reset();
    }

    // Sends `sig` to the program's process group and waits up to `wait` for it to end;
    // whether it ended. Either way the program is no longer this bridge's to stop.
    bool end_with(int sig, std::chrono::seconds wait) {
        if (!app_) return false;
        app_->signal_group(sig);
        auto st = app_->wait_for(wait);
        app_.reset();
        return st && *st;
    }

    bool running() const { return app_.has_value(); }
    bool up() const { return !dir_.empty() && std::filesystem::exists(socket()); }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path socket() const { return dir_ / "run" / "velkaro" / "pages.sock"; }
    std::filesystem::path data() const { return dir_ / "data" / "Velkaro"; }
    // The log lines of the program's runs so far.
    std::string log() const {
        std::ifstream in(data() / "velkaro.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // velkaro-page with the bridge's socket, the page `window` and a call time-out; the
    // run itself gets 30 s more. An empty output when velkaro-page could not be run.
    platform::ProcessOutput page(std::vector<std::string> args, const std::string& window = "settings",
                                 std::chrono::seconds timeout = std::chrono::seconds(120)) const {
        std::vector<std::string> a{"--socket", socket().string(), "--window", window, "--timeout",
                                   std::to_string(timeout.count())};
        a.insert(a.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
        platform::WaitOptions w;
        w.timeout = timeout + std::chrono::seconds(30);
        auto out = platform::run_to_completion(platform::Command{VELKARO_PAGE_BIN, a}, w);
        if (!out) {
            platform::ProcessOutput failed;
            failed.status.code = -1;
            failed.stderr_bytes = out.error().message;
            return failed;
        }
        return std::move(*out);
    }

    // Calls a command as a page does: its reply (null when it is not JSON), or
    // {"error": the refusal's text without its trailing line breaks}.
    Json call(const std::string& command, const Json& args, const std::string& window = "settings",
              std::chrono::seconds timeout = std::chrono::seconds(120)) const {
        auto out = page({"call", command, args.dump()}, window, timeout);
        if (!out.status.success()) {
            std::string text = out.stderr_text();
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return Json{{"error", text}};
        }
        auto reply = parse_json(out.stdout_text());
        return reply ? *reply : Json(nullptr);
    }

private:
    std::filesystem::path dir_;
    std::optional<platform::Child> app_;
};

}  // namespace velkaro::test
