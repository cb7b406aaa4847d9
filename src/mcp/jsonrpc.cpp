// The MCP server's JSON-RPC methods, the protocol version, the instructions and the
// tool-result form.
#include "mcp/jsonrpc.h"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "mcp/arg_schema.h"
#include "mcp/catalogue.h"
#include "util/base64.h"

namespace velkaro::mcp {
namespace {

constexpr std::array<std::string_view, 3> kSupportedVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};

constexpr std::array<std::string_view, 14> kInstructionParagraphs = {
    "Velkaro is a screen-recording editor.",
    "START HERE: when the user wants a finished video from a recording (\"make a video of what I just "
    "did\", \"turn yesterday's match into a two-minute highlight\"), call create_video once with the goal, "
    "the audience, the format and the duration, then poll get_video_status. Velkaro's own director picks the "
    "moments, writes and voices the narration, adds captions and zooms and renders the file. "
    "get_recent_recordings finds the source recording. The fine-grained tools below are only for editing a "
    "specific timeline by hand.",
    "The fine-grained tools work on the timeline of the project open in the editor window: read it with "
    "get_timeline and change it with apply_ops. Every change is clamped to a valid range and can be undone, "
    "so exploring is cheap.",
    "How to work well here, learned the hard way:",
    "1. LOOK BEFORE YOU CUT. A high score in the game events only means the game logged something, not that "
    "it shows on screen. Sample get_frame inside a window before you commit to it.",
    "2. LOOK BEFORE YOU WRITE. The log gives event names; the frame shows what a viewer actually sees: health "
    "bar values, objective text on screen, the map. Write narration from what is seen.",
    "3. READ THE DATA BEFORE CHOOSING THE STORY. Not every recording is a highlight reel. Let the shape of the "
    "story follow what actually happened.",
    "4. CAPTION SPEED DEPENDS ON LANGUAGE. Chinese, Japanese and Korean are measured in readable characters "
    "per second, spaced languages in words per second. Call review_cut with the language of delivery.",
    "5. TIME HAS TWO MEANINGS. Operations take source seconds while the viewer sees output seconds. Never put "
    "a raw source timestamp into narration.",
    "6. CHECK YOUR OWN WORK. Call review_cut before you report that you are done: it measures font size "
    "against the source resolution, reading speed, overlaps, text over the user interface and the duration "
    "the brief asks for.",
    "7. THE PROJECT FILE CHANGES ONLY WHEN YOU SAVE. apply_ops and dub_subtitles change the open edit; until "
    "it is saved the visible editor keeps it in a recovery file beside the project (\"<project>_recovery.velkaro\", "
    "offered again after a crash), never in the project file. Call save_project to keep a batch of changes.",
    "8. PASS expectProject ON EVERY WRITE. It is required for apply_ops, dubbing, save, undo and redo, so "
    "that a write fails instead of touching a project the user opened in the meantime.",
    "9. THE JOB ENDS WITH A FILE, NOT A TIMELINE. The export tool renders the final file in the background; "
    "poll it with the action \"status\". Afterwards get_output_frame shows the rendered result: sample the "
    "opening, a caption moment and the ending. The preview verifies composition; only the exported file "
    "verifies pixels.",
    "A project must be open in the Velkaro editor for any of this to work.",
};

Json frame_result(const ToolRow& row, const FramePicture& pic, const Json& args) {
    Json image = {{"type", "image"}, {"data", base64_encode(pic.jpeg)}, {"mimeType", "image/jpeg"}};
    Json text = {{"type", "text"}, {"text", row.caption ? row.caption(pic, args) : std::string()}};
    return Json{{"content", Json::array({std::move(image), std::move(text)})}, {"isError", false}};
}

Json call_tool(const Json& params, const ToolHost& host) {
    // A name that is given but is no text is refused as a bad argument is, saying so; a
    // call without one goes on with the empty name, an unknown tool.
    static const Json kCallSchema = {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}};
    if (params.is_object()) {
        if (auto checked = check_arguments("tools/call", kCallSchema, params); !checked)
            return text_tool_result(checked.error().message, true);
    }
    std::string name;
    Json args = Json::object();
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
        if (auto it = params.find("arguments"); it != params.end()) args = *it;
    }
    // A call without arguments has none: `null` is taken as `{}`.
    if (args.is_null()) args = Json::object();
    try {
        // What the tool's own schema refuses never reaches the tool.
        if (const ToolRow* row = find_tool_row(name)) {
            if (auto checked = check_arguments(name, tool_input_schema(*row), args); !checked)
                return text_tool_result(checked.error().message, true);
        }
        if (const ToolRow* row = find_tool_row(name); row && row->route == ToolRoute::Frame) {
            if (!host.grab) return text_tool_result("frame grabs are not available in this program", true);
            auto pic = host.grab(name, args);
            if (!pic) return text_tool_result(pic.error().message, true);
            return frame_result(*row, *pic, args);
        }
        if (!host.dispatch) return text_tool_result(fmt::format("unknown tool: {}", name), true);
        auto value = host.dispatch(name, args);
        if (!value) return text_tool_result(value.error().message, true);
        auto text = dump_json(*value);
        if (!text) return text_tool_result(text.error().message, true);
        return text_tool_result(std::move(*text), false);
    } catch (const std::exception& e) {
        return text_tool_result(fmt::format("tool {} failed: {}", name, e.what()), true);
    } catch (...) {
        return text_tool_result(fmt::format("tool {} failed", name), true);
    }
}

}  // namespace

