// Whole recordings on a private X display: the display fixture whose tests start and stop
// recordings through the dispatch as the main window does, and the clocks they read.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/mount.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../capture/test_support.h"
#include "support/sound_server.h"
#include "../input/x_test_support.h"
#include "export_quality_measure.h"
#include "loud_stretches.h"
#include "recovery_support.h"
#include "slow_sound_device.h"
#include "support/small_disk.h"
#include "input/input_log_reader.h"
#include "input/input_journal.h"
#include "input/mouse_hook.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/notices.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/headless_shell.h"
#include "platform/input_hook.h"
#include "platform/screen_capture.h"
#include "config/path_rule.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_commands.h"
#include "recording/recording_recovery.h"
#include "recording/recording_session.h"
#include "util/json.h"
#include "util/temp_name.h"

using namespace velkaro;
using namespace velkaro::media_io;
using namespace velkaro::recording;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct OnDisplay : ::testing::Test {
    fs::path dir;
    std::string ffmpeg;

    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        auto f = find_ffmpeg();
        if (!f) GTEST_SKIP() << "no ffmpeg";
        ffmpeg = *f;
        dir = temp_file_path("rec_e2e");
        fs::create_directories(dir);
        config::reset_path_rule();
        config::remember_chosen_folder(dir);  // the recordings go where the person chose
        // Private data folders: the collector reads settings from them.
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            fs::create_directories(dir / v);
            setenv(v, (dir / v).c_str(), 1);
        }
        static bool registered = [] {
            register_recording_commands();
            return true;
        }();
        (void)registered;
    }
    void TearDown() override {
        // Never leave a recording running into the next test.
        if (is_recording_active()) (void)stop_ffmpeg_recording(nullptr);
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    // Calls `command` as the main window's page would and waits for the reply.
    static Result<Json> dispatch(const std::string& command, Json args) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto future = promise->get_future();
        platform::IpcCall c;
        c.window = "main";
        c.command = command;
        c.args = std::move(args);
        c.reply = [promise](Result<Json> r) { promise->set_value(std::move(r)); };
        EXPECT_TRUE(app::invoke_dispatch(std::move(c)));
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }
    // The reply of a call that must succeed.
    Json call(const std::string& command, Json args) {
        auto r = dispatch(command, std::move(args));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? *r : Json();
    }

    // A tone of `hz` lasting `seconds`, written as a WAV into the test's folder.
    std::optional<fs::path> tone(int hz, int seconds) {
        const fs::path p = dir / "tone.wav";
        platform::WaitOptions w;
        w.timeout = 30s;
        if (!platform::run_to_completion(
                platform::Command{ffmpeg, {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                           fmt::format("sine=frequency={}:duration={}", hz, seconds), p.string()}},
                w))
            return std::nullopt;
        return p;
    }

    std::string probe(const fs::path& file, const std::string& entries) {
        platform::Command c{ffprobe_path_for(ffmpeg),
                            {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                             "default=noprint_wrappers=1:nokey=1", file.string()}};
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(c, w);
        return out ? out->stdout_text() : "";
    }
};

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline std::uint64_t unix_ms_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}
