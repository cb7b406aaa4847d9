// The pages' HTTP fetch built-ins against local servers: the scope admits https addresses,
// and plain http only to this machine (a local model server), windows without the grant
// are refused, a request's head and body are
// read once, a stalled request is cancelled, and every call is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/builtin_commands.h"
#include "app/page_fetch.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "platform/headless_shell.h"
#include "support/http_stub.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace std::chrono_literals;

namespace {

// One page call and its answer.
struct PendingCall {
    std::shared_ptr<std::promise<Result<Json>>> promise = std::make_shared<std::promise<Result<Json>>>();
    std::shared_future<Result<Json>> future = promise->get_future().share();

    platform::IpcCall make(std::string command, Json args, std::string window) {
        return platform::IpcCall{std::move(window), std::move(command), std::move(args),
                                 [p = promise](Result<Json> r) { p->set_value(std::move(r)); }};
    }
    bool ready() const { return future.wait_for(0ms) == std::future_status::ready; }
    Result<Json> get(std::chrono::seconds wait) const {
        EXPECT_EQ(future.wait_for(wait), std::future_status::ready);
        return future.get();
    }
};

class PageFetch : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_dir("page_fetch");
        state = std::make_unique<AppState>(dir / "settings.json", dir, Json::object());
        install_app({&shell, state.get()});
        for (auto label : {"settings", "record-hud"}) {
            platform::WindowOptions o;
            o.label = label;
            ASSERT_TRUE(shell.create_window(o));
        }
        configure_page_fetch({test::test_certificate().cert.string(), 1u << 20});
        server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Seen", req.get_header_value("X-Ask"));
            res.set_content("got " + req.body, "text/plain");
        });
        server.http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            while (!release.load()) std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        server.start();
    }
    void TearDown() override {
        release = true;
        server.stop();
        configure_page_fetch({});
        install_app({});
    }

    Result<Json> call(const std::string& window, const std::string& command, Json args) {
        PendingCall pending;
        if (!route_page_call(pending.make(command, std::move(args), window))) return fail("Command {} not found", command);
        return pending.get(15s);
    }

    std::filesystem::path dir;
    platform::HeadlessShell shell;
    std::unique_ptr<AppState> state;
    test::StubServer server{true};
    std::atomic<bool> release{false};
};

TEST_F(PageFetch, AnHttpsRequestIsSentAndItsHeadAndBodyReadOnce) {
    auto rid = call("settings", "plugin:http|fetch",
                    Json{{"clientConfig",
                          {{"method", "POST"}, {"url", server.base() + "/echo"}, {"headers", Json::array({Json::array({"X-Ask", "yes"})})},
                           {"data", Json::array({104, 105})}}}});
    ASSERT_TRUE(rid) << rid.error().message;
    ASSERT_TRUE(rid->is_number_unsigned());
    auto head = call("settings", "plugin:http|fetch_send", Json{{"rid", *rid}});
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->at("status"), 200);
    EXPECT_EQ(head->at("statusText"), "OK");
    bool seen = false;
    for (const auto& h : head->at("headers")) seen = seen || (h[0] == "X-Seen" && h[1] == "yes");
    EXPECT_TRUE(seen) << head->dump();
    auto body = call("settings", "plugin:http|fetch_read_body", Json{{"rid", *rid}});
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, Json::array({'g', 'o', 't', ' ', 'h', 'i'}));
    EXPECT_EQ(page_fetches_kept(), 0u);
    auto again = call("settings", "plugin:http|fetch_read_body", Json{{"rid", *rid}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "no such request");
}

// A model server the person runs on this machine over plain http, as the model clients
// of the pages call it.
TEST_F(PageFetch, PlainHttpReachesAServerOnThisMachine) {
    test::StubServer local;
    local.http().Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("{\"seen\":\"" + req.get_header_value("Authorization") + "\"}", "application/json");
    });
    local.start();
    for (const auto& host : {"127.0.0.1", "localhost"}) {
        const std::string url = "http://" + std::string(host) + ":" + std::to_string(local.port()) + "/v1/chat/completions";
        auto rid = call("settings", "plugin:http|fetch",
                        Json{{"clientConfig",
                              {{"method", "POST"}, {"url", url}, {"headers", Json::array({Json::array({"Authorization", "Bearer k"})})},
                               {"data", "{}"}}}});
        ASSERT_TRUE(rid) << url << ": " << rid.error().message;
        auto head = call("settings", "plugin:http|fetch_send", Json{{"rid", *rid}});
        ASSERT_TRUE(head) << url << ": " << head.error().message;
        EXPECT_EQ(head->at("status"), 200) << url;
        auto body = call("settings", "plugin:http|fetch_read_body", Json{{"rid", *rid}});
        ASSERT_TRUE(body) << url;
        std::string text;
        for (const auto& b : *body) text.push_back(static_cast<char>(b.get<int>()));
        EXPECT_EQ(text, R"({"seen":"Bearer k"})") << url;
    }
    EXPECT_EQ(page_fetches_kept(), 0u);
}

TEST_F(PageFetch, OnlyHttpsOrThisMachineAndGrantedWindowsAreAdmitted) {
    struct Case {
        std::string window, url, refusal;
    };
    // Refused by the scope before any request is made: nothing is kept and no connection
    // is tried (192.0.2.1 is a documentation address that routes nowhere).
    const std::vector<Case> cases = {
        {"settings", "http://192.0.2.1/v1/chat/completions",
         "url not allowed on the configured scope: http://192.0.2.1/v1/chat/completions"},
        {"settings", "http://localhost.example.com/v1", "url not allowed on the configured scope: http://localhost.example.com/v1"},
        {"settings", "file:///etc/passwd", "url not allowed on the configured scope: file:///etc/passwd"},
        {"settings", "", "url not allowed on the configured scope: "},
        {"record-hud", server.base() + "/echo", "Command plugin:http|fetch not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto r = call(c.window, "plugin:http|fetch", Json{{"clientConfig", {{"url", c.url}}}});
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().message, c.refusal);
    }
    auto header = call("settings", "plugin:http|fetch",
                       Json{{"clientConfig", {{"url", server.base() + "/echo"}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}}}});
    ASSERT_FALSE(header);
    EXPECT_EQ(page_fetches_kept(), 0u);
}

TEST_F(PageFetch, AStalledRequestIsCancelledAndItsWaitingCallAnswered) {
    auto rid = call("settings", "plugin:http|fetch", Json{{"clientConfig", {{"url", server.base() + "/slow"}}}});
    ASSERT_TRUE(rid) << rid.error().message;
    PendingCall head;
    ASSERT_TRUE(route_page_call(head.make("plugin:http|fetch_send", Json{{"rid", *rid}}, "settings")));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(head.ready());
    ASSERT_TRUE(call("settings", "plugin:http|fetch_cancel", Json{{"rid", *rid}}));
    auto answered = head.get(10s);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message, "cancelled");
    ASSERT_TRUE(call("settings", "plugin:http|fetch_cancel_body", Json{{"rid", *rid}}));
    EXPECT_EQ(page_fetches_kept(), 0u);
}

}  // namespace
