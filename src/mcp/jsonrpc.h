// The JSON-RPC methods of the MCP server (initialize, ping, tools/list, tools/call) and
// the tool-result form every tool answers in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "velkaro";
inline constexpr std::string_view kServerVersion = "1.0.8";

// The protocol version answered to a client that asked for `requested` (a supported one
// as asked, anything else the newest).
std::string negotiate_protocol_version(const Json& requested);

// The usage text sent as "instructions".
const std::string& server_instructions();

// A JPEG frame made by a frame grab.
struct FramePicture {
    std::string jpeg;  // bytes
    double t = 0;      // seconds
    int width = 0;
    int height = 0;
    // Taken while the preview played (get_preview_frame).
    bool live = false;
};

// What the JSON-RPC layer calls for "tools/call".
struct ToolHost {
    // Every tool but the frame grabs: a value or an error text.
    std::function<Result<Json>(const std::string& name, const Json& args)> dispatch;
    // The tools whose catalogue row takes a picture (route Frame).
    std::function<Result<FramePicture>(const std::string& name, const Json& args)> grab;
};

// {"content":[{"type":"text","text":...}],"isError":...}
Json text_tool_result(std::string text, bool is_error);

Json jsonrpc_result(const Json& id, Json result);
Json jsonrpc_error(const Json& id, int code, std::string message);

// The whole reply text of a "tools/list" message (the catalogue is written out once), or
// nothing for any other message.
std::optional<std::string> tools_list_reply_text(const Json& message);

// Answers one message that carries an id. Tool failures, thrown exceptions included,
// become results with "isError" true; only an unknown method is a JSON-RPC error.
Json handle_jsonrpc(const Json& message, const ToolHost& host);

}  // namespace velkaro::mcp
