// Finishing a recording on real FFmpeg: merge with delay and fade, remux, stems, and the
// failures that must never lose the picture or the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ffmpeg_fixture.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_session.h"
#include "util/temp_name.h"

using namespace velkaro;
using namespace velkaro::media_io;
using namespace velkaro::recording;
namespace fs = std::filesystem;

namespace {

struct Media : test::FfmpegTest {
    Media() : FfmpegTest("finalize") {}

    // A Matroska capture like the recording's temporary video.
    fs::path make_video(const std::string& name, double seconds) {
        fs::path p = dir / name;
        ff({"-f", "lavfi", "-i", fmt::format("testsrc=size=320x240:rate=30:duration={}", seconds), "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", p.string()});
        return p;
    }
    fs::path make_aac(const std::string& name, double seconds) {
        fs::path p = dir / name;
        ff({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), "-c:a", "aac", "-b:a", "128k",
            p.string()});
        return p;
    }
    std::string probe(const fs::path& file, const std::string& entries) {
        platform::Command c{ffprobe_path_for(ffmpeg),
                            {"-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1", file.string()}};
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(30);
        auto out = platform::run_to_completion(c, w);
        return out ? out->stdout_text() : "";
    }
    // The first loud sample on the picture's clock, s.
    // A file's first sound track as mono 16-bit samples at 48 kHz; nothing when it cannot
    // be read.
    std::optional<std::string> mono_pcm(const fs::path& file) {
        platform::Command c{ffmpeg, {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f",
                                     "s16le", "pipe:1"}};
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(30);
        auto pcm = platform::run_to_completion(c, w);
        if (!pcm) return std::nullopt;
        return pcm->stdout_bytes;
    }
    double onset(const fs::path& file) {
        const auto pcm = mono_pcm(file);
        if (!pcm) return -1;
        const std::string& b = *pcm;
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
            const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8));
            if (std::abs(v) > 4000) return sound_lead(media_facts(ffmpeg, file.string())) + static_cast<double>(i / 2) / 48000.0;
        }
        return -1;
    }
    // A stem as the capture writes it: a fragmented MP4 whose decoded samples begin with
    // the encoder's priming.
    fs::path make_stem(const std::string& name, const std::string& sound) {
        fs::path p = dir / name;
        ff({"-f", "lavfi", "-i", sound, "-c:a", "aac", "-b:a", "128k", "-movflags", "+empty_moov+default_base_moof",
            p.string()});
        return p;
    }
};

}  // namespace

TEST_F(Media, MergeShiftsAudioAndKeepsVideoStream) {
    auto video = make_video("Rec_video.mkv", 4);
    auto audio = make_aac("Rec_audio.aac", 3);
    auto sys = make_aac("Rec_sys_tmp.m4a", 3);
    fs::path out = dir / "Rec.mp4";
    auto cell = std::make_shared<std::atomic<std::uint64_t>>(500);
    auto r = finalize_recording_files(ffmpeg, video, audio, out, 900, cell);
    ASSERT_TRUE(r.saved);
    EXPECT_EQ(*r.saved, out);
    EXPECT_FALSE(r.note);
    std::string streams = probe(out, "stream=codec_type");
    EXPECT_NE(streams.find("codec_type=video"), std::string::npos);
    EXPECT_NE(streams.find("codec_type=audio"), std::string::npos);
    auto d = duration_seconds(media_facts(ffmpeg, out.string()));
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 4.0, 0.15);  // the picture's length: 3 s of sound from 0.5 s never cut it
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(audio));
    EXPECT_TRUE(fs::exists(dir / "Rec_sys.m4a"));
    EXPECT_FALSE(fs::exists(sys));
    auto sd = duration_seconds(media_facts(ffmpeg, (dir / "Rec_sys.m4a").string()));
    ASSERT_TRUE(sd);
    EXPECT_NEAR(*sd, 4.0, 0.03);  // the same lead-in, and silence after the sound to the picture's end
}

