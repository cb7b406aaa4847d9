// The asset origin's loopback proxy: its secret, the requests it answers with scoped
// files, and its address for the web engine.
#include "platform/gtk/asset_proxy.h"

#include <httplib.h>
#include <sys/random.h>

#include <array>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::platform {

namespace {

auto logger() { return log_for("shell"); }

// 128 random bits as hex, from the kernel's generator.
Result<std::string> draw_secret() {
    std::array<unsigned char, 16> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return fail_text("no random bytes for the asset origin's secret");
    std::string text;
    for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
    return text;
}

}  // namespace

struct AssetProxy::Impl {
    std::string origin;  // "http://asset.velkaro.localhost"
    std::string host;    // "asset.velkaro.localhost"
    std::string secret;
    std::string page_origin;  // "velkaro://localhost"
    AssetServer serve;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // The file part of a request for the asset origin ("/<encoded path>"), or nothing.
    std::optional<std::string> file_part(const httplib::Request& req) const {
        std::string_view target = req.target;
        const std::string absolute = origin + "/";
        if (target.starts_with(absolute)) {
            target.remove_prefix(origin.size());
        } else if (!(target.starts_with("/") && req.get_header_value("Host") == host)) {
            return std::nullopt;
        }
        target = target.substr(0, target.find_first_of("?#"));
        const std::string prefix = "/" + secret + "/";
        if (!target.starts_with(prefix)) return std::nullopt;
        return "/" + std::string(target.substr(prefix.size()));
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        auto part = file_part(req);
        if (!part) {
            // Not the asset origin, or not this run's secret: nothing is served.
            res.status = 403;
            res.set_content("only the program's asset origin is served here", "text/plain");
            return;
        }
        AssetResponse file;
        try {
            file = serve(*part);
        } catch (...) {
            file = AssetResponse{500, "text/plain", {}, describe_exception(std::current_exception())};
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        // Whatever a file holds, it never runs as a page.
        res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
        if (file.status != 200 || file.file.empty()) {
            logger()->warn("[Shell] asset refused: {}", file.error);
            res.status = file.status == 200 ? 404 : file.status;
            res.set_content(file.error, "text/plain");
            return;
        }
        if (file.page_readable && !page_origin.empty() && req.get_header_value("Origin") == page_origin) {
            res.set_header("Access-Control-Allow-Origin", page_origin);
            res.set_header("Vary", "Origin");
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(file.file, ec);
        auto in = std::make_shared<std::ifstream>(file.file, std::ios::binary);
        if (ec || !*in) {
            res.status = 404;
            res.set_content("cannot read the file", "text/plain");
            return;
        }
        res.set_content_provider(static_cast<std::size_t>(size), file.mime_type,
                                 [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::array<char, 64 * 1024> chunk{};
                                     in->clear();
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     const auto want = static_cast<std::streamsize>(std::min(length, chunk.size()));
                                     in->read(chunk.data(), want);
                                     const auto got = in->gcount();
                                     if (got <= 0) return false;
                                     return sink.write(chunk.data(), static_cast<std::size_t>(got));
                                 });
    }
};

Result<std::unique_ptr<AssetProxy>> AssetProxy::start(std::string origin, AssetServer serve, std::string page_origin) {
    auto impl = std::make_unique<Impl>();
    if (!origin.starts_with("http://")) return fail("the asset origin must be an http origin: {}", origin);
    auto secret = draw_secret();
    if (!secret) return std::unexpected(secret.error());
    impl->origin = std::move(origin);
    impl->host = impl->origin.substr(7);
    impl->secret = std::move(*secret);
    impl->serve = std::move(serve);
    impl->page_origin = std::move(page_origin);
    Impl* self = impl.get();
    impl->server.Get(".*", [self](const httplib::Request& req, httplib::Response& res) { self->answer(req, res); });
    auto refuse = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_content("only reading is allowed", "text/plain");
    };
    impl->server.Post(".*", refuse);
    impl->server.Put(".*", refuse);
    impl->server.Delete(".*", refuse);
    impl->server.Options(".*", refuse);
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) return fail_text("the asset origin cannot listen on the loopback interface");
    impl->thread = std::thread([self] { self->server.listen_after_bind(); });
    return std::unique_ptr<AssetProxy>(new AssetProxy(std::move(impl)));
}

AssetProxy::AssetProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AssetProxy::~AssetProxy() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string AssetProxy::proxy_uri() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

std::string AssetProxy::base() const { return impl_->origin + "/" + impl_->secret + "/"; }

}  // namespace velkaro::platform
