#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"

#include "input/audio_trigger.h"
#include "input/game_telemetry.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::input;

namespace {

fs::path telemetry_dir() { return test::fresh_dir("telemetry_test"); }
using test::slurp;
using test::write;

// One sample per 100 ms; `level(second)` gives the loudness of each second.
template <typename F>
std::vector<LoudnessSample> samples_for(std::size_t seconds, F level) {
    std::vector<LoudnessSample> out;
    for (std::size_t i = 0; i < seconds * 10; ++i) out.push_back({i * 100, static_cast<float>(level(i / 10))});
    return out;
}

std::vector<std::pair<std::uint64_t, std::string>> click_timeline(const std::vector<std::pair<std::size_t, int>>& per_second,
                                                          std::size_t seconds) {
    std::vector<std::pair<std::uint64_t, std::string>> ev;
    for (std::size_t s = 0; s < seconds; ++s) {
        int n = 1;
        for (auto [sec, k] : per_second)
            if (sec == s) n = k;
        for (int i = 0; i < n; ++i) ev.emplace_back(s * 1000 + static_cast<std::uint64_t>(i) * 10, "click");
    }
    return ev;
}

}  // namespace

TEST(AudioHighlights, BurstsAndCombatEnds) {
    auto loud_at = [](std::initializer_list<std::size_t> secs) {
        std::vector<std::size_t> v(secs);
        return [v](std::size_t s) { return std::find(v.begin(), v.end(), s) != v.end() ? 0.1 : 0.01; };
    };
    struct Case {
        const char* name;
        std::vector<LoudnessSample> samples;
        std::vector<std::pair<std::uint64_t, std::string>> events;
        std::vector<Highlight> want;
    };
    const std::vector<Case> cases = {
        {"a qualifying pair", samples_for(40, loud_at({5, 6})), click_timeline({{5, 3}, {6, 3}}, 40), {{5000, 10}}},
        {"three in a row: still one", samples_for(40, loud_at({5, 6, 7})), click_timeline({{5, 3}, {6, 3}, {7, 3}}, 40),
         {{5000, 10}}},
        {"spacing of 8 s or less sets off nothing",
         samples_for(40, loud_at({5, 6, 12, 13, 15, 16})),
         click_timeline({{5, 3}, {6, 3}, {12, 3}, {13, 3}, {15, 3}, {16, 3}}, 40), {{5000, 10}, {15000, 10}}},
        {"average apm of 10 or less: no bursts", samples_for(40, loud_at({5, 6})), {{5000, "click"}, {6000, "click"}}, {}},
        {"loud 0-9 then quiet: combat end at 7 s", samples_for(30, [](std::size_t s) { return s < 10 ? 0.1 : 0.0; }), {},
         {{7000, 11}}},
        {"too few loud seconds", samples_for(12, [](std::size_t s) { return s < 2 ? 0.1 : 0.0; }), {}, {}},
        {"no samples", {}, {{0, "click"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_audio_highlights(c.samples, c.events), c.want) << c.name;
}

TEST(AudioHighlights, ChunkRms) {
    const unsigned char full[4] = {0x00, 0x80, 0x00, 0x80};  // -32768 twice
    EXPECT_FLOAT_EQ(chunk_rms(full, 2), 1.0f);
    const unsigned char half[4] = {0x00, 0x40, 0x00, 0xC0};  // 16384, -16384
    EXPECT_FLOAT_EQ(chunk_rms(half, 2), 0.5f);
}

TEST(Telemetry, HighlightsAreShiftedByTheTriggerStartAndFollowEqualTimes) {
    const fs::path dir = telemetry_dir();
    const fs::path log = dir / "GameTelemetry_1.velkaro_log.json";
    // Loud 0..9 s of the trigger, which started 2000 ms after the log's t = 0.
    Json events = Json::array();
    events.push_back(Json{{"t", 9000}, {"x", 1}, {"y", 2}, {"type", "move"}, {"cursor", "default"}});
    events.push_back(Json{{"t", 20000}, {"x", 1}, {"y", 2}, {"type", "move"}});
    write(log, events.dump());
    const auto samples = samples_for(30, [](std::size_t s) { return s < 10 ? 0.1 : 0.0; });
    EXPECT_EQ(inject_highlights(log, samples, 2000), 1u);
    EXPECT_EQ(slurp(log),
              R"([{"t":9000,"x":1,"y":2,"type":"move","cursor":"default"},{"t":9000,"x":0,"y":0,"type":"highlight","key_class":11},{"t":20000,"x":1,"y":2,"type":"move"}])");
    write(log, "[]");
    EXPECT_EQ(inject_highlights(log, samples, 0), 0u);
    EXPECT_EQ(slurp(log), "[]");
    write(log, "{broken");
    EXPECT_EQ(inject_highlights(log, samples, 0), 0u);
    EXPECT_EQ(slurp(log), "{broken");
    // Each event is read as an input-log event (its first fourteen keys): one that is not
    // leaves the log alone; keys past the fourteenth are not looked at and are kept.
    const std::string unreadable = R"([{"t":-5,"x":1,"y":2,"type":"move"}])";
    write(log, unreadable);
    EXPECT_EQ(inject_highlights(log, samples, 0), 0u);
    EXPECT_EQ(slurp(log), unreadable);
    write(log, R"([{"t":3000,"x":1,"y":2,"type":"move","uia":null}])");
    EXPECT_EQ(inject_highlights(log, samples, 0), 1u);
    EXPECT_NE(slurp(log).find(R"("uia":null)"), std::string::npos);
}

TEST(Telemetry, VideoMatchingTakesOnlyVideosOfTheRunAndNeverReplaces) {
    const fs::path dir = telemetry_dir();
    const auto now = std::chrono::system_clock::now();
    const std::uint64_t run_start =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()) -
        60'000;
    auto put = [&](const char* name, int minutes_ago) {
        write(dir / name, "v");
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
    };
    put("old.mkv", 30);     // finished long before the run
    EXPECT_FALSE(find_run_video(dir, run_start).has_value());
    put("during.mkv", 0);
    put("Newer.MP4", 0);
    fs::last_write_time(dir / "during.mkv", fs::file_time_type::clock::now() - std::chrono::seconds(20));
    put("notes.txt", 0);
    auto video = find_run_video(dir, run_start);
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->filename(), "Newer.MP4");

    const fs::path log = dir / "GameTelemetry_5.velkaro_log.json";
    write(log, "[]");
    write(dir / "GameTelemetry_5.velkaro_log.effects.json", "{}");
    write(dir / "GameTelemetry_5_webcam.webm", "cam");
    auto moved = move_log_to_video(log, *video);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->filename(), "Newer.velkaro_log.json");
    EXPECT_TRUE(fs::exists(dir / "Newer.velkaro_log.effects.json"));
    EXPECT_EQ(slurp(dir / "Newer_webcam.webm"), "cam");
    EXPECT_FALSE(fs::exists(log));

    // A second run for the same video must not replace its log.
    const fs::path log2 = dir / "GameTelemetry_6.velkaro_log.json";
    write(log2, R"([{"t":1}])");
    EXPECT_FALSE(move_log_to_video(log2, *video).has_value());
    EXPECT_EQ(slurp(dir / "Newer.velkaro_log.json"), "[]");
    EXPECT_TRUE(fs::exists(log2));
    // Nor a video that already has a screen recording's log.
    write(dir / "during_mouse.json", "[]");
    EXPECT_FALSE(move_log_to_video(log2, dir / "during.mkv").has_value());
}

