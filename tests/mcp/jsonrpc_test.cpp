// The JSON-RPC methods, the tool-result form and the tool catalogue.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/catalogue.h"
#include "mcp/jsonrpc.h"

namespace velkaro::mcp {
namespace {

Json call(const std::string& name, const ToolHost& host, Json args = Json::object()) {
    Json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                {"params", {{"name", name}, {"arguments", std::move(args)}}}};
    return handle_jsonrpc(msg, host).at("result");
}

TEST(JsonRpc, InitializeAnswersASupportedVersionElseTheNewest) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"},
        {"2099-01-01", "2025-06-18"}, {20250618, "2025-06-18"},    {nullptr, "2025-06-18"},
    };
    for (const auto& [asked, answered] : cases) {
        Json msg = {{"jsonrpc", "2.0"}, {"id", "x"}, {"method", "initialize"}, {"params", {{"protocolVersion", asked}}}};
        auto reply = handle_jsonrpc(msg, {});
        EXPECT_EQ(reply.at("result").at("protocolVersion"), answered) << asked.dump();
    }
    auto reply = handle_jsonrpc(Json{{"id", 3}, {"method", "initialize"}}, {});
    const auto& r = reply.at("result");
    EXPECT_EQ(r.at("protocolVersion"), "2025-06-18");
    EXPECT_EQ(r.at("capabilities").dump(), R"({"tools":{}})");
    EXPECT_EQ(r.at("serverInfo").dump(), R"({"name":"velkaro","version":"1.0.8"})");
    const auto text = r.at("instructions").get<std::string>();
    std::size_t paragraphs = 1;
    for (std::size_t i = text.find("\n\n"); i != std::string::npos; i = text.find("\n\n", i + 2)) ++paragraphs;
    EXPECT_EQ(paragraphs, 14u);
    EXPECT_TRUE(text.ends_with("A project must be open in the Velkaro editor for any of this to work."));
}

TEST(JsonRpc, ToolOutcomesBecomeToolResults) {
    ToolHost host;
    host.dispatch = [](const std::string& name, const Json&) -> Result<Json> {
        if (name == "str") return Json("a\"b");
        if (name == "obj") return Json{{"b", 1}, {"a", "é"}};
        if (name == "throws") throw std::runtime_error("boom");
        if (name == "bad") return Json(std::numeric_limits<double>::infinity());
        return fail("unknown tool: {}", name);
    };
    EXPECT_EQ(call("str", host).dump(), R"({"content":[{"type":"text","text":"\"a\\\"b\""}],"isError":false})");
    EXPECT_EQ(call("obj", host).at("content")[0].at("text"), "{\"b\":1,\"a\":\"é\"}");
    auto thrown = call("throws", host);
    EXPECT_TRUE(thrown.at("isError").get<bool>());
    EXPECT_NE(thrown.at("content")[0].at("text").get<std::string>().find("boom"), std::string::npos);
    EXPECT_TRUE(call("bad", host).at("isError").get<bool>());
    auto none = handle_jsonrpc(Json{{"id", 1}, {"method", "tools/call"}}, host).at("result");
    EXPECT_EQ(none.dump(), R"({"content":[{"type":"text","text":"unknown tool: "}],"isError":true})");
}

