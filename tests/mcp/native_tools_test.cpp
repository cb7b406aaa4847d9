// The tools answered by the program itself: the recent recordings of a real folder tree,
// the agents' work records file, and milestones.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "media/clip_library.h"
#include "mcp/agent_context.h"
#include "mcp/native_tools.h"
#include "mcp/recordings.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file of `bytes` bytes whose last write lies `age` before now.
void make_file(const fs::path& p, std::size_t bytes = 10, std::chrono::seconds age = 3600s) {
    fs::create_directories(p.parent_path());
    test::write(p, std::string(bytes, 'x'));
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

std::vector<std::string> names_of(const Json& recordings) {
    std::vector<std::string> out;
    for (const auto& r : recordings) out.push_back(fs::path(r.at("path").get<std::string>()).filename().string());
    return out;
}

TEST(RecentRecordings, OnlyRecordingsNewestFirstTwoFoldersDeep) {
    const fs::path root = test::fresh_dir("mcp-rec");
    make_file(root / "Clip.MP4", 10, 100s);
    for (const char* other : {"clip.mkv", "clip_export.mp4", "clip.proxy.mp4", "velkaro-stitch-01.mp4",
                              "demo_agent_2.mp4", "daily_0900.mp4", "notes.txt"})
        make_file(root / other, 10, 50s);
    make_file(root / "a" / "b" / "deep2.mp4", 10, 200s);
    make_file(root / "a" / "b" / "c" / "deep3.mp4", 10, 10s);
    make_file(root / "velkaro-stitch-cache" / "cached.mp4", 10, 10s);
    make_file(root / "Velkaro-Stitch-Cache" / "kept.mp4", 10, 300s);
    // A film: its project beside it names another video as the source.
    make_file(root / "take.mp4", 10, 400s);
    make_file(root / "take_cut.mp4", 10, 20s);
    test::write(root / "take_cut.velkaro", Json{{"sourcePath", (root / "take.mp4").string()}}.dump());
    // A recording whose own project names it.
    make_file(root / "own.mp4", 10, 500s);
    test::write(root / "own.velkaro", Json{{"sourcePath", (root / "own.mp4").string()}}.dump());

    const Json all = list_recent_recordings(root, 50);
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"Clip.MP4", "deep2.mp4", "kept.mp4", "take.mp4", "own.mp4"}));
    EXPECT_EQ(names_of(list_recent_recordings(root, 2)), (std::vector<std::string>{"Clip.MP4", "deep2.mp4"}));
    const Json take = all[3];
    EXPECT_EQ(take.at("films").dump(), Json::array({(root / "take_cut.mp4").string()}).dump());
    EXPECT_EQ(all[4].at("project"), (root / "own.velkaro").string());
    EXPECT_TRUE(all[0].at("project").is_null());
    std::vector<std::string> keys;
    for (const auto& [k, v] : all[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "modifiedUnix", "ageMinutes", "sizeMB", "project", "hasMicTrack",
                                              "hasTelemetry", "films"}));

    // The film disappears from "films" once its project's source is gone.
    fs::remove(root / "take.mp4");
    make_file(root / "take.mp4", 10, 400s);
    EXPECT_EQ(list_recent_recordings(root, 50)[3].at("films").size(), 1u);
    fs::remove(root / "take.mp4");
    EXPECT_EQ(names_of(list_recent_recordings(root, 50)),
              (std::vector<std::string>{"Clip.MP4", "deep2.mp4", "kept.mp4", "own.mp4"}));

    EXPECT_EQ(list_recent_recordings(root / "missing", 10).size(), 0u);
}

