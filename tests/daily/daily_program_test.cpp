// The real program on the X display, driven through the page bridge as the daily window
// drives it: an all-day run with pointer activity, the program killed in the middle, and
// the next start on the same day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "../input/x_test_support.h"
#include "daily/day_events.h"
#include "daily/daily_store.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "platform/private_x.h"
#include "util/json.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct DailyProgram : ::testing::Test {
    fs::path dir;
    std::string ffmpeg;
    std::optional<platform::Child> app;
    platform::test_support::PrivateX x;
    std::string old_display;

    fs::path socket() const { return dir / "run" / "velkaro" / "pages.sock"; }
    fs::path data() const { return dir / "data" / "Velkaro"; }
    fs::path root() const { return dir / "rec" / "Velkaro" / "Daily"; }

    void SetUp() override {
        auto f = media_io::find_ffmpeg();
        if (!f) GTEST_SKIP() << "no ffmpeg";
        // A small private screen keeps the software encoder well ahead of 15 fps.
        ASSERT_TRUE(x.start("800x600x24")) << "Xvfb did not start";
        old_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", x.display.c_str(), 1);
        ffmpeg = *f;
        dir = temp_file_path("dailyprog");
        for (const char* sub : {"run", "home", "data/Velkaro", "config", "cache", "rec"}) fs::create_directories(dir / sub);
        ::chmod((dir / "run").c_str(), 0700);
        Json settings = {{"recordingSavePath", "  " + (dir / "rec").string() + " "}};
        std::ofstream(data() / "settings.json") << settings.dump();
    }
    void TearDown() override {
        if (app) {
            app->signal_group(SIGTERM);
            if (auto st = app->wait_for(30s); !st || !*st) app->kill_group();
        }
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        if (!old_display.empty()) setenv("DISPLAY", old_display.c_str(), 1);
    }

    void start_program() {
        platform::Command c{VELKARO_APP_BIN};
        c.env = {{"VELKARO_SHELL", "headless"},
                 {"HOME", (dir / "home").string()},
                 {"XDG_DATA_HOME", (dir / "data").string()},
                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"XDG_CACHE_HOME", (dir / "cache").string()},
                 {"XDG_RUNTIME_DIR", (dir / "run").string()},
                 {"DISPLAY", x.display}};
        c.stdin_mode = platform::Stdio::Null;
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        auto started = platform::spawn(c);
        ASSERT_TRUE(started) << started.error().message;
        app = std::move(*started);
        for (int i = 0; i < 300 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(fs::exists(socket())) << "the page bridge did not come up";
    }

    // A call as the daily page makes it; the reply, or {"error": text}.
    Json call(const std::string& command, const Json& args = Json::object()) {
        platform::Command c{VELKARO_PAGE_BIN, {"--socket", socket().string(), "--window", "daily", "--timeout", "60",
                                               "call", command, args.dump()}};
        platform::WaitOptions w;
        w.timeout = 90s;
        auto out = platform::run_to_completion(c, w);
        if (!out) return {{"error", out.error().message}};
        if (!out->status.success()) return {{"error", out->stderr_text()}};
        auto reply = parse_json(out->stdout_text());
        return reply ? *reply : Json(nullptr);
    }

    std::string program_log() const {
        std::ifstream in(data() / "velkaro.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // FFmpeg children still writing into the day folder.
    int writers_alive(const fs::path& day) const {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            std::string cmd((std::istreambuf_iterator<char>(in)), {});
            if (cmd.find(day.string()) != std::string::npos && cmd.find("ffmpeg") != std::string::npos) ++n;
        }
        return n;
    }

    std::optional<double> playable_seconds(const fs::path& video) const {
        platform::Command decode{ffmpeg, {"-v", "error", "-i", video.string(), "-f", "null", "-"}};
        platform::WaitOptions w;
        w.timeout = 60s;
        auto decoded = platform::run_to_completion(decode, w);
        if (!decoded || !decoded->status.success()) return std::nullopt;
        return media_io::probe_format_duration(ffmpeg, video.string());
    }
};

}  // namespace

