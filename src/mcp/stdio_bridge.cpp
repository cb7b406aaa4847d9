// The standard-input bridge: JSON-RPC lines relayed to the running program's endpoint, and
// the offline answers when it does not run.
#include "mcp/stdio_bridge.h"

#include <cerrno>
#include <deque>

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "director/rules/text_forms.h"
#include "mcp/catalogue.h"
#include "mcp/endpoint.h"
#include "mcp/jsonrpc.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

constexpr std::string_view kOfflineEn =
    "Velkaro is not running, or its MCP server is off. Open Velkaro, turn on Settings → AI and agents → \"Agents (MCP "
    "server)\", then try again (no need to restart your AI client).";
constexpr std::string_view kOfflineZh =
    "Velkaro 没有在运行,或者没开「MCP 服务」。请先打开 Velkaro,在 设置 → AI 与智能体 里打开「智能体（MCP 服务器）」,"
    "然后再试一次(不用重启你的 AI 客户端)。";

// The request id of a message: its "id" unless absent or null.
std::optional<Json> request_id(const Json& message) {
    if (!message.is_object() || !message.contains("id") || message.at("id").is_null()) return std::nullopt;
    return message.at("id");
}

std::string method_of(const Json& message) {
    if (!message.is_object() || !message.contains("method") || !message.at("method").is_string()) return {};
    return message.at("method").get<std::string>();
}

Json error_reply(const Json& id, int code, std::string message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

}  // namespace

std::string_view offline_text_en() { return kOfflineEn; }
std::string_view offline_text_zh() { return kOfflineZh; }

