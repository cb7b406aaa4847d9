// The tool dispatch: runs a "tools/call" the way the tool's catalogue row says: a native
// tool body, an editor call (with the tool's time-out) or a background task of the editor.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// The longest wait for the page's answer to a tool, in seconds (its row's; 10 for a name
// without one).
int tool_timeout_secs(std::string_view tool);

// Held for one page request at a time (the dispatch, the ui tools, the video job).
std::mutex& ui_editor_lock();
// Held while a tool that sends synthetic input runs.
std::mutex& ui_input_lock();

// What the dispatch needs of the program around it; tests replace the parts they drive.
struct DispatchServices {
    // True when the editor window "zoom-export" exists.
    std::function<bool()> editor_open;
    // The editor exchange (call_editor by default).
    std::function<Result<Json>(const std::string& tool, const Json& args, int timeout_secs)> call_editor;
    // Native tool bodies by name; a name that is catalogued but has no body here answers
    // that the tool is not available.
    std::function<std::optional<Result<Json>>(const std::string& tool, const Json& args)> native;
};

// The services with the real window lookup and editor exchange, and the native bodies of
// the catalogue's rows.
DispatchServices default_dispatch_services();

// apply_ops: the files of its add_insert operations exist and are pictures or videos.
Result<void> check_insert_media(const Json& args);
// The path rule over a tool's arguments: the ones named as paths, and the ones its
// catalogue row lists as paths.
struct ToolRow;
Result<void> check_tool_paths(const ToolRow& row, const Json& args);
// get_project_info: "isStitchProject", whether the source is a film joined from clips.
void mark_stitch_project(Json& reply);

// A value or an error text for the tool `name` called with `args`.
Result<Json> dispatch_tool_call(const DispatchServices& services, const std::string& name, const Json& args);

}  // namespace velkaro::mcp
