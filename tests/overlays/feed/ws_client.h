// A small blocking WebSocket client for the feed's tests: sends one request head of the
// test's choosing, reads the answer's head, then reads unmasked server frames and sends
// masked client frames.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "support/loopback.h"

namespace velkaro::test {

class WsClient {
public:
    WsClient() = default;
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;
    ~WsClient() { close_socket(); }

    bool connect_to(int port) {
        close_socket();
        fd_ = connect_loopback(port);
        return fd_ >= 0;
    }

    static std::string upgrade_request(int port, const std::string& token, const std::string& host = {},
                                       const std::string& origin = {}) {
        const std::string p = std::to_string(port);
        std::string r = "GET /feed?token=" + token + " HTTP/1.1\r\n";
        r += "Host: " + (host.empty() ? "127.0.0.1:" + p : host) + "\r\n";
        if (origin != "-") r += "Origin: " + (origin.empty() ? "http://127.0.0.1:" + p : origin) + "\r\n";
        r += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        return r;
    }

    bool send_raw(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The answer's head (through the empty line), or nothing on time-out or close.
    std::optional<std::string> read_head(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (buf_.find("\r\n\r\n") == std::string::npos) {
            if (!fill(until)) return std::nullopt;
        }
        const auto end = buf_.find("\r\n\r\n") + 4;
        std::string head = buf_.substr(0, end);
        buf_.erase(0, end);
        return head;
    }
    // Everything until the server closes (an HTTP answer's body).
    std::string read_rest(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (fill(until)) {
        }
        return std::exchange(buf_, {});
    }

    struct Frame {
        int op = 0;
        std::string payload;
    };
    // The next frame, or nothing on time-out or close.
    std::optional<Frame> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (buf_.size() >= 2) {
                const auto b1 = static_cast<std::uint8_t>(buf_[1]);
                std::uint64_t len = b1 & 0x7f;
                std::size_t at = 2;
                if (len == 126 && buf_.size() >= 4) {
                    len = (std::uint64_t{static_cast<std::uint8_t>(buf_[2])} << 8) | static_cast<std::uint8_t>(buf_[3]);
                    at = 4;
                } else if (len == 127 && buf_.size() >= 10) {
                    len = 0;
                    for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<std::uint8_t>(buf_[2 + i]);
                    at = 10;
                } else if (len >= 126) {
                    at = SIZE_MAX;
                }
                if (at != SIZE_MAX && buf_.size() >= at + len) {
                    Frame f{static_cast<std::uint8_t>(buf_[0]) & 0x0f, buf_.substr(at, len)};
                    buf_.erase(0, at + len);
                    return f;
                }
            }
            if (!fill(until)) return std::nullopt;
        }
    }
    // The next text frame, answering pings on the way.
    std::optional<std::string> read_text(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto f = read_frame(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
            if (!f) return std::nullopt;
            if (f->op == 1) return f->payload;
            if (f->op == 9) send_frame(10, f->payload);
            if (f->op == 8) return std::nullopt;
        }
        return std::nullopt;
    }

    // A client frame, masked unless `masked` is false.
    bool send_frame(int op, const std::string& payload, bool masked = true) {
        std::string f;
        f += static_cast<char>(0x80 | op);
        f += static_cast<char>((masked ? 0x80 : 0) | static_cast<int>(payload.size()));  // short payloads only
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        if (masked) f.append(mask, 4);
        for (std::size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
        return send_raw(f);
    }

    // True once the server closed the connection (within the limit).
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (fill(until)) buf_.clear();
        return eof_;
    }

    int fd() const { return fd_; }

private:
    bool fill(std::chrono::steady_clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char tmp[8192];
        const auto n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
    void close_socket() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buf_.clear();
        eof_ = false;
    }

    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

}  // namespace velkaro::test
