// The broadcast feed: who may open the WebSocket (host, origin, token, client limit),
// the handshake and frames, the page files it serves, slow clients, and what the hook
// events become (keys held back in password fields).
#include <gtest/gtest.h>

#include <thread>

#include "overlays/feed/feed_server.h"
#include "overlays/feed/overlay_feed.h"
#include "overlays/feed/websocket.h"
#include "overlays/feed/ws_client.h"
#include "util/json.h"

using namespace velkaro;
using namespace velkaro::overlay_feed;
using namespace std::chrono_literals;

namespace {

const std::string kToken(64, 'a');

RequestHead head_of(const std::string& text) {
    auto h = parse_request_head(text);
    EXPECT_TRUE(h) << text;
    return h.value_or(RequestHead{});
}

TEST(FeedHandshake, RefusesForeignHostsOriginsAndTokens) {
    struct Case {
        const char* what;
        std::string host, origin, token;
        std::size_t clients;
        Refusal want;
    };
    const Case cases[] = {
        {"own page", "", "", kToken, 0, Refusal::None},
        {"localhost names", "localhost:9876", "http://localhost:9876", kToken, 7, Refusal::None},
        {"rebound name", "evil.example:9876", "", kToken, 0, Refusal::BadHost},
        {"other port", "127.0.0.1:9877", "", kToken, 0, Refusal::BadHost},
        {"no port", "127.0.0.1", "", kToken, 0, Refusal::BadHost},
        {"any address", "0.0.0.0:9876", "", kToken, 0, Refusal::BadHost},
        {"foreign page", "", "http://evil.example", kToken, 0, Refusal::BadOrigin},
        {"local page on another port", "", "http://127.0.0.1:8080", kToken, 0, Refusal::BadOrigin},
        {"https origin", "", "https://127.0.0.1:9876", kToken, 0, Refusal::BadOrigin},
        {"opaque origin", "", "null", kToken, 0, Refusal::BadOrigin},
        {"no origin", "", "-", kToken, 0, Refusal::BadOrigin},
        {"no token", "", "", "", 0, Refusal::BadToken},
        {"wrong token", "", "", std::string(64, 'b'), 0, Refusal::BadToken},
        {"token prefix", "", "", kToken.substr(0, 63), 0, Refusal::BadToken},
        {"token and more", "", "", kToken + "a", 0, Refusal::BadToken},
        {"ninth client", "", "", kToken, 8, Refusal::TooManyClients},
    };
    for (const auto& c : cases) {
        const auto head = head_of(test::WsClient::upgrade_request(9876, c.token, c.host, c.origin));
        EXPECT_EQ(check_feed_upgrade(head, 9876, kToken, c.clients, 8), c.want) << c.what;
    }
    // Requests that are not a version-13 upgrade at all.
    const std::string good = test::WsClient::upgrade_request(9876, kToken);
    auto without = [&](const std::string& line) {
        std::string r = good;
        r.erase(r.find(line), line.size() + 2);
        return r;
    };
    for (const std::string& r : {without("Upgrade: websocket"), without("Connection: Upgrade"),
                                 without("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="),
                                 std::string(good).replace(good.find("Version: 13"), 11, "Version: 8"),
                                 std::string(good).replace(0, 3, "POST")}) {
        EXPECT_EQ(check_feed_upgrade(head_of(r), 9876, kToken, 0, 8), Refusal::BadRequest) << r;
    }
    // An empty secret never matches, not even an empty token.
    EXPECT_EQ(check_feed_upgrade(head_of(test::WsClient::upgrade_request(9876, "")), 9876, "", 0, 8), Refusal::BadToken);
}

TEST(FeedHandshake, ReadsHeadsStrictly) {
    auto h = parse_request_head("GET /feed?a=1&token=x%2By+z HTTP/1.1\r\nHOST:  127.0.0.1:9876 \r\nConnection: keep-alive, Upgrade\r\n\r\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->path, "/feed");
    EXPECT_EQ(query_param(h->query, "token"), "x+y z");
    EXPECT_EQ(query_param(h->query, "tok"), std::nullopt);
    EXPECT_EQ(h->header("host"), "127.0.0.1:9876");
    EXPECT_TRUE(h->header_has_token("connection", "upgrade"));
    EXPECT_EQ(query_param("token=%zz", "token"), std::nullopt);
    EXPECT_EQ(query_param("token=%4", "token"), std::nullopt);
    for (const char* bad : {"GET /feed HTTP/1.1\r\n\r\n\r\n", "GET /feed HTTP/1.1\r\nNoColon\r\n\r\n",
                            "GET feed HTTP/1.1\r\n\r\n", "GET /feed HTTP/2\r\n\r\n", "GET /feed HTTP/1.1\nHost: x\r\n\r\n",
                            "GET /feed HTTP/1.1\r\nHost: a\x01b\r\n\r\n", "GET /feed HTTP/1.1\r\n"})
        EXPECT_FALSE(parse_request_head(bad)) << bad;
}

TEST(FeedFrames, HandshakeAndFramesFollowTheProtocol) {
    // The worked example of RFC 6455, section 1.3.
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    struct Len {
        std::size_t n;
        std::size_t header;
    };
    for (const Len l : {Len{0, 2}, Len{125, 2}, Len{126, 4}, Len{65535, 4}, Len{65536, 10}}) {
        const std::string f = encode_frame(Opcode::Text, std::string(l.n, 'x'));
        EXPECT_EQ(f.size(), l.n + l.header) << l.n;
        EXPECT_EQ(static_cast<std::uint8_t>(f[0]), 0x81);
        EXPECT_EQ(static_cast<std::uint8_t>(f[1]) & 0x80, 0) << "server frames are not masked";
    }
    // A masked client frame, read in two pieces.
    const std::string hello = "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58";  // "Hello", RFC 6455 5.7
    EXPECT_EQ(read_client_frame(hello.substr(0, 6), 4096).state, FrameRead::State::NeedMore);
    auto r = read_client_frame(hello + "rest", 4096);
    ASSERT_EQ(r.state, FrameRead::State::Frame);
    EXPECT_EQ(r.frame.payload, "Hello");
    EXPECT_EQ(r.used, hello.size());
    struct Bad {
        std::string bytes;
        std::uint16_t code;
    };
    for (const auto& b : {Bad{"\x81\x05Hello", 1002},                       // not masked
                          Bad{std::string("\xc1\x80\0\0\0\0", 6), 1002},      // reserved bit
                          Bad{std::string("\x83\x80\0\0\0\0", 6), 1002},      // unknown opcode
                          Bad{std::string("\x09\x80\0\0\0\0", 6), 1002},      // fragmented ping
                          Bad{std::string("\x89\xfe\0\x7e\0\0\0\0", 8), 1002},  // ping over 125 bytes
                          Bad{std::string("\x81\xfe\x10\x01\0\0\0\0", 8), 1009}}) {
        auto e = read_client_frame(b.bytes, 4096);
        EXPECT_EQ(e.state, FrameRead::State::Error);
        EXPECT_EQ(e.close_code, b.code);
    }
}

class LiveFeed : public ::testing::Test {
protected:
    void start(std::size_t max_queue = 64) {
        FeedServerOptions o;
        o.token = kToken;
        o.max_queue = max_queue;
        o.head_timeout_ms = 1500;
        o.page_file = [](std::string_view key) -> std::optional<std::pair<std::string, std::string>> {
            if (key == "/overlay/index.html") return std::pair{std::string("<p>overlay</p>"), std::string("text/html")};
            return std::nullopt;
        };
        o.hello = [] { return std::string(R"({"type":"hello"})"); };
        server = std::make_unique<FeedServer>(std::move(o));
        auto p = server->start(0);
        ASSERT_TRUE(p) << p.error().message;
        port = *p;
    }
    // A client connected and greeted.
    std::unique_ptr<test::WsClient> join() {
        auto c = std::make_unique<test::WsClient>();
        EXPECT_TRUE(c->connect_to(port));
        EXPECT_TRUE(c->send_raw(test::WsClient::upgrade_request(port, kToken)));
        auto head = c->read_head();
        EXPECT_TRUE(head && head->starts_with("HTTP/1.1 101 "));
        EXPECT_NE(head.value_or("").find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
        EXPECT_EQ(c->read_text(), R"({"type":"hello"})");
        return c;
    }
    bool wait_clients(std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (server->client_count() != n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        return server->client_count() == n;
    }
    std::string status_line(const std::string& request) {
        test::WsClient c;
        EXPECT_TRUE(c.connect_to(port));
        c.send_raw(request);
        auto head = c.read_head();
        return head ? head->substr(0, head->find("\r\n")) : "(no answer)";
    }
    std::unique_ptr<FeedServer> server;
    int port = 0;
};

TEST_F(LiveFeed, DeliversToAdmittedClientsOnlyAndCapsThem) {
    start();
    EXPECT_EQ(status_line(test::WsClient::upgrade_request(port, "wrong")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(test::WsClient::upgrade_request(port, kToken, "", "http://evil.example")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(test::WsClient::upgrade_request(port, kToken, "rebound.example:" + std::to_string(port))),
              "HTTP/1.1 403 Forbidden");
    std::vector<std::unique_ptr<test::WsClient>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(join());
    ASSERT_TRUE(wait_clients(8));
    EXPECT_EQ(status_line(test::WsClient::upgrade_request(port, kToken)), "HTTP/1.1 503 Service Unavailable");
    server->publish(R"({"type":"move","x":1,"y":2})", true);
    for (auto& c : clients) EXPECT_EQ(c->read_text(), R"({"type":"move","x":1,"y":2})");
    // A close from the client is answered and frees its place.
    clients.back()->send_frame(8, std::string("\x03\xe8", 2));
    auto answer = clients.back()->read_frame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->op, 8);
    EXPECT_TRUE(clients.back()->closed_by_server());
    ASSERT_TRUE(wait_clients(7));
    clients.back() = join();
    ASSERT_TRUE(wait_clients(8));
    // A client's ping is answered with its payload; an unmasked frame ends the connection.
    clients[0]->send_frame(9, "hi");
    auto pong = clients[0]->read_frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->op, 10);
    EXPECT_EQ(pong->payload, "hi");
    clients[1]->send_frame(1, "x", false);
    auto refusal = clients[1]->read_frame();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->op, 8);
    EXPECT_EQ(refusal->payload, std::string("\x03\xea", 2));  // 1002
    EXPECT_TRUE(clients[1]->closed_by_server());
}

TEST_F(LiveFeed, ServesThePageToItsOwnHostOnly) {
    start();
    test::WsClient c;
    ASSERT_TRUE(c.connect_to(port));
    c.send_raw("GET /overlay/?token=x HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    auto head = c.read_head();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->starts_with("HTTP/1.1 200 OK")) << *head;
    EXPECT_NE(head->find("Content-Security-Policy: default-src 'none'; script-src 'self';"), std::string::npos) << *head;
    EXPECT_NE(head->find("connect-src ws://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(c.read_rest(), "<p>overlay</p>");
    const std::string p = std::to_string(port);
    EXPECT_EQ(status_line("GET /overlay HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_line("GET /overlay/ HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line("GET /overlay/../index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line("POST /overlay/ HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(status_line("GET /overlay/ HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"),
              "HTTP/1.1 431 Request Header Fields Too Large");
    // A connection that never finishes its head is closed.
    test::WsClient idle;
    ASSERT_TRUE(idle.connect_to(port));
    idle.send_raw("GET /overlay/ HTTP/1.1\r\n");
    EXPECT_TRUE(idle.closed_by_server(10s));
}

TEST_F(LiveFeed, ASlowClientLosesOldMessagesWithoutHoldingUpOthers) {
    start(4);
    auto slow = join();
    auto quick = join();
    ASSERT_TRUE(wait_clients(2));
    // More than the socket buffers of both ends hold, so that the server's queue fills.
    const std::string filler(16000, 'k');
    for (int i = 0; i < 2500; ++i) {
        server->publish(R"({"type":"key","n":)" + std::to_string(i) + R"(,"f":")" + filler + "\"}");
        if (i % 50 == 0) {  // the quick client keeps up
            for (;;) {
                auto t = quick->read_text(5s);
                ASSERT_TRUE(t);
                if (t->find("\"n\":" + std::to_string(i) + ",") != std::string::npos) break;
            }
        }
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server->dropped() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_GT(server->dropped(), 0u) << "the slow client's queue was never trimmed";
    // The last message still reaches the slow client once it reads again: the queue kept the newest.
    server->publish(R"({"type":"key","n":"last"})");
    bool last = false;
    for (int i = 0; i < 10000 && !last; ++i) {
        auto t = slow->read_text(5s);
        if (!t) break;
        last = *t == R"({"type":"key","n":"last"})";
    }
    EXPECT_TRUE(last);
}

TEST_F(LiveFeed, ANewTokenClosesClientsOfTheOldOne) {
    start();
    auto c = join();
    server->set_token(std::string(64, 'c'));
    auto f = c->read_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->op, 8);
    EXPECT_TRUE(c->closed_by_server());
    EXPECT_EQ(status_line(test::WsClient::upgrade_request(port, kToken)), "HTTP/1.1 403 Forbidden");
    test::WsClient again;
    ASSERT_TRUE(again.connect_to(port));
    again.send_raw(test::WsClient::upgrade_request(port, std::string(64, 'c')));
    auto head = again.read_head();
    EXPECT_TRUE(head && head->starts_with("HTTP/1.1 101 "));
}

TEST(FeedMessages, HookEventsBecomeScreenPointsAndKeys) {
    struct Case {
        const char* event;
        const char* payload;
        const char* want;  // nullptr: no message
        bool coalesce;
    };
    const Case cases[] = {
        {"mouse-move", R"({"x":10,"y":20,"s":false,"c":true,"t":"default"})", R"({"type":"move","x":110,"y":220})", true},
        {"mouse-click", R"({"x":-5,"y":0})", R"({"button":"left","type":"click","x":95,"y":200})", false},
        {"mouse-click", R"({"x":1,"y":2,"button":"right"})", R"({"button":"right","type":"click","x":101,"y":202})", false},
        {"keydown", R"({"keycode":30,"modifiers":["Ctrl","Shift"]})", R"({"keycode":30,"modifiers":["Ctrl","Shift"],"type":"key"})", false},
        {"keydown", R"({"keycode":30})", R"({"keycode":30,"modifiers":[],"type":"key"})", false},
        {"keydown", R"({"modifiers":[]})", nullptr, false},
        {"mouse-move", R"({"x":"1","y":2})", nullptr, false},
        {"drag-end", R"({})", nullptr, false},
        {"escape-deactivate", "null", nullptr, false},
    };
    for (const auto& c : cases) {
        auto m = feed_message(c.event, Json::parse(c.payload), 100, 200);
        if (!c.want) {
            EXPECT_FALSE(m) << c.event << " " << c.payload;
            continue;
        }
        ASSERT_TRUE(m) << c.event << " " << c.payload;
        EXPECT_EQ(nlohmann::json::parse(m->text), nlohmann::json::parse(c.want)) << c.payload;
        EXPECT_EQ(m->coalesce, c.coalesce);
    }
}

TEST(FeedSettings, TokensAndAddress) {
    const std::string a = new_feed_token(), b = new_feed_token();
    EXPECT_TRUE(is_feed_token(a));
    EXPECT_NE(a, b);
    EXPECT_FALSE(is_feed_token(std::string(63, 'a')));
    EXPECT_FALSE(is_feed_token(std::string(64, 'A')));
    EXPECT_EQ(feed_page_url(9876, a), "http://127.0.0.1:9876/overlay/?token=" + a + "&offsetX=0&offsetY=0");
}

}  // namespace
