// An agent that calls the program's tools through the official TypeScript MCP client (one
// session over HTTP on 127.0.0.1:19827), for journeys taken as an agent takes them.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "util/json.h"

namespace velkaro::test {

// Where scripts/test installs the MCP client packages.
inline std::filesystem::path npm_dir() {
    if (const char* dir = std::getenv("VELKARO_NPM_DIR"); dir && *dir) return dir;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/root") / ".cache/velkaro-npm";
}

inline bool sdk_client_installed() { return std::filesystem::exists(npm_dir() / "node_modules/@modelcontextprotocol/sdk/package.json"); }

class SdkAgent {
public:
    // Starts the client (it connects on the first call, so the program may still be starting).
    static std::optional<SdkAgent> start(const std::string& url = "http://127.0.0.1:19827/mcp") {
        const auto script = std::filesystem::path(VELKARO_SOURCE_DIR) / "tests/mcp/clients/sdk_relay.mjs";
        platform::Command c("node", {script.string(), npm_dir().string(), url});
        c.stdin_mode = platform::Stdio::Pipe;
        c.stdout_mode = platform::Stdio::Pipe;
        c.stderr_mode = platform::Stdio::Inherit;
        auto child = platform::spawn(c);
        if (!child) return std::nullopt;
        SdkAgent a;
        a.child_ = std::move(*child);
        return a;
    }
    SdkAgent(SdkAgent&&) = default;
    SdkAgent& operator=(SdkAgent&&) = default;
    ~SdkAgent() {
        if (!child_.valid()) return;
        child_.close_stdin();
        if (auto ended = child_.wait_for(std::chrono::seconds(5)); !ended || !*ended) child_.kill_group();
    }

    // Calls the tool `name` with `args`, waiting up to `timeout_s` for the answer:
    // {isError, text, data}, `data` the answer's text read as JSON (null when it is not).
    Json call(const std::string& name, const Json& args, int timeout_s) {
        const Json ask = {{"name", name}, {"arguments", args}, {"timeoutMs", timeout_s * 1000}};
        if (!child_.write_stdin(ask.dump() + "\n")) return none("the client has ended");
        auto line = read_line(std::chrono::seconds(timeout_s + 10));
        if (!line) return none("the client did not answer");
        auto answer = parse_json(*line);
        if (!answer || !answer->is_object()) return none(*line);
        const std::string text = answer->value("text", "");
        auto data = parse_json(text);
        return Json{{"isError", answer->value("isError", true)}, {"text", text}, {"data", data ? *data : Json()}};
    }

private:
    SdkAgent() = default;
    static Json none(const std::string& why) { return Json{{"isError", true}, {"text", "no answer (" + why + ")"}, {"data", nullptr}}; }

    std::optional<std::string> read_line(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{child_.stdout_pipe().get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    platform::Child child_;
    std::string buffered_;
};

}  // namespace velkaro::test
