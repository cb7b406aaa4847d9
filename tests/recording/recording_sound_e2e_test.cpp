// The sound of whole recordings on a private X display and a private sound server: the
// speakers and the microphone in the film and its stems, the faults of a device, and the
// sound kept on the picture in sessions played as a person records them.
#include "recording_display_fixture.h"

namespace {
// The sound server of this test program (PULSE_SERVER) while a test runs.
struct PrivateSoundServer : velkaro::test::SoundServer {
    bool start(const fs::path& base) {
        if (!SoundServer::start(base / "pulse")) return false;
        setenv("PULSE_SERVER", server().c_str(), 1);
        return true;
    }
    ~PrivateSoundServer() { unsetenv("PULSE_SERVER"); }
};

// The speakers' and the microphone's stems beside `film` each last as long as its picture
// (within about a frame), so that whatever lines them up later sees the take's length.
void expect_stems_end_with_picture(const std::string& ffmpeg, const fs::path& film, const char* label) {
    const auto facts = media_facts(ffmpeg, film.string());
    ASSERT_TRUE(facts) << label;
    const auto picture = facts->stream_duration("v:0");
    ASSERT_TRUE(picture) << label << ": the picture has no length";
    for (const char* suffix : {"_sys.m4a", "_mic.m4a"}) {
        const fs::path stem = film.parent_path() / (film.stem().string() + suffix);
        const auto heard = duration_seconds(media_facts(ffmpeg, stem.string()));
        ASSERT_TRUE(heard) << label << ": no stem " << stem;
        std::fprintf(stderr, "%s: the stem %s lasts %.3f s, the picture %.3f s\n", label, suffix, *heard, *picture);
        EXPECT_NEAR(*heard, *picture, 0.06) << label << ": the stem " << suffix << " lasts " << *heard
                                            << " s, the picture " << *picture << " s";
    }
}
}  // namespace

