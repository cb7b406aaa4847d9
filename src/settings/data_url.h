// Base64 (RFC 4648, standard alphabet, "=" padding) and data URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro::settings {

std::string base64_encode(std::string_view bytes);

// Strict decoding: standard alphabet only, length a multiple of 4, canonical padding
// (at most two "=" at the end, unused bits zero). Nothing on any deviation.
std::optional<std::string> base64_decode(std::string_view text);

// "data:<mime>;base64,<base64 of bytes>".
std::string make_data_url(std::string_view mime, std::string_view bytes);

// The extension of a file name: the text after its last ".", where a name that only
// begins with "." (or is "..") has none. Not lower-cased.
std::string file_extension_of(std::string_view file_name);

}  // namespace velkaro::settings
