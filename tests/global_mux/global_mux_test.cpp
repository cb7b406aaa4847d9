// The global effects pass: its sound stages, the re-encode decision, a refusal of what
// it cannot apply, and one real pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "export/test_media.h"
#include "global_mux/global_mux.h"
#include "global_mux/speech_duck.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"

namespace velkaro::global_mux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace exporting::testing;  // FFmpeg, fresh folders, caption items

// FFmpeg run on `args` within a minute: true when it succeeded.
bool ffmpeg_made(std::vector<std::string> args) {
    platform::WaitOptions o;
    o.timeout = 60s;
    auto made = platform::run_to_completion(platform::Command(ffmpeg(), std::move(args)), o);
    return made && made->status.success();
}

TEST(GlobalMuxStages, GainFadesAndLoudness) {
    struct Case {
        const char* name;
        double vol;
        std::vector<std::tuple<double, double, double>> ranges;
        std::vector<std::pair<double, double>> cards;
        double fin, fout;
        std::optional<double> duration;
        bool loud;
        std::vector<std::string> expected;
        std::string label;
    } cases[] = {
        {"nothing", 1.0, {}, {}, 0.01, 0.01, 60.0, false, {}, "0:a:0"},
        {"fades then loudness", 1.0, {}, {}, 3, 3, 4.0, true,
         {"[0:a:0]afade=t=in:st=0:d=2.00:curve=qsin,afade=t=out:st=2.000:d=2.00:curve=qsin[af0]",
          "[af0]loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000,aformat=channel_layouts=mono|stereo[an1]"},
         "[an1]"},
        {"fade-out only", 1.0, {}, {}, 0, 5, 60.0, false, {"[0:a:0]afade=t=out:st=55.000:d=5.00:curve=qsin[af0]"}, "[af0]"},
        {"unknown length keeps the fade-in", 1.0, {}, {}, 2, 2, std::nullopt, false, {"[0:a:0]afade=t=in:st=0:d=2.00:curve=qsin[af0]"}, "[af0]"},
        {"gain outside cards", 1.5, {{2, 4, 0.5}, {5, 5, 2}}, {{1, 2}, {3, 3}}, 0, 0, 60.0, false,
         {"[0:a:0]volume=1.500:enable='not(between(t,1.000,2.000))',volume=0.500:enable='between(t,2.000,4.000)*not(between(t,1.000,2.000))'[ag0]"},
         "[ag0]"},
        {"gain then loudness", 3.0, {}, {}, 0, 0, 60.0, true,
         {"[0:a:0]volume=2.000[ag0]", "[ag0]loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000,aformat=channel_layouts=mono|stereo[an1]"}, "[an1]"},
    };
    for (const auto& c : cases) {
        AudioStageState st;
        add_gain_stage(st, c.vol, c.ranges, c.cards, true);
        add_fade_stage(st, c.fin, c.fout, true, c.duration);
        add_loudness_stage(st, c.loud, true);
        EXPECT_EQ(st.statements, c.expected) << c.name;
        EXPECT_EQ(st.audio_label, c.label) << c.name;
    }
    AudioStageState music;
    add_gain_stage(music, 1.5, {}, {}, true);
    add_music_stage(music, 1, 0.3, 2, 3, 2, 60);
    ASSERT_EQ(music.statements.size(), 2u);
    EXPECT_EQ(music.statements[1],
              "[ag0]aformat=sample_rates=48000:channel_layouts=stereo[aorig];[1:a:0]volume=0.30,afade=t=in:d=2.0,"
              "afade=t=out:st=57.0:d=3.0,aformat=sample_rates=48000:channel_layouts=stereo[abgm0];[2:a:0]aresample=48000,"
              "pan=stereo|c0=c0|c1=c0,aformat=sample_rates=48000:channel_layouts=stereo[aduck];[abgm0][aduck]amultiply[abgm];"
              "[aorig][abgm]amix=inputs=2:duration=first:normalize=0[a1]");
    AudioStageState plain;
    add_music_stage(plain, 1, 0.3, 2, 3, std::nullopt, 2);
    EXPECT_EQ(plain.statements[0].substr(0, 60), "[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo[aor");
    EXPECT_NE(plain.statements[0].find("afade=t=out:st=0.0:d=3.0"), std::string::npos);
    EXPECT_EQ(plain.audio_label, "[a0]");

    AudioStageState silent;
    add_gain_stage(silent, 2, {}, {}, false);
    add_fade_stage(silent, 2, 2, false, 10.0);
    add_loudness_stage(silent, true, false);
    EXPECT_TRUE(silent.statements.empty());
}

