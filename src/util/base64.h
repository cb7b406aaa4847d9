// Base64 of RFC 4648 (standard alphabet, "=" padding), the one codec of the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro {

std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: length a multiple of 4, padding only at the end and canonical (unused bits
// zero), nothing else (no white space). Errors: "Invalid input length {}", "Invalid
// padding at offset {}", "Invalid symbol {}, offset {}.", "Invalid last symbol {},
// offset {}.".
Result<std::string> base64_decode(std::string_view text);

// Lenient, for pictures pages send: white space trimmed at both ends, CR, LF, space and
// "=" skipped anywhere, a trailing group of fewer than 8 bits dropped; any other
// character fails with "Invalid base64 char: {}" naming the whole (UTF-8) character.
Result<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text);

}  // namespace velkaro
