// Loudness, noise floor, take levelling and denoise, silence detection, voice-over takes
// and the simple export, on real FFmpeg with generated speech and tones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ffmpeg_fixture.h"
#include "config/path_rule.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "recording/audio_devices.h"
#include "recording/audio_tools.h"
#include "recording/simple_export.h"
#include "recording/voiceover.h"
#include "support/log_capture.h"
#include "util/temp_name.h"

using namespace velkaro;
using namespace velkaro::media_io;
using namespace velkaro::recording;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Audio : test::FfmpegTest {
    Audio() : FfmpegTest("audio_tools") {}

    // Spoken words from espeak-ng, or nothing when it is not installed.
    std::optional<fs::path> speech(const std::string& name, const std::string& words) {
        auto espeak = platform::find_program_on_path("espeak-ng");
        if (!espeak) return std::nullopt;
        fs::path p = dir / name;
        platform::Command c{espeak->string(), {"-w", p.string(), words}};
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(c, w);
        if (!out || !out->status.success()) return std::nullopt;
        return p;
    }
};

}  // namespace

TEST(LoudnessReports, ParsedFromTheRightSection) {
    const char* report =
        "[Parsed_ebur128_0 @ 0x1] t: 1.2 TARGET:-23 LUFS M: -20.1 S:-120.7 I: -99.0 LUFS LRA: 0.0 LU\n"
        "[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I:         -19.5 LUFS\n"
        "    Threshold: -29.6 LUFS\n\n  True peak:\n    Peak:       -3.2 dBFS\n";
    auto r = parse_loudness_report(report);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->integrated, -19.5);
    EXPECT_DOUBLE_EQ(r->true_peak, -3.2);
    auto no_peak = parse_loudness_report("Integrated loudness:\n I: -30.0 LUFS\n");
    ASSERT_TRUE(no_peak);
    EXPECT_EQ(no_peak->true_peak, 0.0);
    EXPECT_TRUE(std::isinf(parse_loudness_report("Integrated loudness:\n I:\xE3\x80\x80-inf LUFS")->integrated));
    EXPECT_FALSE(parse_loudness_report("no report"));

    EXPECT_EQ(parse_noise_floor_report("Noise floor dB: -80.5\nNoise floor dB: -70.25\r\n"), -70.25);
    EXPECT_EQ(parse_noise_floor_report("Noise floor dB: -80\nNoise floor dB: -inf\n"), -120.0);
    EXPECT_EQ(parse_noise_floor_report("Noise floor dB: -80\nNoise floor dB:\n"), std::nullopt);
    EXPECT_EQ(parse_noise_floor_report("nothing"), std::nullopt);
}

TEST(BedVolume, TargetAndFloor) {
    EXPECT_NEAR(bed_volume_for(-20.0), 0.5012, 1e-4);
    EXPECT_NEAR(bed_volume_for(0.0), 0.0501, 1e-4);
    EXPECT_DOUBLE_EQ(bed_volume_for(5.0), 0.05);
    EXPECT_DOUBLE_EQ(bed_volume_for(-26.0), 1.0);
    EXPECT_DOUBLE_EQ(bed_volume_for(-30.0), 1.0);
    EXPECT_DOUBLE_EQ(bed_volume_for(-75.0), 1.0);
    EXPECT_DOUBLE_EQ(bed_volume_for(-std::numeric_limits<double>::infinity()), 1.0);
}

TEST(SilenceReports, RangesAndClamps) {
    const char* report =
        "[silencedetect @ 0x1] silence_start: 3.2\n"
        "[silencedetect @ 0x1] silence_end: 5 | silence_duration: 1.8\n"
        "[silencedetect @ 0x1] silence_end: 6 | silence_duration: 1\n"
        "[silencedetect @ 0x1] silence_start: 8\n"
        "[silencedetect @ 0x1] silence_end: 7.5 | silence_duration: 0\n"
        "[silencedetect @ 0x1] silence_start: 10\n"
        "[silencedetect @ 0x1] silence_start: 12.75\n";
    auto r = parse_silence_ranges(report);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], std::make_pair(3.2, 5.0));
    EXPECT_EQ(r[1], std::make_pair(12.75, 1e9));
    EXPECT_EQ(silence_filter(-80, 0.05), "silencedetect=noise=-60dB:d=0.2");
    EXPECT_EQ(silence_filter(-5, 9), "silencedetect=noise=-10dB:d=5");
    EXPECT_EQ(silence_filter(-35, 0.5), "silencedetect=noise=-35dB:d=0.5");
    EXPECT_EQ(denoise_chain("Light"), denoise_chain("standard"));
    EXPECT_NE(denoise_chain("light"), denoise_chain("standard"));
}

