// Text helpers: UTF-8 checking and lossy decoding.
#pragma once

#include <cstdint>
#include <optional>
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

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The code points of a text (each maximal invalid subsequence becomes U+FFFD), and back.
std::vector<char32_t> utf8_code_points(std::string_view s);
std::string utf8_from_code_points(std::span<const char32_t> cps);

// Trims ASCII white space at both ends.
std::string_view trim_ascii(std::string_view s);

// The first `n` characters (Unicode scalars) of a text, never cutting one in two.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace velkaro

namespace velkaro {

// The Unicode White_Space property (ASCII tab to carriage return, space, NEL, NBSP,
// U+1680, U+2000-U+200A, the line and paragraph separators, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing Unicode white space (a sub-slice of the input).
std::string_view trim_unicode_white(std::string_view text);

// The pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_unicode_white(std::string_view text);

// ASCII letters A-Z lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// One scalar at s[i] (i < size): its value and byte length; an invalid byte reads as
// itself with length 1.
std::size_t decode_utf8_scalar(std::string_view s, std::size_t i, char32_t& out);

// Unicode letters and digits (the C library's Unicode tables).
bool is_unicode_alnum(char32_t c);

// Full lower-casing of every character of a UTF-8 text (invalid bytes are kept as they
// are). Characters whose lower case has another byte length still map one to one.
std::string unicode_lower(std::string_view text);

// Whether `text` holds any of `words`, each sought as bytes; an empty word is held by none.
bool contains_any_word(std::string_view text, std::span<const std::string_view> words);

// The lines of a text: each ends at "\n" with one "\r" before it dropped; a last line
// without "\n" counts, an empty text after the last "\n" does not.
std::vector<std::string_view> text_lines(std::string_view text);

// The text with any of `marks` taken off either end, again and again until neither end
// holds one (an empty mark is never taken).
std::string_view trim_marks(std::string_view text, std::span<const std::string_view> marks);

// The texts with `sep` between each two.
std::string join_texts(std::span<const std::string> parts, std::string_view sep);

// `text` with every `from` in it replaced by `to`, left to right, a replacement never
// searched again; an empty `from` changes nothing.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to);

// The whole text is an optional "+" and ASCII digits that fit in 32 bits.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace velkaro
