// Official MCP clients against the real program started headless with the MCP server on
// (setting "mcpServer" true): the TypeScript SDK client over Streamable HTTP runs
// initialize, tools/list (every input schema compiled as JSON Schema) and tools/call.
// The npm packages live outside the repository (scripts/test installs them into
// $VELKARO_NPM_DIR, by default ~/.cache/velkaro-npm). Without them still: the editor
// exchange and create_video with velkaro-page playing the editor page, and record_start /
// record_stop with the real recorder on the test's X display.
#include <cstdlib>
#include <fstream>
#include <future>

#include <fmt/format.h>
#include <httplib.h>

#include "media_io/ffmpeg_child.h"
#include "mcp_call.h"
#include "mcp_sdk_agent.h"
#include "program_sandbox.h"

namespace velkaro::test {
namespace {

bool port_answers() {
    httplib::Client c("127.0.0.1", 19827);
    c.set_connection_timeout(std::chrono::milliseconds(300));
    auto r = c.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
    return r && r->status == 200;
}

// The program started headless with the MCP server on (setting "mcpServer" true, and
// `settings` besides), serving 127.0.0.1:19827.
struct ServerProgram : ::testing::Test {
    Sandbox sandbox;
    platform::Child program;
    Json settings = {{"mcpServer", true}};

    void start_server() {
        ASSERT_TRUE(test::mcp_port_free());
        fs::create_directories(sandbox.app_dir());
        std::ofstream(sandbox.app_dir() / "settings.json") << settings.dump();
        program = sandbox.start({});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port_answers() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(port_answers()) << sandbox.log();
    }
    void TearDown() override {
        if (program.pid() > 0) program.kill_group();
    }
};

struct McpProgram : ServerProgram {
    void SetUp() override {
        if (!fs::exists(npm_dir() / "node_modules/@modelcontextprotocol/sdk/package.json") ||
            !fs::exists(npm_dir() / "node_modules/@modelcontextprotocol/inspector/package.json")) {
            if (std::getenv("CI")) FAIL() << "the MCP client packages are missing from " << npm_dir();
            GTEST_SKIP() << "run scripts/test once: it installs the MCP client packages into " << npm_dir();
        }
        start_server();
    }
};

// The MCP server alone: the editor page is played by velkaro-page.
struct McpEditor : ServerProgram {
    void SetUp() override { start_server(); }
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
            sandbox, target, {"--method", "tools/call", "--tool-name", "get_task_status"});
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

// An agent's slips in a tools/call, sent as raw JSON to the running program: a name that is
// no text is named as such (no tool runs), an empty one is an unknown tool, and a `limit`
// of get_recent_recordings out of its range is taken as the default of 10 entries.
TEST_F(McpEditor, AnAgentsMalformedCallsAreAnsweredSayingWhatIsWrong) {
    fs::create_directories(sandbox.recordings());
    for (int i = 0; i < 12; ++i) std::ofstream(sandbox.recordings() / fmt::format("take-{:02}.mp4", i)) << "x";
    struct Case {
        std::string params;
        bool error;
        std::string text;             // the answer's text, or "" to count the recordings
        std::size_t recordings = 0;
    };
    const std::vector<Case> cases = {
        {R"({"name":42,"arguments":{}})", true, R"(tools/call: "name" must be a string (got a number 42).)"},
        {R"({"name":null})", true, R"(tools/call: "name" must be a string (got null).)"},
        {R"({"name":{"tool":"get_recent_recordings"}})", true,
         R"(tools/call: "name" must be a string (got an object {"tool":"get_recent_recordings"}).)"},
        {R"({"arguments":{}})", true, "unknown tool: "},
        {R"({"name":""})", true, "unknown tool: "},
        {R"({"name":"get_recent_recordings","arguments":{"limit":-3}})", false, "", 10},
        {R"({"name":"get_recent_recordings","arguments":{"limit":2.5}})", false, "", 10},
        {R"({"name":"get_recent_recordings","arguments":{"limit":1e30}})", false, "", 10},
        {R"({"name":"get_recent_recordings","arguments":{"limit":0}})", false, "", 1},
        {R"({"name":"get_recent_recordings","arguments":{"limit":500}})", false, "", 12},
    };
    httplib::Client c("127.0.0.1", 19827);
    c.set_read_timeout(30, 0);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.params);
        auto r = c.Post("/mcp", R"({"jsonrpc":"2.0","id":"m","method":"tools/call","params":)" + tc.params + "}", "application/json");
        ASSERT_TRUE(r) << sandbox.log();
        ASSERT_EQ(r->status, 200);
        const auto reply = parse_json(r->body);
        ASSERT_TRUE(reply && reply->contains("result")) << r->body;
        EXPECT_EQ(reply->at("id"), "m");
        const Json answer = mcp_answer(reply->at("result"));
        EXPECT_EQ(answer.at("isError"), tc.error) << answer.at("text");
        if (!tc.text.empty()) EXPECT_EQ(answer.at("text"), tc.text);
        else EXPECT_EQ(answer.at("data").at("recordings").size(), tc.recordings) << answer.at("text");
    }
    EXPECT_TRUE(port_answers()) << sandbox.log();
}

