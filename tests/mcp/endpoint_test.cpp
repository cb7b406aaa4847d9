// The endpoint over real HTTP on 127.0.0.1: the raw transport cases, the Origin/Host
// refusals, the strict JSON reader's limits, sessions and the single server thread.
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/endpoint.h"
#include "mcp/jsonrpc.h"
#include "util/json.h"

namespace velkaro::mcp {
namespace {

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_sessions();
        ToolHost host;
        host.dispatch = [this](const std::string& name, const Json& args) -> Result<Json> {
            if (in_flight_.fetch_add(1) != 0) overlapped_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            in_flight_.fetch_sub(1);
            if (name == "whoami") {
                auto c = current_client();
                return c ? Json(*c) : Json(nullptr);
            }
            if (name == "echo") return args;
            return fail("unknown tool: {}", name);
        };
        endpoint_ = std::make_unique<McpEndpoint>([host](const Json& m) { return handle_jsonrpc(m, host); });
        auto port = endpoint_->start(0);
        ASSERT_TRUE(port.has_value()) << port.error().message;
        port_ = *port;
    }
    void TearDown() override { endpoint_->stop(); }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Result post(const std::string& body, httplib::Headers headers = {}, const std::string& path = "/mcp") {
        auto c = client();
        return c.Post(path.c_str(), headers, body, "application/json");
    }

    std::unique_ptr<McpEndpoint> endpoint_;
    int port_ = 0;
    std::atomic<int> in_flight_{0};
    std::atomic<bool> overlapped_{false};
};

TEST_F(EndpointTest, OtherMethodsGet405WithEmptyBody) {
    auto c = client();
    for (const std::string method : {"GET", "DELETE", "OPTIONS"}) {
        SCOPED_TRACE(method);
        auto res = method == "GET" ? c.Get("/mcp") : method == "DELETE" ? c.Delete("/mcp") : c.Options("/mcp");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
        EXPECT_TRUE(res->body.empty());
        EXPECT_FALSE(res->has_header("Allow"));
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
}

struct RawCase {
    const char* name;
    std::string body;
    int status;
    std::string reply;  // exact body; "" for an empty one; "*" when checked apart
};

TEST_F(EndpointTest, FiftyClientsConnectingAtOnceAreAllServed) {
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&, i] {
            auto c = client();
            auto r = c.Post("/mcp", R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})",
                            "application/json");
            if (r && r->status == 200) ++served;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(served.load(), 50);
}

TEST_F(EndpointTest, RawRequestsGetTheirReplies) {
    const std::vector<RawCase> cases = {
        {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {"empty batch", "[]", 202, ""},
        {"null id is a notification", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 202, ""},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {"batch of one is a bare object", R"([{"jsonrpc":"2.0","id":"a","method":"ping"}])", 200,
         R"({"jsonrpc":"2.0","id":"a","result":{}})"},
        {"batch of two", R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"id":1.5,"method":"ping"}])", 200,
         R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":1.5,"result":{}}])"},
        {"unknown method", R"({"jsonrpc":"2.0","id":2,"method":"Ping"})", 200,
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found: Ping"}})"},
        {"not UTF-8", std::string("{\"id\":1,\"method\":\"p\xff\"}"), 400, ""},
        {"broken JSON", "{", 200, "*"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto res = post(tc.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, tc.status);
        if (tc.reply != "*") EXPECT_EQ(res->body, tc.reply);
        EXPECT_FALSE(res->has_header("Mcp-Session-Id"));
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
        if (tc.status == 200) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        } else {
            EXPECT_TRUE(res->body.empty());
        }
    }
    auto res = post("{");
    ASSERT_TRUE(res);
    auto reply = Json::parse(res->body);
    EXPECT_TRUE(reply.at("id").is_null());
    EXPECT_EQ(reply.at("error").at("code"), -32700);
    EXPECT_TRUE(reply.at("error").at("message").get<std::string>().starts_with("parse error: "));
}

TEST_F(EndpointTest, DeepOrOversizedJsonIsRefusedByTheStrictReader) {
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    auto res = post(deep);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto reply = Json::parse(res->body);
    EXPECT_EQ(reply.at("error").at("code"), -32700);
    EXPECT_NE(reply.at("error").at("message").get<std::string>().find("512"), std::string::npos);

    // Within the nesting limit the same shape is read (as a notification batch).
    const std::string ok = "[" + std::string(400, '[') + std::string(400, ']') + "]";
    res = post(ok);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202);

    res = post(std::string(kMaxRequestBytes + 10, ' '));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
}

