// The feed server: one Asio thread serving the overlay page and the WebSocket, its
// connections, request heads, frames and pings.
#include "overlays/feed/feed_server.h"

#include <fcntl.h>

#include <array>
#include <atomic>
#include <deque>
#include <set>
#include <thread>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "overlays/feed/feed_log.h"
#include "overlays/feed/websocket.h"
#include "util/log.h"

namespace velkaro::overlay_feed {
namespace {

using asio::ip::tcp;

// The largest frame a client may send (it has nothing to say but pings and a close).
constexpr std::size_t kMaxClientPayload = 4096;

struct Outgoing {
    std::string bytes;
    bool coalesce = false;
    bool droppable = false;
};

struct Conn {
    explicit Conn(asio::io_context& io) : sock(io), timer(io) {}
    tcp::socket sock;
    asio::steady_timer timer;
    std::array<char, 4096> buf{};
    std::string in;
    std::deque<Outgoing> out;
    bool writing = false;
    bool upgraded = false;
    bool closed = false;
    bool close_after_write = false;
    bool heard = true;  // any bytes since the last ping
    int missed_pings = 0;
};

using ConnPtr = std::shared_ptr<Conn>;

// Sockets must not outlive the server in a child program (a child holding the listening
// socket would keep the port taken, and accept connections nobody answers).
void close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string page_policy(int port) {
    return fmt::format("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                       "connect-src ws://127.0.0.1:{0} ws://localhost:{0}; base-uri 'none'; form-action 'none'",
                       port);
}

}  // namespace

struct FeedServer::Impl : std::enable_shared_from_this<FeedServer::Impl> {
    explicit Impl(FeedServerOptions o) : opt(std::move(o)), token(opt.token) {}

    FeedServerOptions opt;
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::set<ConnPtr> conns;    // every open connection (io thread only)
    std::set<ConnPtr> clients;  // the upgraded ones (io thread only)
    std::string token;          // io thread only once running
    std::atomic<std::size_t> n_clients{0};
    std::atomic<std::size_t> n_dropped{0};
    std::atomic<bool> is_running{false};
    int bound = 0;

    void accept() {
        auto c = std::make_shared<Conn>(io);
        acceptor.async_accept(c->sock, [self = shared_from_this(), c](const asio::error_code& ec) {
            if (ec) {
                if (ec != asio::error::operation_aborted && self->acceptor.is_open()) self->accept();
                return;
            }
            close_on_exec(c->sock.native_handle());
            self->conns.insert(c);
            self->start_conn(c);
            self->accept();
        });
    }

    void close(const ConnPtr& c) {
        if (c->closed) return;
        c->closed = true;
        asio::error_code ignored;
        c->sock.shutdown(tcp::socket::shutdown_both, ignored);
        c->sock.close(ignored);
        c->timer.cancel();
        conns.erase(c);
        clients.erase(c);
        n_clients.store(clients.size());
    }

    void start_conn(const ConnPtr& c) {
        c->timer.expires_after(std::chrono::milliseconds(opt.head_timeout_ms));
        c->timer.async_wait([self = shared_from_this(), c](const asio::error_code& ec) {
            if (!ec && !c->upgraded) self->close(c);
        });
        read_head(c);
    }

