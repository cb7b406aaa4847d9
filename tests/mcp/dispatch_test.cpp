// The tool dispatch's routing and checks, and the editor exchange with a page played by
// the test through a headless shell.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "config/path_rule.h"
#include "kernel/events.h"
#include "mcp/catalogue.h"
#include "mcp/dispatch.h"
#include "mcp/endpoint.h"
#include "mcp/exchange.h"
#include "mcp/jsonrpc.h"
#include "mcp/server_control.h"
#include "mcp/tasks.h"
#include "platform/headless_shell.h"
#include "support/command_call.h"
#include "support/files.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

struct Recorded {
    std::string tool;
    Json args;
    int timeout = 0;
};

DispatchServices fake_services(bool editor_open, std::vector<Recorded>& calls, Json reply = Json::object()) {
    DispatchServices s;
    s.editor_open = [editor_open] { return editor_open; };
    s.call_editor = [&calls, reply](const std::string& tool, const Json& args, int secs) -> Result<Json> {
        calls.push_back({tool, args, secs});
        return reply;
    };
    return s;
}

TEST(Dispatch, NamesAreMatchedExactly) {
    std::vector<Recorded> calls;
    const auto s = fake_services(true, calls);
    for (const std::string name : {"", "Stage_end", "stage_end ", "resources/list"}) {
        auto r = dispatch_tool_call(s, name, Json::object());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "unknown tool: " + name);
    }
    EXPECT_EQ(dispatch_tool_call(s, "stage_restore", {}).error().message,
              dispatch_tool_call(s, "stage_end", {}).error().message);
    EXPECT_TRUE(calls.empty());
}

TEST(Dispatch, EditorToolsNeedTheEditorAndTakeTheirTimeOut) {
    std::vector<Recorded> calls;
    const auto closed = fake_services(false, calls);
    EXPECT_TRUE(dispatch_tool_call(closed, "get_timeline", {}).error().message.starts_with("No editor is open."));
    EXPECT_EQ(dispatch_tool_call(closed, "auto_fix", {}).error().message,
              "No editor window is open. Open the project that produced the file first.");
    EXPECT_TRUE(calls.empty());

    const auto open = fake_services(true, calls);
    const std::vector<std::pair<std::string, int>> cases = {
        {"get_timeline", 10}, {"dub_subtitles", 7200}, {"auto_fix", 2400}, {"check_film", 600},
        {"refit_narration", 1200}, {"add_motion_card", 300}, {"undo", 10}, {"export", 10},
    };
    for (const auto& [name, secs] : cases) {
        calls.clear();
        Json args = {{"expectProject", "p"}};
        ASSERT_TRUE(dispatch_tool_call(open, name, args).has_value()) << name;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tool, name);
        EXPECT_EQ(calls[0].args, args);
        EXPECT_EQ(calls[0].timeout, secs) << name;
    }
    // Tools without a body in this build answer an error, never success.
    for (const std::string name : {"get_recent_recordings", "ui_click", "record_start", "draft_narration"}) {
        EXPECT_FALSE(dispatch_tool_call(open, name, {}).has_value()) << name;
    }
}

TEST(Dispatch, BackgroundToolsCheckTheProjectTokenBeforeTheyStart) {
    struct Case {
        std::string tool;
        Json args;
        bool asked;  // the page was asked for the token
    };
    const std::vector<Case> cases = {
        {"draft_narration", {{"expectProject", "p-old"}}, true},
        {"voice_narration", Json::object(), true},
        {"cut_silence", {{"expectProject", 7}}, true},
        {"auto_chapters", {{"expectProject", "p-old"}}, true},
        {"match_loudness", {{"expectProject", "p-old"}}, true},
        {"privacy_scan", Json::object(), false},
    };
    const std::string refusal = "This project is not the one you read: call get_timeline again.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        std::vector<Recorded> calls;
        auto s = fake_services(true, calls);
        s.call_editor = [&](const std::string& tool, const Json& args, int secs) -> Result<Json> {
            calls.push_back({tool, args, secs});
            return fail_text(refusal);
        };
        auto r = dispatch_tool_call(s, c.tool, c.args);
        ASSERT_FALSE(r.has_value());
        if (!c.asked) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Refused at once with the page's text: no task is started.
        EXPECT_EQ(r.error().message, refusal);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tool, "expect_project");
        EXPECT_EQ(calls[0].args, (Json{{"expectProject", c.args.contains("expectProject") ? c.args.at("expectProject") : Json()}}));
        EXPECT_EQ(get_task_status(Json::object()).at("status"), "unknown");
    }
}

