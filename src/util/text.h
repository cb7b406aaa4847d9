// Text helpers: UTF-8 checking and lossy decoding.
#pragma once

#include <string>
#include <string_view>

namespace velkaro {

// The byte offset of the first invalid UTF-8 sequence (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF, no truncated sequence), or npos when valid.
std::size_t utf8_error_offset(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) {
    return utf8_error_offset(bytes) == std::string_view::npos;
}

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Trims ASCII white space at both ends.
std::string_view trim_ascii(std::string_view s);

}  // namespace velkaro