TEST_F(OnDisplay, SoundOfSpeakersAndMicrophoneIsMergedWithStems) {
    PrivateSoundServer pulse;
    if (!pulse.start(dir)) GTEST_SKIP() << "no pulseaudio";
    // A tone playing on the speakers while the screen is recorded.
    const auto played = tone(500, 6);
    ASSERT_TRUE(played);
    Json opts = {{"fps", 20}, {"output_path", dir.string()}, {"system_audio", "__auto__"}, {"mic_audio", "__auto__"}};
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    auto player = platform::spawn(platform::Command{"paplay", {"--device=velkaro_speakers", played->string()}});
    std::this_thread::sleep_for(3s);
    auto stop = stop_ffmpeg_recording(nullptr);
    if (player) player->kill_group();
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    EXPECT_FALSE(stop.error) << *stop.error;
    fs::path mp4 = *stop.path;
    platform::WaitOptions w;
    w.timeout = 30s;
    platform::Command streams{ffprobe_path_for(ffmpeg),
                              {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", mp4.string()}};
    auto out = platform::run_to_completion(streams, w);
    ASSERT_TRUE(out);
    EXPECT_NE(out->stdout_text().find("audio"), std::string::npos) << out->stdout_text();
    // The sound starts with the picture (it was captured from before the first frame) and
    // runs to its end.
    platform::Command audio_span{ffprobe_path_for(ffmpeg), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                             "stream=start_time,duration", "-of", "csv=p=0", mp4.string()}};
    auto span = platform::run_to_completion(audio_span, w);
    ASSERT_TRUE(span);
    double a_start = 0, a_len = 0;
    ASSERT_EQ(std::sscanf(span->stdout_text().c_str(), "%lf,%lf", &a_start, &a_len), 2) << span->stdout_text();
    auto v_len = duration_seconds(media_facts(ffmpeg, mp4.string()));
    ASSERT_TRUE(v_len);
    EXPECT_LT(a_start, 0.1);
    EXPECT_NEAR(a_start + a_len, *v_len, 0.5);
    const fs::path folder = mp4.parent_path();
    const std::string stem = mp4.stem().string();
    EXPECT_TRUE(fs::exists(folder / (stem + "_sys.m4a")));
    EXPECT_TRUE(fs::exists(folder / (stem + "_mic.m4a")));
    EXPECT_FALSE(fs::exists(folder / (stem + "_audio.aac")));
    EXPECT_FALSE(fs::exists(folder / (stem + "_sys_tmp.m4a")));
    // The speakers' stem carries the tone, the silent microphone's does not.
    auto loud = export_quality::mean_volume(ffmpeg, (folder / (stem + "_sys.m4a")).string());
    auto quiet = export_quality::mean_volume(ffmpeg, (folder / (stem + "_mic.m4a")).string());
    ASSERT_TRUE(loud && quiet);
    EXPECT_GT(*loud, -40.0);
    EXPECT_LT(*quiet, -60.0);
    expect_stems_end_with_picture(ffmpeg, mp4, "speakers and microphone");
}

// What plays when the recording starts is in it from its first frame: the sound is not
// started after the picture (the first second of speech would be lost), and the film's
// sound starts with its picture, in the mix and in the speakers' stem alike.
TEST_F(OnDisplay, TheSoundStartsWithTheFirstFrame) {
    PrivateSoundServer pulse;
    if (!pulse.start(dir)) GTEST_SKIP() << "no pulseaudio";
    const auto played = tone(700, 12);
    ASSERT_TRUE(played);
    auto player = platform::spawn(platform::Command{"paplay", {"--device=velkaro_speakers", played->string()}});
    ASSERT_TRUE(player);
    std::this_thread::sleep_for(1s);  // the tone is playing before the start is asked
    struct Case {
        const char* label;
        Json options;
        const char* stem;  // a stem that must start with the picture too
    };
    const Case cases[] = {
        {"speakers", {{"fps", 20}, {"system_audio", "__auto__"}}, nullptr},
        {"speakers and microphone", {{"fps", 20}, {"system_audio", "__auto__"}, {"mic_audio", "__auto__"}}, "_sys.m4a"},
    };
    for (const auto& c : cases) {
        Json opts = c.options;
        opts["output_path"] = dir.string();
        auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
        ASSERT_TRUE(start.success) << c.label << ": " << start.error.value_or("");
        std::this_thread::sleep_for(2500ms);
        auto stop = stop_ffmpeg_recording(nullptr);
        ASSERT_TRUE(stop.success) << c.label << ": " << stop.error.value_or("");
        const fs::path mp4 = *stop.path;
        const auto onsets = export_quality::tone_onsets(ffmpeg, mp4.string());
        ASSERT_FALSE(onsets.empty()) << c.label << ": no sound in " << mp4;
        EXPECT_LT(onsets.front(), 0.1) << c.label << ": the sound starts " << onsets.front() << " s after the first frame";
        EXPECT_EQ(onsets.size(), 1u) << c.label << ": the tone is broken at " << fmt::format("{}", fmt::join(onsets, " "));
        auto v_len = duration_seconds(media_facts(ffmpeg, mp4.string()));
        ASSERT_TRUE(v_len);
        EXPECT_GT(*v_len, 2.0) << c.label;
        if (c.stem) {
            const fs::path stem = mp4.parent_path() / (mp4.stem().string() + c.stem);
            const auto stem_onsets = export_quality::tone_onsets(ffmpeg, stem.string());
            ASSERT_FALSE(stem_onsets.empty()) << c.label << ": no sound in " << stem;
            EXPECT_LT(stem_onsets.front(), 0.1) << c.label << ": the stem starts " << stem_onsets.front() << " s late";
        }
    }
    player->kill_group();
}

// The record HUD says the recording runs when the file has its first frame, though the
// sound server and the encoder start first; with a countdown, everything is made ready
// while it shows and its end is the first frame. What the person does from the HUD's
// start on is in the file, to the stop.
TEST_F(OnDisplay, TheHudAndTheCountdownStartWithTheFirstFrame) {
    PrivateSoundServer pulse;
    if (!pulse.start(dir)) GTEST_SKIP() << "no pulseaudio";
    const auto now_ms = [] {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    struct Case {
        const char* label;
        int countdown_ms;
    };
    for (const Case c : {Case{"no countdown", 0}, Case{"a countdown of 3 s", 3000}}) {
        platform::HeadlessShell shell;
        std::atomic<double> hud_at{0};
        std::atomic<bool> watching{true};
        std::thread watch([&] {
            while (watching && hud_at == 0) {
                if (shell.window("record-hud")) hud_at = now_ms();
                std::this_thread::sleep_for(2ms);
            }
        });
        const double asked = now_ms();
        Json opts = {{"fps", 30}, {"output_path", dir.string()}, {"system_audio", "__auto__"}};
        if (c.countdown_ms > 0) opts["start_at_unix_ms"] = static_cast<std::uint64_t>(asked) + c.countdown_ms;
        auto start = start_ffmpeg_recording(&shell, *read_recording_options(opts));
        ASSERT_TRUE(start.success) << c.label << ": " << start.error.value_or("");
        std::this_thread::sleep_for(1500ms);
        const double stop_asked = now_ms();
        auto stop = stop_ffmpeg_recording(&shell);
        watching = false;
        watch.join();
        ASSERT_TRUE(stop.success) << c.label << ": " << stop.error.value_or("");
        const fs::path mp4 = *stop.path;
        std::ifstream base_in(mp4.parent_path() / (mp4.stem().string() + "_mouse.basetime"));
        double first_frame = 0;
        base_in >> first_frame;
        ASSERT_GT(first_frame, 0) << c.label;
        ASSERT_GT(hud_at.load(), 0) << c.label << ": no HUD";
        EXPECT_NEAR(hud_at - first_frame, 0, 100) << c.label << ": the HUD appeared " << hud_at - first_frame
                                                  << " ms from the first frame";
        ASSERT_TRUE(start.started_unix_ms) << c.label;
        EXPECT_NEAR(*start.started_unix_ms, first_frame, 40) << c.label << ": the start reports another first frame";
        if (c.countdown_ms > 0)
            EXPECT_NEAR(first_frame - (asked + c.countdown_ms), 0, 100) << c.label << ": the first frame is "
                                                                         << first_frame - (asked + c.countdown_ms)
                                                                         << " ms from the countdown's end";
        auto v_len = duration_seconds(media_facts(ffmpeg, mp4.string()));
        ASSERT_TRUE(v_len) << c.label;
        EXPECT_GT(*v_len, (stop_asked - hud_at) / 1000.0 - 0.1) << c.label << ": the HUD ran " << (stop_asked - hud_at) / 1000.0
                                                              << " s before the stop";
    }
}

// The sound failing in the middle of a take (the sound server gone, or the sound's own
// recorder killed) leaves the picture whole: the film is as long as the picture, silent
// from the fault, the HUD hears of it at the time and the stop says what happened.
TEST_F(OnDisplay, ASoundFaultKeepsThePictureWholeAndIsToldAtTheTime) {
    struct Case {
        const char* label;
        bool kill_server;  // else the sound's FFmpeg
    };
    const Case cases[] = {{"the sound server killed", true}, {"the sound's recorder killed", false}};
    for (const auto& c : cases) {
        PrivateSoundServer pulse;
        if (!pulse.start(dir / (c.kill_server ? "server" : "child"))) GTEST_SKIP() << "no pulseaudio";
        platform::HeadlessShell shell;
        app::set_event_shell(&shell);
        const auto played = tone(600, 30);
        ASSERT_TRUE(played);
        auto player = platform::spawn(platform::Command{"paplay", {"--device=velkaro_speakers", played->string()}});
        ASSERT_TRUE(player);
        Json opts = {{"fps", 20}, {"output_path", dir.string()}, {"system_audio", "__auto__"}};
        auto start = start_ffmpeg_recording(&shell, *read_recording_options(opts));
        ASSERT_TRUE(start.success) << c.label << ": " << start.error.value_or("");
        const auto started = Clock::now();  // the picture runs from before this
        ASSERT_TRUE(shell.window("record-hud")) << c.label;
        std::this_thread::sleep_for(3s);
        if (c.kill_server) {
            pulse.child->kill_group();
        } else {
            auto& slot = recording_session_slot();
            std::lock_guard lk(slot.mutex);
            ASSERT_TRUE(slot.session && slot.session->audio_child) << c.label;
            slot.session->audio_child->signal_group(SIGKILL);
        }
        // The HUD hears of it while the recording goes on.
        std::optional<Json> told;
        for (auto until = Clock::now() + 5s; !told && Clock::now() < until;) {
            for (const auto& e : shell.events_received("record-hud"))
                if (e.event == "recording-sound-lost") told = e.payload;
            if (!told) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(told) << c.label << ": no event reached the HUD";
        EXPECT_TRUE(is_recording_active()) << c.label;
        ASSERT_TRUE((*told)["at_s"].is_number()) << told->dump();
        EXPECT_NEAR((*told)["at_s"].get<double>(), 3.0, 1.2) << c.label;
        EXPECT_EQ((*told)["text"].get<std::string>().rfind("The sound stopped at 0:0", 0), 0u) << told->dump();
        std::this_thread::sleep_for(7s);
        const double recorded = seconds_since(started);
        auto stop = stop_ffmpeg_recording(&shell);
        app::set_event_shell(nullptr);
        if (player) player->kill_group();
        ASSERT_TRUE(stop.success) << c.label << ": " << stop.error.value_or("");
        ASSERT_TRUE(stop.warning) << c.label << ": the stop reports a bare success";
        EXPECT_NE(stop.warning->find("The sound stopped at 0:0"), std::string::npos) << *stop.warning;
        EXPECT_NE(stop.warning->find("the rest of the recording has no sound"), std::string::npos) << *stop.warning;
        EXPECT_TRUE(stop.to_json()["warning"].is_string());
        // The film is as long as its picture, and the sound runs (silent) to its end.
        const fs::path mp4 = *stop.path;
        auto film = duration_seconds(media_facts(ffmpeg, mp4.string()));
        ASSERT_TRUE(film) << c.label;
        EXPECT_GT(*film, recorded - 0.5) << c.label << ": the film was cut to the sound";
        platform::WaitOptions w;
        w.timeout = 30s;
        for (const char* stream : {"v:0", "a:0"}) {
            platform::Command span{ffprobe_path_for(ffmpeg), {"-v", "error", "-select_streams", stream, "-show_entries",
                                                              "stream=duration", "-of", "csv=p=0", mp4.string()}};
            auto out = platform::run_to_completion(span, w);
            ASSERT_TRUE(out);
            EXPECT_NEAR(std::strtod(out->stdout_text().c_str(), nullptr), *film, 0.5) << c.label << " " << stream;
        }
        // What was heard before the fault is in the film.
        const auto onsets = export_quality::tone_onsets(ffmpeg, mp4.string());
        EXPECT_FALSE(onsets.empty()) << c.label << ": no sound before the fault";
    }
}

namespace {
// The first "recording-microphone-lost" event a window heard within `limit`.
std::optional<Json> microphone_event(const platform::HeadlessShell& shell, const char* window,
                                     std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit;;) {
        for (const auto& e : shell.events_received(window))
            if (e.event == "recording-microphone-lost") return e.payload;
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}
}  // namespace

// A USB microphone unplugged in the middle of a take (its source removed from the sound
// server, which moves the recorder's stream to another source without a word): the HUD
// hears of it at the time, and the stop says which microphone went away and when.
TEST_F(OnDisplay, AMicrophoneUnpluggedDuringTheRecordingIsToldAtTheTimeAndAtTheStop) {
    if (!platform::find_program_on_path("pactl")) GTEST_SKIP() << "no pactl";
    struct Case {
        const char* label;
        bool speakers;  // the speakers recorded beside it
    };
    const Case cases[] = {{"the speakers and the microphone", true}, {"the microphone alone", false}};
    for (const auto& c : cases) {
        PrivateSoundServer pulse;
        if (!pulse.start(dir / (c.speakers ? "both" : "alone"))) GTEST_SKIP() << "no pulseaudio";
        const std::string module = test::pactl({"load-module", "module-sine-source", "source_name=velkaro_usb_mic"});
        ASSERT_FALSE(module.empty()) << c.label << ": the microphone was not plugged in";
        platform::HeadlessShell shell;
        app::set_event_shell(&shell);
        Json opts = {{"fps", 20}, {"output_path", dir.string()}, {"mic_audio", "velkaro_usb_mic"}};
        if (c.speakers) opts["system_audio"] = "__auto__";
        auto start = start_ffmpeg_recording(&shell, *read_recording_options(opts));
        ASSERT_TRUE(start.success) << c.label << ": " << start.error.value_or("");
        EXPECT_FALSE(start.warning) << c.label << ": " << *start.warning;
        const auto started = Clock::now();
        std::this_thread::sleep_for(3s);
        test::pactl({"unload-module", module});
        const auto told = microphone_event(shell, "record-hud", 5s);
        ASSERT_TRUE(told) << c.label << ": no event reached the HUD";
        EXPECT_TRUE(is_recording_active()) << c.label;
        ASSERT_TRUE((*told)["at_s"].is_number()) << told->dump();
        EXPECT_NEAR((*told)["at_s"].get<double>(), 3.0, 1.2) << c.label;
        EXPECT_EQ((*told)["device"], "velkaro_usb_mic") << told->dump();
        EXPECT_EQ((*told)["text"].get<std::string>().rfind("The microphone \"velkaro_usb_mic\" went away at 0:0", 0), 0u)
            << told->dump();
        std::this_thread::sleep_for(2s);
        const double recorded = seconds_since(started);
        auto stop = stop_ffmpeg_recording(&shell);
        app::set_event_shell(nullptr);
        ASSERT_TRUE(stop.success) << c.label << ": " << stop.error.value_or("");
        ASSERT_TRUE(stop.warning) << c.label << ": the stop reports a bare success";
        EXPECT_NE(stop.warning->find("The microphone \"velkaro_usb_mic\" went away at 0:0"), std::string::npos)
            << *stop.warning;
        ASSERT_TRUE(stop.microphone_lost_at_s) << c.label;
        EXPECT_NEAR(*stop.microphone_lost_at_s, 3.0, 1.2) << c.label;
        EXPECT_TRUE(stop.to_json()["microphone_lost_at_s"].is_number());
        // The sound did not end (its recorder goes on with the other source): the film is
        // whole and nothing says the sound stopped.
        EXPECT_FALSE(stop.sound_lost_at_s) << c.label << ": " << *stop.warning;
        auto film = duration_seconds(media_facts(ffmpeg, *stop.path));
        ASSERT_TRUE(film) << c.label;
        EXPECT_GT(*film, recorded - 0.5) << c.label;
        // The microphone's recorder went on with the source the server moved it to, which
        // hands its sound over in blocks of seconds: its stem still ends with the picture.
        if (c.speakers) expect_stems_end_with_picture(ffmpeg, *stop.path, c.label);
    }
}

// A chosen microphone that the sound server does not have: the recording goes ahead
// without it, and its start, an event and its stop say so, naming the device.
TEST_F(OnDisplay, AChosenMicrophoneThatIsNotThereIsSaidAtTheStartAndAtTheStop) {
    struct Case {
        const char* label;
        Json options;
    };
    const Case cases[] = {
        {"the speakers and a missing microphone", {{"fps", 20}, {"system_audio", "__auto__"}, {"mic_audio", "velkaro_gone_mic"}}},
        {"a missing microphone alone", {{"fps", 20}, {"mic_audio", "velkaro_gone_mic"}}},
        {"sound alone from the speakers and a missing microphone",
         {{"audio_only", true}, {"system_audio", "__auto__"}, {"mic_audio", "velkaro_gone_mic"}}},
    };
    for (const auto& c : cases) {
        PrivateSoundServer pulse;
        if (!pulse.start(dir / "missing")) GTEST_SKIP() << "no pulseaudio";
        // Something on the speakers (a sound-alone recording of a silent sink has no sound).
        const auto played = tone(500, 8);
        ASSERT_TRUE(played);
        auto player = platform::spawn(platform::Command{"paplay", {"--device=velkaro_speakers", played->string()}});
        ASSERT_TRUE(player);
        platform::HeadlessShell shell;
        app::set_event_shell(&shell);
        Json opts = c.options;
        opts["output_path"] = dir.string();
        auto start = start_ffmpeg_recording(&shell, *read_recording_options(opts));
        ASSERT_TRUE(start.success) << c.label << ": " << start.error.value_or("");
        ASSERT_TRUE(start.warning) << c.label << ": the start reports a bare success";
        EXPECT_NE(start.warning->find("The microphone \"velkaro_gone_mic\" was not found"), std::string::npos)
            << *start.warning;
        EXPECT_EQ(start.to_json()["warning"], *start.warning);
        EXPECT_EQ(start.to_json()["microphone_missing"], "velkaro_gone_mic");
        const auto told = microphone_event(shell, "record-hud", 2s);
        ASSERT_TRUE(told) << c.label << ": no event reached the HUD";
        EXPECT_TRUE((*told)["at_s"].is_null()) << told->dump();
        EXPECT_EQ((*told)["device"], "velkaro_gone_mic") << told->dump();
        EXPECT_EQ((*told)["text"], *start.warning) << told->dump();
        std::this_thread::sleep_for(3s);  // the sound server takes a moment to deliver its first samples
        auto stop = stop_ffmpeg_recording(&shell);
        app::set_event_shell(nullptr);
        ASSERT_TRUE(stop.success) << c.label << ": " << stop.error.value_or("");
        ASSERT_TRUE(stop.warning) << c.label << ": the stop reports a bare success";
        EXPECT_NE(stop.warning->find("The microphone \"velkaro_gone_mic\" was not found"), std::string::npos)
            << *stop.warning;
        EXPECT_FALSE(stop.microphone_lost_at_s) << c.label;
        player->kill_group();
        pulse.child->kill_group();
        (void)pulse.child->wait_for(2s);
        pulse.child.reset();
        std::error_code ec;
        fs::remove_all(dir / "missing", ec);
    }
}

namespace {
// Where the sound of a file is last loud (above an eighth of its loudest), s from its
// start; nothing when it is silent.
std::optional<double> loud_until(const std::string& ffmpeg, const fs::path& file) {
    auto pcm = export_quality::run_output(ffmpeg, {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac",
                                                   "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
    if (!pcm || pcm->size() < 4) return std::nullopt;
    const auto level = [&](std::size_t i) {
        return std::abs(static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint8_t>((*pcm)[2 * i]) |
                                                                   (static_cast<std::uint8_t>((*pcm)[2 * i + 1]) << 8))));
    };
    const std::size_t n = pcm->size() / 2;
    int peak = 0;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, level(i));
    if (peak < 500) return std::nullopt;
    for (std::size_t i = n; i-- > 0;)
        if (level(i) > peak / 8) return static_cast<double>(i) / 48000.0;
    return std::nullopt;
}
}  // namespace

// A fault in the sound of a take of the speakers and a microphone: the sound server dies
// (the microphone one that hears the speakers, or one in a room of its own with a sound of
// its own), or a device's recorder is killed while the microphone was slow to open (2 s
// after the speakers). The film is as long as its picture; each stem keeps what its device
// heard up to the fault, none of them a second or more short of it, and a device whose
// recorder goes on is heard to the stop, in its stem and in the film.
TEST_F(OnDisplay, ASoundFaultKeepsEachDevicesSoundUpToIt) {
    enum class Fault { ServerKilled, ServerEnded, SpeakersRecorder, MicrophoneRecorder, BothRecorders };
    struct Case {
        const char* label;
        bool own_room;     // the microphone hears a sink of its own
        bool slow_second;  // the microphone opens 2 s after the speakers
        Fault fault;
        bool speakers_lost, microphone_lost;  // what ends at the fault
    };
    int case_no = 0;
    for (const Case c : {
             Case{"the microphone hears the speakers, the server killed", false, false, Fault::ServerKilled, true, true},
             Case{"a microphone of its own, the server killed", true, false, Fault::ServerKilled, true, true},
             Case{"a microphone of its own, the server ended", true, false, Fault::ServerEnded, true, true},
             Case{"a slow microphone, the speakers' recorder killed", true, true, Fault::SpeakersRecorder, true, false},
             Case{"a slow microphone, the microphone's recorder killed", true, true, Fault::MicrophoneRecorder, false, true},
             Case{"a slow microphone, both recorders killed", true, true, Fault::BothRecorders, true, true},
         }) {
        SCOPED_TRACE(c.label);
        PrivateSoundServer pulse;
        const fs::path base = dir / fmt::format("case{}", case_no++);
        if (!pulse.start(base)) GTEST_SKIP() << "no pulseaudio";
        platform::WaitOptions w;
        w.timeout = 20s;
        if (c.own_room)
            for (std::vector<std::string> args :
                 {std::vector<std::string>{"load-module", "module-null-sink", "sink_name=velkaro_room"},
                  std::vector<std::string>{"load-module", "module-remap-source", "master=velkaro_room.monitor",
                                           "source_name=velkaro_room_mic"}})
                ASSERT_TRUE(platform::run_to_completion(platform::Command{"pactl", args}, w));
        const auto played = tone(600, 30);
        ASSERT_TRUE(played);
        std::vector<platform::Child> players;
        for (const char* sink : {"velkaro_speakers", "velkaro_room"}) {
            if (!c.own_room && std::string_view(sink) == "velkaro_room") continue;
            auto p = platform::spawn(platform::Command{"paplay", {fmt::format("--device={}", sink), played->string()}});
            ASSERT_TRUE(p);
            players.push_back(std::move(*p));
        }
        velkaro::test::SlowSoundDevice slow;
        if (c.slow_second) {
            ASSERT_TRUE(slow.start(pulse.socket, base / "slow", "velkaro_room_mic", 2000ms));
        }
        std::this_thread::sleep_for(500ms);
        Json opts = {{"fps", 20},
                     {"output_path", dir.string()},
                     {"system_audio", "__auto__"},
                     {"mic_audio", c.own_room ? "velkaro_room_mic" : "velkaro_speakers.monitor"}};
        platform::HeadlessShell shell;
        app::set_event_shell(&shell);
        auto start = start_ffmpeg_recording(&shell, *read_recording_options(opts));
        ASSERT_TRUE(start.success) << start.error.value_or("");
        const auto started = Clock::now();
        std::this_thread::sleep_for(5s);
        const double killed_unix_ms = static_cast<double>(unix_ms_now());
        if (c.fault == Fault::ServerKilled || c.fault == Fault::ServerEnded) {
            pulse.child->signal_group(c.fault == Fault::ServerKilled ? SIGKILL : SIGTERM);
        } else {
            auto& slot = recording_session_slot();
            std::lock_guard lk(slot.mutex);
            ASSERT_TRUE(slot.session);
            if (c.fault != Fault::MicrophoneRecorder) {
                ASSERT_TRUE(slot.session->audio_child);
                slot.session->audio_child->signal_group(SIGKILL);
            }
            if (c.fault != Fault::SpeakersRecorder) {
                ASSERT_TRUE(slot.session->mic_audio_child) << "the microphone has no recorder of its own";
                slot.session->mic_audio_child->signal_group(SIGKILL);
            }
        }
        std::this_thread::sleep_for(3s);
        // What the HUD heard while the recording went on.
        const auto heard = [&](std::string_view event) -> std::optional<Json> {
            for (const auto& e : shell.events_received("record-hud"))
                if (e.event == event) return e.payload;
            return std::nullopt;
        };
        const auto sound_event = heard("recording-sound-lost"), microphone_event = heard("recording-microphone-lost");
        const double recorded = seconds_since(started);
        const double stopped_unix_ms = static_cast<double>(unix_ms_now());
        auto stop = stop_ffmpeg_recording(&shell);
        app::set_event_shell(nullptr);
        for (auto& p : players) p.kill_group();
        ASSERT_TRUE(stop.success) << stop.error.value_or("");
        const fs::path mp4 = *stop.path;
        std::ifstream base_in(mp4.parent_path() / (mp4.stem().string() + "_mouse.basetime"));
        double first_frame = 0;
        base_in >> first_frame;
        ASSERT_GT(first_frame, 0);
        const double killed_at = (killed_unix_ms - first_frame) / 1000.0;
        const double stopped_at = (stopped_unix_ms - first_frame) / 1000.0;
        // The film is its picture's length.
        auto film = duration_seconds(media_facts(ffmpeg, mp4.string()));
        ASSERT_TRUE(film);
        EXPECT_GT(*film, recorded - 0.5) << "the film was cut short";
        EXPECT_NEAR(std::strtod(probe(mp4, "stream=duration").c_str(), nullptr), *film, 0.3) << "the picture";
        const fs::path folder = mp4.parent_path();
        const std::string stem = mp4.stem().string();
        struct Sound {
            const char* what;
            fs::path file;
            bool lost;
        };
        for (const Sound& s : {Sound{"the film", mp4, c.speakers_lost && c.microphone_lost},
                               Sound{"the speakers' stem", folder / (stem + "_sys.m4a"), c.speakers_lost},
                               Sound{"the microphone's stem", folder / (stem + "_mic.m4a"), c.microphone_lost}}) {
            ASSERT_TRUE(fs::exists(s.file)) << s.what;
            const auto until = loud_until(ffmpeg, s.file);
            ASSERT_TRUE(until) << s.what << ": silent";
            std::fprintf(stderr, "%s, %s: the sound ends at %.2f s, the fault at %.2f s, the stop at %.2f s\n", c.label,
                         s.what, *until, killed_at, stopped_at);
            if (s.lost) {
                EXPECT_GT(*until, killed_at - 0.4) << s.what << ": the sound ends at " << *until << " s, the fault was at "
                                                   << killed_at << " s";
                EXPECT_LT(*until, killed_at + 0.2) << s.what;
            } else {
                EXPECT_GT(*until, std::min(stopped_at, *film) - 0.8)
                    << s.what << ": the sound ends at " << *until << " s, its recorder ran to the stop at " << stopped_at
                    << " s";
            }
        }
        // What was lost is said, at the time and at the stop: the sound's end once, a
        // microphone whose recorder ended by its name.
        EXPECT_EQ(sound_event.has_value(), c.speakers_lost && c.microphone_lost);
        if (sound_event) EXPECT_NEAR((*sound_event)["at_s"].get<double>(), killed_at, 1.0);
        EXPECT_EQ(microphone_event.has_value(), c.microphone_lost && !c.speakers_lost);
        if (microphone_event) {
            EXPECT_EQ((*microphone_event)["device"], "velkaro_room_mic") << microphone_event->dump();
            EXPECT_NEAR((*microphone_event)["at_s"].get<double>(), killed_at, 1.0);
        }
        if (c.speakers_lost && c.microphone_lost) {
            ASSERT_TRUE(stop.sound_lost_at_s);
            EXPECT_NEAR(*stop.sound_lost_at_s, killed_at, 1.0);
        } else {
            EXPECT_FALSE(stop.sound_lost_at_s) << *stop.sound_lost_at_s;
            ASSERT_TRUE(stop.warning) << "the stop reports a bare success";
        }
        if (!c.speakers_lost) {
            ASSERT_TRUE(stop.microphone_lost_at_s);
            EXPECT_NEAR(*stop.microphone_lost_at_s, killed_at, 1.0);
            EXPECT_NE(stop.warning->find("The microphone \"velkaro_room_mic\" went away at 0:0"), std::string::npos)
                << *stop.warning;
        }
        if (!c.microphone_lost) {
            EXPECT_FALSE(stop.microphone_lost_at_s);
            EXPECT_NE(stop.warning->find("The speakers' sound stopped at 0:0"), std::string::npos) << *stop.warning;
        }
    }
}

TEST_F(OnDisplay, AudioOnlyRecordingFromTheSpeakersIsSaved) {
    PrivateSoundServer pulse;
    if (!pulse.start(dir)) GTEST_SKIP() << "no pulseaudio";
    auto r = start_ffmpeg_recording(nullptr, *read_recording_options({{"audio_only", true},
                                                                      {"audio_format", "mp3"},
                                                                      {"system_audio", "__auto__"},
                                                                      {"output_path", dir.string()}}));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    Json reply = r.to_json();
    EXPECT_TRUE(reply.contains("started_unix_ms")) << reply.dump();  // where the HUD's clock counts from
    reply.erase("started_unix_ms");
    EXPECT_EQ(reply.dump(), R"j({"success":true,"encoder":"audio-only","resolution":"audio-only (mp3)","error":null})j");
    // The sound server takes a moment to deliver its first samples.
    std::this_thread::sleep_for(3s);
    auto stop = stop_ffmpeg_recording(nullptr);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    EXPECT_EQ(fs::path(*stop.path).extension(), ".mp3");
    EXPECT_TRUE(fs::path(*stop.path).filename().string().starts_with("Audio_"));
    auto d = duration_seconds(media_facts(ffmpeg, *stop.path));
    ASSERT_TRUE(d);
    EXPECT_GT(*d, 0.5);
    EXPECT_FALSE(stop.mouse_log);
}

namespace {

// A glide of the pointer at `px_per_s` along a row, in 60 Hz steps (one xdotool run).
void glide_along(int x0, int x1, int y, double px_per_s) {
    std::vector<std::string> args{"xdotool"};
    const double secs = std::abs(x1 - x0) / px_per_s;
    const int steps = static_cast<int>(secs * 60);
    for (int i = 1; i <= steps; ++i) {
        args.insert(args.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * i / steps), std::to_string(y), "sleep",
                                 "0.0166"});
    }
    platform::Command c{"xdotool", std::vector<std::string>(args.begin() + 1, args.end())};
    platform::WaitOptions w;
    w.timeout = 60s;
    ASSERT_TRUE(platform::run_to_completion(c, w));
}

// The session player flashing and beeping at the times `at` (s) until `end`, its report piped.
platform::Command session_player(const std::string& at, const std::string& end) {
    platform::Command play{VELKARO_SESSION_PLAYER, {"--geometry", "480x200+900+200", "--at", at, "--end", end}};
    play.stdout_mode = platform::Stdio::Pipe;
    return play;
}

// What the player told once it ended (within 30 s): when it flashed and beeped.
void read_player(platform::Child& player, platform::UniqueFd& out, std::string& told) {
    ASSERT_TRUE(player.wait_for(30s));
    told = platform::read_to_end(std::move(out));
}

// One take recorded with `opts` while the player flashes and beeps at `at` until `end`:
// the recording's path in `film` and, in `truth`, the `marks` gaps the player told of.
void record_take(const Json& opts, const std::string& at, const std::string& end, std::size_t marks, fs::path& film,
                 std::vector<double>& truth) {
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    auto player = platform::spawn(session_player(at, end));
    ASSERT_TRUE(player) << player.error().message;
    auto player_out = player->take_stdout();
    std::string told;
    ASSERT_NO_FATAL_FAILURE(read_player(*player, player_out, told));
    auto stop = stop_ffmpeg_recording(nullptr);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    truth = export_quality::played_gaps(told);
    ASSERT_EQ(truth.size(), marks) << told;
    film = *stop.path;
}

// Five recordings one after another while the player flashes and beeps at `at` until
// `end` (`marks` times): in each, every beep within 20 ms of its flash as played. `label`
// starts each recording's line in the test's output.
void series_keeps_sound_on_picture(const fs::path& dir, const std::string& ffmpeg, const std::string& at, const std::string& end,
                                   std::size_t marks, const std::string& label) {
    for (int take = 0; take < 5; ++take) {
        SCOPED_TRACE(::testing::Message() << "recording " << take + 1);
        const Json opts = {{"fps", 30}, {"output_path", dir.string()}, {"system_audio", "__auto__"}};
        fs::path film;
        std::vector<double> truth;
        ASSERT_NO_FATAL_FAILURE(record_take(opts, at, end, marks, film, truth));
        const auto flashes = export_quality::red_bar_onsets(ffmpeg, film.string());
        const auto beeps = export_quality::tone_onsets(ffmpeg, film.string());
        ASSERT_EQ(flashes.size(), truth.size()) << fmt::format("{}", fmt::join(flashes, " "));
        const auto offsets = export_quality::beep_offsets(flashes, beeps, 0.5);
        ASSERT_EQ(offsets.size(), truth.size()) << fmt::format("beeps {}", fmt::join(beeps, " "));
        std::string all;
        for (std::size_t k = 0; k < truth.size(); ++k) all += fmt::format(" {:.1f}", (offsets[k] - truth[k]) * 1000);
        std::fprintf(stderr, "%srecording %d: beep minus flash, ms:%s\n", label.c_str(), take + 1, all.c_str());
        for (std::size_t k = 0; k < truth.size(); ++k)
            EXPECT_NEAR(offsets[k] - truth[k], 0.0, 0.020) << "flash " << k << " at " << flashes[k] << " s, the beep "
                                                           << offsets[k] * 1000 << " ms from it, played " << truth[k] * 1000
                                                           << " ms apart";
    }
}

// The beeps of a sound file (`what` names it in the test's output): one for each of the
// `played` beeps of 100 ms, each lasting 100 ms (from its first sample above an eighth of
// the loudest to its last one before 0.1 s of quiet).
void expect_one_beep_per_beep(const std::string& ffmpeg, const fs::path& file, std::size_t played, const char* what) {
    auto pcm = export_quality::run_output(ffmpeg, {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac",
                                                   "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
    ASSERT_TRUE(pcm && pcm->size() > 4) << file;
    const std::vector<double> lengths_ms = test::loud_stretches_ms(*pcm);
    ASSERT_FALSE(lengths_ms.empty()) << "no beep was recorded";
    ASSERT_EQ(lengths_ms.size(), played) << fmt::format("{}", fmt::join(lengths_ms, " "));
    std::fprintf(stderr, "%s: beep lengths, ms: %s\n", what, fmt::format("{:.1f}", fmt::join(lengths_ms, " ")).c_str());
    for (std::size_t k = 0; k < lengths_ms.size(); ++k) EXPECT_NEAR(lengths_ms[k], 100.0, 10.0) << "beep " << k;
}

}  // namespace

// The display with a private sound server and a plain backdrop under the session player's
// window, for the takes whose sound is measured on their picture.
struct PlayedOnDisplay : OnDisplay {
    std::optional<PrivateSoundServer> pulse;
    std::optional<capture::test::SolidWindow> backdrop;

    void SetUp() override {
        OnDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        pulse.emplace();
        if (!pulse->start(dir)) GTEST_SKIP() << "no pulseaudio";
        backdrop.emplace(0, 0, 1920, 1080, 0x305070);
        ASSERT_TRUE(backdrop->dpy);
    }
    void TearDown() override {
        backdrop.reset();
        pulse.reset();
        OnDisplay::TearDown();
    }
};

// A session as a person records it: a window that flashes and beeps together, a pointer
// that glides at a known speed over a plain backdrop, and the program's own panel over the
// work. In the raw recording every beep lies within 20 ms of its flash, the recorded arrow
// on the logged pointer in motion (p95 within 20 px), the panel nowhere, and no frame is
// dropped.
TEST_F(PlayedOnDisplay, ASessionKeepsSoundOnPictureTheLogOnTheArrowAndThePanelOut) {
    ASSERT_TRUE(input_test::xdotool({"mousemove", "300", "760"}));

    Json opts = {{"fps", 30}, {"output_path", dir.string()}, {"system_audio", "__auto__"}};
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    EXPECT_EQ(start.resolution, "wgc-monitor");
    // The program's panel appears once the recording runs, as the record HUD does.
    capture::test::SolidWindow panel(40, 40, 260, 40, 0xff00ff,
                                     [](unsigned long win) { platform::keep_out_of_recordings(win, true); });

    // The player: flashes and beeps at known moments, told afterwards when they happened.
    auto player = platform::spawn(session_player("1.5,2.7,3.9,5.1,6.3", "6.8"));
    ASSERT_TRUE(player) << player.error().message;
    auto player_out = player->take_stdout();
    std::this_thread::sleep_for(2000ms);
    glide_along(300, 1700, 760, 900);  // 1.6 s at 900 px/s
    std::string told;
    ASSERT_NO_FATAL_FAILURE(read_player(*player, player_out, told));
    auto stop = stop_ffmpeg_recording(nullptr);
    platform::keep_out_of_recordings(panel.win, false);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    const fs::path mp4 = *stop.path;
    const auto accounting = last_capture_accounting();
    ASSERT_TRUE(accounting);
    EXPECT_GT(accounting->frames, 150u);
    EXPECT_EQ(accounting->dropped, 0u) << "of " << accounting->frames << " frames";

    // Sound on the picture: the recording's beep-to-flash distance is the player's own.
    const auto truth = export_quality::played_gaps(told);  // beep minus flash as played, s
    ASSERT_EQ(truth.size(), 5u) << told;
    const auto flashes = export_quality::red_bar_onsets(ffmpeg, mp4.string());
    const auto beeps = export_quality::tone_onsets(ffmpeg, mp4.string());
    ASSERT_EQ(flashes.size(), truth.size()) << fmt::format("{}", fmt::join(flashes, " "));
    const auto offsets = export_quality::beep_offsets(flashes, beeps, 0.5);
    ASSERT_EQ(offsets.size(), truth.size()) << fmt::format("beeps {}", fmt::join(beeps, " "));
    for (std::size_t k = 0; k < truth.size(); ++k)
        EXPECT_NEAR(offsets[k] - truth[k], 0.0, 0.020)
            << "flash " << k << " at " << flashes[k] << " s, the beep " << offsets[k] * 1000 << " ms from it, played "
            << truth[k] * 1000 << " ms apart";

    // The log on the arrow: where the drawn pointer is in each frame of the glide against
    // where the log has it at that frame's time.
    auto log = input::load_input_log(stop.mouse_log.value_or(""));
    ASSERT_TRUE(log) << log.error().message;
    const auto cursor = platform::pointer_image();
    ASSERT_TRUE(cursor);
    int vis_x = static_cast<int>(cursor->width), vis_y = static_cast<int>(cursor->height);
    for (std::uint32_t y = 0; y < cursor->height; ++y)
        for (std::uint32_t x = 0; x < cursor->width; ++x)
            if (cursor->bgra_premultiplied[(static_cast<std::size_t>(y) * cursor->width + x) * 4 + 3] > 128) {
                vis_x = std::min(vis_x, static_cast<int>(x));
                vis_y = std::min(vis_y, static_cast<int>(y));
            }
    // A frame's time is where the file puts it (a player, the editor and every seek go by
    // it): the video stream's start on the file's clock, then one frame interval each.
    const std::string video_start = probe(mp4, "stream=start_time");
    ASSERT_FALSE(video_start.empty());
    const double v0 = std::strtod(video_start.c_str(), nullptr);
    std::vector<double> errors;
    std::size_t panel_frames = 0;
    const double fps = export_quality::frame_rate(ffmpeg, mp4.string());
    export_quality::for_each_frame(ffmpeg, mp4.string(), 1920, 1080, [&](std::size_t i, const std::vector<std::uint8_t>& px) {
        auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * 1920 + x) * 3]; };
        for (int y = 40; y < 80; y += 2)
            for (int x = 40; x < 300; x += 2)
                if (at(x, y)[0] > 200 && at(x, y)[1] < 80 && at(x, y)[2] > 200) {
                    ++panel_frames;
                    y = 80;
                    break;
                }
        const auto p = export_quality::pointer_at(*log, (v0 + i / fps) * 1000.0);
        if (!p || p->first < 400 || p->first > 1600) return true;  // in motion only
        int minx = 1920, miny = 1080;
        for (int y = 700; y < 830; ++y)
            for (int x = std::max(0, static_cast<int>(p->first) - 150); x < std::min(1920, static_cast<int>(p->first) + 150); ++x) {
                const std::uint8_t* c = at(x, y);
                if (std::abs(c[0] - 0x30) + std::abs(c[1] - 0x50) + std::abs(c[2] - 0x70) > 120) {
                    minx = std::min(minx, x);
                    miny = std::min(miny, y);
                }
            }
        if (minx == 1920) return true;
        errors.push_back(std::hypot(minx - vis_x + cursor->hot_x - p->first, miny - vis_y + cursor->hot_y - p->second));
        return true;
    });
    EXPECT_EQ(panel_frames, 0u) << "frames showing the panel";
    ASSERT_GT(errors.size(), 30u);
    EXPECT_LE(export_quality::quantile(errors, 0.95), 20.0) << "median " << export_quality::quantile(errors, 0.5)
                                                             << ", the first frame at " << v0 << " s";
}

