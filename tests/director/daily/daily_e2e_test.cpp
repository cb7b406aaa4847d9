// Whole recording runs on a private X display with real FFmpeg: rolling 10 s segments,
// their manifest, their lengths and the joins between them; a still desktop whose frames
// keep their times while its changes come in the next frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "director/daily/clip_extract.h"
#include "director/daily/daily_recorder.h"
#include "director/daily/daily_store.h"
#include "input/mouse_hook.h"
#include "media_io/ffmpeg_child.h"
#include "platform/private_x.h"
#include "support/files.h"
#include "support/log_capture.h"

// Last: X11's macros.
#include <X11/Xlib.h>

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

std::string run_text(const std::string& program, const std::vector<std::string>& args) {
    platform::Command cmd(program, args);
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto out = media_io::run_command_timed(cmd, std::chrono::seconds(60), "probe");
    return out ? out->stdout_bytes : std::string{};
}

// The video's frames as RGB pictures, in order.
struct DecodedFrames {
    std::uint32_t width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    std::array<int, 3> at(std::size_t frame, std::uint32_t x, std::uint32_t y) const {
        const auto* p = frames[frame].data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};
DecodedFrames decode_rgb(const fs::path& video, std::uint32_t width, std::uint32_t height, const fs::path& scratch) {
    DecodedFrames d{width, height, {}};
    auto ff = media_io::find_ffmpeg();
    const fs::path raw = scratch / "frames.rgb";
    platform::Command cmd(*ff, {"-v", "error", "-i", "file:" + video.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-y",
                                "file:" + raw.string()});
    cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
    if (!media_io::run_command_timed(cmd, std::chrono::seconds(60), "decode")) return d;
    std::ifstream in(raw, std::ios::binary);
    const std::size_t size = static_cast<std::size_t>(width) * height * 3;
    for (std::vector<std::uint8_t> f(size); in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(size));)
        d.frames.push_back(f);
    return d;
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
    EXPECT_EQ(start_daily_recording(args).error().message, "the all-day recording is already running");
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
    EXPECT_EQ(stop_daily_recording().error().message, "the all-day recording is not running");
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
        auto probed = video_length_ms(s.file);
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

// The start waits for the input logger to listen (up to 5 s); the day browser polls the
// status every second meanwhile, and that poll is answered at once, not after the wait.
TEST_F(DailyRecording, StatusIsAnsweredWhileTheStartWaitsForASlowLogger) {
    test::LogCapture log("daily_session");
    std::atomic<bool> entered{false}, released{false};
    DailyLoggerBody slow_logger = [&](const fs::path&, std::shared_ptr<DailyShared> shared) {
        entered = true;
        // Ready only once the test has had its status answer (or after half a minute).
        for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shared->logger_ready = true;
        while (!shared->stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    DailyStartArgs args;
    args.dir = (root_ / "2026-03-18").string();
    args.segment_secs = 10;
    auto started = std::async(std::launch::async, [&] { return start_daily_recording(args, slow_logger); });
    for (int i = 0; i < 6000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(entered) << "the start never reached its input logger";
    const Json status = current_daily_status();
    released = true;
    auto reply = started.get();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["running"], true);
    ASSERT_TRUE(status.is_object()) << status.dump();
    EXPECT_EQ(status["running"], true);
    // The start saw its logger get ready: the status did not wait out the start's 5 s.
    EXPECT_FALSE(log.contains("not ready within 5 s")) << "the status was answered only after the start gave up waiting";
}

// While a day records, its status counts what the day browser lists: the segment being
// written with the closed ones, and its length so far in what they recorded.
TEST_F(DailyRecording, TheStatusCountsTheSegmentBeingRecorded) {
    fs::path day = root_ / "2026-03-17";
    DailyStartArgs args;
    args.dir = day.string();
    args.segment_secs = 10;  // the shortest a segment is
    args.fidelity = 2;
    ASSERT_TRUE(start_daily_recording(args));
    // The list as the day browser reads it (a running segment's length probed from its file).
    auto listed = [&] {
        auto list = list_day_segments(day, [](const fs::path& p) { return video_length_ms(p); });
        return list ? *list : std::vector<Segment>{};
    };
    for (const std::uint64_t want : {1u, 2u}) {
        SCOPED_TRACE(want);
        // Into the `want`th segment, well before its end.
        std::this_thread::sleep_for(want == 1 ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(10000));
        const Json status = current_daily_status();
        const auto list = listed();
        std::uint64_t listed_ms = 0;
        for (const auto& s : list) listed_ms += s.dur_ms;
        EXPECT_EQ(status["segments"].get<std::uint64_t>(), want) << status.dump();
        EXPECT_EQ(list.size(), want);
        EXPECT_NEAR(static_cast<double>(status["recorded_ms"].get<std::uint64_t>()), static_cast<double>(listed_ms), 2000.0)
            << status.dump();
        EXPECT_GE(status["recorded_ms"].get<std::uint64_t>(), (want - 1) * 10000 + 2000);
    }
    auto stopped = stop_daily_recording();
    ASSERT_TRUE(stopped);
    auto m = read_manifest(day);
    ASSERT_TRUE(m);
    EXPECT_EQ((*stopped)["segments"], m->segments.size());
}

// A still desktop: the grabs take nothing from the screen, yet every frame is there at its
// time; what changes (a window shown, then recoloured, the pointer moved) is in the first
// frame after it, and the pointer leaves nothing where it was.
TEST_F(DailyRecording, StillDesktopKeepsItsFramesAndShowsAChangeInTheNextFrame) {
    Display* dpy = XOpenDisplay(x_.display.c_str());
    ASSERT_NE(dpy, nullptr);
    const Window root = DefaultRootWindow(dpy);
    XSetWindowBackground(dpy, root, 0x204060);
    XClearWindow(dpy, root);
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 100, 100);
    XSync(dpy, False);

    fs::path day = root_ / "2026-03-17";
    DailyStartArgs args;
    args.dir = day.string();
    args.segment_secs = 900;
    ASSERT_TRUE(start_daily_recording(args));
    auto now_ms = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    // A window appears (its own small part of the screen), and later turns green.
    XSetWindowAttributes at{};
    at.override_redirect = True;
    at.background_pixel = 0xff0000;
    Window shown = XCreateWindow(dpy, root, 200, 300, 120, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &at);
    XMapRaised(dpy, shown);
    XSync(dpy, False);
    const std::uint64_t shown_at = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    XSetWindowBackground(dpy, shown, 0x00ff00);
    XClearWindow(dpy, shown);
    XSync(dpy, False);
    const std::uint64_t green_at = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 450, 120);
    XSync(dpy, False);
    const std::uint64_t moved_at = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(stop_daily_recording());
    XCloseDisplay(dpy);

    auto m = read_manifest(day);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->segments.size(), 1u);
    const Segment& seg = m->segments[0];
    // Every frame at its time: as many as the segment is long at 15 fps, their times n/15.
    auto ff = media_io::find_ffmpeg();
    std::istringstream pts(run_text(media_io::ffprobe_path_for(*ff),
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                                     "csv=p=0", "file:" + seg.file}));
    std::vector<double> times;
    for (double t; pts >> t;) times.push_back(t);
    std::sort(times.begin(), times.end());
    ASSERT_GE(times.size(), 120u);
    EXPECT_EQ(frames_to_ms(times.size()), seg.dur_ms);
    for (std::size_t i = 0; i < times.size(); ++i) ASSERT_NEAR(times[i], static_cast<double>(i) / 15.0, 0.002) << "frame " << i;

    DecodedFrames d = decode_rgb(seg.file, 640, 480, root_);
    ASSERT_EQ(d.frames.size(), times.size());
    auto slot_ms = [&](std::size_t k) { return seg.start_unix_ms + k * 1000 / 15; };
    // The first frame whose slot comes after `t` (plus a grab's few milliseconds).
    auto next_after = [&](std::uint64_t t) {
        std::size_t k = 0;
        while (k < d.frames.size() && slot_ms(k) < t + 10) ++k;
        return k;
    };
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - want[c]) > 24) return false;
        return true;
    };
    const std::array<int, 3> background{0x20, 0x40, 0x60}, red{255, 0, 0}, green{0, 255, 0};
    const std::size_t red_from = next_after(shown_at), green_from = next_after(green_at), moved_from = next_after(moved_at);
    ASSERT_LT(moved_from + 10, d.frames.size());
    for (std::size_t k = 0; k < d.frames.size(); ++k) {
        const auto want = k >= green_from ? green : k >= red_from ? red : background;
        // Before a change, frames grabbed a tick or more earlier do not show it yet.
        const bool settled = (k >= red_from || slot_ms(k) + 70 < shown_at) && (k >= green_from || slot_ms(k) + 70 < green_at);
        if (settled) EXPECT_TRUE(near(d.at(k, 260, 330), want)) << "frame " << k << " of " << d.frames.size();
    }
    // The pointer: drawn where it is, nothing left where it was.
    auto pointer_drawn = [&](std::size_t k, std::uint32_t x0, std::uint32_t y0) {
        int differ = 0;
        for (std::uint32_t y = y0 - 8; y <= y0 + 8; ++y)
            for (std::uint32_t x = x0 - 8; x <= x0 + 8; ++x) differ += !near(d.at(k, x, y), background);
        return differ;
    };
    EXPECT_GT(pointer_drawn(moved_from - 3, 100, 100), 10);
    EXPECT_EQ(pointer_drawn(moved_from - 3, 450, 120), 0);
    for (std::size_t k = moved_from; k < d.frames.size(); ++k) {
        EXPECT_EQ(pointer_drawn(k, 100, 100), 0) << "frame " << k;
        EXPECT_GT(pointer_drawn(k, 450, 120), 10) << "frame " << k;
    }
}

}  // namespace
}  // namespace velkaro::daily
