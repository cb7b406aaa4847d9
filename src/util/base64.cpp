// Base64 encoding and decoding (RFC 4648, standard alphabet), strict and lenient.
#include "util/base64.h"

#include <array>

#include "util/text.h"

namespace velkaro {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}
constexpr auto kReverse = make_reverse();

int value_of(char c) { return kReverse[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> b) {
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(b[i]) << 16) | (std::uint32_t(b[i + 1]) << 8) | b[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = b.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t(b[i]) << 16;
        if (rest == 2) v |= std::uint32_t(b[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("Invalid input length {}", text.size());
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        const bool last = i + 4 == text.size();
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (last && k >= 4 - pad) {
                if (c != '=') return fail("Invalid padding at offset {}", i + k);
                v <<= 6;
                continue;
            }
            const int d = value_of(c);
            if (d < 0) return fail("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)), i + k);
            v = (v << 6) | static_cast<unsigned>(d);
        }
        // Bits beyond the last byte must be zero (canonical form).
        if (last && ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)))
            return fail("Invalid last symbol {}, offset {}.",
                        static_cast<int>(static_cast<unsigned char>(text[text.size() - pad - 1])), text.size() - pad - 1);
        out.push_back(static_cast<char>(v >> 16));
        if (!(last && pad == 2)) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (!(last && pad >= 1)) out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

Result<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text) {
    // Any Unicode white space around the text (a no-break space pasted with it too).
    text = trim_unicode_white(text);
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n' || c == ' ' || c == '=') continue;
        const int v = value_of(static_cast<char>(c));
        if (v < 0) {
            // Name the whole character, not one byte of it.
            std::size_t len = 1;
            if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            return fail("Invalid base64 char: {}", text.substr(i, len));
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace velkaro