// The sound's place on the picture is measured in each recording, not on average: five
// recordings one after another, each of a window that flashes and beeps together, keep
// every beep within 20 ms of its flash as played.
TEST_F(PlayedOnDisplay, EveryRecordingOfASeriesKeepsItsSoundOnThePicture) {
    series_keeps_sound_on_picture(dir, ffmpeg, "0.7,1.8", "2.2", 2, "");
}

// The same series on a composited desktop (a compositing manager draws the screen, a
// frame behind the windows) with the program's panel left out of the picture, while the
// machine is busy (low-priority spinners on half the cores): each recording still keeps
// every beep within 20 ms of its flash.
TEST_F(PlayedOnDisplay, ASeriesOnACompositedBusyDesktopKeepsItsSoundOnThePicture) {
    if (!platform::find_program_on_path("xcompmgr")) GTEST_SKIP() << "no xcompmgr";
    auto compositor = platform::spawn(platform::Command{"xcompmgr", {}});
    ASSERT_TRUE(compositor) << compositor.error().message;
    std::vector<platform::Child> spinners;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < cores; ++i)
        if (auto c = platform::spawn(platform::Command{"nice", {"-n", "10", "sh", "-c", "while :; do :; done"}}))
            spinners.push_back(std::move(*c));
    struct Stop {
        std::vector<platform::Child>& spinners;
        platform::Child& compositor;
        ~Stop() {
            for (auto& c : spinners) c.kill_group();
            compositor.kill_group();
        }
    } stop{spinners, *compositor};
    // The program's panel left out of every frame, as the record HUD is: each frame is
    // composed from the windows' own pixels.
    capture::test::SolidWindow panel(40, 40, 260, 40, 0xff00ff,
                                     [](unsigned long win) { platform::keep_out_of_recordings(win, true); });
    struct LetIn {
        unsigned long win;
        ~LetIn() { platform::keep_out_of_recordings(win, false); }
    } let_in{panel.win};
    std::this_thread::sleep_for(500ms);
    series_keeps_sound_on_picture(dir, ffmpeg, "0.7,1.8,2.9", "3.3", 3, "composited, busy, ");
}