TEST(Dispatch, ApplyOpsChecksInsertMediaBeforeTheEditor) {
    const auto dir = fs::canonical(test::fresh_dir("mcp_insert"));
    const auto outside = fs::canonical(test::fresh_dir("mcp_insert_outside"));
    config::reset_path_rule();
    config::remember_chosen_folder(dir);  // the recordings, say
    std::ofstream(outside / "card.png") << "x";
    fs::create_symlink("/etc/passwd", dir / "passwd.png");
    fs::create_symlink(outside / "card.png", dir / "linked.png");
    std::ofstream(dir / "card.PNG") << "x";
    std::ofstream(dir / "card.tiff") << "x";
    std::ofstream(dir / ".png") << "x";
    const std::string png = (dir / "card.PNG").string();
    struct Case {
        Json ops;
        std::string error;  // empty: forwarded
    };
    const std::vector<Case> cases = {
        {Json::array({{{"op", "add_insert"}, {"path", "  " + png + " "}}}), ""},
        {Json::array({{{"op", "add_insert"}, {"path", "   "}}}),
         "add_insert: \"path\" is required — the local image or video file you rendered."},
        {Json::array({{{"op", "add_insert"}, {"path", dir.string()}}}), "add_insert: no such file: " + dir.string()},
        {Json::array({{{"op", "add_insert"}, {"path", (dir / "card.tiff").string()}}}),
         "add_insert: unsupported card media \".tiff\" — use png/jpg/webp or mp4/mov/webm."},
        {Json::array({{{"op", "add_insert"}, {"path", (dir / ".png").string()}}}),
         "add_insert: unsupported card media \".\" — use png/jpg/webp or mp4/mov/webm."},
        {Json::array({{{"op", "add_insert"}, {"path", 5}}, {{"op", "add_insert"}, {"path", (dir / "nope.png").string()}}}),
         "add_insert: \"path\" is required — the local image or video file you rendered."},
        {Json::array({{{"op", "trim"}, {"path", (dir / "nope.png").string()}}}), ""},
        // The path rule: links out of the folder, files elsewhere, system files.
        {Json::array({{{"op", "add_insert"}, {"path", (dir / "passwd.png").string()}}}),
         "Refused: " + (dir / "passwd.png").string() + " leads outside the program's folders through a symbolic link"},
        {Json::array({{{"op", "add_insert"}, {"path", (dir / "linked.png").string()}}}),
         "Refused: " + (dir / "linked.png").string() + " leads outside the program's folders through a symbolic link"},
        {Json::array({{{"op", "add_insert"}, {"path", (outside / "card.png").string()}}}),
         "Refused: " + (outside / "card.png").string() + " is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog)"},
        {Json::array({{{"op", "trim"}}, {{"op", "add_insert"}, {"path", "/etc/passwd"}}}),
         "Refused: /etc/passwd is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog)"},
        {Json("not an array"), ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.ops.dump());
        std::vector<Recorded> calls;
        // The check runs before the window check, so a missing editor does not hide it.
        const auto s = fake_services(tc.error.empty(), calls);
        auto r = dispatch_tool_call(s, "apply_ops", Json{{"ops", tc.ops}});
        if (tc.error.empty()) {
            EXPECT_TRUE(r.has_value());
            EXPECT_EQ(calls.size(), 1u);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, tc.error);
            EXPECT_TRUE(calls.empty());
        }
    }
    config::reset_path_rule();
}

