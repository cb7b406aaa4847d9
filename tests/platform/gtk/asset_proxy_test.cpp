// The asset origin's proxy on the loopback interface, reached as the web engine reaches
// it (an http proxy): it serves the asset origin's files under this run's secret, with
// ranges, and refuses other hosts, other secrets and writes.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>

#include "platform/gtk/asset_proxy.h"
#include "support/files.h"

namespace velkaro::platform {
namespace {

TEST(AssetProxy, ServesTheOriginsFilesUnderItsSecretAndNothingElse) {
    const auto dir = test::fresh_dir("asset_proxy");
    const auto file = dir / "clip.bin";
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
    std::ofstream(file, std::ios::binary) << bytes;
    std::vector<std::string> asked;
    auto proxy = AssetProxy::start("http://asset.example.localhost", [&](std::string_view path) {
        asked.emplace_back(path);
        if (path == "/%2Fgood") return AssetResponse{200, "video/mp4", file, {}};
        return AssetResponse{403, "text/plain", {}, "asset path not allowed"};
    });
    ASSERT_TRUE(proxy) << proxy.error().message;
    const std::string base = (*proxy)->base();
    ASSERT_TRUE(base.starts_with("http://asset.example.localhost/"));
    const std::string secret = base.substr(std::string("http://asset.example.localhost/").size());
    EXPECT_EQ(secret.size(), 33u);  // 32 hex digits and "/"

    const std::string uri = (*proxy)->proxy_uri();
    const int port = std::stoi(uri.substr(uri.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    // As a proxy is asked: the absolute address in the request line.
    auto get = [&](const std::string& target, httplib::Headers headers = {}) {
        return client.Get(target.c_str(), headers);
    };
    auto whole = get(base + "%2Fgood");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, bytes);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(whole->get_header_value("X-Content-Type-Options"), "nosniff");

    auto part = get(base + "%2Fgood", {{"Range", "bytes=1000-1099"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(1000, 100));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-1099/300000");

    struct Refused {
        std::string target;
        int status;
    };
    const std::vector<Refused> refused = {
        {base + "%2Fother", 403},                                              // the server's own refusal
        {"http://asset.example.localhost/0123/%2Fgood", 403},                   // another secret
        {"http://asset.example.localhost/%2Fgood", 403},                        // no secret
        {"http://elsewhere.example/" + secret + "%2Fgood", 403},                // another host
        {"http://asset.example.localhost.evil/" + secret + "%2Fgood", 403},     // a host that only begins alike
    };
    for (const auto& r : refused) {
        auto res = get(r.target);
        ASSERT_TRUE(res) << r.target;
        EXPECT_EQ(res->status, r.status) << r.target;
        EXPECT_NE(res->body, bytes) << r.target;
    }
    auto write = client.Post((base + "%2Fgood").c_str(), "x", "text/plain");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 405);
    // Only the good request and the server's own refusal reached the file server.
    EXPECT_EQ(asked, (std::vector<std::string>{"/%2Fgood", "/%2Fgood", "/%2Fother"}));
}

// A file the server marks readable by the pages (the preview's sound, which the page
// decodes itself) may be read by a fetch from the pages' origin only; any other file is
// only shown, and no other origin reads either.
TEST(AssetProxy, OnlyAReadableFileIsReadByThePagesOriginOnly) {
    const auto dir = test::fresh_dir("asset_proxy_cors");
    const auto file = dir / "piece.flac";
    std::ofstream(file, std::ios::binary) << "fLaC";
    auto proxy = AssetProxy::start(
        "http://asset.example.localhost",
        [&](std::string_view path) {
            AssetResponse r{200, "audio/flac", file, {}};
            r.page_readable = path == "/%2Fpiece";
            return r;
        },
        "velkaro://localhost");
    ASSERT_TRUE(proxy) << proxy.error().message;
    const std::string uri = (*proxy)->proxy_uri();
    httplib::Client client("127.0.0.1", std::stoi(uri.substr(uri.rfind(':') + 1)));
    struct Case {
        std::string file, origin, allowed;
    };
    const std::vector<Case> cases = {
        {"%2Fpiece", "velkaro://localhost", "velkaro://localhost"},
        {"%2Fpiece", "http://elsewhere.example", ""},
        {"%2Fpiece", "", ""},
        {"%2Frecording", "velkaro://localhost", ""},
    };
    for (const auto& c : cases) {
        httplib::Headers h;
        if (!c.origin.empty()) h.emplace("Origin", c.origin);
        auto res = client.Get(((*proxy)->base() + c.file).c_str(), h);
        ASSERT_TRUE(res) << c.file;
        EXPECT_EQ(res->status, 200) << c.file;
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowed) << c.file << " from " << c.origin;
    }
}

}  // namespace
}  // namespace velkaro::platform
