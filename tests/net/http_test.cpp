// The shared HTTP client against local servers on 127.0.0.1.
#include "net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_stub.h"
#include "support/later_cancel.h"

namespace velkaro::net {
namespace {

using namespace std::chrono_literals;
using test::StubServer;

TEST(HttpClient, VerifiesTlsAgainstSystemAndExtraCertificates) {
    StubServer server(/*tls=*/true);
    server.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("fine", "text/plain");
    });
    server.start();
    HttpRequest request;
    request.url = server.base() + "/ok";
    auto untrusted = http_send(request);
    ASSERT_FALSE(untrusted.has_value()) << "a self-signed server must not be trusted";
    request.extra_ca_file = test::test_certificate().cert.string();
    auto trusted = http_send(request);
    ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
    EXPECT_EQ(trusted->status, 200);
    EXPECT_EQ(trusted->body, "fine");
}

TEST(HttpClient, SendsHeadersBodyAndFormAndReadsReplyHeaders) {
    StubServer server;
    std::string seen_key, seen_body, seen_file, seen_field;
    server.http().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seen_key = req.get_header_value("xi-api-key");
        seen_body = req.body;
        if (req.has_file("file")) seen_file = req.get_file_value("file").content;
        if (req.has_file("purpose")) seen_field = req.get_file_value("purpose").content;
        res.set_header("X-Reply", "yes");
        res.status = 201;
    });
    server.start();
    HttpRequest request;
    request.method = "POST";
    request.url = server.base() + "/echo";
    request.headers = {{"xi-api-key", "k-123"}};
    request.body = R"({"a":1})";
    request.content_type = "application/json";
    auto reply = http_send(request);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->header("x-reply").value_or(""), "yes");
    EXPECT_EQ(seen_key, "k-123");
    EXPECT_EQ(seen_body, R"({"a":1})");

    request.body.clear();
    request.form = {{"file", std::string("\0\1bytes", 7), "a.wav", "audio/wav"}, {"purpose", "voice", "", ""}};
    reply = http_send(request);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(seen_file, std::string("\0\1bytes", 7));
    EXPECT_EQ(seen_field, "voice");
}

TEST(HttpClient, CancelAndIdleEndAStalledRead) {
    StubServer server;
    server.http().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write("x", 1);
                                     std::this_thread::sleep_for(50ms);
                                     return true;  // keeps the connection open, sends nothing more
                                 });
    });
    server.start();
    HttpRequest request;
    request.url = server.base() + "/stall";
    request.idle_timeout = 300ms;
    const auto t0 = std::chrono::steady_clock::now();
    auto idle = http_send(request);
    ASSERT_FALSE(idle);
    EXPECT_NE(idle.error().message.find("no data"), std::string::npos) << idle.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    request.idle_timeout = 0ms;
    test::LaterCancel later(200ms);
    request.cancel = &later.flag;
    auto cancelled = http_send(request);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "cancelled");
}

// A proxy named in the environment is not used for a server on this machine, so a
// plain-http request to it never leaves the machine.
TEST(HttpClient, ThisMachineIsReachedWithoutTheEnvironmentsProxy) {
    StubServer server, proxy;
    server.http().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "text/plain");
    });
    std::atomic<int> proxied{0};
    proxy.http().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++proxied;
        res.set_content("proxied", "text/plain");
    });
    server.start();
    proxy.start();
    // The environment as a person behind a proxy has it, put back afterwards.
    struct EnvVar {
        const char* name;
        std::optional<std::string> saved;
        EnvVar(const char* n, const char* value) : name(n) {
            if (const char* v = std::getenv(n)) saved = v;
            value ? ::setenv(n, value, 1) : ::unsetenv(n);
        }
        ~EnvVar() { saved ? ::setenv(name, saved->c_str(), 1) : ::unsetenv(name); }
    };
    const EnvVar http_proxy("http_proxy", proxy.base().c_str()), no_proxy("no_proxy", nullptr),
        upper_no_proxy("NO_PROXY", nullptr);
    HttpRequest request;
    std::vector<std::string> bodies;
    for (const auto& host : {"127.0.0.1", "localhost"}) {
        request.url = fmt::format("http://{}:{}/v1/models", host, server.port());
        auto reply = http_send(request);
        bodies.push_back(reply ? reply->body : reply.error().message);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"direct", "direct"}));
    EXPECT_EQ(proxied.load(), 0);
}

TEST(HttpClient, SecretsStayOutOfErrorTexts) {
    HttpRequest request;
    request.url = "http://127.0.0.1:1/v1?key=sk-SECRET42";
    request.secrets = {"sk-SECRET42"};
    request.headers = {{"Authorization", "Bearer sk-SECRET42"}};
    request.connect_timeout = 2000ms;
    auto reply = http_send(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message.find("SECRET42"), std::string::npos) << reply.error().message;
}

struct EncodeCase {
    const char* in;
    const char* out;
};
TEST(HttpClient, PercentEncodesOneSegment) {
    const EncodeCase cases[] = {{"21m00Tcm4TlvDq8ikWAM", "21m00Tcm4TlvDq8ikWAM"},
                                {"../v1/user", "..%2Fv1%2Fuser"},
                                {"a b?c=d&e#f", "a%20b%3Fc%3Dd%26e%23f"},
                                {"中", "%E4%B8%AD"}};
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(HttpClient, ParsesUrlsAndNamesTheirFile) {
    auto u = parse_url("https://dl.example.com/tts/qwen3-tts-hq-v1.zip?token=x");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "dl.example.com");
    EXPECT_EQ(url_file_name(*u), "qwen3-tts-hq-v1.zip");
    EXPECT_EQ(u->query, "token=x");
    EXPECT_FALSE(parse_url("not a url"));
    const std::pair<long, const char*> statuses[] = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {422, "422 Unprocessable Entity"},
        {505, "505 HTTP Version Not Supported"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [code, text] : statuses) EXPECT_EQ(status_text(code), text) << code;
}

}  // namespace
}  // namespace velkaro::net