struct HeaderCase {
    const char* header;
    const char* value;
    int status;
};

TEST_F(EndpointTest, ForeignOriginOrHostIsRefused) {
    const std::vector<HeaderCase> cases = {
        {"Origin", "http://evil.example", 403},
        {"Origin", "https://evil.example:19827", 403},
        {"Origin", "null", 403},
        {"Origin", "http://127.0.0.1.evil.example", 403},
        {"Origin", "http://localhost@evil.example", 403},
        {"Origin", "chrome-extension://abc", 403},
        {"Origin", "http://localhost:5173", 200},
        {"Origin", "http://127.0.0.1:19827", 200},
        {"Origin", "https://[::1]:8080", 200},
        {"Origin", "HTTP://LOCALHOST", 200},
        {"Host", "evil.example:19827", 403},
        {"Host", "127.0.0.1.nip.io:19827", 403},
        {"Host", "localhost:abc", 403},
        {"Host", "localhost:19827", 200},
        {"Host", "127.0.0.1:19827", 200},
        {"Host", "[::1]:19827", 200},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.header) + ": " + tc.value);
        auto res = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{tc.header, tc.value}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, tc.status);
        if (tc.status == 403) EXPECT_TRUE(res->body.empty());
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
    // A refused page cannot use other methods either.
    auto c = client();
    auto res = c.Get("/mcp", {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
}

TEST_F(EndpointTest, InitializeOpensASessionThatLabelsLaterCalls) {
    const std::string body =
        R"([{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("clientInfo":{"name":"  )" + std::string(70, 'x') + R"(","version":"9"}}},)"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami"}}])";
    auto res = post(body, {}, "/any/path");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string sid = res->get_header_value("Mcp-Session-Id");
    ASSERT_EQ(sid.size(), 32u);
    EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto replies = Json::parse(res->body);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].at("result").at("protocolVersion"), "2025-06-18");
    const std::string cut = Json(std::string(60, 'x')).dump();
    EXPECT_EQ(replies[1].at("result").at("content")[0].at("text"), cut);

    // The header labels a later request; an unknown id is served without a client.
    const std::string call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"whoami"}})";
    res = post(call, {{"mcp-session-id", " " + sid + " "}});
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body).at("result").at("content")[0].at("text"), cut);
    EXPECT_FALSE(res->has_header("Mcp-Session-Id"));
    res = post(call, {{"Mcp-Session-Id", "deadbeef"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body).at("result").at("content")[0].at("text"), "null");

    // An initialize without an id still opens a session; the 202 carries it.
    res = post(R"({"jsonrpc":"2.0","method":"initialize","params":{}})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202);
    EXPECT_EQ(res->get_header_value("Mcp-Session-Id").size(), 32u);
    EXPECT_NE(res->get_header_value("Mcp-Session-Id"), sid);
}

TEST_F(EndpointTest, ConcurrentClientsAreServedOneAtATime) {
    constexpr int kClients = 12;
    constexpr int kCalls = 15;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port_);
            c.set_keep_alive(true);
            for (int k = 0; k < kCalls; ++k) {
                Json req = {{"jsonrpc", "2.0"}, {"id", k}, {"method", "tools/call"},
                            {"params", {{"name", "echo"}, {"arguments", {{"n", i * 1000 + k}}}}}};
                auto res = c.Post("/mcp", req.dump(), "application/json");
                if (!res || res->status != 200) continue;
                auto reply = Json::parse(res->body);
                const auto text = reply.at("result").at("content")[0].at("text").get<std::string>();
                if (reply.at("id") == k && Json::parse(text).at("n") == i * 1000 + k) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kClients * kCalls);
    EXPECT_FALSE(overlapped_.load());
}

TEST_F(EndpointTest, StopReleasesThePortForANewStart) {
    const int port = port_;
    endpoint_->stop();
    EXPECT_FALSE(endpoint_->running());
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1, 0);
    EXPECT_FALSE(c.Post("/mcp", "{}", "application/json"));

    McpEndpoint again([](const Json& m) { return handle_jsonrpc(m, {}); });
    auto bound = again.start(port);
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    McpEndpoint clash([](const Json& m) { return handle_jsonrpc(m, {}); });
    auto refused = clash.start(port);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("MCP server failed to bind 127.0.0.1:" + std::to_string(port) + ": "));
    again.stop();
}

}  // namespace
}  // namespace velkaro::mcp
