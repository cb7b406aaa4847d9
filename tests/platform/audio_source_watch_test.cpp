// The watch of one sound-server source on a private PulseAudio server: a source whose
// module is unloaded is told, one that is not there is told at once, one that stays is
// never told, and a server that cannot be reached is an error.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio_source_watch.h"
#include "platform/process.h"
#include "support/sound_server.h"
#include "util/temp_name.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Told {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    void note() {
        std::lock_guard lk(m);
        ++calls;
        cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return calls > 0; });
    }
};

struct SourceWatch : ::testing::Test {
    fs::path dir;
    test::SoundServer pulse;
    void SetUp() override {
        if (!platform::find_program_on_path("pactl")) GTEST_SKIP() << "no pactl";
        dir = temp_file_path("source_watch");
        if (!pulse.start(dir)) GTEST_SKIP() << "no pulseaudio";
        setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PULSE_SERVER");
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

TEST_F(SourceWatch, TellsWhenTheSourceGoesAwayAndOnlyThen) {
    struct Case {
        const char* label;
        const char* source;  // the name watched
        bool plugged;        // a sine source of that name is loaded before the watch
        bool unplugged;      // and unloaded after it
        bool told;
    };
    const Case cases[] = {
        {"a microphone unplugged while watched", "watch_usb_mic", true, true, true},
        {"a microphone that stays", "watch_desk_mic", true, false, false},
        {"a microphone that is not there", "watch_no_such_mic", false, false, true},
        {"the server's own null source, kept", "velkaro_mic", false, false, false},
    };
    for (const auto& c : cases) {
        std::string module;
        if (c.plugged) {
            module = test::pactl({"load-module", "module-sine-source", std::string("source_name=") + c.source}, pulse.server());
            ASSERT_FALSE(module.empty()) << c.label;
        }
        Told told;
        auto watch = platform::AudioSourceWatch::start(c.source, [&told] { told.note(); });
        ASSERT_TRUE(watch) << c.label << ": " << watch.error().message;
        std::this_thread::sleep_for(300ms);
        if (c.unplugged) {
            EXPECT_EQ(told.calls, 0) << c.label << ": told before the source went";
            test::pactl({"unload-module", module}, pulse.server());
        }
        EXPECT_EQ(told.wait(2s), c.told) << c.label;
        std::this_thread::sleep_for(200ms);
        EXPECT_LE(told.calls, 1) << c.label << ": told more than once";
        watch->reset();
        if (c.plugged && !c.unplugged) test::pactl({"unload-module", module}, pulse.server());
    }
}

TEST_F(SourceWatch, AServerThatCannotBeReachedIsAnError) {
    setenv("PULSE_SERVER", ("unix:" + (dir / "nobody-here").string()).c_str(), 1);
    auto watch = platform::AudioSourceWatch::start("velkaro_mic", [] {});
    ASSERT_FALSE(watch);
    EXPECT_FALSE(watch.error().message.empty());
}

}  // namespace