TEST(GlobalMuxPass, ReencodeDecisionAndMissingMusic) {
    GlobalEffectsRequest r;
    EXPECT_FALSE(reencodes_picture(r));
    // The outro is joined after the pass and stickers are drawn in the frame loop: neither
    // is drawn here.
    r.outro_type = "graphic";
    r.user_stickers = std::vector<export_options::StickerExportConfig>(1);
    EXPECT_FALSE(reencodes_picture(r));
    r.brand_badge = true;
    EXPECT_TRUE(reencodes_picture(r));
    GlobalEffectsRequest music;
    music.bgm_path = "/nowhere/m.mp3";
    auto refused = mux_global_effects(music);
    EXPECT_FALSE(refused);
    EXPECT_EQ(mux_encoder_args("h264_mf"), (std::vector<std::string>{"-c:v", "libx264", "-preset", "fast", "-crf", "21", "-colorspace",
                                                                      "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}));
}

// Music under a film that has an outro to come: the pass mixes the sound alone and lays it
// beside the film's own picture, copied packet for packet.
TEST(GlobalMuxPass, MusicUnderAFilmWithAnOutroKeepsItsPictureBitForBit) {
    auto dir = fresh_dir("global_mux_copy");
    auto in = dir / "in.mp4", out = dir / "out.mp4", tune = dir / "tune.m4a";
    ASSERT_TRUE(ffmpeg_made({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=4", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:d=4", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest", in.string()}));
    ASSERT_TRUE(ffmpeg_made({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:d=2", "-c:a", "aac",
                             tune.string()}));
    GlobalEffectsRequest r;
    r.ffmpeg_path = ffmpeg();
    r.input_path = in.string();
    r.output_path = out.string();
    r.bgm_path = tune.string();
    r.bgm_volume = 1.0;
    r.bgm_fade_in = r.bgm_fade_out = 0.1;
    r.bgm_duck = false;
    r.loudness_norm = false;
    r.outro_type = "graphic";
    ASSERT_TRUE(mux_global_effects(r));
    const auto before = picture_packet_hashes(in), after = picture_packet_hashes(out);
    ASSERT_EQ(before.size(), 120u);
    EXPECT_EQ(after, before) << "the picture is copied, not encoded again";
    // The sound is the pass's: the music mixed in, as long as the picture.
    EXPECT_GT(rms(out, 0.5, 1.0), 1.2 * rms(in, 0.5, 1.0));
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), out.string()), "v:0"), A = media_io::stream_duration(media_io::media_facts(ffmpeg(), out.string()), "a:0");
    ASSERT_TRUE(V && A);
    EXPECT_NEAR(*A, *V, 1.0 / 30);
    fs::remove_all(dir);
}

TEST(GlobalMuxPass, HalvedVolumeOnARealFilm) {
    auto dir = fresh_dir("global_mux");
    auto in = dir / "in.mp4", out = dir / "out.mp4";
    ASSERT_TRUE(ffmpeg_made({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x90:r=30:d=2", "-f", "lavfi", "-i",
                             "aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=48000:d=2", "-c:v", "libx264", "-preset", "ultrafast",
                             "-c:a", "aac", "-shortest", in.string()}));
    GlobalEffectsRequest r;
    r.ffmpeg_path = ffmpeg();
    r.input_path = in.string();
    r.output_path = out.string();
    r.loudness_norm = false;
    r.original_volume = 0.5;
    ASSERT_TRUE(mux_global_effects(r));
    EXPECT_NEAR(exporting::testing::rms(out, 0, 0.6) / exporting::testing::rms(in, 0, 0.6), 0.5, 0.03);
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), out.string()), "v:0");
    ASSERT_TRUE(V);
    EXPECT_NEAR(*V, 2.0, 0.05);

    // Music under the film: the pass reads it and the film keeps its length.
    auto tune = dir / "tune.m4a";
    ASSERT_TRUE(ffmpeg_made({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=880:d=0.7", "-c:a", "aac", tune.string()}));
    r.output_path = (dir / "nowhere.mp4").string();
    r.bgm_path = (dir / "missing.m4a").string();
    auto no_music = mux_global_effects(r);
    ASSERT_FALSE(no_music) << "music that is not a local file";
    EXPECT_NE(no_music.error().message.find("background music"), std::string::npos);
    auto with_music = dir / "music.mp4";
    r.output_path = with_music.string();
    r.original_volume = 1.0;
    r.bgm_path = tune.string();
    r.bgm_volume = 4.0;
    r.bgm_fade_in = 0.1;
    r.bgm_fade_out = 0.1;
    r.bgm_duck = false;
    ASSERT_TRUE(mux_global_effects(r));
    auto V2 = media_io::stream_duration(media_io::media_facts(ffmpeg(), with_music.string()), "v:0");
    ASSERT_TRUE(V2);
    EXPECT_NEAR(*V2, 2.0, 0.05);
    fs::remove_all(dir);
}

// The sound finished alone for a copied picture: the cards hand it over lossless, and
// the film can carry only what the pass encodes, also when no sound stage changes it.
TEST(GlobalMuxPass, TheSoundFinishedAloneIsAacForEveryRequest) {
    auto dir = fresh_dir("global_mux_sound");
    auto in = dir / "cards_sound.flac";
    ASSERT_TRUE(ffmpeg_made({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=48000:d=2",
                             "-c:a", "flac", in.string()}));
    struct Case {
        const char* name;
        double volume;
        bool loudness;
    } cases[] = {{"no sound stage", 1.0, false}, {"a gain", 0.5, false}, {"loudness", 1.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalEffectsRequest r;
        r.ffmpeg_path = ffmpeg();
        r.input_path = in.string();
        r.output_path = (dir / "film_sound.m4a").string();
        r.loudness_norm = c.loudness;
        r.original_volume = c.volume;
        ASSERT_TRUE(mix_film_sound(r, 2.0));
        platform::WaitOptions o;
        o.timeout = 30s;
        auto probed = platform::run_to_completion(
            platform::Command(media_io::ffprobe_path_for(ffmpeg()), {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                          r.output_path}),
            o);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->stdout_text().substr(0, 3), "aac");
        auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), r.output_path), "a:0");
        ASSERT_TRUE(A);
        EXPECT_NEAR(*A, 2.0, 0.05);
    }
    fs::remove_all(dir);
}

