// The resumable download against a local server that breaks, ignores ranges, answers 416
// and stalls.
#include "net/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/files.h"
#include "support/http_stub.h"
#include "support/later_cancel.h"

namespace velkaro::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::StubServer;

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

struct FileServer {
    enum class Mode { Normal, BreakOnce, IgnoreRange, Stall };
    std::string data = random_bytes(300'000);
    std::atomic<Mode> mode{Mode::Normal};
    std::vector<std::string> ranges;  // the Range header of each request ("" when none)
    std::mutex m;
    StubServer server;

    FileServer() {
        server.http().Get("/b/bundle.zip", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string range = req.get_header_value("Range");
            // The handler answers ranges itself; the server must not slice its reply again.
            const_cast<httplib::Request&>(req).ranges.clear();
            {
                std::lock_guard lock(m);
                ranges.push_back(range);
            }
            std::size_t from = 0;
            if (!range.empty() && mode != Mode::IgnoreRange) {
                from = std::stoul(range.substr(6));
                if (from >= data.size()) {
                    res.status = 416;
                    res.set_header("Content-Range", fmt::format("bytes */{}", data.size()));
                    return;
                }
                res.status = 206;
                res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, data.size() - 1, data.size()));
            } else {
                res.status = 200;
            }
            const std::size_t len = data.size() - from;
            const Mode now = mode.exchange(mode == Mode::BreakOnce ? Mode::Normal : mode.load());
            res.set_content_provider(len, "application/zip",
                                     [this, from, len, now](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (now == Mode::BreakOnce && offset >= len / 2) return false;
                                         if (now == Mode::Stall && offset >= len / 3) {
                                             std::this_thread::sleep_for(50ms);
                                             return true;
                                         }
                                         const std::size_t n = std::min<std::size_t>(16384, len - offset);
                                         sink.write(data.data() + from + offset, n);
                                         return true;
                                     });
        });
        server.start();
    }
    std::string url() { return server.base() + "/b/bundle.zip"; }
    std::string sha() {
        const auto dir = test::fresh_dir("velkaro_sha");
        test::write(dir / "f", data);
        return *sha256_file(dir / "f");
    }
};

DownloadRequest make(FileServer& fs_, const fs::path& dir) {
    DownloadRequest r;
    r.url = fs_.url();
    r.final_path = dir / "bundle.zip";
    r.sha256 = fs_.sha();
    r.idle_timeout = 400ms;
    return r;
}

TEST(Download, BrokenTransferResumesWithRangeAndFinishes) {
    FileServer srv;
    const auto dir = test::fresh_dir("velkaro_dl");
    srv.mode = FileServer::Mode::BreakOnce;
    auto req = make(srv, dir);
    auto first = download_resumable(req);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().message.starts_with("download stream failed") ||
                first.error().message.starts_with("incomplete download"))
        << first.error().message;
    const auto part_size = fs::file_size(dir / "bundle.zip.part");
    EXPECT_GT(part_size, 0u);
    EXPECT_FALSE(fs::exists(dir / "bundle.zip"));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    req.progress_step = 50'000;
    req.on_progress = [&](std::uint64_t r, std::uint64_t t) { progress.emplace_back(r, t); };
    auto second = download_resumable(req);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(srv.ranges.back(), fmt::format("bytes={}-", part_size));
    EXPECT_EQ(second->total, srv.data.size());
    EXPECT_EQ(test::slurp(dir / "bundle.zip"), srv.data);
    EXPECT_FALSE(fs::exists(dir / "bundle.zip.part"));
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.front().first, part_size) << "received counts the resumed bytes";
    EXPECT_EQ(progress.front().second, srv.data.size());
}

TEST(Download, TwoHundredToARangeRestartsFromZero) {
    FileServer srv;
    const auto dir = test::fresh_dir("velkaro_dl");
    test::write(dir / "bundle.zip.part", "stale bytes of something else");
    srv.mode = FileServer::Mode::IgnoreRange;
    auto got = download_resumable(make(srv, dir));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(test::slurp(dir / "bundle.zip"), srv.data);
}

TEST(Download, CompletePartAnsweredWith416IsVerifiedAndFinished) {
    FileServer srv;
    const auto dir = test::fresh_dir("velkaro_dl");
    test::write(dir / "bundle.zip.part", srv.data);
    auto got = download_resumable(make(srv, dir));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(srv.ranges.back(), fmt::format("bytes={}-", srv.data.size()));
    EXPECT_EQ(test::slurp(dir / "bundle.zip"), srv.data);
}

TEST(Download, DigestMismatchIsRefusedAndThePartRemoved) {
    FileServer srv;
    const auto dir = test::fresh_dir("velkaro_dl");
    auto req = make(srv, dir);
    req.sha256 = std::string(64, '0');
    auto got = download_resumable(req);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("checksum mismatch")) << got.error().message;
    EXPECT_FALSE(fs::exists(dir / "bundle.zip"));
    EXPECT_FALSE(fs::exists(dir / "bundle.zip.part"));
}

TEST(Download, CancelKeepsThePartAndNoFinalFile) {
    FileServer srv;
    const auto dir = test::fresh_dir("velkaro_dl");
    srv.mode = FileServer::Mode::Stall;
    auto req = make(srv, dir);
    req.idle_timeout = 0ms;
    test::LaterCancel later(300ms);
    req.cancel = &later.flag;
    auto got = download_resumable(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "cancelled");
    EXPECT_FALSE(fs::exists(dir / "bundle.zip"));
    EXPECT_GT(fs::file_size(dir / "bundle.zip.part"), 0u);
}

TEST(Download, StalledServerEndsAfterTheIdleTimeout) {
    FileServer srv;
    const auto dir = test::fresh_dir("velkaro_dl");
    srv.mode = FileServer::Mode::Stall;
    const auto t0 = std::chrono::steady_clock::now();
    auto got = download_resumable(make(srv, dir));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("download stream failed")) << got.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Download, HttpErrorsNameTheStatus) {
    FileServer srv;
    const auto dir = test::fresh_dir("velkaro_dl");
    auto req = make(srv, dir);
    req.url = srv.server.base() + "/missing.zip";
    auto got = download_resumable(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "download failed: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(dir / "bundle.zip.part"));
}

TEST(Download, HostAllowList) {
    const std::vector<std::string> hosts = {"dl.velkaro.com"};
    std::string host;
    EXPECT_TRUE(host_allowed("https://dl.velkaro.com/a.zip", hosts, &host));
    EXPECT_FALSE(host_allowed("http://dl.velkaro.com/a.zip", hosts, &host));
    EXPECT_FALSE(host_allowed("https://dl.velkaro.com.evil.net/a.zip", hosts, &host));
    EXPECT_EQ(host, "dl.velkaro.com.evil.net");
    EXPECT_FALSE(host_allowed("https://user@evil.net/?dl.velkaro.com", hosts, &host));
}

}  // namespace
}  // namespace velkaro::net