// A sound that ran before the first frame: its lead is cut, so what sounded at the first
// frame is at the film's start, in the mix and in the stems.
TEST_F(Media, SoundCapturedBeforeThePictureIsCutToItsFirstFrame) {
    auto video = make_video("Rec_video.mkv", 4);
    // Silence, then a tone from 0.6 s: the first frame came 0.6 s into the sound.
    const std::string tone = "aevalsrc='if(gte(t,0.6),0.5*sin(2*PI*700*t),0)':s=48000:d=4.5";
    fs::path audio = dir / "Rec_audio.aac";
    ff({"-f", "lavfi", "-i", tone, "-c:a", "aac", "-b:a", "128k", "-f", "adts", audio.string()});
    ff({"-f", "lavfi", "-i", tone, "-c:a", "aac", "-b:a", "128k", "-movflags", "+empty_moov+default_base_moof",
        (dir / "Rec_sys_tmp.m4a").string()});
    fs::path out = dir / "Rec.mp4";
    auto delay = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto lead = std::make_shared<std::atomic<std::uint64_t>>(600);
    auto r = finalize_recording_files(ffmpeg, video, audio, out, 0, delay, FinishTimeouts{}, std::nullopt, lead);
    ASSERT_TRUE(r.saved);
    // On the film's first frame: the raw sound's priming (21 ms, unmarked in its ADTS file
    // and in the stem's fragments) is cut with the lead.
    EXPECT_NEAR(onset(out), 0.0, 0.005) << "the film";
    EXPECT_NEAR(onset(dir / "Rec_sys.m4a"), 0.0, 0.005) << "the speakers' stem";
    auto d = duration_seconds(media_facts(ffmpeg, out.string()));
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 4.0, 0.15);  // the picture's length (4.5 s of sound less its 0.6 s lead is cut there)
}

// Two devices, each with a first sample of its own: the speakers' 600 ms before the first
// frame, the microphone's (opened later) 550 ms before it. The microphone's tone, 0.6 s
// into its own sound, is 50 ms into the picture, in the film and in its stem; the
// speakers' tone, 1.6 s into theirs, 1 s into the picture.
TEST_F(Media, TwoDevicesAreEachPlacedByTheirOwnStart) {
    auto video = make_video("Rec_video.mkv", 3);
    const std::string sys_tone = "aevalsrc='if(gte(t,1.6),0.5*sin(2*PI*700*t),0)':s=48000:d=3.6";
    const std::string mic_tone = "aevalsrc='if(gte(t,0.6),0.5*sin(2*PI*500*t),0)':s=48000:d=3.55";
    fs::path audio = dir / "Rec_audio.aac";  // the live mix, both devices from its start
    ff({"-f", "lavfi", "-i", sys_tone, "-f", "lavfi", "-i", mic_tone, "-filter_complex", "amix=inputs=2:duration=first",
        "-c:a", "aac", "-b:a", "128k", "-f", "adts", audio.string()});
    make_stem("Rec_sys_tmp.m4a", sys_tone);
    make_stem("Rec_mic_tmp.m4a", mic_tone);
    fs::path out = dir / "Rec.mp4";
    auto delay = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto lead = std::make_shared<std::atomic<std::uint64_t>>(600);
    auto second = std::make_shared<std::atomic<std::int64_t>>(-550);
    auto r = finalize_recording_files(ffmpeg, video, audio, out, 0, delay, FinishTimeouts{}, std::nullopt, lead, second);
    ASSERT_TRUE(r.saved);
    EXPECT_NEAR(onset(out), 0.050, 0.005) << "the film";
    EXPECT_NEAR(onset(dir / "Rec_mic.m4a"), 0.050, 0.005) << "the microphone's stem";
    EXPECT_NEAR(onset(dir / "Rec_sys.m4a"), 1.0, 0.005) << "the speakers' stem";
    auto d = duration_seconds(media_facts(ffmpeg, out.string()));
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 3.0, 0.1);
    EXPECT_FALSE(fs::exists(dir / "Rec_mic_tmp.m4a"));
}

