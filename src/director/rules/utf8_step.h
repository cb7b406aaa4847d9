// One UTF-8 scalar read in place, for the pass's inner loops: the same answer as
// decode_utf8_scalar (an invalid byte reads as itself, length 1) without a call per character.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkaro::director {

inline std::size_t utf8_step(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    // most characters of a CJK text: a lead E1-EC or EE-EF, whose two continuation bytes may be any
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && i + 2 < s.size()) {
        const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
        if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
            out = static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
            return 3;
        }
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        else if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        else if (b0 == 0xF4) hi = 0x8F;
    } else {
        out = b0;
        return 1;
    }
    if (i + len > s.size()) {
        out = b0;
        return 1;
    }
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) {
        out = b0;
        return 1;
    }
    char32_t c = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    c = (c << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < 0x80 || b > 0xBF) {
            out = b0;
            return 1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return len;
}

// Whether the two bytes after a lead byte at `i` of the `n` at `p` are continuation bytes (10xxxxxx).
inline bool continued_twice(const unsigned char* p, std::size_t n, std::size_t i) {
    return i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80;
}

// Whether a unified ideograph of U+4E00-U+9FFF begins at byte `i`, told by its bytes: a lead
// E4 (then a second byte from B8) to E9, and two continuation bytes.
inline bool is_unified_ideograph_at(const unsigned char* p, std::size_t n, std::size_t i) {
    const unsigned char b0 = p[i];
    return b0 >= 0xE4 && b0 <= 0xE9 && continued_twice(p, n, i) && (b0 > 0xE4 || p[i + 1] >= 0xB8);
}

// True when the text holds nothing but Unicode white space (or nothing at all); stops at
// the first other character.
bool is_unicode_blank(std::string_view s);
// The text from its first character that is not Unicode white space; empty when it holds
// no other.
std::string_view skip_leading_white(std::string_view s);

}  // namespace velkaro::director
