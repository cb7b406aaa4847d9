// The effects pass's picture stages (chapter bar, captions), voice-over, measured
// loudness, the graph hand-over and the failure paths, run through real FFmpeg on small
// synthetic films and checked by probing the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "compositing/burn_in.h"
#include "export/test_media.h"
#include "support/log_capture.h"
#include "global_mux/global_mux.h"
#include "media/sfx_atlas.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "support/files.h"
#include "util/text.h"

namespace velkaro::global_mux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace exporting::testing;  // FFmpeg, frames, sound measures, caption items

platform::ProcessOutput run(std::vector<std::string> args) {
    platform::Command c(ffmpeg(), std::move(args));
    c.stdin_mode = platform::Stdio::Null;
    c.stdout_mode = platform::Stdio::Pipe;
    c.stderr_mode = platform::Stdio::Pipe;
    platform::WaitOptions o;
    o.timeout = 120s;
    auto r = platform::run_to_completion(std::move(c), o);
    EXPECT_TRUE(r);
    return r ? *r : platform::ProcessOutput{};
}

void make(std::vector<std::string> args) {
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    auto r = run(args);
    ASSERT_TRUE(r.status.success()) << r.stderr_text();
}

// A black film of `seconds` at 160x90, 10 fps, with `audio` (an lavfi source) or silent.
fs::path film(const fs::path& dir, const std::string& name, double seconds, const std::string& audio = {}) {
    auto p = dir / name;
    std::vector<std::string> a = {"-f", "lavfi", "-i", fmt::format("color=c=black:s=160x90:r=10:d={}", seconds)};
    if (!audio.empty()) a.insert(a.end(), {"-f", "lavfi", "-i", audio});
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (!audio.empty()) a.insert(a.end(), {"-c:a", "aac", "-ar", "48000", "-t", fmt::format("{}", seconds)});
    a.push_back(p.string());
    make(a);
    return p;
}

int px(const std::string& rgb, int W, int x, int y, int ch) {
    return static_cast<std::uint8_t>(rgb[(static_cast<std::size_t>(y) * W + x) * 3 + ch]);
}

double duration(const fs::path& f, const char* sel = "v:0") { return media_io::stream_duration(media_io::media_facts(ffmpeg(), f.string()), sel).value_or(-1); }

