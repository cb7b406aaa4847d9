// Agents side by side over MCP in the real program under a private X server: a wait or
// long call of one session holds up no other session (and ends by its own limit or the
// client's cancel); sessions keep their client while they are open and the endpoint's
// threads end with their connections; what the tools answer is true of the state it
// names, arguments outside a tool's schema are refused naming the field; a field refuses
// what it cannot hold and ui_type says so; auto_fix applies what the film check proposes
// and a blocking check is lifted by the check itself or the person.
#include <sys/resource.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "agent_program.h"
#include "input/own_windows.h"
#include "mcp/frame_grabs.h"
#include "mcp_call.h"
#include "mcp_sdk_agent.h"
#include "platform/process.h"
#include "util/base64.h"
#include "util/text.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The names of the threads of the process `pid`, with how many have each.
std::string thread_names(int pid) {
    std::map<std::string, int> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name;
        std::getline(std::ifstream(it->path() / "comm"), name);
        ++names[name];
    }
    std::string out;
    for (const auto& [name, n] : names) out += fmt::format("{}{} x{}", out.empty() ? "" : ", ", name, n);
    return out;
}

// The threads of the process `pid` (its /proc/<pid>/task entries).
long thread_count(int pid) {
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// The proportional set size of the process `pid` in MB (Pss of its smaps_rollup).
double pss_mb(int pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
    return 0;
}

// The thread count of `pid` once it has stayed the same for 5 s (at most a minute).
long settled_thread_count(int pid) {
    long last = thread_count(pid);
    auto same_since = Clock::now();
    const auto until = Clock::now() + 60s;
    while (Clock::now() < until && Clock::now() - same_since < 5s) {
        std::this_thread::sleep_for(250ms);
        const long now = thread_count(pid);
        if (now != last) {
            last = now;
            same_since = Clock::now();
        }
    }
    return last;
}

// A ping over the open connection `fd`, kept open afterwards; true when it was answered.
bool ping_over(int fd) {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string req = fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                        "Content-Length: {}\r\n\r\n{}",
                                        body.size(), body);
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return false;
    char buf[4096];
    std::string got;
    while (got.find("\"result\"") == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The "[MCP] … ended N ms after it was cancelled (why)" lines of the log that name `tool`.
std::vector<std::pair<long, std::string>> cancelled_calls(const std::string& log, const std::string& tool) {
    std::vector<std::pair<long, std::string>> out;
    const std::regex line("tools/call " + tool + " ended ([0-9]+) ms after it was cancelled \\(([^)]*)\\)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stol((*it)[1].str()), (*it)[2].str());
    return out;
}

class AgentsApart : public test::AgentProgram {};

// While one session waits, another session's call and a plain client's are answered at
// once; the wait ends by the smaller of its pause and its time limit, and when the client
// closes its connection or cancels the call.
TEST_F(AgentsApart, AWaitInOneSessionHoldsUpNoOtherSession) {
    ASSERT_NO_FATAL_FAILURE(start_framed());
    const auto a = test::mcp_open_session("waiting-agent");
    const auto b = test::mcp_open_session("busy-agent");
    ASSERT_TRUE(a && b);

    auto t0 = Clock::now();
    const Json cut = test::mcp_tool("ui_wait", {{"ms", 15000}, {"timeoutSec", 1}}, 60, a);
    const long cut_ms = ms_since(t0);
    EXPECT_FALSE(cut.at("isError").get<bool>()) << cut.at("text");
    EXPECT_GE(cut_ms, 950);
    EXPECT_LT(cut_ms, 5000) << "ui_wait ran past its timeoutSec: " << cut.at("text");
    std::printf("ui_wait {ms 15000, timeoutSec 1} answered after %ld ms\n", cut_ms);
    EXPECT_NEAR(cut.at("data").value("ms", 0.0), 1000, 100) << cut.at("text");

    // Session A waits 15 s on a client that gives up after 4 s and closes its connection.
    std::thread waiting([&] { (void)test::mcp_result("ui_wait", {{"ms", 15000}, {"timeoutSec", 60}}, 4, a); });
    std::this_thread::sleep_for(300ms);
    for (const auto& [who, session] : {std::pair{"session B", b}, std::pair{"a client without a session", std::optional<std::string>()}}) {
        for (const char* name : {"get_recent_recordings", "get_task_status"}) {
            t0 = Clock::now();
            const Json r = test::mcp_tool(name, Json::object(), 30, session);
            const long took = ms_since(t0);
            std::printf("%s while a session waits, from %s: %ld ms\n", name, who, took);
            EXPECT_FALSE(r.at("isError").get<bool>()) << r.at("text");
            EXPECT_LT(took, 1000) << name << " from " << who << " waited behind another session's ui_wait";
        }
    }
    // A short wait beside the long one ends on time.
    t0 = Clock::now();
    EXPECT_FALSE(test::mcp_tool("ui_wait", {{"ms", 200}}, 30, b).at("isError").get<bool>());
    EXPECT_LT(ms_since(t0), 1500);
    waiting.join();
    ASSERT_TRUE(box.wait_for_log("tools/call ui_wait ended", 10s)) << "the closed connection did not end the wait";
    auto ended = cancelled_calls(box.log(), "ui_wait");
    ASSERT_EQ(ended.size(), 1u);
    std::printf("ui_wait ended %ld ms after its connection closed\n", ended[0].first);
    EXPECT_LT(ended[0].first, 2000);
    EXPECT_NE(ended[0].second.find("closed the connection"), std::string::npos) << ended[0].second;

    // The official client gives up on a call after 2 s and cancels it: the wait ends then.
    if (!test::sdk_client_installed()) {
        if (std::getenv("CI")) FAIL() << "the MCP client packages are missing from " << test::npm_dir();
        return;
    }
    auto agent = test::SdkAgent::start();
    ASSERT_TRUE(agent);
    ASSERT_FALSE(agent->call("get_task_status", Json::object(), 30).at("isError").get<bool>());
    t0 = Clock::now();
    const Json given_up = agent->call("ui_wait", {{"ms", 1e12}, {"timeoutSec", 7200}}, 2);
    EXPECT_TRUE(given_up.at("isError").get<bool>()) << given_up.at("text");
    EXPECT_LT(ms_since(t0), 10000);
    ASSERT_TRUE(box.wait_for_log("cancelled by the client", 10s)) << "the client's cancel was not heard";
    ended = cancelled_calls(box.log(), "ui_wait");
    ASSERT_EQ(ended.size(), 2u);
    std::printf("ui_wait ended %ld ms after the official client cancelled it\n", ended[1].first);
    EXPECT_LT(ended[1].first, 2000);
    // The session goes on: its next call is answered.
    EXPECT_FALSE(agent->call("get_recent_recordings", Json::object(), 30).at("isError").get<bool>());
}

// A session opened first keeps its client's name past hundreds of newer ones; a thousand
// connections held and closed leave the program with the threads it had before them.
TEST_F(AgentsApart, SessionsKeepTheirClientAndConnectionThreadsEndWithTheirConnections) {
    ASSERT_NO_FATAL_FAILURE(start_framed());
    const auto first = test::mcp_open_session("first-agent");
    ASSERT_TRUE(first);
    for (int i = 0; i < 320; ++i) ASSERT_TRUE(test::mcp_open_session(fmt::format("agent-{}", i))) << i;
    const Json attached = test::mcp_tool("attach_context", {{"source", "apart-test"}, {"task", "kept past 300 sessions"}}, 30, first);
    ASSERT_FALSE(attached.at("isError").get<bool>()) << attached.at("text");
    auto stored = parse_json(test::slurp(box.app_dir() / "agent_context.json"));
    ASSERT_TRUE(stored) << "no agent context stored";
    std::string client = "(none)";
    for (const auto& e : stored->at("entries"))
        if (e.value("source", "") == "apart-test") client = e.value("client", "");
    EXPECT_EQ(client, "first-agent");

    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GT(files.rlim_cur, 1100u);
    const int pid = program.pid();
    // The program at rest: its pools start their threads in the first half minute or so.
    const long before = settled_thread_count(pid);
    const double pss_before = pss_mb(pid);
    std::vector<int> held;
    for (int i = 0; i < 1000; ++i) {
        const int fd = test::connect_loopback(19827);
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
        ASSERT_TRUE(ping_over(fd)) << "connection " << i << " was not served";
    }
    const long loaded = thread_count(pid);
    for (int fd : held) ::close(fd);
    long after = thread_count(pid);
    for (int i = 0; i < 300 && after > before + 50; ++i) {
        std::this_thread::sleep_for(100ms);
        after = thread_count(pid);
    }
    std::printf("program threads: %ld before, %ld with 1000 connections, %ld after they closed; PSS %.0f MB before, %.0f MB after\n",
                before, loaded, after, pss_before, pss_mb(pid));
    EXPECT_LE(after, before + 50) << "the connection threads outlived their connections: " << thread_names(pid);
    // The endpoint serves on as before.
    EXPECT_FALSE(tool("get_task_status", Json::object()).at("isError").get<bool>());
}

// The editor with one caption from 6.5 s to 9 s on a 12 s clip, selected in the inspector.
class AgentEditor : public test::AgentProgram {
protected:
    void open_clip(int seconds, const std::string& size = "640x360") {
        ASSERT_NO_FATAL_FAILURE(start_framed());
        fs::create_directories(box.recordings());
        ASSERT_NO_FATAL_FAILURE(open_editor(make_clip("clip.mp4", seconds, size)));
        ASSERT_TRUE(wait_page("zoom-export", "window.__editor.settled()", 60s));
        ASSERT_TRUE(timeline().at("data").is_object()) << timeline().at("text");
    }
    Json timeline() { return tool("get_timeline", Json::object()); }
    std::string token() { return timeline().at("data").at("projectToken"); }
    Json caption() {
        const Json t = timeline();
        return t.at("data").at("subtitles").empty() ? Json() : t.at("data").at("subtitles").at(0);
    }
    void add_caption(double t, double dur, const std::string& text) {
        const Json added = tool("apply_ops", {{"expectProject", token()}, {"ops", {{{"op", "add_text"}, {"t", t}, {"dur", dur}, {"en", text}}}}});
        ASSERT_FALSE(added.at("isError").get<bool>()) << added.at("text");
    }
    std::string field(const std::string& id) {
        auto v = eval("zoom-export", "document.querySelector('[data-ui-id=\"" + id + "\"]')?.value ?? '(none)'");
        return v && v->is_string() ? v->get<std::string>() : "(none)";
    }
};

class AgentTyping : public AgentEditor {};

// Text a time field cannot hold (not a number, past the video, before its start) is
// refused by the field, which keeps its value; ui_type answers that it was not committed,
// with the field's reason, and the caption is as it was. A time it can hold is committed,
// shown in the field's own form.
TEST_F(AgentTyping, AnEntryTheFieldRefusesIsNotCommittedAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(open_clip(12));
    ASSERT_NO_FATAL_FAILURE(add_caption(6.5, 2.5, "A caption to retime"));
    ASSERT_TRUE(eval("zoom-export", "(() => { const ed = window.__editor; ed.store.actions.select({kind: 'caption', id: "
                                    "ed.model().doc.subtitles[0].id}); return 1; })()"));
    ASSERT_TRUE(wait_page("zoom-export", "!!document.querySelector('[data-ui-id=\"inspector.item.start\"]')", 10s));

    struct Refused {
        const char* id;
        const char* text;
    };
    for (const Refused& r : {Refused{"inspector.item.start", "abc"}, Refused{"inspector.item.start", "99999"},
                             Refused{"inspector.item.start", "-3"}, Refused{"inspector.item.end", "abc"},
                             Refused{"inspector.item.end", "99999"}, Refused{"inspector.item.end", "2"}}) {
        SCOPED_TRACE(std::string(r.id) + " <- " + r.text);
        const Json typed = tool("ui_type", {{"id", r.id}, {"text", r.text}, {"clear", true}, {"delayMs", 20}});
        ASSERT_FALSE(typed.at("isError").get<bool>()) << typed.at("text");
        EXPECT_EQ(typed.at("data").value("committed", true), false) << typed.at("text");
        EXPECT_FALSE(typed.at("data").value("note", "").empty()) << typed.at("text");
        const Json c = caption();
        EXPECT_NEAR(c.at("start").get<double>(), 6.5, 1e-6) << c;
        EXPECT_NEAR(c.at("end").get<double>(), 9.0, 1e-6) << c;
        EXPECT_EQ(field("inspector.item.start"), "6.50");
        EXPECT_EQ(field("inspector.item.end"), "9.00");
    }
    // The person sees why, in their language.
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    EXPECT_EQ(tool("ui_type", {{"id", "inspector.item.start"}, {"text", "abc"}, {"clear", true}, {"delayMs", 20}}).at("data").value("committed", true), false);
    EXPECT_TRUE(screenshot("zoom-export", shots() / "inspector-refused-zh.png"));
    ASSERT_NO_FATAL_FAILURE(set_language("en"));
    EXPECT_TRUE(screenshot("zoom-export", shots() / "inspector-refused-en.png"));

    // What the field takes is committed, in the field's own form.
    for (const auto& [text, shown, start] : {std::tuple{"7.25", "7.25", 7.25}, std::tuple{"7", "7.00", 7.0}}) {
        SCOPED_TRACE(text);
        const Json typed = tool("ui_type", {{"id", "inspector.item.start"}, {"text", text}, {"clear", true}, {"delayMs", 20}});
        ASSERT_FALSE(typed.at("isError").get<bool>()) << typed.at("text");
        EXPECT_EQ(typed.at("data").value("committed", false), true) << typed.at("text");
        EXPECT_NEAR(caption().at("start").get<double>(), start, 1e-6);
        EXPECT_EQ(field("inspector.item.start"), shown);
        EXPECT_NEAR(caption().at("end").get<double>(), 9.0, 1e-6);
    }
}

class AgentAnswers : public AgentEditor {};

// Each answer is true of what it names: a preview taken while nothing plays is not called
// live, the picture's size is the picture's; arguments outside a tool's own schema are
// refused naming the field, and nothing is done; the film check and the output frames read
// the project's last finished film after a cancelled export, and a time past its end is
// refused as such.
TEST_F(AgentAnswers, EveryAnswerIsTrueOrRefusedNamingTheField) {
    ASSERT_NO_FATAL_FAILURE(open_clip(8, "1280x720"));
    ASSERT_NO_FATAL_FAILURE(add_caption(1, 3, "Voiced words"));

    for (const Json& args : {Json{{"t", 2.0}, {"maxWidth", 320}}, Json{{"t", 2.0}, {"live", true}}}) {
        SCOPED_TRACE(args.dump());
        const Json shot = test::mcp_result("get_preview_frame", args);
        ASSERT_TRUE(shot.is_object());
        ASSERT_EQ(shot.value("isError", true), false) << shot.dump().substr(0, 400);
        auto jpeg = base64_decode(shot.at("content").at(0).at("data").get<std::string>());
        ASSERT_TRUE(jpeg);
        const auto size = mcp::jpeg_frame_size(*jpeg);
        ASSERT_TRUE(size);
        const std::string text = shot.at("content").at(1).at("text");
        EXPECT_NE(text.find(fmt::format("({}x{})", size->first, size->second)), std::string::npos) << text;
        if (args.contains("maxWidth")) {
            EXPECT_LE(size->first, 320);
        }
        EXPECT_EQ(text.find("LIVE"), std::string::npos) << "nothing plays, yet: " << text;
    }

    const std::string token = this->token();
    struct Case {
        const char* tool;
        Json args;
        const char* named;  // what the refusal names
    };
    const std::vector<Case> refused = {
        {"get_preview_frame", {{"t", 2}, {"maxWidth", -5}}, "maxWidth"},
        {"get_output_frame", {{"t", "3"}}, "\"t\""},
        {"export", {{"action", "start"}, {"expectProject", token}, {"shutterAngle", 1e9}}, "shutterAngle"},
        {"ui_click", {{"id", "player.play"}, {"button", "middle"}}, "button"},
        {"auto_fix", {{"rounds", 99}}, "rounds"},
        {"auto_fix", {{"action", "bogus"}}, "action"},
        {"check_film", {{"when", "sometime"}}, "when"},
        {"review_cut", {{"targetDurationSec", {90, 10}}}, "targetDurationSec"},
        {"review_cut", {{"targetDurationSec", {60}}}, "targetDurationSec"},
        {"review_cut", {{"targetDurationSec", "long"}}, "targetDurationSec"},
        {"dub_subtitles", {{"expectProject", token}, {"cueIds", {"nope"}}}, "nope"},
        // No take is on a voice track yet: the first, or the one after it.
        {"dub_subtitles", {{"expectProject", token}, {"track", 999}, {"speed", 1.5}}, "track is a whole number from 1 to 2"},
        {"dub_subtitles", {{"expectProject", token}, {"track", -3}}, "track is a whole number from 1 to 2"},
        {"dub_subtitles", {{"expectProject", token}, {"track", 2.5}}, "track is a whole number from 1 to 2"},
        {"dub_subtitles", {{"expectProject", token}, {"track", "abc"}, {"clearTrack", true}}, "\"track\""},
        {"create_video", {{"source", 12}}, "source"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        const Json r = tool(c.tool, c.args);
        EXPECT_TRUE(r.at("isError").get<bool>()) << r.at("text");
        EXPECT_NE(r.at("text").get<std::string>().find(c.named), std::string::npos) << r.at("text");
    }
    // A voicing asked for inside a batch is refused the same way, naming the id.
    const Json batch = tool("apply_ops", {{"expectProject", token}, {"ops", {{{"op", "dub_cues"}, {"ids", {"nope"}}, {"track", 1}}}}});
    ASSERT_FALSE(batch.at("isError").get<bool>()) << batch.at("text");
    ASSERT_EQ(batch.at("data").at("rejected").size(), 1u) << batch.at("text");
    EXPECT_NE(batch.at("data").at("rejected").at(0).value("error", "").find("\"nope\""), std::string::npos) << batch.at("text");
    // Nothing was started by what was refused.
    EXPECT_EQ(tool("export", {{"action", "status"}}).at("data").value("state", ""), "idle");
    EXPECT_EQ(tool("get_video_status", Json::object()).at("data").value("running", true), false);
    const Json dubbing = tool("dub_subtitles", {{"action", "status"}}).at("data");
    EXPECT_EQ(dubbing.value("running", true), false);
    EXPECT_EQ(dubbing.value("currentSpeed", 0.0), 1.0) << "a refused call leaves the voicing as it was";

    // A finished film, then an export cancelled: the check and the frames read the film.
    const Json started = test::mcp_export_start(token, "finished");
    ASSERT_FALSE(started.at("isError").get<bool>()) << started.at("text");
    const Json done = test::mcp_export_ended();
    ASSERT_EQ(done.at("data").value("state", ""), "done") << done.at("text");
    const std::string film = done.at("data").at("lastExport").at("path");
    const Json again = test::mcp_export_start(token, "dropped");
    ASSERT_FALSE(again.at("isError").get<bool>()) << again.at("text");
    ASSERT_EQ(tool("export", {{"action", "cancel"}}).at("data").value("state", ""), "cancelled");

    const Json checked = tool("check_film", {{"review", false}});
    ASSERT_FALSE(checked.at("isError").get<bool>()) << checked.at("text");
    EXPECT_EQ(checked.at("data").value("path", ""), film) << checked.at("text");
    const Json past = tool("get_output_frame", {{"t", 500}});
    EXPECT_TRUE(past.at("isError").get<bool>()) << past.at("text");
    EXPECT_NE(past.at("text").get<std::string>().find("past the end"), std::string::npos) << past.at("text");
    const Json frame = test::mcp_result("get_output_frame", {{"t", 3.0}, {"maxWidth", 320}});
    ASSERT_TRUE(frame.is_object());
    ASSERT_EQ(frame.value("isError", true), false) << frame.dump().substr(0, 400);
    auto jpeg = base64_decode(frame.at("content").at(0).at("data").get<std::string>());
    ASSERT_TRUE(jpeg);
    const auto size = mcp::jpeg_frame_size(*jpeg);
    ASSERT_TRUE(size);
    EXPECT_NE(frame.at("content").at(1).at("text").get<std::string>().find(fmt::format("({}x{})", size->first, size->second)),
              std::string::npos);
}

class AgentFixes : public AgentEditor {};

// A 40 s clip voiced only at 5-8 s and 36-39 s: the pre-export check blocks the export
// ("28s with no narration"). An unrelated edit does not lift the block, nor does checking
// again while the gap is there; auto_fix speeds the gap up (and says which of the check's
// fixes it cannot apply), after which the check finds nothing blocking and the export runs.
// The person's "Export anyway" lifts a block too; and after a cancelled export, auto_fix's
// default works on the project's last finished film.
TEST_F(AgentFixes, AutoFixAppliesTheChecksFixesAndTheBlockIsLiftedByTheCheck) {
    ASSERT_NO_FATAL_FAILURE(open_clip(40));
    const fs::path voice = box.recordings() / "line.wav";
    {
        platform::WaitOptions w;
        w.timeout = 30s;
        auto made = platform::run_to_completion(
            platform::Command{"ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=3", voice.string()}}, w);
        ASSERT_TRUE(made && made->status.code == 0);
    }
    const Json voiced = tool("apply_ops", {{"expectProject", token()},
                                           {"ops", {{{"op", "add_voice_clip"}, {"path", voice.string()}, {"t", 5}, {"dur", 3}},
                                                    {{"op", "add_voice_clip"}, {"path", voice.string()}, {"t", 36}, {"dur", 3}}}}});
    ASSERT_FALSE(voiced.at("isError").get<bool>()) << voiced.at("text");

    auto precheck = [&] { return tool("check_film", {{"when", "before_export"}, {"review", false}}); };
    auto fixes_of = [](const Json& check) {
        std::vector<std::string> ops;
        // The check's own name of each fix (the operation it resolved to is "fix").
        for (const auto& i : check.at("data").at("issues")) {
            if (i.contains("proposed")) ops.push_back(i.at("proposed"));
            else if (i.contains("fix") && i.at("fix").is_object()) ops.push_back(i.at("fix").value("op", ""));
        }
        return ops;
    };
    auto export_start = [&](const std::string& name) { return test::mcp_export_start(token(), name); };

    Json checked = precheck();
    ASSERT_FALSE(checked.at("isError").get<bool>()) << checked.at("text");
    ASSERT_GE(checked.at("data").value("blocking", 0), 1) << checked.at("text");
    const auto proposed = fixes_of(checked);
    for (const char* op : {"add_line_or_speed_up", "add_opening_line", "redraft_denser"})
        EXPECT_NE(std::find(proposed.begin(), proposed.end(), op), proposed.end()) << op << " in " << checked.at("text");

    Json refused = export_start("blocked");
    ASSERT_TRUE(refused.at("isError").get<bool>()) << refused.at("text");
    // An edit that mends nothing leaves the block; so does a check while the gap is there.
    ASSERT_NO_FATAL_FAILURE(add_caption(20, 2, "Unrelated words"));
    refused = export_start("blocked");
    EXPECT_TRUE(refused.at("isError").get<bool>()) << "an unrelated edit lifted the block: " << refused.at("text");
    checked = precheck();
    EXPECT_GE(checked.at("data").value("blocking", 0), 1) << checked.at("text");
    EXPECT_TRUE(export_start("blocked").at("isError").get<bool>());

    // auto_fix before the export: the gap sped up; what it cannot do, named with what does it.
    const double kept = timeline().at("data").at("keptSec").get<double>();
    const Json fixed = tool("auto_fix", {{"when", "before_export"}, {"review", false}});
    ASSERT_FALSE(fixed.at("isError").get<bool>()) << fixed.at("text");
    const Json& f = fixed.at("data");
    std::vector<std::string> applied, skipped;
    for (const auto& x : f.at("applied")) applied.push_back(x.value("fix", ""));
    for (const auto& x : f.at("skipped")) {
        skipped.push_back(x.value("fix", ""));
        EXPECT_FALSE(x.value("reason", "").empty()) << x;
        EXPECT_EQ(x.value("reason", "").find("unknown fix"), std::string::npos) << x;
    }
    EXPECT_NE(std::find(applied.begin(), applied.end(), "add_line_or_speed_up"), applied.end()) << fixed.at("text");
    for (const char* op : {"add_line_or_speed_up", "add_opening_line", "redraft_denser"}) {
        const bool named = std::find(applied.begin(), applied.end(), op) != applied.end() ||
                           std::find(skipped.begin(), skipped.end(), op) != skipped.end();
        EXPECT_TRUE(named) << op << " is neither applied nor named as not applied: " << fixed.at("text");
    }
    EXPECT_EQ(f.at("preCheck").value("blocking", -1), 0) << fixed.at("text");
    const Json after = timeline();
    EXPECT_LT(after.at("data").at("outputDurationSec").get<double>(), kept - 10) << after.at("text");
    // The check auto_fix ran lifted the block.
    ASSERT_FALSE(export_start("fixed-first").at("isError").get<bool>());
    ASSERT_EQ(test::mcp_export_ended().at("data").value("state", ""), "done");

    // Back to the gap: the block again, lifted this time by the person's "Export anyway".
    const Json undone = tool("auto_fix", {{"action", "undo"}});
    ASSERT_EQ(undone.at("data").value("reverted", false), true) << undone.at("text");
    ASSERT_GE(precheck().at("data").value("blocking", 0), 1);
    ASSERT_TRUE(eval("zoom-export", "(window.__editor.store.actions.showDialog('export'), 1)"));
    ASSERT_TRUE(wait_page("zoom-export", "!!document.querySelector('[data-ui-id=\"export.anyway\"]')", 10s));
    ASSERT_TRUE(wait_page("zoom-export", "document.querySelector('[data-ui-id=\"export.go\"]').disabled", 10s));
    EXPECT_TRUE(screenshot("zoom-export", shots() / "export-blocked-en.png"));
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    EXPECT_TRUE(screenshot("zoom-export", shots() / "export-blocked-zh.png"));
    ASSERT_NO_FATAL_FAILURE(set_language("en"));
    // The person's clicks (the pointer moved and pressed as theirs is).
    ASSERT_FALSE(tool("ui_click", {{"id", "export.anyway"}}).at("isError").get<bool>());
    ASSERT_TRUE(wait_page("zoom-export", "!document.querySelector('[data-ui-id=\"export.go\"]').disabled", 10s));
    ASSERT_FALSE(tool("ui_click", {{"id", "export.go"}}).at("isError").get<bool>());
    const Json gap_film = test::mcp_export_ended();
    ASSERT_EQ(gap_film.at("data").value("state", ""), "done") << gap_film.at("text");
    const std::string film = gap_film.at("data").at("lastExport").at("path");
    ASSERT_TRUE(eval("zoom-export", "(window.__editor.store.actions.showDialog(null), 1)"));

    // An export cancelled, then auto_fix as it comes: it checks the last finished film,
    // fixes the timeline and exports the fixed film beside it.
    ASSERT_FALSE(export_start("dropped").at("isError").get<bool>());
    ASSERT_EQ(tool("export", {{"action", "cancel"}}).at("data").value("state", ""), "cancelled");
    const Json redone = tool("auto_fix", {{"rounds", 1}});
    ASSERT_FALSE(redone.at("isError").get<bool>()) << redone.at("text");
    EXPECT_EQ(redone.at("data").value("when", ""), "after_export") << redone.at("text");
    EXPECT_EQ(redone.at("data").value("checked", ""), film) << redone.at("text");
    const std::string fixed_film = redone.at("data").value("path", "");
    EXPECT_TRUE(fixed_film.ends_with("_fixed.mp4")) << redone.at("text");
    EXPECT_TRUE(fs::exists(fixed_film)) << redone.at("text");
    const std::string probe_gap = ffprobe_stream(film, "duration"), probe_fixed = ffprobe_stream(fixed_film, "duration");
    ASSERT_FALSE(probe_gap.empty() || probe_fixed.empty());
    EXPECT_LT(std::stod(probe_fixed), std::stod(probe_gap) - 10) << "the fixed film still has the gap";
}

// A desktop window in front of the program's home window is the recording's own screen
// text: the recorder notes only the part of the home window that shows, so the director's
// scan reads the numbers of the window in front (and the film check does not call them
// made up).
TEST_F(AgentsApart, AWindowInFrontOfTheProgramsOwnIsReadAsTheRecordingsScreenText) {
    ASSERT_NO_FATAL_FAILURE(start_framed({{"recordFps", 15}}));
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"record.start\"]')", 30s));
    // Where the window titled `title` is on the screen (its client area), as xwininfo says.
    auto geometry = [&](const std::string& title) -> std::optional<test::ScreenBox> {
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, 30s);
        platform::WaitOptions w;
        w.timeout = 10s;
        auto out = platform::run_to_completion(box.command("xwininfo", {"-name", title}), w);
        if (!out || out->status.code != 0) return std::nullopt;
        std::map<std::string, int> v;
        std::istringstream lines(out->stdout_text());
        for (std::string line; std::getline(lines, line);)
            if (const auto colon = line.find(':'); colon != std::string::npos)
                try {
                    v[std::string(trim_ascii(line.substr(0, colon)))] = std::stoi(line.substr(colon + 1));
                } catch (...) {
                }
        return test::ScreenBox{v["Absolute upper-left X"], v["Absolute upper-left Y"], v["Width"], v["Height"]};
    };
    xdotool({"search", "--sync", "--onlyvisible", "--name", "^Velkaro Pro$", "windowmove", "%1", "0", "0"});
    auto term = box.spawn("xterm", {"-T", "numbers", "-geometry", "44x8+260+180", "-fa", "Monospace", "-fs", "18", "-e", "sh", "-c",
                                    "printf 'Invoices: 1,284 paid\\nTotal: 48,906.50 EUR\\n'; sleep 600"},
                          platform::Stdio::Null);
    ASSERT_TRUE(term);
    const auto front = geometry("numbers");
    ASSERT_TRUE(front);
    xdotool({"search", "--onlyvisible", "--name", "^numbers$", "windowactivate", "--sync", "%1"});
    std::this_thread::sleep_for(800ms);
    const auto home = geometry("Velkaro Pro");
    ASSERT_TRUE(home);
    // The window in front lies over the home window.
    ASSERT_TRUE(home->overlaps(*front)) << home->x << "," << home->y << " " << home->w << "x" << home->h;
    std::this_thread::sleep_for(800ms);

    const Json started = tool("record_start", Json::object());
    ASSERT_FALSE(started.at("isError").get<bool>()) << started.at("text") << box.log();
    std::this_thread::sleep_for(2500ms);
    const Json stopped = tool("record_stop", Json::object());
    ASSERT_FALSE(stopped.at("isError").get<bool>()) << stopped.at("text");
    const fs::path video = stopped.at("data").at("path").get<std::string>();
    term->kill_group();

    // The home window's noted parts hold none of the window in front.
    const auto spans = input::read_own_windows(video);
    bool noted_home = false;
    for (const auto& s : spans) {
        if (s.rect.label != "settings") continue;
        noted_home = true;
        const test::ScreenBox part{s.rect.x, s.rect.y, s.rect.w, s.rect.h};
        EXPECT_FALSE(part.overlaps(*front)) << "the home window noted at " << s.rect.x << "," << s.rect.y << " " << s.rect.w << "x"
                                            << s.rect.h << " covers the window in front at " << front->x << "," << front->y;
    }
    EXPECT_TRUE(noted_home) << "the home window, on screen all along, was not noted";

    // The director's scan reads the numbers of the window in front.
    const auto scan = box.call("settings", "ai_director_scan", {{"videoPath", video.string()}}, 120);
    ASSERT_TRUE(scan) << scan.error().message;
    std::string screen;
    for (const auto& s : scan->value("scenes", Json::array())) screen += s.value("text", "") + "\n";
    EXPECT_NE(screen.find("1,284"), std::string::npos) << screen;
    EXPECT_NE(screen.find("48,906.50"), std::string::npos) << screen;
}

}  // namespace