TEST_F(McpEditor, EditorToolsArePlayedByTheEditorPage) {
    fs::create_directories(sandbox.recordings());
    std::ofstream(sandbox.recordings() / "a.mp4") << "x";
    std::ofstream(sandbox.recordings() / "b.mp4") << "x";
    auto opened = sandbox.page({"call", "open_editor_stitch",
                                Json{{"paths", {(sandbox.recordings() / "a.mp4").string(), (sandbox.recordings() / "b.mp4").string()}}}.dump()});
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
        platform::UniqueFd listener_err;
        auto listener = sandbox.listen({"--window", "zoom-export", "--timeout", "20", "listen", "mcp-call", "--count", "1"}, listener_err);
        ASSERT_TRUE(listener.valid());
        auto result = call_tool_async("get_timeline");
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(25);
        auto heard = listener.wait_with_output(w);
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


// One JSON-RPC message over HTTP under the session `session` (none: no header).
httplib::Result post_mcp(const Json& msg, const std::optional<std::string>& session) {
    httplib::Client c("127.0.0.1", 19827);
    c.set_read_timeout(60, 0);
    httplib::Headers headers;
    if (session) headers.emplace("Mcp-Session-Id", *session);
    return c.Post("/mcp", headers, msg.dump(), "application/json");
}

Json tool_call(const std::string& name, const Json& args) {
    return Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}};
}

// The editor page played by velkaro-page: each "mcp-call" heard in turn, the listener
// for the next one started before the current one is answered.
struct PagePlayer {
    const Sandbox& sandbox;
    std::optional<platform::Child> listener;
    platform::UniqueFd listener_err;

    void listen() {
        listener = sandbox.listen({"--window", "zoom-export", "--timeout", "30", "listen", "mcp-call", "--count", "1"}, listener_err);
        ASSERT_TRUE(listener->valid());
    }
    // The call heard by the running listener; a new listener is started for the next.
    Json hear(bool more) {
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(35);
        auto heard = listener->wait_with_output(w);
        if (!heard) return Json();
        auto event = parse_json(heard->stdout_text().substr(0, heard->stdout_text().find('\n')));
        if (more) listen();
        return event ? event->at("payload") : Json();
    }
    void answer(const Json& call, const Json& data) {
        const Json reply = {{"id", call.at("id")}, {"ok", true}, {"data", data}};
        auto answered = sandbox.page({"--window", "zoom-export", "call", "mcp_reply", reply.dump()});
        EXPECT_EQ(answered.status.code, 0) << answered.stderr_text();
    }
};

TEST_F(McpEditor, CreateVideoHandsTheCallersWorkRecordToTheEditorPage) {
    fs::create_directories(sandbox.recordings());
    const fs::path rec = sandbox.recordings() / "rec.mp4";
    std::ofstream(rec) << "x";
    std::ofstream(sandbox.recordings() / "b.mp4") << "x";
    auto opened = sandbox.page({"call", "open_editor_stitch", Json{{"paths", {rec.string(), (sandbox.recordings() / "b.mp4").string()}}}.dump()});
    ASSERT_EQ(opened.status.code, 0) << opened.stderr_text();
    ASSERT_TRUE(sandbox.wait_for_window("zoom-export"));

    // An agent's session: its client name, then its work record.
    const Json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                   {"clientInfo", {{"name", "e2e-agent"}, {"version", "1"}}}}}};
    auto r = post_mcp(init, std::nullopt);
    ASSERT_TRUE(r && r->status == 200);
    const std::string session = r->get_header_value("Mcp-Session-Id");
    ASSERT_FALSE(session.empty());
    r = post_mcp(tool_call("attach_context", {{"task", "fix the login form"}, {"summary", "done"}}), session);
    ASSERT_TRUE(r && r->status == 200);

    PagePlayer page{sandbox, std::nullopt};
    page.listen();
    auto result = std::async(std::launch::async, [&] {
        auto reply = post_mcp(tool_call("create_video", {{"window", "visible"}, {"duration", 30}}), session);
        return reply && reply->status == 200 ? parse_json(reply->body).value_or(Json()) : Json();
    });
    // The editor is asked what it shows (create_video, then the request's preparation).
    for (int i = 0; i < 2; ++i) {
        const Json info = page.hear(true);
        ASSERT_EQ(info.at("tool"), "get_project_info") << info;
        page.answer(info, {{"sourcePath", rec.string()}, {"busy", false}});
    }
    const Json job = page.hear(true);
    ASSERT_EQ(job.at("tool"), "create_video") << job;
    const Json& args = job.at("args");
    EXPECT_EQ(args.at("duration"), 30);
    EXPECT_FALSE(args.contains("window"));
    EXPECT_EQ(args.at("agentContext").at("client"), "e2e-agent");
    EXPECT_EQ(args.at("agentContext").at("task"), "fix the login form");
    page.answer(job, {{"started", true}, {"stage", "select"}});
    const Json created = result.get();
    ASSERT_TRUE(created.contains("result")) << created;
    EXPECT_EQ(created.at("result").at("isError"), false);
    EXPECT_NE(created.at("result").at("content").at(0).at("text").get<std::string>().find("\"started\":true"),
              std::string::npos);

    // get_video_status: the page's answer with the kind of window the job runs in.
    auto status = std::async(std::launch::async, [&] {
        auto reply = post_mcp(tool_call("get_video_status", Json::object()), session);
        return reply && reply->status == 200 ? parse_json(reply->body).value_or(Json()) : Json();
    });
    const Json asked = page.hear(false);
    ASSERT_EQ(asked.at("tool"), "get_video_status") << asked;
    page.answer(asked, {{"running", true}, {"stage", "voicing"}});
    const std::string text = status.get().at("result").at("content").at(0).at("text").get<std::string>();
    auto reported = parse_json(text);
    ASSERT_TRUE(reported.has_value()) << text;
    EXPECT_EQ(reported->at("stage"), "voicing");
    EXPECT_EQ(reported->at("window"), "visible");
}