// The speakers and the microphone each recorded into a stem by a recorder of their own,
// with no other sound file: the film's sound is mixed from the stems, each placed by its
// own start. A recorder that ended early leaves the other device heard to the picture's
// end; when both ended, the outcome says where the sound ends. The picture is whole.
TEST_F(Media, StemsOfTheirOwnRecordersMakeTheFilmsSound) {
    // The last loud sample of a file's sound, s from its start; -1 when it is silent.
    const auto loud_until = [&](const fs::path& file) {
        const auto pcm = mono_pcm(file);
        if (!pcm) return -1.0;
        const std::string& b = *pcm;
        for (std::size_t i = b.size() / 2; i-- > 0;) {
            const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[2 * i]) |
                                                     (static_cast<std::uint8_t>(b[2 * i + 1]) << 8));
            if (std::abs(v) > 3000) return static_cast<double>(i) / 48000.0;
        }
        return -1.0;
    };
    struct Case {
        const char* label;
        double sys_s, mic_s;   // how long each device's recorder ran (0: no stem), from 0.5 s before the picture
        double film_sound_s;   // where the film's sound ends
        bool sound_ends_told;  // the outcome says where
    };
    const Case cases[] = {
        {"both ran to the end", 6.8, 6.8, 6.0, false},
        {"the microphone's recorder ended at 2 s", 6.8, 2.5, 6.0, false},
        {"the speakers' recorder ended at 2 s", 2.5, 6.8, 6.0, false},
        {"both recorders ended at 2 s", 2.5, 2.5, 2.0, true},
        {"the microphone's recorder wrote only its header", 6.8, 0, 6.0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string stem = fmt::format("Rec{}", n++);
        auto video = make_video(stem + "_video.mkv", 6);
        for (const auto& [suffix, seconds, hz] : {std::tuple{"_sys_tmp.m4a", c.sys_s, 700}, std::tuple{"_mic_tmp.m4a", c.mic_s, 500}})
            if (seconds > 0) make_stem(stem + suffix, fmt::format("aevalsrc='0.5*sin(2*PI*{}*t)':s=48000:d={}", hz, seconds));
        if (c.mic_s == 0)
            ff({"-f", "lavfi", "-i", "anullsrc=r=48000", "-t", "0", "-c:a", "aac", "-b:a", "128k", "-movflags",
                "+empty_moov+default_base_moof", (dir / (stem + "_mic_tmp.m4a")).string()});
        const fs::path out = dir / (stem + ".mp4");
        auto delay = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto lead = std::make_shared<std::atomic<std::uint64_t>>(500);
        auto second = std::make_shared<std::atomic<std::int64_t>>(-500);
        auto r = finalize_recording_files(ffmpeg, video, std::nullopt, out, 0, delay, FinishTimeouts{}, std::nullopt, lead,
                                          second);
        ASSERT_TRUE(r.saved);
        EXPECT_EQ(*r.saved, out);
        EXPECT_FALSE(r.note) << *r.note;
        auto d = duration_seconds(media_facts(ffmpeg, out.string()));
        ASSERT_TRUE(d);
        EXPECT_NEAR(*d, 6.0, 0.15) << "the film was cut to its sound";
        const double until = loud_until(out);
        if (c.sound_ends_told) EXPECT_NEAR(until, c.film_sound_s, 0.1);
        else EXPECT_GT(until, c.film_sound_s - 0.4) << "the film's sound ends at " << until << " s";
        EXPECT_EQ(r.sound_ends_at_s.has_value(), c.sound_ends_told);
        if (r.sound_ends_at_s) EXPECT_NEAR(*r.sound_ends_at_s, c.film_sound_s, 0.1);
        // The finished stems replace the temporaries, each on the picture and as long as
        // it: what a recorder took after the picture's end is cut, one that ended early is
        // silence from there.
        EXPECT_TRUE(fs::exists(dir / (stem + "_sys.m4a")));
        EXPECT_FALSE(fs::exists(dir / (stem + "_sys_tmp.m4a")));
        if (c.mic_s > 0) EXPECT_NEAR(loud_until(dir / (stem + "_mic.m4a")), std::min(c.mic_s - 0.5, 6.0), 0.1);
        for (const char* suffix : {"_sys.m4a", "_mic.m4a"}) {
            if (std::string_view(suffix) == "_mic.m4a" && c.mic_s == 0) continue;
            const auto lasts = duration_seconds(media_facts(ffmpeg, (dir / (stem + suffix)).string()));
            ASSERT_TRUE(lasts) << suffix;
            EXPECT_NEAR(*lasts, 6.0, 0.03) << suffix;
        }
        EXPECT_FALSE(fs::exists(video));
    }
}

