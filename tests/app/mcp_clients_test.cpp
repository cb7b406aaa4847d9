// Official MCP clients against the real program started headless with the MCP server on
// (setting "mcpServer" true): the TypeScript SDK client over Streamable HTTP runs
// initialize, tools/list (every input schema compiled as JSON Schema) and tools/call.
// The npm packages live outside the repository (scripts/test installs them into
// $VELKARO_NPM_DIR, by default ~/.cache/velkaro-npm).
#include <cstdlib>
#include <fstream>

#include <httplib.h>

#include "program_sandbox.h"

namespace velkaro::test {
namespace {

fs::path npm_dir() {
    if (const char* dir = std::getenv("VELKARO_NPM_DIR"); dir && *dir) return dir;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/root") / ".cache/velkaro-npm";
}

bool port_answers() {
    httplib::Client c("127.0.0.1", 19827);
    c.set_connection_timeout(std::chrono::milliseconds(300));
    auto r = c.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
    return r && r->status == 200;
}

struct McpProgram : ::testing::Test {
    Sandbox sandbox;
    platform::Child program;

    void SetUp() override {
        if (!fs::exists(npm_dir() / "node_modules/@modelcontextprotocol/sdk/package.json") ||
            !fs::exists(npm_dir() / "node_modules/@modelcontextprotocol/inspector/package.json")) {
            if (std::getenv("CI")) FAIL() << "the MCP client packages are missing from " << npm_dir();
            GTEST_SKIP() << "run scripts/test once: it installs the MCP client packages into " << npm_dir();
        }
        ASSERT_FALSE(port_answers()) << "another program already serves 127.0.0.1:19827";
        fs::create_directories(sandbox.app_dir());
        std::ofstream(sandbox.app_dir() / "settings.json") << R"({"mcpServer": true})";
        program = sandbox.start({});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port_answers() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(port_answers()) << sandbox.log();
    }
    void TearDown() override { program.kill_group(); }
};

// Runs the SDK client script against `target` (a URL or "stdio:<program>") and checks
// what it saw.
void run_sdk_client(const Sandbox& sandbox, const std::string& target, bool http) {
    const fs::path script = fs::path(VELKARO_SOURCE_DIR) / "tests/mcp/clients/sdk_client.mjs";
    auto out = sandbox.run("node", {script.string(), npm_dir().string(), target}, std::chrono::seconds(60));
    ASSERT_EQ(out.status.code, 0) << out.stdout_text() << out.stderr_text();
    auto seen = parse_json(out.stdout_text());
    ASSERT_TRUE(seen.has_value()) << out.stdout_text();
    EXPECT_EQ(seen->at("server"), "velkaro");
    if (http) EXPECT_EQ(seen->at("protocol"), "2025-06-18");
    EXPECT_EQ(seen->at("tools"), 41);
    EXPECT_EQ(seen->at("first"), "get_recent_recordings");
    EXPECT_EQ(seen->at("last"), "stage_end");
    EXPECT_NE(seen->at("refused").get<std::string>().find("No editor is open"), std::string::npos);
    // attach_context stored the client's record, under the client name the session gave.
    auto stored = read_json_file((sandbox.app_dir() / "agent_context.json").string());
    ASSERT_TRUE(stored.has_value()) << sandbox.log();
    EXPECT_EQ(stored->at("entries").at(0).at("client"), "velkaro-sdk-test");
    EXPECT_EQ(stored->at("entries").at(0).at("task"), "check the tools");
}

TEST_F(McpProgram, TypeScriptSdkClientOverHttp) { run_sdk_client(sandbox, "http://127.0.0.1:19827/mcp", true); }

// The Inspector's command line (Node 22) over HTTP and through the bridge.
Json run_inspector(const Sandbox& sandbox, std::vector<std::string> target, std::vector<std::string> method) {
    const fs::path node = npm_dir() / "node_modules/.bin/node";
    const fs::path inspector = npm_dir() / "node_modules/.bin/mcp-inspector";
    std::vector<std::string> args = {inspector.string(), "--cli"};
    args.insert(args.end(), target.begin(), target.end());
    args.insert(args.end(), method.begin(), method.end());
    auto out = sandbox.run(node, args, std::chrono::seconds(60));
    EXPECT_EQ(out.status.code, 0) << out.stdout_text() << out.stderr_text();
    auto seen = parse_json(out.stdout_text());
    EXPECT_TRUE(seen.has_value()) << out.stdout_text() << out.stderr_text();
    return seen ? *seen : Json();
}

TEST_F(McpProgram, InspectorCliOverHttpAndThroughTheBridge) {
    const std::vector<std::vector<std::string>> targets = {
        {"http://127.0.0.1:19827/mcp", "--transport", "http"},
        {kVelkaro.string(), "--", "--mcp-stdio"},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.front());
        const Json listed = run_inspector(sandbox, target, {"--method", "tools/list"});
        ASSERT_TRUE(listed.contains("tools"));
        ASSERT_EQ(listed.at("tools").size(), 41u);
        for (const auto& t : listed.at("tools")) EXPECT_EQ(t.at("inputSchema").at("type"), "object") << t.at("name");
        const Json called = run_inspector(
            sandbox, target, {"--method", "tools/call", "--tool-name", "get_task_status", "--tool-arg", "taskId=task-0"});
        EXPECT_EQ(called.at("isError"), false);
        EXPECT_NE(called.at("content").at(0).at("text").get<std::string>().find("\"unknown\""), std::string::npos);
    }
}

TEST_F(McpProgram, TypeScriptSdkClientThroughTheStdioBridge) {
    run_sdk_client(sandbox, "stdio:" + kVelkaro.string(), false);
}

}  // namespace
}  // namespace velkaro::test
