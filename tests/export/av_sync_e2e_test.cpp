// End to end: sound and picture stay together through every export path. The recording
// has a white flash and a beep at the same instants, and its sound stream starts 0.8 s
// after its first frame, as a real recording's does (the audio device opens after the
// screen grab). The exported film must keep each beep within 40 ms of its flash, measured
// on the picture's clock with the streams' start offsets counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <tuple>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "export/segment/mux.h"
#include "export_harness.h"
#include "export_quality_measure.h"
#include "media/stitch.h"
#include "media_io/media_facts.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "test_media.h"
#include "util/base64.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;
using testing::ExportHarness;

constexpr double kLead = 0.8;
constexpr double kTolerance = 0.040;

// Music of `secs` s well under the beeps, "music.m4a" in `dir`.
fs::path quiet_music(const fs::path& dir, int secs) {
    auto music = dir / "music.m4a";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("sine=frequency=220:sample_rate=48000:duration={}", secs),
         "-af", "volume=0.1", "-c:a", "aac", music.string()});
    return music;
}

// A grey 320x180 recording of `secs` s with a flash and a beep at each mark; its sound
// stream starts `lead` s after the first frame. A small input log beside it.
fs::path make_recording(const fs::path& dir, const std::string& name, double secs, const std::vector<double>& marks,
                        double lead = kLead, const std::string& size = "320x180", int rate = 30) {
    std::string flash, beep;
    for (double m : marks) {
        flash += fmt::format("{}between(t,{:.3f},{:.3f})", flash.empty() ? "" : "+", m, m + 0.03);
        beep += fmt::format("{}between(t,{:.3f},{:.3f})", beep.empty() ? "" : "+", m - lead, m - lead + 0.1);
    }
    auto out = dir / (name + ".mp4");
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c=0x404040:s={}:r={}:d={}", size, rate, secs),
         "-itsoffset", fmt::format("{:.3f}", lead), "-f", "lavfi", "-i",
         fmt::format("aevalsrc='if({},0.8*sin(2*PI*1000*t),0)':s=48000:d={}", beep, secs - lead), "-vf",
         fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='{}'", flash), "-c:v", "libx264", "-preset",
         "ultrafast", "-g", fmt::format("{}", rate), "-pix_fmt", "yuv420p", "-c:a", "aac", out.string()});
    std::ofstream(dir / (name + "_mouse.json"))
        << R"([{"t":0,"x":160,"y":90,"type":"move"},{"t":1000,"x":200,"y":100,"type":"click"},{"t":3000,"x":120,"y":60,"type":"move"}])";
    return out;
}

// A file as the recorder writes it, of `secs` s at `rate` frames a second with a flash and
// a beep at each mark: the picture with B-frames and the sound with the AAC encoder's
// priming, their timestamps made non-negative together, so that the sound's stream starts
// 21 ms before the picture's. A small input log beside it.
fs::path recorder_file(const fs::path& dir, const std::string& name, double secs, const std::vector<double>& marks,
                       const std::string& size = "320x180", int rate = 30, double flash_length = 0.03) {
    std::string flash, beep;
    for (double m : marks) {
        // From half a millisecond before the mark: a mark on a frame's time starts on that
        // frame, whatever the rounding of the frame's time.
        flash += fmt::format("{}between(t,{:.4f},{:.3f})", flash.empty() ? "" : "+", m - 0.0005, m + flash_length);
        beep += fmt::format("{}between(t,{:.3f},{:.3f})", beep.empty() ? "" : "+", m, m + 0.1);
    }
    const auto out = dir / (name + ".mp4");
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c=0x404040:s={}:r={}:d={}", size, rate, secs), "-f",
         "lavfi", "-i", fmt::format("aevalsrc='if({},0.8*sin(2*PI*1000*t),0)':s=48000:d={}", beep, secs), "-vf",
         fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='{}'", flash), "-c:v", "libx264", "-preset",
         "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", "-avoid_negative_ts", "make_zero",
         out.string()});
    std::ofstream(dir / (name + "_mouse.json")) << R"([{"t":0,"x":160,"y":90,"type":"move"}])";
    return out;
}

