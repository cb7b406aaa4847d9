// The segment mux: its argument lists and filter texts, real runs of the three steps, a
// step that fails or is cancelled, and the temporary-file guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "export/records/export_context.h"
#include "export_quality_measure.h"
#include "export/segment/mux.h"
#include "global_mux/global_mux.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "mux_request.h"
#include "test_media.h"

#include <fmt/format.h>

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;

using FfmpegArgs = std::vector<std::string>;

TEST(SegmentMux, WorkingNames) {
    struct Case {
        std::string out;
        bool music;
        std::string audio_mux, script, step2;
    } cases[] = {
        {"/v/clip.mp4", true, "/v/clip_audiomux.mp4", "/v/clip_fx_filter.txt", "/v/clip_fxdone.mp4"},
        {"/v/clip.mp4", false, "/v/clip_audiomux.mp4", "/v/clip_fx_filter.txt", "/v/clip.mp4"},
        {"/v/a.mp4.mp4", true, "/v/a_audiomux.mp4", "/v/a_fx_filter.txt", "/v/a_fxdone.mp4"},
        {"/v/a.mov", true, "/v/a.mov_audiomux.mp4", "/v/a.mov_fx_filter.txt", "/v/a.mov_fxdone.mp4"},
    };
    for (const auto& c : cases) {
        auto n = mux_working_names(c.out, c.music);
        EXPECT_EQ(n.audio_mux, c.audio_mux) << c.out;
        EXPECT_EQ(n.filter_script, c.script) << c.out;
        EXPECT_EQ(n.step2_output, c.step2) << c.out;
    }
}