// A sound that stopped during the take (its server went away) never shortens the film:
// the picture is kept whole, the sound is silence from where it ended, and the outcome
// says where that was.
TEST_F(Media, ASoundThatEndedEarlyIsPaddedToThePicture) {
    struct Case {
        const char* label;
        std::uint64_t delay_ms;
        std::uint64_t lead_ms;
    };
    const Case cases[] = {{"placed after the first frame", 400, 0}, {"captured before the first frame", 0, 300}};
    for (const auto& c : cases) {
        const std::string stem = c.delay_ms ? "Late" : "Lead";
        auto video = make_video(stem + "_video.mkv", 10);
        fs::path audio = dir / (stem + "_audio.aac");
        ff({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac", "-b:a", "128k", "-f", "adts",
            audio.string()});
        fs::path out = dir / (stem + ".mp4");
        auto delay = std::make_shared<std::atomic<std::uint64_t>>(c.delay_ms);
        auto lead = std::make_shared<std::atomic<std::uint64_t>>(c.lead_ms);
        auto r = finalize_recording_files(ffmpeg, video, audio, out, 0, delay, FinishTimeouts{}, std::nullopt, lead);
        ASSERT_TRUE(r.saved) << c.label;
        auto d = duration_seconds(media_facts(ffmpeg, out.string()));
        ASSERT_TRUE(d) << c.label;
        EXPECT_NEAR(*d, 10.0, 0.15) << c.label << ": the film was cut to its sound";
        // The sound runs to the picture's end.
        const std::string a = probe(out, "stream=codec_type,start_time,duration");
        const auto k = a.find("codec_type=audio");
        ASSERT_NE(k, std::string::npos) << a;
        const auto value = [&](const char* key) { return std::strtod(a.c_str() + a.find(key, k) + std::strlen(key), nullptr); };
        EXPECT_NEAR(value("start_time=") + value("duration="), 10.0, 0.15) << c.label << ": " << a;
        ASSERT_TRUE(r.sound_ends_at_s) << c.label;
        const double ends = 3.0 + (static_cast<double>(c.delay_ms) - static_cast<double>(c.lead_ms)) / 1000.0;
        EXPECT_NEAR(*r.sound_ends_at_s, ends, 0.1) << c.label;
        EXPECT_FALSE(fs::exists(audio)) << c.label;
    }
    EXPECT_EQ(sound_lost_text(3.7), "The sound stopped at 0:03; the rest of the recording has no sound");
    EXPECT_EQ(sound_lost_text(3725), "The sound stopped at 1:02:05; the rest of the recording has no sound");
}

TEST_F(Media, RemuxMakesMp4AndFailedRemuxKeepsTheMatroskaName) {
    auto video = make_video("A_video.mkv", 2);
    fs::path out = dir / "A.mp4";
    auto r = finalize_recording_files(ffmpeg, video, std::nullopt, out, 0, nullptr);
    ASSERT_TRUE(r.saved);
    EXPECT_EQ(*r.saved, out);
    EXPECT_NE(probe(out, "format=format_name").find("mp4"), std::string::npos);
    EXPECT_FALSE(fs::exists(video));

    // A capture FFmpeg cannot read: kept, under its own container's extension.
    fs::path broken = dir / "B_video.mkv";
    std::ofstream(broken) << "not a matroska file at all";
    fs::path out2 = dir / "B.mp4";
    auto r2 = finalize_recording_files(ffmpeg, broken, std::nullopt, out2, 0, nullptr);
    ASSERT_TRUE(r2.saved);
    EXPECT_EQ(*r2.saved, dir / "B.mkv");
    EXPECT_FALSE(fs::exists(out2));
    EXPECT_TRUE(fs::exists(dir / "B.mkv"));

    // A file of that name that the recording did not make is never replaced: the capture
    // stays under its own name.
    fs::path broken3 = dir / "C_video.mkv";
    std::ofstream(broken3) << "not a matroska file at all";
    std::ofstream(dir / "C.mkv") << "the person's own";
    auto r3 = finalize_recording_files(ffmpeg, broken3, std::nullopt, dir / "C.mp4", 0, nullptr);
    ASSERT_TRUE(r3.saved);
    EXPECT_EQ(*r3.saved, broken3);
    std::ifstream kept(dir / "C.mkv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the person's own");
}

TEST_F(Media, UnmergeableSoundIsKeptAndReported) {
    auto video = make_video("C_video.mkv", 3);
    fs::path audio = dir / "C_audio.aac";
    std::ofstream(audio) << std::string(4096, 'x');  // sound FFmpeg cannot decode
    fs::path out = dir / "C.mp4";
    auto r = finalize_recording_files(ffmpeg, video, audio, out, 400, nullptr);
    ASSERT_TRUE(r.saved);
    EXPECT_EQ(*r.saved, out);
    EXPECT_NE(probe(out, "format=format_name").find("mp4"), std::string::npos);
    ASSERT_TRUE(r.note);
    EXPECT_TRUE(fs::exists(dir / "C_sound.aac")) << *r.note;
    EXPECT_NE(r.note->find("C_sound.aac"), std::string::npos);
}

TEST_F(Media, MissingTemporaryVideoProducesNothing) {
    auto r = finalize_recording_files(ffmpeg, dir / "none_video.mkv", std::nullopt, dir / "none.mp4", 0, nullptr);
    EXPECT_FALSE(r.saved);
    EXPECT_FALSE(fs::exists(dir / "none.mp4"));
}

TEST_F(Media, AacDurationFromPacketCount) {
    auto audio = make_aac("d.aac", 2);
    auto d = probe_aac_duration(ffmpeg, audio);
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 2.0, 0.1);
    EXPECT_FALSE(probe_aac_duration(ffmpeg, dir / "missing.aac"));
}
