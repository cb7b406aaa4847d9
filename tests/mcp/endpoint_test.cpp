// The endpoint over real HTTP on 127.0.0.1: the raw transport cases, the Origin/Host
// refusals, the strict JSON reader's limits, sessions, the calls of sessions side by side,
// a client's cancel and the connection threads.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/call_cancel.h"
#include "mcp/endpoint.h"
#include "mcp/jsonrpc.h"
#include "support/loopback.h"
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
            if (name == "slow" || name == "peek") {
                {
                    std::lock_guard lock(order_mutex_);
                    started_.push_back(args.value("n", -1));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
                return args;
            }
            if (name == "pause") {
                // Waits as ui_wait does: its client's cancel ends it.
                ++pauses_;
                return Json(pause_call(std::chrono::seconds(30)) ? "paused" : "cancelled");
            }
            if (name == "stall") {
                // Waits as a forwarded call waits for an editor page that does not answer.
                (void)released_.wait_for(std::chrono::seconds(30));
                return Json("released");
            }
            return fail("unknown tool: {}", name);
        };
        // "peek" only reads: it runs beside its session's calls, not after them.
        endpoint_ = std::make_unique<McpEndpoint>([host](const Json& m) { return handle_jsonrpc(m, host); }, WrittenReply{},
                                                  [](const Json& m) { return m.at("params").value("name", Json()) == "peek"; });
        auto port = endpoint_->start(0);
        ASSERT_TRUE(port.has_value()) << port.error().message;
        port_ = *port;
    }
    void TearDown() override {
        release_stalled_call();
        endpoint_->stop();
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Result post(const std::string& body, httplib::Headers headers = {}, const std::string& path = "/mcp") {
        auto c = client();
        return c.Post(path.c_str(), headers, body, "application/json");
    }

    // Sends a stalled tool call on a thread of its own; its reply lands in `stalled_reply_`.
    std::thread send_stalled_call() {
        return std::thread([this] {
            auto c = client();
            c.set_read_timeout(30, 0);
            auto res = c.Post("/mcp", R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"stall"}})",
                              "application/json");
            if (res) stalled_status_ = res->status;
        });
    }
    void release_stalled_call() {
        if (!released_flag_.exchange(true)) release_.set_value();
    }
    // Milliseconds a ping takes on a fresh connection.
    long ping_ms(int* status) {
        const auto t0 = std::chrono::steady_clock::now();
        auto res = post(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
        *status = res ? res->status : 0;
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t0)
                                     .count());
    }

    std::unique_ptr<McpEndpoint> endpoint_;
    int port_ = 0;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::atomic<bool> released_flag_{false};
    std::atomic<int> stalled_status_{0};
    std::atomic<int> in_flight_{0};
    std::atomic<bool> overlapped_{false};
    std::mutex order_mutex_;
    std::vector<int> started_;
    std::atomic<int> pauses_{0};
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
        {"another JSON-RPC version", R"({"jsonrpc":"1.0","id":3,"method":"ping"})", 200,
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"invalid request: \"jsonrpc\" must be \"2.0\""}})"},
        {"a version that is no text", R"({"jsonrpc":2,"id":4,"method":"tools/call","params":{"name":"echo"}})", 200,
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"invalid request: \"jsonrpc\" must be \"2.0\""}})"},
        {"a tool name that is no text", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":42,"arguments":{}}})",
         200,
         R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"tools/call: \"name\" must be a string (got a number 42)."}],"isError":true}})"},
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

// The body is read as JSON with its limit whatever type the request declares (curl's
// default is a form): a padded ping is a ping, a body past the limit is too large.
TEST_F(EndpointTest, TheDeclaredContentTypeDoesNotChangeHowTheBodyIsRead) {
    const std::string padded = R"({"jsonrpc":"2.0","id":4,"method":"ping"})" + std::string(20000, ' ');
    struct Case {
        const char* type;
        std::string body;
        int status;
        const char* reply;  // the body expected, or nullptr
    };
    const std::vector<Case> cases = {
        {"application/x-www-form-urlencoded", padded, 200, R"({"jsonrpc":"2.0","id":4,"result":{}})"},
        {"text/plain", padded, 200, R"({"jsonrpc":"2.0","id":4,"result":{}})"},
        {"application/json", padded, 200, R"({"jsonrpc":"2.0","id":4,"result":{}})"},
        {"application/x-www-form-urlencoded", std::string(kMaxRequestBytes + 10, ' '), 413, nullptr},
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n", 200,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto cl = client();
        auto res = cl.Post("/mcp", c.body, c.type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.reply) EXPECT_EQ(res->body, c.reply);
    }
}

