// System-sound loopback: silence fill and downmix rules, and the real path from a
// PulseAudio null sink's monitor through the private FIFO into FFmpeg.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

#include "capture/cmd_recording.h"
#include "capture/wasapi_loopback.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "test_support.h"

namespace velkaro::capture {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Loopback, SilenceFillKeepsTheStreamWithin200ms) {
    struct Case { double elapsed; std::uint64_t written; std::uint64_t fill; };
    for (auto c : {Case{1.0, 48000, 0}, Case{1.0, 48000 - 9600, 0}, Case{1.0, 48000 - 9601, 9601 - 960},
                   Case{0.5, 0, 24000 - 960}, Case{0.1, 0, 0}}) {
        EXPECT_EQ(silence_fill_frames(c.elapsed, c.written, 48000), c.fill) << c.elapsed << " " << c.written;
    }
}

TEST(Loopback, DownmixBySpeakerPositions) {
    const float mono[] = {0.3f};
    EXPECT_EQ(downmix_to_stereo(mono, 1, 0), (std::pair<float, float>{0.3f, 0.3f}));
    const float stereo[] = {1.5f, -0.25f};  // two channels are not clamped
    EXPECT_EQ(downmix_to_stereo(stereo, 2, 0), (std::pair<float, float>{1.5f, -0.25f}));
    // 5.1: FL FR FC LFE BL BR.
    const float five1[] = {0.1f, 0.2f, 0.5f, 0.9f, 0.3f, -0.4f};
    auto [l, r] = downmix_to_stereo(five1, 6, 0x3f);
    EXPECT_NEAR(l, 0.1f + 0.707f * 0.5f + 0.707f * 0.3f, 1e-6);
    EXPECT_NEAR(r, 0.2f + 0.707f * 0.5f - 0.707f * 0.4f, 1e-6);
    const float loud[] = {1, 1, 1, 0, 1, 1};
    auto [l2, r2] = downmix_to_stereo(loud, 6, 0x3f);
    EXPECT_EQ(l2, 1.0f);
    EXPECT_EQ(r2, 1.0f);
}

// A PulseAudio server with a null sink in a private runtime folder.
struct PulseServer {
    TempDir dir{"pulse"};
    platform::Child child;
    std::string socket;
    std::string skip_reason;

    PulseServer() {
        auto pa = platform::find_program_on_path("pulseaudio");
        if (!pa) {
            skip_reason = "pulseaudio is not installed";
            return;
        }
        ::chmod(dir.path.c_str(), 0700);
        socket = (dir.path / "native").string();
        platform::Command cmd(pa->string(), {"--daemonize=no", "--exit-idle-time=-1", "-n", "--disable-shm=yes",
                                             "--load=module-null-sink sink_name=vknull rate=48000",
                                             "--load=module-native-protocol-unix socket=" + socket});
        cmd.env = {{"HOME", dir.path.string()}, {"XDG_RUNTIME_DIR", dir.path.string()}};
        cmd.stdout_mode = platform::Stdio::Null;
        cmd.stderr_mode = platform::Stdio::Null;
        auto c = platform::spawn(cmd);
        if (!c) {
            skip_reason = "pulseaudio could not start: " + c.error().message;
            return;
        }
        child = std::move(*c);
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(socket)) {
            skip_reason = "pulseaudio did not open its socket within 5 s";
            return;
        }
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    }
    ~PulseServer() {
        unsetenv("PULSE_SERVER");
        if (child.valid()) child.kill_group();
    }
};

