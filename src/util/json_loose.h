// Lenient reading of almost-JSON text written by a language model: JSON inside prose or
// a code fence, raw line breaks and stray quotes inside strings, unbalanced brackets,
// replies cut off in the middle.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velkaro {

// Values nested deeper than this (arrays and objects) do not parse: far beyond any
// model reply, and shallow enough for code that walks a value recursively.
inline constexpr std::size_t kLooseJsonMaxDepth = kJsonMaxDepth;

// The JSON value that begins at the first "[" or "{" of the text, or nothing.
// Tries, in this order: the text up to its last closing bracket as it stands; the whole
// rest repaired; then the rest repaired up to each of its last 120 closing brackets,
// the last one first. A repair that had to close an open string is only kept as a
// fallback. Pure: keeps no state, logs nothing, never throws on any input.
std::optional<Json> parse_json_loose(std::string_view text);

// parse_json_loose's value, and whether it is that fallback: the text ends inside a string
// and only closing it there parses (a reply cut off in the middle of a text).
struct LooseJson {
    std::optional<Json> value;
    bool cut_in_string = false;
};
LooseJson read_json_loose(std::string_view text);

// The object in the text that has a member named `key` at its top level, or nothing.
// Looks at the quoted key from the last occurrence backwards and reads leniently from
// the nearest "{" before each; falls back to the whole text. A result is always an
// object that holds `key`.
std::optional<Json> find_json_with_key(std::string_view text, std::string_view key);

struct RepairedJson {
    std::string text;
    bool closed_open_string = false;  // the input ended inside a string and it was closed
};

// One repair pass over a text that begins with an opening bracket: escapes raw line
// feeds and stray quotes inside strings, drops carriage returns there, closes what is
// left open, drops a dangling "," or ":" at the end and everything after the top-level
// value, and drops closing brackets that match nothing.
RepairedJson repair_json_text(std::string_view text);

}  // namespace velkaro
