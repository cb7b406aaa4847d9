// The MCP tool catalogue: 41 tool objects in a fixed order, each with its name,
// description, input schema, title and behaviour hints. The catalogue is constant: it is
// built once and every "tools/list" gets a copy.
#pragma once

#include <span>
#include <string_view>

#include "util/json.h"

namespace velkaro::mcp {

struct ToolAnnotation {
    std::string_view name;
    std::string_view title;
    bool read_only;
    bool destructive;
    bool open_world;
};

// The 41 rows, in catalogue order.
std::span<const ToolAnnotation> tool_annotations();

// The array of the 41 tool objects.
Json build_mcp_tools();

}  // namespace velkaro::mcp