    void read_head(const ConnPtr& c) {
        c->sock.async_read_some(asio::buffer(c->buf), [self = shared_from_this(), c](const asio::error_code& ec, std::size_t n) {
            if (ec || c->closed) return self->close(c);
            c->in.append(c->buf.data(), n);
            const auto end = c->in.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c->in.size() > kMaxRequestHead) return self->reply_and_close(c, http_reply(431, "text/plain", "request head too large"));
                return self->read_head(c);
            }
            if (end + 4 > kMaxRequestHead) return self->reply_and_close(c, http_reply(431, "text/plain", "request head too large"));
            const std::string head_text = c->in.substr(0, end + 4);
            c->in.erase(0, end + 4);
            self->handle_head(c, head_text);
        });
    }

    void reply_and_close(const ConnPtr& c, std::string reply) {
        c->close_after_write = true;
        send(c, {std::move(reply), false, false});
    }

    void handle_head(const ConnPtr& c, const std::string& text) {
        auto head = parse_request_head(text);
        if (!head) return reply_and_close(c, http_reply(400, "text/plain", "bad request"));
        if (head->path == kFeedPath) {
            const Refusal r = check_feed_upgrade(*head, bound, token, clients.size(), opt.max_clients);
            if (r != Refusal::None) {
                logger()->info("[OverlayFeed] refused a connection: {}", refusal_text(r));
                return reply_and_close(c, http_reply(refusal_status(r), "text/plain", refusal_text(r)));
            }
            c->upgraded = true;
            c->timer.cancel();
            clients.insert(c);
            n_clients.store(clients.size());
            send(c, {upgrade_reply(*head->header("sec-websocket-key")), false, false});
            if (opt.hello) send(c, {encode_frame(Opcode::Text, opt.hello()), false, false});
            schedule_ping(c);
            return read_frames(c, true);
        }
        serve_file(c, *head);
    }

    void serve_file(const ConnPtr& c, const RequestHead& head) {
        const auto host = head.header("host");
        if (!host || !is_feed_host(*host, bound)) return reply_and_close(c, http_reply(403, "text/plain", "host not allowed"));
        if (head.method != "GET" && head.method != "HEAD")
            return reply_and_close(c, http_reply(405, "text/plain", "method not allowed", {{"Allow", "GET, HEAD"}}));
        std::string key;
        if (head.path == "/overlay" || head.path == "/overlay/") key = "/overlay/index.html";
        else if (head.path.starts_with("/overlay/") && head.path.find("..") == std::string::npos) key = head.path;
        auto file = key.empty() || !opt.page_file ? std::nullopt : opt.page_file(key);
        if (!file) return reply_and_close(c, http_reply(404, "text/plain", "not found"));
        std::vector<std::pair<std::string, std::string>> headers{{"Referrer-Policy", "no-referrer"}};
        if (key.ends_with(".html")) headers.emplace_back("Content-Security-Policy", page_policy(bound));
        std::string reply = http_reply(200, file->second, file->first, headers);
        if (head.method == "HEAD") reply.resize(reply.size() - file->first.size());
        reply_and_close(c, std::move(reply));
    }

    void read_frames(const ConnPtr& c, bool first) {
        if (c->closed || c->close_after_write) return;
        // Bytes that came with the head are frames already.
        if (first && !c->in.empty()) {
            if (!take_frames(c)) return;
        }
        c->sock.async_read_some(asio::buffer(c->buf), [self = shared_from_this(), c](const asio::error_code& ec, std::size_t n) {
            if (ec || c->closed) return self->close(c);
            c->heard = true;
            c->missed_pings = 0;
            c->in.append(c->buf.data(), n);
            if (self->take_frames(c)) self->read_frames(c, false);
        });
    }

    // Handles the whole frames at the front of the input; false once the connection ends.
    bool take_frames(const ConnPtr& c) {
        for (;;) {
            FrameRead r = read_client_frame(c->in, kMaxClientPayload);
            if (r.state == FrameRead::State::NeedMore) return true;
            if (r.state == FrameRead::State::Error) {
                reply_and_close(c, close_frame(r.close_code));
                return false;
            }
            c->in.erase(0, r.used);
            if (r.frame.op == Opcode::Ping) {
                send(c, {encode_frame(Opcode::Pong, r.frame.payload), false, false});
            } else if (r.frame.op == Opcode::Close) {
                reply_and_close(c, close_frame(1000));
                return false;
            }
            // Text, binary and pong frames carry nothing the feed needs.
        }
    }

    void schedule_ping(const ConnPtr& c) {
        c->timer.expires_after(std::chrono::milliseconds(opt.ping_interval_ms));
        c->timer.async_wait([self = shared_from_this(), c](const asio::error_code& ec) {
            if (ec || c->closed) return;
            if (!c->heard && ++c->missed_pings >= 2) return self->close(c);
            c->heard = false;
            self->send(c, {encode_frame(Opcode::Ping, {}), false, false});
            self->schedule_ping(c);
        });
    }

    void send(const ConnPtr& c, Outgoing msg) {
        if (c->closed || (c->close_after_write && msg.droppable)) return;
        const std::size_t in_flight = c->writing ? 1 : 0;
        if (msg.coalesce && c->out.size() > in_flight && c->out.back().coalesce) {
            c->out.back() = std::move(msg);
            return;
        }
        if (msg.droppable) {
            std::size_t waiting = c->out.size() - in_flight;
            while (waiting >= opt.max_queue) {
                auto it = std::find_if(c->out.begin() + static_cast<std::ptrdiff_t>(in_flight), c->out.end(),
                                       [](const Outgoing& o) { return o.droppable; });
                if (it == c->out.end()) break;
                c->out.erase(it);
                --waiting;
                n_dropped.fetch_add(1);
            }
        }
        c->out.push_back(std::move(msg));
        if (!c->writing) write_next(c);
    }

    void write_next(const ConnPtr& c) {
        if (c->out.empty() || c->closed) {
            c->writing = false;
            if (c->close_after_write) close(c);
            return;
        }
        c->writing = true;
        asio::async_write(c->sock, asio::buffer(c->out.front().bytes),
                          [self = shared_from_this(), c](const asio::error_code& ec, std::size_t) {
                              if (ec || c->closed) return self->close(c);
                              c->out.pop_front();
                              self->write_next(c);
                          });
    }
};