TEST_F(Audio, EbuReferenceSineReadsMinus23Lufs) {
    fs::path tone = dir / "ref.wav";
    ff({"-f", "lavfi", "-i",
        "aevalsrc=0.0707946*sin(2*PI*1000*t)|0.0707946*sin(2*PI*1000*t):s=48000:d=10", "-c:a", "pcm_s16le",
        tone.string()});
    auto r = measure_loudness(ffmpeg, tone);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->integrated, -23.0, 0.1);
    auto bed = original_bed_volume(tone.string());
    ASSERT_TRUE(bed);
    EXPECT_NEAR((*bed)["volume"].get<double>(), 0.708, 0.002);  // -23 LUFS down to -26
    // Not a local file: refused before FFmpeg sees it.
    EXPECT_FALSE(original_bed_volume("concat:" + tone.string()));
    EXPECT_FALSE(original_bed_volume((dir / "missing.wav").string()));
}

TEST_F(Audio, SpeechIsLevelledToMinus16AndSilenceRefused) {
    auto words = speech("take.wav", "This is a narration take for the levelling test, spoken quietly.");
    if (!words) GTEST_SKIP() << "espeak-ng not available";
    fs::path quiet = dir / "clip_vo_1.wav";
    ff({"-i", words->string(), "-af", "volume=-18dB", quiet.string()});
    auto r = normalize_loudness(ffmpeg, quiet);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->path, dir / "clip_vo_1_norm.wav");
    EXPECT_LT(r->input_lufs, -25.0);
    EXPECT_NEAR(r->output_lufs, -16.0, 1.0);
    auto check = measure_loudness(ffmpeg, r->path);
    ASSERT_TRUE(check);
    EXPECT_NEAR(check->integrated, -16.0, 1.0);
    EXPECT_LE(check->true_peak, -1.0);
    EXPECT_TRUE(fs::exists(quiet));  // the raw take stays

    fs::path silent = dir / "silent.wav";
    ff({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "2", silent.string()});
    auto s = normalize_loudness(ffmpeg, silent);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find("near) silent"), std::string::npos) << s.error().message;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    EXPECT_FALSE(fs::exists(dir / "silent_norm.wav"));
}

TEST_F(Audio, DenoiseLowersTheFloorOfANoisyTake) {
    auto words = speech("voice.wav", "Testing the noise removal of a recorded voice over take.");
    if (!words) GTEST_SKIP() << "espeak-ng not available";
    fs::path noisy = dir / "noisy_vo_2.wav";
    ff({"-i", words->string(), "-f", "lavfi", "-i", "anoisesrc=color=white:amplitude=0.03:r=22050", "-filter_complex",
        "[0:a][1:a]amix=inputs=2:duration=first", noisy.string()});
    auto r = voiceover_denoise_take(noisy.string(), "strong");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(fs::exists((*r)["path"].get<std::string>()));
    EXPECT_LT((*r)["floorAfter"].get<double>(), (*r)["floorBefore"].get<double>());
    EXPECT_EQ((*r)["level"], "strong");
    EXPECT_FALSE(fs::exists(dir / "noisy_vo_2_dn.tmp.wav"));
}