// record_start and record_stop against the real recorder on the test's X display: the
// background page hears "toggle-screen-record" and starts or stops the recording as the
// pages do; record_stop answers the file just made.
struct McpRecording : ServerProgram {
    fs::path recordings = sandbox.root / "recordings";

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs an X display";
        if (!media_io::find_ffmpeg()) GTEST_SKIP() << "needs ffmpeg";
        sandbox.display = display;
        fs::create_directories(recordings);
        settings["recordingSavePath"] = recordings.string();
        start_server();
    }

    // The background page's line once it listens for the toggle.
    void announce_page_listens() {
        auto said = sandbox.call("background", "frontend_log", {{"payload", "[Boot] #/background listening"}});
        EXPECT_TRUE(said.has_value()) << said.error().message;
    }

    // The tool's result text, called while the background page plays its part: on
    // "toggle-screen-record" it calls `command` with `args` as the page does. With
    // `page_late` the call comes first, and the page starts listening 1.5 s later, as
    // when an agent calls right after the program started.
    std::string call_with_toggle(const std::string& tool, const std::string& command, const Json& args,
                                 bool page_late = false) {
        std::future<Json> result;
        auto call = [&] {
            result = std::async(std::launch::async, [&] {
                auto reply = post_mcp(tool_call(tool, Json::object()), std::nullopt);
                return reply && reply->status == 200 ? parse_json(reply->body).value_or(Json()) : Json();
            });
        };
        if (page_late) {
            call();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        platform::UniqueFd listener_err;
        auto listener = sandbox.listen({"--window", "background", "--timeout", "20", "listen", "toggle-screen-record", "--count", "1"},
                                       listener_err);
        if (!listener.valid()) return {};
        announce_page_listens();
        if (!page_late) call();
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(25);
        auto heard = listener.wait_with_output(w);
        EXPECT_TRUE(heard.has_value() && heard->stdout_text().find("toggle-screen-record") != std::string::npos);
        auto done = sandbox.run(kPage, {"--timeout", "40", "--window", "background", "call", command, args.dump()},
                                std::chrono::seconds(45));
        EXPECT_EQ(done.status.code, 0) << done.stdout_text() << done.stderr_text();
        const Json reply = result.get();
        EXPECT_TRUE(reply.contains("result")) << reply << sandbox.log();
        if (!reply.contains("result")) return {};
        EXPECT_EQ(reply.at("result").at("isError"), false) << reply;
        return reply.at("result").at("content").at(0).at("text").get<std::string>();
    }
};

TEST_F(McpRecording, RecordStartAndStopThroughThePagesToggle) {
    const auto started = parse_json(call_with_toggle(
        "record_start", "start_ffmpeg_recording", {{"options", {{"fps", 25}, {"output_path", recordings.string()}}}}));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->at("recording"), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const auto stopped = parse_json(call_with_toggle("record_stop", "stop_ffmpeg_recording", Json::object()));
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->at("recording"), false);
    ASSERT_TRUE(stopped->at("path").is_string()) << *stopped;
    const fs::path video = stopped->at("path").get<std::string>();
    EXPECT_EQ(video.extension(), ".mp4");
    EXPECT_TRUE(fs::exists(video));
    EXPECT_EQ(video.string().rfind(recordings.string(), 0), 0u) << video;
    EXPECT_GT(stopped->at("durationHintSec").get<double>(), 1.0);
    EXPECT_TRUE(stopped->at("telemetryPath").is_string());
}

// An agent's record_start that arrives before the recorder page listens (the program has
// just started) waits for the page and then records; it is not lost.
TEST_F(McpRecording, RecordStartBeforeTheRecorderPageListensWaitsForIt) {
    const auto started = parse_json(call_with_toggle("record_start", "start_ffmpeg_recording",
                                                     {{"options", {{"fps", 25}, {"output_path", recordings.string()}}}},
                                                     /*page_late=*/true));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->at("recording"), true) << sandbox.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stopped = parse_json(call_with_toggle("record_stop", "stop_ffmpeg_recording", Json::object()));
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(stopped->at("path").is_string()) << *stopped;
}

}  // namespace
}  // namespace velkaro::test