FeedServer::FeedServer(FeedServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

FeedServer::~FeedServer() { stop(); }

Result<int> FeedServer::start(int port) {
    if (impl_->is_running.load()) return impl_->bound;
    asio::error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    auto& a = impl_->acceptor;
    a.open(at.protocol(), ec);
    if (!ec) close_on_exec(a.native_handle());
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(at, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignored;
        a.close(ignored);
        return fail("the overlay feed cannot listen on 127.0.0.1:{}: {}", port, ec.message());
    }
    impl_->bound = a.local_endpoint().port();
    impl_->work.emplace(asio::make_work_guard(impl_->io));
    impl_->accept();
    impl_->is_running.store(true);
    impl_->thread = std::thread([impl = impl_] {
        try {
            impl->io.run();
        } catch (const std::exception& e) {
            logger()->error("[OverlayFeed] server thread stopped: {}", e.what());
        }
    });
    logger()->info("[OverlayFeed] serving on 127.0.0.1:{}", impl_->bound);
    return impl_->bound;
}

void FeedServer::stop() {
    if (!impl_->is_running.exchange(false)) return;
    asio::post(impl_->io, [impl = impl_] {
        asio::error_code ignored;
        impl->acceptor.close(ignored);
        auto all = impl->conns;
        for (const auto& c : all) impl->close(c);
        impl->work.reset();
        impl->io.stop();
    });
    if (impl_->thread.joinable()) impl_->thread.join();
    // The cancelled operations still hold the server's state: let them finish, so that
    // nothing is kept alive by its own queue.
    impl_->io.restart();
    impl_->io.run_for(std::chrono::seconds(2));
    impl_->n_clients.store(0);
}

bool FeedServer::running() const { return impl_->is_running.load(); }
int FeedServer::port() const { return impl_->bound; }

void FeedServer::publish(std::string text, bool coalesce) {
    if (!impl_->is_running.load() || impl_->n_clients.load() == 0) return;
    asio::post(impl_->io, [impl = impl_, frame = encode_frame(Opcode::Text, text), coalesce] {
        for (const auto& c : std::set<ConnPtr>(impl->clients)) impl->send(c, {frame, coalesce, true});
    });
}

void FeedServer::set_token(std::string token) {
    if (!impl_->is_running.load()) {
        impl_->token = std::move(token);
        return;
    }
    asio::post(impl_->io, [impl = impl_, token = std::move(token)] {
        impl->token = token;
        for (const auto& c : std::set<ConnPtr>(impl->clients)) impl->reply_and_close(c, close_frame(1008));
    });
}

std::size_t FeedServer::client_count() const { return impl_->n_clients.load(); }
std::size_t FeedServer::dropped() const { return impl_->n_dropped.load(); }

}  // namespace velkaro::overlay_feed