TEST(Loopback, MonitorSoundReachesFfmpegThroughThePrivateFifo) {
    auto ff = media_io::find_ffmpeg();
    if (!ff) GTEST_SKIP() << "no ffmpeg";
    PulseServer pulse;
    if (!pulse.skip_reason.empty()) GTEST_SKIP() << pulse.skip_reason;

    auto cap = start_loopback_capture();
    ASSERT_TRUE(cap) << cap.error().message;
    EXPECT_EQ((*cap)->sample_rate, 48000u);
    struct stat st{};
    ASSERT_EQ(::stat((*cap)->private_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((*cap)->pipe_name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // A tone played into the default sink while FFmpeg reads the pipe for 1.5 s.
    platform::Command tone(*ff, {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=6", "-f", "pulse", "default"});
    tone.stdout_mode = platform::Stdio::Null;
    tone.stderr_mode = platform::Stdio::Null;
    auto player = platform::spawn(tone);
    ASSERT_TRUE(player);
    auto out = (pulse.dir.path / "out.f32").string();
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
    auto in = loopback_input_args(**cap);
    args.insert(args.end(), in.begin(), in.end());
    args.insert(args.end(), {"-t", "3", "-f", "f32le", "-y", out});
    platform::WaitOptions wo;
    wo.timeout = std::chrono::seconds(10);
    auto reader = platform::run_to_completion(platform::Command(*ff, args), wo);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->status.success()) << reader->stderr_text();
    player->kill_group();
    stop_loopback_capture(**cap);
    EXPECT_FALSE(fs::exists((*cap)->private_dir));

    std::ifstream f(out, std::ios::binary);
    std::vector<float> samples;
    float v;
    while (f.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
    // The stream follows the wall clock (silence fills the gaps) and carries the tone.
    EXPECT_NEAR(static_cast<double>(samples.size()) / 2 / 48000, 3.0, 0.05);
    double loudest = 0;
    for (std::size_t at = 0; at + 9600 <= samples.size(); at += 9600) {
        double sum = 0;
        for (std::size_t i = at; i < at + 9600; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        loudest = std::max(loudest, std::sqrt(sum / 9600));
    }
    EXPECT_GT(loudest, 0.03) << "the tone should be heard";
}

TEST(Loopback, StopWithoutAReaderEndsPromptly) {
    PulseServer pulse;
    if (!pulse.skip_reason.empty()) GTEST_SKIP() << pulse.skip_reason;
    auto cap = start_loopback_capture();
    ASSERT_TRUE(cap) << cap.error().message;
    auto other = start_loopback_capture();
    ASSERT_TRUE(other);
    EXPECT_NE((*cap)->pipe_name, (*other)->pipe_name);
    auto t0 = std::chrono::steady_clock::now();
    stop_loopback_capture(**cap);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_FALSE(fs::exists((*cap)->pipe_name));
    other->reset();  // releasing stops it as well
}

// The sound server's monitor sources are listed: they are what "System sound" records.
TEST(Loopback, AudioDeviceListHoldsTheMonitorSources) {
    PulseServer pulse;
    if (!pulse.skip_reason.empty()) GTEST_SKIP() << pulse.skip_reason;
    if (!platform::find_program_on_path("pactl")) GTEST_SKIP() << "pactl is not installed";
    auto devices = list_audio_devices();
    ASSERT_TRUE(devices) << devices.error().message;
    ASSERT_FALSE(devices->empty());  // the null sink's monitor
    EXPECT_TRUE(std::any_of(devices->begin(), devices->end(), [](const std::string& d) { return d.ends_with(".monitor"); }))
        << devices->front();
}

// Why there is no list, in a code the page words: no pactl at all, or a sound server
// that did not answer it.
TEST(Loopback, AudioDeviceListSaysWhyItFailed) {
    const bool have_pactl = platform::find_program_on_path("pactl").has_value();
    TempDir d("nolist");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* pulse = std::getenv("PULSE_SERVER");
    const std::optional<std::string> pulse_before = pulse ? std::optional<std::string>(pulse) : std::nullopt;
    struct Case {
        const char* what;
        const char* path;          // PATH for the call; null: unchanged
        const char* pulse_server;  // PULSE_SERVER for the call; null: unchanged
        const char* code;
    };
    const std::string empty_dir = d.path.string();
    const std::string no_server = "unix:" + (d.path / "none").string();
    const Case cases[] = {
        {"pactl not on the PATH", empty_dir.c_str(), nullptr, "NO_PACTL"},
        {"no sound server", nullptr, no_server.c_str(), "NO_SOUND_SERVER"},
    };
    for (const auto& c : cases) {
        if (!c.path && !have_pactl) continue;  // the server case needs pactl
        if (c.path) setenv("PATH", c.path, 1);
        if (c.pulse_server) setenv("PULSE_SERVER", c.pulse_server, 1);
        auto devices = list_audio_devices();
        setenv("PATH", path.c_str(), 1);
        if (pulse_before) setenv("PULSE_SERVER", pulse_before->c_str(), 1);
        else unsetenv("PULSE_SERVER");
        ASSERT_FALSE(devices) << c.what;
        EXPECT_EQ(devices.error().code, c.code) << c.what << ": " << devices.error().text();
    }
}

TEST(Loopback, NoSoundServerIsAStartError) {
    TempDir d("nopulse");
    setenv("PULSE_SERVER", ("unix:" + (d.path / "none").string()).c_str(), 1);
    auto cap = start_loopback_capture();
    unsetenv("PULSE_SERVER");
    ASSERT_FALSE(cap);
    EXPECT_FALSE(cap.error().message.empty());
}

}  // namespace
}  // namespace velkaro::capture