TEST(Telemetry, StartStopRunAndErrors) {
    const fs::path dir = telemetry_dir();
    EXPECT_EQ(stop_game_telemetry().error().message, "No active telemetry session");
    TelemetryStartOptions o;
    o.sync_folder = dir / "sync";
    o.audio = false;
    o.settings_candidates = std::vector<fs::path>{};
    ASSERT_TRUE(start_game_telemetry(o).has_value());
    auto path = game_telemetry_log_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->parent_path(), dir / "sync");
    EXPECT_TRUE(path->filename().string().starts_with("GameTelemetry_"));
    EXPECT_EQ(start_game_telemetry(o).error().message, "Telemetry is already running");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write(dir / "sync" / "game.mp4", "video written during the run");
    auto reply = stop_game_telemetry();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["video_path"], (dir / "sync" / "game.mp4").string());
    EXPECT_EQ((*reply)["log_path"], (dir / "sync" / "game.velkaro_log.json").string());
    EXPECT_TRUE(Json::parse(slurp(dir / "sync" / "game.velkaro_log.json")).is_array());
    EXPECT_TRUE(fs::exists(dir / "sync" / "game.velkaro_log.basetime"));
    EXPECT_FALSE(game_telemetry_log_path().has_value());

    // Without a video the log keeps its name; two runs within one second keep both logs.
    fs::remove(dir / "sync" / "game.mp4");
    ASSERT_TRUE(start_game_telemetry(o).has_value());
    auto alone = stop_game_telemetry();
    ASSERT_TRUE(start_game_telemetry(o).has_value());
    auto second = stop_game_telemetry();
    ASSERT_TRUE(alone.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(alone->contains("video_path"));
    EXPECT_NE((*alone)["log_path"], (*second)["log_path"]);
    EXPECT_EQ(slurp((*alone)["log_path"].get<std::string>()), "[]");
    EXPECT_EQ(slurp((*second)["log_path"].get<std::string>()), "[]");
}

