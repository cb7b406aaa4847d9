// The MCP endpoint on 127.0.0.1: sessions, the host and origin checks, request limits and
// the JSON-RPC replies over HTTP.
#include "mcp/endpoint.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <variant>

#include <httplib.h>
#include <fmt/format.h>

#include "config/content_policy.h"
#include "mcp/call_cancel.h"
#include "mcp/call_lanes.h"
#include "mcp/sessions.h"
#include "platform/thread_priority.h"
#include "util/log.h"
#include "util/siphash.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

spdlog::logger& mlog() {
    static const auto logger = log_for("mcp_server");
    return *logger;
}

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kEmptyType = "text/plain; charset=UTF-8";
constexpr std::size_t kClientNameChars = 60;

std::atomic<std::uint64_t> g_next_id{1};

// Per thread: the server thread and the threads of the tool calls each handle messages,
// and a tool body reads the client of the message it serves on the thread that runs it.
thread_local std::optional<std::string> g_current_client;

void set_current_client(std::optional<std::string> client) { g_current_client = std::move(client); }

// The key that tags this process's session ids, drawn once.
struct SessionKey {
    std::uint64_t k0 = 0, k1 = 0;
};

void fill_random(unsigned char* bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // The kernel's source is unavailable (not on any supported system); the OS
            // device behind random_device is the next best.
            std::random_device rd;
            for (std::size_t i = got; i < size; ++i) bytes[i] = static_cast<unsigned char>(rd());
            return;
        }
    }
}

const SessionKey& session_key() {
    static const SessionKey key = [] {
        std::array<unsigned char, 16> bytes{};
        fill_random(bytes.data(), bytes.size());
        SessionKey k;
        std::memcpy(&k.k0, bytes.data(), 8);
        std::memcpy(&k.k1, bytes.data() + 8, 8);
        return k;
    }();
    return key;
}

std::string session_tag(std::string_view nonce_hex) {
    return hex16(siphash13(nonce_hex, session_key().k0, session_key().k1));
}

std::string client_name_of(const Json& message) {
    const Json::json_pointer ptr("/params/clientInfo/name");
    if (!message.is_object() || !message.contains(ptr) || !message.at(ptr).is_string()) return {};
    const auto cps = utf8_code_points(trim_unicode_white(message.at(ptr).get_ref<const std::string&>()));
    const std::size_t n = std::min(cps.size(), kClientNameChars);
    return utf8_from_code_points(std::span<const char32_t>(cps.data(), n));
}

std::string client_version_of(const Json& message) {
    const Json::json_pointer ptr("/params/clientInfo/version");
    if (!message.is_object() || !message.contains(ptr) || !message.at(ptr).is_string()) return {};
    return message.at(ptr).get<std::string>();
}

std::string open_session(const Json& message) {
    const std::string name = client_name_of(message);
    std::string id = new_session_id();
    mcp_sessions().open(id, name);
    mlog().info("[MCP] initialize from client={} {} → session {}", name, client_version_of(message), id);
    return id;
}

std::optional<std::string> client_of_session(const std::string& id) { return mcp_sessions().client(id); }

HttpReply empty_reply(int status) { return HttpReply{status, {}, std::string(kEmptyType), std::nullopt}; }

// The reply value is written out later, off the server thread (finish_reply).
HttpReply json_reply(Json value) {
    HttpReply reply{200, {}, std::string(kJsonType), std::nullopt};
    reply.value = std::move(value);
    return reply;
}

void finish_reply(HttpReply& reply) {
    if (!reply.value) return;
    // Replies hold only what the reader accepted or the server built, so writing fails
    // only on a pathological tool value; that is answered as an internal error.
    auto text = dump_json(*reply.value);
    if (!text) {
        Json err = {{"jsonrpc", "2.0"}, {"id", nullptr},
                    {"error", {{"code", -32603}, {"message", "internal error: " + text.error().message}}}};
        text = err.dump();
    }
    reply.body = std::move(*text);
    reply.value.reset();
}

