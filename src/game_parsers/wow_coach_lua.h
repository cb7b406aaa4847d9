// The PvP coach add-on's saved-variables file: the subset of Lua in which the game writes
// saved variables (global assignments of nil, booleans, numbers, strings and tables),
// read into JSON values, and the list view of its tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::game_parsers {

// Tables nested deeper than this fail the read instead of exhausting the stack.
inline constexpr std::size_t kMaxLuaNesting = 200;

// The globals of a whole text, name to value, in order of first assignment. Errors are
// the first syntax error's text with byte positions counted from 0.
Result<Json> read_lua_assignments(std::string_view text);

// One value at `pos` (blanks and "--" comments skipped first); `pos` is advanced past it.
Result<Json> parse_lua_value(std::string_view text, std::size_t& pos);

// Skips blanks and comments, then consumes `c` or fails.
Result<void> expect_lua_char(std::string_view text, std::size_t& pos, char c);

// The longest run of ASCII letters, digits and "_" at `pos` (possibly empty), consumed.
std::string_view read_lua_name(std::string_view text, std::size_t& pos);

// An array's items; an object's entries whose keys are decimal integers, by that integer;
// nothing for any other value.
std::vector<const Json*> coach_value_as_list(const Json& value);

}  // namespace velkaro::game_parsers
