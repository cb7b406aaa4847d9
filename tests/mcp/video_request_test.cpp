// The request create_video hands to the page: which work records fit a recording's time,
// which one the caller gets, the notice when the recording's milestones have none, the
// recording's span from its side files, the clips of a joined film and the keys removed.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/agent_context.h"
#include "mcp/video_request.h"
#include "support/files.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

Json record(std::string source, std::string client, bool is_auto, std::string session, Json at) {
    return Json{{"source", source}, {"client", client}, {"auto", is_auto}, {"task", "t"},
                {"sessionId", session}, {"at", at}};
}

std::vector<Json> ats(const Json& records) {
    std::vector<Json> out;
    for (const auto& r : records) out.push_back(r.at("at"));
    return out;
}

TEST(WorkRecords, AgeAndRecordingTimeBounds) {
    const std::uint64_t now = 1'000'000'000'000;
    const Json aged = Json::array({record("a", "", false, "", now - 86'400'000), record("a", "", false, "", now - 86'400'001),
                                   record("a", "", false, "", 0), record("a", "", false, "", -5),
                                   record("a", "", false, "", 1.5), record("a", "", false, "", "1"), Json(3),
                                   record("a", "", false, "", now + 5000)});
    EXPECT_EQ(ats(keep_matching_work_records(aged, now, std::nullopt)),
              (std::vector<Json>{now - 86'400'000, now + 5000}));

    const std::uint64_t start = now - 3'600'000, end = now - 1'900'000;
    const Json timed = Json::array({record("a", "", false, "", start - 120'000), record("a", "", false, "", start - 120'001),
                                    record("a", "", false, "", end + 1'800'000), record("a", "", false, "", end + 1'800'001)});
    EXPECT_EQ(ats(keep_matching_work_records(timed, now, RecordingSpan{start, end})),
              (std::vector<Json>{start - 120'000, end + 1'800'000}));
    // A span without a start has no lower bound.
    EXPECT_EQ(keep_matching_work_records(timed, now, RecordingSpan{0, end}).size(), 3u);
}

TEST(WorkRecords, TheCallersRecord) {
    const Json records = Json::array({
        record("claude-code", "Claude Code", false, "S-1", 100),
        record("codex", "codex-mcp", false, "s-2", 300),
        record("codex", "codex-mcp", true, "", 400),
        record("claude-code", "Claude Code", false, "s-3", 200),
        record("claude-code", "Claude Code", true, "s-1", 500),
        record("codex", "codex-mcp", false, "", 250),
    });
    struct Case {
        std::optional<std::string> caller;
        std::vector<std::string> sessions;
        std::optional<int> at;  // the chosen record's "at"
    };
    const std::vector<Case> cases = {
        {" claude code ", {}, 200},        // by client, ignoring case and blanks; manual before automatic
        {"CLAUDE-CODE", {" s-1 "}, 100},   // by source; the session's record even though older
        {"codex-mcp", {"s-9"}, 250},       // without a session: manual stays in play, automatic does not
        {"codex-mcp", {}, 300},
        {std::nullopt, {}, 300},           // anyone: the newest manual one
        {"", {"S-1"}, 250},
        {"other", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller.value_or("(none)"));
        const auto chosen = choose_work_record(records, c.caller, c.sessions);
        ASSERT_EQ(chosen.has_value(), c.at.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->at("at"), *c.at);
        }
    }
    // Only automatic ones left: the newest of them; equal times give the later one.
    const Json autos = Json::array({record("x", "", true, "", 7), record("y", "", true, "", 7)});
    EXPECT_EQ(choose_work_record(autos, std::nullopt, {})->at("source"), "y");
}

TEST(WorkRecords, MilestonesAndTheNotice) {
    const fs::path dir = test::fresh_dir("mcp-milestones");
    test::write(dir / "take_mouse.json",
                Json::array({Json{{"type", "mark"}, {"label", "tests pass"}, {"source", "codex"}, {"session", "0123456789"}},
                             Json{{"type", "click"}, {"x", 1}},
                             Json{{"type", "Mark"}, {"label", "x"}},
                             Json{{"type", "mark"}, {"label", "  "}},
                             Json{{"type", "mark"}, {"label", "built"}, {"source", "codex"}, {"session", "0123456789"}},
                             Json{{"type", "mark"}, {"label", "done"}}})
                    .dump());
    const auto milestones = read_recording_milestones(dir / "take.mp4");
    ASSERT_EQ(milestones.size(), 3u);
    EXPECT_EQ(milestone_sessions(milestones), (std::vector<std::string>{"0123456789", "0123456789"}));
    const std::string notice = describe_unused_milestones(milestones, "cursor");
    EXPECT_TRUE(notice.starts_with("the recording has 3 agent milestone(s) from codex (session 01234567) x2, agent x1, "
                                   "but the caller \"cursor\" has no work record"))
        << notice;
    EXPECT_NE(describe_unused_milestones(milestones, std::nullopt).find("the caller (unidentified) has"), std::string::npos);
    EXPECT_NE(describe_unused_milestones(milestones, "").find("the caller \"\" has"), std::string::npos);
    EXPECT_TRUE(read_recording_milestones(dir / "none.mp4").empty());
}

struct PrepareTest : ::testing::Test {
    fs::path dir = test::fresh_dir("mcp-prepare");
    std::optional<std::string> source;
    std::vector<Json> sent;
    bool cleared = false;
    std::uint64_t now = 2'000'000'000'000;

    VideoRequestServices services() {
        VideoRequestServices s;
        s.editor_source = [this] { return source; };
        s.hidden_editor_active = [] { return true; };
        s.clear_editor_job_done = [this] { cleared = true; };
        s.data_dir = [this] { return dir; };
        s.now_ms = [this] { return now; };
        s.probe_duration = [](const std::string&) { return std::optional<double>(60.0); };
        s.call_editor = [this](const std::string& tool, const Json& args, int secs) -> Result<Json> {
            EXPECT_EQ(tool, "create_video");
            sent.push_back(args);
            return Json{{"secs", secs}};
        };
        return s;
    }
    void store(const Json& entries) { test::write(dir / "agent_context.json", Json{{"v", 2}, {"entries", entries}}.dump()); }
};

TEST_F(PrepareTest, TheCallersWorkRecordTravelsWithTheRequest) {
    source = (dir / "rec.mp4").string();
    test::write(dir / "rec.mp4", "x");
    // The recording began at `start` and lasted 60 s.
    const std::uint64_t start = now - 600'000;
    test::write(dir / "rec_mouse.basetime", "+" + std::to_string(start) + "\n");
    const Json mine = record("claude-code", "claude-code", false, "", start + 30'000);
    store(Json::array({mine, record("claude-code", "claude-code", false, "", start - 200'000),
                       record("codex", "codex", false, "", start + 40'000)}));

    auto r = prepare_create_video(services(), {{"source", "latest"}, {"sources", {"a"}}, {"clips", 1}, {"window", "hidden"}, {"duration", 30}},
                                  "claude-code", 20);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->at("secs"), 20);
    EXPECT_TRUE(cleared);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(), Json({{"duration", 30}, {"agentContext", mine}}).dump());

    // Another caller with no record of its own, on a recording with milestones.
    test::write(dir / "rec_mouse.json", Json::array({Json{{"type", "mark"}, {"label", "x"}, {"source", "cline"}}}).dump());
    r = prepare_create_video(services(), Json::object(), "cursor", 50);
    EXPECT_FALSE(sent[1].contains("agentContext"));
    EXPECT_TRUE(sent[1].at("agentContextUnused").get<std::string>().starts_with("the recording has 1 agent milestone(s) from cline x1"));

    // Arguments that are not an object go as they are.
    r = prepare_create_video(services(), Json::array({1}), "claude-code", 20);
    EXPECT_EQ(sent[2], Json::array({1}));
}

TEST_F(PrepareTest, SpanOfARecordingAndOfAJoinedFilm) {
    const fs::path rec = dir / "rec.mp4";
    test::write(rec, "x");
    // Without a base time: from 0 until the last write.
    auto span = recording_span(services(), rec);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start_ms, 0u);
    EXPECT_GT(span->end_ms, 1'600'000'000'000u);
    for (const std::string bad : {"abc", "-5", "0"}) {
        test::write(dir / "rec_mouse.basetime", bad);
        EXPECT_EQ(recording_span(services(), rec)->start_ms, 0u) << bad;
    }
    test::write(dir / "rec_mouse.basetime", " 1000\n");
    span = recording_span(services(), rec);
    EXPECT_EQ(span->start_ms, 1000u);
    EXPECT_EQ(span->end_ms, 61'000u);
    EXPECT_FALSE(recording_span(services(), dir / "none.mp4").has_value());

    // A joined film: its parts' base times; a part without one is skipped.
    const fs::path film = dir / "velkaro-stitch-x.mp4";
    test::write(film, "x");
    test::write(dir / "p1_mouse.basetime", "5000");
    test::write(dir / "p3_mouse.basetime", "0");
    const Json manifest = {{"version", 1}, {"tw", 1920}, {"th", 1080}, {"tfps", 30},
                           {"parts", {{{"src", (dir / "p1.mp4").string()}, {"name", "p1.mp4"}, {"part", "a"}, {"dur", 10.5}},
                                      {{"src", (dir / "p2.mp4").string()}, {"name", "p2.mp4"}, {"part", "b"}, {"dur", 4}},
                                      {{"src", (dir / "p3.mp4").string()}, {"name", "p3.mp4"}, {"part", "c"}, {"dur", 2}}}}};
    test::write(fs::path(film.string() + ".manifest.json"), manifest.dump());
    span = recording_span(services(), film);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start_ms, 0u);
    EXPECT_EQ(span->end_ms, 15'500u);

    // Its clips go with the request; an agent's own clips never do.
    source = film.string();
    ASSERT_TRUE(prepare_create_video(services(), {{"clips", "mine"}}, std::nullopt, 20).has_value());
    EXPECT_EQ(sent.back().at("clips").dump(),
              R"([{"name":"p1.mp4","start":0.0,"end":10.5},{"name":"p2.mp4","start":10.5,"end":14.5},{"name":"p3.mp4","start":14.5,"end":16.5}])");
    source = rec.string();
    ASSERT_TRUE(prepare_create_video(services(), {{"clips", "mine"}}, std::nullopt, 20).has_value());
    EXPECT_FALSE(sent.back().contains("clips"));
}

}  // namespace
}  // namespace velkaro::mcp
