// Small text forms the director's passes share: character counts and previews.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkaro::director {

// Unicode scalar values in a UTF-8 text (an invalid byte counts as one).
std::size_t char_count(std::string_view text);
// The first `n` characters.
std::string first_chars(std::string_view text, std::size_t n);
// The words (split at Unicode white space) joined by single spaces, cut to 18 characters.
std::string collapse_spaces(std::string_view text);

}  // namespace velkaro::director