// "host", "host:port", "[v6]" or "[v6]:port" → the host part; nullopt when malformed.
std::optional<std::string> host_part(std::string_view authority) {
    if (authority.empty()) return std::nullopt;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const auto rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (rest.size() > 1 && !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::string(authority.substr(0, close + 1));
    }
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const auto port = authority.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        authority = authority.substr(0, colon);
    }
    return std::string(authority);
}

bool is_loopback_name(std::string_view host) {
    const std::string h = ascii_lower(host);
    return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

}  // namespace

std::string endpoint_url(int port) { return fmt::format("http://127.0.0.1:{}{}", port, kMcpPath); }

std::uint64_t next_mcp_id() { return g_next_id.fetch_add(1); }

std::string new_session_id() {
    std::uint64_t nonce = 0;
    fill_random(reinterpret_cast<unsigned char*>(&nonce), sizeof nonce);
    const std::string head = hex16(nonce);
    return head + session_tag(head);
}

bool is_issued_session_id(std::string_view id) {
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    return session_tag(id.substr(0, 16)) == id.substr(16);
}

std::optional<std::string> current_client() { return g_current_client; }

void clear_sessions() { mcp_sessions().clear(); }

bool is_loopback_host(std::string_view host) {
    host = trim_ascii(host);
    if (host.empty()) return true;
    const auto h = host_part(host);
    return h && is_loopback_name(*h);
}

bool is_program_origin(std::string_view origin, int port) {
    std::string lower = ascii_lower(trim_ascii(origin));
    if (lower.ends_with('/')) lower.pop_back();
    static constexpr std::array<std::string_view, 5> kShellOrigins = {
        "velkaro://localhost",           config::kIpcOriginHttp,   config::kIpcOriginHttps,
        config::kAssetOriginHttp,        config::kAssetOriginHttps,
    };
    if (std::find(kShellOrigins.begin(), kShellOrigins.end(), lower) != kShellOrigins.end()) return true;
    // The endpoint's own address: the scheme and port it serves, any loopback name.
    const std::string prefix = "http://";
    if (!lower.starts_with(prefix)) return false;  // "null", file:, extensions, https
    const std::string_view rest = std::string_view(lower).substr(prefix.size());
    if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || (rest.front() == '[' && colon < rest.find(']'))) return false;
    if (rest.substr(colon + 1) != std::to_string(port)) return false;
    const auto h = host_part(rest);
    return h && is_loopback_name(*h);
}