TEST(GlobalMuxPass, GradientStopExpressions) {
    EXPECT_EQ(gradient_stop_expr({0, 1}, {255, 0}), "255.0+(0.0-255.0)*clip((ld(0)-0.0000)/(1.0000),0,1)");
    EXPECT_EQ(gradient_stop_expr({0, 0.5, 0.5}, {0, 128, 255}),
              "if(lt(ld(0),0.5000),0.0+(128.0-0.0)*clip((ld(0)-0.0000)/(0.5000),0,1),"
              "128.0+(255.0-128.0)*clip((ld(0)-0.5000)/(0.0010),0,1))");
}

// Gradient-filled captions on a real film: red at the left end of the letters, blue at
// the right, in the image form (opaque) and the expression form (half opacity); an item
// with a single alpha is plain text in its own colour; two items starting together keep
// their own places.
TEST(GlobalMuxPass, GradientCaptionsOnARealFilm) {
    auto dir = fresh_dir("global_mux_grad");
    auto in = dir / "in.mp4";
    ASSERT_TRUE(ffmpeg_made({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=640x360:r=25:d=2", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p", in.string()}));
    auto item = [](double y, double opacity, std::vector<double> alphas) {
        auto t = caption_item(0, 2, "HHHHHH", 120, "#00ff00", 0.5, y);
        t.opacity = opacity;
        t.grad = export_options::TextBgExport{{"#ff0000", "#0000ff"}, alphas, {}, 0, 0, 600, 150};
        return t;
    };
    GlobalEffectsRequest r;
    r.ffmpeg_path = ffmpeg();
    r.input_path = in.string();
    r.output_path = (dir / "out.mp4").string();
    r.loudness_norm = false;
    r.user_texts = std::vector{item(0.2, 1.0, {1, 1}), item(0.5, 0.5, {1, 1}), item(0.8, 1.0, {1})};
    auto done = mux_global_effects(r);
    ASSERT_TRUE(done) << done.error().message;
    const std::string px = exporting::testing::frame(r.output_path, 1);
    ASSERT_EQ(px.size(), 640u * 360 * 3);
    // Per band of rows and third of the width: how many pixels are mostly red, blue, green.
    auto count = [&](int y0, int y1, int x0, int x1, int channel) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(&px[(std::size_t(y) * 640 + x) * 3]);
                const int c = p[channel], o1 = p[(channel + 1) % 3], o2 = p[(channel + 2) % 3];
                n += c > 60 && c > 2 * o1 + 20 && c > 2 * o2 + 20;
            }
        return n;
    };
    struct Band {
        const char* name;
        int y0, y1;
    } bands[] = {{"opaque gradient", 40, 104}, {"half-opaque gradient", 148, 212}};
    for (const auto& b : bands) {
        EXPECT_GT(count(b.y0, b.y1, 0, 213, 0), 50) << b.name << ": red on the left";
        EXPECT_LT(count(b.y0, b.y1, 0, 213, 2), 10) << b.name;
        EXPECT_GT(count(b.y0, b.y1, 427, 640, 2), 50) << b.name << ": blue on the right";
        EXPECT_LT(count(b.y0, b.y1, 427, 640, 0), 10) << b.name;
    }
    EXPECT_GT(count(256, 320, 0, 640, 1), 100) << "a single alpha: plain text in its colour";
    fs::remove_all(dir);
}