std::string negotiate_protocol_version(const Json& requested) {
    if (requested.is_string()) {
        const auto& v = requested.get_ref<const std::string&>();
        for (auto s : kSupportedVersions)
            if (v == s) return v;
    }
    return std::string(kProtocolVersion);
}

const std::string& server_instructions() {
    static const std::string text = [] {
        std::string out;
        for (auto p : kInstructionParagraphs) {
            if (!out.empty()) out += "\n\n";
            out += p;
        }
        return out;
    }();
    return text;
}

Json text_tool_result(std::string text, bool is_error) {
    Json item = {{"type", "text"}, {"text", std::move(text)}};
    return Json{{"content", Json::array({std::move(item)})}, {"isError", is_error}};
}

Json jsonrpc_result(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json jsonrpc_error(const Json& id, int code, std::string message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

std::optional<std::string> tools_list_reply_text(const Json& message) {
    if (!message.is_object() || !message.contains("method") || message.at("method") != "tools/list" ||
        !message.contains("id"))
        return std::nullopt;
    static const std::string tools = Json(build_mcp_tools()).dump();
    // The same text jsonrpc_result gives, without copying and writing the catalogue again.
    return R"({"jsonrpc":"2.0","id":)" + message.at("id").dump() + R"(,"result":{"tools":)" + tools + "}}";
}

Json handle_jsonrpc(const Json& message, const ToolHost& host) {
    Json id = nullptr;
    std::string method;
    Json params = Json::object();
    if (message.is_object()) {
        if (auto it = message.find("id"); it != message.end()) id = *it;
        if (auto it = message.find("method"); it != message.end() && it->is_string()) method = it->get<std::string>();
        if (auto it = message.find("params"); it != message.end()) params = *it;
    }
    // Only JSON-RPC 2.0 is spoken: a message that names another version ("1.0") is not
    // one of its requests. (A message without the member is taken as 2.0.)
    if (message.is_object() && message.contains("jsonrpc") && message.at("jsonrpc") != "2.0") {
        return jsonrpc_error(id, -32600, "invalid request: \"jsonrpc\" must be \"2.0\"");
    }
    if (method == "ping") return jsonrpc_result(id, Json::object());
    if (method == "initialize") {
        Json requested = params.is_object() && params.contains("protocolVersion") ? params.at("protocolVersion") : Json();
        Json result = {
            {"protocolVersion", negotiate_protocol_version(requested)},
            {"capabilities", {{"tools", Json::object()}}},
            {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
            {"instructions", server_instructions()},
        };
        return jsonrpc_result(id, std::move(result));
    }
    if (method == "tools/list") return jsonrpc_result(id, Json{{"tools", build_mcp_tools()}});
    if (method == "tools/call") return jsonrpc_result(id, call_tool(params, host));
    return jsonrpc_error(id, -32601, fmt::format("method not found: {}", method));
}

}  // namespace velkaro::mcp