namespace {

// The checks and reading that need no server state, done on the library's thread.
std::variant<Json, HttpReply> read_mcp_body(std::string_view body) {
    if (!is_valid_utf8(body)) return empty_reply(400);
    auto parsed = parse_json(body, kRequestJsonLimits);
    if (!parsed) {
        Json err = {{"jsonrpc", "2.0"}, {"id", nullptr},
                    {"error", {{"code", -32700}, {"message", "parse error: " + parsed.error().message}}}};
        return json_reply(std::move(err));
    }
    return std::move(*parsed);
}

// Hears a notification (a message without an id) with the session it came in.
using NotificationHandler = std::function<void(const Json& message, const std::optional<std::string>& session)>;

// The messages of one request, in order (on the server thread, or the thread of a request
// with tool calls).
HttpReply process_mcp_messages(const Json& request, const std::optional<std::string>& session_header,
                               const MessageHandler& handler, const WrittenReply& written = {},
                               const NotificationHandler& notified = {}) {
    const Json* parsed = &request;
    std::vector<const Json*> messages;
    if (parsed->is_array()) {
        for (const auto& m : *parsed) messages.push_back(&m);
    } else {
        messages.push_back(&*parsed);
    }

    // A session id this process never issued (one from an earlier run of the program, or
    // made up) is answered 404, unless the request opens a new session itself.
    const auto opens_session = std::any_of(messages.begin(), messages.end(), [](const Json* m) {
        return m->is_object() && m->contains("method") && m->at("method") == "initialize";
    });
    if (session_header && !opens_session && !is_issued_session_id(*session_header)) return empty_reply(404);

    std::optional<std::string> created;
    std::vector<Json> replies;
    for (const Json* m : messages) {
        const Json& message = *m;
        std::string method;
        if (message.is_object()) {
            const auto it = message.find("method");
            if (it != message.end() && it->is_string()) method = it->get<std::string>();
        }
        if (method == "initialize") created = open_session(message);
        const std::optional<std::string>& session = created ? created : session_header;
        set_current_client(session ? client_of_session(*session) : std::nullopt);
        const bool has_id = message.is_object() && message.contains("id") && !message.at("id").is_null();
        if (has_id && written && messages.size() == 1 && !parsed->is_array()) {
            if (auto text = written(message)) {
                set_current_client(std::nullopt);
                HttpReply reply{200, std::move(*text), std::string(kJsonType), created};
                return reply;
            }
        }
        if (has_id) {
            replies.push_back(handler(message));
        } else {
            mlog().debug("[MCP] notification: {}", method);
            if (notified) notified(message, session);
        }
        set_current_client(std::nullopt);
    }

    HttpReply reply;
    if (replies.empty()) {
        reply = empty_reply(202);
    } else if (replies.size() == 1) {
        reply = json_reply(std::move(replies.front()));
    } else {
        Json arr = Json::array();
        for (auto& r : replies) arr.push_back(std::move(r));
        reply = json_reply(std::move(arr));
    }
    reply.session_id = created;
    return reply;
}

}  // namespace

HttpReply handle_mcp_post(std::string_view body, const std::optional<std::string>& session_header,
                          const MessageHandler& handler) {
    auto read = read_mcp_body(body);
    HttpReply reply = std::holds_alternative<HttpReply>(read)
                          ? std::move(std::get<HttpReply>(read))
                          : process_mcp_messages(std::get<Json>(read), session_header, handler);
    finish_reply(reply);
    return reply;
}


// ---- the server -------------------------------------------------------------------------

namespace {

bool is_tool_call(const Json& m) { return m.is_object() && m.contains("method") && m.at("method") == "tools/call"; }

// True when the request holds a tool call: it runs on a thread of the calls (CallLanes).
bool carries_tool_call(const Json& request) {
    if (!request.is_array()) return is_tool_call(request);
    return std::any_of(request.begin(), request.end(), is_tool_call);
}

bool opens_a_session(const Json& request) {
    auto opens = [](const Json& m) { return m.is_object() && m.contains("method") && m.at("method") == "initialize"; };
    if (!request.is_array()) return opens(request);
    return std::any_of(request.begin(), request.end(), opens);
}

// Each message of a request, in order.
template <typename Fn>
void each_message(const Json& request, Fn fn) {
    if (!request.is_array()) {
        fn(request);
        return;
    }
    for (const auto& m : request) fn(m);
}

std::string tool_name_of(const Json& m) {
    const Json::json_pointer ptr("/params/name");
    return m.contains(ptr) && m.at(ptr).is_string() ? m.at(ptr).get<std::string>() : std::string();
}

// A request whose client cancelled it before it ran: each of its calls is answered as
// cancelled, none runs.
HttpReply cancelled_reply(const Json& request, const std::string& why) {
    std::vector<Json> replies;
    each_message(request, [&](const Json& m) {
        if (m.is_object() && m.contains("id") && !m.at("id").is_null())
            replies.push_back(Json{{"jsonrpc", "2.0"}, {"id", m.at("id")},
                                   {"error", {{"code", -32800}, {"message", "cancelled before it ran: " + why}}}});
    });
    if (replies.empty()) return empty_reply(202);
    if (replies.size() == 1) return json_reply(std::move(replies.front()));
    return json_reply(Json(std::move(replies)));
}

// The socket of this process that holds the connection from 127.0.0.1:`peer_port` to our
// `port`, or -1. (The library hands its handlers no socket; the connection's own ports
// name it.)
int connection_socket(int port, int peer_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port)
            continue;
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || ntohs(peer.sin_port) != peer_port)
            continue;
        found = static_cast<int>(fd);
        break;
    }
    ::closedir(dir);
    return found;
}

