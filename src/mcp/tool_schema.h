// Small builders for the tool objects of the catalogue. A property schema holds "type",
// then the members it needs ("enum", "items", "minItems", "maxItems", "minimum",
// "maximum"), then "description" when it has one; an input schema holds "type" "object",
// "properties" and "required" only when something is required.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "util/json.h"

namespace velkaro::mcp::schema {

// {"type": type} plus "description" when one is given.
inline Json prop(std::string_view type, std::string_view description = {}) {
    Json p = {{"type", type}};
    if (!description.empty()) p["description"] = description;
    return p;
}
inline Json str(std::string_view description = {}) { return prop("string", description); }
inline Json num(std::string_view description = {}) { return prop("number", description); }
inline Json flag(std::string_view description = {}) { return prop("boolean", description); }

// A property with an "enum" (strings, or numbers for a numeric type).
inline Json one_of(std::string_view type, Json values, std::string_view description = {}) {
    Json p = {{"type", type}, {"enum", std::move(values)}};
    if (!description.empty()) p["description"] = description;
    return p;
}

// An array of items of `item_type`, with its item-count bounds when they are > 0.
inline Json list(std::string_view item_type, std::string_view description = {}, int min_items = 0, int max_items = 0) {
    Json p = {{"type", "array"}, {"items", {{"type", item_type}}}};
    if (min_items > 0) p["minItems"] = min_items;
    if (max_items > 0) p["maxItems"] = max_items;
    if (!description.empty()) p["description"] = description;
    return p;
}

using Props = std::initializer_list<std::pair<std::string_view, Json>>;

inline Json object(Props properties, std::initializer_list<std::string_view> required = {}) {
    Json s = {{"type", "object"}, {"properties", Json::object()}};
    for (const auto& [name, p] : properties) s["properties"][std::string(name)] = p;
    if (required.size() > 0) {
        Json r = Json::array();
        for (auto name : required) r.push_back(name);
        s["required"] = std::move(r);
    }
    return s;
}

// The schema of a tool without arguments.
inline Json no_arguments() { return object({}); }

inline Json tool(std::string_view name, std::string_view description, Json input_schema) {
    return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

// The closing sentence of every tool that runs as a background task.
inline constexpr std::string_view kAsync =
    "ASYNC: returns a taskId immediately; poll get_task_status until it says done, then read its result.";

// The project token that every tool changing the open project takes back.
inline constexpr std::string_view kExpectProject = "Required projectToken from get_timeline.";

}  // namespace velkaro::mcp::schema