// Which arguments carry a path, for every tool: a path out of the program's folders given
// to one of them is refused before anything runs, with the path rule's own text; the same
// text given to any other argument is left to the tool. Most are paths by their names (the
// rule every page call passes too); the rest because the catalogue says so.
TEST(Dispatch, PathArgumentsOutsideTheFoldersAreRefusedBeforeTheToolRuns) {
    const auto recordings = fs::canonical(test::fresh_dir("mcp_paths_rec"));
    const auto outside = fs::canonical(test::fresh_dir("mcp_paths_out"));
    std::ofstream(outside / "take.mp4") << "x";
    fs::create_symlink(outside / "take.mp4", recordings / "link.mp4");
    config::reset_path_rule();
    config::set_program_folders([recordings] { return std::vector<fs::path>{recordings}; });
    const std::vector<std::string> probes = {"/etc/shadow", (recordings / ".." / outside.filename() / "take.mp4").string(),
                                             (recordings / "link.mp4").string(), outside.string()};
    // "tool.argument" for each argument that is refused.
    const std::set<std::string> refused = {
        "create_video.source",   "create_video.sources",   "attach_context.source",  "attach_context.files",
        "mark_milestone.source", "auto_fix.path",          "check_film.path",        "save_project.path",
        "apply_ops.expectProject", "dub_subtitles.expectProject", "draft_narration.expectProject",
        "refit_narration.expectProject", "voice_narration.expectProject", "auto_chapters.expectProject",
        "cut_silence.expectProject", "match_loudness.expectProject", "save_project.expectProject",
        "add_motion_card.expectProject", "undo.expectProject", "redo.expectProject", "export.expectProject",
        // A file name never holds a separator.
        "export.filename",
    };
    std::set<std::string> found;
    for (const auto& tool : build_mcp_tools()) {
        const std::string name = tool.at("name").get<std::string>();
        for (const auto& [argument, schema] : tool.at("inputSchema").at("properties").items()) {
            const std::string where = name + "." + argument;
            const bool list = schema.at("type") == "array";
            for (const auto& probe : probes) {
                SCOPED_TRACE(where + " = " + probe);
                std::vector<Recorded> calls;
                // No editor: nothing is forwarded or started whatever the answer.
                auto services = fake_services(false, calls);
                bool native_ran = false;
                services.native = [&](const std::string&, const Json&) -> std::optional<Result<Json>> {
                    native_ran = true;
                    return Result<Json>(Json::object());
                };
                const Json value = list ? Json::array({probe}) : Json(probe);
                auto r = dispatch_tool_call(services, name, Json{{argument, value}});
                const bool was_refused = !r && r.error().message.starts_with("Refused: ");
                if (was_refused) {
                    found.insert(where);
                    EXPECT_FALSE(native_ran);
                }
                EXPECT_TRUE(calls.empty());
                // The path-named ones and the catalogue's refuse every probe.
                if (refused.contains(where)) {
                    EXPECT_TRUE(was_refused) << (r ? r->dump() : r.error().message);
                }
            }
        }
    }
    EXPECT_EQ(found, refused);
    // A list of operations is looked into: an insert card's file is a path.
    std::vector<Recorded> calls;
    auto r = dispatch_tool_call(fake_services(true, calls), "apply_ops",
                                Json{{"ops", Json::array({{{"op", "add_insert"}, {"path", probes[1]}}})}, {"expectProject", "p"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Refused: ")) << r.error().message;
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(get_task_status(Json::object()).at("status"), "unknown");  // no task was started
    config::reset_path_rule();
}

TEST(Dispatch, ProjectInfoCarriesTheStitchMark) {
    const auto dir = test::fresh_dir("mcp_stitch");
    const std::string joined = (dir / "joined.mp4").string();
    std::ofstream(joined + ".manifest.json") << "{}";
    const std::vector<std::pair<Json, Json>> cases = {
        {{{"sourcePath", joined}}, true},
        {{{"sourcePath", (dir / "other.mp4").string()}}, false},
        {{{"sourcePath", 3}}, nullptr},
        {Json("text"), nullptr},
    };
    for (const auto& [reply, mark] : cases) {
        std::vector<Recorded> calls;
        auto r = dispatch_tool_call(fake_services(true, calls, reply), "get_project_info", {});
        ASSERT_TRUE(r.has_value());
        if (mark.is_null()) {
            EXPECT_EQ(*r, reply);
        } else {
            EXPECT_EQ(r->at("isStitchProject"), mark);
            EXPECT_EQ(r->items().begin().key(), "sourcePath");
        }
    }
}

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_.create_window({.label = "zoom-export", .url = "index.html"}).has_value());
        app::set_event_shell(&shell_);
    }
    void TearDown() override { app::set_event_shell(nullptr); }

    // The newest "mcp-call" the page got, waiting up to 2 s for it.
    std::optional<Json> next_call() {
        for (int i = 0; i < 400; ++i) {
            for (const auto& e : shell_.events_received("zoom-export")) {
                if (e.event == "mcp-call") {
                    shell_.clear_events_received("zoom-export");
                    return e.payload;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    platform::HeadlessShell shell_;
};

TEST_F(ExchangeTest, PageAnswersValueErrorOrNothing) {
    struct Case {
        bool ok;
        std::optional<Json> data;
        std::optional<std::string> error;
        Result<Json> expected;
    };
    const std::vector<Case> cases = {
        {true, Json{{"clips", 3}}, "ignored", Json{{"clips", 3}}},
        {true, std::nullopt, std::nullopt, Json(nullptr)},
        {false, Json(1), "project changed", fail_text("project changed")},
        {false, std::nullopt, std::nullopt, fail_text("editor reported an error")},
    };
    for (const auto& tc : cases) {
        auto answer = std::async(std::launch::async, [] {
            return call_editor("get_timeline", Json{{"a", 1}}, std::chrono::seconds(5));
        });
        auto payload = next_call();
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->at("tool"), "get_timeline");
        EXPECT_EQ(payload->at("args"), (Json{{"a", 1}}));
        std::vector<std::string> keys;
        for (const auto& [k, v] : payload->items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "tool", "args"}));
        route_mcp_reply(payload->at("id").get<std::uint64_t>(), tc.ok, tc.data, tc.error);
        auto got = answer.get();
        ASSERT_EQ(got.has_value(), tc.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *tc.expected);
        } else {
            EXPECT_EQ(got.error().message, tc.expected.error().message);
        }
    }
    EXPECT_EQ(pending_editor_calls(), 0u);
}