// ---- The audio trigger against a real PulseAudio server ----------------------------

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"

extern char** environ;

namespace {

pid_t spawn_argv(std::vector<std::string> args, bool quiet = true) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_pid(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(AudioTriggerOnPulse, ReadsLoudnessOfWhatThePulseMonitorPlays) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg || !platform::find_program_on_path("pulseaudio") || !platform::find_program_on_path("paplay") ||
        !platform::find_program_on_path("pactl"))
        GTEST_SKIP() << "needs ffmpeg, pulseaudio, pactl and paplay";
    const fs::path dir = telemetry_dir();
    const std::string socket = (dir / "native").string();
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    const pid_t server = spawn_argv({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "-L", "module-null-sink sink_name=velkaro_test_sink",
                                     "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
    ASSERT_GT(server, 0);
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up = wait_pid(spawn_argv({"pactl", "info"})) == 0;
    }
    if (!up) {
        kill(server, SIGTERM);
        wait_pid(server);
        GTEST_SKIP() << "a private PulseAudio server did not start here";
    }
    EXPECT_EQ(pick_loopback_source(), "velkaro_test_sink.monitor");
    ASSERT_EQ(wait_pid(spawn_argv({*ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1", "-ar", "48000", (dir / "tone.wav").string()})),
              0);

    auto trigger = start_audio_trigger(*ffmpeg);
    ASSERT_TRUE(trigger.has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(wait_pid(spawn_argv({"paplay", "-d", "velkaro_test_sink", (dir / "tone.wav").string()})), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto samples = stop_audio_trigger(std::move(*trigger));
    kill(server, SIGTERM);
    wait_pid(server);

    // An idle sink's monitor may deliver nothing until something plays; the samples'
    // times are read from the clock, so they still place the tone where it was.
    ASSERT_GE(samples.size(), 8u);
    float loudest = 0;
    std::optional<std::uint64_t> first_loud;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(samples[i].t, samples[i - 1].t);
        }
        loudest = std::max(loudest, samples[i].rms);
        if (samples[i].rms > 0.05f && !first_loud) first_loud = samples[i].t;
    }
    ASSERT_TRUE(first_loud.has_value());
    EXPECT_GE(*first_loud, 500u);            // the tone began 600 ms after the start
    EXPECT_GT(loudest, 0.05f);               // the tone (amplitude 1/8: RMS about 0.088)
    EXPECT_LT(loudest, 0.2f);
}