// Every flash where wanted (within `place`) with a beep within 40 ms (or `tolerance`) of
// it; and a beep within 40 ms of each of `lone_beeps` (sounds laid over the film without
// a flash).
// Picture times (s) at which the middle of the frame turns white: a vertical film shows the
// recording in a band across its middle, blurred copies of it above and below.
std::vector<double> middle_flash_times(const fs::path& film) {
    auto out = testing::run_tool({"-nostdin", "-v", "error", "-i", film.string(), "-map", "0:v:0", "-vf", "crop=iw/2:ih/8,scale=8:8",
                                  "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                                 120s);
    const double fps = export_quality::frame_rate(ffmpeg(), film.string());
    const auto& bytes = out.stdout_bytes;
    std::vector<double> times;
    bool on = false;
    for (std::size_t f = 0; (f + 1) * 64 <= bytes.size() && fps > 0; ++f) {
        double sum = 0;
        for (int i = 0; i < 64; ++i) sum += static_cast<std::uint8_t>(bytes[f * 64 + i]);
        const bool white = sum / 64 > 200;
        if (white && !on) times.push_back(f / fps);
        on = white;
    }
    return times;
}

void expect_in_sync(const fs::path& film, const std::vector<double>& want_flashes, const std::string& what,
                    const std::vector<double>& lone_beeps = {}, double tolerance = kTolerance, double place = 0.034,
                    bool middle = false) {
    const auto flashes = middle ? middle_flash_times(film) : export_quality::flash_times(ffmpeg(), film.string());
    const auto beeps = export_quality::beep_times(ffmpeg(), film.string());
    for (double b : lone_beeps)
        EXPECT_TRUE(std::any_of(beeps.begin(), beeps.end(), [&](double x) { return std::abs(x - b) <= kTolerance; }))
            << what << ": no beep at " << b << " s; beeps at " << fmt::format("{}", fmt::join(beeps, ", "));
    ASSERT_EQ(flashes.size(), want_flashes.size()) << what << ": flashes at " << fmt::format("{}", fmt::join(flashes, ", "));
    for (std::size_t i = 0; i < flashes.size(); ++i) EXPECT_NEAR(flashes[i], want_flashes[i], place) << what << " flash " << i;
    const auto offsets = export_quality::beep_offsets(flashes, beeps);
    ASSERT_EQ(offsets.size(), flashes.size()) << what << ": beeps at " << fmt::format("{}", fmt::join(beeps, ", "));
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_NEAR(offsets[i], 0.0, tolerance) << what << ": beep " << i << " at " << flashes[i] + offsets[i] << " s, flash at "
                                                 << flashes[i] << " s";
}

TEST(SoundOnPictureClock, ShiftAtACut) {
    struct Case {
        double lead, cut, shift;
    } cases[] = {
        {0.8, 0, 0.8},     // sound starts after the first frame: silence before it
        {0.8, 0.5, 0.3},   // a cut inside the lead keeps the rest of it
        {0.8, 5, 0},       // a cut past the lead starts both streams together
        {-0.3, 0, -0.3},   // sound before the picture: its head is dropped
        {-0.3, 0.1, -0.2},
        {-0.3, 2, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(media_io::sound_shift_at(c.lead, c.cut), c.shift, 1e-9) << c.lead << " " << c.cut;
    // With the picture's rate: the cut keeps the first frame at or after the seek's instant
    // (the container's clock starts with the earlier stream), and the sound starts with it.
    struct Framed {
        double lead, cut, fps, shift;
    } framed[] = {
        {-0.021, 10.5, 30, -0.021},              // the recorder's file: frame 315 kept, the sound's head dropped
        {-0.021, 10.5, 60, 10.479 - 630.0 / 60},  // the seek lands a frame early: the frame at the cut kept
        {-0.021, 0, 30, -0.021},                 // no seek: the first frame
        {-0.3, 2, 30, -0.3},                     // the seek lands 9 frames early: frame 60 kept
        {-0.3, 0.1, 30, -0.3},                   // the seek before the first frame: frame 3 kept
        {0.8, 0.3, 30, 0.5},                     // sound starting late: the rate changes nothing
        {0.8, 5, 30, 0},
    };
    for (const auto& c : framed)
        EXPECT_NEAR(media_io::sound_shift_at(c.lead, c.cut, c.fps), c.shift, 1e-9) << c.lead << " " << c.cut << " " << c.fps;
    // The seek that keeps the first frame at or after the cut: the cut itself where it lands
    // on that frame, else between it and the frame before.
    struct Seek {
        double lead, cut, fps, seek;
    } seeks[] = {
        {-0.021, 10.5, 30, 10.5},                  // frame 315 kept either way
        {-0.021, 10.5, 60, 629.5 / 60 + 0.021},    // frame 630, not 629
        {-0.021, 7.013, 30, 210.5 / 30 + 0.021},   // frame 210 is 13 ms before the cut: 211
        {-0.021, 0.01, 60, 0.5 / 60 + 0.021},      // the seek before the first frame: frame 1
        {0.8, 10.5, 60, 10.5},                     // a sound starting late moves nothing
        {-0.021, 0, 60, 0},                        // no seek
    };
    for (const auto& c : seeks)
        EXPECT_NEAR(media_io::picture_seek_at(c.lead, c.cut, c.fps), c.seek, 1e-9) << c.lead << " " << c.cut << " " << c.fps;
    EXPECT_EQ(media_io::sound_clock_prefix(0.0002), "");
    EXPECT_EQ(media_io::sound_lead({0.0, 0.778}), 0.778);
    EXPECT_EQ(media_io::sound_lead({0.0, std::nullopt}), 0);
    EXPECT_EQ(media_io::sound_lead({0.0, 95.0}), 0) << "a stamp beyond 30 s is broken, not a lead";
}

// The fixture itself: the sound stream starts late, and the source is in sync.
TEST(SoundOnPictureClock, FixtureStartsItsSoundLateAndInSync) {
    auto dir = fresh_dir("avsync_fixture");
    auto rec = make_recording(dir, "rec", 6.0, {1.5, 3.5, 5.0});
    EXPECT_NEAR(media_io::sound_lead(media_io::media_facts(ffmpeg(), rec.string())), kLead, 0.03);
    expect_in_sync(rec, {1.5, 3.5, 5.0}, "source");
    fs::remove_all(dir);
}

// The session player's growing red bar, as the journeys read it: a bar seen whole gives its
// start to a few ms, and nothing else a moving camera shows is taken for one. Each film
// has that bar from 0.5 s (a red 200x60 box uncovered left to right by a grey box moving
// 200 px in 0.1 s, then held) and one thing more:
// - the same bar from 1.3 s, gone at 1.37 s: the camera took it out of the picture while
//   it still grew (seen for two frames), so its widest frame is not its full width;
// - a window's small red icon in view before the bar and while it grows (a 10x10 speck);
// - a red box the camera brings in over the picture's left edge (its width grows as the
//   bar's does);
// - an icon's red strokes that are not solid: an outline 4 px thick (the box less its
//   middle) uncovered left to right from 20 px wide at 2.2 s to whole at 2.65 s.
TEST(SoundOnPictureClock, TheGrowingBarMeasureFindsTheBarAndNothingElse) {
    struct Case {
        const char* what;
        const char* graph;  // after the bar, from [b]
    };
    const Case cases[] = {
        {"a bar cut short",
         "[b][1]overlay=x=400:y=140:enable='between(t,1.3,1.37)'[c];"
         "[c][2]overlay=x='400+2000*(t-1.3)':y=140:enable='between(t,1.3,1.4)'"},
        {"a speck in view before and through the bar", "[b][4]overlay=x=900:y=100:enable='between(t,0.2,1)'"},
        {"a box coming in over the edge", "[b][1]overlay=x='-200+min(200,2000*(t-1.3))':y=400:enable='between(t,1.3,1.6)'"},
        {"a hollow outline growing",
         "[b][1]overlay=x=600:y=500:enable='between(t,2.2,2.7)'[d];"
         "[d][3]overlay=x=604:y=504:enable='between(t,2.2,2.7)'[e];"
         "[e][2]overlay=x='620+400*(t-2.2)':y=500:enable='between(t,2.2,2.7)'"},
    };
    auto dir = fresh_dir("avsync_red_bar");
    const auto film = dir / "bars.mp4";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=1280x720:r=30:d=3", "-f", "lavfi", "-i",
             "color=c=red:s=200x60:r=30:d=3", "-f", "lavfi", "-i", "color=c=gray:s=200x60:r=30:d=3", "-f", "lavfi", "-i",
             "color=c=gray:s=192x52:r=30:d=3", "-f", "lavfi", "-i", "color=c=red:s=10x10:r=30:d=3", "-filter_complex",
             std::string("[0][1]overlay=x=400:y=140:enable='between(t,0.5,0.7)'[a];"
                         "[a][2]overlay=x='400+2000*(t-0.5)':y=140:enable='between(t,0.5,0.6)'[b];") +
                 c.graph,
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", film.string()});
        const auto starts = export_quality::red_bar_onsets(ffmpeg(), film.string());
        ASSERT_EQ(starts.size(), 1u) << fmt::format("{}", fmt::join(starts, " "));
        EXPECT_NEAR(starts[0], 0.5, 0.008);
    }
    fs::remove_all(dir);
}

TEST(SoundOnPictureClock, EveryExportPathKeepsBeepsOnTheirFlashes) {
    ExportHarness h;
    auto dir = fresh_dir("avsync");
    const std::vector<double> marks = {1.5, 2.5, 5.0, 6.5};
    auto rec = make_recording(dir, "rec", 8.0, marks);
    auto card = blue_card(dir);
    // Quiet music (well under the beeps), and a voice take whose beep is 0.3 s into it.
    auto music = quiet_music(dir, 10);
    auto take = dir / "take.wav";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='if(between(t,0.3,0.4),0.8*sin(2*PI*700*t),0)':s=48000:d=1", take.string()});

    struct Case {
        std::string name;
        Json args;
        std::vector<double> flashes;  // on the exported film
        std::vector<double> lone_beeps = {};
    } cases[] = {
        {"default", {{"aspect", "16:9"}, {"smartZoom", true}}, marks},
        // A cut inside the sound's lead, then a second trim joined plainly.
        {"trimmed", {{"aspect", "16:9"}, {"smartZoom", true}, {"trimSegments", Json::parse("[[0.3,3.0],[4.0,7.5]]")}},
         {1.2, 2.2, 3.7, 5.2}},
        {"cards",
         {{"aspect", "16:9"}, {"inserts", Json::array({{{"image_path", card.string()}, {"time", 2.0}, {"duration", 1.0}}})}},
         {1.5, 3.5, 6.0, 7.5}},
        {"fades", {{"aspect", "16:9"}, {"audioFadeIn", 0.5}, {"audioFadeOut", 0.5}}, marks},
        {"music", {{"aspect", "16:9"}, {"bgmPath", music.string()}, {"bgmVolume", 0.3}}, marks},
        {"voice-over", {{"aspect", "16:9"}, {"voiceoverClips", Json::array({Json::array({take.string(), 3.7, 0, 1.0, 1.0})})}}, marks,
         {4.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.shell.clear_events_received("main");
        Json args = c.args;
        args["fileName"] = fmt::format("out_{}.mp4", c.name);
        const auto film = h.export_film(rec, std::move(args), 180s);
        ASSERT_TRUE(film);
        expect_in_sync(*film, c.flashes, c.name, c.lone_beeps);
    }
    fs::remove_all(dir);
}

// The first picture and sound streams' facts as ffprobe reads them: the picture's rates
// and time base, and both streams' lengths.
struct StreamFacts {
    std::string r_rate, avg_rate, time_base;
    double picture = 0, sound = 0;
};
StreamFacts stream_facts(const fs::path& film) {
    StreamFacts f;
    auto field = [&](const char* stream, const char* entries) {
        auto out = testing::run_tool({"-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                                      "default=nw=1:nk=1", film.string()},
                                     30s, media_io::ffprobe_path_for(ffmpeg()));
        std::vector<std::string> lines;
        std::string line;
        for (std::istringstream in(out.stdout_text()); std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    };
    auto v = field("v:0", "stream=r_frame_rate,avg_frame_rate,time_base,duration");
    if (v.size() >= 4) {
        f.r_rate = v[0];
        f.avg_rate = v[1];
        f.time_base = v[2];
        f.picture = std::atof(v[3].c_str());
    }
    auto a = field("a:0", "stream=duration");
    if (!a.empty()) f.sound = std::atof(a[0].c_str());
    return f;
}

// An edit as a person makes it in the editor, its edit points between frames: a card at
// the start, a cut at 7.013 s, a 2x range from 12.527 s, a card inside and one at the
// end, music under it all; once as it is and once with the graphic outro. Each film keeps
// every beep within 20 ms of its flash, plays at the recording's own 30/1 frames a second,
// carries sound exactly as long as its picture, and is made in a bounded time.
TEST(SoundOnPictureClock, AnEditWithPointsBetweenFramesKeepsSoundOnPictureAndTheExactRate) {
    ExportHarness h;
    auto dir = fresh_dir("avsync_between_frames");
    // Flashes outside the fast range (a 2x range may drop a one-frame flash).
    const std::vector<double> marks = {2.0, 4.5, 6.5, 9.5, 11.5, 16.5, 19.0, 22.0};
    auto rec = make_recording(dir, "rec", 24.0, marks, kLead, "640x360");
    auto card = blue_card(dir);
    auto music = quiet_music(dir, 40);
    auto logo = dir / "logo.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=80x40:d=1", "-frames:v", "1", logo.string()});
    std::string logo_bytes;
    {
        std::ifstream in(logo, std::ios::binary);
        logo_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string logo_url = "data:image/png;base64," + base64_encode(logo_bytes);

    // The film before its cards: 0-7.013 as recorded, 8.261-12.527 after it, 12.527-15.343
    // at twice the speed (1.408 s), then the rest: 12.687 s + (t - 15.343).
    auto film_time = [](double t) {
        if (t <= 7.013) return t;
        if (t <= 12.527) return 7.013 + (t - 8.261);
        if (t <= 15.343) return 11.279 + (t - 12.527) / 2;
        return 12.687 + (t - 15.343);
    };
    const double start_card = 1.5, inside_at = 11.217, inside_card = 1.0, end_card = 1.0;
    std::vector<double> want;
    for (double m : marks) {
        const double f = film_time(m);
        want.push_back(f + start_card + (f > inside_at ? inside_card : 0));
    }
    const double body = film_time(24.0) + start_card + inside_card + end_card;

    Json edit = {{"aspect", "16:9"},
                 {"strength", 1.0},
                 {"smartZoom", true},
                 {"targetFps", 30},
                 {"trimSegments", Json::parse("[[0,7.013],[8.261,24]]")},
                 {"speedRanges", Json::parse("[[12.527,15.343,2]]")},
                 {"bgmPath", music.string()},
                 {"bgmVolume", 0.3},
                 {"inserts", Json::array({
                                 {{"image_path", card.string()}, {"time", 0}, {"duration", start_card}, {"fit", "contain"}},
                                 {{"image_path", card.string()}, {"time", inside_at}, {"duration", inside_card}, {"fit", "contain"}},
                                 {{"image_path", card.string()}, {"time", film_time(24.0)}, {"duration", end_card}, {"fit", "contain"},
                                  {"at_end", true}},
                             })}};
    struct Case {
        std::string name;
        std::string aspect;
        bool outro;
    } cases[] = {{"cards and music", "16:9", false}, {"the vertical film", "9:16", false}, {"with the graphic outro", "16:9", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.shell.clear_events_received("main");
        Json args = edit;
        args["aspect"] = c.aspect;
        args["fileName"] = fmt::format("out_{}.mp4", &c - cases);
        if (c.outro) {
            args["outroType"] = "graphic";
            args["outroData"] = logo_url;
        }
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(h.start_export(rec, std::move(args)));
        auto [event, payload] = h.wait_end(150s);
        if (event == "timeout") {
            (void)h.call("cancel_zoom_export", Json::object());
            h.wait_end(60s);
        }
        ASSERT_EQ(event, "export-completed") << payload.dump() << " after "
                                             << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() << " s";
        const fs::path film = payload.get<std::string>();

        const auto f = stream_facts(film);
        EXPECT_EQ(f.r_rate, "30/1");
        EXPECT_EQ(f.avg_rate, "30/1");
        EXPECT_EQ(f.time_base.find("15009"), std::string::npos) << f.time_base;
        const double picture = body + (c.outro ? 2.0 : 0.0);
        EXPECT_NEAR(f.picture, picture, 3.0 / 30) << "the picture's length";
        EXPECT_NEAR(f.sound, f.picture, 1.0 / 30) << "the sound's length against the picture's";
        // Each edit point moves to a whole frame: a flash may land a frame or two off the
        // person's times, never its beep off the flash.
        expect_in_sync(film, want, c.name, {}, 0.020, 0.1, true);
    }
    fs::remove_all(dir);
}

// One clock for every sound of an edit as a person makes it: a card at the start and one
// inside, a cut, a 2x and a 0.5x range whose ends fall between frames, a voice-over take
// and a dubbed caption (its caption and its take at the same time) after the start card.
// The page sends takes and captions on the film before its cards: the timeline shows them
// later by the cards before them. The recording is the recorder's own kind of file (its
// sound 21 ms ahead of its picture) at 60 and at 30 frames a second, and one whose sound
// starts 0.8 s late; each exported in the default and the vertical shape. Every take's
// beep is where the timeline shows it (within 40 ms), every recorded beep within 20 ms of
// its flash before and after the cut and both ranges, the sound as long as the picture.
TEST(SoundOnPictureClock, TakesAfterCardsCutsAndSpeedRangesStayOnTheFilmsClock) {
    ExportHarness h;
    auto dir = fresh_dir("avsync_film_clock");
    // Flashes outside the ranges: before, between and after them and the cards.
    const std::vector<double> marks = {1.0, 3.4, 8.2, 11.6, 15.5, 18.0, 21.0, 25.0};
    auto card = blue_card(dir);
    // Voice takes whose beep (700 and 900 Hz) is 0.3 s into them.
    auto take = dir / "take.wav", dubbed = dir / "dub.wav";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='if(between(t,0.3,0.4),0.8*sin(2*PI*700*t),0)':s=48000:d=1", take.string()});
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='if(between(t,0.3,0.4),0.8*sin(2*PI*900*t),0)':s=48000:d=1.2", dubbed.string()});

    // The film before its cards: 0-9 as recorded with 4.013-7.493 at twice the speed (an odd
    // number of frames at 30 and at 60 fps), the cut 9-10.5, then 10.5-28 with
    // 13.021-14.512 at half the speed.
    auto edited = [](double t) {
        if (t <= 4.013) return t;
        if (t <= 7.493) return 4.013 + (t - 4.013) / 2;
        if (t <= 9.0) return 5.753 + (t - 7.493);
        if (t <= 13.021) return 7.260 + (t - 10.5);
        if (t <= 14.512) return 9.781 + (t - 13.021) * 2;
        return 12.763 + (t - 14.512);
    };
    const double start_card = 2.5, inside_at = 14.0, inside_card = 1.5;
    // Where the timeline shows a time of the film before its cards.
    auto shown = [&](double e) { return e + start_card + (e >= inside_at ? inside_card : 0); };
    std::vector<double> want;
    for (double m : marks) want.push_back(shown(edited(m)));
    const double take_at = 1.8, dub_at = 17.0;
    const std::vector<double> take_beeps = {shown(take_at) + 0.3, shown(dub_at) + 0.3};

    const Json edit = {
        {"strength", 1.0},
        {"smartZoom", true},
        {"trimSegments", Json::parse("[[0,9.0],[10.5,28.0]]")},
        {"speedRanges", Json::parse("[[4.013,7.493,2],[13.021,14.512,0.5]]")},
        {"voiceoverClips",
         Json::array({Json::array({take.string(), take_at, 0, 1.0, 1.0}), Json::array({dubbed.string(), dub_at, 0, 1.2, 1.0})})},
        {"userTexts", Json::array({{{"start", dub_at}, {"end", dub_at + 1.5}, {"text", "Dubbed"}, {"font_size", 40},
                                    {"color", "#ffffff"}, {"pos_x", 0.5}, {"pos_y", 0.2}, {"anim_style", "none"}}})},
        {"inserts", Json::array({
                        {{"image_path", card.string()}, {"time", 0}, {"duration", start_card}, {"fit", "contain"}},
                        {{"image_path", card.string()}, {"time", inside_at}, {"duration", inside_card}, {"fit", "contain"}},
                    })}};
    // A film at the recording's own rate shows each flash on its frame: its beep is there
    // to the millisecond, but for the measure's few. A 30 fps film of a 60 fps recording
    // shows every other frame: a flash may wait a frame of the recording for its picture.
    struct Case {
        std::string name;
        fs::path recording;
        std::optional<int> fps;  // the film's rate asked for
        double sync;
        // A screen effect keeps the caption from the frame loop: the effects pass draws it
        // on the joined film and mixes the sound there (else the sound is finished beside
        // the cards' pictures).
        bool screen_fx = false;
    } cases[] = {
        {"the recorder's file at 60 fps", recorder_file(dir, "rec60", 28.5, marks, "640x360", 60), std::nullopt, 0.005},
        {"the recorder's file at 30 fps", recorder_file(dir, "rec30", 28.5, marks, "640x360", 30), 30, 0.005},
        {"the recorder's file at 60 fps, a film at 30", dir / "rec60.mp4", 30, 0.020},
        {"sound starting late", make_recording(dir, "late", 28.5, marks, kLead, "640x360"), 30, 0.005},
        {"the sound mixed by the effects pass", dir / "rec30.mp4", 30, 0.005, true},
    };
    for (const auto& c : cases) {
        for (const std::string aspect : {"16:9", "9:16"}) {
            SCOPED_TRACE(c.name + ", " + aspect);
            h.shell.clear_events_received("main");
            Json args = edit;
            args["aspect"] = aspect;
            if (c.fps) args["targetFps"] = *c.fps;
            if (c.screen_fx) args["screenFx"] = Json::parse("[[0.2,1.0,0.3,0]]");
            args["fileName"] = fmt::format("out_{}_{}.mp4", &c - cases, aspect[0]);
            const auto film = h.export_film(c.recording, std::move(args), 240s);
            ASSERT_TRUE(film);
            const auto f = stream_facts(*film);
            const double frame = 1.0 / c.fps.value_or(60);
            EXPECT_NEAR(f.picture, shown(edited(28.0)), 0.1) << "the picture's length";
            EXPECT_NEAR(f.sound, f.picture, frame) << "the sound's length against the picture's";
            expect_in_sync(*film, want, c.name, take_beeps, c.sync, 0.1, aspect == "9:16");
        }
    }
    fs::remove_all(dir);
}

// The sound of a speed range re-timed as the segment mux does it, from a recording at 44.1
// and at 48 kHz: every beep of the range lands where the speed puts it, also for a range
// that starts at the segment's first sample.
TEST(SoundOnPictureClock, TempoChainsKeepOnsetsWhereTheSpeedPutsThem) {
    auto dir = fresh_dir("avsync_tempo");
    std::vector<double> marks;
    for (int k = 0; k < 12; ++k) marks.push_back(1.1 + 0.5 * k + 0.013 * (k % 4));
    std::string beep;
    for (double m : marks) beep += fmt::format("{}between(t,{:.3f},{:.3f})", beep.empty() ? "" : "+", m, m + 0.1);
    for (int rate : {44100, 48000}) {
        const auto source = dir / fmt::format("beeps{}.wav", rate);
        run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             fmt::format("aevalsrc='if({},0.8*sin(2*PI*1000*t),0)':s={}:d=8", beep, rate), "-ac", "2", source.string()});
        for (double start : {1.0, 0.0}) {
            for (double speed : {0.25, 0.3, 0.5, 0.75, 1.5, 2.0, 3.0, 4.0}) {
                SCOPED_TRACE(fmt::format("{} Hz, from {} s at {}x", rate, start, speed));
                const double end = 7.2;
                std::vector<TimingPiece> pieces = {{start, end, 0.5, 0.5, speed, 0.0, end - start, false}};
                std::string graph = speed_pass_graph(pieces, 0, 0, 30, true, true);
                graph.erase(0, graph.find_first_not_of('\n'));
                const auto out = dir / "out.wav";
                run({"-nostdin", "-v", "error", "-y", "-i", source.string(), "-filter_complex", graph, "-map", "[aout]", out.string()});
                const auto onsets = export_quality::sound_onsets(ffmpeg(), out.string(), 8000, 0.02);
                for (double m : marks) {
                    const double want = m < start ? m : start + (std::min(m, end) - start) / speed;
                    double nearest = 1e9;
                    for (double o : onsets)
                        if (std::abs(o - want) < std::abs(nearest - want)) nearest = o;
                    EXPECT_NEAR(nearest, want, 0.020) << "the beep at " << m << " s";
                }
            }
        }
    }
    fs::remove_all(dir);
}

// Beeps inside speed ranges from a quarter to four times the speed: the slowed or hurried
// sound keeps each beep on its flash as the re-timed picture shows it. The flashes last
// long enough to be seen at 4x and start on frames a 4x range shows.
TEST(SoundOnPictureClock, BeepsInsideSpeedRangesStayOnTheirFlashes) {
    ExportHarness h;
    auto dir = fresh_dir("avsync_inside_ranges");
    struct Range {
        double start, end, speed;
    };
    const std::vector<Range> ranges = {{2.0, 5.0, 0.5}, {7.0, 11.0, 2}, {13.0, 14.5, 0.25}, {16.0, 20.0, 4}};
    const std::vector<double> marks = {1.0,  2.4,  3.2,  4.0, 4.6, 6.0,  7.4,  8.4,  9.2,  10.0,
                                       12.0, 13.2, 13.8, 15.0, 16.4, 17.6, 18.8, 21.0, 23.0};
    auto film_time = [&](double t) {
        double out = 0, at = 0;
        for (const auto& r : ranges) {
            if (t <= r.start) break;
            out += r.start - at;
            out += (std::min(t, r.end) - r.start) / r.speed;
            at = r.end;
            if (t <= r.end) return out;
        }
        return out + (t - at);
    };
    std::vector<double> want;
    for (double m : marks) want.push_back(film_time(m));
    Json speed = Json::array();
    for (const auto& r : ranges) speed.push_back(Json::array({r.start, r.end, r.speed}));
    struct Case {
        std::string name;
        fs::path recording;
    } cases[] = {
        {"the recorder's file at 30 fps", recorder_file(dir, "rec30", 24.0, marks, "640x360", 30, 0.2)},
        {"the recorder's file at 60 fps", recorder_file(dir, "rec60", 24.0, marks, "640x360", 60, 0.2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json args = {{"aspect", "16:9"}, {"strength", 1.0}, {"smartZoom", false}, {"speedRanges", speed},
                     {"fileName", fmt::format("out_{}.mp4", &c - cases)}};
        const auto film = h.export_film(c.recording, std::move(args), 240s);
        ASSERT_TRUE(film);
        const auto f = stream_facts(*film);
        EXPECT_NEAR(f.picture, film_time(24.0), 0.1) << "the picture's length";
        const auto flashes = export_quality::flash_times(ffmpeg(), film->string());
        const auto beeps = export_quality::beep_times(ffmpeg(), film->string());
        const auto offsets = export_quality::beep_offsets(flashes, beeps);
        std::string seen;
        for (std::size_t i = 0; i < offsets.size() && i < flashes.size(); ++i)
            seen += fmt::format(" {:.3f}:{:+.1f}ms", flashes[i], offsets[i] * 1000);
        std::cout << c.name << ": flash:offset" << seen << "\n";
        expect_in_sync(*film, want, c.name, {}, 0.020, 0.034);
    }
    fs::remove_all(dir);
}

// A volume range is set on the recording's own clock: it lowers the sound it covers there,
// wherever a card, a cut and a speed range before it put that sound on the film. The
// range silences the beep at 9.0 s of the recording, which plays at 9.5 s of the film
// (3 s card, 1.5 s cut, a 2x range 1 s shorter); the film's 8.7-9.3 s hold no beep.
TEST(SoundOnPictureClock, AVolumeRangeLowersTheSoundItCoversOnTheRecordingsClock) {
    ExportHarness h;
    auto dir = fresh_dir("avsync_volume");
    auto rec = make_recording(dir, "rec", 12.5, {1.0, 3.0, 7.0, 9.0, 11.0});
    auto card = blue_card(dir);
    const Json args = {{"aspect", "16:9"},
                       {"smartZoom", true},
                       {"targetFps", 30},
                       {"trimSegments", Json::parse("[[0,4.0],[5.5,12.0]]")},
                       {"speedRanges", Json::parse("[[6.0,8.0,2]]")},
                       {"audioGainRanges", Json::parse("[[8.7,9.3,0]]")},
                       {"inserts", Json::array({{{"image_path", card.string()}, {"time", 0}, {"duration", 3.0}, {"fit", "contain"}}})},
                       {"fileName", "out.mp4"}};
    const auto film = h.export_film(rec, args, 180s);
    ASSERT_TRUE(film);
    const auto beeps = export_quality::beep_times(ffmpeg(), film->string());
    const std::vector<double> heard = {4.0, 6.0, 8.0, 11.5};
    expect_near_all(beeps, heard, 0.020, "the beeps left");
    EXPECT_LT(rms(*film, 9.45, 0.2), 300) << "the beep the range covers";
    fs::remove_all(dir);
}

// A file as the recorder writes it: the picture with B-frames and the sound with the AAC
// encoder's priming, their timestamps made non-negative together, so that the sound's
// stream starts 21 ms before the picture's. Its export keeps each beep on its flash within
// 20 ms, less than a frame.
TEST(SoundOnPictureClock, AFileWhoseSoundStartsBeforeItsPictureExportsInSync) {
    ExportHarness h;
    auto dir = fresh_dir("avsync_early");
    const std::vector<double> marks = {1.5, 2.5, 5.0};
    const auto rec = recorder_file(dir, "rec", 6.0, marks);
    ASSERT_LT(media_io::sound_lead(media_io::media_facts(ffmpeg(), rec.string())), -0.01) << "the fixture's sound starts with its picture";
    expect_in_sync(rec, marks, "source", {}, 0.020);
    const auto film = h.export_film(rec, {{"aspect", "16:9"}, {"smartZoom", true}, {"fileName", "out.mp4"}}, 180s);
    ASSERT_TRUE(film);
    expect_in_sync(*film, marks, "export", {}, 0.020);
    fs::remove_all(dir);
}

// A cut of the recorder's 60 fps file (its sound 21 ms ahead of its picture) keeps the
// first frame at or after the cut's start, and its sound starts with that frame. A 30 fps
// film of it then shows the recording's even frames, as the cut's own start is one: a
// flash after the cut is on its frame and its beep, to the measure's few milliseconds.
// Cut a frame early, every flash after the cut shows a frame of the film late and 16 ms
// after its beep.
TEST(SoundOnPictureClock, ACutOfASixtyFrameRecordingKeepsItsFirstFrameInAThirtyFrameFilm) {
    ExportHarness h;
    auto dir = fresh_dir("avsync_cut60");
    const auto rec = recorder_file(dir, "rec60", 8.0, {1.0, 4.5, 6.0, 7.2}, "320x180", 60);
    ASSERT_LT(media_io::sound_lead(media_io::media_facts(ffmpeg(), rec.string())), -0.01) << "the fixture's sound starts with its picture";
    // 0-2 s kept, 2-3.5 s cut, 3.5-7.5 s kept: a flash at t plays at t - 1.5 after the cut.
    const auto film = h.export_film(rec,
                                    {{"aspect", "16:9"},
                                     {"smartZoom", true},
                                     {"targetFps", 30},
                                     {"trimSegments", Json::parse("[[0,2.0],[3.5,7.5]]")},
                                     {"fileName", "out.mp4"}},
                                    180s);
    ASSERT_TRUE(film);
    expect_in_sync(*film, {1.0, 3.0, 4.5, 5.7}, "a 30 fps film", {}, 0.005, 0.005);
    EXPECT_NEAR(stream_facts(*film).picture, 6.0, 1.5 / 30) << "the picture's length";
    fs::remove_all(dir);
}

// A card whose length is not whole frames of the film lasts the whole frames it is made
// of: 2.5 s at 25 frames a second is 63 frames, 2.52 s. Everything after it plays on that
// clock, the recording's flashes and the takes laid over the film alike: a take's beep is
// on the film where the recording's picture of its time is, 2.52 s after it, whichever
// pass mixes the sound and however the card is joined.
TEST(SoundOnPictureClock, TakesAfterACardOfPartFramesKeepToTheFramesItHas) {
    ExportHarness h;
    auto dir = fresh_dir("avsync_card25");
    const auto rec = make_recording(dir, "rec25", 9.0, {1.0, 4.0, 7.0}, kLead, "320x180", 25);
    auto card = blue_card(dir);
    auto take = dir / "take.wav";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='if(between(t,0.3,0.4),0.8*sin(2*PI*700*t),0)':s=48000:d=1", take.string()});
    const double made = 63.0 / 25;
    const Json edit = {{"aspect", "16:9"},
                       {"smartZoom", true},
                       {"targetFps", 25},
                       {"voiceoverClips", Json::array({Json::array({take.string(), 5.0, 0, 1.0, 1.0})})},
                       {"userTexts", Json::array({{{"start", 5.0}, {"end", 6.0}, {"text", "Dubbed"}, {"font_size", 40},
                                                   {"color", "#ffffff"}, {"pos_x", 0.5}, {"pos_y", 0.2}, {"anim_style", "none"}}})},
                       {"inserts", Json::array({{{"image_path", card.string()}, {"time", 2.0}, {"duration", 2.5}, {"fit", "contain"}}})}};
    const std::vector<double> flashes = {1.0, 4.0 + made, 7.0 + made}, takes = {5.3 + made};
    struct Case {
        std::string name;
        bool screen_fx = false, reencode = false;
    } cases[] = {{"the sound finished beside the cards"}, {"the sound mixed by the effects pass", true}, {"the cards re-encoded", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.shell.clear_events_received("main");
        Json args = edit;
        if (c.screen_fx) args["screenFx"] = Json::parse("[[0.2,0.8,0.3,0]]");
        args["fileName"] = fmt::format("out_{}.mp4", &c - cases);
        if (c.reencode) ::setenv("VELKARO_CARDS_BY_COPY", "0", 1);
        const auto film = h.export_film(rec, std::move(args), 180s);
        ::unsetenv("VELKARO_CARDS_BY_COPY");
        ASSERT_TRUE(film);
        EXPECT_NEAR(stream_facts(*film).picture, 9.0 + made, 1.5 / 25) << "the picture's length";
        expect_in_sync(*film, flashes, c.name, {}, 0.005, 0.005);
        const auto beeps = export_quality::beep_times(ffmpeg(), film->string());
        for (double t : takes)
            EXPECT_TRUE(std::any_of(beeps.begin(), beeps.end(), [&](double b) { return std::abs(b - t) <= 0.005; }))
                << "no take's beep at " << t << " s; beeps at " << fmt::format("{}", fmt::join(beeps, ", "));
    }
    fs::remove_all(dir);
}

// The segment mux made from the source itself (no sound prepared beside the frame loop):
// Step 1 cuts the sound at the segment's start, Step 2 re-times picture and sound for a
// speed range, and the music bed goes under both.
TEST(SoundOnPictureClock, SegmentMuxStepsKeepTheSoundsLead) {
    auto dir = fresh_dir("avsync_mux");
    auto rec = make_recording(dir, "rec", 8.0, {1.5, 2.5, 5.0, 6.5});
    auto music = quiet_music(dir, 10);
    struct Case {
        std::string name;
        double start;
        std::vector<SpeedRange> ranges;
        bool music;
        std::vector<double> flashes;
    } cases[] = {
        {"cut inside the lead", 0.3, {}, false, {1.2, 2.2, 4.7, 6.2}},
        {"cut past the lead", 2.0, {}, false, {0.5, 3.0, 4.5}},
        // 3.0-4.0 s played twice as fast: the later flashes come 0.5 s sooner.
        {"speed range", 0.3, {{3.0, 4.0, 2.0}}, false, {1.2, 2.2, 4.2, 5.7}},
        {"music", 0.3, {}, true, {1.2, 2.2, 4.7, 6.2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rendered picture: the source's own frames over the segment.
        auto picture = dir / "picture.mp4";
        run({"-nostdin", "-v", "error", "-y", "-ss", fmt::format("{:.3f}", c.start), "-i", rec.string(), "-an", "-c:v", "libx264",
             "-preset", "ultrafast", "-pix_fmt", "yuv420p", picture.string()});
        MuxRequest r;
        r.ffmpeg_path = ffmpeg();
        r.rendered_video = picture.string();
        r.source_video = rec.string();
        r.output_path = (dir / "out.mp4").string();
        r.segment_start = c.start;
        if (!c.ranges.empty()) r.speed_ranges = c.ranges;
        if (c.music) r.music_path = music.string();
        auto done = mux_and_finish(r);
        ASSERT_TRUE(done) << done.error().message;
        expect_in_sync(r.output_path, c.flashes, c.name);
    }
    fs::remove_all(dir);
}

// Two recordings stitched (each with its sound starting late), then the stitched film
// exported.
TEST(SoundOnPictureClock, StitchedRecordingsAndTheirExportStayInSync) {
    auto dir = fresh_dir("avsync_stitch");
    auto a = make_recording(dir, "a", 4.0, {1.0, 3.0});
    auto b = make_recording(dir, "b", 4.0, {1.5, 3.5}, 0.5);
    for (const char* target : {"source", "16:9"}) {
        SCOPED_TRACE(target);
        auto stitched = media::stitch_clips({a.string(), b.string()}, target, {});
        ASSERT_TRUE(stitched) << stitched.error().message;
        expect_in_sync(stitched->output, {1.0, 3.0, 5.5, 7.5}, std::string("stitched ") + target);
        if (std::string(target) != "source") continue;
        ExportHarness h;
        const auto film = h.export_film(stitched->output, {{"aspect", "16:9"}, {"smartZoom", true}}, 180s);
        ASSERT_TRUE(film);
        expect_in_sync(*film, {1.0, 3.0, 5.5, 7.5}, "stitched export");
    }
    fs::remove_all(dir);
}


// A person's own video as the outro, after a still recording with a flash and a beep at
// each mark: one portrait at 25 fps whose 44.1 kHz mono sound beeps on its flash, one of an
// odd size at 24 fps without sound, one stored on its side to be shown turned. The film before the outro is the film exported without
// it frame for frame (its picture copied, never encoded again); the outro fills the frame
// at the film's own 30/1, its beep within 20 ms of its flash, the sound exactly as long as
// the picture (silence under an outro without any). An outro that is no video fails the
// export with its name.
TEST(ExportOutro, AUserVideoOutroJoinsTheFilmByCopyOnOneClock) {
    ExportHarness h;
    auto dir = fresh_dir("outro_video");
    const std::vector<double> marks = {1.5, 4.0};
    auto rec = make_recording(dir, "rec", 6.0, marks, kLead, "640x360");
    // 1.6 s of blue with a white flash at 0.6 s; a 1 kHz beep under it when voiced.
    // A turned one is stored on its side with its top half red and a quarter turn in its
    // display matrix: shown upright, that half is on the left.
    auto outro = [&](const std::string& name, const std::string& size, int rate, bool voiced, bool turned = false) {
        auto out = dir / (name + ".mp4");
        std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         fmt::format("color=c=0x2040c0:s={}:r={}:d=1.6,format=yuv444p,{}"
                                                     "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,0.6,0.68)'",
                                                     size, rate, turned ? "drawbox=x=0:y=0:w=iw:h=ih/2:color=red:t=fill," : "")};
        if (voiced)
            args.insert(args.end(), {"-f", "lavfi", "-i", "aevalsrc='if(between(t,0.6,0.7),0.8*sin(2*PI*1000*t),0)':s=44100:c=mono:d=1.6",
                                     "-c:a", "aac"});
        const auto stored = turned ? dir / (name + "_stored.mp4") : out;
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", stored.string()});
        run(args);
        if (turned) run({"-nostdin", "-v", "error", "-y", "-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", out.string()});
        return out;
    };
    const auto voiced = outro("voiced", "360x640", 25, true), silent = outro("silent", "361x203", 24, false),
               turned = outro("turned", "640x360", 30, false, true);
    const auto broken = dir / "broken.mp4";
    std::ofstream(broken) << "not a video at all";

    const Json edit = {{"aspect", "16:9"}, {"smartZoom", true}, {"targetFps", 30}};
    Json plain = edit;
    plain["fileName"] = "plain.mp4";
    const auto without = h.export_film(rec, plain, 180s);
    ASSERT_TRUE(without);
    const auto frames = testing::picture_packet_hashes(*without, true);
    const auto alone = stream_facts(*without);
    ASSERT_NEAR(alone.picture, 6.0, 1.0 / 30);

    struct Case {
        std::string name;
        fs::path outro;
        bool voiced, turned = false;
    } cases[] = {{"voiced portrait at 25 fps", voiced, true},
                 {"silent, odd size, 24 fps", silent, false},
                 {"stored on its side", turned, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.shell.clear_events_received("main");
        Json args = edit;
        args["fileName"] = fmt::format("out_{}.mp4", &c - cases);
        args["outroType"] = "video";
        args["outroData"] = c.outro.string();
        const auto film = h.export_film(rec, args, 180s);
        ASSERT_TRUE(film);
        // The outro's own length in whole frames at 30 fps (a 24 fps clip of 1.6 s holds 39 frames).
        const long added = std::lround(stream_facts(c.outro).picture * 30);
        const auto after = testing::picture_packet_hashes(*film, true);
        ASSERT_EQ(after.size(), frames.size() + added) << "the film's frames and the outro's";
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), after.begin())) << "the film before the outro as exported without it";
        const auto f = stream_facts(*film);
        EXPECT_EQ(f.r_rate, "30/1");
        EXPECT_EQ(f.avg_rate, "30/1");
        EXPECT_EQ(f.time_base, alone.time_base) << "the film's own time base";
        EXPECT_NEAR(f.picture, alone.picture + added / 30.0, 1e-3);
        EXPECT_NEAR(f.sound, f.picture, 1.0 / 30) << "the sound's length against the picture's";
        // The outro fills the frame with its own picture, upright.
        const std::string middle = frame(*film, alone.picture + 1.0);
        ASSERT_EQ(middle.size(), 640u * 360 * 3);
        auto red = [](const std::string& px, std::size_t at) {
            return static_cast<unsigned char>(px[at]) > 180 && static_cast<unsigned char>(px[at + 2]) < 80;
        };
        auto blue = [](const std::string& px, std::size_t at) {
            return static_cast<unsigned char>(px[at + 2]) > 150 && static_cast<unsigned char>(px[at]) < 80;
        };
        const std::size_t left = (180 * 640 + 160) * 3, right = (180 * 640 + 480) * 3;
        if (c.turned) {
            const std::string shown = frame(c.outro, 1.0);
            ASSERT_EQ(shown.size(), 360u * 640 * 3) << "the fixture is shown upright";
            ASSERT_TRUE(red(shown, (320 * 360 + 90) * 3) && blue(shown, (320 * 360 + 270) * 3)) << "the fixture's top on its left";
            EXPECT_TRUE(red(middle, left) && blue(middle, right)) << "the outro upright";
        } else {
            EXPECT_TRUE(blue(middle, left) && blue(middle, right)) << "the outro's blue";
        }
        std::vector<double> want = marks;
        want.push_back(alone.picture + 0.6);
        if (c.voiced) {
            expect_in_sync(*film, want, c.name, {}, 0.020);
        } else {
            EXPECT_EQ(export_quality::flash_times(ffmpeg(), film->string()).size(), want.size());
            EXPECT_LT(rms(*film, alone.picture + 0.1, 1.4), 30) << "silence under an outro without sound";
            EXPECT_GT(rms(*film, 1.5, 0.1), 1000) << "the film's own beep";
        }
    }

    h.shell.clear_events_received("main");
    Json args = edit;
    args["fileName"] = "out_broken.mp4";
    args["outroType"] = "video";
    args["outroData"] = broken.string();
    ASSERT_TRUE(h.start_export(rec, args));
    auto [event, payload] = h.wait_end(180s);
    EXPECT_EQ(event, "export-failed") << payload.dump();
    EXPECT_NE(payload.dump().find("broken.mp4"), std::string::npos) << payload.dump();
    EXPECT_FALSE(fs::exists(dir / "out_broken.mp4")) << "no film under the name";
    fs::remove_all(dir);
}

// An export of an edit with cards at the start, inside and at the end, music and a graphic
// outro asks the prober about each file once for each of its versions (a film finished in
// place is a new version), and for packets at most once more.
TEST(ProberRuns, AnExportAsksEachFileVersionOnce) {
    ExportHarness h;
    auto dir = fresh_dir("prober_runs");
    const std::vector<double> marks = {1.0, 3.0, 6.5};
    auto rec = make_recording(dir, "rec", 8.0, marks);
    auto card = blue_card(dir);
    auto music = quiet_music(dir, 12);
    auto logo = dir / "logo.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=80x40:d=1", "-frames:v", "1", logo.string()});
    std::string logo_bytes;
    {
        std::ifstream in(logo, std::ios::binary);
        logo_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Json args = {{"aspect", "16:9"},
                 {"smartZoom", true},
                 {"targetFps", 30},
                 {"trimSegments", Json::parse("[[0,4],[5,8]]")},
                 {"speedRanges", Json::parse("[[5.5,6.2,2]]")},
                 {"bgmPath", music.string()},
                 {"bgmVolume", 0.3},
                 {"outroType", "graphic"},
                 {"outroData", "data:image/png;base64," + base64_encode(logo_bytes)},
                 {"inserts", Json::array({
                                 {{"image_path", card.string()}, {"time", 0}, {"duration", 1.0}},
                                 {{"image_path", card.string()}, {"time", 2.5}, {"duration", 1.0}},
                                 {{"image_path", card.string()}, {"time", 7.0}, {"duration", 1.0}, {"at_end", true}},
                             })}};
    media_io::reset_prober_runs();
    auto film = h.export_film(rec, args, 180s);
    ASSERT_TRUE(film);
    const auto runs = media_io::prober_runs();
    std::map<std::tuple<std::string, std::uint64_t, std::int64_t, std::string>, int> per_version;
    std::map<std::string, int> facts_per_path;
    for (const auto& r : runs) {
        ++per_version[{r.path, r.size, r.mtime_ns, r.what}];
        if (r.what == "facts") ++facts_per_path[r.path];
    }
    std::string listed;
    for (const auto& r : runs) listed += fmt::format("\n{} {} {} {}", r.what, r.path, r.size, r.mtime_ns);
    for (const auto& [key, n] : per_version)
        EXPECT_EQ(n, 1) << std::get<3>(key) << " of " << std::get<0>(key) << " (" << std::get<1>(key) << " bytes) asked " << n
                        << " times:" << listed;
    EXPECT_EQ(facts_per_path[fs::canonical(rec).string()], 1) << listed;
    EXPECT_EQ(facts_per_path[fs::canonical(music).string()], 1) << listed;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