// True once the peer of the connection `fd` has closed it (or it broke).
bool peer_gone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The client's reason as a short plain text (it goes into a log line in parentheses).
std::string plain_reason(const Json& message) {
    const Json::json_pointer ptr("/params/reason");
    if (!message.contains(ptr) || !message.at(ptr).is_string()) return {};
    std::string why = message.at(ptr).get<std::string>();
    if (!is_valid_utf8(why)) return {};
    std::replace_if(why.begin(), why.end(), [](char c) { return c == '(' || c == ')' || c == '\n' || c == '\r'; }, ' ');
    const auto cps = utf8_code_points(trim_unicode_white(why));
    return utf8_from_code_points(std::span<const char32_t>(cps.data(), std::min<std::size_t>(cps.size(), 120)));
}

// The connection threads: one per open connection, made when none is free, up to
// `max_threads`; connections beyond that wait for one. (The library's fixed pool let a
// few idle keep-alive connections hold every thread.) A thread left without a connection
// for a while ends, but for a few kept for the next ones.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t max_threads) : max_(max_threads) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        bool start = false;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(fn));
            start = idle_ < jobs_.size() && live_ < max_;
            if (start) ++live_;
        }
        if (start) {
            std::thread([this] { work(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
        ended_.wait(lock, [this] { return live_ == 0; });
    }

private:
    static constexpr std::size_t kSpare = 4;
    static constexpr std::chrono::seconds kIdleEnd{2};

    void work() {
        (void)platform::raise_current_thread_for_requests();
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got = cv_.wait_for(lock, kIdleEnd, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty() && (stopping_ || (!got && idle_ >= kSpare))) break;
            if (jobs_.empty()) continue;
            auto fn = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
        // The last touch of this object: a shutdown waiting for it may destroy it next.
        --live_;
        ended_.notify_all();
    }

    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> jobs_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

struct McpEndpoint::Impl {
    struct Job {
        Json request;
        std::optional<std::string> session;
        std::promise<HttpReply> reply;
        bool tool_call = false;
        std::shared_ptr<CallCancel> cancel = std::make_shared<CallCancel>();
        std::vector<std::string> keys;  // its calls in `in_flight`
    };

    MessageHandler handler;
    WrittenReply written;
    RunsAside runs_aside;
    httplib::Server server;
    std::thread listen_thread;
    std::thread serve_thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Job>> queue;
    bool stopping = false;
    CallLanes lanes;
    // The calls of sessions not yet answered, by session and JSON-RPC id: what a client's
    // notifications/cancelled names.
    std::mutex flight_mutex;
    std::unordered_map<std::string, std::weak_ptr<CallCancel>> in_flight;
    std::atomic<bool> running{false};
    // Set before the library is told to stop listening: its accept loop ending then is no
    // failure.
    std::atomic<bool> closing{false};
    std::function<void()> ended;
    socket_t listen_socket = INVALID_SOCKET;
    int port = 0;

    Impl(MessageHandler h, WrittenReply w, RunsAside a) : handler(std::move(h)), written(std::move(w)), runs_aside(std::move(a)) {}

    static std::string flight_key(const std::string& session, const Json& id) { return session + '\x1f' + id.dump(); }

    // Library thread: queue the request for the server thread; the job, or nothing once
    // stopping.
    std::shared_ptr<Job> submit(Json request, std::optional<std::string> session) {
        auto job = std::make_shared<Job>();
        job->tool_call = carries_tool_call(request);
        job->request = std::move(request);
        job->session = std::move(session);
        bool was_empty = false;
        {
            std::lock_guard lock(mutex);
            if (stopping) return nullptr;
            was_empty = queue.empty();
            queue.push_back(job);
        }
        // The server thread sleeps only on an empty queue: one wake-up per burst.
        if (was_empty) cv.notify_one();
        return job;
    }

    // Library thread: the reply to `job`. While a tool call runs, the connection is
    // watched: the client closing it cancels the call.
    std::optional<HttpReply> await(Job& job, std::future<HttpReply>& answer, int peer_port) {
        try {
            if (job.tool_call && answer.wait_for(std::chrono::milliseconds(150)) != std::future_status::ready) {
                int fd = connection_socket(port, peer_port);
                while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                    if (fd >= 0 && peer_gone(fd)) {
                        job.cancel->cancel("the client closed the connection");
                        fd = -1;
                    }
                }
            }
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;  // dropped at stop
        }
    }

    HttpReply answer(const Job& job) {
        try {
            return process_mcp_messages(job.request, job.session, handler, written,
                                        [this](const Json& m, const std::optional<std::string>& s) { notified(m, s); });
        } catch (const std::exception& e) {
            mlog().warn("[MCP] request failed: {}", e.what());
            return empty_reply(500);
        }
    }

    // notifications/cancelled: the call it names, of the session it comes in, is
    // cancelled. (Outside a session nothing tells whose call an id is: a closed
    // connection ends those.)
    void notified(const Json& message, const std::optional<std::string>& session) {
        if (!session || !message.is_object() || message.value("method", "") != "notifications/cancelled") return;
        const Json::json_pointer ptr("/params/requestId");
        if (!message.contains(ptr)) return;
        std::shared_ptr<CallCancel> call;
        {
            std::lock_guard lock(flight_mutex);
            const auto it = in_flight.find(flight_key(*session, message.at(ptr)));
            if (it != in_flight.end()) call = it->second.lock();
        }
        const std::string reason = plain_reason(message);
        if (call) call->cancel("cancelled by the client" + (reason.empty() ? std::string() : ": " + reason));
    }

    // Server thread: a request with tool calls goes to its session's lane (a call that
    // only reads or waits, or one outside a session, at once beside the others).
    void post_tool_job(const std::shared_ptr<Job>& job) {
        const std::string lane = job->session && !opens_a_session(job->request) ? *job->session : std::string();
        bool aside = true;
        each_message(job->request, [&](const Json& m) {
            if (!is_tool_call(m)) return;
            if (!runs_aside || !runs_aside(m)) aside = false;
            if (!lane.empty() && m.contains("id") && !m.at("id").is_null()) job->keys.push_back(flight_key(lane, m.at("id")));
        });
        if (lane.empty()) aside = true;
        {
            std::lock_guard lock(flight_mutex);
            for (const auto& key : job->keys) in_flight[key] = job->cancel;
        }
        CallLanes::Item item{[this, job, lane] { run_tool_job(*job, lane); },
                             [this, job] {
                                 forget_in_flight(*job);
                                 job->reply.set_value(empty_reply(503));
                             }};
        if (!lanes.post(lane, aside, std::move(item))) {
            forget_in_flight(*job);
            job->reply.set_value(empty_reply(503));
        }
    }

    void forget_in_flight(const Job& job) {
        std::lock_guard lock(flight_mutex);
        for (const auto& key : job.keys) {
            const auto it = in_flight.find(key);
            if (it != in_flight.end() && it->second.lock() == job.cancel) in_flight.erase(it);
        }
    }

    // A thread of the calls: the request's messages, the call's cancel current meanwhile.
    void run_tool_job(Job& job, const std::string& lane) {
        if (!lane.empty()) mcp_sessions().begin_call(lane);
        HttpReply reply;
        if (job.cancel->cancelled()) {
            reply = cancelled_reply(job.request, job.cancel->why());
        } else {
            CallScope scope(job.cancel.get());
            reply = answer(job);
        }
        if (const auto at = job.cancel->cancelled_at()) {
            const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *at);
            each_message(job.request, [&](const Json& m) {
                if (is_tool_call(m))
                    mlog().info("[MCP] tools/call {} ended {} ms after it was cancelled ({})", tool_name_of(m), late.count(),
                                job.cancel->why());
            });
        }
        if (!lane.empty()) mcp_sessions().end_call(lane);
        forget_in_flight(job);
        job.reply.set_value(std::move(reply));
    }

    // The server thread: requests in arrival order; the protocol's own messages answered
    // here, tool calls posted to their lanes.
    void serve() {
        std::deque<std::shared_ptr<Job>> batch;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping || !queue.empty(); });
                if (stopping) break;
                if (queue.empty()) continue;
                // Everything queued so far, taken in one lock hold, still answered in order.
                batch.swap(queue);
            }
            for (auto& job : batch) {
                if (job->tool_call) {
                    post_tool_job(job);
                    continue;
                }
                job->reply.set_value(answer(*job));
            }
            batch.clear();
        }
        std::deque<std::shared_ptr<Job>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(queue);
        }
        for (auto& job : left) job->reply.set_value(empty_reply(503));
    }

    // The calls still running are told the server stops (those that wait end early).
    void cancel_in_flight() {
        std::vector<std::shared_ptr<CallCancel>> calls;
        {
            std::lock_guard lock(flight_mutex);
            for (auto& [key, call] : in_flight)
                if (auto c = call.lock()) calls.push_back(std::move(c));
        }
        for (auto& c : calls) c->cancel("the MCP server stopped");
    }
};

