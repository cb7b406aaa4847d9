// The editor preview's tracks on real FFmpeg: the picture-only copy holds the very frames
// of its source and is made once per state of the file; the sound pieces join without a
// gap into the recording's own sound; the answers without sound, without picture or
// without a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>

#include "media/preview_tracks.h"
#include "media/proxy.h"
#include "media_fixture.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace velkaro::media {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PreviewTracksRules, TheSegmentListJoinsItsPiecesEndToStart) {
    const fs::path dir = "/cache/0123456789abcdef.sound";
    struct Case {
        std::string csv;
        std::vector<SoundPiece> pieces;  // empty: refused
        const char* what;
    } table[] = {
        {"00000.flac,0.000000,10.005333\n00001.flac,10.005333,20.010667\n00002.flac,20.010667,24.500000\n",
         {{(dir / "00000.flac").string(), 0, 10.005333}, {(dir / "00001.flac").string(), 10.005333, 20.010667},
          {(dir / "00002.flac").string(), 20.010667, 24.5}},
         "three pieces"},
        // The muxer's end of a piece may differ from the next one's start by a rounding:
        // the next start wins, so nothing lies between them.
        {"00000.flac,0.000000,10.000021\r\n00001.flac,9.999979,12.000000\r\n",
         {{(dir / "00000.flac").string(), 0, 9.999979}, {(dir / "00001.flac").string(), 9.999979, 12}},
         "a rounding between pieces, Windows line ends"},
        {"00000.flac,0.000000,3.000000\n", {{(dir / "00000.flac").string(), 0, 3}}, "one short piece"},
        // A sound a few samples past a piece's mark ends in a piece of no length.
        {"00000.flac,0.000000,10.005333\n00001.flac,10.005333,20.015604\n00002.flac,20.015604,20.015604\n",
         {{(dir / "00000.flac").string(), 0, 10.005333}, {(dir / "00001.flac").string(), 10.005333, 20.015604}},
         "an empty last piece"},
        {"00000.flac,0.000000,0.000000\n", {}, "only an empty piece"},
        {"", {}, "empty"},
        {"00000.flac,0.0\n", {}, "a field missing"},
        {"00000.flac,0.000000,x\n", {}, "not a number"},
        {"00000.flac,5.000000,10.000000\n00001.flac,2.000000,12.000000\n", {}, "out of order"},
        {"../x.flac,0.000000,10.000000\n", {}, "a name outside its folder"},
    };
    for (const auto& c : table) {
        auto got = parse_segment_list(c.csv, dir);
        if (c.pieces.empty()) {
            EXPECT_FALSE(got) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what << ": " << got.error().message;
        ASSERT_EQ(got->size(), c.pieces.size()) << c.what;
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].path, c.pieces[i].path) << c.what;
            EXPECT_DOUBLE_EQ((*got)[i].start, c.pieces[i].start) << c.what;
            EXPECT_DOUBLE_EQ((*got)[i].end, c.pieces[i].end) << c.what;
        }
    }
    for (const char* good : {"0123456789abcdef.sound", "0123456789abcdef.4242.soundpart"}) EXPECT_TRUE(is_preview_sound_dir_name(good));
    for (const char* bad : {"0123456789abcdef.mp4", "0123456789ABCDEF.sound", "0123456789abcdef.x.soundpart", "sound"})
        EXPECT_FALSE(is_preview_sound_dir_name(bad)) << bad;
    for (const char* good : {"00000.flac", "00123.flac"}) EXPECT_TRUE(is_preview_piece_name(good));
    for (const char* bad : {"pieces.csv", "0000.flac", "00000.flac.part", "../0000.flac"}) EXPECT_FALSE(is_preview_piece_name(bad)) << bad;
}

struct PreviewTracksTest : test::MediaTest {
    fs::path cache;
    void SetUp() override {
        test::MediaTest::SetUp();
        cache = dir / "cache";
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }

    platform::ProcessOutput run_long(const std::string& program, std::vector<std::string> args, std::chrono::seconds limit = 120s) {
        platform::Command c{program, std::move(args)};
        platform::WaitOptions w;
        w.timeout = limit;
        auto out = platform::run_to_completion(c, w);
        EXPECT_TRUE(out && out->status.success() && !out->timed_out) << (out ? out->stderr_text() : out.error().message);
        return out ? *out : platform::ProcessOutput{};
    }

