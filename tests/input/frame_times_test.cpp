// The grab times of a recording's frames beside its input log: the pointer a frame is drawn
// with is the log's at the frame's own grab, for frames grabbed late, repeated pictures, and
// recordings that have no such file.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "input/frame_times.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;

namespace {

struct Recording {
    fs::path dir, video, log;
    Recording() {
        dir = fs::temp_directory_path() / temp_file_name("frame_times_test");
        fs::create_directories(dir);
        video = dir / "rec.mp4";
        log = input::screen_input_log_path(dir, "rec");
        std::ofstream(video) << "not a film";
        // A glide of 1 px a millisecond along a row, a move every 5 ms.
        std::ofstream out(log);
        out << "[";
        for (int t = 0; t <= 1000; t += 5) out << (t ? "," : "") << R"({"t":)" << t << R"(,"x":)" << t << R"(,"y":400,"type":"move"})";
        out << "]";
    }
    ~Recording() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void side_file(const std::string& text) const {
        std::ofstream(input::input_log_side_file(log, input::InputLogSide::FrameTimes)) << text;
    }
};

// The logged pointer's x at `t_ms`: its last move at or before then.
std::optional<int> pointer_x(const MouseLog& events, double t_ms) {
    std::optional<int> x;
    for (const auto& e : events) {
        if (static_cast<double>(e.t) > t_ms) break;
        x = e.x;
    }
    return x;
}

// Frame k of 30 fps is due at k / 30 s.
double slot_ms(int frame) { return frame * 1000.0 / 30; }

}  // namespace

TEST(FrameTimes, EachFrameIsDrawnWithThePointerOfItsOwnGrab) {
    Recording rec;
    // Frame 4 was grabbed 13 ms late; frames 7 and 8 repeat frame 6's picture, grabbed 3 ms
    // late.
    ASSERT_TRUE(input::write_frame_times(rec.log, {30, {{4, 13.0}, {6, 3.0}, {7, -30.3}, {8, -63.7}}}));
    auto events = input::load_input_log(rec.log.string());
    ASSERT_TRUE(events) << events.error().message;
    const auto times = input::read_frame_times(rec.video);
    ASSERT_EQ(times.rate, 30u);
    const struct {
        int frame;
        double grab_ms;  // when the frame's picture was grabbed
        int picture_x;   // where the pointer was then
    } cases[] = {
        {0, 0, 0},     {3, 100, 100},                     // on their slots
        {4, 146.3, 145},                                  // grabbed 13 ms late
        {6, 203, 200}, {7, 203, 200},  {8, 203, 200},     // a picture held for three frames
        {9, 300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.frame);
        EXPECT_EQ(times.frame_at(slot_ms(c.frame)), static_cast<std::uint64_t>(c.frame));
        EXPECT_NEAR(times.grab_ms(slot_ms(c.frame)), c.grab_ms, 0.1);
        EXPECT_EQ(pointer_x(*events, times.grab_ms(slot_ms(c.frame))), c.picture_x);
        // Later in the frame: a frame on its slot follows the log (an output of a higher
        // rate draws the pointer between the recorded frames), one grabbed off its slot
        // keeps its grab, as its picture does.
        const bool on_slot = times.offset_ms(c.frame) == 0;
        EXPECT_NEAR(times.grab_ms(slot_ms(c.frame) + 20), on_slot ? slot_ms(c.frame) + 20 : c.grab_ms, 0.1);
    }
}

TEST(FrameTimes, ARecordingWithoutGrabTimesHasEveryFrameOnItsSlot) {
    const struct {
        const char* name;
        std::optional<std::string> side_file;
    } cases[] = {
        {"no file (an older recording)", std::nullopt},
        {"not JSON", "{\"rate\": 30, \"offsets\": [[4, 13"},
        {"no rate", R"({"version":1,"offsets":[[4,13]]})"},
        {"a rate of 0", R"({"version":1,"rate":0,"offsets":[[4,13]]})"},
        {"offsets not a list", R"({"version":1,"rate":30,"offsets":{"4":13}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recording rec;
        if (c.side_file) rec.side_file(*c.side_file);
        const auto times = input::read_frame_times(rec.video);
        EXPECT_TRUE(times.empty());
        for (int k : {0, 4, 7, 29}) EXPECT_DOUBLE_EQ(times.grab_ms(slot_ms(k)), slot_ms(k)) << "frame " << k;
    }
}

TEST(FrameTimes, UnreadableEntriesArePassedOverAndTheRestKept) {
    Recording rec;
    rec.side_file(R"({"version":1,"rate":30,"offsets":[[9,-33.3],[-1,5],[2,"x"],[3],[5,20000],[4,13],[4,99]]})");
    const auto times = input::read_frame_times(rec.video);
    ASSERT_EQ(times.offsets.size(), 2u);
    EXPECT_DOUBLE_EQ(times.offset_ms(4), 13.0);  // frame order, the first given
    EXPECT_DOUBLE_EQ(times.offset_ms(9), -33.3);
    EXPECT_DOUBLE_EQ(times.offset_ms(5), 0.0);
}

// While recording, what the pacing has learnt is on the disk within a round of the journal's
// writer, before any stop: a program killed then loses at most that round.
TEST(FrameTimes, TheJournalHasWhatWasLearntBeforeTheStop) {
    Recording rec;
    const fs::path journal = input::input_log_side_file(rec.log, input::InputLogSide::FrameTimesJournal);
    std::mutex m;
    input::FrameTimes learnt{0, {}};  // what the pacing has kept since the last take
    auto take = [&] {
        std::lock_guard lk(m);
        return std::exchange(learnt, input::FrameTimes{learnt.rate, {}});
    };
    auto j = input::FrameTimesJournal::open(journal, take, std::chrono::milliseconds(20));
    ASSERT_TRUE(j) << j.error().message;
    EXPECT_FALSE(input::read_frame_times_journal(journal)) << "no rate yet: nothing to recover";

    const auto on_disk = [&](std::size_t n) {
        for (int i = 0; i < 200; ++i) {
            if (auto t = input::read_frame_times_journal(journal); t && t->offsets.size() == n) return *t;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return input::FrameTimes{};
    };
    {
        std::lock_guard lk(m);
        learnt = {30, {{40, -8.04}, {12, 41.5}}};
    }
    auto first = on_disk(2);
    EXPECT_EQ(first.rate, 30u);
    EXPECT_EQ(first.offsets, (std::vector<std::pair<std::uint64_t, double>>{{12, 41.5}, {40, -8.0}}));
    {
        std::lock_guard lk(m);
        learnt.offsets = {{41, 3.25}};
    }
    auto second = on_disk(3);
    EXPECT_DOUBLE_EQ(second.offset_ms(41), 3.3);

    // The stop's last take is written before close returns.
    {
        std::lock_guard lk(m);
        learnt.offsets = {{90, 6.0}};
    }
    ASSERT_TRUE((*j)->close());
    auto last = input::read_frame_times_journal(journal);
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_DOUBLE_EQ(last->offset_ms(90), 6.0);
    EXPECT_EQ(last->offsets.size(), 4u);
}