TEST_F(Audio, SilencesOfSpeechWithAGap) {
    auto a = speech("a.wav", "first sentence here");
    auto b = speech("b.wav", "and the second one");
    if (!a || !b) GTEST_SKIP() << "espeak-ng not available";
    fs::path video = dir / "talk.mp4";
    ff({"-i", a->string(), "-i", b->string(), "-f", "lavfi", "-i", "color=c=black:s=160x120:r=10", "-filter_complex",
        "[0:a]aresample=22050,apad=pad_dur=2[a0];[a0][1:a]concat=n=2:v=0:a=1[aout]", "-map", "2:v", "-map", "[aout]",
        "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", video.string()});
    test::LogCapture log("ffmpeg_recorder");
    auto r = detect_silence(video.string(), -80, 1.0);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_GE(r->size(), 1u) << r->dump();
    EXPECT_TRUE(log.contains(fmt::format("[Silence] {} silent ranges (noise=-60dB d=1s src=", r->size())));
    const double start = (*r)[0][0].get<double>(), end = (*r)[0][1].get<double>();
    EXPECT_GT(end - start, 1.5);
    EXPECT_LT(end - start, 2.6);
    // A microphone stem beside the video that is silent is not used.
    ff({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "3", "-c:a", "aac", (dir / "talk_mic.m4a").string()});
    EXPECT_EQ(choose_speech_audio(ffmpeg, video), video.string());
}