TEST(GlobalMuxPass, AvatarStatements) {
    auto clip = [](double t, double dur) {
        export_options::AvatarClip c;
        c.path = "x";
        c.t_start = t;
        c.dur = dur;
        c.x = 0.1;
        c.y = 0.2;
        c.size = 1;
        c.radius = 0;
        return c;
    };
    struct Case {
        const char* name;
        std::vector<export_options::AvatarClip> clips;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"short clip: 0.1 s fades, plain, size held at 0.8", {clip(1, 0.3)},
         {"[3:v]setpts=PTS-STARTPTS+1.000/TB,format=yuva420p,fade=t=in:st=1.000:d=0.100:alpha=1,fade=t=out:st=1.200:d=0.100:alpha=1[dhp0]",
          "[dhp0][v]scale2ref=w=iw*0.8000:h=ow/mdar[dhs0][dhb0]",
          "[dhb0][dhs0]overlay=x=W*0.1000:y=H*0.2000:eof_action=pass:enable='between(t,1.000,1.300)'[dhv0]"},
         {"geq", "crop", "tpad"}},
        {"back to back: no dip between", {clip(0, 3), clip(3.05, 3)},
         {"fade=t=in:st=0.000:d=0.250:alpha=1[dhp0]", "[4:v]setpts=PTS-STARTPTS+3.050/TB,format=yuva420p,fade=t=out:st=5.800:d=0.250:alpha=1[dhp1]",
          "[dhp1][dhv0]scale2ref"},
         {}},
        {"0.07 s apart: both fades", {clip(0, 3), clip(3.07, 3)},
         {"fade=t=out:st=2.750:d=0.250:alpha=1[dhp0]", "fade=t=in:st=3.070:d=0.250:alpha=1"}, {}},
    };
    for (const auto& c : cases) {
        PictureStageState st;
        st.video_label = "v";
        add_avatar_stage(st, c.clips, 3);
        std::string all;
        for (const auto& s : st.statements) all += s + "\n";
        for (const auto& h : c.has) EXPECT_NE(all.find(h), std::string::npos) << c.name << ": " << h << "\n" << all;
        for (const auto& l : c.lacks) EXPECT_EQ(all.find(l), std::string::npos) << c.name << ": " << l;
    }
    auto shaped = clip(0, 2);
    shaped.aspect = 1;
    shaped.radius = 0.5;
    shaped.hold_pad = 900;
    shaped.border_w_frac = 0.05;
    shaped.border_c1 = "#ff0000";
    shaped.border_c2 = "bad";
    PictureStageState st;
    add_avatar_stage(st, {shaped}, 1);
    const std::string all = st.statements[0] + st.statements[2];
    EXPECT_NE(all.find("crop=w='(if(gt(a,1.0000),ih*1.0000,iw))/1.0000':h='(if(gt(a,1.0000),ih,iw/1.0000))/1.0000'"), std::string::npos) << all;
    EXPECT_NE(all.find("tpad=stop_mode=clone:stop_duration=600.500,"), std::string::npos) << all;
    EXPECT_NE(all.find("r(X,Y)*(1-ld(5))+(255.0+(255.0-255.0)*Y/H)*ld(5)"), std::string::npos) << "one-colour border\n" << all;
    EXPECT_NE(all.find("[dhr0]"), std::string::npos);
}