TEST(SegmentMux, Step1Arguments) {
    const FfmpegArgs tail128 = {"-map", "0:v:0", "-map", "1:a:0?", "-af", "aresample=async=1:first_pts=0", "-c:v", "copy",
                          "-c:a", "aac", "-b:a", "128k", "-shortest", "-movflags", "+faststart", "T"};
    auto with = [](FfmpegArgs head, const FfmpegArgs& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    auto no_shortest = [](FfmpegArgs a) {
        std::erase(a, std::string("-shortest"));
        return a;
    };
    struct Case {
        const char* name;
        std::optional<double> start, end;
        Step1Sound sound;
        bool in_loop;
        FfmpegArgs expected;
    } cases[] = {
        {"source audio cut to the segment", 2.0, 12.5, {true, {}}, false,
         with({"-y", "-i", "R", "-ss", "2.000", "-to", "12.500", "-i", "S"}, tail128)},
        {"only an end", std::nullopt, 8.0, {true, {}}, false, with({"-y", "-i", "R", "-to", "8.000", "-i", "S"}, tail128)},
        {"silence of the segment's length", 2.0, 8.25, {false, 6.25}, false,
         with({"-y", "-i", "R", "-f", "lavfi", "-t", "6.250", "-i", "anullsrc=r=48000:cl=stereo"}, tail128)},
        {"frame loop keeps the whole sound", 2.0, 8.0, {true, {}}, true,
         no_shortest(with({"-y", "-i", "R", "-ss", "2.000", "-to", "8.000", "-i", "S"}, tail128))},
        {"endless silence keeps -shortest", std::nullopt, std::nullopt, {false, {}}, true,
         with({"-y", "-i", "R", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"}, tail128)},
    };
    for (const auto& c : cases) {
        MuxRequest r;
        r.segment_start = c.start;
        r.segment_end = c.end;
        r.speed_in_frame_loop = c.in_loop;
        EXPECT_EQ(mux_step1_args(r, "R", "S", std::nullopt, c.sound, 10, "T"), c.expected) << c.name;
    }
    // The sound is fitted to the picture, unless the frame loop re-timed the picture.
    MuxRequest fitted;
    auto f = mux_step1_args(fitted, "R", "S", std::nullopt, {true, {}, 6.0}, 10, "T");
    EXPECT_NE(std::find(f.begin(), f.end(), "aresample=async=1:first_pts=0,apad,atrim=end=6.000000"), f.end());
    fitted.speed_in_frame_loop = true;
    f = mux_step1_args(fitted, "R", "S", std::nullopt, {true, {}, 6.0}, 10, "T");
    EXPECT_NE(std::find(f.begin(), f.end(), "aresample=async=1:first_pts=0"), f.end());
    // Music mixed in Step 1 is the same looped bed as Step 3's, faded out at the segment's end.
    MuxRequest r;
    r.segment_start = 1.0;
    r.segment_end = 11.0;
    r.music_volume = 0.35;
    auto a = mux_step1_args(r, "R", "S", std::string("M"), {true, {}}, 10.0, "T");
    EXPECT_EQ(a, (FfmpegArgs{"-y", "-i", "R", "-ss", "1.000", "-to", "11.000", "-i", "S", "-stream_loop", "-1", "-i", "M",
                       "-filter_complex", music_bed_graph(1, 2, 0.35, 2.0, 3.0, 10.0), "-map", "0:v:0", "-map", "[aout]",
                       "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "T"}));
    EXPECT_EQ(music_bed_graph(0, 1, 0.35, 2, 3, 42),
              "[0:a]aresample=async=1:first_pts=0,aformat=sample_rates=48000:channel_layouts=stereo[orig];"
              "[1:a]volume=0.35,afade=t=in:d=2.0,afade=t=out:st=39.0:d=3.0,aformat=sample_rates=48000:channel_layouts=stereo[bgm];"
              "[orig][bgm]amix=inputs=2:duration=first:normalize=0[aout]");
    EXPECT_NE(music_bed_graph(0, 1, 0.3, 2, 400, 300).find("afade=t=out:st=0.0:d=400.0"), std::string::npos);
}

TEST(SegmentMux, TargetSizeBitRateAndEncoders) {
    struct Size {
        std::uint32_t w, h, max_h;
        const char* aspect;
        std::uint32_t W, H;
    } sizes[] = {
        {1920, 1080, 720, "9:16", 404, 720},
        {1920, 1080, 1081, "16:9", 1920, 1080},
        {1280, 720, 1080, "original", 1280, 720},  // never scaled up
        {1920, 1080, 720, "original", 1280, 720},
        {1920, 1080, 0, "16:9", 1920, 1080},
        {0, 0, 720, "16:9", 0, 0},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(speed_pass_target(s.w, s.h, s.max_h, s.aspect), std::make_pair(s.W, s.H)) << s.w << "x" << s.h << " " << s.max_h;
    struct Rate {
        std::uint32_t W, H;
        std::uint64_t k;
    } rates[] = {{1920, 1080, 12000}, {1280, 720, 5333}, {640, 360, 4000}, {3840, 2160, 40000}};
    for (const auto& r : rates) EXPECT_EQ(speed_pass_bitrate_k(r.W, r.H), r.k) << r.W;
    EXPECT_EQ(speed_pass_encoder_args("h264_nvenc", 1920, 1080),
              (FfmpegArgs{"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", "12000k", "-maxrate", "12000k",
                    "-bufsize", "24000k", "-bf", "0", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}));
    const FfmpegArgs x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "22", "-threads", "4", "-colorspace", "bt709",
                       "-color_primaries", "bt709", "-color_trc", "bt709"};
    EXPECT_EQ(speed_pass_encoder_args("h264_mf", 1280, 720), x264);
    EXPECT_EQ(speed_pass_encoder_args("libx264", 1280, 720), x264);
    auto amf = speed_pass_encoder_args("h264_amf", 1280, 720);
    EXPECT_NE(std::find(amf.begin(), amf.end(), "5333k"), amf.end());
}

TEST(SegmentMux, SpeedPassGraphText) {
    std::vector<TimingPiece> slow = {{5.0, 7.0, 0.5, 0.5, 0.5, 0.0, 2.0, false}};
    EXPECT_EQ(speed_pass_graph(slow, 1920, 1080, 30, false, false),
              "[0:v]split=3[vn0_raw][vo0][vn1_raw];\n"
              "[vn0_raw]trim=0.000:5.000,setpts=PTS-STARTPTS,scale=1920:1080:flags=lanczos,setsar=1,format=yuv420p[vn0];\n"
              "[vo0]trim=5.000:7.000,setpts=2.000000*(PTS-STARTPTS),scale=1920:1080:flags=lanczos,setsar=1,format=yuv420p[vf0];\n"
              "[vn1_raw]trim=7.000,setpts=PTS-STARTPTS,scale=1920:1080:flags=lanczos,setsar=1,format=yuv420p[vn1];\n"
              "[vn0][vf0][vn1]concat=n=3:v=1:a=0,fps=30[vout];\n"
              "\n"
              "[0:a]aresample=48000,asplit=3[a0][a1][a2];\n"
              "[a0]atrim=0.000:5.000,asetpts=PTS-STARTPTS[an0];\n"
              "[a1]atrim=4.991111:7.250,asetpts=PTS-STARTPTS,asetrate=24000,atempo=0.500000,asetrate=48000,apad,"
              "atrim=duration=4.000000[af0];\n"
              "[a2]atrim=7.000,asetpts=PTS-STARTPTS[an1];\n"
              "[an0][af0][an1]concat=n=3:v=0:a=1[aout]");
    // A freeze of 1.5 s at 30 fps shows 45 frames: the frame and 44 repeats.
    std::vector<TimingPiece> freeze = {{3.0, 3.0, 0.5, 0.5, 1.0, 0.0, 1.5, true}};
    auto g = speed_pass_graph(freeze, 640, 360, 30, false, false);
    EXPECT_NE(g.find("[vo0]trim=3.000:3.100,select='eq(n\\,0)',setpts=0,loop=loop=44:size=1:start=0,"), std::string::npos) << g;
    EXPECT_NE(g.find("[a1]volume=0,atrim=0:0.01,asetpts=PTS-STARTPTS,apad=whole_dur=1.500[af0];"), std::string::npos) << g;
    EXPECT_NE(g.find("[vn1_raw]trim=3.000,"), std::string::npos) << g;
    // No piece with a changed size: one stretch each.
    auto none = speed_pass_graph({}, 640, 360, 29.97, false, false);
    EXPECT_TRUE(none.starts_with("[0:v]split=1[vn0_raw];\n[vn0_raw]trim=0.000,setpts=PTS-STARTPTS,scale=640:360")) << none;
    EXPECT_NE(none.find("[vn0]concat=n=1:v=1:a=0,fps=30[vout];"), std::string::npos);
    // The frame loop re-timed the picture: only the sound is cut, the picture copied or scaled.
    auto copy = speed_pass_graph(slow, 1920, 1080, 30, true, true);
    EXPECT_TRUE(copy.starts_with("\n[0:a]aresample=48000,asplit=3")) << copy;
    auto scaled = speed_pass_graph(slow, 1280, 720, 30, true, false);
    EXPECT_TRUE(scaled.starts_with("[0:v]scale=1280:720:flags=lanczos,setsar=1,format=yuv420p[vout];\n\n[0:a]aresample=48000,asplit=3")) << scaled;
}

// --- Real runs ---------------------------------------------------------------------------------

fs::path make_clip(const fs::path& dir, const std::string& name, double secs, bool audio, int fps = 30) {
    auto out = dir / name;
    FfmpegArgs args = {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                 fmt::format("testsrc2=s=320x180:r={}:d={}", fps, secs)};
    if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", fmt::format("sine=f=440:d={}", secs)});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (audio) args.insert(args.end(), {"-c:a", "aac"});
    args.push_back(out.string());
    platform::WaitOptions o;
    o.timeout = 60s;
    auto r = platform::run_to_completion(platform::Command(ffmpeg(), args), o);
    EXPECT_TRUE(r && r->status.success());
    return out;
}

fs::path make_music(const fs::path& dir, double secs) {
    auto out = dir / "music.m4a";
    platform::WaitOptions o;
    o.timeout = 60s;
    auto r = platform::run_to_completion(
        platform::Command(ffmpeg(), {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                     fmt::format("sine=f=880:d={}", secs), "-c:a", "aac", out.string()}),
        o);
    EXPECT_TRUE(r && r->status.success());
    return out;
}

double stream_length(const fs::path& f, const char* sel) {
    return media_io::stream_duration(media_io::media_facts(ffmpeg(), f.string()), sel).value_or(-1);
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Real runs start with the export's cancel flag clear (another test may have set it).
class SegmentMuxRun : public ::testing::Test {
protected:
    void SetUp() override { ZOOM_EXPORT_CANCEL = false; }
    void TearDown() override { ZOOM_EXPORT_CANCEL = false; }
};

TEST_F(SegmentMuxRun, TimePiecesCutIntoPictureAndSound) {
    auto dir = fresh_dir("mux_run");
    auto clip = make_clip(dir, "rec.mp4", 10, true);
    struct Case {
        const char* name;
        std::optional<std::vector<SpeedRange>> ranges;
        std::optional<UserHighlights> highlights;
        double expected;
    } cases[] = {
        {"slow motion 5-7 s at half speed", std::vector<SpeedRange>{{5.0, 7.0, 0.5}}, std::nullopt, 12.0},
        {"freeze of 1.5 s at 3 s", std::nullopt, UserHighlights{{3000}, {}, {1.5}, {}, {}, {}, {1}, {}, {}}, 11.5},
        {"double speed 2-6 s", std::vector<SpeedRange>{{2.0, 6.0, 2.0}}, std::nullopt, 8.0},
    };
    for (const auto& c : cases) {
        auto out = dir / "seg.mp4";
        auto r = testing::mux_request(clip, clip, out);
        r.speed_ranges = c.ranges;
        r.highlights = c.highlights;
        auto done = mux_and_finish(r);
        ASSERT_TRUE(done) << c.name << ": " << done.error().message;
        EXPECT_NEAR(stream_length(out, "v:0"), c.expected, 0.5 / 30) << c.name;  // one frame more is a fault
        EXPECT_NEAR(stream_length(out, "a:0"), c.expected, 0.05) << c.name;
        EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"rec.mp4", "seg.mp4"})) << c.name << ": working files left";
        fs::remove(out);
    }
    fs::remove_all(dir);
}

TEST_F(SegmentMuxRun, SoundOnlyWhenTheFrameLoopRetimedThePicture) {
    auto dir = fresh_dir("mux_loop");
    auto source = make_clip(dir, "rec.mp4", 10, true);
    auto rendered = make_clip(dir, "render.mp4", 12, false);  // the frame loop's 12 s picture
    auto r = testing::mux_request(rendered, source, dir / "seg.mp4");
    r.speed_ranges = std::vector<SpeedRange>{{5.0, 7.0, 0.5}};
    r.speed_in_frame_loop = true;
    ASSERT_TRUE(mux_and_finish(r));
    EXPECT_NEAR(stream_length(r.output_path, "v:0"), 12.0, 1.0 / 30 + 1e-3);
    EXPECT_NEAR(stream_length(r.output_path, "a:0"), 12.0, 0.05);
    // The same sound made beside the frame loop, then laid under the picture by copy.
    auto sound = (dir / "sound.m4a").string();
    ASSERT_TRUE(prepare_segment_sound(r, sound, 12.0));
    EXPECT_NEAR(stream_length(sound, "a:0"), 12.0, 0.03);
    r.prepared_sound = sound;
    r.output_path = (dir / "seg2.mp4").string();
    ASSERT_TRUE(mux_and_finish(r));
    EXPECT_NEAR(stream_length(r.output_path, "v:0"), 12.0, 1.0 / 30 + 1e-3);
    EXPECT_NEAR(stream_length(r.output_path, "a:0"), 12.0, 0.05);
    EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"rec.mp4", "render.mp4", "seg.mp4", "seg2.mp4", "sound.m4a"}));

    // The copy started ahead, before its sound is made, gives the same file; one that
    // fails (its working file cannot be written) is run again.
    auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct {
        const char* name;
        fs::path working;
    } ahead[] = {{"started ahead", dir / "seg3_mux.partial.mp4"}, {"started ahead, failing", dir / "missing" / "seg3.mp4"}};
    for (const auto& a : ahead) {
        const auto later = (dir / "sound2.m4a").string();
        auto held = hold_step1(r.ffmpeg_path, rendered.string(), later, a.working.string());
        ASSERT_TRUE(held) << a.name;
        ASSERT_TRUE(prepare_segment_sound(r, later, 12.0)) << a.name;
        r.prepared_sound = later;
        r.held_step1 = &*held;
        r.output_path = (dir / "seg3.mp4").string();
        auto done = mux_and_finish(r);
        ASSERT_TRUE(done) << a.name << ": " << done.error().message;
        EXPECT_EQ(bytes(r.output_path), bytes((dir / "seg2.mp4").string())) << a.name;
        fs::remove(later);
        fs::remove(r.output_path);
        EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"rec.mp4", "render.mp4", "seg.mp4", "seg2.mp4", "sound.m4a"})) << a.name;
    }
    fs::remove_all(dir);
}

