// Whole recording runs on a private X display with real FFmpeg: rolling 10 s segments,
// their manifest, their lengths and the joins between them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "director/daily/daily_recorder.h"
#include "director/daily/daily_store.h"
#include "input/mouse_hook.h"
#include "media_io/ffmpeg_child.h"
#include "platform/private_x.h"
#include "support/files.h"

namespace velkaro::daily {
namespace {

namespace fs = std::filesystem;

// "num/den" of the video stream's frame rate, by ffprobe.
std::string frame_rate(const fs::path& video) {
    auto ff = media_io::find_ffmpeg();
    if (!ff) return {};
    platform::Command cmd(media_io::ffprobe_path_for(*ff),
                          {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of",
                           "default=noprint_wrappers=1:nokey=1", "file:" + video.string()});
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto out = media_io::run_command_timed(cmd, std::chrono::seconds(20), "ffprobe");
    if (!out) return {};
    std::string s = out->stdout_bytes;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class DailyRecording : public ::testing::Test {
protected:
    void SetUp() override {
        if (!media_io::find_ffmpeg()) GTEST_SKIP() << "FFmpeg is not installed";
        ASSERT_TRUE(x_.start("640x480x24")) << "Xvfb did not start";
        old_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", x_.display.c_str(), 1);
        root_ = test::fresh_dir("daily_e2e");
    }
    void TearDown() override {
        (void)stop_daily_recording();
        input::stop_mouse_hook();  // its X connection must close before the server goes
        if (!old_display_.empty()) setenv("DISPLAY", old_display_.c_str(), 1);
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    platform::test_support::PrivateX x_;
    std::string old_display_;
    fs::path root_;
};

TEST_F(DailyRecording, RollingSegmentsTouchAndMatchTheirVideos) {
    fs::path day = root_ / "2026-03-16";
    DailyStartArgs args;
    args.dir = day.string();
    args.segment_secs = 10;
    args.fidelity = 2;
    auto wall_start = unix_ms_now();
    auto started = start_daily_recording(args);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ((*started)["running"], true);
    EXPECT_EQ(start_daily_recording(args).error().message, "全天记录已经在跑了");
    std::this_thread::sleep_for(std::chrono::seconds(12));
    auto mid = current_daily_status();
    ASSERT_TRUE(mid.is_object());
    EXPECT_EQ(mid["running"], true);
    EXPECT_GE(mid["segments"].get<std::uint64_t>(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20500));
    auto stopped = stop_daily_recording();
    auto wall_end = unix_ms_now();
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ((*stopped)["running"], false);
    EXPECT_EQ(stop_daily_recording().error().message, "全天记录没有在跑");
    EXPECT_TRUE(current_daily_status().is_null());

    auto m = read_manifest(day);
    ASSERT_TRUE(m) << test::slurp(day / "manifest.json");
    ASSERT_GE(m->segments.size(), 3u);
    EXPECT_EQ((*stopped)["segments"], m->segments.size());
    std::uint64_t recorded = 0;
    for (std::size_t i = 0; i < m->segments.size(); ++i) {
        const auto& s = m->segments[i];
        recorded += s.dur_ms;
        ASSERT_TRUE(fs::exists(s.file)) << s.file;
        auto probed = probe_video_ms(s.file);
        ASSERT_TRUE(probed) << s.file;
        EXPECT_NEAR(static_cast<double>(*probed), static_cast<double>(s.dur_ms), 67.0) << s.file;
        EXPECT_EQ(frame_rate(s.file), "15/1") << s.file;
        if (i > 0) {
            const auto& p = m->segments[i - 1];
            EXPECT_EQ(s.start_unix_ms, p.start_unix_ms + p.dur_ms + s.gap_before_ms);
            EXPECT_LE(s.gap_before_ms, 67u) << "a gap between segments of one run: " << manifest_text(*m);
        }
        if (i + 1 < m->segments.size()) EXPECT_NEAR(static_cast<double>(s.dur_ms), 10000.0, 134.0);
    }
    EXPECT_EQ((*stopped)["recorded_ms"], recorded);
    // The recorded span is the wall time of the run, within a second.
    auto first = m->segments.front().start_unix_ms;
    auto last_end = m->segments.back().start_unix_ms + m->segments.back().dur_ms;
    EXPECT_NEAR(static_cast<double>(recorded), static_cast<double>(last_end - first), 200.0);
    EXPECT_NEAR(static_cast<double>(last_end - first), static_cast<double>(wall_end - wall_start), 1000.0);
    // One input log for the run.
    int logs = 0;
    for (const auto& e : fs::directory_iterator(day))
        if (e.path().extension() == ".jsonl") ++logs;
    EXPECT_EQ(logs, 1);

    // A second run the same day appends to the manifest.
    args.segment_secs = 10;
    ASSERT_TRUE(start_daily_recording(args));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto again = stop_daily_recording();
    ASSERT_TRUE(again);
    auto m2 = read_manifest(day);
    ASSERT_TRUE(m2);
    ASSERT_EQ(m2->segments.size(), m->segments.size() + 1);
    EXPECT_EQ(std::vector<Segment>(m2->segments.begin(), m2->segments.end() - 1), m->segments);
    EXPECT_EQ((*again)["segments"], m2->segments.size());
}

}  // namespace
}  // namespace velkaro::daily