// The page's reply as the command layer reads it: a mistyped member refuses the reply
// whole, and the waiting call keeps waiting for a proper one.
TEST_F(ExchangeTest, AMistypedReplyIsRefusedAndRoutesNothing) {
    register_mcp_commands();
    auto answer = std::async(std::launch::async, [] { return call_editor("get_timeline", Json::object(), std::chrono::seconds(5)); });
    auto payload = next_call();
    ASSERT_TRUE(payload);
    const auto id = payload->at("id").get<std::uint64_t>();
    struct Case {
        Json args;
        const char* error;
    } cases[] = {
        {{{"id", id}, {"ok", false}, {"error", 5}}, "invalid args `error` for command `mcp_reply`: invalid type: integer `5`, expected a string"},
        {{{"id", -1}, {"ok", true}}, "invalid args `id` for command `mcp_reply`: invalid value: integer `-1`, expected u64"},
        {{{"id", 1.5}, {"ok", true}}, "invalid args `id` for command `mcp_reply`: invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& c : cases) {
        auto r = test::call_command("zoom-export", "mcp_reply", c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(pending_editor_calls(), 1u) << "nothing was routed";
    ASSERT_TRUE(test::call_command("zoom-export", "mcp_reply", {{"id", id}, {"ok", false}, {"error", "no project"}}));
    auto got = answer.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "no project");
}

TEST_F(ExchangeTest, SilenceTimesOutAndLeavesNoPendingCall) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async, [] {
        return call_editor("get_timeline", Json::object(), std::chrono::seconds(1));
    });
    auto payload = next_call();
    ASSERT_TRUE(payload);
    auto got = answer.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "The editor did not respond within 1s. Make sure a project is open in the Velkaro editor window, then "
              "retry.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(pending_editor_calls(), 0u);
    // A late answer finds nothing to deliver to.
    route_mcp_reply(payload->at("id").get<std::uint64_t>(), true, Json(1), std::nullopt);
    EXPECT_EQ(pending_editor_calls(), 0u);
}

TEST_F(ExchangeTest, ToolCallOverHttpReachesThePage) {
    const auto services = default_dispatch_services();
    ToolHost host;
    host.dispatch = [services](const std::string& name, const Json& args) {
        return dispatch_tool_call(services, name, args);
    };
    McpEndpoint endpoint([host](const Json& m) { return handle_jsonrpc(m, host); });
    auto port = endpoint.start(0);
    ASSERT_TRUE(port.has_value());

    std::thread page([this] {
        auto payload = next_call();
        if (payload) route_mcp_reply(payload->at("id").get<std::uint64_t>(), true, Json{{"undone", true}}, std::nullopt);
    });
    httplib::Client c("127.0.0.1", *port);
    auto res = c.Post("/mcp", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"undo","arguments":{}}})",
                      "application/json");
    page.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"{\"undone\":true}"}],"isError":false}})");
    endpoint.stop();
}

}  // namespace
}  // namespace velkaro::mcp
