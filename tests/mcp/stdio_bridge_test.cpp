// The standard-input bridge against real servers on 127.0.0.1: the MCP endpoint itself,
// a server answering errors, and a raw socket that cuts its chunked answer short; the
// offline answers and the watcher that announces the server's return.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <ext/stdio_filebuf.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "mcp/call_cancel.h"
#include "mcp/catalogue.h"
#include "mcp/endpoint.h"
#include "mcp/jsonrpc.h"
#include "mcp/stdio_bridge.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::unique_ptr<McpEndpoint> start_endpoint(int port = 0) {
    ToolHost host;
    host.dispatch = [](const std::string& name, const Json& args) -> Result<Json> {
        if (name == "echo") return args;
        return fail("unknown tool: {}", name);
    };
    auto e = std::make_unique<McpEndpoint>([host](const Json& m) { return handle_jsonrpc(m, host); });
    auto bound = e->start(port);
    EXPECT_TRUE(bound.has_value()) << bound.error().message;
    return e;
}

// A port nothing listens on (just released by an endpoint).
int free_port() {
    auto e = start_endpoint();
    const int port = e->port();
    e->stop();
    return port;
}

BridgeOptions options_for(int port) {
    BridgeOptions o;
    o.port = port;
    o.read_timeout = 20s;
    o.probe_interval = 100ms;
    return o;
}

TEST(StdioBridge, OfflineAnswers) {
    struct Case {
        Json message;
        std::string want_start;
    };
    const std::vector<Case> cases = {
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {{{"id", "a"}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-03-26"}}}},
         R"({"jsonrpc":"2.0","id":"a","result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"velkaro","version":"1.0.8"},"instructions":"Velkaro is not running)"},
        // One rule with the server: a version it does not speak is answered with its own.
        {{{"id", 2}, {"method", "initialize"}, {"params", {{"protocolVersion", "1999-01-01"}}}},
         R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-06-18",)"},
        {{{"id", 3}, {"method", "initialize"}}, R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-06-18",)"},
        {{{"id", 4}, {"method", "tools/list"}}, R"({"jsonrpc":"2.0","id":4,"result":{"tools":[]}})"},
        {{{"id", 5}, {"method", "tools/call"}}, R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"Velkaro 没有在运行)"},
        {{{"id", 7}, {"method", "resources/list"}}, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"Velkaro is not running)"},
    };
    for (const auto& c : cases) {
        auto answer = offline_answer(c.message);
        ASSERT_TRUE(answer.has_value()) << c.message.dump();
        EXPECT_TRUE(answer->dump().starts_with(c.want_start)) << answer->dump();
    }
    EXPECT_FALSE(offline_answer({{"id", nullptr}, {"method", "ping"}}).has_value());
    EXPECT_FALSE(offline_answer({{"method", "notifications/initialized"}}).has_value());
    EXPECT_FALSE(offline_answer(Json()).has_value());
    EXPECT_TRUE(offline_answer({{"id", 5}, {"method", "tools/call"}})->at("result").at("isError").get<bool>());
}

TEST(StdioBridge, RelaysToTheServerAndKeepsItsSession) {
    clear_sessions();
    auto server = start_endpoint();
    std::ostringstream out;
    {
        StdioBridge bridge(out, options_for(server->port()));
        bridge.handle_line("   \t ");
        bridge.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"cli"}}})");
        const auto session = bridge.session_id();
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->size(), 32u);
        bridge.handle_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        bridge.handle_line(R"(  {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"x":"ü"}}}  )");
        bridge.handle_line("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"x\":\"\xff\"}");
        bridge.handle_line("\xfe\xff");
        bridge.handle_line(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
        EXPECT_FALSE(bridge.watcher_running());
    }
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 4u) << out.str();
    EXPECT_TRUE(lines[0].starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}})"));
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"x\":\"ü\"}"}],"isError":false}})");
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":3,"error":{"code":-32700,"message":"parse error: the line is not valid UTF-8"}})");
    EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":4,"result":{}})");
    server->stop();
}

TEST(StdioBridge, ErrorStatusAndCutOffAnswers) {
    httplib::Server http;
    http.Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Mcp-Session-Id").empty()) res.set_header("MCP-SESSION-ID", "  AbC123  ");
        res.status = 500;
        res.set_content(std::string(150, 'a') + std::string(150, 'b'), "text/plain");
    });
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(5ms);
    std::ostringstream out;
    {
        StdioBridge bridge(out, options_for(port));
        bridge.handle_line(R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})");
        bridge.handle_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        EXPECT_EQ(bridge.session_id(), "AbC123");
    }
    http.stop();
    serving.join();
    EXPECT_EQ(out.str(), R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"Velkaro MCP HTTP 500: )" +
                             std::string(150, 'a') + std::string(50, 'b') + "\"}}\n");

    // A raw server that sends half of a chunked answer and hangs up.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread cutter([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"jsonrpc\":\"2.0\",\r\n";
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    });
    std::ostringstream cut_out;
    {
        StdioBridge bridge(cut_out, options_for(ntohs(addr.sin_port)));
        bridge.handle_line(R"({"jsonrpc":"2.0","id":"c","method":"tools/list"})");
    }
    cutter.join();
    ::close(listener);
    EXPECT_TRUE(cut_out.str().starts_with(R"({"jsonrpc":"2.0","id":"c","error":{"code":-32603,"message":"Velkaro MCP HTTP: no complete answer)"))
        << cut_out.str();
}