struct HeaderCase {
    const char* header;
    const char* value;
    int status;
};

TEST_F(EndpointTest, ForeignOriginOrHostIsRefused) {
    const std::string own_origin = "http://127.0.0.1:" + std::to_string(port_);
    const std::string own_localhost = "http://LOCALHOST:" + std::to_string(port_) + "/";
    const std::vector<HeaderCase> cases = {
        {"Origin", "http://evil.example", 403},
        {"Origin", "https://evil.example:19827", 403},
        {"Origin", "null", 403},
        {"Origin", "http://127.0.0.1.evil.example", 403},
        {"Origin", "http://localhost@evil.example", 403},
        {"Origin", "chrome-extension://abc", 403},
        // Another local web server's page is as foreign as any other site.
        {"Origin", "http://localhost:8080", 403},
        {"Origin", "http://localhost:5173", 403},
        {"Origin", "https://[::1]:8080", 403},
        {"Origin", "HTTP://LOCALHOST", 403},
        {"Origin", "http://127.0.0.1:19827", port_ == 19827 ? 200 : 403},
        // The program's own: its pages, the shell's origins, the endpoint's own address.
        {"Origin", "velkaro://localhost", 200},
        {"Origin", "http://asset.velkaro.localhost", 200},
        {"Origin", "https://ipc.velkaro.localhost", 200},
        {"Origin", own_origin.c_str(), 200},
        {"Origin", own_localhost.c_str(), 200},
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

    // The header labels a later request.
    const std::string call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"whoami"}})";
    res = post(call, {{"mcp-session-id", " " + sid + " "}});
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body).at("result").at("content")[0].at("text"), cut);
    EXPECT_FALSE(res->has_header("Mcp-Session-Id"));
    // An id this process never issued (made up, or from an earlier run of the program) is
    // answered 404 with an empty body, as the transport says; an initialize that carries
    // one opens a new session all the same.
    for (const std::string unknown : {std::string("deadbeef"), std::string(32, 'a'), sid.substr(0, 16) + std::string(16, '0')}) {
        SCOPED_TRACE(unknown);
        res = post(call, {{"Mcp-Session-Id", unknown}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_TRUE(res->body.empty());
    }
    res = post(R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{}})", {{"Mcp-Session-Id", "deadbeef"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(is_issued_session_id(res->get_header_value("Mcp-Session-Id")));

    // An initialize without an id still opens a session; the 202 carries it.
    res = post(R"({"jsonrpc":"2.0","method":"initialize","params":{}})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202);
    EXPECT_EQ(res->get_header_value("Mcp-Session-Id").size(), 32u);
    EXPECT_NE(res->get_header_value("Mcp-Session-Id"), sid);
}

// Calls outside a session run side by side: a dozen clients calling at once are all
// answered, each its own answer, with calls overlapping.
TEST_F(EndpointTest, CallsOfManyClientsRunSideBySide) {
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
    EXPECT_TRUE(overlapped_.load()) << "the clients' calls ran one at a time";
}

// One session's calls that change something run one at a time in the order they came,
// whatever connection each came on; a call that only reads runs beside them at once, and
// another session's calls never wait for them.
TEST_F(EndpointTest, ASessionsCallsKeepTheirOrderAndHoldUpNoOtherSession) {
    auto open = [&](const std::string& name) {
        auto res = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":")" + name + R"("}}})");
        return res ? res->get_header_value("Mcp-Session-Id") : std::string();
    };
    const std::string a = open("a"), b = open("b");
    ASSERT_EQ(a.size(), 32u);
    auto call = [&](const std::string& session, const std::string& tool, int n, int ms) {
        const Json req = {{"jsonrpc", "2.0"}, {"id", n}, {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", {{"n", n}, {"ms", ms}}}}}};
        const auto t0 = std::chrono::steady_clock::now();
        auto res = post(req.dump(), {{"Mcp-Session-Id", session}});
        EXPECT_TRUE(res && res->status == 200);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<std::thread> calls;
    calls.emplace_back([&] { call(a, "slow", 1, 3000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int n = 2; n <= 4; ++n) {
        calls.emplace_back([&, n] { call(a, "slow", n, 20); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Beside the session's calls: its own read, and another session's write.
    EXPECT_LT(call(a, "peek", 10, 0), 1500) << "a read waited for the session's writes";
    EXPECT_LT(call(b, "slow", 20, 0), 1500) << "session b waited for session a";
    for (auto& t : calls) t.join();
    std::vector<int> a_order;
    {
        std::lock_guard lock(order_mutex_);
        for (int n : started_)
            if (n < 10) a_order.push_back(n);
    }
    EXPECT_EQ(a_order, (std::vector<int>{1, 2, 3, 4}));
}

// A call that waits ends when its client cancels it (notifications/cancelled with its id,
// in its session) or closes the connection that waits for the answer; a call cancelled
// before its turn never runs.
TEST_F(EndpointTest, AClientsCancelEndsTheCallThatWaits) {
    auto res = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    ASSERT_TRUE(res);
    const std::string sid = res->get_header_value("Mcp-Session-Id");
    const httplib::Headers session = {{"Mcp-Session-Id", sid}};

    std::string answer;
    auto t0 = std::chrono::steady_clock::now();
    std::thread waiting([&] {
        auto r = post(R"({"jsonrpc":"2.0","id":"w1","method":"tools/call","params":{"name":"pause"}})", session);
        if (r) answer = r->body;
    });
    while (pauses_.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Another session's cancel of the same id, and a cancel outside any session, are not its.
    auto other = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    ASSERT_TRUE(other);
    post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w1"}})",
         {{"Mcp-Session-Id", other->get_header_value("Mcp-Session-Id")}});
    post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w1"}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(answer.empty()) << "cancelled by another client: " << answer;
    auto cancelled = post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w1","reason":"gave up"}})", session);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, 202);
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_NE(answer.find("cancelled"), std::string::npos) << answer;

    // The connection closed by its client (it gave up waiting after a second).
    t0 = std::chrono::steady_clock::now();
    std::thread closing([&] {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(1, 0);
        (void)c.Post("/mcp", session, R"({"jsonrpc":"2.0","id":"w2","method":"tools/call","params":{"name":"pause"}})",
                     "application/json");
    });
    closing.join();
    while (pauses_.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The session's lane is free again as soon as the pause has ended: a write of it runs.
    std::string after;
    std::thread next([&] {
        auto r = post(R"({"jsonrpc":"2.0","id":"n","method":"tools/call","params":{"name":"echo","arguments":{"k":1}}})", session);
        if (r) after = r->body;
    });
    next.join();
    EXPECT_NE(after.find("\\\"k\\\":1"), std::string::npos) << after;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6)) << "the closed connection did not end the pause";

    // Cancelled while it waits its turn behind a write of its session: answered, never run.
    std::thread first([&] { post(R"({"jsonrpc":"2.0","id":"s1","method":"tools/call","params":{"name":"slow","arguments":{"n":31,"ms":2000}}})", session); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string queued;
    std::thread second([&] {
        auto r = post(R"({"jsonrpc":"2.0","id":"s2","method":"tools/call","params":{"name":"slow","arguments":{"n":32}}})", session);
        if (r) queued = r->body;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s2"}})", session);
    first.join();
    second.join();
    EXPECT_NE(queued.find("cancelled before it ran"), std::string::npos) << queued;
    std::lock_guard lock(order_mutex_);
    EXPECT_EQ(std::count(started_.begin(), started_.end(), 32), 0) << "the cancelled call ran";
}

// The connection threads end with their connections: hundreds opened, each served, then
// closed, leave the process with about the threads it had.
TEST_F(EndpointTest, ConnectionThreadsEndWithTheirConnections) {
    auto threads = [] {
        std::error_code ec;
        return std::distance(std::filesystem::directory_iterator("/proc/self/task", ec), std::filesystem::directory_iterator());
    };
    const auto before = threads();
    std::vector<std::unique_ptr<httplib::Client>> held;
    for (int i = 0; i < 300; ++i) {
        held.push_back(std::make_unique<httplib::Client>("127.0.0.1", port_));
        held.back()->set_keep_alive(true);
        auto r = held.back()->Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
        ASSERT_TRUE(r && r->status == 200) << i;
    }
    EXPECT_GT(threads(), before + 200) << "the connections were not held each by a thread";
    held.clear();
    auto after = threads();
    for (int i = 0; i < 100 && after > before + 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = threads();
    }
    EXPECT_LE(after, before + 20);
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

// A tool call that waits (as a forwarded call waits for an editor page that never answers)
// holds up nothing else: the protocol's own messages are answered meanwhile, and so is a
// later tool call.
TEST_F(EndpointTest, AStalledToolCallDelaysNothingElse) {
    auto stalled = send_stalled_call();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // in hand
    for (int i = 0; i < 3; ++i) {
        int status = 0;
        const long ms = ping_ms(&status);
        EXPECT_EQ(status, 200);
        EXPECT_LT(ms, 1000) << "ping waited behind the stalled tool call";
    }
    auto list = post(R"({"jsonrpc":"2.0","id":"l","method":"initialize","params":{}})");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(stalled_status_.load(), 0) << "the stalled call is still in hand";

    const auto t0 = std::chrono::steady_clock::now();
    auto echo = post(R"({"jsonrpc":"2.0","id":"e","method":"tools/call","params":{"name":"echo","arguments":{}}})");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "a tool call waited behind the stalled one";
    EXPECT_EQ(stalled_status_.load(), 0);
    release_stalled_call();
    stalled.join();
    EXPECT_EQ(stalled_status_.load(), 200);
}

// Connections that send nothing (idle keep-alive) or stop half-way through a request each
// hold a connection thread of their own, never the one a new request needs.
TEST_F(EndpointTest, IdleAndHalfSentConnectionsDoNotStarveANewRequest) {
    // More than a few hundred: what one misbehaving local program holds open.
    std::vector<int> held;
    for (int i = 0; i < 250; ++i) held.push_back(test::connect_loopback(port_));
    const std::string half = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"";
    for (int i = 0; i < 100; ++i) {
        const int fd = test::connect_loopback(port_);
        if (fd >= 0) (void)!::write(fd, half.data(), half.size());
        held.push_back(fd);
    }
    ASSERT_EQ(std::count(held.begin(), held.end(), -1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all accepted by now
    int status = 0;
    const long ms = ping_ms(&status);
    EXPECT_EQ(status, 200);
    EXPECT_LT(ms, 1000) << "a new request waited behind idle connections";

    // A client that sends nothing is let go after the read time-out: the server closes.
    pollfd p{held.front(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, (kKeepAliveSecs + 3) * 1000), 1);
    char byte = 0;
    EXPECT_EQ(::read(held.front(), &byte, 1), 0) << "closed by the server";
    for (int fd : held) ::close(fd);
}

// A stop with a tool call in hand closes the port at once (nothing more connects), then
// answers the call in hand before its threads end.
TEST_F(EndpointTest, StopWithARequestInHandClosesThePortAtOnce) {
    auto stalled = send_stalled_call();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread stopper([this] { endpoint_->stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(endpoint_->running());
    EXPECT_EQ(test::connect_loopback(port_), -1) << "a stopped server still listens";
    release_stalled_call();
    stopper.join();
    stalled.join();
    EXPECT_EQ(stalled_status_.load(), 200) << "the request in hand is answered";
}

}  // namespace
}  // namespace velkaro::mcp
