// HTTP request heads, the upgrade checks and handshake, and WebSocket frames of the
// broadcast feed.
#include "overlays/feed/websocket.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace velkaro::overlay_feed {
namespace {

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_token_char(char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view status_reason(int status) {
    switch (status) {
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 426: return "Upgrade Required";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

}  // namespace

std::optional<std::string_view> RequestHead::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return std::string_view(value);
    return std::nullopt;
}

bool RequestHead::header_has_token(std::string_view lower_name, std::string_view token) const {
    for (const auto& [name, value] : headers) {
        if (name != lower_name) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (iequals(trim(rest.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

std::optional<RequestHead> parse_request_head(std::string_view text) {
    if (!text.ends_with("\r\n\r\n")) return std::nullopt;
    text.remove_suffix(2);  // keep the last line's CR LF
    RequestHead head;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 2);
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
        if (first) {
            first = false;
            const auto a = line.find(' ');
            const auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return std::nullopt;
            head.method = std::string(line.substr(0, a));
            const std::string_view target = line.substr(a + 1, b - a - 1);
            head.version = std::string(line.substr(b + 1));
            if (head.method.empty() || !std::all_of(head.method.begin(), head.method.end(), is_token_char)) return std::nullopt;
            if (target.empty() || target.front() != '/') return std::nullopt;
            if (!head.version.starts_with("HTTP/1.")) return std::nullopt;
            const auto q = target.find('?');
            head.path = std::string(target.substr(0, q));
            if (q != std::string_view::npos) head.query = std::string(target.substr(q + 1));
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::nullopt;
        head.headers.emplace_back(ascii_lower(name), std::string(trim(line.substr(colon + 1))));
    }
    if (first) return std::nullopt;
    return head;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            std::string out;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    out += ' ';
                } else if (raw[i] == '%') {
                    if (i + 2 >= raw.size()) return std::nullopt;
                    const int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
                    if (hi < 0 || lo < 0) return std::nullopt;
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else {
                    out += raw[i];
                }
            }
            return out;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

bool is_feed_host(std::string_view host, int port) {
    const std::string p = ":" + std::to_string(port);
    return iequals(host, "127.0.0.1" + p) || iequals(host, "localhost" + p);
}

bool is_feed_origin(std::string_view origin, int port) {
    const std::string p = ":" + std::to_string(port);
    return iequals(origin, "http://127.0.0.1" + p) || iequals(origin, "http://localhost" + p);
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int refusal_status(Refusal r) {
    switch (r) {
        case Refusal::None: return 101;
        case Refusal::BadRequest: return 400;
        case Refusal::BadHost:
        case Refusal::BadOrigin:
        case Refusal::BadToken: return 403;
        case Refusal::TooManyClients: return 503;
    }
    return 400;
}

std::string_view refusal_text(Refusal r) {
    switch (r) {
        case Refusal::None: return "";
        case Refusal::BadRequest: return "not a WebSocket upgrade";
        case Refusal::BadHost: return "host not allowed";
        case Refusal::BadOrigin: return "origin not allowed";
        case Refusal::BadToken: return "wrong or missing token";
        case Refusal::TooManyClients: return "too many clients";
    }
    return "";
}

Refusal check_feed_upgrade(const RequestHead& head, int port, std::string_view token, std::size_t clients,
                           std::size_t max_clients) {
    if (head.method != "GET" || head.version != "HTTP/1.1") return Refusal::BadRequest;
    if (!head.header_has_token("upgrade", "websocket") || !head.header_has_token("connection", "upgrade"))
        return Refusal::BadRequest;
    const auto version = head.header("sec-websocket-version");
    const auto key = head.header("sec-websocket-key");
    if (!version || *version != "13" || !key || key->size() != 24) return Refusal::BadRequest;
    const auto host = head.header("host");
    if (!host || !is_feed_host(*host, port)) return Refusal::BadHost;
    const auto origin = head.header("origin");
    if (!origin || !is_feed_origin(*origin, port)) return Refusal::BadOrigin;
    const auto given = query_param(head.query, "token");
    if (!given || !same_secret(*given, token)) return Refusal::BadToken;
    if (clients >= max_clients) return Refusal::TooManyClients;
    return Refusal::None;
}

std::string websocket_accept(std::string_view key) {
    std::string text(key);
    text += kWebSocketGuid;
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> out{};
    const int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string upgrade_reply(std::string_view key) {
    return fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: {}\r\n\r\n",
                       websocket_accept(key));
}

std::string http_reply(int status, std::string_view content_type, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n"
                                  "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n",
                                  status, status_reason(status), content_type, body.size());
    for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
    out += "\r\n";
    out += body;
    return out;
}

std::string encode_frame(Opcode op, std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 10);
    out += static_cast<char>(0x80 | static_cast<std::uint8_t>(op));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xffff) {
        out += static_cast<char>(126);
        out += static_cast<char>((n >> 8) & 0xff);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    }
    out += payload;
    return out;
}

std::string close_frame(std::uint16_t code) {
    std::string body;
    body += static_cast<char>(code >> 8);
    body += static_cast<char>(code & 0xff);
    return encode_frame(Opcode::Close, body);
}

FrameRead read_client_frame(std::string_view buffer, std::size_t max_payload) {
    FrameRead r;
    auto error = [&](std::uint16_t code) {
        r.state = FrameRead::State::Error;
        r.close_code = code;
        return r;
    };
    if (buffer.size() < 2) return r;
    const auto b0 = static_cast<std::uint8_t>(buffer[0]);
    const auto b1 = static_cast<std::uint8_t>(buffer[1]);
    if ((b0 & 0x70) != 0) return error(1002);
    const std::uint8_t op = b0 & 0x0f;
    if (op != 0 && op != 1 && op != 2 && op != 8 && op != 9 && op != 10) return error(1002);
    const bool fin = (b0 & 0x80) != 0;
    const bool control = op >= 8;
    if ((b1 & 0x80) == 0) return error(1002);  // clients must mask
    std::uint64_t len = b1 & 0x7f;
    std::size_t at = 2;
    if (len == 126) {
        if (buffer.size() < 4) return r;
        len = (std::uint64_t{static_cast<std::uint8_t>(buffer[2])} << 8) | static_cast<std::uint8_t>(buffer[3]);
        at = 4;
    } else if (len == 127) {
        if (buffer.size() < 10) return r;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<std::uint8_t>(buffer[2 + i]);
        at = 10;
    }
    if (control && (len > 125 || !fin)) return error(1002);
    if (!control && len > max_payload) return error(1009);
    if (buffer.size() < at + 4 + len) return r;
    const std::string_view mask = buffer.substr(at, 4);
    r.frame.payload.assign(buffer.substr(at + 4, len));
    for (std::size_t i = 0; i < r.frame.payload.size(); ++i) r.frame.payload[i] ^= mask[i % 4];
    r.frame.op = static_cast<Opcode>(op);
    r.frame.fin = fin;
    r.used = at + 4 + static_cast<std::size_t>(len);
    r.state = FrameRead::State::Frame;
    return r;
}

}  // namespace velkaro::overlay_feed