    // A recording of a desktop that changes little: a still window, a small box moving
    // slowly, key frames far apart, a fraction of a megabit a second; and a short beep
    // every second at 44.1 kHz stereo (so that the pieces are resampled), or no sound.
    fs::path make_recording(const std::string& name, int seconds, bool sound = true, const std::string& size = "640x360",
                            const std::string& preset = "veryfast", double sound_lead = 0) {
        const auto video = dir / name;
        std::vector<std::string> a{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   fmt::format("color=c=0x2e3f52:s={}:r=30:d={}", size, seconds)};
        if (sound && sound_lead > 0) a.insert(a.end(), {"-itsoffset", fmt::format("{:.3f}", sound_lead)});
        if (sound)
            a.insert(a.end(), {"-f", "lavfi", "-i",
                               fmt::format("aevalsrc='0.6*sin(2*PI*880*t)*lt(mod(t,1),0.1)|0.4*sin(2*PI*660*t)*lt(mod(t,1),0.1)':s=44100:d={}",
                                           seconds)});
        a.insert(a.end(), {"-vf", "drawbox=x=40:y=30:w=iw/2:h=ih/2:color=0xf4f4f4:t=fill,drawbox=x='60+t*3':y=200:w=12:h=18:color=black:t=fill",
                           "-c:v", "libx264", "-preset", preset, "-crf", "23", "-g", "250", "-pix_fmt", "yuv420p"});
        if (sound) a.insert(a.end(), {"-c:a", "aac", "-b:a", "96k"});
        a.push_back(video.string());
        run_long(ffmpeg, a, 900s);
        return video;
    }

    std::vector<std::string> frame_hashes(const fs::path& file) {
        auto out = run_long(ffmpeg, {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"});
        std::vector<std::string> hashes;
        std::istringstream in(out.stdout_text());
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            hashes.push_back(line.substr(line.rfind(',') + 1));
        }
        return hashes;
    }

    int stream_count(const fs::path& file, const char* kind) {
        auto out = run_long(media_io::ffprobe_path_for(ffmpeg),
                            {"-v", "error", "-select_streams", kind, "-show_entries", "stream=index", "-of", "csv=p=0", file.string()});
        int n = 0;
        std::istringstream in(out.stdout_text());
        for (std::string line; std::getline(in, line);) n += !line.empty();
        return n;
    }

    // Decoded 16-bit samples of `input` (extra arguments before it), at 48 kHz.
    std::vector<std::int16_t> samples(std::vector<std::string> before, const std::string& input, int channels) {
        std::vector<std::string> a{"-v", "error"};
        a.insert(a.end(), before.begin(), before.end());
        a.insert(a.end(), {"-i", input, "-vn", "-ar", "48000", "-ac", std::to_string(channels), "-f", "s16le", "-"});
        auto out = run_long(ffmpeg, a);
        std::vector<std::int16_t> s(out.stdout_bytes.size() / 2);
        std::memcpy(s.data(), out.stdout_bytes.data(), s.size() * 2);
        return s;
    }
};

TEST_F(PreviewTracksTest, ThePictureCopyHoldsTheSameFramesWithoutSoundAndIsMadeOnce) {
    const auto src = make_recording("desk.mp4", 25);
    ASSERT_EQ(stream_count(src, "a"), 1);
    test::LogCapture log("proxy");
    auto tracks = preview_tracks(src.string(), src.string());
    ASSERT_TRUE(tracks) << tracks.error().message;
    ASSERT_TRUE(tracks->picture);
    const fs::path copy = *tracks->picture;
    EXPECT_EQ(copy.parent_path(), speed_cache_dir());
    EXPECT_EQ(stream_count(copy, "a"), 0);
    EXPECT_EQ(stream_count(copy, "v"), 1);
    const auto want = frame_hashes(src);
    ASSERT_EQ(want.size(), 750u);
    EXPECT_EQ(frame_hashes(copy), want);
    EXPECT_EQ(log.count("[Proxy] preview picture"), 1) << "one build, logged";

    // Asked again: the same copy, not made again.
    const auto made = fs::last_write_time(copy);
    std::this_thread::sleep_for(20ms);
    auto again = preview_tracks(src.string(), src.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->picture, tracks->picture);
    EXPECT_EQ(fs::last_write_time(copy), made);
    EXPECT_EQ(log.count("[Proxy] preview picture"), 1);

    // The recording changed on disk: a new copy of what it holds now.
    fs::last_write_time(src, fs::last_write_time(src) + 5s);
    auto changed = preview_tracks(src.string(), src.string());
    ASSERT_TRUE(changed);
    ASSERT_TRUE(changed->picture);
    EXPECT_NE(*changed->picture, copy.string());
    EXPECT_TRUE(fs::exists(*changed->picture));
    EXPECT_EQ(log.count("[Proxy] preview picture"), 2);
    // Nothing half-written is left beside them.
    for (const auto& e : fs::directory_iterator(speed_cache_dir()))
        EXPECT_FALSE(e.path().filename().string().find("part") != std::string::npos) << e.path();
}

TEST_F(PreviewTracksTest, TheSoundPiecesJoinIntoTheRecordingsSound) {
    const auto src = make_recording("beeps.mp4", 25);
    test::LogCapture log("proxy");
    auto tracks = preview_tracks(src.string(), src.string());
    ASSERT_TRUE(tracks) << tracks.error().message;
    ASSERT_TRUE(tracks->sound);
    const auto& sound = *tracks->sound;
    EXPECT_EQ(sound.rate, 48000);
    EXPECT_EQ(sound.channels, 2);
    ASSERT_EQ(sound.pieces.size(), 3u);
    EXPECT_EQ(sound.pieces.front().start, 0.0);
    for (std::size_t i = 0; i + 1 < sound.pieces.size(); ++i) {
        EXPECT_EQ(sound.pieces[i].end, sound.pieces[i + 1].start) << "piece " << i;
        EXPECT_NEAR(sound.pieces[i].end - sound.pieces[i].start, 10.0, 0.2) << "piece " << i;
    }
    EXPECT_EQ(sound.duration, sound.pieces.back().end);
    EXPECT_NEAR(sound.duration, stream_duration(src, "a:0"), 1.0 / 30) << "the whole sound, within a frame";
    for (const auto& p : sound.pieces) {
        EXPECT_EQ(fs::path(p.path).extension(), ".flac");
        EXPECT_EQ(stream_count(p.path, "v"), 0);
    }
    EXPECT_EQ(log.count("[Proxy] preview sound"), 1);

    // Played one after another they are the recording's sound, sample for sample.
    std::string list;
    for (const auto& p : sound.pieces) list += "file '" + p.path + "'\n";
    test::write(dir / "pieces.txt", list);
    const auto joined = samples({"-f", "concat", "-safe", "0"}, (dir / "pieces.txt").string(), 2);
    const auto whole = samples({}, src.string(), 2);
    ASSERT_GT(whole.size(), 2u * 48000 * 24);
    EXPECT_NEAR(static_cast<double>(joined.size()), static_cast<double>(whole.size()), 2.0 * 48000 / 30);
    const std::size_t n = std::min(joined.size(), whole.size());
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(joined[i] - whole[i]) > worst) {
            worst = std::abs(joined[i] - whole[i]);
            worst_at = i;
        }
    EXPECT_LE(worst, 1) << "at sample " << worst_at / 2 << " (" << worst_at / 2 / 48000.0 << " s)";

