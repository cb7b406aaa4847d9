// record_start and record_stop against a scripted recorder and recordings folder: the
// refusals that send no toggle, the countdown guard, the pacing of toggles, the wait for
// the new file (never an older one) and the click timetable of the input log.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/record_tools.h"
#include "support/files.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct RecordTools : ::testing::Test {
    bool recording = false;
    bool starts = true;  // a toggle starts / stops the recorder
    int toggles = 0;
    std::int64_t now = 1'700'000'000;
    Json newest = nullptr;
    std::vector<std::chrono::milliseconds> slept;

    void SetUp() override { reset_record_state(); }
    void TearDown() override { reset_record_state(); }

    RecordServices services() {
        RecordServices s;
        s.recording_active = [this] { return recording; };
        s.request_toggle = [this] {
            ++toggles;
            if (starts) recording = !recording;
        };
        s.newest_recording = [this] { return newest; };
        s.now_unix = [this] { return now; };
        s.sleep = [this](std::chrono::milliseconds d) {
            slept.push_back(d);
            std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(5)));
        };
        s.start_wait = 300ms;
        s.stop_wait = 300ms;
        s.file_wait = 300ms;
        return s;
    }
};

TEST_F(RecordTools, StartAndStopAreNeverToggles) {
    recording = true;
    EXPECT_EQ(record_start(services()).error().message,
              "A recording is already in progress. Call record_stop first — record_start never toggles.");
    recording = false;
    EXPECT_EQ(record_stop(services()).error().message,
              "Nothing is recording, so there is nothing to stop. (record_stop never toggles.)");
    EXPECT_EQ(toggles, 0);

    starts = false;
    EXPECT_TRUE(record_start(services()).error().message.starts_with("The recorder did not start within 15 s"));
    EXPECT_EQ(toggles, 1);
    // The stamp is gone after a failed start: a retry is not taken for a countdown.
    starts = true;
    slept.clear();
    auto started = record_start(services());
    ASSERT_TRUE(started.has_value()) << started.error().message;
    EXPECT_EQ(started->at("startedUnix"), now);
    ASSERT_FALSE(slept.empty());
    EXPECT_GE(slept.front(), 800ms);  // the second toggle waited for the first to be 1.25 s old
}

// A start while the recorder page is still loading: the toggle waits for the page, and
// a page that never comes is a clear refusal with no toggle sent.
TEST_F(RecordTools, StartWaitsForTheRecorderPage) {
    struct Case {
        int ready_after_polls;  // -1: never
        bool started;
    };
    for (const Case c : {Case{0, true}, Case{5, true}, Case{-1, false}}) {
        reset_record_state();
        recording = false;
        toggles = 0;
        int polls = 0;
        auto s = services();
        s.recorder_ready = [&] { return c.ready_after_polls >= 0 && polls++ >= c.ready_after_polls; };
        s.ready_wait = 200ms;
        auto r = record_start(s);
        EXPECT_EQ(r.has_value(), c.started) << c.ready_after_polls;
        EXPECT_EQ(toggles, c.started ? 1 : 0) << c.ready_after_polls;
        if (!c.started && !r)
            EXPECT_TRUE(r.error().message.starts_with("The recorder is not ready")) << r.error().message;
    }
}

TEST_F(RecordTools, CountdownGuardAndTheNewFile) {
    starts = false;
    recording = false;
    auto s = services();
    s.start_wait = 0ms;
    (void)record_start(s);  // times out at once and clears the stamp
    starts = true;
    ASSERT_TRUE(record_start(services()).has_value());
    recording = false;  // the user stopped it by hotkey
    starts = false;
    auto again = record_start(services());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message,
              "A start was requested a moment ago and the recorder is still counting down. Wait a few seconds, or "
              "call record_stop.");

    // Stopping: an older recording, last written 3 s before the start, is never taken.
    reset_record_state();
    starts = true;
    ASSERT_TRUE(record_start(services()).has_value());
    const fs::path dir = test::fresh_dir("mcp-rec-stop");
    newest = Json{{"path", (dir / "old.mp4").string()}, {"modifiedUnix", now - 3}, {"project", nullptr}};
    auto none = record_stop(services());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->at("path").is_null());
    EXPECT_FALSE(recording);

    // A file written 1 s before the start is the new one; its input log gives the clicks.
    recording = true;
    test::write(dir / "take_mouse.json",
                R"([{"type":"click","t":1000,"x":5,"y":6},{"type":"click","t":1050,"x":5,"y":6},)"
                R"({"type":"rclick","t":1060,"x":7},{"type":"click","t":1249},{"type":"click","t":1330},)"
                R"({"type":"move","t":1400},{"type":"click","t":-5},{"type":"click","t":1.5}])");
    newest = Json{{"path", (dir / "take.mp4").string()}, {"modifiedUnix", now - 1}, {"project", "/p.velkaro"}};
    auto found = record_stop(services());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->at("path"), (dir / "take.mp4").string());
    EXPECT_EQ(found->at("project"), "/p.velkaro");
    EXPECT_TRUE(found->at("durationHintSec").is_null());  // started some other way: no stamp, no file length
    EXPECT_EQ(found->at("telemetryPath"), (dir / "take_mouse.json").string());
    EXPECT_EQ(found->at("clicks").dump(),
              R"([{"t":1.0,"button":"left","x":5,"y":6},{"t":1.1,"button":"right","x":7,"y":null},)"
              R"({"t":1.2,"button":"left","x":null,"y":null},{"t":1.3,"button":"left","x":null,"y":null}])");
}

// The length an agent is told is the file's: the time since record_start also holds the
// countdown and the finishing of the file.
TEST_F(RecordTools, TheLengthToldIsTheFilesOwn) {
    const fs::path dir = test::fresh_dir("mcp-rec-length");
    struct Case {
        bool stamped;
        std::optional<double> file_secs;
        Json want;
    };
    for (const Case& c : {Case{true, 32.94, 32.9}, Case{false, 12.26, 12.3}, Case{false, std::nullopt, nullptr}}) {
        reset_record_state();
        recording = false;
        starts = true;
        if (c.stamped) ASSERT_TRUE(record_start(services()).has_value());
        recording = true;
        newest = Json{{"path", (dir / "take.mp4").string()}, {"modifiedUnix", now + 1}, {"project", nullptr}};
        auto s = services();
        s.file_duration = [&](const fs::path& p) { return p == dir / "take.mp4" ? c.file_secs : std::nullopt; };
        auto stopped = record_stop(s);
        ASSERT_TRUE(stopped.has_value()) << stopped.error().message;
        EXPECT_EQ(stopped->at("durationHintSec"), c.want) << stopped->dump();
    }
}

TEST(ClickTimetable, NotAnArrayGivesNothing) {
    EXPECT_EQ(click_timetable(Json::object()).dump(), "[]");
    EXPECT_EQ(click_timetable(Json::array({Json{{"type", "click"}, {"t", 1250}}})).at(0).at("t"), 1.3);
}

}  // namespace
}  // namespace velkaro::mcp