// The folder after two exports of one recording: one with the export's own name, one with
// a name the agent chose; the joined cut, the film moved aside for its cards and a motion
// card lie beside them (the export was stopped, or left them). None is a recording; the
// films are the recording's, and the newest recording stays what "latest" opens.
TEST(RecentRecordings, FilmsAndTheExportsFilesAreNoRecordings) {
    const fs::path root = test::fresh_dir("mcp-rec-films");
    const fs::path data = test::fresh_dir("mcp-rec-data");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string kept = old ? old : "";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    make_file(root / "Recording 2027-01-02 10-00-00.mp4", 10, 600s);
    make_file(root / "Recording 2027-01-02 10-00-00_mouse.json", 10, 600s);
    const fs::path take = root / "Recording 2027-01-02 10-00-00.mp4";
    // A recording of its own whose name looks like the export's: its input log says what it is.
    make_file(root / "standup_preview.mp4", 10, 900s);
    make_file(root / "standup_preview_mouse.json", 10, 900s);
    for (const char* f : {"Recording 2027-01-02 10-00-00_stitched.mp4", "Recording 2027-01-02 10-00-00_stitched_insert_in.mp4",
                          "Recording 2027-01-02 10-00-00_card_c3.mp4", "Recording 2027-01-02 10-00-00_card_2.mp4",
                          "Recording 2027-01-02 10-00-00_edit_16x9.mp4", "Recording 2027-01-02 10-00-00_edit_9x16_1.mp4",
                          "Recording 2027-01-02 10-00-00.mp4_part0.mp4"})
        make_file(root / f, 10, 300s);
    make_file(root / "Agent film.mp4", 10, 60s);
    ASSERT_TRUE(media::note_exported_film(media::exported_films_path(), (root / "Agent film.mp4").string(), take.string()));

    const Json all = list_recent_recordings(root, 50);
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"Recording 2027-01-02 10-00-00.mp4", "standup_preview.mp4"}));
    ASSERT_FALSE(all.empty());
    std::vector<std::string> films;
    for (const auto& f : all[0].at("films")) films.push_back(fs::path(f.get<std::string>()).filename().string());
    EXPECT_EQ(films, (std::vector<std::string>{"Agent film.mp4", "Recording 2027-01-02 10-00-00_edit_16x9.mp4",
                                               "Recording 2027-01-02 10-00-00_edit_9x16_1.mp4"}));
    EXPECT_EQ(names_of(list_recent_recordings(root, 1)), (std::vector<std::string>{"Recording 2027-01-02 10-00-00.mp4"}));
    if (old) ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST(RecentRecordings, EntryFields) {
    const fs::path root = test::fresh_dir("mcp-rec-entry");
    make_file(root / "rec.mp4", 1572864, 7200s);
    make_file(root / "small.mp4", 262144, 3600s);
    make_file(root / "future.mp4", 1, -3600s);
    make_file(root / "rec_mic.m4a");
    make_file(root / "rec_mouse.json");
    make_file(root / "rec (edit).velkaro", 1, 60s);
    make_file(root / "rec.velkaro", 1, 120s);
    make_file(root / "record.velkaro", 1, 30s);
    make_file(root / "rec_quickedit.velkaro", 1, 10s);  // unsaved work, not the project
    const auto now = std::chrono::system_clock::now();
    const Json all = list_recent_recordings(root, 10, now);
    ASSERT_EQ(names_of(all), (std::vector<std::string>{"future.mp4", "small.mp4", "rec.mp4"}));
    EXPECT_EQ(all[0].at("ageMinutes"), 0);
    EXPECT_EQ(all[1].at("sizeMB").get<double>(), 0.3);  // 2.5 tenths round up
    const Json& rec = all[2];
    EXPECT_EQ(rec.at("sizeMB").get<double>(), 1.5);
    EXPECT_EQ(rec.at("ageMinutes"), 120);
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    EXPECT_NEAR(rec.at("modifiedUnix").get<double>(), static_cast<double>(unix_now - 7200), 2);
    EXPECT_TRUE(rec.at("hasMicTrack").get<bool>());
    EXPECT_TRUE(rec.at("hasTelemetry").get<bool>());
    EXPECT_FALSE(all[1].at("hasMicTrack").get<bool>());
    // record.velkaro begins with the stem "rec" and is the newest.
    EXPECT_EQ(rec.at("project"), (root / "record.velkaro").string());
    EXPECT_EQ(find_saved_projects(root / "rec.mp4").size(), 3u);
}