TEST_F(SegmentMuxRun, SilentSourceAndLoopedMusic) {
    auto dir = fresh_dir("mux_music");
    auto clip = make_clip(dir, "rec.mp4", 6, false);
    auto rendered = make_clip(dir, "render.mp4", 4, false);  // the segment 1-5 s
    auto music = make_music(dir, 2);
    struct Case {
        const char* name;
        std::optional<std::vector<SpeedRange>> ranges;
        double expected;
    } cases[] = {{"music mixed in Step 1", std::nullopt, 4.0}, {"music in Step 3 after Step 2", std::vector<SpeedRange>{{1.0, 3.0, 2.0}}, 3.0}};
    for (const auto& c : cases) {
        auto r = testing::mux_request(rendered, clip, dir / "seg.mp4");
        r.segment_start = 1.0;
        r.segment_end = 5.0;
        r.music_path = music.string();
        r.music_fade_in = 0;
        r.music_fade_out = 0;
        r.speed_ranges = c.ranges;
        velkaro::test::LogCapture log("auto_zoom::export");
        auto done = mux_and_finish(r);
        ASSERT_TRUE(done) << c.name << ": " << done.error().message;
        if (c.ranges) {
            EXPECT_EQ(log.count("[AutoZoom] Step2: 1 FX/speed segments    ?3 concat parts (FX from original source)"), 1);
            EXPECT_EQ(log.count("[AutoZoom] Mux Step3 BGM OK"), 1);
        }
        // The 2 s music repeats to the end of the segment: sound in the last half second.
        EXPECT_NEAR(stream_length(r.output_path, "a:0"), c.expected, 0.1) << c.name;
        const auto level = export_quality::mean_volume(ffmpeg(), r.output_path, "", c.expected - 0.6);
        ASSERT_TRUE(level) << c.name;
        EXPECT_GT(*level, -40.0) << c.name << ": the music stopped before the end";
        fs::remove(r.output_path);
    }
    EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"music.m4a", "rec.mp4", "render.mp4"}));
    fs::remove_all(dir);
}