// A recording of the speakers and a microphone that both hear the player (the microphone
// is the speakers' own monitor here, as a microphone in the room hears them): the sound
// FFmpeg opens the second device some tens of ms after the first, and each device's
// sound is placed on the picture by its own first sample. The film's mix, the speakers'
// stem and the microphone's stem each keep every beep within 20 ms of its flash.
TEST_F(PlayedOnDisplay, SpeakersAndAMicrophoneEachKeepTheirSoundOnThePicture) {
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE(::testing::Message() << "recording " << take + 1);
        const Json opts = {{"fps", 30},
                           {"output_path", dir.string()},
                           {"system_audio", "__auto__"},
                           {"mic_audio", "velkaro_speakers.monitor"}};
        fs::path mp4;
        std::vector<double> truth;
        // Past the sound clock's settling (4 s of sound), as a real take is.
        ASSERT_NO_FATAL_FAILURE(record_take(opts, "0.7,2.5,4.6,5.8", "6.3", 4, mp4, truth));
        const auto flashes = export_quality::red_bar_onsets(ffmpeg, mp4.string());
        ASSERT_EQ(flashes.size(), truth.size()) << fmt::format("{}", fmt::join(flashes, " "));
        const fs::path folder = mp4.parent_path();
        const std::string stem = mp4.stem().string();
        struct Sound {
            const char* what;
            fs::path file;
        };
        for (const Sound& s : {Sound{"the film", mp4}, Sound{"the speakers' stem", folder / (stem + "_sys.m4a")},
                               Sound{"the microphone's stem", folder / (stem + "_mic.m4a")}}) {
            ASSERT_TRUE(fs::exists(s.file)) << s.what;
            const auto beeps = export_quality::tone_onsets(ffmpeg, s.file.string());
            const auto offsets = export_quality::beep_offsets(flashes, beeps, 0.5);
            ASSERT_EQ(offsets.size(), truth.size()) << s.what << ": beeps " << fmt::format("{}", fmt::join(beeps, " "));
            std::string all;
            for (std::size_t k = 0; k < truth.size(); ++k) all += fmt::format(" {:.1f}", (offsets[k] - truth[k]) * 1000);
            std::fprintf(stderr, "recording %d, %s: beep minus flash, ms:%s\n", take + 1, s.what, all.c_str());
            for (std::size_t k = 0; k < truth.size(); ++k)
                EXPECT_NEAR(offsets[k] - truth[k], 0.0, 0.020) << s.what << ": flash " << k << " at " << flashes[k]
                                                               << " s, the beep " << offsets[k] * 1000 << " ms from it";
        }
    }
}

