// Official MCP clients against the real program started headless with the MCP server on
// (setting "mcpServer" true): the TypeScript SDK client over Streamable HTTP runs
// initialize, tools/list (every input schema compiled as JSON Schema) and tools/call.
// The npm packages live outside the repository (scripts/test installs them into
// $VELKARO_NPM_DIR, by default ~/.cache/velkaro-npm).
#include <cstdlib>
#include <fstream>
#include <future>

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

// One tool call over HTTP, on a thread of its own; the result member of the reply.
std::future<Json> call_tool_async(const std::string& name) {
    return std::async(std::launch::async, [name] {
        httplib::Client c("127.0.0.1", 19827);
        c.set_read_timeout(30, 0);
        const Json msg = {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                          {"params", {{"name", name}, {"arguments", Json::object()}}}};
        auto r = c.Post("/mcp", msg.dump(), "application/json");
        if (!r || r->status != 200) return Json();
        auto reply = parse_json(r->body);
        return reply ? reply->at("result") : Json();
    });
}

TEST_F(McpProgram, EditorToolsArePlayedByTheEditorPage) {
    std::ofstream(sandbox.root / "a.mp4") << "x";
    std::ofstream(sandbox.root / "b.mp4") << "x";
    auto opened = sandbox.page({"call", "open_editor_stitch",
                                Json{{"paths", {(sandbox.root / "a.mp4").string(), (sandbox.root / "b.mp4").string()}}}.dump()});
    ASSERT_EQ(opened.status.code, 0) << opened.stderr_text();
    ASSERT_TRUE(sandbox.wait_for_window("zoom-export"));

    // The page answers with a value, then with an error, then not at all.
    struct Case {
        std::optional<Json> reply;  // {"ok","data"|"error"}; nothing: silence
        bool is_error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Json{{"ok", true}, {"data", {{"projectToken", "p-1"}}}}, false, R"({"projectToken":"p-1"})"},
        {Json{{"ok", false}, {"error", "The timeline is being rebuilt."}}, true, "The timeline is being rebuilt."},
        {std::nullopt, true, "The editor did not respond within 10s."},
    };
    for (const auto& c : cases) {
        auto listen = sandbox.command(kPage, {"--window", "zoom-export", "--timeout", "20", "listen", "mcp-call", "--count", "1"});
        listen.stdout_mode = platform::Stdio::Pipe;
        auto listener = platform::spawn(listen);
        ASSERT_TRUE(listener.has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto result = call_tool_async("get_timeline");
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(25);
        auto heard = listener->wait_with_output(w);
        ASSERT_TRUE(heard.has_value());
        auto event = parse_json(heard->stdout_text().substr(0, heard->stdout_text().find('\n')));
        ASSERT_TRUE(event.has_value()) << heard->stdout_text();
        const Json& call = event->at("payload");
        EXPECT_EQ(call.at("tool"), "get_timeline");
        if (c.reply) {
            Json reply = *c.reply;
            reply["id"] = call.at("id");
            auto answered = sandbox.page({"--window", "zoom-export", "call", "mcp_reply", reply.dump()});
            EXPECT_EQ(answered.status.code, 0) << answered.stderr_text();
        }
        const Json got = result.get();
        ASSERT_TRUE(got.is_object());
        EXPECT_EQ(got.at("isError"), c.is_error);
        EXPECT_TRUE(got.at("content").at(0).at("text").get<std::string>().starts_with(c.text))
            << got.at("content").at(0).at("text");
    }
}

}  // namespace
}  // namespace velkaro::test
