// An MCP client's tool call on the program's endpoint (HTTP on 127.0.0.1:19827), for tests
// that drive the real program as an agent does: plain calls without a session, or calls
// in a session of their own (opened by `initialize` with the client's name).
#pragma once

#include <optional>
#include <string>

#include <httplib.h>

#include "util/json.h"

namespace velkaro::test {

// The whole reply of a tools/call ({content, isError}), or null with no answer. With
// `session`, the call carries that "Mcp-Session-Id".
inline Json mcp_result(const std::string& name, const Json& args, int read_timeout_s = 120,
                       const std::optional<std::string>& session = std::nullopt) {
    httplib::Client c("127.0.0.1", 19827);
    c.set_read_timeout(read_timeout_s, 0);
    httplib::Headers headers;
    if (session) headers.emplace("Mcp-Session-Id", *session);
    const Json call = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}};
    auto r = c.Post("/mcp", headers, call.dump(), "application/json");
    if (!r || r->status != 200) return Json();
    auto j = parse_json(r->body);
    return j && j->contains("result") ? j->at("result") : Json{{"content", {{{"type", "text"}, {"text", r->body}}}}, {"isError", true}};
}

// A tool call's reply as {isError, text, data}: `data` the answer's text read as JSON
// (null when it is not); "no answer" when the server gave none.
inline Json mcp_answer(const Json& result) {
    if (!result.is_object() || !result.contains("content")) return Json{{"isError", true}, {"text", "no answer"}, {"data", nullptr}};
    const auto& first = result.at("content").at(0);
    const std::string text = first.value("text", "");
    auto data = parse_json(text);
    return Json{{"isError", result.value("isError", false)}, {"text", text}, {"data", data ? *data : Json()}};
}

// Calls the tool `name` with `args`, waiting up to `read_timeout_s` for the answer:
// {isError, text, data}.
inline Json mcp_tool(const std::string& name, const Json& args, int read_timeout_s,
                     const std::optional<std::string>& session = std::nullopt) {
    return mcp_answer(mcp_result(name, args, read_timeout_s, session));
}

// Opens a session named `client` (an `initialize`); its "Mcp-Session-Id", or nothing.
inline std::optional<std::string> mcp_open_session(const std::string& client) {
    httplib::Client c("127.0.0.1", 19827);
    c.set_read_timeout(10, 0);
    const Json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", client}, {"version", "1"}}}}}};
    auto r = c.Post("/mcp", init.dump(), "application/json");
    if (!r || r->status != 200 || !r->has_header("Mcp-Session-Id")) return std::nullopt;
    return r->get_header_value("Mcp-Session-Id");
}

}  // namespace velkaro::test
