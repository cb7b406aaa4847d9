// Questions about a recording's input log: marks, milestones, markers, interaction
// times, away spans and the matching telemetry log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recording/recording_log_queries.h"
#include "recording/recording_session.h"
#include "util/temp_name.h"

using namespace velkaro;
using namespace velkaro::recording;
namespace fs = std::filesystem;

namespace {
struct Logs : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = temp_file_path("log_queries");
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
};
}  // namespace

TEST_F(Logs, MarksAndMilestones) {
    const std::string video = write("rec.mp4", "v");
    write("rec_mouse.json", R"([
        {"t":3000,"type":"mark"},
        {"t":1000,"type":"mark","label":"  Opened settings ","source":" Alpha ","session":"s1"},
        {"t":1500.0,"type":"mark","label":"fraction"},
        {"t":2000,"type":"mark","label":"by beta","source":"beta"},
        {"t":2500,"type":"mark","label":"no source"},
        {"t":3000,"type":"mark"},
        {"t":60000,"type":"away","d":15000},
        {"t":70000,"type":"away"},
        {"t":100,"type":"click","x":1,"y":2}])");
    auto marks = get_live_marks(video);
    ASSERT_TRUE(marks) << marks.error().message;
    EXPECT_EQ(marks->dump(), "[1.0,1.5,2.0,2.5,3.0,3.0]");
    auto ms = get_agent_milestones(video, std::string("alpha"), std::nullopt);
    ASSERT_TRUE(ms) << ms.error().message;
    EXPECT_EQ(ms->dump(), R"([[1.0,"Opened settings",null,null],[2.5,"no source",null,null]])");
    auto away = get_away_spans(video);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->dump(), "[[60.0,15.0]]");
    auto times = get_interaction_times(video);
    ASSERT_TRUE(times) << times.error().message;
    EXPECT_EQ((*times)[0], 100);
    // A telemetry log matched to the same video: the screen recording's log still answers.
    write("rec.velkaro_log.json", R"([{"t":7,"x":0,"y":0,"type":"keydown","key":30}])");
    times = get_interaction_times(video);
    ASSERT_TRUE(times) << times.error().message;
    EXPECT_EQ((*times)[0], 100);
    EXPECT_EQ(get_interaction_times(write("solo.mp4", "v"))->dump(), "[]");
    write("solo.velkaro_log.json", R"([{"t":7,"x":0,"y":0,"type":"keydown","key":30}])");
    auto solo = get_interaction_times((dir / "solo.mp4").string());
    ASSERT_TRUE(solo) << solo.error().message;
    EXPECT_EQ(solo->dump(), "[7]");

    // No log beside a video: empty answers, no error.
    const std::string other = write("other.mp4", "v");
    EXPECT_EQ(get_live_marks(other)->dump(), "[]");
    EXPECT_EQ(get_agent_milestones(other, std::nullopt, std::nullopt)->dump(), "[]");
    EXPECT_EQ(get_interaction_times(other)->dump(), "[]");
    // A damaged log is an error, not an empty answer.
    write("bad_mouse.json", "{not json");
    EXPECT_FALSE(get_live_marks(write("bad.mp4", "v")));
}

TEST_F(Logs, MarkersAndTelemetryMatch) {
    const std::string video = write("Match 3.mp4", "v");
    write("Match 3.velkaro_log.json",
          R"([{"t":0,"type":"move","x":1,"y":1},{"t":500,"type":"move","x":1,"y":1},{"t":40000,"type":"highlight","x":0,"y":0},{"t":91000,"type":"move","x":2,"y":2}])");
    auto m = get_log_markers(video);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->dump(), R"({"markers":[40000],"duration_ms":91000})");
    EXPECT_EQ(get_log_markers(write("none.mp4", "v"))->dump(), R"({"markers":[],"duration_ms":0})");

    // "<stem>.json" that is no input log is passed over; the named log is used.
    write("Match 3.json", R"({"settings":true})");
    auto s = sniff_telemetry(video);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ((*s)["telemetry_path"], (dir / "Match 3.velkaro_log.json").string());
    EXPECT_LE(std::llabs((*s)["offset_ms"].get<long long>()), 2000);
    EXPECT_EQ(sniff_telemetry((dir / "missing.mp4").string()).error().message, "Video file does not exist");
    fs::path lone = dir / "lone";
    fs::create_directories(lone);
    std::ofstream(lone / "v.mp4") << "v";
    EXPECT_EQ(sniff_telemetry((lone / "v.mp4").string()).error().message, "No matching telemetry found");
}

TEST(LiveMarks, OnlyWhileRecordingAndTrimmedTexts) {
    EXPECT_FALSE(add_live_mark());
    EXPECT_FALSE(add_live_milestone("x", std::nullopt, std::nullopt));
    EXPECT_EQ(trimmed_prefix(std::string("  Alpha  "), 40), "Alpha");
    EXPECT_EQ(trimmed_prefix(std::string("   "), 40), std::nullopt);
    EXPECT_EQ(trimmed_prefix(std::string(100, 's'), 64)->size(), 64u);
    EXPECT_EQ(trimmed_prefix(std::string("代理代理"), 2), "代理");
}
