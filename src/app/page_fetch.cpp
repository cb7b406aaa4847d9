// The pages' HTTP fetch built-ins through the program's HTTP client: scoped requests,
// their bodies and their lifetimes.
#include "app/page_fetch.h"

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "net/http.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::app {
namespace {

auto logger() { return log_for("shell"); }

struct Fetch {
    std::atomic<bool> cancel{false};
    std::shared_future<Result<net::HttpResponse>> done;
    std::string url;
};

std::mutex g_mu;
PageFetchOptions g_options;
std::map<std::uint64_t, std::shared_ptr<Fetch>> g_fetches;
std::uint64_t g_next_rid = 1;

// At most this many requests are kept at once: a page that never reads its bodies
// cannot pile them up.
constexpr std::size_t kMaxKept = 64;

std::shared_ptr<Fetch> find(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return nullptr;
    std::lock_guard lock(g_mu);
    auto found = g_fetches.find(it->get<std::uint64_t>());
    return found == g_fetches.end() ? nullptr : found->second;
}

void drop(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return;
    std::lock_guard lock(g_mu);
    g_fetches.erase(it->get<std::uint64_t>());
}

std::string text_or(const Json& obj, const char* key, std::string fallback = {}) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Headers as [[name, value], ...] or {name: value}.
Result<net::Headers> read_headers(const Json& config) {
    net::Headers headers;
    auto it = config.find("headers");
    if (it == config.end() || it->is_null()) return headers;
    auto add = [&](const Json& name, const Json& value) -> Result<void> {
        if (!name.is_string() || !value.is_string()) return fail_text("headers must be names and texts");
        const std::string n = name.get<std::string>(), v = value.get<std::string>();
        if (n.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
            return fail("header not allowed: {}", n);
        headers.emplace_back(n, v);
        return {};
    };
    if (it->is_array()) {
        for (const auto& pair : *it) {
            if (!pair.is_array() || pair.size() != 2) return fail_text("headers must be [name, value] pairs");
            if (auto ok = add(pair[0], pair[1]); !ok) return std::unexpected(ok.error());
        }
    } else if (it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            if (auto ok = add(Json(name), value); !ok) return std::unexpected(ok.error());
        }
    } else {
        return fail_text("headers must be a list or an object");
    }
    return headers;
}

// The body: a text, or a list of byte values.
Result<std::string> read_body(const Json& config) {
    auto it = config.find("data");
    if (it == config.end() || it->is_null()) return std::string();
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_array()) return fail_text("data must be a text or a list of bytes");
    std::string bytes;
    bytes.reserve(it->size());
    for (const auto& b : *it) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return fail_text("data must be a text or a list of bytes");
        bytes.push_back(static_cast<char>(b.get<std::int64_t>()));
    }
    return bytes;
}

