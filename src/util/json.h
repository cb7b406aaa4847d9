// JSON values: nlohmann's ordered_json keeps members in insertion order.
//
// Every JSON text that comes from outside the program (pages, the page bridge, project
// files, settings.json, input logs and their side files, presets) is read through
// parse_json or read_json_file: a strict RFC 8259 reader that refuses text over a size
// limit named by the caller and values nested deeper than kJsonMaxDepth, so that code
// walking a value recursively (serialising, logging, comparing) stays within bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "util/result.h"

// The value type's own member functions are compiled once, in util/json.cpp, rather than in
// every unit that calls them; the optimiser still inlines them where it would.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace velkaro {

using Json = nlohmann::ordered_json;
static_assert(std::is_same_v<Json, nlohmann::basic_json<nlohmann::ordered_map>>);

// Arrays and objects nested deeper than this are refused (the lenient reader uses the
// same bound).
inline constexpr std::size_t kJsonMaxDepth = 512;

// The size bound of a text whose caller names none.
inline constexpr std::size_t kJsonDefaultMaxBytes = 256u << 20;

// The code that leads a refusal of a text, file or list over its limit, for the pages
// to word: "TOO_LARGE: <what> is N bytes, over the limit of M bytes",
// "TOO_LARGE: <what> holds N <items>, over the limit of M".
inline constexpr std::string_view kTooLargeCode = "TOO_LARGE";

// What a reader accepts. `what` names the text in the errors ("request line",
// "project file"); `max_bytes` is that use's size limit.
struct JsonLimits {
    std::string_view what = "JSON text";
    std::size_t max_bytes = kJsonDefaultMaxBytes;
    std::size_t max_depth = kJsonMaxDepth;
    // Refuses an object that gives a key twice ("duplicate field `k`").
    bool refuse_duplicate_keys = false;
};

// Strict RFC 8259 parse; the error names what failed and where, or the limit that was
// passed ("request line nested deeper than 512 levels"). Never a partly read value.
Result<Json> parse_json(std::string_view text, const JsonLimits& limits = {});

// The same reading without the error text, for callers that try many cuts of a text.
std::optional<Json> parse_json_value(std::string_view text, const JsonLimits& limits = {});

// The "…over the limit of N bytes" error of a text of `size` bytes, when it is one.
Result<void> check_json_size(std::size_t size, const JsonLimits& limits);

// How deep arrays and objects nest in the value (a scalar is 0, [] is 1). Iterative.
std::size_t json_depth(const Json& value);

// True when the value holds a NaN or an infinity anywhere (JSON cannot carry them).
bool json_has_non_finite(const Json& value);

// Serialises; fails on non-finite numbers instead of writing "null" for them, and on a
// value nested deeper than kJsonMaxDepth (which no reader here would take back).
// `indent` < 0 gives the compact form.
Result<std::string> dump_json(const Json& value, int indent = -1);

// How a value reads in an "invalid type: <...>, expected <...>" error: "null",
// "boolean `true`", "integer `3`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// Reads a whole file, refusing one larger than `max_bytes` before reading it; the error
// names the path and, for a refusal, `what` and the limit.
Result<std::string> read_file_limited(const std::string& path, std::size_t max_bytes, std::string_view what = "file");

// Reads a whole file as JSON (strict, within `limits`), with the path in the error text.
Result<Json> read_json_file(const std::string& path, const JsonLimits& limits = {.what = "JSON file"});

// A service's address from a settings object: the string at `key` with its trailing
// slashes taken off; nothing when the key is missing or holds no string.
std::optional<std::string> url_setting(const Json& settings, std::string_view key);

// The same, kept only when it is an http(s) URL ("https://" or "http://").
std::optional<std::string> web_url_setting(const Json& settings, std::string_view key);

}  // namespace velkaro
