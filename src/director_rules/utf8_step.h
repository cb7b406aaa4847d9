// One UTF-8 scalar read in place, for the pass's inner loops: the same answer as
// decode_utf8_scalar (an invalid byte reads as itself, length 1) without a call per character.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkaro::director {

// utf8_step past its two quick cases (ASCII, and the three-byte characters of most CJK
// text), for a byte from 0x80 on: out of line, so that every loop holding the step holds
// the quick cases alone.
std::size_t utf8_step_rest(std::string_view s, std::size_t i, char32_t& out);

[[gnu::always_inline]] inline std::size_t utf8_step(std::string_view s, std::size_t i, char32_t& out) {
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
    return utf8_step_rest(s, i, out);
}

// True when the text holds nothing but Unicode white space (or nothing at all); stops at
// the first other character.
bool is_unicode_blank(std::string_view s);

}  // namespace velkaro::director