TEST(RecentRecordings, LimitAndFolder) {
    const std::vector<std::pair<Json, std::size_t>> cases = {
        {Json::object(), 10},          {{{"limit", 0}}, 1},          {{{"limit", 3}}, 3},
        {{{"limit", 500}}, 50},        {{{"limit", -1}}, 10},        {{{"limit", 2.5}}, 10},
        {{{"limit", 5.0}}, 10},        {{{"limit", "5"}}, 10},       {{{"limit", nullptr}}, 10},
        {Json::array(), 10},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(recent_recordings_limit(args), want) << args.dump();
    EXPECT_EQ(recordings_dir_from_setting("  /srv/takes \t"), fs::path("/srv/takes"));
    EXPECT_EQ(recordings_dir_from_setting("   ").filename(), "Velkaro Recordings");
    EXPECT_EQ(recordings_dir_from_setting(42).filename(), "Velkaro Recordings");
}

struct AgentContext : ::testing::Test {
    fs::path dir = test::fresh_dir("mcp-agent");
    std::uint64_t now = 1'700'000'000'000;

    Result<Json> attach(const Json& args, std::optional<std::string> client = "claude-code") {
        return attach_agent_context(args, client, dir, now);
    }
    Json entries() { return read_agent_context(dir); }
};

TEST_F(AgentContext, StoresTrimmedLimitedRecordOwnerOnly) {
    Json files = Json::array();
    for (int i = 0; i < 30; ++i) files.push_back("   ");
    files.push_back(7);
    for (int i = 0; i < 70; ++i) files.push_back(" f" + std::to_string(i) + " ");
    Json steps = Json::array({"not a step", {{"before", "1"}, {"after", "2"}}, {{"title", " Build "}, {"card", " Terminal "}},
                              {{"detail", "x"}, {"card", "terminal-panel"}}, {{"title", "t"}, {"card", "diagram"}}});
    for (int i = 0; i < 12; ++i) steps.push_back({{"title", "late"}});
    const Json args = {{"source", " Claude-Code "}, {"task", std::string(700, 'a')}, {"files", files},
                       {"commands", Json::array({"make", ""})}, {"summary", "  \t "}, {"steps", steps},
                       {"cwd", " /w "}, {"sessionId", "S1"}, {"auto", "yes"}};
    auto r = attach(args);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->dump(), Json({{"stored", true}, {"files", 60}, {"commands", 1}, {"steps", 10},
                               {"note", r->at("note")}}).dump());
    EXPECT_NE(r->at("note").get<std::string>().find("24h"), std::string::npos);
    const Json e = entries().at(0);
    EXPECT_EQ(e.at("source"), "Claude-Code");
    EXPECT_EQ(e.at("client"), "claude-code");
    EXPECT_EQ(e.at("auto"), false);
    EXPECT_EQ(e.at("task").get<std::string>().size(), 600u);
    EXPECT_EQ(e.at("files")[0], "f0");
    EXPECT_EQ(e.at("files")[59], "f59");
    EXPECT_EQ(e.at("summary"), "");
    EXPECT_EQ(e.at("cwd"), "/w");
    EXPECT_EQ(e.at("at"), now);
    // The first 12 elements count, usable or not: 2 of them make no step.
    ASSERT_EQ(e.at("steps").size(), 10u);
    EXPECT_EQ(e.at("steps")[0].dump(),
              R"({"title":"Build","detail":"","before":"","after":"","evidence":"","card":"terminal"})");
    EXPECT_EQ(e.at("steps")[1].at("card"), "");
    EXPECT_EQ(e.at("steps")[2].at("card"), "");
    const auto text = test::slurp(dir / "agent_context.json");
    EXPECT_TRUE(text.starts_with("{\n  \"v\": 2,\n  \"entries\": [")) << text.substr(0, 40);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "agent_context.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentContext, OneRecordPerIdentityNewestSixteenWithinADay) {
    ASSERT_TRUE(attach({{"source", "Codex"}, {"task", "one"}, {"sessionId", "A"}}));
    ++now;
    ASSERT_TRUE(attach({{"source", "codex"}, {"task", "two"}, {"sessionId", "A"}}));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].at("task"), "two");
    ++now;
    ASSERT_TRUE(attach({{"source", "codex"}, {"task", "three"}, {"sessionId", "a"}}));  // session ids are exact
    ASSERT_TRUE(attach({{"source", "codex"}, {"task", "four"}, {"sessionId", "a"}, {"auto", true}}));
    EXPECT_EQ(entries().size(), 3u);
    for (int i = 0; i < 17; ++i) {
        ++now;
        ASSERT_TRUE(attach({{"source", "agent" + std::to_string(i)}, {"task", "t"}}));
    }
    const Json kept = entries();
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.front().at("source"), "agent1");
    EXPECT_EQ(kept.back().at("source"), "agent16");
    // A day later the old records are of no use to a reader, yet a store removes none for
    // its age: only the limit of 16 pushes the oldest out.
    now += kAgentContextValidMs + 1;
    ASSERT_TRUE(attach({{"task", "next day"}}, std::nullopt));
    const Json later = entries();
    ASSERT_EQ(later.size(), 16u);
    EXPECT_EQ(later.front().at("source"), "agent2");
    EXPECT_EQ(later.back().at("client"), "");
}