TEST_F(DailyProgram, KilledMidRunLosesAtMostTwoSecondsAndTheNextStartAppends) {
    start_program();
    EXPECT_TRUE(call("daily_record_status").is_null());
    Json plan = call("daily_record_plan");
    ASSERT_TRUE(plan.is_object()) << plan.dump();
    const std::string date = fs::path(plan["dir"].get<std::string>()).filename().string();
    const fs::path day = root() / date;
    EXPECT_EQ(plan["dir"], day.string());
    EXPECT_EQ(plan["segment_secs"], 900);

    Json started = call("daily_record_start", {{"segmentSecs", 10}, {"fidelity", 2}});
    ASSERT_EQ(started["running"], true) << started.dump() << program_log();
    EXPECT_TRUE(input_test::xdotool({"mousemove", "50", "50"}));
    for (int i = 0; i < 120; ++i) {  // about 13 s of activity
        EXPECT_TRUE(input_test::xdotool({"mousemove", std::to_string(100 + i * 5), std::to_string(100 + i % 30)}));
        if (i % 40 == 10) EXPECT_TRUE(input_test::xdotool({"click", "1"}));
        std::this_thread::sleep_for(100ms);
    }
    Json mid = call("daily_record_status");
    EXPECT_EQ(mid["running"], true) << mid.dump();
    EXPECT_GE(mid["segments"].get<int>(), 1);
    auto newest_video = [&] {
        fs::path open;
        for (const auto& e : fs::directory_iterator(day))
            if (e.path().extension() == ".mp4" && e.path().string() > open.string()) open = e.path();
        return open;
    };
    // The open segment has more than one keyframe interval written by now.
    std::string sizes;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), {});
        if (cmd.find(day.string()) != std::string::npos) {
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            sizes += "[" + cmd + "] ";
        }
    }
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        auto size = fs::file_size(newest_video(), ec);
        sizes += std::to_string(size) + " ";
        if (size > 100000) break;
        std::this_thread::sleep_for(250ms);
    }
    const auto kill_ms = daily::unix_ms_now();
    app->signal_group(SIGKILL);
    auto ended = app->wait_for(30s);
    ASSERT_TRUE(ended && *ended);
    app.reset();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(writers_alive(day), 0) << "an encoder outlived the program";

    auto m = daily::read_manifest(day);
    ASSERT_TRUE(m) << "the manifest does not parse";
    ASSERT_GE(m->segments.size(), 1u);
    for (const auto& s : m->segments) EXPECT_TRUE(playable_seconds(s.file)) << s.file;
    // The open segment: the newest video, not listed, playable to about 2 s before the kill.
    fs::path open = newest_video();
    ASSERT_NE(open.string(), m->segments.back().file);
    auto open_secs = playable_seconds(open);
    ASSERT_TRUE(open_secs) << open << " " << fs::file_size(open) << " bytes, before the kill: " << sizes << "\n" << program_log().substr(program_log().size() > 6000 ? program_log().size() - 6000 : 0);
    const auto listed_end = m->segments.back().start_unix_ms + m->segments.back().dur_ms;
    EXPECT_GE(*open_secs * 1000.0, static_cast<double>(kill_ms - listed_end) - 2600.0);

    // The next start the same day: the run's earlier segments and the killed one stay
    // listed, and the new run appends.
    fs::remove(socket());  // the killed program's socket file stays behind
    start_program();
    Json again = call("daily_record_start", {{"payload", {{"segment_secs", 10}}}});
    ASSERT_EQ(again["running"], true) << again.dump();
    std::this_thread::sleep_for(3s);
    Json stopped = call("daily_record_stop");
    EXPECT_EQ(stopped["running"], false) << stopped.dump();
    auto m2 = daily::read_manifest(day);
    ASSERT_TRUE(m2);
    ASSERT_EQ(m2->segments.size(), m->segments.size() + 2) << daily::manifest_text(*m2);
    EXPECT_EQ(m2->segments[m->segments.size()].file, open.string());
    EXPECT_EQ(stopped["segments"], m2->segments.size());

    // The day's readers see the killed run's input; the day is listed.
    auto events = daily::load_day_events(root(), date);
    ASSERT_TRUE(events) << events.error().message;
    int clicks = 0;
    for (const auto& e : *events) clicks += e.kind == daily::DayEventKind::Click;
    EXPECT_GE(clicks, 1);
    Json dates = call("daily_dates");
    ASSERT_TRUE(dates.is_array()) << dates.dump();
    EXPECT_EQ(dates[0], date);
    Json frame = call("daily_frame", {{"date", date}, {"unixMs", m2->segments[0].start_unix_ms + 500}, {"maxW", 320}});
    ASSERT_TRUE(frame.is_string()) << frame.dump();
    EXPECT_EQ(frame.get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_TRUE(call("daily_set_label", {{"date", date}, {"startMs", 1}, {"endMs", 2}, {"label", "x"}}).is_null());
}