// An avatar on a real film: a round green clip in the top-left corner, the film around it.
TEST(GlobalMuxPass, RoundAvatarOnARealFilm) {
    auto dir = fresh_dir("global_mux_avatar");
    auto in = dir / "in.mp4", head = dir / "head.mp4";
    for (auto [src, out] : {std::pair{"color=c=black:s=640x360:r=25:d=2", in}, std::pair{"color=c=0x00ff00:s=200x300:r=25:d=3", head}})
        ASSERT_TRUE(ffmpeg_made({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", src, "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", out.string()}));
    GlobalEffectsRequest r;
    r.ffmpeg_path = ffmpeg();
    r.input_path = in.string();
    r.output_path = (dir / "out.mp4").string();
    r.loudness_norm = false;
    export_options::AvatarClip a;
    a.path = head.string();
    a.t_start = 0;
    a.dur = 2;
    a.x = 0.1;
    a.y = 0.1;
    a.size = 0.25;  // 160 px wide: a 160 x 160 circle after the square crop
    a.aspect = 1;
    a.radius = 0.5;
    export_options::AvatarClip missing = a;
    missing.path = (dir / "gone.mp4").string();
    r.avatars = {missing, a};
    auto done = mux_global_effects(r);
    ASSERT_TRUE(done) << done.error().message;
    const std::string frame = exporting::testing::frame(r.output_path, 1);
    ASSERT_EQ(frame.size(), 640u * 360 * 3);
    auto green = [&](int x, int y) { return static_cast<unsigned char>(frame[(std::size_t(y) * 640 + x) * 3 + 1]); };
    EXPECT_GT(green(64 + 80, 36 + 80), 200) << "the clip's centre";
    EXPECT_LT(green(64 + 4, 36 + 4), 40) << "outside the circle, in the box's corner";
    EXPECT_LT(green(64 + 200, 36 + 80), 40) << "right of the clip";
    fs::remove_all(dir);
}

}  // namespace
// What reads as speech in a level series of 20 ms windows: sustained sound with short
// gaps, not a lone short sound.
TEST(MusicDuck, SpeechLikeStretchesAndTheMusicsGain) {
    const auto series = [](std::initializer_list<std::tuple<double, double>> loud, double seconds) {
        std::vector<float> v(static_cast<std::size_t>(std::lround(seconds / 0.02)), 0.0f);
        for (const auto& [a, b] : loud)
            for (auto i = static_cast<std::size_t>(std::lround(a / 0.02)); i < static_cast<std::size_t>(std::lround(b / 0.02)) && i < v.size(); ++i)
                v[i] = 0.2f;
        return v;
    };
    struct Case {
        const char* what;
        std::vector<float> levels;
        Spans want;
    } cases[] = {
        {"a short beep", series({{1.0, 1.12}}, 3), {}},
        {"beeps a second apart", series({{1.0, 1.12}, {2.0, 2.12}, {3.0, 3.12}}, 4), {}},
        {"syllables with short gaps", series({{1.0, 1.18}, {1.25, 1.43}, {1.5, 1.68}, {1.9, 2.1}}, 3), {{1.0, 2.1}}},
        {"a word alone", series({{1.0, 1.6}}, 3), {{1.0, 1.6}}},
        {"two phrases apart", series({{0.0, 0.8}, {2.0, 2.7}}, 3), {{0.0, 0.8}, {2.0, 2.7}}},
        {"quiet", std::vector<float>(100, 0.01f), {}},
    };
    for (const auto& c : cases) {
        const auto got = speech_like_spans(c.levels);
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.want[i].first, 1e-6) << c.what;
            EXPECT_NEAR(got[i].second, c.want[i].second, 1e-6) << c.what;
        }
    }
    // The gain: 1, ramping down over 0.12 s to 0.35 under the span, up again over 0.5 s.
    const auto g = duck_gain({{1.0, 2.0}}, 3.0, 100);
    ASSERT_EQ(g.size(), 300u);
    for (const auto& [at, want] : std::vector<std::pair<std::size_t, double>>{{50, 1}, {94, 0.675}, {100, 0.35}, {150, 0.35}, {200, 0.35}, {225, 0.675}, {260, 1}})
        EXPECT_NEAR(g[at], want, 0.01) << "at " << at / 100.0 << " s";
}

}  // namespace velkaro::global_mux
