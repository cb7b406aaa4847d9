// Arguments held to the tool's own input schema (the catalogue's), as every tools/call is
// before its tool runs: what the schema refuses is named, field and all; what it allows
// passes, and a missing argument is left to the tool.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/arg_schema.h"
#include "mcp/catalogue.h"
#include "mcp/jsonrpc.h"

namespace velkaro::mcp {
namespace {

Result<void> check(const std::string& tool, const Json& args) {
    const ToolRow* row = find_tool_row(tool);
    EXPECT_NE(row, nullptr) << tool;
    return check_arguments(tool, tool_input_schema(*row), args);
}

TEST(ArgSchema, WhatTheSchemaRefusesIsNamedFieldAndAll) {
    struct Case {
        std::string tool;
        Json args;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"get_preview_frame", {{"t", 1}, {"maxWidth", -5}}, R"(get_preview_frame: "maxWidth" must be at least 160 (got -5).)"},
        {"export", {{"shutterAngle", 1e9}}, R"(export: "shutterAngle" must be at most 180 (got 1000000000.0).)"},
        {"export", {{"fps", 25}}, R"(export: "fps" must be one of 24, 30, 60 (got 25).)"},
        {"ui_click", {{"id", "x"}, {"button", "middle"}}, R"(ui_click: "button" must be one of "left", "right" (got "middle").)"},
        {"auto_fix", {{"rounds", 99}}, R"(auto_fix: "rounds" must be at most 2 (got 99).)"},
        {"auto_fix", {{"action", "bogus"}}, R"(auto_fix: "action" must be one of "fix", "undo" (got "bogus").)"},
        {"check_film", {{"when", "sometime"}}, R"(check_film: "when" must be one of "after_export", "before_export" (got "sometime").)"},
        {"review_cut", {{"targetDurationSec", {60}}}, R"(review_cut: "targetDurationSec" must be an array of exactly 2 items (got [60]).)"},
        {"review_cut", {{"targetDurationSec", "long"}}, R"(review_cut: "targetDurationSec" must be an array (got a string "long").)"},
        {"review_cut", {{"targetDurationSec", {10, "x"}}}, R"(review_cut: "targetDurationSec[1]" must be a number (got a string "x").)"},
        {"review_cut", {{"targetDurationSec", {-1, 10}}}, R"(review_cut: "targetDurationSec[0]" must be at least 0 (got -1).)"},
        {"create_video", {{"source", 12}}, R"(create_video: "source" must be a string (got a number 12).)"},
        {"create_video", {{"sources", {"a.mp4"}}}, R"(create_video: "sources" must be an array of at least 2 items (got ["a.mp4"]).)"},
        {"attach_context", {{"steps", {{{"title", 5}}}}}, R"(attach_context: "steps[0].title" must be a string (got a number 5).)"},
        {"ui_wait", {{"ms", 1000}, {"timeoutSec", 0}}, R"(ui_wait: "timeoutSec" must be at least 1 (got 0).)"},
        {"get_task_status", {{"taskId", 42}}, R"(get_task_status: "taskId" must be a string (got a number 42).)"},
        {"get_task_status", {{"taskId", nullptr}}, R"(get_task_status: "taskId" must be a string (got null).)"},
        {"get_timeline", Json::array(), R"(get_timeline: the arguments must be an object (got []).)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args.dump());
        auto r = check(c.tool, c.args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.refusal);
    }
}

TEST(ArgSchema, WhatTheSchemaAllowsPasses) {
    const std::vector<std::pair<std::string, Json>> allowed = {
        {"get_preview_frame", {{"t", 2.5}, {"maxWidth", 320}, {"live", true}}},
        {"export", {{"action", "start"}, {"shutterAngle", 180}, {"fps", 60}, {"resolution", "720p"}}},
        {"auto_fix", {{"rounds", 1}, {"when", "before_export"}}},
        {"review_cut", {{"targetDurationSec", {10, 90}}, {"deliveryLanguage", "en"}}},
        {"ui_wait", {{"ms", 1e12}, {"timeoutSec", 7200}}},
        // Arguments the schema does not list, and required ones left out, are the tool's.
        {"apply_ops", {{"somethingElse", 1}}},
        {"get_frame", Json::object()},
    };
    for (const auto& [tool, args] : allowed) EXPECT_TRUE(check(tool, args).has_value()) << tool << " " << args.dump();
}

// The check is made for every tool, pictures included, before the tool is reached.
TEST(ArgSchema, ARefusedCallNeverReachesItsTool) {
    int reached = 0;
    ToolHost host;
    host.dispatch = [&](const std::string&, const Json&) -> Result<Json> { return ++reached, Json("ran"); };
    host.grab = [&](const std::string&, const Json&) -> Result<FramePicture> { return ++reached, FramePicture{}; };
    for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
             {"create_video", {{"source", 12}}}, {"get_output_frame", {{"t", "3"}}}, {"export", {{"shutterAngle", 1e9}}}}) {
        const Json reply = handle_jsonrpc(
            Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}, host);
        EXPECT_TRUE(reply.at("result").at("isError").get<bool>()) << tool;
    }
    EXPECT_EQ(reached, 0);
}

}  // namespace
}  // namespace velkaro::mcp