    // Each piece's own length is what the reply says it spans.
    for (const auto& p : sound.pieces)
        EXPECT_NEAR(stream_duration(p.path, "a:0"), p.end - p.start, 0.002) << p.path;

    // Asked again: the same pieces, not made again.
    auto again = preview_tracks(src.string(), src.string());
    ASSERT_TRUE(again && again->sound);
    EXPECT_EQ(again->sound->to_json(), sound.to_json());
    EXPECT_EQ(log.count("[Proxy] preview sound"), 1);
}

// A recording's sound often starts a little after its first frame: the pieces are on the
// picture's clock (silence first, each beep where the picture has it), and the copy's
// picture starts where the recording's does.
TEST_F(PreviewTracksTest, TheSoundIsOnThePicturesClock) {
    const auto src = make_recording("late.mp4", 12, true, "640x360", "veryfast", 0.4);
    const auto starts = [&](const fs::path& f, const char* kind) {
        auto out = run_long(media_io::ffprobe_path_for(ffmpeg),
                            {"-v", "error", "-select_streams", kind, "-show_entries", "stream=start_time", "-of", "csv=p=0", f.string()});
        return std::atof(out.stdout_text().c_str());
    };
    ASSERT_NEAR(starts(src, "a:0") - starts(src, "v:0"), 0.4, 0.03) << "the material has a late sound";
    auto tracks = preview_tracks(src.string(), src.string());
    ASSERT_TRUE(tracks && tracks->sound && tracks->picture) << (tracks ? "" : tracks.error().message);
    EXPECT_NEAR(starts(*tracks->picture, "v:0"), starts(src, "v:0"), 0.001);
    std::string list;
    for (const auto& p : tracks->sound->pieces) list += "file '" + p.path + "'\n";
    test::write(dir / "pieces.txt", list);
    const auto joined = dir / "joined.wav";
    ff({"-f", "concat", "-safe", "0", "-i", (dir / "pieces.txt").string(), joined.string()});
    const auto onsets = beep_onsets(joined);
    ASSERT_GE(onsets.size(), 10u);
    // The first beep's onset is heard up to one AAC frame (23 ms) early: the encoder's
    // priming samples before it ring with it, in the recording as in its pieces.
    for (std::size_t k = 0; k < onsets.size(); ++k)
        EXPECT_NEAR(onsets[k], 0.4 + static_cast<double>(k), k == 0 ? 0.025 : 0.015) << "beep " << k;
    EXPECT_NEAR(tracks->sound->duration, 12.4, 1.0 / 30);
}

