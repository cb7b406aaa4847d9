// The broadcast feed's server on the loopback interface: serves the overlay page's files
// and a send-only WebSocket at "/feed" that carries the pointer, clicks and keys as JSON
// text messages.
//
// One Asio thread does all the work. A request head must arrive within a few seconds and
// fit in 8 KB. The upgrade is refused unless the Host names 127.0.0.1 or localhost at the
// server's port (against DNS rebinding), the Origin is the server's own, and the "token"
// query parameter matches the install's secret (compared in constant time); at most
// `max_clients` sockets are open at once. Each client has a bounded queue: a pointer move
// replaces a move still waiting, and a full queue loses its oldest waiting message, so a
// slow client never holds up the others or grows memory. Clients are pinged; one that
// answers nothing for two intervals is closed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::overlay_feed {

inline constexpr int kFeedPort = 9876;
inline constexpr std::string_view kFeedPath = "/feed";

struct FeedServerOptions {
    std::string token;
    std::size_t max_clients = 8;
    std::size_t max_queue = 64;               // messages waiting per client
    int head_timeout_ms = 5000;               // to send a request head
    int ping_interval_ms = 15000;
    // The body and media type of a file of the page ("/overlay/index.html" ...), or nothing.
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view key)> page_file;
    // The first message every client gets once connected.
    std::function<std::string()> hello;
};

class FeedServer {
public:
    explicit FeedServer(FeedServerOptions options);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Binds 127.0.0.1:`port` (0 picks a free one) and starts the thread. Answers the port.
    Result<int> start(int port = kFeedPort);
    // Closes every connection and joins the thread. Safe to call more than once.
    void stop();
    bool running() const;
    int port() const;

    // Queues a text message for every connected client. `coalesce` marks a message
    // that replaces an older coalescing message still waiting (pointer moves).
    void publish(std::string text, bool coalesce = false);
    // Replaces the secret: clients connected with the old one are closed.
    void set_token(std::string token);

    std::size_t client_count() const;
    // Messages dropped because a client's queue was full (all clients together).
    std::size_t dropped() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace velkaro::overlay_feed
