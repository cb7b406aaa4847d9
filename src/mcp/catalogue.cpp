// The rows of the MCP tool catalogue (generated from tools.json) and the tool list built
// from them.
#include "mcp/catalogue.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "mcp/tool_handlers.h"

namespace velkaro::mcp {
namespace {

#include "mcp/tool_rows.inc"

static_assert(std::none_of(kToolRows.begin(), kToolRows.end(), [](const ToolRow& r) { return r.read_only && r.destructive; }));

Json annotation_of(const ToolRow& row) {
    Json a = {{"title", row.title}};
    if (row.read_only) {
        a["readOnlyHint"] = true;
    } else {
        a["readOnlyHint"] = false;
        a["destructiveHint"] = row.destructive;
    }
    a["openWorldHint"] = row.open_world;
    return a;
}

// A description is written as one text or as its lines.
Json description_of(const Json& written) {
    if (!written.is_array()) return written;
    std::string text;
    for (const auto& line : written) {
        if (&line != &written.front()) text += '\n';
        text += line.get<std::string>();
    }
    return text;
}

// The tool objects in catalogue order, read from the catalogue's text: "name",
// "description", "inputSchema" as written, then the row's title and hints.
Json build_catalogue() {
    auto table = parse_json(kToolCatalogueText, {.what = "tool catalogue"});
    if (!table) throw std::logic_error(table.error().message);
    Json tools = Json::array();
    for (const auto& section : table->at("sections")) {
        for (const auto& written : section.at("tools")) {
            const ToolRow& row = kToolRows.at(tools.size());
            if (written.at("name") != row.name) throw std::logic_error("the tool table is out of step with its text");
            Json t = {{"name", row.name},
                      {"description", description_of(written.at("description"))},
                      {"inputSchema", written.at("inputSchema")}};
            t["title"] = row.title;
            t["annotations"] = annotation_of(row);
            tools.push_back(std::move(t));
        }
    }
    if (tools.size() != kToolRows.size()) throw std::logic_error("the tool table is out of step with its text");
    return tools;
}

const Json& catalogue() {
    static const Json tools = build_catalogue();
    return tools;
}

}  // namespace

std::span<const ToolRow> tool_rows() { return kToolRows; }

const ToolRow* find_tool_row(std::string_view name) {
    for (const auto& [alias, to] : kToolAliases) {
        if (alias == name) name = to;
    }
    const auto it = std::find_if(kToolRows.begin(), kToolRows.end(), [&](const ToolRow& r) { return r.name == name; });
    return it == kToolRows.end() ? nullptr : &*it;
}

const Json& tool_input_schema(const ToolRow& row) {
    // The rows are the catalogue's, in its order.
    return catalogue().at(static_cast<std::size_t>(&row - kToolRows.data())).at("inputSchema");
}

bool tool_requires(const ToolRow& row, std::string_view argument) {
    const Json& schema = tool_input_schema(row);
    if (!schema.contains("required")) return false;
    const Json& required = schema.at("required");
    return std::any_of(required.begin(), required.end(), [&](const Json& r) { return r == argument; });
}

Json build_mcp_tools() { return catalogue(); }

Json build_ui_tools() {
    Json tools = Json::array();
    for (std::size_t i = 0; i < kToolRows.size(); ++i) {
        if (kToolRows[i].section != "interface") continue;
        Json t = catalogue().at(i);
        t.erase("title");
        t.erase("annotations");
        tools.push_back(std::move(t));
    }
    return tools;
}

}  // namespace velkaro::mcp