// A stand-in FFmpeg that fails (or hangs) on the run whose arguments contain `marker` and
// runs the real one otherwise; the real ffprobe sits beside it.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& marker, const std::string& action) {
    auto bin = dir / "bin";
    fs::create_directories(bin);
    auto prog = bin / "ffmpeg";
    std::ofstream(prog) << "#!/bin/sh\ncase \"$*\" in *'" << marker << "'*) " << action << ";; esac\nexec '" << ffmpeg()
                        << "' \"$@\"\n";
    fs::permissions(prog, fs::perms::owner_all);
    fs::create_symlink(media_io::ffprobe_path_for(ffmpeg()), bin / "ffprobe");
    return prog;
}

// A slowed segment with music whose FFmpeg fails on the run whose arguments contain `marker`.
MuxRequest music_mux_failing_on(const fs::path& dir, const std::string& marker) {
    auto clip = make_clip(dir, "rec.mp4", 4, true);
    auto music = make_music(dir, 2);
    auto fake = fake_ffmpeg(dir, marker, "echo 'Conversion failed!' >&2; exit 1");
    auto r = testing::mux_request(clip, clip, dir / "seg.mp4", fake.string());
    r.music_path = music.string();
    r.speed_ranges = std::vector<SpeedRange>{{1.0, 2.0, 0.5}};
    return r;
}