// A "name" that is there but is no text is the caller's slip and is named as such, in the
// same tool-error form as a bad argument; no tool runs. A call without a name (or without
// params at all) stays an unknown tool, the empty name.
TEST(JsonRpc, ANameThatIsNoTextIsRefusedAsSuchNotAsAnUnknownTool) {
    struct Case {
        Json params;
        std::string text;
        bool reaches_dispatch;
    };
    const std::vector<Case> cases = {
        {{{"name", 7}}, R"(tools/call: "name" must be a string (got a number 7).)", false},
        {{{"name", 1.5}, {"arguments", Json::object()}}, R"(tools/call: "name" must be a string (got a number 1.5).)", false},
        {{{"name", {{"tool", "get_timeline"}}}}, R"(tools/call: "name" must be a string (got an object {"tool":"get_timeline"}).)", false},
        {{{"name", {"get_timeline"}}}, R"(tools/call: "name" must be a string (got an array ["get_timeline"]).)", false},
        {{{"name", true}}, R"(tools/call: "name" must be a string (got a boolean true).)", false},
        {{{"name", nullptr}}, R"(tools/call: "name" must be a string (got null).)", false},
        {{{"arguments", Json::object()}}, "unknown tool: ", true},
        {{{"name", ""}}, "unknown tool: ", true},
        {Json(5), "unknown tool: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        int reached = 0;
        ToolHost host;
        host.dispatch = [&](const std::string& name, const Json&) -> Result<Json> {
            ++reached;
            return fail("unknown tool: {}", name);
        };
        host.grab = [&](const std::string&, const Json&) -> Result<FramePicture> { return ++reached, FramePicture{}; };
        const Json reply = handle_jsonrpc(Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", c.params}}, host);
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
        EXPECT_EQ(reply.at("id"), 9);
        EXPECT_EQ(reply.at("result").dump(), Json({{"content", {{{"type", "text"}, {"text", c.text}}}}, {"isError", true}}).dump());
        EXPECT_EQ(reached, c.reaches_dispatch ? 1 : 0);
    }
}

TEST(JsonRpc, FrameGrabsGiveImageThenCaption) {
    ToolHost host;
    host.grab = [](const std::string& name, const Json& args) -> Result<FramePicture> {
        if (name == "get_output_frame") return fail("no export yet");
        // A preview asked live is live when it played: here, when asked at t 3.
        return FramePicture{"\xff\xd8jpeg", 1.005, 640, 360, args.value("t", 0.0) == 3.0};
    };
    auto r = call("get_frame", host);
    ASSERT_EQ(r.at("content").size(), 2u);
    EXPECT_EQ(r.at("content")[0].dump(), R"({"type":"image","data":"/9hqcGVn","mimeType":"image/jpeg"})");
    EXPECT_EQ(r.at("content")[1].at("text"), "Frame at source t=1.00s (640x360).");
    // The caption says live only of a picture taken while the preview played, and says so
    // when a live picture was asked while nothing played.
    const std::string live = "caught LIVE", paused = "not live: nothing was playing";
    const std::string played = call("get_preview_frame", host, {{"live", true}, {"t", 3}}).dump();
    EXPECT_NE(played.find(live), std::string::npos) << played;
    const std::string still = call("get_preview_frame", host, {{"live", true}, {"t", 1}}).dump();
    EXPECT_EQ(still.find(live), std::string::npos) << still;
    EXPECT_NE(still.find(paused), std::string::npos) << still;
    // A "live" that is not true or false is refused by the schema, naming it.
    const Json wrong = call("get_preview_frame", host, {{"live", "true"}});
    EXPECT_TRUE(wrong.at("isError").get<bool>());
    EXPECT_EQ(wrong.at("content")[0].at("text"), R"(get_preview_frame: "live" must be true or false (got a string "true").)");
    auto failed = call("get_output_frame", host);
    EXPECT_EQ(failed.dump(), R"({"content":[{"type":"text","text":"no export yet"}],"isError":true})");
}

TEST(Catalogue, FortyOneToolsInOrderWithTitlesAndHints) {
    const Json tools = build_mcp_tools();
    ASSERT_EQ(tools.size(), 41u);
    const auto rows = tool_annotations();
    std::set<std::string> names;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const Json& t = tools[i];
        SCOPED_TRACE(t.at("name").get<std::string>());
        EXPECT_EQ(t.at("name"), rows[i].name);
        names.insert(t.at("name").get<std::string>());
        std::vector<std::string> keys;
        for (const auto& [k, v] : t.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "title", "annotations"}));
        EXPECT_EQ(t.at("inputSchema").at("type"), "object");
        EXPECT_EQ(t.at("title"), t.at("annotations").at("title"));
        const auto& a = t.at("annotations");
        EXPECT_EQ(a.contains("destructiveHint"), !a.at("readOnlyHint").get<bool>());
        EXPECT_FALSE(a.contains("idempotentHint"));
        if (a.at("readOnlyHint").get<bool>() && a.at("openWorldHint").get<bool>()) EXPECT_EQ(t.at("name"), "check_film");
    }
    EXPECT_EQ(names.size(), 41u);
    EXPECT_EQ(tools[29].at("name"), "get_output_frame");
    EXPECT_EQ(tools[30].at("name"), "list_ui_targets");
    EXPECT_EQ(build_mcp_tools().dump(), tools.dump());
}

}  // namespace
}  // namespace velkaro::mcp