std::optional<Json> offline_answer(const Json& message) {
    const auto id = request_id(message);
    if (!id) return std::nullopt;
    const std::string method = method_of(message);
    if (method == "ping") return jsonrpc_result(*id, Json::object());
    if (method == "initialize") {
        const Json params = message.contains("params") ? message.at("params") : Json::object();
        const Json asked = params.is_object() && params.contains("protocolVersion") ? params.at("protocolVersion")
                                                                                     : Json();
        // The same version rule as the server's own initialize.
        return jsonrpc_result(*id, Json{{"protocolVersion", negotiate_protocol_version(asked)},
                                        {"capabilities", {{"tools", {{"listChanged", true}}}}},
                                        {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
                                        {"instructions", std::string(kOfflineEn) + "\n" + std::string(kOfflineZh)}});
    }
    if (method == "tools/list") return jsonrpc_result(*id, Json{{"tools", Json::array()}});
    if (method == "tools/call") return jsonrpc_result(*id, text_tool_result(std::string(kOfflineZh) + "\n" + std::string(kOfflineEn), true));
    return error_reply(*id, -32000, std::string(kOfflineEn));
}

bool probe_mcp_server(int port, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return ok;
}

StdioBridge::StdioBridge(std::ostream& out, BridgeOptions options) : out_(out), options_(options) {}

StdioBridge::~StdioBridge() {
    {
        std::lock_guard lock(watcher_mutex_);
        stopping_ = true;
    }
    watcher_cv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

void StdioBridge::write_line(std::string_view text) {
    std::lock_guard lock(out_mutex_);
    out_ << trim_unicode_white(text) << '\n';
    out_.flush();
}

bool StdioBridge::watcher_running() {
    std::lock_guard lock(watcher_mutex_);
    return watcher_running_;
}

std::optional<std::string> StdioBridge::session_id() {
    std::lock_guard lock(session_mutex_);
    return session_;
}

void StdioBridge::start_watcher() {
    std::lock_guard lock(watcher_mutex_);
    if (watcher_running_ || stopping_) return;
    if (watcher_.joinable()) watcher_.join();  // the last one has written its notice and is ending
    watcher_running_ = true;
    watcher_ = std::thread([this] { watch(); });
}

void StdioBridge::watch() {
    std::unique_lock lock(watcher_mutex_);
    while (true) {
        if (watcher_cv_.wait_for(lock, options_.probe_interval, [this] { return stopping_; })) {
            watcher_running_ = false;
            return;
        }
        lock.unlock();
        const bool back = probe_mcp_server(options_.port, options_.probe_timeout);
        if (back) write_line(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
        lock.lock();
        if (back) {
            watcher_running_ = false;
            return;
        }
    }
}

void StdioBridge::handle_line(std::string_view raw) {
    const std::string_view line = trim_unicode_white(raw);
    if (line.empty()) return;
    if (!is_valid_utf8(line)) {
        // Not a message: answered when an id can still be read from it, the bridge goes on.
        const auto lossy = parse_json_value(decode_utf8_lossy(line));
        if (const auto id = lossy ? request_id(*lossy) : std::nullopt) {
            write_line(error_reply(*id, -32700, "parse error: the line is not valid UTF-8").dump());
        }
        return;
    }
    const Json message = parse_json_value(line).value_or(Json());
    const auto id = request_id(message);

    httplib::Client client("127.0.0.1", options_.port);
    const auto connect_us = std::chrono::duration_cast<std::chrono::microseconds>(options_.connect_timeout).count();
    client.set_connection_timeout(connect_us / 1000000, connect_us % 1000000);
    client.set_read_timeout(options_.read_timeout.count(), 0);
    client.set_keep_alive(false);
    auto post = [&] {
        httplib::Headers headers = {{"Accept", "application/json"}};
        if (auto session = session_id()) headers.emplace("Mcp-Session-Id", *session);
        return client.Post(std::string(kMcpPath).c_str(), headers, std::string(line), "application/json");
    };
    auto response = post();
    // 404: the server does not know the session (the program started again since it was
    // opened). The message goes again without it; the next initialize opens a new one.
    if (response && response->status == 404 && session_id()) {
        {
            std::lock_guard lock(session_mutex_);
            session_.reset();
        }
        response = post();
    }
    if (!response) {
        const auto error = response.error();
        if (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout ||
            error == httplib::Error::Write) {
            if (auto answer = offline_answer(message)) write_line(answer->dump());
        } else if (id) {
            // The request reached the server but no whole answer came back (cut off, or no
            // reply within the time-out): an error, never a part of an answer.
            write_line(error_reply(*id, -32603, fmt::format("Velkaro MCP HTTP: no complete answer ({})",
                                                            httplib::to_string(error)))
                           .dump());
        }
        // The server may be gone: the watcher tells the client when it is back.
        start_watcher();
        return;
    }
    if (const auto header = response->get_header_value("Mcp-Session-Id"); !header.empty()) {
        const std::string_view value = trim_unicode_white(header);
        if (!value.empty()) {
            std::lock_guard lock(session_mutex_);
            session_ = std::string(value);
        }
    }
    const std::string body = decode_utf8_lossy(response->body);
    if (response->status == 200) {
        if (trim_unicode_white(body).empty()) return;
        // A chunked answer cut short still arrives as a body: only a whole JSON text is
        // passed on, so the client never reads a part of an answer as the answer.
        if (parse_json_value(body, kRequestJsonLimits)) {
            write_line(body);
        } else if (id) {
            write_line(error_reply(*id, -32603, "Velkaro MCP HTTP: no complete answer (the reply is not whole JSON)")
                           .dump());
        }
        return;
    }
    if (response->status == 202) return;
    if (id) {
        write_line(error_reply(*id, -32603, fmt::format("Velkaro MCP HTTP {}: {}", response->status,
                                                        first_chars(body, 200)))
                       .dump());
    }
}

namespace {

// How a line is relayed: at once on a thread of its own (a call that only reads or waits,
// a ping, the tool list: nothing it does depends on what came before), in turn after the
// calls that change something (those keep their order, as the server keeps a session's),
// or on the reading thread (a notification, so that a cancel never waits behind the call
// it cancels; an initialize, whose session the lines after it are sent in).
enum class Relay { Now, Aside, InTurn };

Relay relay_of(std::string_view line) {
    const auto message = parse_json_value(trim_unicode_white(line));
    if (!message || !message->is_object()) return Relay::InTurn;
    if (!request_id(*message)) return Relay::Now;
    const std::string method = message->contains("method") && message->at("method").is_string() ? message->at("method").get<std::string>() : "";
    // What follows an initialize is sent in the session it opens.
    if (method == "initialize") return Relay::Now;
    if (method == "ping" || method == "tools/list") return Relay::Aside;
    if (method != "tools/call") return Relay::InTurn;
    const Json::json_pointer name("/params/name");
    const ToolRow* row = message->contains(name) && message->at(name).is_string() ? find_tool_row(message->at(name).get<std::string>()) : nullptr;
    return row && row->read_only ? Relay::Aside : Relay::InTurn;
}

}  // namespace

void run_stdio_bridge(std::istream& in, std::ostream& out, BridgeOptions options) {
    StdioBridge bridge(out, options);
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> in_turn;
    bool ended = false;
    // The calls that change something, one after another in the order they came.
    std::thread turns([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return ended || !in_turn.empty(); });
            if (in_turn.empty()) return;
            std::string line = std::move(in_turn.front());
            in_turn.pop_front();
            lock.unlock();
            bridge.handle_line(line);
            lock.lock();
        }
    });
    std::size_t aside = 0;  // lines relayed at once whose answer is still coming
    std::string line;
    while (std::getline(in, line)) {
        switch (relay_of(line)) {
            case Relay::Now: bridge.handle_line(line); break;
            case Relay::Aside: {
                {
                    std::lock_guard lock(mutex);
                    ++aside;
                }
                std::thread([&, line] {
                    bridge.handle_line(line);
                    std::lock_guard lock(mutex);
                    --aside;
                    cv.notify_all();
                }).detach();
                break;
            }
            case Relay::InTurn: {
                std::lock_guard lock(mutex);
                in_turn.push_back(line);
                cv.notify_one();
                break;
            }
        }
    }
    // The input ended: every line read is answered before the bridge ends.
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    cv.notify_all();
    turns.join();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return aside == 0; });
}

}  // namespace velkaro::mcp