TEST_F(SegmentMuxRun, AFailedStepIsAnErrorAndLeavesNothing) {
    struct Case {
        const char* step;
        const char* marker;
    } cases[] = {{"Step 1", "1:a:0?"}, {"Step 2", "-filter_complex_script"}};
    for (const auto& c : cases) {
        auto dir = fresh_dir("mux_fail");
        auto done = mux_and_finish(music_mux_failing_on(dir, c.marker));
        ASSERT_FALSE(done) << c.step;
        EXPECT_NE(done.error().message.find("Conversion failed!"), std::string::npos) << c.step << ": " << done.error().message;
        EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"bin", "music.m4a", "rec.mp4"})) << c.step;
        fs::remove_all(dir);
    }
}

// The music is mixed in last, over a finished segment: when that fails the segment goes
// on without it, and the person is told.
TEST_F(SegmentMuxRun, AFailedMusicMixKeepsTheSegmentAndWarns) {
    auto dir = fresh_dir("mux_fail_music");
    MuxRequest r = music_mux_failing_on(dir, "-stream_loop");
    std::vector<std::string> warnings;
    r.warnings = &warnings;
    auto done = mux_and_finish(r);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"bin", "music.m4a", "rec.mp4", "seg.mp4"}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("NO_MUSIC: ")) << warnings[0];
    EXPECT_NE(warnings[0].find("Conversion failed!"), std::string::npos) << warnings[0];
    // the segment as Step 2 made it: the slowed second makes it 5 s, with its sound
    EXPECT_NEAR(stream_length(dir / "seg.mp4", "v:0"), 5.0, 0.2);
    EXPECT_NEAR(stream_length(dir / "seg.mp4", "a:0"), 5.0, 0.2);
    fs::remove_all(dir);
}