// Two asks at once (the editor opening, its preview path changing) share one build.
TEST_F(PreviewTracksTest, ASecondAskWaitsForTheFirstBuild) {
    const auto src = make_recording("twice.mp4", 12);
    test::LogCapture log("proxy");
    auto first = std::async(std::launch::async, [&] { return preview_tracks(src.string(), src.string()); });
    auto second = std::async(std::launch::async, [&] { return preview_tracks(src.string(), src.string()); });
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->to_json(), b->to_json());
    EXPECT_EQ(log.count("[Proxy] preview picture"), 1);
    EXPECT_EQ(log.count("[Proxy] preview sound"), 1);
}

TEST_F(PreviewTracksTest, NoSoundNoPictureAndNoFileAreAnswered) {
    const auto silent = make_recording("silent.mp4", 3, false);
    auto tracks = preview_tracks(silent.string(), silent.string());
    ASSERT_TRUE(tracks) << tracks.error().message;
    EXPECT_EQ(tracks->picture, silent.string()) << "a file without sound is played as it is, not copied";
    EXPECT_FALSE(tracks->sound);
    EXPECT_TRUE(tracks->to_json().at("sound").is_null());

    const auto wav = dir / "voice.wav";
    ff({"-f", "lavfi", "-i", "sine=f=440:d=2", wav.string()});
    const auto missing = dir / "gone.mp4";
    struct Case {
        fs::path video, picture;
        std::string error;
    } table[] = {
        {missing, missing, "The recording cannot be found: " + missing.string()},
        {wav, wav, "The recording has no picture to preview: " + wav.string()},
        {silent, missing, "The preview's file cannot be found: " + missing.string()},
    };
    for (const auto& c : table) {
        auto r = preview_tracks(c.video.string(), c.picture.string());
        ASSERT_FALSE(r) << c.video;
        EXPECT_EQ(r.error().message, c.error);
    }
    // A file of no picture to play: no copy of it, the sound all the same.
    const auto voiced = make_recording("voiced.mp4", 3);
    auto no_picture = preview_tracks(voiced.string(), wav.string());
    ASSERT_TRUE(no_picture) << no_picture.error().message;
    EXPECT_FALSE(no_picture->picture);
    EXPECT_TRUE(no_picture->sound);
}

// The cache sweep takes old sound folders (and half-made ones) with the old copies, and
// leaves young ones.
TEST_F(PreviewTracksTest, TheCacheSweepTakesOldSoundFolders) {
    const auto sc = speed_cache_dir();
    const auto old_dir = sc / "00000000000000aa.sound", young = sc / "00000000000000bb.sound", part = sc / "00000000000000cc.77.soundpart",
               foreign = sc / "keep";
    for (const auto& d : {old_dir, young, part, foreign}) {
        fs::create_directories(d);
        test::write(d / "00000.flac", "x");
    }
    const auto now = fs::file_time_type::clock::now();
    for (const auto& d : {old_dir, part, foreign}) fs::last_write_time(d, now - 73h);
    sweep_speed_cache();
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(fs::exists(young / "00000.flac"));
    EXPECT_TRUE(fs::exists(foreign / "00000.flac"));
}

// An hour-long recording must stay quick: the time of ten minutes of 1080p goes to the
// test's log (not a limit: the machine is shared).
TEST_F(PreviewTracksTest, TenMinutesOf1080pAreTimed) {
    const auto src = make_recording("long.mp4", 600, true, "1920x1080", "ultrafast");
    const auto t0 = std::chrono::steady_clock::now();
    auto tracks = preview_tracks(src.string(), src.string());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(tracks) << tracks.error().message;
    ASSERT_TRUE(tracks->picture && tracks->sound);
    EXPECT_NEAR(static_cast<double>(tracks->sound->pieces.size()), 60, 1);
    std::printf("[ timing ] preview tracks of 10 min of 1080p (%.1f MB): %.1f s\n", fs::file_size(src) / 1e6, took);
    RecordProperty("preview_tracks_10min_1080p_seconds", fmt::format("{:.1f}", took));
}

}  // namespace
}  // namespace velkaro::media
