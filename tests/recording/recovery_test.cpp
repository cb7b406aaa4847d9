// Recordings the program did not finish because it died: the list of recordings in
// progress and what the next start makes of each, on real FFmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ffmpeg_fixture.h"
#include "loud_stretches.h"
#include "recovery_support.h"
#include "support/files.h"
#include "support/read_only_folder.h"
#include "support/mouse_events.h"
#include "input/frame_times.h"
#include "input/input_journal.h"
#include "input/input_log_files.h"
#include "kernel/notices.h"
#include "util/atomic_json.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "recording/recording_recovery.h"
#include "recording/recording_session.h"

using namespace velkaro;
using namespace velkaro::media_io;
using namespace velkaro::recording;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::slurp;

struct Recovery : test::FfmpegTest {
    Recovery() : FfmpegTest("recovery") {}

    void SetUp() override {
        FfmpegTest::SetUp();
        if (IsSkipped()) return;
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }

    // A capture as the recorder leaves it when it is killed: Matroska clusters of a
    // second, the last one cut short, no index.
    fs::path make_capture(const fs::path& p, double seconds) {
        ff({"-f", "lavfi", "-i", fmt::format("testsrc=size=320x240:rate=25:duration={}", seconds), "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-cluster_time_limit", "1000", p.string()});
        fs::resize_file(p, fs::file_size(p) * 4 / 5);
        return p;
    }
    fs::path make_aac(const fs::path& p, double seconds) {
        ff({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), "-c:a", "aac", "-b:a", "128k",
            p.string()});
        return p;
    }
    // A WAV as a killed recorder leaves it: its sizes never filled in.
    fs::path make_unfinished_wav(const fs::path& p, double seconds) {
        ff({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), "-c:a", "pcm_s16le", p.string()});
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        const char unknown[4] = {'\xff', '\xff', '\xff', '\xff'};
        f.seekp(4);
        f.write(unknown, 4);
        return p;
    }
    // The collector's journal of a recording: a pointer trip with a click at 1200 ms.
    void make_journal(const fs::path& log) {
        input::JournalHeader h;
        h.base_time_ms = 1'700'000'000'000;
        auto j = input::InputJournal::open(input::journal_path_for(log), h, {0ms, 0ms});
        ASSERT_TRUE(j) << j.error().message;
        for (auto [t, type, x, y] : std::vector<std::tuple<int, const char*, int, int>>{
                 {100, "jump", 300, 200}, {600, "move", 320, 210}, {1200, "click", 320, 210}, {1200, "mousedown", 320, 210},
                 {1300, "mouseup", 320, 210}, {2500, "move", 330, 220}}) {
            MouseEvent e = test::mouse_event(static_cast<std::uint64_t>(t), x, y, type);
            e.cursor = "default";
            (*j)->hook_event(e);
        }
        ASSERT_TRUE((*j)->close());
    }
    // A screen recording with sound in its own folder, as the recorder lists it: four
    // seconds of capture, three of sound.
    SessionInProgress recording_with_sound(const fs::path& folder) {
        fs::create_directories(folder);
        SessionInProgress s;
        s.output = folder / "Rec.mp4";
        s.temp_video = make_capture(folder / "Rec_video.mkv", 4);
        s.temp_audio = make_aac(folder / "Rec_audio.aac", 3);
        s.ffmpeg = ffmpeg;
        return s;
    }
    // A take captured in the work area's folder "capture_<id>" and finished into the folder
    // `name` of the recordings folder, both made: where each of its files goes.
    SessionInProgress take_in_work_area(const std::string& name, const std::string& id) {
        const fs::path folder = dir / "rec" / name, capture = recording_work_area() / ("capture_" + id);
        fs::create_directories(folder);
        fs::create_directories(capture);
        SessionInProgress s;
        s.output = folder / "Rec.mp4";
        s.recorded_as = capture / "Rec.mp4";
        s.temp_video = capture / "Rec_video.mkv";
        s.input_log = folder / "Rec_mouse.json";
        s.ffmpeg = ffmpeg;
        return s;
    }
    // Recovers the one recording listed, as the next start would.
    void recover_the_one(RecoveryOutcome& r) {
        test::list_as_left_by_an_earlier_run();
        auto outcomes = recover_sessions_in_progress();
        ASSERT_EQ(outcomes.size(), 1u);
        r = outcomes[0];
    }
    // Recovers the one recording listed, as the next start would, and gives what ffprobe
    // prints of its first sound stream's `entries` (csv, no keys); nothing if a step fails.
    std::optional<std::string> recover_and_probe_sound(const std::string& entries) {
        test::list_as_left_by_an_earlier_run();
        auto r = recover_sessions_in_progress();
        if (r.size() != 1 || !r[0].recovered) {
            ADD_FAILURE() << r.size() << " recordings recovered; expected one, with its video";
            return std::nullopt;
        }
        platform::Command c{ffprobe_path_for(ffmpeg), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                       "stream=" + entries, "-of", "csv=p=0", r[0].recovered->string()}};
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(c, w);
        if (!out) return std::nullopt;
        return out->stdout_text();
    }
    std::optional<double> duration(const fs::path& p) { return duration_seconds(media_facts(ffmpeg, p.string())); }
    bool holds_sound(const fs::path& p) {
        auto facts = media_facts(ffmpeg, p.string());
        return facts && facts->has_audio();
    }
};

}  // namespace