void start_fetch(platform::IpcCall call, std::span<const config::GrantScope* const> scopes) {
    const Json config = call.args.contains("clientConfig") && call.args["clientConfig"].is_object()
                            ? call.args["clientConfig"]
                            : call.args;
    const std::string url = text_or(config, "url");
    if (auto allowed = config::check_fetch_url(scopes, url); !allowed) return call.reply(std::unexpected(allowed.error()));
    auto parsed = net::parse_url(url);
    if (!parsed || parsed->host.empty()) return call.reply(fail("url not allowed on the configured scope: {}", url));
    auto headers = read_headers(config);
    if (!headers) return call.reply(std::unexpected(headers.error()));
    auto body = read_body(config);
    if (!body) return call.reply(std::unexpected(body.error()));
    const std::string method = text_or(config, "method", "GET");
    if (method.empty() || method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
        return call.reply(fail("method not allowed: {}", method));

    auto fetch = std::make_shared<Fetch>();
    fetch->url = url;
    net::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = std::move(*headers);
    request.body = std::move(*body);
    // The page's own limit on the wait when it names one (the text model's time limit of
    // the settings), a little longer so that the page, which words it, is the one to stop;
    // else two minutes, half a minute without a byte.
    request.timeout = std::chrono::minutes(2);
    request.idle_timeout = std::chrono::seconds(30);
    if (auto t = config.find("timeout"); t != config.end() && t->is_number_integer() && t->get<std::int64_t>() > 0) {
        const auto limit = std::chrono::milliseconds(std::min<std::int64_t>(t->get<std::int64_t>(), 1'800'000));
        request.timeout = limit + std::chrono::seconds(5);
        request.idle_timeout = limit + std::chrono::seconds(5);
    }
    if (auto t = config.find("connectTimeout"); t != config.end() && t->is_number_integer() && t->get<std::int64_t>() > 0)
        request.connect_timeout = std::chrono::milliseconds(std::min<std::uint64_t>(t->get<std::uint64_t>(), 60000));
    std::uint64_t rid = 0;
    {
        std::lock_guard lock(g_mu);
        if (g_fetches.size() >= kMaxKept) return call.reply(fail_text("too many requests in flight: read or drop some first"));
        request.extra_ca_file = g_options.extra_ca_file;
        request.max_body = g_options.max_body;
        rid = g_next_rid++;
        g_fetches[rid] = fetch;
    }
    request.cancel = &fetch->cancel;
    auto promise = std::make_shared<std::promise<Result<net::HttpResponse>>>();
    fetch->done = promise->get_future().share();
    task_runtime().spawn_blocking([fetch, promise, request = std::move(request)] {
        auto response = net::http_send(request);
        if (!response) logger()->warn("[Fetch] {} failed: {}", fetch->url, response.error().message);
        promise->set_value(std::move(response));
    });
    call.reply(Json(rid));
}

// Waits for the request on the blocking pool, then answers with `shape` of its response.
void when_done(platform::IpcCall call, std::function<Json(const net::HttpResponse&)> shape) {
    auto fetch = find(call.args);
    if (!fetch) return call.reply(fail_text("no such request"));
    task_runtime().spawn_blocking([call = std::move(call), fetch, shape = std::move(shape)] {
        const auto& response = fetch->done.get();
        if (!response) return call.reply(std::unexpected(response.error()));
        call.reply(shape(*response));
    });
}

}  // namespace

void configure_page_fetch(PageFetchOptions options) {
    std::lock_guard lock(g_mu);
    g_options = std::move(options);
}

bool is_page_fetch_command(std::string_view command) {
    return command == "plugin:http|fetch" || command == "plugin:http|fetch_send" ||
           command == "plugin:http|fetch_read_body" || command == "plugin:http|fetch_cancel" ||
           command == "plugin:http|fetch_cancel_body";
}

void run_page_fetch(platform::IpcCall call, std::span<const config::GrantScope* const> scopes) {
    const std::string command = call.command;
    if (command == "plugin:http|fetch") return start_fetch(std::move(call), scopes);
    if (command == "plugin:http|fetch_send") {
        return when_done(std::move(call), [](const net::HttpResponse& r) {
            Json headers = Json::array();
            for (const auto& [name, value] : r.headers) headers.push_back(Json::array({name, value}));
            const std::string reason = net::status_text(r.status);
            const auto space = reason.find(' ');
            return Json{{"status", r.status},
                        {"statusText", space == std::string::npos ? std::string() : reason.substr(space + 1)},
                        {"headers", std::move(headers)}};
        });
    }
    if (command == "plugin:http|fetch_read_body") {
        Json args = call.args;
        return when_done(std::move(call), [args](const net::HttpResponse& r) {
            Json bytes = Json::array();
            for (unsigned char c : r.body) bytes.push_back(static_cast<unsigned>(c));
            drop(args);  // a body is read once
            return bytes;
        });
    }
    if (command == "plugin:http|fetch_cancel") {
        if (auto fetch = find(call.args)) fetch->cancel.store(true);
        return call.reply(Json(nullptr));
    }
    if (auto fetch = find(call.args)) fetch->cancel.store(true);
    drop(call.args);
    call.reply(Json(nullptr));
}

std::size_t page_fetches_kept() {
    std::lock_guard lock(g_mu);
    return g_fetches.size();
}

}  // namespace velkaro::app
