// A tool call's arguments checked against the tool's own input schema, the one its
// catalogue row lists: for every argument given, its type, its enum, its minimum and
// maximum, and for an array the number of its items and each item in turn (an object's
// members likewise). A required argument that is missing is left to the tool, whose
// refusal says what to pass. The refusal names the field and what it must be:
//   get_preview_frame: "maxWidth" must be at least 160 (got -5).
#pragma once

#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

Result<void> check_arguments(std::string_view tool, const Json& schema, const Json& args);

}  // namespace velkaro::mcp
