// JSON values: nlohmann's ordered_json keeps members in insertion order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace velkaro {

using Json = nlohmann::ordered_json;

// Strict RFC 8259 parse; the error names what failed and where.
Result<Json> parse_json(std::string_view text);

// True when the value holds a NaN or an infinity anywhere (JSON cannot carry them).
bool json_has_non_finite(const Json& value);

// Serialises; fails on non-finite numbers instead of writing "null" for them.
// `indent` < 0 gives the compact form.
Result<std::string> dump_json(const Json& value, int indent = -1);

// How a value reads in an "invalid type: <...>, expected <...>" error: "null",
// "boolean `true`", "integer `3`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// The first key that appears twice in one object of the JSON text, at any depth; nothing
// when every object's keys are distinct or the text is not JSON.
std::optional<std::string> find_duplicate_key(std::string_view text);

// Reads a whole file as JSON (strict), with the path in the error text.
Result<Json> read_json_file(const std::string& path);

}  // namespace velkaro