TEST_F(AgentContext, EntriesWithoutATimeSortAsZero) {
    test::write(dir / "agent_context.json",
                Json{{"v", 2},
                     {"entries", Json::array({{{"source", "a"}, {"at", now - 5}},
                                              {{"source", "b"}, {"at", 0}},
                                              {{"source", "c"}, {"at", "yesterday"}}})}}
                    .dump());
    ASSERT_TRUE(attach({{"source", "d"}, {"task", "t"}}));
    std::vector<std::string> order;
    for (const auto& e : entries()) order.push_back(e.at("source").get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "d"}));
}

TEST_F(AgentContext, OlderFileFormsAndRefusals) {
    test::write(dir / "agent_context.json",
                Json{{"source", "old"}, {"client", "claude-code"}, {"auto", false}, {"sessionId", ""}, {"at", now - 5}}
                    .dump());
    ASSERT_EQ(entries().size(), 1u);
    ASSERT_TRUE(attach({{"source", "other"}, {"steps", Json::array({{{"title", "Only steps"}}})}}));
    const Json both = entries();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].at("source"), "old");

    const auto before = test::slurp(dir / "agent_context.json");
    auto refused = attach({{"source", "x"}, {"cwd", "/w"}, {"steps", Json::array({{{"before", "1"}}})}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Nothing to attach: give at least task, summary, files or commands.");
    EXPECT_EQ(test::slurp(dir / "agent_context.json"), before);

    test::write(dir / "agent_context.json", "{\"v\":2,\"entries\":[");  // torn
    EXPECT_EQ(entries().size(), 0u);
    test::write(dir / "agent_context.json", R"({"v":2,"entries":{}})");
    EXPECT_EQ(entries().size(), 0u);
    ASSERT_TRUE(attach({{"task", "fresh"}}));
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AgentContext, TheLogLineNamesTheTaskWithItsSecretsRedacted) {
    test::LogCapture log("mcp_server");
    ASSERT_TRUE(attach({{"source", "codex"},
                        {"task", "deploy \"main\" with --token=hunter2"},
                        {"commands", Json::array({"curl -H secret"})}}));
    EXPECT_TRUE(log.contains(
        R"([MCP] attach_context from codex (client claude-code, auto false): task=String("deploy \"main\" with --token=***") files=0 commands=1 steps=0)"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_FALSE(log.contains("secret"));
}

TEST_F(AgentContext, ValidRecordsAreThoseOfTheLastDay) {
    const Json records = Json::array({{{"at", now - kAgentContextValidMs}}, {{"at", now - kAgentContextValidMs - 1}},
                                      {{"at", now + 5000}}, {{"at", 0}}, {{"at", -4}}, {{"at", 1.5}}, {{"at", "1"}},
                                      "text"});
    const Json kept = keep_valid_work_records(records, now);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].at("at"), now - kAgentContextValidMs);
    EXPECT_EQ(kept[1].at("at"), now + 5000);
}

TEST(MarkMilestone, RecorderThenAllDayRecordThenNothing) {
    struct Case {
        bool recording, daily;
        std::string want;
    };
    const std::vector<Case> cases = {
        {true, true, R"({"recorded":"recording","atSec":1700000000.2,"note":"Marker added to the recording in progress (mark event with label)."})"},
        {false, true, R"({"recorded":"daily","note":"Marker added to today's all-day record."})"},
        {false, false, R"({"recorded":null,"note":"Nothing is recording right now, so this milestone was dropped. Start a recording (or the all-day record) before the work you want on video."})"},
    };
    for (const auto& c : cases) {
        std::string seen_label, daily_label;
        std::optional<std::string> seen_source, seen_session;
        NativeServices s;
        s.add_live_milestone = [&](std::string label, std::optional<std::string> source,
                                   std::optional<std::string> session) -> std::optional<double> {
            seen_label = label;
            seen_source = source;
            seen_session = session;
            if (!c.recording) return std::nullopt;
            return 1700000000.15;
        };
        s.push_daily_note = [&](const std::string& label) {
            daily_label = label;
            return c.daily;
        };
        auto r = mark_milestone(s, {{"label", "  " + std::string(200, 'b') + " "}, {"source", "codex"}, {"session", 4}});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->dump(), c.want);
        EXPECT_EQ(seen_label, std::string(120, 'b'));
        EXPECT_EQ(seen_source, "codex");
        EXPECT_FALSE(seen_session.has_value());
        EXPECT_EQ(daily_label, c.recording ? "" : std::string(120, 'b'));
    }
    for (const Json& args : {Json::object(), Json{{"label", " \t "}}, Json{{"label", 5}}}) {
        auto r = mark_milestone({}, args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "label is required.");
    }
}

}  // namespace
}  // namespace velkaro::mcp
