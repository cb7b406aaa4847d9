// The MCP tool catalogue: one row per tool, in catalogue order, holding all there is to
// know about the tool: its definition (name, description, input schema), the title and
// behaviour hints of "tools/list", and how a call of it runs: answered by the program,
// forwarded to the editor page and waited for, started in the editor page as a background
// task, or a picture taken by the frame grabs; with the longest wait for the page's answer.
// The tool dispatch, the JSON-RPC layer and the catalogue read the rows; nothing else
// lists tools. The tool list is built once; every "tools/list" gets a copy.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

enum class ToolRoute {
    Native,      // answered by the program itself (`run`)
    Editor,      // forwarded to the editor page ("mcp-call"); the call waits for its answer
    Background,  // forwarded to the editor page as a background task of the task table
    Frame,       // a picture, taken by the frame grabs of the JSON-RPC layer
};

struct ToolRow {
    std::string_view name;
    std::string_view title;
    bool read_only = false;
    bool destructive = false;
    bool open_world = false;
    ToolRoute route = ToolRoute::Native;
    // The longest wait for the editor page's answer, in seconds.
    int timeout_secs = 10;
    // The tool object {"name", "description", "inputSchema"}.
    Json (*definition)() = nullptr;

    // Native: the body, with the program's own services.
    Result<Json> (*run)(const Json& args) = nullptr;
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
    // Frame: the text item that follows the picture.
    std::string (*caption)(const FramePicture& picture, const Json& args) = nullptr;
};

// The 41 rows, in catalogue order.
std::span<const ToolRow> tool_rows();
// The rows' titles and hints (the annotation table of "tools/list").
inline std::span<const ToolRow> tool_annotations() { return tool_rows(); }
// The row of `name`, matched exactly, or of the second name it is ("stage_restore" is
// "stage_end"); nothing for any other name.
const ToolRow* find_tool_row(std::string_view name);
// True when the input schema of `row` lists `argument` as required.
bool tool_requires(const ToolRow& row, std::string_view argument);

// The requests the program sends to the page of the window named by their "window"
// argument ("zoom-export" or "settings"): the interface tools' questions. The pages answer
// every other request in the editor.
inline constexpr std::array<std::string_view, 4> kWindowRequests = {"list_ui_targets", "scroll_to_target",
                                                                    "find_text", "focused_control"};

// The page request that checks a project token ("expectProject") against the project the
// editor shows, asked before a background tool that takes one starts.
inline constexpr std::string_view kExpectProjectRequest = "expect_project";

// The array of the 41 tool objects.
Json build_mcp_tools();
// Tools 31 to 41: the interface tools, the script runner, recording and the stage.
Json build_ui_tools();

}  // namespace velkaro::mcp
