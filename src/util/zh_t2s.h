// Traditional-to-Simplified Chinese conversion for speech, recognition and the director's
// text passes. Pure: two constant tables (a character table and a phrase table that
// overrides it where a character keeps its Traditional form or changes differently
// inside a word), safe on any number of threads.
#pragma once

#include <string>
#include <string_view>

namespace velkaro {

// Rewrites Traditional characters with Simplified ones. At each position the longest
// phrase of the phrase table that starts there wins; otherwise the character table's
// value (or the character itself). Text with nothing to convert comes back unchanged
// (a plain copy, without decoding). Invalid UTF-8 bytes are copied through untouched.
std::string to_simplified_chinese(std::string_view text);

// True when to_simplified_chinese would change the text; no copy is made.
bool has_traditional_chinese(std::string_view text);

// The character table's value for one code point, or the code point itself.
char32_t simplified_char(char32_t c);

}  // namespace velkaro