// A microphone that hears the speakers unplugged between the second beep and the third
// (its source removed; the server moves its recorder's stream to another source, here a
// silent one that hands its sound over in blocks of seconds): what it heard before is on
// the picture in its stem as in a take that lost nothing, whatever it hears after it too,
// and its stem ends with the picture like the speakers' does.
TEST_F(PlayedOnDisplay, AMicrophoneUnpluggedMidTakeKeepsItsSoundOnThePictureAndEndsWithIt) {
    if (!platform::find_program_on_path("pactl")) GTEST_SKIP() << "no pactl";
    const std::string module = test::pactl(
        {"load-module", "module-remap-source", "master=velkaro_speakers.monitor", "source_name=velkaro_usb_mic"});
    ASSERT_FALSE(module.empty()) << "the microphone was not plugged in";
    const Json opts = {{"fps", 30},
                       {"output_path", dir.string()},
                       {"system_audio", "__auto__"},
                       {"mic_audio", "velkaro_usb_mic"}};
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    // The player's clock starts once its window is up, so its times are at least as late
    // as these after its spawn: the unplugging falls between the second beep and the third
    // with nearly 2 s to spare on either side.
    auto player = platform::spawn(session_player("0.7,1.5,5.2,6.0", "6.5"));
    ASSERT_TRUE(player) << player.error().message;
    auto player_out = player->take_stdout();
    std::this_thread::sleep_for(3300ms);
    (void)test::pactl({"unload-module", module});
    EXPECT_EQ(test::pactl({"list", "short", "sources"}).find("velkaro_usb_mic"), std::string::npos) << "still plugged in";
    std::string told;
    ASSERT_NO_FATAL_FAILURE(read_player(*player, player_out, told));
    auto stop = stop_ffmpeg_recording(nullptr);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    EXPECT_TRUE(stop.microphone_lost_at_s) << "the loss was not seen";
    const auto truth = export_quality::played_gaps(told);
    ASSERT_EQ(truth.size(), 4u) << told;
    const fs::path mp4 = *stop.path;
    const auto flashes = export_quality::red_bar_onsets(ffmpeg, mp4.string());
    ASSERT_EQ(flashes.size(), truth.size()) << fmt::format("{}", fmt::join(flashes, " "));
    const fs::path mic = mp4.parent_path() / (mp4.stem().string() + "_mic.m4a");
    const auto beeps = export_quality::tone_onsets(ffmpeg, mic.string());
    std::string all;
    std::size_t heard = 0;
    for (std::size_t k = 0; k < flashes.size(); ++k) {
        const auto offset = export_quality::beep_offsets({flashes[k]}, beeps, 0.5);
        if (offset.empty()) {
            all += " -";
            continue;
        }
        ++heard;
        all += fmt::format(" {:.1f}", (offset[0] - truth[k]) * 1000);
        EXPECT_NEAR(offset[0] - truth[k], 0.0, 0.020) << "flash " << k << " at " << flashes[k] << " s, the beep "
                                                      << offset[0] * 1000 << " ms from it";
    }
    std::fprintf(stderr, "the microphone's stem: beep minus flash, ms:%s\n", all.c_str());
    EXPECT_GE(heard, 2u) << "the beeps before the loss are not in the microphone's stem: "
                         << fmt::format("{}", fmt::join(beeps, " "));
    expect_stems_end_with_picture(ffmpeg, mp4, "a microphone unplugged mid-take");
}

