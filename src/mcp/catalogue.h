// The MCP tool catalogue: one row per tool, in catalogue order, holding all there is to
// know about the tool: its definition (name, description, input schema), the title and
// behaviour hints of "tools/list", the arguments that carry a path, and how a call of it
// runs: answered by the program, forwarded to the editor page and waited for, started in
// the editor page as a background task, or a picture taken by the frame grabs; with the
// longest wait for the page's answer.
//
// The rows are written once, in src/mcp/tools.json; the build turns them into the table
// (cmake/mcp_tools.cmake), declares the function each row names: tools::<name> for a
// tool the program answers, tools::<name> and tools::<name>_caption for a picture; and
// names each tool and each request to the pages once (tool_name::<name>, and
// kWindowRequests, in mcp/tool_names.h). The tool dispatch, the JSON-RPC layer, the frame
// grabs and the script runner read the rows; nothing else lists tools. The tool list is built once; every "tools/list" gets a copy.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "mcp/tool_names.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

enum class ToolRoute {
    Native,      // answered by the program itself (`run`)
    Editor,      // forwarded to the editor page ("mcp-call"); the call waits for its answer
    Background,  // forwarded to the editor page as a background task of the task table
    Frame,       // a picture, taken by the frame grabs of the JSON-RPC layer
};

struct FrameServices;

struct ToolRow {
    std::string_view name;
    // The part of the catalogue it is listed in ("recordings", "timeline", "editing",
    // "interface").
    std::string_view section;
    std::string_view title;
    bool read_only = false;
    bool destructive = false;
    bool open_world = false;
    ToolRoute route = ToolRoute::Native;
    // The longest wait for the editor page's answer, in seconds.
    int timeout_secs = 10;
    // The arguments that carry a path, which the path rule checks before the tool runs
    // (besides the arguments named as paths, which every call's check covers).
    std::span<const std::string_view> paths;

    // Native: the body, with the program's own services.
    Result<Json> (*run)(const Json& args) = nullptr;
    // Frame: the picture, and the text item that follows it.
    Result<FramePicture> (*grab)(const FrameServices& services, const Json& args) = nullptr;
    std::string (*caption)(const FramePicture& picture, const Json& args) = nullptr;
    // Native: moves the cursor or presses keys, so runs under the synthetic-input lock.
    bool sends_input = false;
    // Editor: holds the editor lock for its whole wait (auto_fix, which waits for
    // exports of its own, does not).
    bool editor_lock = true;
    // Editor: the refusal when no editor window is open; empty for the common text.
    std::string_view no_editor;
    // Checks the arguments before anything else is done (apply_ops's insert media).
    Result<void> (*check)(const Json& args) = nullptr;
    // Completes the page's answer (get_project_info's stitch mark).
    void (*complete)(Json& reply) = nullptr;
};

// The rows, in catalogue order.
std::span<const ToolRow> tool_rows();
// The rows' titles and hints (the annotation table of "tools/list").
inline std::span<const ToolRow> tool_annotations() { return tool_rows(); }
// The row of `name`, matched exactly, or of the second name it is ("stage_restore" is
// "stage_end"); nothing for any other name.
const ToolRow* find_tool_row(std::string_view name);
// The input schema of `row`, as "tools/list" gives it.
const Json& tool_input_schema(const ToolRow& row);
// True when the input schema of `row` lists `argument` as required.
bool tool_requires(const ToolRow& row, std::string_view argument);

// The page request that checks a project token ("expectProject") against the project the
// editor shows, asked before a background tool that takes one starts.
inline constexpr std::string_view kExpectProjectRequest = tool_name::expect_project;

// The array of the tool objects, in catalogue order.
Json build_mcp_tools();
// The tool objects of the section "interface": the interface tools, the script runner,
// recording and the stage.
Json build_ui_tools();

}  // namespace velkaro::mcp