TEST_F(Audio, VoiceoverTakeFromAToneIsSavedLevelledAndDeletable) {
    fs::path video = dir / "clip.mp4";
    std::ofstream(video) << "video";
    auto take = voiceover_record_start(video.string(), kAutoDevice,
                                       std::vector<std::string>{"-re", "-f", "lavfi", "-i", "sine=frequency=300:r=48000"});
    ASSERT_TRUE(take) << take.error().message;
    EXPECT_EQ(fs::path(take->path).parent_path(), dir);
    EXPECT_TRUE(fs::path(take->path).filename().string().starts_with("clip_vo_"));
    auto again = voiceover_record_start(video.string(), kAutoDevice, std::vector<std::string>{"-f", "lavfi", "-i", "sine"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Voiceover recording already in progress");
    std::this_thread::sleep_for(1500ms);
    auto stop = voiceover_record_stop();
    ASSERT_TRUE(stop) << stop.error().message;
    EXPECT_NEAR((*stop)["duration"].get<double>(), 1.5, 0.7);  // FFmpeg start-up under load
    const std::string levelled = (*stop)["path"].get<std::string>();
    EXPECT_TRUE(levelled.ends_with("_norm.wav")) << levelled;
    EXPECT_FALSE(voiceover_record_stop());

    // Deletion: only take files beside their video.
    EXPECT_TRUE(voiceover_delete(levelled));
    EXPECT_FALSE(fs::exists(levelled));
    fs::path stray = dir / "other" / "x_vo_1.wav";
    fs::create_directories(stray.parent_path());
    std::ofstream(stray) << "x";
    EXPECT_FALSE(voiceover_delete(stray.string()));
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_FALSE(voiceover_delete(video.string()));
}

TEST_F(Audio, SimpleExportFormats) {
    config::reset_path_rule();
    config::remember_chosen_folder(dir);
    fs::path src = dir / "rec.mp4";
    ff({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", src.string()});
    auto mp4 = run_simple_export({src.string(), "small.mp4", "mp4", 15, "720p"});
    ASSERT_TRUE(mp4) << mp4.error().message;
    EXPECT_EQ(fs::path(*mp4), dir / "small.mp4");
    auto gif = run_simple_export({src.string(), (dir / "anim.gif").string(), "gif", 10, "none"});
    ASSERT_TRUE(gif) << gif.error().message;
    EXPECT_GT(fs::file_size(*gif), 1000u);
    auto mp3 = run_simple_export({src.string(), "sound.mp3", "mp3", 30, ""});
    ASSERT_TRUE(mp3) << mp3.error().message;
    auto d = duration_seconds(media_facts(ffmpeg, *mp3));
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 2.0, 0.2);
    // In place: the source is replaced by the re-encode, no temporary file stays.
    auto same = run_simple_export({src.string(), src.string(), "mp4", 10, "720p"});
    ASSERT_TRUE(same) << same.error().message;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();
    EXPECT_FALSE(run_simple_export({(dir / "missing.mp4").string(), "x.mp4", "mp4", 30, ""}));
    {
        // A video encode that FFmpeg refuses (no frame rate) says so in its own words.
        test::LogCapture log("ffmpeg_recorder");
        auto refused = run_simple_export({src.string(), "zero.mp4", "mp4", 0, ""});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "MP4 encoding failed");
        EXPECT_TRUE(log.contains("[FFmpeg-export] MP4 command: "));
        EXPECT_TRUE(log.contains("[FFmpeg-export] MP4 error: "));
        EXPECT_FALSE(fs::exists(dir / "zero.mp4"));
    }

    // Where an export may go, and under which name: each refused with the reason, nothing written.
    fs::create_directories(dir / "sub");
    const auto away = fs::temp_directory_path() / temp_file_name("export_away");
    fs::create_directories(away);
    fs::create_directory_symlink(away, dir / "out");
    const struct {
        std::string output, format, error;
    } refused[] = {
        {"exp.sh", "mp4", "The export's file name must end in .mp4: " + (dir / "exp.sh").string()},
        {(dir / "clip.mp4").string(), "gif", "The export's file name must end in .gif: "},
        {(away / "x.mp4").string(), "mp4", "Refused: " + (away / "x.mp4").string() + " is outside the folders"},
        {(dir / "sub" / ".." / ".." / "x.mp4").string(), "mp4", "Refused: "},
        {(dir / "out" / "x.mp4").string(), "mp4", "Refused: " + (dir / "out" / "x.mp4").string() + " leads outside"},
        {(dir / "new" / "x.mp4").string(), "mp4", "Refused: " + (dir / "new" / "x.mp4").string() + ": the folder "},
    };
    for (const auto& c : refused) {
        auto r = run_simple_export({src.string(), c.output, c.format, 10, ""});
        ASSERT_FALSE(r) << c.output;
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
    EXPECT_TRUE(fs::is_empty(away));
    fs::remove_all(away);
    EXPECT_FALSE(fs::exists(dir / "exp.sh"));

    // A source cut short is refused, not exported short "successfully".
    const auto cut = dir / "cut.mp4";
    ff({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-movflags", "+faststart", cut.string()});
    fs::resize_file(cut, fs::file_size(cut) * 4 / 10);
    auto short_export = run_simple_export({cut.string(), "from_cut.mp4", "mp4", 10, ""});
    ASSERT_FALSE(short_export);
    EXPECT_NE(short_export.error().message.find("is cut short"), std::string::npos) << short_export.error().message;
    EXPECT_FALSE(fs::exists(dir / "from_cut.mp4"));
    config::reset_path_rule();
    EXPECT_FALSE(read_export_options(Json::parse(R"({"input_path":"a","output_path":"b","format":"mp4","fps":1.5,"resolution":""})")));
    EXPECT_TRUE(read_export_options(Json::parse(R"(["a","b","gif",10,"720p"])")));
}

// A sound file made from a recording whose sound starts 0.8 s after its first frame keeps
// that silence: a beep 1.5 s into the picture is 1.5 s into the file.
TEST_F(Audio, SoundExportKeepsTheSoundsStartAfterTheFirstFrame) {
    config::reset_path_rule();
    config::remember_chosen_folder(dir);
    fs::path src = dir / "late.mp4";
    ff({"-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=3", "-itsoffset", "0.8", "-f", "lavfi", "-i",
        "aevalsrc='if(between(t,0.7,0.8),0.8*sin(2*PI*1000*t),0)':s=48000:d=2.2", "-c:v", "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-c:a", "aac", src.string()});
    auto wav = run_simple_export({src.string(), "late.wav", "wav", 30, ""});
    ASSERT_TRUE(wav) << wav.error().message;
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(60);
    auto pcm = platform::run_to_completion(
        platform::Command(ffmpeg, {"-v", "error", "-i", *wav, "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"}), w);
    ASSERT_TRUE(pcm && pcm->status.success());
    std::optional<double> onset;
    const auto& b = pcm->stdout_bytes;
    for (std::size_t i = 0; i + 1 < b.size() && !onset; i += 2) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8));
        if (std::abs(s) > 8000) onset = static_cast<double>(i / 2) / 48000.0;
    }
    ASSERT_TRUE(onset);
    EXPECT_NEAR(*onset, 1.5, 0.04);
}
