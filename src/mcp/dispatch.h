// The tool dispatch: routes a "tools/call" by name to the editor page (with the tool's
// time-out) or to a native tool body.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// The longest wait for the page's answer to a tool, in seconds.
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

// The services with the real window lookup and editor exchange and no native bodies.
DispatchServices default_dispatch_services();

// A value or an error text for the tool `name` called with `args`.
Result<Json> dispatch_tool_call(const DispatchServices& services, const std::string& name, const Json& args);

}  // namespace velkaro::mcp