TEST(GlobalMuxChapterBar, WorkedExampleOn1920x1080) {
    PictureStageState st;
    add_chapter_bar_stage(st, {{0, 10, "Intro"}, {10, 60, "  Main  "}, {61, 61.04, "too short"}, {62, 70, "   "}}, std::string("#FFaa00"),
                          std::nullopt, std::nullopt, 60.0);
    ASSERT_EQ(st.statements.size(), 4u);
    EXPECT_EQ(st.statements[0], "[0:v:0]drawbox=x=0:y=ih-44:w=iw:h=44:color=0xffaa00@0.72:t=fill[cbb]");
    EXPECT_EQ(st.statements[1], "color=c=0x3f8ae0@0.88:s=1920x44:d=65.000,format=rgba[cbf]");
    EXPECT_EQ(st.statements[2], "[cbb][cbf]overlay=x='-w+w*min(t/60.000,1)':y=H-44:eof_action=repeat[cbo]");
    const std::string chain = st.statements[3];
    const auto first = chain.find("x=160-text_w/2"), divider = chain.find("drawbox=x=319:y=ih-44:w=2:h=44:color=0x404040:t=fill"),
               second = chain.find("x=1120-text_w/2");
    EXPECT_TRUE(first != std::string::npos && divider != std::string::npos && second != std::string::npos) << chain;
    EXPECT_TRUE(first < divider && divider < second) << chain;
    EXPECT_NE(chain.find("fontsize=22:fontcolor=white@0.93"), std::string::npos);
    EXPECT_EQ(st.video_label, "[cbd]");
    ASSERT_EQ(st.temp_files.size(), 2u);
    EXPECT_EQ(test::slurp(st.temp_files[1]), "Main");
    for (auto& f : st.temp_files) fs::remove(f);

    PictureStageState small;
    small.width = 640;
    small.height = 480;
    add_chapter_bar_stage(small, {{0, 1, ""}, {1, 1.05, "x"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(small.statements.empty());
    EXPECT_EQ(small.video_label, "0:v:0");
    add_chapter_bar_stage(small, {{0, 2, "A"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_NE(small.statements[0].find("h=28:"), std::string::npos) << "480 lines: the bar is raised to 28 px";
    for (auto& f : small.temp_files) fs::remove(f);
}

TEST(GlobalMuxScreenFx, FullFrameEntriesAndSpotlightMask) {
    struct Case {
        const char* name;
        std::vector<double> entry;
        std::string statement;  // empty: nothing added
    } cases[] = {
        {"window under 0.05 s", {2, 2.04, 0.5, 0}, ""},
        {"0.05 s is enough", {0, 0.05, 0.5, 0}, "[0:v:0]drawbox=x=0:y=0:w=iw:h=ih:color=black@0.500:t=fill:enable='between(t,0.000,0.050)'[sfx0]"},
        {"dim only", {1, 2, 0.6, 0}, "[0:v:0]drawbox=x=0:y=0:w=iw:h=ih:color=black@0.600:t=fill:enable='between(t,1.000,2.000)'[sfx0]"},
        {"dim limited, blur 0.3 of 1080", {1, 2, 1.0, 0.3},
         "[0:v:0]gblur=sigma=3.24:enable='between(t,1.000,2.000)',drawbox=x=0:y=0:w=iw:h=ih:color=black@0.950:t=fill:enable='between(t,1.000,2.000)'[sfx0]"},
        {"blur too small, dim too small", {1, 2, 0.01, 0.04}, ""},
        {"too few numbers", {1, 2, 0.5}, ""},
    };
    for (const auto& c : cases) {
        PictureStageState st;
        add_screen_fx_stage(st, {c.entry});
        if (c.statement.empty()) {
            EXPECT_TRUE(st.statements.empty()) << c.name;
            EXPECT_EQ(st.video_label, "0:v:0") << c.name;
        } else {
            ASSERT_EQ(st.statements.size(), 1u) << c.name;
            EXPECT_EQ(st.statements[0], c.statement) << c.name;
            EXPECT_EQ(st.video_label, "[sfx0]") << c.name;
        }
    }
    {
        test::LogCapture log("ffmpeg_recorder");
        PictureStageState st;
        add_screen_fx_stage(st, {{1, 2, 0.6, 0}, {1, 2, 0.5}});
        EXPECT_TRUE(log.contains("[Mux] screen_fx: 2 entries: 1.00-2.00 dim=0.60 blur=0.00 | bad"));
    }
    // Two spotlights chain: the second reads the first one's label.
    PictureStageState two;
    add_screen_fx_stage(two, {{0, 1, 0.5, 0, 0.5, 0.5, 0.2, 0.3}, {1, 2, 0, 0.5, 0.5, 0.5, 0.2, 0.3}});
    ASSERT_EQ(two.statements.size(), 10u);
    EXPECT_EQ(two.statements[0], "[0:v:0]split[sfo0][sfb0]");
    EXPECT_EQ(two.statements[2], "[sfb0]lutrgb=r=val*0.5000:g=val*0.5000:b=val*0.5000,format=rgba[sfd0]");
    EXPECT_EQ(two.statements[5], "[sfx0]split[sfo1][sfb1]");
    EXPECT_EQ(two.video_label, "[sfx1]");
    EXPECT_EQ(two.temp_files.size(), 2u);
    for (auto& f : two.temp_files) fs::remove(f);

    // The mask: clear inside, full outside, a smooth ramp even with feather 0.
    auto mask = spotlight_mask(100, 100, 0.5, 0.5, 0.3, 0);
    auto v = [&](int x, int y) { return mask[(y * 100 + x) * 4]; };
    EXPECT_EQ(v(50, 50), 0);
    EXPECT_EQ(v(0, 0), 255);
    EXPECT_EQ(mask[3], 255);
    int between = 0;
    for (int x = 50; x < 100; ++x) between += v(x, 50) > 0 && v(x, 50) < 255;
    EXPECT_GE(between, 1) << "never a hard edge";
    auto wide = spotlight_mask(160, 90, 0.5, 0.5, 3, 0.01);
    int lit = 0;
    for (std::size_t i = 0; i < wide.size(); i += 4) lit += wide[i] != 0;
    EXPECT_EQ(lit, 0) << "radius 3 is taken as 2 heights: the circle covers a 16:9 frame";
}

TEST(GlobalMuxVoiceover, TakeDelaysTrimsAndMix) {
    struct Case {
        double at;
        std::uint64_t ms;
    } delays[] = {{2.0004, 2000}, {2.0006, 2001}, {-0.3, 0}, {0, 0}, {1.5, 1500}};
    for (auto c : delays) EXPECT_EQ(delay_ms(c.at), c.ms) << c.at;

    AudioStageState st;
    add_voiceover_stage(st,
                        {{"a.wav", 1.0, 2.5, 0, 3}, {"b.wav", -1.0, 0.5, 4, 1}, {"c.wav", 2.0, -1, 4, 1}},
                        1, 5, true, 3.0);
    ASSERT_EQ(st.statements.size(), 1u);
    const auto& s = st.statements[0];
    EXPECT_NE(s.find("[0:a:0]aresample=async=1:first_pts=0,aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur=3.000[aorig0]"),
              std::string::npos);
    EXPECT_NE(s.find("[1:a:0]atrim=start=2.500,asetpts=PTS-STARTPTS,volume=6.000,"), std::string::npos) << "volume 2 x 3";
    EXPECT_NE(s.find("[2:a:0]atrim=start=1.500:end=4.500,asetpts=PTS-STARTPTS,volume=3.000,aformat=sample_rates=48000:channel_layouts=stereo,adelay=0:all=1[vc1]"),
              std::string::npos)
        << "a take starting 1 s early loses its first second: " << s;
    EXPECT_NE(s.find("[3:a:0]atrim=start=0.000:end=4.000,"), std::string::npos);
    EXPECT_NE(s.find("[aorig0][vc0][vc1][vc2]amix=inputs=4:duration=first:normalize=0[apre]"), std::string::npos);
    EXPECT_EQ(st.audio_label, "[apre]");

    AudioStageState silent;
    add_voiceover_stage(silent, {{"a.wav", 0.5, 0, 0, 1}}, 1, 1, false, std::nullopt);
    EXPECT_EQ(silent.statements[0], "[1:a:0]asetpts=PTS-STARTPTS,volume=1.000,aformat=sample_rates=48000:channel_layouts=stereo,adelay=500:all=1[vc0];"
                                    "[vc0]amix=inputs=1:duration=longest:normalize=0[apre]");
}

TEST(GlobalMuxLoudness, ReportAndTexts) {
    const std::string report = "[Parsed_loudnorm_0 @ 0x1]\n{\n\t\"input_i\" : \"-27.61\",\n\t\"input_tp\" : \"-20.08\",\n\t\"input_lra\" : "
                               "\"0.20\",\n\t\"input_thresh\" : \"-37.61\",\n\t\"output_i\" : \"-14.2\",\n\t\"target_offset\" : \"0.21\"\n}\n";
    auto m = parse_loudnorm_report(report);
    ASSERT_TRUE(m);
    AudioStageState st;
    add_loudness_stage(st, true, true, m);
    EXPECT_EQ(st.statements[0], "[0:a:0]loudnorm=I=-14:TP=-1.5:LRA=11:measured_I=-27.61:measured_TP=-20.08:measured_LRA=0.20:"
                                "measured_thresh=-37.61:offset=0.21:linear=true,aresample=48000,aformat=channel_layouts=mono|stereo[an0]");
    // Peaks that the linear gain would push over the ceiling: gain, then the limiter.
    auto peaky = parse_loudnorm_report(replace_every(report, "-20.08", "-3.00"));
    AudioStageState p;
    add_loudness_stage(p, true, true, peaky);
    EXPECT_EQ(p.statements[0], "[0:a:0]volume=13.61dB,alimiter=limit=0.841:attack=5:release=50:level=false,aresample=48000,aformat=channel_layouts=mono|stereo[an0]");
    EXPECT_FALSE(parse_loudnorm_report(replace_every(report, "\"-27.61\"", "\"-inf\"")));
    EXPECT_FALSE(parse_loudnorm_report("no report"));
}

TEST(GlobalMuxGraph, ScriptFileAbove8000Bytes) {
    for (std::size_t size : {std::size_t(8000), std::size_t(8001)}) {
        std::vector<std::string> args;
        std::vector<fs::path> temps;
        const std::string graph(size, 'x');
        hand_over_graph(args, graph, temps);
        ASSERT_EQ(args.size(), 2u);
        if (size == 8000) {
            EXPECT_EQ(args[0], "-filter_complex");
            EXPECT_TRUE(temps.empty());
        } else {
            EXPECT_EQ(args[0], "-filter_complex_script");
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_EQ(test::slurp(args[1]), graph);
            fs::remove(temps[0]);
        }
    }
}

class GlobalMuxFilm : public ::testing::Test {
protected:
    fs::path dir = test::fresh_dir("global_mux_film");
    void TearDown() override { fs::remove_all(dir); }
    GlobalEffectsRequest request(const fs::path& in, const std::string& out) {
        GlobalEffectsRequest r;
        r.ffmpeg_path = ffmpeg();
        r.input_path = in.string();
        r.output_path = (dir / out).string();
        r.loudness_norm = false;
        return r;
    }
};

TEST_F(GlobalMuxFilm, ChapterBarFillsLeftToRightAndKeepsTheFilmLength) {
    // Chapters end at 1 s, the film runs 7 s: the bar is full at 1 s and the film keeps its length.
    auto in = film(dir, "in.mp4", 7, "sine=frequency=300:sample_rate=48000");
    auto r = request(in, "bar.mp4");
    r.chapter_bar = {{0, 0.5, "One"}, {0.5, 1.0, "Two"}};
    r.chapter_bar_fill = "#ff0000";
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    EXPECT_NEAR(duration(out), 7.0, 0.11);
    EXPECT_GT(duration(out, "a:0"), 6.8) << "the sound is copied along";
    auto red = [&](const std::string& f, int x) { return px(f, 160, x, 89, 0) > 120 && px(f, 160, x, 89, 1) < 90; };
    auto half = frame(out, 0.5), full = frame(out, 6.5), top = frame(out, 6.5);
    ASSERT_EQ(half.size(), 160u * 90 * 3);
    EXPECT_TRUE(red(half, 10)) << "left part filled at half time";
    EXPECT_FALSE(red(half, 150)) << "right part not yet";
    EXPECT_TRUE(red(full, 10) && red(full, 150)) << "full after the last chapter, to the end of the film";
    EXPECT_LT(px(top, 160, 80, 10, 0), 40) << "nothing above the bar";
}

TEST_F(GlobalMuxFilm, CaptionInItsWindowOnlyWithHostileTextAndFontPath) {
    auto in = film(dir, "in.mp4", 3);
    // A font whose path holds the characters that end a filter value or statement.
    auto font = dir / "it's [a]; b, c: d.ttc";
    fs::copy_file(compositing::default_caption_font(), font);
    auto r = request(in, "cap.mp4");
    r.text_font = font.string();
    r.user_texts = std::vector{caption_item(1, 2, "%{pts} ':[x];,\nWW", 200, "#ffffff", 0.5, 0.5)};
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    EXPECT_NEAR(duration(out), 3.0, 0.11);
    const auto silent = media_io::media_facts(ffmpeg(), out.string());
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->has_audio()) << "a silent film stays silent";
    auto bright = [](const std::string& f) {
        int n = 0;
        for (std::size_t i = 0; i < f.size(); ++i) n += static_cast<std::uint8_t>(f[i]) > 200;
        return n;
    };
    EXPECT_EQ(bright(frame(out, 0.5)), 0);
    EXPECT_GT(bright(frame(out, 1.5)), 100);
    EXPECT_EQ(bright(frame(out, 2.5)), 0);
    // Nothing left behind: no caption files, no working file.
    for (auto& e : fs::directory_iterator(dir)) EXPECT_TRUE(e.path().extension() != ".txt") << e.path();
}

TEST_F(GlobalMuxFilm, SpotlightKeepsItsCircleAndDimsTheRestInItsWindow) {
    auto in = dir / "white.mp4";
    make({"-f", "lavfi", "-i", "color=c=white:s=160x90:r=10:d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", in.string()});
    auto r = request(in, "spot.mp4");
    r.screen_fx = {{1, 2, 0.8, 0, 0.5, 0.5, 0.3, 0.2}};
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    EXPECT_NEAR(duration(out), 3.0, 0.11);
    auto before = frame(out, 0.5), during = frame(out, 1.5), after = frame(out, 2.5);
    ASSERT_EQ(during.size(), 160u * 90 * 3);
    EXPECT_GT(px(during, 160, 80, 45, 0), 230) << "the circle stays bright";
    EXPECT_LT(px(during, 160, 5, 5, 0), 80) << "the rest is dimmed";
    EXPECT_GT(px(before, 160, 5, 5, 0), 230);
    EXPECT_GT(px(after, 160, 5, 5, 0), 230);
    for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(fmt::format("velkaro_spotmask_{}_", ::getpid()))) << e.path();
}

TEST_F(GlobalMuxFilm, BadgeInTheBottomRightCorner) {
    auto in = film(dir, "in.mp4", 1);
    for (const char* font : {"", "   "}) {
        auto r = request(in, "badge.mp4");
        if (*font) r.text_font = font;
        r.brand_badge = true;
        ASSERT_TRUE(mux_global_effects(r));
        auto f = frame(r.output_path, 0.5);
        ASSERT_EQ(f.size(), 160u * 90 * 3);
        int corner = 0, elsewhere = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x) (x > 100 && y > 70 ? corner : elsewhere) += px(f, 160, x, y, 0) > 60;
        EXPECT_GT(corner, 5) << font;
        EXPECT_EQ(elsewhere, 0) << font;
    }
}

TEST_F(GlobalMuxFilm, PictureInPictureWithItsSoundInItsWindow) {
    auto in = film(dir, "in.mp4", 3);
    auto clip = dir / "clip.mp4";
    make({"-f", "lavfi", "-i", "color=c=red:s=64x64:r=10:d=0.6", "-f", "lavfi", "-i", "sine=frequency=700:sample_rate=48000:duration=0.6",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()});
    auto r = request(in, "pip.mp4");
    // Held on its last frame past its own 0.6 s; the missing one is dropped.
    r.pip_videos = {{clip.string(), 1.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0, false, 1.0}, {(dir / "gone.mp4").string(), 0, 1, 0.5, 0.5, 0.5, 0.5}};
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    EXPECT_NEAR(duration(out), 3.0, 0.11);
    auto red = [](const std::string& f, int x, int y) { return px(f, 160, x, y, 0) > 150 && px(f, 160, x, y, 1) < 80; };
    auto during = frame(out, 1.8), before = frame(out, 0.5), after = frame(out, 2.5);
    EXPECT_TRUE(red(during, 80, 45));
    EXPECT_TRUE(red(during, 80 - 20, 45) && !red(during, 80 - 26, 45)) << "a 44-pixel box (0.5 of 90, made even)";
    EXPECT_FALSE(red(before, 80, 45));
    EXPECT_FALSE(red(after, 80, 45));
    EXPECT_GT(rms(out, 1.1, 0.4), 1000) << "the clip's sound";
    EXPECT_LT(rms(out, 0.2, 0.6), 30);
    EXPECT_LT(rms(out, 2.2, 0.6), 30);
}

TEST_F(GlobalMuxFilm, CaptionBackgroundBoxUnderTheTextInItsWindow) {
    auto in = film(dir, "in.mp4", 3);
    auto r = request(in, "bg.mp4");
    auto t = caption_item(1, 2, "Hi", 100, "#ffffff", 0.5, 0.5);
    // A red box 320x160 at 720 lines: 40x20 on a 90-line film.
    t.bg = export_options::TextBgExport{{"#ff0000"}, {1.0}, {}, 0, 0, 320, 160};
    r.user_texts = std::vector{t};
    ASSERT_TRUE(mux_global_effects(r));
    auto red = [](const std::string& f, int x, int y) { return px(f, 160, x, y, 0) > 150 && px(f, 160, x, y, 1) < 80; };
    auto during = frame(r.output_path, 1.5), before = frame(r.output_path, 0.5);
    EXPECT_TRUE(red(during, 80 - 17, 45 - 8)) << "the box's corner area";
    EXPECT_FALSE(red(during, 80 - 24, 45)) << "the box ends at 20 px from the centre";
    EXPECT_FALSE(red(before, 80 - 17, 45 - 8));
}

TEST_F(GlobalMuxFilm, SoundEffectFromTheAtlasAtItsCueEvenOverASilentFilm) {
    auto in = film(dir, "in.mp4", 3);
    auto atlas = dir / "atlas.wav";
    test::write(atlas, media::sfx_atlas().wav);
    const auto& e = media::sfx_atlas().entries.at(0);
    auto r = request(in, "sfx.mp4");
    r.sfx_mix = SfxMix{atlas.string(), {{1.5, e.start, e.length, 1.0}}};
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    EXPECT_NEAR(duration(out, "a:0"), 3.0, 0.1);
    EXPECT_LT(rms(out, 0.2, 1.2), 30);
    EXPECT_GT(rms(out, 1.5, std::min(e.length, 0.3)), 100);
}

TEST_F(GlobalMuxFilm, VoiceoverOverASilentFilmAtItsPlace) {
    auto in = film(dir, "in.mp4", 3);
    auto take = dir / "take.wav";
    make({"-f", "lavfi", "-i", "sine=frequency=600:sample_rate=48000:duration=0.5", take.string()});
    auto r = request(in, "vo.mp4");
    r.voiceover_clips = {{take.string(), 1.5, 0, 0, 1}, {(dir / "missing.wav").string(), 0, 0, 0, 1}};
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    EXPECT_NEAR(duration(out, "a:0"), 3.0, 0.1) << "the silent bed lasts the film";
    EXPECT_LT(rms(out, 0.2, 1.1), 30);
    EXPECT_GT(rms(out, 1.6, 0.3), 1000);
    EXPECT_LT(rms(out, 2.2, 0.7), 30);
}

// The level in dB (RMS) of `f` over [t0, t0 + d) in the band `filter` lets through.
double band_db(const fs::path& f, double t0, double d, const std::string& filter) {
    auto banded = f.parent_path() / fmt::format("band_{}_{}.wav", f.stem().string(), static_cast<int>(t0 * 1000));
    make({"-ss", fmt::format("{}", t0), "-t", fmt::format("{}", d), "-i", f.string(), "-vn", "-af", filter, "-ac", "1", banded.string()});
    return 20 * std::log10(std::max(rms(banded, 0, d), 1e-3));
}

// The recording's own sound (a 200 Hz tone) under a voice take (a 2 kHz tone) laid over
// 3-5.5 s of it: the tone drops by the ducking while the take plays, by at least 10 dB
// when the mix says nothing, and comes back after; at 0 dB it is not ducked.
TEST_F(GlobalMuxFilm, TheRecordingIsDuckedUnderAVoiceTake) {
    auto in = film(dir, "in.mp4", 8, "sine=frequency=200:sample_rate=48000");
    auto take = dir / "take.wav";
    make({"-f", "lavfi", "-i", "sine=frequency=2000:sample_rate=24000:duration=2.5", take.string()});
    const std::string low = "lowpass=f=500,lowpass=f=500,lowpass=f=500", high = "highpass=f=1200,highpass=f=1200,highpass=f=1200";
    struct Case {
        std::optional<double> duck_db;
        double at_least, at_most;
    };
    const Case cases[] = {{std::nullopt, 10, 40}, {18, 15, 40}, {0, -1, 1}};
    for (const auto& c : cases) {
        auto r = request(in, fmt::format("duck_{}.mp4", c.duck_db.value_or(-1)));
        r.voiceover_clips = {{take.string(), 3.0, 0, 0, 1}};
        if (c.duck_db) r.voice_duck_db = *c.duck_db;
        ASSERT_TRUE(mux_global_effects(r));
        const fs::path out = r.output_path;
        const double before = band_db(out, 1.0, 1.5, low), during = band_db(out, 3.5, 1.5, low), after = band_db(out, 6.5, 1.0, low);
        const std::string what = fmt::format("duck {}: before {:.1f} dB, during {:.1f} dB, after {:.1f} dB",
                                             c.duck_db.value_or(-1), before, during, after);
        EXPECT_GE(before - during, c.at_least) << what;
        EXPECT_LE(before - during, c.at_most) << what;
        EXPECT_NEAR(after, before, 1.0) << what;
        EXPECT_GT(band_db(out, 3.5, 1.5, high), 60) << "the take plays at its own level: " << what;
    }
}

// Music under a film whose own sound has short beeps (0.12 s, one a second, 1-5 s) and
// then someone speaking (syllables of 0.18 s with short gaps, 7-10.5 s): the music stays
// at its level (measured where nothing else sounds) around the beeps, gives way under the
// speech, and comes back after it.
TEST_F(GlobalMuxFilm, TheMusicGivesWayToSpeechNotToShortBeeps) {
    // Each beep and syllable rises and falls smoothly (a hard edge would splash into the
    // music's band).
    const std::string beeps = "between(t,1,5.2)*lt(mod(t,1),0.12)*pow(sin(PI*mod(t,1)/0.12),2)";
    const std::string syllables = "between(t,7,10.5)*lt(mod(t-7,0.25),0.18)*pow(sin(PI*mod(t-7,0.25)/0.18),2)";
    auto in = film(dir, "in.mp4", 12,
                   fmt::format("aevalsrc='0.5*sin(2*PI*1000*t)*{}+0.3*(sin(2*PI*600*t)+sin(2*PI*1200*t))*{}':s=48000:d=12", beeps,
                               syllables));
    auto music = dir / "music.wav";
    make({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=4", music.string()});
    auto r = request(in, "ducked.mp4");
    r.bgm_path = music.string();
    r.bgm_volume = 0.5;
    r.bgm_fade_in = 0.5;
    r.bgm_fade_out = 0.5;
    r.bgm_duck = true;
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    const std::string low = "lowpass=f=300,lowpass=f=300,lowpass=f=300,lowpass=f=300";
    const double before = band_db(out, 5.6, 1.0, low);  // the music alone
    auto plain = request(in, "plain.mp4");
    plain.bgm_path = r.bgm_path;
    plain.bgm_volume = r.bgm_volume;
    plain.bgm_fade_in = r.bgm_fade_in;
    plain.bgm_fade_out = r.bgm_fade_out;
    plain.bgm_duck = false;
    ASSERT_TRUE(mux_global_effects(plain));
    EXPECT_NEAR(before, band_db(plain.output_path, 5.6, 1.0, low), 0.5) << "the music where nothing else sounds, against no ducking";
    struct Window {
        const char* what;
        double at, length, least, most;  // how far under the level before (dB)
    } windows[] = {
        {"after the first beep", 1.15, 0.8, -1.5, 1.5},
        {"among the beeps", 2.15, 2.8, -1.5, 1.5},
        {"while someone speaks", 7.6, 2.6, 6, 20},
        {"after the speech", 11.1, 0.4, -1.5, 1.5},
    };
    for (const auto& w : windows) {
        const double under = before - band_db(out, w.at, w.length, low);
        EXPECT_GE(under, w.least) << w.what << ": " << under << " dB under the music's level";
        EXPECT_LE(under, w.most) << w.what << ": " << under << " dB under the music's level";
    }
}

TEST_F(GlobalMuxFilm, MeasuredLoudnessMeetsTheTargetOnDynamicSound) {
    // A quiet tone with two loud bursts and fades at both ends.
    auto in = film(dir, "in.mp4", 8,
                   "aevalsrc='0.02*sin(2*PI*300*t)+0.9*sin(2*PI*500*t)*(between(t,2,2.6)+between(t,5,5.4))':s=48000:d=8");
    auto r = request(in, "loud.mp4");
    r.loudness_norm = true;
    r.audio_fade_in = 2;
    r.audio_fade_out = 2;
    ASSERT_TRUE(mux_global_effects(r));
    const fs::path out = r.output_path;
    EXPECT_NEAR(integrated_loudness(out), -14.0, 1.0);
    EXPECT_NEAR(duration(out), 8.0, 0.11);
    const double mid = rms(out, 3.5, 1.0);
    EXPECT_LT(20 * std::log10(rms(out, 0, 0.5) / mid), -6);
    EXPECT_LT(20 * std::log10(rms(out, 7.5, 0.5) / mid), -6);
}

TEST_F(GlobalMuxFilm, FailuresLeaveNothingAtTheChosenName) {
    auto in = film(dir, "in.mp4", 2, "sine=frequency=300:sample_rate=48000");
    auto bad = dir / "music.mp3";
    test::write(bad, "this is not music");
    auto r = request(in, "out.mp4");
    r.bgm_path = bad.string();
    EXPECT_FALSE(mux_global_effects(r)) << "music that cannot be decoded fails the pass";
    r.bgm_path = "http://127.0.0.1:9/music.mp3";
    EXPECT_FALSE(mux_global_effects(r)) << "only local files";
    r.bgm_path.reset();
    export_options::AvatarClip head;
    head.path = (dir / "head.mp4").string();
    test::write(head.path, "not a video");
    head.dur = 1;
    head.size = 0.3;
    r.avatars.push_back(head);
    EXPECT_FALSE(mux_global_effects(r)) << "an avatar that cannot be decoded fails the pass";
    std::vector<fs::path> left;
    for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"head.mp4", "in.mp4", "music.mp3"}));
}

}  // namespace
}  // namespace velkaro::global_mux