namespace {

void send(httplib::Response& res, const HttpReply& reply) {
    res.status = reply.status;
    if (reply.session_id) res.set_header("Mcp-Session-Id", *reply.session_id);
    res.set_content(reply.body, std::string(reply.content_type));
}

std::optional<std::string> session_header_of(const httplib::Request& req) {
    // httplib keeps headers in a case-insensitive multimap in arrival order.
    const auto it = req.headers.find("Mcp-Session-Id");
    if (it == req.headers.end()) return std::nullopt;
    return std::string(trim_ascii(it->second));
}

}  // namespace

McpEndpoint::McpEndpoint(MessageHandler handler, WrittenReply written, RunsAside runs_aside)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(written), std::move(runs_aside))) {}

McpEndpoint::~McpEndpoint() { stop(); }

bool McpEndpoint::running() const { return impl_->running.load(); }
int McpEndpoint::port() const { return impl_->port; }

Result<int> McpEndpoint::start(int port, std::function<void()> ended) {
    if (impl_->running.load()) return impl_->port;
    impl_->ended = std::move(ended);
    impl_->closing = false;
    auto& srv = impl_->server;
    Impl* impl = impl_.get();
    srv.set_payload_max_length(kMaxRequestBytes);
    srv.set_tcp_nodelay(true);
    // Address reuse only: the library's default also sets SO_REUSEPORT, which would let a
    // second server (another instance, another program of this user) bind the same port
    // and take a share of the connections.
    srv.set_socket_options([impl](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl->listen_socket = sock;
    });
    srv.set_keep_alive_max_count(100000);
    // An idle keep-alive connection or a client that stops half-way through its request
    // lets go of its thread after a few seconds; new connections get threads of their own
    // meanwhile (up to kMaxConnections).
    srv.set_keep_alive_timeout(kKeepAliveSecs);
    srv.set_read_timeout(kReadTimeoutSecs, 0);
    srv.set_write_timeout(kReadTimeoutSecs, 0);
    srv.new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
    srv.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        // Web pages (Origin) and DNS-rebound names (Host) never reach the tools.
        const auto origin = req.headers.find("Origin");
        const bool bad_origin = origin != req.headers.end() && !is_program_origin(origin->second, impl->port);
        const auto host = req.headers.find("Host");
        const bool bad_host = host != req.headers.end() && !is_loopback_host(host->second);
        if (bad_origin || bad_host) {
            send(res, empty_reply(403));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "POST") {
            send(res, empty_reply(405));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The body is read here whatever type the request declares, up to the JSON limit: the
    // library would read a form (curl's default type) itself and refuse one past 8 KiB as
    // too large, and split a multipart body into parts no JSON-RPC message is made of.
    srv.Post(".*", [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
        std::string body;
        const bool read_whole =
            req.is_multipart_form_data()
                ? content([](const httplib::MultipartFormData&) { return true; },
                          [](const char*, std::size_t) { return true; })
                : content([&body](const char* data, std::size_t size) {
                      body.append(data, size);
                      return true;
                  });
        if (!read_whole) {
            // The library set the status (413 past the limit) when it gave up reading.
            if (res.status == -1) res.status = 400;
            return;
        }
        auto read = read_mcp_body(body);
        std::optional<HttpReply> reply;
        if (std::holds_alternative<HttpReply>(read)) {
            reply = std::move(std::get<HttpReply>(read));
        } else if (auto job = impl->submit(std::move(std::get<Json>(read)), session_header_of(req))) {
            auto answer = job->reply.get_future();
            reply = impl->await(*job, answer, req.remote_port);
        }
        if (reply) finish_reply(*reply);  // written out here, on the library's thread
        send(res, reply ? *reply : empty_reply(503));
    });

    int bound = -1;
    if (port == 0) {
        bound = srv.bind_to_any_port("127.0.0.1");
    } else if (srv.bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    if (bound <= 0) {
        const std::string why = std::strerror(errno);
        return fail("MCP server failed to bind 127.0.0.1:{}: {}", port, why);
    }
    impl_->port = bound;
    // The library listens with a queue of 5 connections: many clients connecting at once
    // would find it full. Listening again on the bound socket sets a longer queue.
    if (impl_->listen_socket != INVALID_SOCKET) ::listen(impl_->listen_socket, SOMAXCONN);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = false;
    }
    impl_->lanes.resume();
    impl_->running = true;
    // The endpoint's own threads (accept, connections, server, calls) each do little per
    // request: put ahead of ordinary work, a busy machine (an export's workers and
    // encoders, a build) does not queue the answers behind it. What they start runs at
    // the ordinary level again.
    impl_->serve_thread = std::thread([impl] {
        const auto priority = platform::raise_current_thread_for_requests();
        mlog().info("[MCP] request threads scheduling: {}", priority.how);
        impl->serve();
    });
    impl_->listen_thread = std::thread([impl] {
        (void)platform::raise_current_thread_for_requests();
        impl->server.listen_after_bind();
        if (impl->closing.load()) return;
        // The accept loop ended by itself: the listening socket failed.
        mlog().warn("[MCP] recv error, shutting down: the listening socket stopped accepting connections");
        if (impl->ended) impl->ended();
    });
    // The library's stop() only reaches a server that has entered its accept loop; wait for
    // that, so that a stop right after a start cannot leave the loop running.
    for (int i = 0; i < 2000 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mlog().info("[MCP] server listening on {}", endpoint_url(bound));
    return bound;
}

void McpEndpoint::stop_listening() {
    // The library closes its listening socket here; its accept loop ends soon after.
    if (impl_ && impl_->running.load()) {
        impl_->closing = true;
        impl_->server.stop();
    }
}

void McpEndpoint::stop() {
    if (!impl_ || !impl_->running.exchange(false)) return;
    impl_->closing = true;
    impl_->server.stop();  // no new connection from here on
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    if (impl_->serve_thread.joinable()) impl_->serve_thread.join();
    // The calls in hand are answered (those that wait end now); queued ones get 503.
    impl_->cancel_in_flight();
    impl_->lanes.stop();
    if (impl_->listen_thread.joinable()) impl_->listen_thread.join();
    mlog().info("[MCP] server stopped");
}

}  // namespace velkaro::mcp