// The same two devices in a recording of sound alone: each device's sound is placed by its
// own first sample there too, so a beep both heard is one beep, not a beep and its echo
// some tens of ms later. Each beep (100 ms of tone as played) lasts 100 ms in the file.
TEST_F(PlayedOnDisplay, SoundAloneFromTheSpeakersAndAMicrophoneKeepsOneBeepPerBeep) {
    for (const char* format : {"wav", "mp3", "m4a"}) {
        SCOPED_TRACE(format);
        const Json opts = {{"audio_only", true},
                           {"audio_format", format},
                           {"output_path", dir.string()},
                           {"system_audio", "__auto__"},
                           {"mic_audio", "velkaro_speakers.monitor"}};
        fs::path file;
        std::vector<double> truth;
        ASSERT_NO_FATAL_FAILURE(record_take(opts, "0.7,2.5,4.6,5.8", "6.3", 4, file, truth));
        ASSERT_NO_FATAL_FAILURE(expect_one_beep_per_beep(ffmpeg, file, truth.size(), format));
        // The recording is its one file: the stems it was mixed from are gone.
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            EXPECT_TRUE(e.path() == file || e.path().filename().string().rfind(file.stem().string(), 0) != 0) << e.path();
    }
}

// The program dies during such a recording: what it leaves in the folder at that moment
// (the live mix and the two devices' stems as they stood, written up to then) and its
// entry in the list of recordings in progress, which holds where the second device
// started, are recovered at the next start into one file with one 100 ms beep per beep,
// and no stem stays.
TEST_F(PlayedOnDisplay, SoundAloneFromTwoDevicesLeftByACrashKeepsOneBeepPerBeep) {
    const Json opts = {{"audio_only", true},
                       {"audio_format", "wav"},
                       {"output_path", dir.string()},
                       {"system_audio", "__auto__"},
                       {"mic_audio", "velkaro_speakers.monitor"}};
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    auto player = platform::spawn(session_player("0.7,2.5,4.6,5.8", "6.3"));
    ASSERT_TRUE(player) << player.error().message;
    auto player_out = player->take_stdout();
    std::string told;
    ASSERT_NO_FATAL_FAILURE(read_player(*player, player_out, told));
    const auto truth = export_quality::played_gaps(told);

    // What a crash leaves now, copied aside before this run stops its own recording.
    const auto listed = sessions_in_progress();
    ASSERT_EQ(listed.size(), 1u);
    SessionInProgress left = listed[0];
    ASSERT_TRUE(left.measured_second_sound_offset_ms) << "the second device's place is noted while it records";
    const fs::path folder = dir / "left";
    fs::create_directories(folder);
    const fs::path recorded = left.output;
    for (const fs::path& f : {recorded, recorded.parent_path() / (recorded.stem().string() + "_sys_tmp.m4a"),
                              recorded.parent_path() / (recorded.stem().string() + "_mic_tmp.m4a")})
        ASSERT_TRUE(fs::copy_file(f, folder / f.filename())) << f;
    auto stop = stop_ffmpeg_recording(nullptr);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");

    left.output = folder / recorded.filename();
    left.recorder_pids.clear();
    ASSERT_TRUE(note_session_started(left));
    test::list_as_left_by_an_earlier_run();
    const auto outcomes = recover_sessions_in_progress();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].recovered) << outcomes[0].note;
    ASSERT_NO_FATAL_FAILURE(expect_one_beep_per_beep(ffmpeg, *outcomes[0].recovered, truth.size(), "recovered"));
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().ends_with("_tmp.m4a")) << e.path();
}
