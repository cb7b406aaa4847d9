// The real program on a private X display, as a user runs it: a screen recording started
// through the page bridge, the pointer moving and clicking under xdotool, and the program
// ended in the middle of it, killed (a crash, an out-of-memory kill) or asked to quit.
// Either way the user gets a whole recording: a playable MP4 and an input log that the
// camera reads, up to the moment the program ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../input/x_test_support.h"
#include "support/program_bridge.h"
#include "input/frame_times.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "platform/process.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/json.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Program : ::testing::Test {
    fs::path dir;
    std::string ffmpeg;
    test::ProgramBridge program;

    fs::path data() const { return program.data(); }
    // The program's default recordings folder (a folder the path rule lets pages use).
    fs::path recordings() const { return dir / "home" / "Videos" / "Velkaro Recordings"; }

    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        auto f = media_io::find_ffmpeg();
        if (!f) GTEST_SKIP() << "no ffmpeg";
        ffmpeg = *f;
        dir = temp_file_path("crash");
        fs::create_directories(recordings());
    }
    void TearDown() override {
        program.stop();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    // Starts the program with the headless shell and private folders.
    void start_program() { ASSERT_TRUE(program.start(dir)) << "the page bridge did not come up\n" << program.log(); }

    // Calls a command as the settings page does; the reply.
    Json call(const std::string& command, const Json& args) {
        return program.call(command, args, "settings", 60s);
    }

    // The log lines of the program's runs so far.
    std::string program_log() const { return program.log(); }
    // Whether the program logs `line` within a few seconds (its log file is written
    // out every second).
    bool logs(const std::string& line) const {
        for (int i = 0; i < 50; ++i) {
            if (program_log().find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::size_t sessions_listed() const {
        auto list = read_json_file((data() / "recordings_in_progress.json").string());
        if (!list) return 0;
        return (*list)["sessions"].size();
    }

    struct Session {
        std::uint64_t click_ms = 0;  // Unix ms, the middle of the xdotool click
        std::uint64_t end_ms = 0;    // when the program was ended
    };

    // Records about five seconds of pointer activity with a click, then ends the program
    // with `sig` and waits until it is gone.
    Session record_then_end(int sig) {
        Session s;
        EXPECT_TRUE(input_test::xdotool({"mousemove", "50", "50"}));
        Json reply = call("start_ffmpeg_recording", {{"options", {{"output_path", recordings().string()}, {"fps", 25}}}});
        EXPECT_EQ(reply["success"], true) << reply.dump();
        for (int i = 0; i < 48; ++i) {
            const int x = 100 + i * 20, y = 100 + (i % 12) * 40;
            EXPECT_TRUE(input_test::xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
            if (i == 20) {
                EXPECT_TRUE(input_test::xdotool({"mousemove", "640", "360"}));
                const auto before = input_test::wall_ms();
                EXPECT_TRUE(input_test::xdotool({"click", "1"}));
                s.click_ms = (before + input_test::wall_ms()) / 2;
            }
            std::this_thread::sleep_for(80ms);
        }
        s.end_ms = input_test::wall_ms();
        EXPECT_TRUE(program.end_with(sig, 90s)) << "the program did not end";
        return s;
    }

    // The one session folder the recording made.
    fs::path session_folder() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(recordings()))
            if (e.is_directory() && e.path().filename().string().starts_with("Recording_")) found.push_back(e.path());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found[0];
    }

    // The recording is whole: a playable MP4 up to the end of the program, its input log
    // read by the camera up to the same moment, the click where the video shows it.
    void expect_whole_recording(const Session& s) {
        const fs::path folder = session_folder();
        ASSERT_FALSE(folder.empty());
        const std::string stem = folder.filename().string();
        const fs::path mp4 = folder / (stem + ".mp4");
        ASSERT_TRUE(fs::exists(mp4)) << program_log();
        EXPECT_FALSE(fs::exists(folder / (stem + "_video.mkv")));
        EXPECT_FALSE(fs::exists(folder / (stem + "_mouse.journal")));
        EXPECT_EQ(sessions_listed(), 0u);
        // When its frames' pictures were grabbed is kept too: the pointer is drawn where
        // the picture has it.
        const fs::path log_path = input::screen_input_log_path(folder, stem);
        EXPECT_TRUE(fs::exists(input::input_log_side_file(log_path, input::InputLogSide::FrameTimes))) << program_log();
        EXPECT_EQ(input::read_frame_times(mp4).rate, 25u);
        EXPECT_FALSE(fs::exists(input::input_log_side_file(log_path, input::InputLogSide::FrameTimesJournal)));

        std::ifstream base_in(folder / (stem + "_mouse.basetime"));
        std::uint64_t base_ms = 0;
        base_in >> base_ms;
        ASSERT_GT(base_ms, 0u);
        ASSERT_GT(s.end_ms, base_ms);
        const double recorded = static_cast<double>(s.end_ms - base_ms) / 1000.0;

        // Playable: every frame decodes without an error.
        platform::Command decode{ffmpeg, {"-v", "error", "-i", mp4.string(), "-f", "null", "-"}};
        platform::WaitOptions w;
        w.timeout = 60s;
        auto decoded = platform::run_to_completion(decode, w);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->status.success());
        EXPECT_EQ(decoded->stderr_text(), "");
        auto duration = media_io::duration_seconds(media_io::media_facts(ffmpeg, mp4.string()));
        ASSERT_TRUE(duration);
        EXPECT_GE(*duration, recorded - 1.0);

        auto log = input::load_input_log((folder / (stem + "_mouse.json")).string());
        ASSERT_TRUE(log) << log.error().message;
        ASSERT_FALSE(log->empty());
        EXPECT_GE(static_cast<double>(log->back().t), (recorded - 1.0) * 1000.0);
        EXPECT_LE(static_cast<double>(log->back().t), (recorded + 0.5) * 1000.0);
        auto click = std::find_if(log->begin(), log->end(), [](const MouseEvent& e) { return e.type == "click"; });
        ASSERT_NE(click, log->end());
        EXPECT_EQ(click->x, 640);
        EXPECT_EQ(click->y, 360);
        EXPECT_NEAR(static_cast<double>(click->t), static_cast<double>(s.click_ms - base_ms), 200.0);
        EXPECT_LT(static_cast<double>(click->t) / 1000.0, *duration);
    }
};

}  // namespace

TEST_F(Program, KilledDuringARecordingFinishesItAtTheNextStart) {
    start_program();
    const Session s = record_then_end(SIGKILL);
    // Killed: nothing was finished, the session is still listed.
    EXPECT_EQ(sessions_listed(), 1u);

    start_program();
    for (int i = 0; i < 600 && sessions_listed() > 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(sessions_listed(), 0u) << program_log();
    expect_whole_recording(s);
    EXPECT_TRUE(logs("[Recover] Recovered screen recording"));
    EXPECT_TRUE(logs("[Recover] Frame grab times rebuilt from the journal"));
}

TEST_F(Program, AQuitDuringARecordingStopsItAsTheStopDoes) {
    start_program();
    const Session s = record_then_end(SIGTERM);
    expect_whole_recording(s);
    EXPECT_TRUE(logs("[FFmpeg] Recording saved at quit"));
}
