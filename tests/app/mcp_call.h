// An MCP client's tool call on the program's endpoint (HTTP on 127.0.0.1:19827), for tests
// that drive the real program as an agent does.
#pragma once

#include <string>

#include <httplib.h>

#include "util/json.h"

namespace velkaro::test {

// Calls the tool `name` with `args`, waiting up to `read_timeout_s` for the answer:
// {isError, text, data}, `data` the answer's text read as JSON (null when it is not).
inline Json mcp_tool(const std::string& name, const Json& args, int read_timeout_s) {
    httplib::Client c("127.0.0.1", 19827);
    c.set_read_timeout(read_timeout_s, 0);
    const Json call = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}};
    auto r = c.Post("/mcp", call.dump(), "application/json");
    if (!r || r->status != 200) return Json{{"isError", true}, {"text", "no answer"}, {"data", nullptr}};
    auto j = parse_json(r->body);
    if (!j || !j->contains("result")) return Json{{"isError", true}, {"text", r->body}, {"data", nullptr}};
    const auto& res = j->at("result");
    const std::string text = res.at("content").at(0).value("text", "");
    auto data = parse_json(text);
    return Json{{"isError", res.value("isError", false)}, {"text", text}, {"data", data ? *data : Json()}};
}

}  // namespace velkaro::test
