// Text helpers: UTF-8 checking and lossy decoding.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The byte offset of the first invalid UTF-8 sequence (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF, no truncated sequence), or npos when valid.
std::size_t utf8_error_offset(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) {
    return utf8_error_offset(bytes) == std::string_view::npos;
}

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The code point at byte offset `i`: its value and byte length; a byte that starts no
// valid sequence gives `valid` false, its own value and length 1.
struct Utf8Char {
    char32_t cp;
    std::size_t len;
    bool valid;
};
Utf8Char decode_utf8_at(std::string_view s, std::size_t i);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The code points of a text (each maximal invalid subsequence becomes U+FFFD), and back.
std::vector<char32_t> utf8_code_points(std::string_view s);
std::string utf8_from_code_points(std::span<const char32_t> cps);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends.
std::string trim_unicode_space(std::string_view s);

// Trims ASCII white space at both ends.
std::string_view trim_ascii(std::string_view s);

}  // namespace velkaro