TEST_F(Recovery, ScreenRecordingsAreFinishedAsTheStopWouldHave) {
    struct Case {
        const char* name;
        bool capture;         // the temporary video is there
        bool sound;           // with its temporary sound
        const char* output;   // "" none, "whole" a finished MP4, "partial" a cut-off one
        bool journal;         // the collector's journal
        bool log;             // the finished input log
        const char* video;    // the recovered video's name, "" none
        const char* log_name; // the input log beside it, "" none
        bool stems = false;   // the speakers and a microphone each in a stem, no other sound file
        bool work_area = false;  // captured in the data folder's work area (a recordings folder on a slow disk)
    };
    const std::vector<Case> cases = {
        {"died during the recording", true, false, "", true, false, "Rec.mp4", "Rec_mouse.json"},
        {"died during the recording, with sound", true, true, "", true, false, "Rec.mp4", "Rec_mouse.json"},
        {"died during the recording, with the speakers and a microphone", true, false, "", true, false, "Rec.mp4",
         "Rec_mouse.json", true},
        {"died during the stop, log written", true, false, "", false, true, "Rec.mp4", "Rec_mouse.json"},
        {"died during the merge", true, false, "partial", true, false, "Rec_recovered.mp4", "Rec_recovered_mouse.json"},
        {"died after the merge, before the clean-up", true, false, "whole", false, true, "Rec.mp4", "Rec_mouse.json"},
        {"nothing captured", false, false, "", false, false, "", ""},
        {"died during a recording captured in the work area, with sound", true, true, "", true, false, "Rec.mp4",
         "Rec_mouse.json", false, true},
        {"died during a recording captured in the work area, with the speakers and a microphone", true, false, "", true,
         false, "Rec.mp4", "Rec_mouse.json", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / "rec" / temp_file_name("case");
        fs::create_directories(folder);
        // Where the picture and the sound were written while the take ran.
        const fs::path capture = c.work_area ? recording_work_area() / temp_file_name("capture") : folder;
        fs::create_directories(capture);
        SessionInProgress s;
        s.output = folder / "Rec.mp4";
        s.temp_video = capture / "Rec_video.mkv";
        s.input_log = folder / "Rec_mouse.json";
        if (c.work_area) s.recorded_as = capture / "Rec.mp4";
        s.ffmpeg = ffmpeg;
        s.estimated_audio_delay_ms = 900;
        if (c.capture) make_capture(*s.temp_video, 4);
        if (c.sound) s.temp_audio = make_aac(capture / "Rec_audio.aac", 3);
        if (c.stems)
            for (const char* suffix : {"_sys_tmp.m4a", "_mic_tmp.m4a"}) make_aac(capture / (std::string("Rec") + suffix), 3);
        if (std::string(c.output) == "whole") {
            ff({"-i", s.temp_video->string(), "-c", "copy", s.output.string()});
        } else if (std::string(c.output) == "partial") {
            std::ofstream(s.output, std::ios::binary) << std::string(4096, '\0');
        }
        const std::string output_before = fs::exists(s.output) ? slurp(s.output) : "";
        if (c.journal) make_journal(*s.input_log);
        if (c.log) std::ofstream(*s.input_log) << R"([{"t":5,"x":1,"y":1,"type":"move"}])";
        ASSERT_TRUE(note_session_started(s));

        RecoveryOutcome r;
        ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
        EXPECT_TRUE(r.finished) << r.note;
        EXPECT_TRUE(sessions_in_progress().empty());
        if (!output_before.empty()) {
            EXPECT_EQ(slurp(s.output), output_before) << "a recovery never replaces a file";
        }
        if (*c.video == '\0') {
            EXPECT_FALSE(r.recovered);
            EXPECT_EQ(r.note, "nothing was captured");
            continue;
        }
        ASSERT_TRUE(r.recovered) << r.note;
        EXPECT_EQ(*r.recovered, folder / c.video);
        auto d = duration(*r.recovered);
        ASSERT_TRUE(d);
        EXPECT_GT(*d, 2.5);  // the capture up to its last whole cluster
        EXPECT_EQ(holds_sound(*r.recovered), c.sound || c.stems);
        for (const char* suffix : {"_sys", "_mic"}) {
            EXPECT_EQ(fs::exists(folder / (std::string("Rec") + suffix + ".m4a")), c.stems) << suffix;
            EXPECT_FALSE(fs::exists(folder / (std::string("Rec") + suffix + "_tmp.m4a"))) << suffix;
        }
        EXPECT_FALSE(fs::exists(*s.temp_video));
        if (c.work_area) EXPECT_FALSE(fs::exists(capture)) << "the work area keeps what was finished";
        EXPECT_FALSE(fs::exists(folder / "Rec_mouse.journal"));
        ASSERT_TRUE(r.input_log);
        EXPECT_EQ(*r.input_log, folder / c.log_name);
        const std::string log = slurp(*r.input_log);
        if (c.journal) {
            EXPECT_NE(log.find(R"({"t":1200,"x":320,"y":210,"type":"click","cursor":"default"})"), std::string::npos)
                << log;
            EXPECT_EQ(slurp(input::side_file_path(*r.input_log, "basetime")), "1700000000000");
        } else {
            EXPECT_EQ(log, R"([{"t":5,"x":1,"y":1,"type":"move"}])");
        }
    }
}

// A recording the program died during keeps when its frames' pictures were grabbed: the
// journal the recording kept becomes the grab-times file beside the recovered log, so the
// pointer is drawn where the recovered picture has it.
TEST_F(Recovery, TheFramesGrabTimesComeBackFromTheirJournal) {
    using input::InputLogSide;
    using Offsets = std::vector<std::pair<std::uint64_t, double>>;
    struct Case {
        const char* name;
        const char* journal;       // "kept" as a recording keeps it, "torn", "garbage", "empty", "" none
        bool written;              // the stop had written the file
        bool partial_output;       // the merge was cut short: the video takes another name
        const char* video;         // the recovered video
        std::uint32_t rate;        // of the file beside its log, 0: no file
        Offsets offsets;
        bool journal_kept;
    };
    // Frame 200 lies past the recovered video's end (the capture loses its last cluster).
    const Offsets learnt = {{12, 41.5}, {40, -8.0}, {41, 3.2}, {200, 17.3}};
    const std::vector<Case> cases = {
        {"died during the recording", "kept", false, false, "Rec.mp4", 30, learnt, false},
        {"died while a line was written", "torn", false, false, "Rec.mp4", 30, learnt, false},
        {"died during the merge", "kept", false, true, "Rec_recovered.mp4", 30, learnt, false},
        {"died before the rate was known", "empty", false, false, "Rec.mp4", 0, {}, true},
        {"a journal that is no journal", "garbage", false, false, "Rec.mp4", 0, {}, true},
        {"no journal", "", false, false, "Rec.mp4", 0, {}, false},
        {"died after the stop wrote the file", "kept", true, false, "Rec.mp4", 25, {{7, 9.0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / "grabs" / temp_file_name("case");
        fs::create_directories(folder);
        SessionInProgress s;
        s.output = folder / "Rec.mp4";
        s.temp_video = make_capture(folder / "Rec_video.mkv", 4);
        s.input_log = input::screen_input_log_path(folder, "Rec");
        s.ffmpeg = ffmpeg;
        if (c.partial_output) std::ofstream(s.output, std::ios::binary) << std::string(4096, '\0');
        make_journal(*s.input_log);
        const fs::path journal = input::input_log_side_file(*s.input_log, InputLogSide::FrameTimesJournal);
        const std::string kind = c.journal;
        if (kind == "kept" || kind == "torn" || kind == "empty") {
            // As the recorder keeps it: taken in rounds, the first before the rate was known.
            std::vector<input::FrameTimes> rounds = {{0, {}}};
            if (kind != "empty") rounds.push_back({30, {learnt.begin(), learnt.begin() + 2}});
            if (kind != "empty") rounds.push_back({30, {learnt.begin() + 2, learnt.end()}});
            std::atomic<std::size_t> next = 0;
            auto j = input::FrameTimesJournal::open(
                journal, [&] { return next < rounds.size() ? rounds[next++] : input::FrameTimes{rounds.back().rate, {}}; }, 1ms);
            ASSERT_TRUE(j) << j.error().message;
            while (next < rounds.size()) std::this_thread::sleep_for(2ms);
            ASSERT_TRUE((*j)->close());
        }
        if (kind == "torn") std::ofstream(journal, std::ios::app) << "[57,3";
        if (kind == "garbage") std::ofstream(journal, std::ios::binary) << "\x17\x03garbage{\n[1,2]\n";
        if (c.written) ASSERT_TRUE(input::write_frame_times(*s.input_log, {25, {{7, 9.0}}}));
        ASSERT_TRUE(note_session_started(s));

        RecoveryOutcome r;
        ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
        EXPECT_TRUE(r.finished) << r.note;
        ASSERT_TRUE(r.recovered) << r.note;
        EXPECT_EQ(*r.recovered, folder / c.video);
        ASSERT_TRUE(r.input_log);
        EXPECT_TRUE(fs::exists(*r.input_log)) << "the recording is recovered with or without its grab times";
        const auto times = input::read_frame_times(*r.recovered);
        EXPECT_EQ(times.rate, c.rate);
        EXPECT_EQ(times.offsets, c.offsets);
        EXPECT_EQ(fs::exists(input::input_log_side_file(*r.input_log, InputLogSide::FrameTimes)), c.rate != 0);
        EXPECT_EQ(r.frame_times.has_value(), c.rate != 0);
        EXPECT_EQ(fs::exists(journal), c.journal_kept);
    }
}

TEST_F(Recovery, TheSoundIsPlacedWithItsMeasuredDelay) {
    SessionInProgress s = recording_with_sound(dir / "rec");
    s.estimated_audio_delay_ms = 1500;
    ASSERT_TRUE(note_session_started(s));
    ASSERT_TRUE(note_audio_delay_measured(s.output, 300));
    ASSERT_EQ(sessions_in_progress().at(0).measured_audio_delay_ms, 300u);
    auto out = recover_and_probe_sound("start_time");
    ASSERT_TRUE(out);
    EXPECT_NEAR(std::atof(out->c_str()), 0.3, 0.05) << *out;
}

// A sound that ran before the picture: its lead (and a second device's own place) survives
// in the list and is cut when the recording is finished at the next start.
TEST_F(Recovery, TheSoundsLeadIsCutAfterACrash) {
    SessionInProgress s = recording_with_sound(dir / "lead");
    ASSERT_TRUE(note_session_started(s));
    ASSERT_TRUE(note_audio_delay_measured(s.output, 0, 700));
    ASSERT_TRUE(note_second_sound_offset_measured(s.output, -650));
    ASSERT_EQ(sessions_in_progress().at(0).measured_audio_lead_ms, 700u);
    ASSERT_EQ(sessions_in_progress().at(0).measured_second_sound_offset_ms, -650);
    auto out = recover_and_probe_sound("start_time,duration");
    ASSERT_TRUE(out);
    double start = -1, length = -1;
    ASSERT_EQ(std::sscanf(out->c_str(), "%lf,%lf", &start, &length), 2) << *out;
    EXPECT_NEAR(start, 0.0, 0.03);
    // The film keeps its 4 s picture; its sound is silent after 3 s of tone less its
    // 0.7 s lead.
    EXPECT_NEAR(length, 4.0, 0.1);
    const fs::path film = dir / "lead" / "Rec.mp4";
    platform::Command quiet{ffmpeg, {"-hide_banner", "-nostats", "-i", film.string(), "-af", "silencedetect=n=-50dB:d=0.3",
                                     "-f", "null", "-"}};
    platform::WaitOptions w;
    w.timeout = 30s;
    auto heard = platform::run_to_completion(quiet, w);
    ASSERT_TRUE(heard);
    const std::string text = heard->stderr_text();
    const auto k = text.find("silence_start: ");
    ASSERT_NE(k, std::string::npos) << text;
    EXPECT_NEAR(std::atof(text.c_str() + k + 15), 2.3, 0.1) << "3 s of sound less its 0.7 s lead";
}

TEST_F(Recovery, SoundRecordingsAndTakes) {
    struct Case {
        const char* name;
        SessionKind kind;
        const char* content;  // "unfinished wav", "garbage", "tiny"
        bool finished;
        const char* recovered;  // name, "" none
        bool file_kept;
    };
    const std::vector<Case> cases = {
        {"audio-only WAV left unfinished", SessionKind::Audio, "unfinished wav", true, "Audio_1.wav", true},
        {"audio-only file that cannot be read", SessionKind::Audio, "garbage", false, "", true},
        {"voice-over take left unfinished", SessionKind::Voiceover, "unfinished wav", true, "Audio_1_norm.wav", true},
        {"voice-over take without sound", SessionKind::Voiceover, "tiny", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / temp_file_name("sound");
        fs::create_directories(folder);
        SessionInProgress s;
        s.kind = c.kind;
        s.output = folder / "Audio_1.wav";
        s.ffmpeg = ffmpeg;
        const std::string content = c.content;
        if (content == "unfinished wav") make_unfinished_wav(s.output, 2);
        else if (content == "garbage") std::ofstream(s.output, std::ios::binary) << std::string(5000, 'x');
        else std::ofstream(s.output, std::ios::binary) << "RIFF";
        ASSERT_TRUE(note_session_started(s));

        RecoveryOutcome r;
        ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
        EXPECT_EQ(r.finished, c.finished) << r.note;
        EXPECT_EQ(sessions_in_progress().empty(), c.finished) << "listed until its files are accounted for";
        EXPECT_EQ(fs::exists(s.output), c.file_kept);
        if (*c.recovered == '\0') {
            EXPECT_FALSE(r.recovered);
            EXPECT_FALSE(r.note.empty());
        } else {
            ASSERT_TRUE(r.recovered) << r.note;
            EXPECT_EQ(*r.recovered, folder / c.recovered);
            auto d = duration(*r.recovered);
            ASSERT_TRUE(d);
            EXPECT_NEAR(*d, 2.0, 0.1);
        }
        if (!c.finished) {
            ASSERT_TRUE(note_session_finished(s.output));
        }
    }
}

// A recording recovered at a start stays among the takes to list until the home window
// takes its notice: a run where no window takes it (its notices go with it) leaves it for
// the next start, which posts it again; a take whose film went meanwhile is not posted.
TEST_F(Recovery, ARecoveredRecordingIsListedAtAStartWhoseHomeWindowTakesIt) {
    const fs::path folder = dir / "sound";
    fs::create_directories(folder);
    SessionInProgress s;
    s.kind = SessionKind::Audio;
    s.output = folder / "Audio_1.wav";
    s.ffmpeg = ffmpeg;
    make_unfinished_wav(s.output, 1);
    ASSERT_TRUE(note_session_started(s));
    const fs::path gone = folder / "Gone.mp4";
    ASSERT_TRUE(write_json_atomic(takes_to_list_path(),
                                  Json::array({{{"kind", "recording-kept"}, {"path", gone.string()}, {"how", "saved-at-quit"}}})));
    const auto kept_paths = [](const Json& notices) {
        std::vector<std::string> out;
        for (const auto& n : notices)
            if (n.value("kind", "") == "recording-kept") out.push_back(n.value("path", ""));
        return out;
    };

    // A run that no home window hears: what it posts goes with it.
    app::set_notices_taken_handler(nullptr);
    (void)app::take_notices();
    RecoveryOutcome r;
    ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
    ASSERT_TRUE(r.recovered) << r.note;
    EXPECT_EQ(kept_paths(app::take_notices()), std::vector<std::string>{r.recovered->string()});

    // The next start, whose home window takes its notices.
    app::set_notices_taken_handler(forget_takes_listed);
    post_takes_left_to_list();
    const Json taken = app::take_notices();
    EXPECT_EQ(kept_paths(taken), std::vector<std::string>{r.recovered->string()}) << taken.dump();
    EXPECT_EQ(taken.at(0).value("how", ""), "recovered");
    EXPECT_FALSE(fs::exists(takes_to_list_path())) << slurp(takes_to_list_path());
    // And the start after has nothing to tell.
    post_takes_left_to_list();
    EXPECT_EQ(app::take_notices(), Json::array());
    app::set_notices_taken_handler(nullptr);
}

TEST_F(Recovery, ARecorderThatOutlivedTheProgramIsLetFinishItsFile) {
    const fs::path folder = dir / "rec";
    fs::create_directories(folder);
    SessionInProgress s;
    s.output = folder / "Rec.mp4";
    s.temp_video = folder / "Rec_video.mkv";
    s.ffmpeg = ffmpeg;
    // Still recording (in real time) when the program starts again.
    platform::Command rec{ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-re", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=25", "-c:v", "libx264", "-preset", "ultrafast",
                                   "-pix_fmt", "yuv420p", "-t", "60", "file:" + s.temp_video->string()}};
    rec.stdin_mode = platform::Stdio::Null;
    rec.stdout_mode = platform::Stdio::Null;
    rec.stderr_mode = platform::Stdio::Null;
    auto recorder = platform::spawn(rec);
    ASSERT_TRUE(recorder);
    s.recorder_pids = {recorder->pid()};
    // A process id of something else that was listed too is left alone.
    platform::Command other{"sleep", {"30"}};
    auto bystander = platform::spawn(other);
    ASSERT_TRUE(bystander);
    s.recorder_pids.push_back(bystander->pid());
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(note_session_started(s));

    RecoveryOptions o;
    o.recorder_wait = 500ms;
    test::list_as_left_by_an_earlier_run();
    auto r = recover_sessions_in_progress(o);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].finished) << r[0].note;
    auto ended = recorder->wait_for(5s);
    ASSERT_TRUE(ended && *ended) << "the recorder was asked to finish";
    EXPECT_EQ((*ended)->signal, 0) << "it finished its file itself";
    ASSERT_TRUE(r[0].recovered);
    auto d = duration(*r[0].recovered);
    ASSERT_TRUE(d);
    EXPECT_GT(*d, 1.5);
    EXPECT_TRUE(platform::process_running(bystander->pid()));
    bystander->kill_group();
}

TEST_F(Recovery, WhatThisRunRecordsIsNoLeftover) {
    const fs::path folder = dir / "rec";
    fs::create_directories(folder);
    SessionInProgress s;
    s.output = folder / "Rec.mp4";
    s.temp_video = make_capture(folder / "Rec_video.mkv", 2);
    s.ffmpeg = ffmpeg;
    ASSERT_TRUE(note_session_started(s));
    const std::string capture = slurp(*s.temp_video);
    EXPECT_TRUE(recover_sessions_in_progress().empty());
    EXPECT_EQ(sessions_in_progress().size(), 1u);
    EXPECT_EQ(slurp(*s.temp_video), capture);
    EXPECT_FALSE(fs::exists(s.output));
}

// The work area at the start after a crash: the capture folders of takes that died before
// they were listed go, with all they hold. A listed take's folder, one this run made, one a
// recorder that outlived its program still writes into (until it ends), a link named like
// a capture folder and what it leads to, and whatever else lies there, stay.
TEST_F(Recovery, OnlyTheCaptureFoldersNoTakeNorRecorderUsesAreSwept) {
    const fs::path area = recording_work_area();
    fs::create_directories(area);
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "theirs.mkv") << "not the program's";

    const fs::path orphan = area / "capture_1700000000_1";
    fs::create_directories(orphan / "inner");
    make_capture(orphan / "Recording_1700000000_video.mkv", 2);
    std::ofstream(orphan / "inner" / "part") << "x";

    const fs::path listed = area / "capture_1700000000_2";
    fs::create_directories(listed);
    SessionInProgress s;
    s.output = dir / "rec" / "Rec.mp4";
    s.recorded_as = listed / "Rec.mp4";
    s.temp_video = make_capture(listed / "Rec_video.mkv", 2);
    s.ffmpeg = ffmpeg;
    ASSERT_TRUE(note_session_started(s));
    test::list_as_left_by_an_earlier_run();

    const auto ours = make_capture_folder();
    ASSERT_TRUE(ours);
    const fs::path written = area / "capture_1700000000_3";
    fs::create_directories(written);
    platform::Command hold{"sh", {"-c", "exec 3>>\"$0/Rec_audio.aac\"; exec sleep 60", written.string()}};
    hold.stdout_mode = hold.stderr_mode = platform::Stdio::Null;
    auto writer = platform::spawn(hold);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 1000 && !fs::exists(written / "Rec_audio.aac"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(written / "Rec_audio.aac"));
    fs::create_directory_symlink(outside, area / "capture_1700000000_4");
    fs::create_directories(area / "notes");
    std::ofstream(area / "capture_file") << "x";

    EXPECT_EQ(sweep_capture_leftovers(), 1u);
    EXPECT_FALSE(fs::exists(orphan));
    const struct {
        fs::path path;
        const char* what;
    } stay[] = {{*s.temp_video, "a listed take's capture"},
                {*ours, "a folder this run made"},
                {written / "Rec_audio.aac", "a file a running recorder writes"},
                {area / "capture_1700000000_4", "a link in the work area"},
                {outside / "theirs.mkv", "what a link leads to"},
                {area / "notes", "a folder of another name"},
                {area / "capture_file", "a file"}};
    for (const auto& k : stay) EXPECT_TRUE(fs::exists(fs::symlink_status(k.path))) << k.what << " was removed";

    // Once its recorder has ended, nothing uses that folder any more.
    writer->kill_group();
    EXPECT_EQ(sweep_capture_leftovers(), 1u);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_TRUE(fs::exists(*s.temp_video));
}

// Nothing is swept while the list of recordings in progress does not read (it may name any
// of the folders), nor through a work area that is a link.
TEST_F(Recovery, NoCaptureFolderIsSweptBlindOrThroughALink) {
    const fs::path area = recording_work_area();
    const fs::path elsewhere = dir / "elsewhere";
    struct Case {
        const char* name;
        bool list_broken;
        bool area_is_link;
        fs::path folder;
    } cases[] = {
        {"the list does not read", true, false, area / "capture_1700000000_1"},
        {"the work area is a link", false, true, elsewhere / "capture_1700000000_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(area);
        fs::remove_all(elsewhere);
        fs::remove(sessions_in_progress_path());
        fs::create_directories(c.folder);
        std::ofstream(c.folder / "Recording_1700000000_video.mkv") << "capture";
        if (c.area_is_link) fs::create_directory_symlink(elsewhere, area);
        if (c.list_broken) std::ofstream(sessions_in_progress_path()) << R"({"version": 1, "sessions": [{"out)";
        EXPECT_EQ(sweep_capture_leftovers(), 0u);
        EXPECT_TRUE(fs::exists(c.folder / "Recording_1700000000_video.mkv"));
    }
}

// A take captured in the work area whose recordings folder cannot take it when the next
// start finishes it (the folder is gone, or its disk turned read-only): nothing of it is
// removed, neither by the recovery nor by the sweep of the work area, it stays listed, and
// the person is told where it is and why; once the folder takes files again, the next
// start finishes it there.
TEST_F(Recovery, ATakeItsFolderCannotTakeStaysInTheWorkAreaUntilItCan) {
    struct Case {
        const char* name;
        bool read_only;  // else the folder is gone (a drive unplugged), and back later
    } cases[] = {{"the recordings folder is gone", false}, {"the recordings folder is read-only", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionInProgress s = take_in_work_area(fmt::format("Recording_{}", ++n), fmt::format("1700000000_{}", n));
        const fs::path folder = s.output.parent_path(), capture = s.recorded_as->parent_path();
        make_capture(*s.temp_video, 4);
        s.temp_audio = make_aac(capture / "Rec_audio.aac", 3);
        make_journal(*s.input_log);
        ASSERT_TRUE(note_session_started(s));
        const std::string video = slurp(*s.temp_video), sound = slurp(*s.temp_audio);

        std::optional<test::ReadOnlyFolder> read_only;
        const fs::path away = folder.string() + ".away";
        if (c.read_only) {
            read_only.emplace(folder);
            if (!read_only->on) {
                fs::remove_all(capture);
                ASSERT_TRUE(note_session_finished(s.output));
                std::fprintf(stderr, "skipped: cannot make a folder read-only here (%s)\n", read_only->why.c_str());
                continue;
            }
        } else {
            fs::rename(folder, away);
        }
        (void)app::take_notices();
        RecoveryOutcome r;
        ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
        EXPECT_FALSE(r.finished);
        EXPECT_NE(r.note.find(folder.string()), std::string::npos) << r.note;
        EXPECT_NE(r.note.find(c.read_only ? "Read-only file system" : "is not there"), std::string::npos) << r.note;
        const Json notices = app::take_notices();
        ASSERT_EQ(notices.size(), 1u) << notices.dump();
        EXPECT_EQ(notices[0].value("kind", ""), "recording-not-moved");
        EXPECT_EQ(notices[0].value("kept", ""), capture.string()) << "where it is kept";
        EXPECT_EQ(notices[0].value("folder", ""), folder.string());
        EXPECT_EQ(notices[0].value("why", ""), c.read_only ? "unwritable" : "missing");
        EXPECT_EQ(sweep_capture_leftovers(), 0u);
        ASSERT_EQ(sessions_in_progress().size(), 1u) << "the take left the list";
        ASSERT_TRUE(fs::exists(*s.temp_video) && fs::exists(*s.temp_audio)) << "the only copy of the take is gone";
        EXPECT_EQ(slurp(*s.temp_video), video);
        EXPECT_EQ(slurp(*s.temp_audio), sound);

        if (read_only) read_only->writable_again();
        else fs::rename(away, folder);
        ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
        EXPECT_TRUE(r.finished) << r.note;
        ASSERT_TRUE(r.recovered) << r.note;
        EXPECT_EQ(*r.recovered, s.output);
        const auto d = duration(s.output);
        ASSERT_TRUE(d);
        EXPECT_GT(*d, 2.5);
        EXPECT_TRUE(holds_sound(s.output));
        EXPECT_EQ(r.input_log, s.input_log);
        EXPECT_FALSE(fs::exists(capture)) << "the work area keeps what was finished";
        EXPECT_TRUE(sessions_in_progress().empty());
    }
}

// A stop that finished the film into its folder but could not move a sound there (the
// disk filled up after the film) leaves that sound in the work area and the take listed:
// the next start moves it beside the film, under the name such a sound is kept by there,
// and never over a file that holds that name already.
TEST_F(Recovery, ASoundTheStopLeftInTheWorkAreaIsMovedBesideItsFilm) {
    struct Case {
        const char* name;
        const char* left;     // what stayed in the capture folder
        const char* taken;    // a file beside the film that holds the name already, "" none
        const char* kept_as;  // where it is found after the recovery
    } cases[] = {
        {"the sound", "_audio.aac", "", "_sound.aac"},
        {"the microphone's stem", "_mic_tmp.m4a", "", "_mic.m4a"},
        {"the sound, its name taken", "_audio.aac", "_sound.aac", "_sound_recovered.aac"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionInProgress s = take_in_work_area(fmt::format("Recording_s{}", ++n), fmt::format("1700000001_{}", n));
        const fs::path folder = s.output.parent_path(), capture = s.recorded_as->parent_path();
        if (std::string_view(c.left) == "_audio.aac") s.temp_audio = capture / "Rec_audio.aac";
        ff({"-i", make_capture(dir / "whole.mkv", 4).string(), "-c", "copy", s.output.string()});
        std::ofstream(*s.input_log) << R"([{"t":5,"x":1,"y":1,"type":"move"}])";
        const fs::path left = make_aac(capture / (std::string("Rec") + c.left), 3);
        const std::string sound = slurp(left);
        if (*c.taken) std::ofstream(folder / (std::string("Rec") + c.taken)) << "theirs";
        ASSERT_TRUE(note_session_started(s));

        RecoveryOutcome r;
        ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
        EXPECT_TRUE(r.finished) << r.note;
        EXPECT_EQ(r.recovered, s.output);
        const fs::path kept = folder / (std::string("Rec") + c.kept_as);
        ASSERT_TRUE(fs::exists(kept)) << "the sound did not come beside its film";
        EXPECT_EQ(slurp(kept), sound);
        if (*c.taken) {
            EXPECT_EQ(slurp(folder / (std::string("Rec") + c.taken)), "theirs");
        }
        EXPECT_FALSE(fs::exists(capture));
        EXPECT_TRUE(sessions_in_progress().empty());
    }
}

namespace {

// The loud stretches of a sound file, ms each (none when it cannot be read).
std::vector<double> beep_lengths_ms(const std::string& ffmpeg, const fs::path& file) {
    platform::Command c{ffmpeg, {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar",
                                "48000", "-f", "s16le", "pipe:1"}};
    c.stdout_mode = platform::Stdio::Pipe;
    c.stderr_mode = platform::Stdio::Null;
    platform::WaitOptions w;
    w.timeout = 30s;
    auto out = platform::run_to_completion(c, w);
    if (!out) return {};
    return test::loud_stretches_ms(out->stdout_bytes);
}

}  // namespace

// A recording of sound alone from two devices that the program did not stop: each device's
// stem (fragmented, cut short by the crash) is beside the live mix, which put both devices'
// first samples together. A beep both devices heard is one 100 ms beep in the recovered
// file, not a beep and its echo, whenever the second device's place was noted; the stems
// never stay in the person's folder.
TEST_F(Recovery, SoundAloneFromTwoDevicesIsMixedAgainFromItsStems) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> noted;  // the second device's first sample after the first's, ms
        double second_beep_s;               // where the beep lies in the second device's stem
        const char* second_stem;            // "sound", "garbage"
        const char* live;                   // the live mix: "unfinished wav", "garbage"
        const char* recovered;
        double beep_ms;
    };
    const std::vector<Case> cases = {
        {"the second device started 55 ms after the first", 55, 0.945, "sound", "unfinished wav", "Audio_1.wav", 100},
        {"the second device started 55 ms before the first", -55, 1.055, "sound", "unfinished wav", "Audio_1.wav", 100},
        {"its place was never measured", std::nullopt, 1.055, "sound", "unfinished wav", "Audio_1.wav", 155},
        {"a stem that cannot be read", -55, 1.055, "garbage", "unfinished wav", "Audio_1.wav", 155},
        {"a live mix that cannot be read", -55, 1.055, "sound", "garbage", "Audio_1_recovered.wav", 100},
    };
    auto beep = [](double at) {
        return fmt::format("aevalsrc='if(between(t,{0},{0}+0.1),0.5*sin(2*PI*880*t),0)':s=48000:d=3,"
                           "aformat=channel_layouts=stereo",
                           at);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / temp_file_name("two");
        fs::create_directories(folder);
        SessionInProgress s;
        s.kind = SessionKind::Audio;
        s.output = folder / "Audio_1.wav";
        s.ffmpeg = ffmpeg;
        const fs::path first = folder / "Audio_1_sys_tmp.m4a", second = folder / "Audio_1_mic_tmp.m4a";
        for (const auto& [stem, at] : {std::pair{first, 1.0}, std::pair{second, c.second_beep_s}}) {
            ff({"-f", "lavfi", "-i", beep(at), "-c:a", "aac", "-b:a", "128k", "-movflags", "+empty_moov+default_base_moof",
                "-frag_duration", "1000000", stem.string()});
            fs::resize_file(stem, fs::file_size(stem) - 300);
        }
        if (std::string_view(c.second_stem) == "garbage") std::ofstream(second, std::ios::binary) << std::string(3000, 'x');
        if (std::string_view(c.live) == "garbage") {
            std::ofstream(s.output, std::ios::binary) << std::string(5000, 'x');
        } else {
            ff({"-f", "lavfi", "-i",
                fmt::format("aevalsrc='if(between(t,1,1.1)+between(t,{0},{0}+0.1),0.5*sin(2*PI*880*t),0)':s=48000:d=3,"
                            "aformat=channel_layouts=stereo",
                            c.second_beep_s),
                "-c:a", "pcm_s16le", s.output.string()});
            std::fstream f(s.output, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(4);
            f.write("\xff\xff\xff\xff", 4);
        }
        ASSERT_TRUE(note_session_started(s));
        if (c.noted) {
            ASSERT_TRUE(note_second_sound_offset_measured(s.output, *c.noted));
        }

        RecoveryOutcome r;
        ASSERT_NO_FATAL_FAILURE(recover_the_one(r));
        EXPECT_TRUE(r.finished) << r.note;
        EXPECT_TRUE(sessions_in_progress().empty());
        ASSERT_TRUE(r.recovered) << r.note;
        EXPECT_EQ(*r.recovered, folder / c.recovered);
        const auto lengths = beep_lengths_ms(ffmpeg, *r.recovered);
        ASSERT_EQ(lengths.size(), 1u) << fmt::format("{}", fmt::join(lengths, " "));
        EXPECT_NEAR(lengths[0], c.beep_ms, 10.0);
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_FALSE(e.path().filename().string().ends_with("_tmp.m4a")) << e.path();
    }
}