// With music the segment reaches its name only through the music step: when the file to
// lay the music under is missing, or the segment without its music cannot take its name,
// the mux says so instead of answering success with no segment there.
TEST_F(SegmentMuxRun, NoSegmentAtItsNameIsNoSuccess) {
    const struct {
        const char* name;
        const char* marker;
        const char* action;
        bool folder_at_the_name;
        const char* error;
    } cases[] = {
        {"Step 2 writes nothing", "-filter_complex_script", "exit 0", false, "is missing before the music"},
        {"a folder at the segment's name", "-stream_loop", "echo 'Conversion failed!' >&2; exit 1", true,
         "Mux Step3 (music): Conversion failed!"},
    };
    for (const auto& c : cases) {
        auto dir = fresh_dir("mux_no_segment");
        auto clip = make_clip(dir, "rec.mp4", 4, true);
        auto r = testing::mux_request(clip, clip, dir / "seg.mp4", fake_ffmpeg(dir, c.marker, c.action).string());
        r.music_path = make_music(dir, 2).string();
        r.speed_ranges = std::vector<SpeedRange>{{1.0, 2.0, 0.5}};
        if (c.folder_at_the_name) fs::create_directories(dir / "seg.mp4" / "mine");
        auto done = mux_and_finish(r);
        ASSERT_FALSE(done) << c.name << ": answered success";
        EXPECT_NE(done.error().message.find(c.error), std::string::npos) << c.name << ": " << done.error().message;
        fs::remove_all(dir);
    }
}