// The program started again since the bridge's session was opened: the server answers 404
// for the old id, and the bridge sends the message again without it.
TEST(StdioBridge, ASessionTheServerNoLongerKnowsIsDropped) {
    httplib::Server http;
    std::atomic<int> posts{0};
    http.Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
        ++posts;
        const auto session = req.get_header_value("Mcp-Session-Id");
        if (req.body.find("initialize") != std::string::npos) res.set_header("Mcp-Session-Id", "from-the-last-run");
        if (session == "from-the-last-run") {
            res.status = 404;
            return;
        }
        res.set_content(R"({"jsonrpc":"2.0","id":2,"result":{}})", "application/json");
    });
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(5ms);
    std::ostringstream out;
    {
        StdioBridge bridge(out, options_for(port));
        bridge.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
        ASSERT_EQ(bridge.session_id(), "from-the-last-run");
        posts = 0;
        bridge.handle_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
        EXPECT_EQ(posts.load(), 2) << "sent again without the session";
        EXPECT_FALSE(bridge.session_id().has_value());
    }
    http.stop();
    serving.join();
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 2u) << out.str();
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST(StdioBridge, WatcherAnnouncesTheServerOnceItIsBack) {
    const int port = free_port();
    std::ostringstream out;
    StdioBridge bridge(out, options_for(port));
    bridge.handle_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    bridge.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_TRUE(bridge.watcher_running());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(bridge.watcher_running());
    auto server = start_endpoint(port);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (bridge.watcher_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(bridge.watcher_running());
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 2u) << out.str();
    EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
    server->stop();
}

TEST(StdioBridge, RunEndsWithItsInput) {
    const int port = free_port();
    std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":null,\"method\":\"ping\"}\n");
    std::ostringstream out;
    const auto start = std::chrono::steady_clock::now();
    run_stdio_bridge(in, out, options_for(port));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // the waiting watcher does not hold it
    EXPECT_EQ(out.str(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
}

// A client's lines are relayed side by side where nothing orders them: a read is answered
// while a wait of the same client runs, and the client's cancel of the wait reaches the
// server at once and ends it.
TEST(StdioBridge, ACancelAndAReadAreNotHeldBehindAWait) {
    clear_sessions();
    ToolHost host;
    host.dispatch = [](const std::string& name, const Json&) -> Result<Json> {
        if (name == "ui_wait") return Json(pause_call(std::chrono::seconds(30)) ? "waited" : "cancelled");
        return Json(name);
    };
    McpEndpoint server([host](const Json& m) { return handle_jsonrpc(m, host); }, WrittenReply{}, [](const Json& m) {
        const ToolRow* row = find_tool_row(m.at("params").value("name", ""));
        return row && row->read_only;
    });
    ASSERT_TRUE(server.start(0).has_value());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    __gnu_cxx::stdio_filebuf<char> buf(fds[0], std::ios::in);
    std::istream in(&buf);
    std::ostringstream out;
    std::thread bridge([&] { run_stdio_bridge(in, out, options_for(server.port())); });
    auto say = [&](const std::string& line) { ASSERT_EQ(::write(fds[1], (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1)); };
    const auto t0 = std::chrono::steady_clock::now();
    say(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"cli"}}})");
    say(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"ui_wait","arguments":{"ms":30000}}})");
    std::this_thread::sleep_for(300ms);
    say(R"({"jsonrpc":"2.0","id":"r","method":"tools/call","params":{"name":"get_task_status","arguments":{}}})");
    std::this_thread::sleep_for(300ms);
    say(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w"}})");
    ::close(fds[1]);
    bridge.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the cancel waited behind the wait";
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 3u) << out.str();
    EXPECT_NE(lines[1].find(R"("id":"r")"), std::string::npos) << "the read waited for the wait: " << out.str();
    EXPECT_NE(lines[2].find(R"("id":"w")"), std::string::npos) << out.str();
    EXPECT_NE(lines[2].find("cancelled"), std::string::npos) << out.str();
    server.stop();
}

}  // namespace
}  // namespace velkaro::mcp