TEST_F(SegmentMuxRun, CancelStopsTheRunningStep) {
    auto dir = fresh_dir("mux_cancel");
    auto clip = make_clip(dir, "rec.mp4", 4, true);
    auto fake = fake_ffmpeg(dir, "-filter_complex_script", "exec sleep 60");
    auto r = testing::mux_request(clip, clip, dir / "seg.mp4", fake.string());
    r.speed_ranges = std::vector<SpeedRange>{{1.0, 2.0, 0.5}};
    ZOOM_EXPORT_CANCEL = false;
    ExportContext exporting = export_context_for(export_settings());
    detect_encoder(exporting, ffmpeg());
    r.context = &exporting;
    std::jthread canceller([] {
        std::this_thread::sleep_for(1500ms);
        ZOOM_EXPORT_CANCEL = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto done = mux_and_finish(r);
    const auto took = std::chrono::steady_clock::now() - t0;
    canceller.join();
    ZOOM_EXPORT_CANCEL = false;
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "cancelled");
    EXPECT_LT(took, 15s);
    EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"bin", "rec.mp4"}));
    fs::remove_all(dir);
}

TEST_F(SegmentMuxRun, EffectsPassCancelStopsFfmpeg) {
    auto dir = fresh_dir("pass_cancel");
    auto clip = make_clip(dir, "cut.mp4", 4, true);
    auto fake = fake_ffmpeg(dir, "+faststart", "exec sleep 60");
    global_mux::GlobalEffectsRequest req;
    req.ffmpeg_path = fake.string();
    req.input_path = clip.string();
    req.output_path = (dir / "film.mp4").string();
    req.loudness_norm = false;
    req.audio_fade_in = 1;
    const auto t0 = std::chrono::steady_clock::now();
    req.cancelled = [t0] { return std::chrono::steady_clock::now() - t0 > 1500ms; };
    auto done = global_mux::mux_global_effects(req);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"bin", "cut.mp4"}));
    fs::remove_all(dir);
}

// The pass tells how far it got, from its loudness measure to its end, never going back,
// and leaves no report of FFmpeg's behind.
TEST_F(SegmentMuxRun, EffectsPassTellsItsProgressToTheEnd) {
    auto dir = fresh_dir("pass_progress");
    auto clip = make_clip(dir, "cut.mp4", 20, true);
    global_mux::GlobalEffectsRequest req;
    req.ffmpeg_path = ffmpeg();
    req.input_path = clip.string();
    req.output_path = (dir / "film.mp4").string();
    req.loudness_norm = true;
    req.audio_fade_in = 1;
    std::vector<double> told;
    std::mutex mu;
    req.on_progress = [&](double f) {
        std::lock_guard l(mu);
        told.push_back(f);
    };
    auto done = global_mux::mux_global_effects(req);
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), 0.0);
    EXPECT_EQ(told.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](double f) { return f > 0 && f < 1; })) << "the measure's end is told";
    EXPECT_EQ(files_in(dir), (std::vector<fs::path>{"cut.mp4", "film.mp4"}));
    fs::remove_all(dir);
}

TEST(TempFileGuard, DeletesEveryRegisteredFileIgnoringFailures) {
    auto dir = fresh_dir("guard");
    auto a = dir / "a.tmp", ro = dir / "ro.tmp", sub = dir / "sub";
    std::ofstream(a) << "a";
    std::ofstream(ro) << "r";
    fs::permissions(ro, fs::perms::owner_read);
    fs::create_directories(sub);
    {
        TempFileGuard g({(dir / "gone.tmp").string(), sub.string(), ro.string()});
        g.add(a.string());
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(ro)) << "a read-only file is deleted too";
    EXPECT_TRUE(fs::exists(sub)) << "folders are not touched";
    // Unwinding deletes as well.
    std::ofstream(a) << "a";
    try {
        TempFileGuard g({a.string()});
        throw std::runtime_error("fail halfway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(a));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
