// End to end: a recording made by FFmpeg with a hand-written input log, exported through
// the IPC commands; the file, its zoom, its audio sync, cancel and the fault paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "camera/export_inputs.h"
#include "camera/own_zoom.h"
#include "export/cards/outro.h"
#include "export/render/cursor_log.h"
#include "export/render/frame_geometry.h"
#include "export/render/overlay_elements.h"
#include "export/render/pipeline_args.h"
#include "export/render/webcam.h"
#include "export/segment/mux.h"
#include "export/segment/segment.h"
#include "export/workflow/export_commands.h"
#include "global_mux/global_mux.h"
#include "export_harness.h"
#include "input/input_log_reader.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "media_io/container_check.h"
#include "media_io/media_facts.h"
#include "platform/headless_shell.h"
#include "platform/process.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;
using testing::ExportHarness;

// testsrc2 with a 1 kHz beep from 2.0 s to 2.2 s.
fs::path make_beep_recording(const fs::path& dir, int w, int h, double secs) {
    auto out = dir / "rec.mp4";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("testsrc2=size={}x{}:rate=30:duration={}", w, h, secs),
         "-f", "lavfi", "-i", fmt::format("aevalsrc='if(between(t,2,2.2),0.8*sin(2*PI*1000*t),0)':s=48000:d={}", secs),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()});
    return out;
}

// A 3 s recording of one colour at 320x180 and 30 fps ("rec.mp4" in `dir`), its sound from
// the lavfi source `sound` (`sound_args` after it).
fs::path flat_recording(const fs::path& dir, const std::string& colour, const std::string& sound,
                        const std::vector<std::string>& sound_args = {}) {
    auto out = dir / "rec.mp4";
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     fmt::format("color=c={}:s=320x180:r=30:d=3", colour), "-f", "lavfi", "-i", sound};
    args.insert(args.end(), sound_args.begin(), sound_args.end());
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()});
    run(std::move(args));
    return out;
}

// The time (s) at which the mono sound of `film` first passes `level`; 0 when it never does.
double sound_onset(const fs::path& film, int level) {
    auto pcm = run({"-nostdin", "-v", "error", "-i", film.string(), "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) | (static_cast<std::uint8_t>(pcm[i + 1]) << 8));
        if (std::abs(s) > level) return (i / 2) / 48000.0;
    }
    return 0;
}

void write_log(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

const char* kClickLog = R"([
 {"t":0,"x":320,"y":180,"type":"move"},
 {"t":900,"x":540,"y":90,"type":"move"},
 {"t":1000,"x":540,"y":90,"type":"click"},
 {"t":1500,"x":545,"y":95,"type":"click"},
 {"t":2000,"x":550,"y":90,"type":"click"},
 {"t":2600,"x":548,"y":92,"type":"click"},
 {"t":3200,"x":545,"y":90,"type":"click"},
 {"t":3900,"x":540,"y":95,"type":"move"}
])";

std::vector<std::uint8_t> decoded_frame_at(const fs::path& video, double t, int w, int h) {
    auto bytes = run({"-nostdin", "-v", "error", "-ss", fmt::format("{:.4f}", t), "-i", video.string(), "-frames:v", "1", "-f",
                      "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    if (bytes.size() != static_cast<std::size_t>(w) * h * 3) {
        ADD_FAILURE() << "frame at " << t << " s of " << video << " is " << bytes.size() << " bytes, not " << w << "x" << h;
    }
    return {bytes.begin(), bytes.end()};
}

// Mean absolute difference between the card interior of an output frame and the source
// sampled through a crop rectangle.
double card_diff(const std::vector<std::uint8_t>& out, int ow, const std::vector<std::uint8_t>& src, int sw,
                 const compositing::CompositeParams& g, compositing::Crop crop) {
    double sum = 0;
    int n = 0;
    for (std::uint32_t y = g.panel_h / 5; y < g.panel_h * 4 / 5; y += 3)
        for (std::uint32_t x = g.panel_w / 5; x < g.panel_w * 4 / 5; x += 3) {
            int sx = static_cast<int>(crop.x + (x + 0.5) * crop.width / g.panel_w);
            int sy = static_cast<int>(crop.y + (y + 0.5) * crop.height / g.panel_h);
            std::size_t oi = ((g.panel_y + y) * ow + g.panel_x + x) * 3, si = (static_cast<std::size_t>(sy) * sw + sx) * 3;
            if (oi + 2 >= out.size() || si + 2 >= src.size()) continue;
            for (int k = 0; k < 3; ++k) sum += std::abs(int(out[oi + k]) - int(src[si + k]));
            n += 3;
        }
    return n ? sum / n : 1e9;
}

// The camera the smart-zoom export of the 640x360 `video` (its click log beside it) used at
// frame `frame` of its 60 fps film, recomputed as the export plans it, with the person's
// own zoom blocks `own` laid over the automatic path.
std::optional<FrameGeometry> recomputed_camera(const fs::path& video, std::uint64_t frame,
                                               const std::vector<std::vector<double>>& own = {}) {
    auto events = input::load_input_log((video.parent_path() / "rec_mouse.json").string());
    auto src_dur = media_io::duration_seconds(media_io::media_facts(ffmpeg(), video.string()));
    if (!events || !src_dur) return std::nullopt;
    std::uint64_t duration_ms = std::max<std::uint64_t>(3900, static_cast<std::uint64_t>(std::llround(*src_dur * 1000)));
    SmartZoomOptions o;
    o.intensity = 0.7 * 2.2 + 1;
    auto path = compute_smart_zoom_path(*events, 640, 360, 640, 360, 60, duration_ms, o);
    if (!own.empty()) apply_own_zoom_blocks(path, 60, own_zoom_blocks(own), 640, 360, 16.0 / 9.0);
    HighlightTrack track = build_highlight_track(path.size(), path.size() / (duration_ms / 1000.0), 0, true, {});
    GeometryContext g;
    g.path = &path;
    g.track = &track;
    g.path_fps = path.size() / (duration_ms / 1000.0);
    g.out_fps = 60;
    g.src_w = g.out_w = 640;
    g.src_h = g.out_h = 360;
    g.smart_zoom = true;
    return compute_frame_geometry(g, frame);
}

// The 640x360 `film` shows, at `t` s, the recording `video` at `src_t` s through the camera
// `geo`: close to the source seen through its crop, and twice as far from the whole source.
void expect_seen_through(const fs::path& film, double t, const fs::path& video, double src_t, const FrameGeometry& geo) {
    auto out_frame = decoded_frame_at(film, t + 0.001, 640, 360);
    auto src_frame = decoded_frame_at(video, src_t + 0.001, 640, 360);
    ASSERT_EQ(out_frame.size(), 640u * 360 * 3);
    ASSERT_EQ(src_frame.size(), 640u * 360 * 3);
    const double through = card_diff(out_frame, 640, src_frame, 640, geo.params, geo.params.crop);
    const double whole = card_diff(out_frame, 640, src_frame, 640, geo.params, {0, 0, 640, 360});
    EXPECT_LT(through, 20.0);
    EXPECT_LT(through * 2, whole);
}

TEST(ExportEndToEnd, SmartZoomExportThroughTheCommands) {
    ExportHarness h;
    auto dir = fresh_dir("e2e");
    auto video = make_beep_recording(dir, 640, 360, 4.0);
    write_log(dir / "rec_mouse.json", kClickLog);

    auto film = h.export_film(video, {{"aspect", "16:9"}, {"smartZoom", true}});
    ASSERT_TRUE(film);
    EXPECT_GE(h.count("export-progress"), 1);
    const fs::path out = *film;
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(out.filename().string(), "rec_edit_16x9.mp4");

    auto info = video_info(media_io::media_facts(ffmpeg(), out.string()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 640u);
    EXPECT_EQ(info->height, 360u);
    EXPECT_NEAR(info->fps, 60.0, 0.01);
    auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg(), out.string()));
    ASSERT_TRUE(dur);
    EXPECT_NEAR(*dur, 4.0, 0.1);
    // The index before the pictures: the film plays while it is still being downloaded.
    const auto boxes = media_io::top_level_boxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat) << "the finished film's index is behind its pictures";

    // The camera: recompute the path the export used and compare the frame at 2.5 s.
    auto geo = recomputed_camera(video, 150);
    ASSERT_TRUE(geo);
    EXPECT_GT(geo->zoom, 1.3) << "the camera zooms in around the clicks";
    EXPECT_GT(geo->params.crop.x + geo->params.crop.width / 2, 360) << "towards the clicks on the right";
    expect_seen_through(out, 150.0 / 60.0, video, 2.5, *geo);

    // Audio: the beep at 2.0 s lands within one output frame.
    EXPECT_NEAR(sound_onset(out, 3000), 2.0, 1.0 / 60.0);
    fs::remove_all(dir);
}

// One zoom block of the person's own over the automatic camera: the film shows the block's
// view inside its span and, outside it, the very frames of a film with no block of their own.
TEST(ExportEndToEnd, AnOwnZoomBlockTakesTheAutomaticCameraOnlyInsideItsSpan) {
    auto dir = fresh_dir("ownzoom");
    auto video = make_beep_recording(dir, 640, 360, 4.0);
    write_log(dir / "rec_mouse.json", kClickLog);
    const Json block = Json::parse("[[1.2, 2.8, 2, 0.25, 0.25]]");
    std::optional<fs::path> automatic, own;
    {
        ExportHarness h;
        automatic = h.export_film(video, {{"aspect", "16:9"}, {"smartZoom", true}, {"fileName", "automatic.mp4"}});
    }
    {
        ExportHarness h;
        own = h.export_film(video, {{"aspect", "16:9"}, {"smartZoom", true}, {"fileName", "own.mp4"}, {"ownZoomBlocks", block}});
    }
    ASSERT_TRUE(automatic && own);
    auto mean_diff = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(int(a[i]) - int(b[i]));
        return a.size() == b.size() && !a.empty() ? sum / a.size() : 1e9;
    };
    // Outside the block, the automatic camera as it is with no block (it is on the clicks at
    // the top right by 3.5 s).
    for (double t : {0.5, 1.0, 3.2, 3.6})
        EXPECT_LT(mean_diff(decoded_frame_at(*own, t + 0.001, 640, 360), decoded_frame_at(*automatic, t + 0.001, 640, 360)), 1.5) << t << " s";

    // Inside it, the block's view: zoom 2 at the top left quarter, a crop of 320x180 from the
    // corner, where the automatic camera is elsewhere.
    auto geo = recomputed_camera(video, 120, {{1.2, 2.8, 2, 0.25, 0.25}});
    ASSERT_TRUE(geo);
    EXPECT_NEAR(geo->zoom, 2.0, 0.01);
    EXPECT_EQ(geo->params.crop.x, 0u);
    EXPECT_EQ(geo->params.crop.y, 0u);
    EXPECT_EQ(geo->params.crop.width, 320u);
    expect_seen_through(*own, 2.0, video, 2.0, *geo);
    EXPECT_GT(mean_diff(decoded_frame_at(*own, 2.0 + 0.001, 640, 360), decoded_frame_at(*automatic, 2.0 + 0.001, 640, 360)), 10.0)
        << "the automatic camera's frame";
    fs::remove_all(dir);
}

TEST(ExportEndToEnd, CancelEndsWithFailureAndNoFiles) {
    ExportHarness h;
    auto dir = fresh_dir("cancel");
    auto video = make_beep_recording(dir, 1280, 720, 20.0);
    write_log(dir / "rec_mouse.json", kClickLog);
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"smartZoom", true}}));
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
    auto [event, payload] = h.wait_end(30s);
    EXPECT_EQ(event, "export-failed");
    EXPECT_EQ(payload, Json("cancelled"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.count("export-completed"), 0);
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("_zoom"), std::string::npos) << e.path();
    fs::remove_all(dir);
}

TEST(ExportEndToEnd, MissingOrBrokenLogFallsBackToEffectsOnly) {
    ExportHarness h;
    auto dir = fresh_dir("nolog");
    auto video = make_beep_recording(dir, 320, 180, 3.0);
    for (const char* log : {"", "[{\"t\":1,\"x\":"}) {
        if (*log) write_log(dir / "rec_mouse.json", log);
        h.shell.clear_events_received("main");
        auto film = h.export_film(video, {{"aspect", "16:9"}});
        ASSERT_TRUE(film) << (*log ? "a broken log" : "no log");
        auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg(), film->string()));
        ASSERT_TRUE(dur);
        EXPECT_NEAR(*dur, 3.0, 0.1);
    }
    fs::remove_all(dir);
}

TEST(ExportEndToEnd, RefusalsAreResultsNotErrors) {
    ExportHarness h;
    set_pending_zoom(std::nullopt);
    auto r = h.call("zoom_export_selected", {{"aspect", "16:9"}});
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)["success"].get<bool>());
    EXPECT_EQ((*r)["error"], "No pending export");
    auto missing = h.call("zoom_export_selected", Json::object());
    EXPECT_FALSE(missing);
    auto bad_list = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"userStickers", Json::object()}});
    ASSERT_FALSE(bad_list);
    EXPECT_EQ(bad_list.error().message,
              "invalid args `userStickers` for command `zoom_export_selected`: invalid type: map, expected a sequence");
    auto bad = h.call("set_pending_export", {{"videoPath", "/nonexistent/x.mp4"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Video file not found: /nonexistent/x.mp4");
}

TEST(ExportMux, FailedMuxIsAnError) {
    auto dir = fresh_dir("mux");
    auto video = make_beep_recording(dir, 320, 180, 2.0);
    MuxRequest m;
    m.ffmpeg_path = ffmpeg();
    m.rendered_video = m.source_video = video.string();
    m.output_path = (dir / "no_such_dir" / "out.mp4").string();
    auto r = mux_and_finish(m);
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::exists(video)) << "the render output stays untouched";
    fs::remove_all(dir);
}

TEST(ExportSideQueries, SidecarsOffsetsAndKeys) {
    auto dir = fresh_dir("side");
    auto video = dir / "rec.mp4";
    std::ofstream(video) << "x";
    std::ofstream(dir / "rec_sync.json") << R"({"offsetMs": -250})";
    std::ofstream(dir / "rec_mic.m4a") << "x";
    std::ofstream(dir / "rec_webcam_pos.json") << R"({"initial":{"x":0.1,"y":0.2,"size":0.3},"changes":[]})";
    std::ofstream(dir / "rec.velkaro_log.json") << R"([{"t":5,"x":1,"y":2,"type":"keydown","key":65,"mods":2},{"t":6,"x":1,"y":2,"type":"keydown"}])";
    EXPECT_EQ(read_telemetry_offset(video.string()), -250);
    auto side = find_audio_sidecars(video.string());
    EXPECT_TRUE(side["sys"].is_null());
    EXPECT_EQ(side["mic"], (dir / "rec_mic.m4a").string());
    auto pos = read_webcam_initial_pos(video.string());
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->dump(), "[0.1,0.2,0.3]");
    EXPECT_EQ(key_events_for(video.string()).value().dump(), "[[5,65,2]]");
    EXPECT_EQ(input_log_for(video.string()), (dir / "rec.velkaro_log.json").string());
    std::ofstream(dir / "rec_sync.json") << R"({"offsetMs": 1.5})";
    EXPECT_EQ(read_telemetry_offset(video.string()), 0);
    fs::remove_all(dir);
}

TEST(ExportOutro, GraphicOutroAppendsTwoSecondsAndCleansUp) {
    auto dir = fresh_dir("outro");
    auto video = make_beep_recording(dir, 320, 180, 2.0);
    // An upper-case extension: side names must come from the stem, not from ".mp4" text.
    auto upper = dir / "film.MP4";
    fs::rename(video, upper);
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x32", "-frames:v", "1", (dir / "logo.png").string()});
    append_outro(ffmpeg(), upper.string(), "graphic_star", (dir / "logo.png").string());
    auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg(), upper.string()));
    ASSERT_TRUE(dur);
    EXPECT_NEAR(*dur, 4.0, 0.15);
    EXPECT_FALSE(fs::exists(dir / "film_outro_in.mp4"));
    EXPECT_FALSE(fs::exists(dir / "film_outro_clip.mp4"));

    // A missing outro video leaves the export as it was.
    auto before = fs::file_size(upper);
    append_outro(ffmpeg(), upper.string(), "video", (dir / "missing.mp4").string());
    ASSERT_TRUE(fs::exists(upper));
    EXPECT_EQ(fs::file_size(upper), before);
    fs::remove_all(dir);
}

// Every outro goes on at the film's own frame rate with sound under it to its end: the
// outro's own, or silence where it has none (the graphic clip, a video without sound).
TEST(ExportOutro, KeepsTheFilmsRateAndSoundToTheEnd) {
    auto dir = fresh_dir("outro_rate");
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x32", "-frames:v", "1", (dir / "logo.png").string()});
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.5", "-f", "lavfi", "-i",
         "sine=frequency=500:sample_rate=44100:duration=1.5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
         "aac", "-shortest", (dir / "voiced.mp4").string()});
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.5", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", (dir / "silent.mp4").string()});
    struct Case {
        const char* kind;
        std::string data;
        double added;
    } cases[] = {
        {"graphic_circle", (dir / "logo.png").string(), 2.0},
        {"video", (dir / "voiced.mp4").string(), 1.5},
        {"video", (dir / "silent.mp4").string(), 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto film = make_beep_recording(dir, 320, 180, 2.0);
        append_outro(ffmpeg(), film.string(), c.kind, c.data);
        auto probe = testing::run_tool({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate,avg_frame_rate",
                                        "-of", "csv=p=0", film.string()},
                                       std::chrono::seconds(30), media_io::ffprobe_path_for(ffmpeg()));
        EXPECT_EQ(probe.stdout_text(), "30/1,30/1\n");
        auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), film.string()), "v:0");
        auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), film.string()), "a:0");
        ASSERT_TRUE(V && A);
        EXPECT_NEAR(*V, 2.0 + c.added, 1.0 / 30 + 1e-3);
        EXPECT_NEAR(*A, *V, 1.0 / 30) << "the sound runs to the end of the picture";
    }
    fs::remove_all(dir);
}

// The graphic outro after a film the frame pipeline encoded: the film's picture is copied
// up to the key frame before its last second's fade, that stretch is faded and encoded
// anew, and the clip joins by copy; the film keeps 30/1, its sound runs to the end, every
// join is on a key frame, and the fade and the logo are seen.
TEST(ExportOutro, GraphicOutroJoinsAPipelineFilmByCopy) {
    auto dir = fresh_dir("outro_copy");
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x32", "-frames:v", "1", (dir / "logo.png").string()});
    // 12 s at 30 fps as the pipeline encodes it (raw frames of no stated aspect, a key frame
    // every 250 frames), its sound laid beside it.
    std::vector<std::string> enc = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=12", "-vf",
                                    "setsar=0", "-color_range", "tv"};
    for (auto& a : clip_encoder_args("libx264", 320, 180, 30)) enc.push_back(a);
    enc.push_back((dir / "picture.mp4").string());
    run(enc);
    const auto film = dir / "film.mp4";
    run({"-nostdin", "-v", "error", "-y", "-i", (dir / "picture.mp4").string(), "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:d=12",
         "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-shortest", film.string()});
    const auto before = testing::picture_packet_hashes(film), frames_before = testing::picture_packet_hashes(film, true);
    ASSERT_EQ(before.size(), 360u);
    const std::string bright = testing::frame(film, 5.0), late = testing::frame(film, 10.0);

    append_outro(ffmpeg(), film.string(), "graphic_circle", (dir / "logo.png").string());
    const auto after = testing::picture_packet_hashes(film), frames_after = testing::picture_packet_hashes(film, true);
    ASSERT_EQ(after.size(), 420u) << "12 s of film and 2 s of outro";
    // The film before the fade's key frame is copied: its frames decode to the very same
    // pictures, and its packets are the film's (the first carries the parameter sets again).
    EXPECT_TRUE(std::equal(frames_before.begin(), frames_before.begin() + 250, frames_after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 1, before.begin() + 250, after.begin() + 1));
    auto probe = testing::run_tool({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate,avg_frame_rate", "-of",
                                    "csv=p=0", film.string()},
                                   std::chrono::seconds(30), media_io::ffprobe_path_for(ffmpeg()));
    EXPECT_EQ(probe.stdout_text(), "30/1,30/1\n");
    auto keys = testing::run_tool({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", film.string()},
                                  std::chrono::seconds(30), media_io::ffprobe_path_for(ffmpeg()))
                    .stdout_text();
    std::vector<std::size_t> key_frames;
    std::size_t i = 0;
    for (std::size_t at = 0; at < keys.size(); ++i) {
        auto nl = keys.find('\n', at);
        if (keys[at] == 'K') key_frames.push_back(i);
        at = nl == std::string::npos ? keys.size() : nl + 1;
    }
    EXPECT_EQ(key_frames, (std::vector<std::size_t>{0, 250, 360})) << "each join on a key frame";
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), film.string()), "v:0");
    auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), film.string()), "a:0");
    ASSERT_TRUE(V && A);
    EXPECT_NEAR(*V, 14.0, 1e-3);
    EXPECT_NEAR(*A, *V, 1.0 / 30) << "the sound runs to the end of the picture";
    // Unchanged before the fade, nearly black at its end, the logo in the outro's middle.
    auto mean = [](const std::string& px) {
        double sum = 0;
        for (unsigned char c : px) sum += c;
        return px.empty() ? 0.0 : sum / px.size();
    };
    EXPECT_TRUE(testing::frame(film, 5.0) == bright) << "the picture before the fade as it was";
    // The stretch encoded anew before the fade begins: the same picture to the encoder's loss.
    const std::string redone = testing::frame(film, 10.0);
    ASSERT_EQ(redone.size(), late.size());
    double diff = 0;
    for (std::size_t p = 0; p < late.size(); ++p) diff += std::abs(int(static_cast<unsigned char>(late[p])) - int(static_cast<unsigned char>(redone[p])));
    EXPECT_LT(diff / late.size(), 4.0);
    EXPECT_LT(mean(testing::frame(film, 11.95)), 0.1 * mean(bright));
    const std::string logo = testing::frame(film, 13.9);
    ASSERT_EQ(logo.size(), 320u * 180 * 3);
    const std::size_t centre = (90 * 320 + 160) * 3;
    EXPECT_GT(static_cast<unsigned char>(logo[centre]), 200) << "the red logo";
    EXPECT_LT(static_cast<unsigned char>(logo[centre + 1]), 60);
    EXPECT_EQ(testing::file_names_in(dir), (std::set<std::string>{"film.mp4", "logo.png", "picture.mp4"})) << "no side file left";
    fs::remove_all(dir);
}

// A graphic clip made while the film rendered is taken only by a film of the size and rate
// it was made for (its blue logo then shows in the outro); any other film makes its own (the
// red logo it is given). Either way the film gets its two seconds, and the clip made ahead
// and its logo go when it goes.
TEST(ExportOutro, AClipMadeAheadIsTakenOnlyForTheFilmItWasMadeFor) {
    auto dir = fresh_dir("outro_ahead_fit");
    for (const char* c : {"red", "blue"})
        run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c={}:s=64x32", c), "-frames:v", "1",
             (dir / fmt::format("{}.png", c)).string()});
    std::vector<std::string> enc = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=4", "-vf",
                                    "setsar=0", "-color_range", "tv"};
    for (auto& a : clip_encoder_args(pipeline_encoder_for(""), 320, 180, 30)) enc.push_back(a);
    enc.push_back((dir / "picture.mp4").string());
    run(enc);
    struct Case {
        const char* name;
        std::uint32_t W, H;
        double fps;
        bool taken;
    } cases[] = {{"made for this film", 320, 180, 30, true}, {"another size", 640, 360, 30, false}, {"another rate", 320, 180, 25, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto film = dir / "film.mp4";
        fs::copy_file(dir / "picture.mp4", film, fs::copy_options::overwrite_existing);
        auto ahead = start_outro_clip(ffmpeg(), "graphic_circle", (dir / "blue.png").string(), (dir / "side").string(), c.W, c.H, c.fps, "");
        ASSERT_TRUE(ahead);
        ASSERT_TRUE(append_outro(ffmpeg(), film.string(), "graphic_circle", (dir / "red.png").string(), nullptr, ahead.get()));
        auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), film.string()), "v:0");
        ASSERT_TRUE(V);
        EXPECT_NEAR(*V, 6.0, 1e-3);
        const std::string logo = testing::frame(film, 5.9);
        ASSERT_EQ(logo.size(), 320u * 180 * 3);
        const std::size_t centre = (90 * 320 + 160) * 3;
        const int r = static_cast<unsigned char>(logo[centre]), b = static_cast<unsigned char>(logo[centre + 2]);
        if (c.taken) EXPECT_TRUE(b > 200 && r < 60) << "the blue logo made ahead: " << r << "," << b;
        else EXPECT_TRUE(r > 200 && b < 60) << "the red logo made for this film: " << r << "," << b;
        ahead.reset();
        EXPECT_EQ(testing::file_names_in(dir), (std::set<std::string>{"film.mp4", "picture.mp4", "red.png", "blue.png"})) << "no side file left";
    }
    fs::remove_all(dir);
}

TEST(ExportOutro, RevealShapes) {
    struct Case { const char* shape; double dx, dy, r; bool inside; } cases[] = {
        {"circle", 3, 4, 5, true}, {"circle", 3, 4, 4.9, false}, {"diamond", 3, 3, 6, true}, {"diamond", 3, 3, 5.9, false},
        {"star", 0, -9, 10, true}, {"star", 0, 9, 10, false}, {"hexagon", 9.9, 0, 10, true}, {"hexagon", 0, 9.9, 10, false},
        {"unknown", 3, 4, 5, true}};
    for (auto& c : cases) EXPECT_EQ(inside_outro_shape(c.shape, c.dx, c.dy, c.r), c.inside) << c.shape << " " << c.dx << "," << c.dy;
}

TEST(ExportWebcam, SettingsAndSpans) {
    EXPECT_NEAR(parse_webcam_aspect("4:3"), 4.0 / 3, 1e-12);
    for (const char* bad : {"4:0", "x:3", "16"}) EXPECT_EQ(parse_webcam_aspect(bad), 1.0) << bad;
    EXPECT_EQ(parse_border_color("#00FF00"), (std::array<std::uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(parse_border_color("##00ff00"), (std::array<std::uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(parse_border_color("0f0"), (std::array<std::uint8_t, 3>{255, 255, 255}));

    UserHighlights h;
    h.times_ms = {10000};
    h.durations = {2};
    h.slow_motions = {0.5};
    auto spans = output_highlight_spans(h, {}, 4.0);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_DOUBLE_EQ(spans[0].out_start, 5);
    EXPECT_DOUBLE_EQ(spans[0].out_end, 9);
    EXPECT_DOUBLE_EQ(spans[0].ramp, 0.4);
    EXPECT_DOUBLE_EQ(spans[0].slow, 2);

    UserHighlights two;
    two.times_ms = {5000, 5200};
    two.durations = {1.0};
    two.slow_motions = {1.0, 1.0};
    auto s2 = output_highlight_spans(two, {}, 0.0);
    ASSERT_EQ(s2.size(), 2u);
    EXPECT_DOUBLE_EQ(s2[0].out_start, 4.5);
    EXPECT_DOUBLE_EQ(s2[1].out_start, s2[0].out_end);
}

TEST(ExportWebcam, PositionLogReaderAndStartPlacement) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
        double start_x;     // x of the placement at the start
    } cases[] = {
        {R"({"initial":{"x":1,"y":2,"size":3},"changes":[],"extra":true})", "", 1},
        {R"({"initial":[1,2,3],"changes":[[0,5,5,5],[500,6,6,6]],"startedAtMs":null})", "", 5},
        {R"({"initial":{"x":1,"y":2,"size":3},"changes":[{"t":100,"x":9,"y":9,"size":9}]})", "", 1},
        {R"({"initial":{"x":1,"y":2,"size":3},"changes":[{"t":-200,"x":7,"y":0,"size":1},{"t":0,"x":8,"y":0,"size":1},{"t":0,"x":9,"y":0,"size":1}]})", "", 9},
        {R"([{"x":1,"y":2,"size":3},[],1000])", "", 1},
        {R"({"initial":{"x":1,"y":2,"size":3}})", "missing field `changes`", 0},
        {R"({"changes":[]})", "missing field `initial`", 0},
        {R"({"initial":{"x":1,"y":2},"changes":[]})", "missing field `size`", 0},
        {R"({"initial":{"x":1,"y":2,"size":3},"changes":[{"x":1,"y":2,"size":3}]})", "missing field `t`", 0},
        {R"({"initial":{"x":1,"y":2,"size":3},"changes":[],"changes":[]})", "duplicate field `changes`", 0},
        {R"({"initial":{"x":1,"x":1,"y":2,"size":3},"changes":[]})", "duplicate field `x`", 0},
        {R"([{"x":1,"y":2,"size":3}])", "invalid length 1, expected struct WebcamPosLog with 3 elements", 0},
        {R"({"initial":{"x":"1","y":2,"size":3},"changes":[]})", "invalid type: string \"1\", expected f64", 0},
    };
    for (const auto& c : cases) {
        auto log = parse_webcam_pos_log(c.text);
        if (*c.error) {
            ASSERT_FALSE(log) << c.text;
            EXPECT_NE(log.error().message.find(c.error), std::string::npos) << c.text << " → " << log.error().message;
            continue;
        }
        ASSERT_TRUE(log) << c.text << " → " << log.error().message;
        EXPECT_EQ(webcam_pos_at_start(*log).x, c.start_x) << c.text;
    }
}

TEST(ExportWebcam, StartOffsetReadsEitherBaseTimeName) {
    auto dir = fresh_dir("wcpos");
    std::ofstream(dir / "rec_webcam_pos.json") << R"({"initial":{"x":0,"y":0,"size":100},"changes":[],"startedAtMs":1000500})";
    std::ofstream(dir / "rec.velkaro_log.basetime") << "1000000";
    EXPECT_DOUBLE_EQ(read_webcam_pos_log((dir / "rec.mp4").string()), 0.5);
    fs::remove(dir / "rec.velkaro_log.basetime");
    std::ofstream(dir / "rec_mouse.basetime") << "1000250";
    EXPECT_DOUBLE_EQ(read_webcam_pos_log((dir / "rec.mp4").string()), 0.25);
    std::ofstream(dir / "rec_mouse.basetime") << "900000";
    EXPECT_DOUBLE_EQ(read_webcam_pos_log((dir / "rec.mp4").string()), 0.0);
    // The base time is one number, white space around it allowed.
    const struct {
        const char* text;
        double offset;
    } bases[] = {{" 999000\r\n", 1.5}, {"999000abc", 0.0}, {"abc", 0.0}, {"0", 0.0}, {"970501", 29.999}, {"970500", 0.0}};
    for (const auto& b : bases) {
        std::ofstream(dir / "rec_mouse.basetime") << b.text;
        EXPECT_NEAR(read_webcam_pos_log((dir / "rec.mp4").string()), b.offset, 1e-9) << b.text;
    }
    fs::remove_all(dir);
}

TEST(ExportWebcam, ExportDrawsTheWebcamAtTheExactRate) {
    ExportHarness h;
    auto dir = fresh_dir("webcam");
    // A 29.97 fps recording: the webcam pass must keep that rate exactly.
    auto video = dir / "rec.mp4";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=320x180:r=30000/1001:d=3", "-f", "lavfi", "-i",
         "sine=frequency=500:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", video.string()});
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=160x120:r=30:d=3", "-c:v", "libvpx", "-b:v", "200k",
         (dir / "rec_webcam.webm").string()});
    std::ofstream(dir / "rec_webcam_pos.json") << R"({"initial":{"x":200,"y":40,"size":80},"changes":[]})";
    auto film = h.export_film(video, {{"aspect", "16:9"}, {"targetFps", 30}, {"webcamBorderColor", "#00ff00"}});
    ASSERT_TRUE(film);
    const fs::path out = *film;
    auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg(), out.string()));
    ASSERT_TRUE(dur);
    EXPECT_NEAR(*dur, 3.0, 0.1);
    auto frame = decoded_frame_at(out, 1.5, 320, 180);
    ASSERT_EQ(frame.size(), 320u * 180 * 3);
    auto px = [&](int x, int y) { return &frame[(static_cast<std::size_t>(y) * 320 + x) * 3]; };
    EXPECT_GT(px(240, 80)[0], 150) << "the webcam's red sits in its window";
    EXPECT_LT(px(40, 40)[0], 40) << "outside the window the recording stays black";
    for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string().find("_wcam_"), std::string::npos);
    fs::remove_all(dir);
}

TEST(ExportCursorLog, EditorCursorData) {
    auto dir = fresh_dir("cursorlog");
    auto video = make_beep_recording(dir, 320, 180, 1.0);
    write_log(dir / "rec.velkaro_log.json", R"([
 {"t":1000,"x":0,"y":0,"type":"move","cursor":"ibeam"},
 {"t":1010,"x":100,"y":100,"type":"keydown","key":65,"fx":10,"fy":20,"fb":[-5,-5,5,5]},
 {"t":1500,"x":100,"y":100,"type":"keydown","key":66,"fx":10,"fy":20,"fb":[-5,-5,5,5]},
 {"t":3011,"x":100,"y":100,"type":"keydown","key":67,"fx":10,"fy":20,"fb":[-5,-5,5,5]},
 {"t":3100,"x":640,"y":90,"type":"click","ub":[-10,-10,10,10],"ct":50031,"proc":"EXPLORER","uin":"  "},
 {"t":3200,"x":600,"y":90,"type":"click","ub":[-10,-10,10,10],"ct":50030},
 {"t":3266,"x":320,"y":360,"type":"rclick","uin":"OK"}
])");
    std::ofstream(dir / "rec.velkaro_log.effects.json") << R"({"cursor_baked": true})";
    auto r = load_cursor_log(video.string(), false);
    ASSERT_TRUE(r) << r.error().message;
    const Json& j = *r;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"src_w", "src_h", "fps", "positions", "cursor_types", "clicks", "click_named",
                                              "click_boxes", "log_t0", "pen", "raw_t", "raw_x", "raw_y", "raw_type",
                                              "raw_cursor", "cursor_images", "cursor_anims", "hotspots", "is_internal",
                                              "cursor_baked", "effects"}));
    EXPECT_EQ(j["src_w"], 320);
    EXPECT_EQ(j["cursor_baked"], true);
    EXPECT_EQ(j["is_internal"], false);
    EXPECT_DOUBLE_EQ(j["log_t0"].get<double>(), 1.0);
    // 2266 ms at exactly 30 samples per second.
    EXPECT_EQ(j["positions"].size(), 2266u * 30 / 1000 + 1);
    EXPECT_EQ(j["cursor_types"][0], 1);
    // The log reaches 640x360 on a 320x180 video: everything is scaled by one half.
    for (std::size_t i = 0; i < j["raw_x"].size(); ++i) {
        EXPECT_LE(j["raw_x"][i].get<double>(), 320.0);
        EXPECT_LE(j["raw_y"][i].get<double>(), 180.0);
    }
    EXPECT_DOUBLE_EQ(j["raw_x"][4].get<double>(), 320.0);
    EXPECT_DOUBLE_EQ(j["raw_y"][6].get<double>(), 180.0);
    // Typing: a burst of presses less than 2001 ms apart gives one box; the click on a
    // window element (50030) gives none.
    ASSERT_EQ(j["click_boxes"].size(), 2u) << j["click_boxes"].dump();
    EXPECT_EQ(j["click_boxes"][0]["kind"], "type");
    EXPECT_DOUBLE_EQ(j["click_boxes"][0]["x"].get<double>(), 5.0);
    EXPECT_EQ(j["click_boxes"][1]["kind"], "click");
    EXPECT_EQ(j["click_boxes"][1]["shell"], true);
    EXPECT_FALSE(j["click_boxes"][1].contains("name"));
    EXPECT_EQ(j["clicks"].size(), 3u);
    EXPECT_EQ(j["click_named"].dump(), "[false,false,true]");
    EXPECT_EQ(j["raw_type"][4], 2);
    EXPECT_EQ(j["raw_type"][6], 3);
    EXPECT_EQ(j["cursor_images"].size(), 12u);

    fs::remove(dir / "rec.velkaro_log.json");
    auto missing = load_cursor_log(video.string(), true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Mouse log not found");
    write_log(dir / "rec_mouse.json", "[]");
    auto empty = load_cursor_log(video.string(), true);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "Empty mouse log");
    fs::remove_all(dir);
}

// A log of 1.2 million events gives a reply a page can take: the raw lists keep every
// click and as many moves as fit, evenly; the clicks and the samples are all there.
TEST(ExportCursorLog, ALongLogsRawListsAreThinnedAndItsClicksKept) {
    auto dir = fresh_dir("cursorlog_long");
    auto video = make_beep_recording(dir, 320, 180, 1.0);
    {
        std::ofstream log(dir / "rec_mouse.json", std::ios::binary);
        log << '[';
        for (int i = 0; i < 1'200'000; ++i)
            log << (i ? "," : "") << fmt::format(R"({{"t":{},"x":{},"y":50,"type":"{}"}})", i * 16, i % 300, i % 12 == 0 ? "click" : "move");
        log << ']';
    }
    auto r = load_cursor_log(video.string(), false);
    ASSERT_TRUE(r) << r.error().message;
    const Json& j = *r;
    EXPECT_LE(j["raw_t"].size(), kCursorLogMaxRawEvents);
    EXPECT_GT(j["raw_t"].size(), kCursorLogMaxRawEvents * 9 / 10);
    for (const char* list : {"raw_x", "raw_y", "raw_type", "raw_cursor"}) EXPECT_EQ(j[list].size(), j["raw_t"].size()) << list;
    std::size_t clicks = 0;
    for (const auto& code : j["raw_type"]) clicks += code == 2;
    EXPECT_EQ(clicks, 100'000u);
    EXPECT_EQ(j["clicks"].size(), 100'000u);
    EXPECT_EQ(j["positions"].size(), 100'000u);
    // In time order, from the first event to (nearly) the last.
    double last = -1;
    for (const auto& t : j["raw_t"]) {
        ASSERT_GE(t.get<double>(), last);
        last = t.get<double>();
    }
    EXPECT_GT(last, 1'199'000 * 16 / 1000.0);
    EXPECT_LT(dump_json(j)->size(), std::size_t{40} << 20);
    fs::remove_all(dir);
}

TEST(ExportEditorWindow, PendingExportOpensTheEditor) {
    ExportHarness h;
    auto dir = fresh_dir("editor");
    std::ofstream(dir / "rec.mp4") << "x";
    std::ofstream(dir / "rec.velkaro_log.json") << "[]";
    auto r = h.call("stop_and_export_zoom", {{"videoPath", (dir / "rec.mp4").string()}, {"mouseLogPath", ""},
                                             {"compositeCursor", true}, {"offsetMs", 1500}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, Json((dir / "rec.mp4").string()));
    auto pending = pending_zoom();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->log_path, (dir / "rec.velkaro_log.json").string()) << "the current log name is found too";
    EXPECT_TRUE(pending->composite_cursor);
    std::optional<platform::WindowState> w;
    for (int i = 0; i < 100 && !w; ++i) {
        w = h.shell.window("zoom-export");
        if (!w) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(w);
    EXPECT_NE(w->options.url.find("zoom-export?offset=1500&sync=1"), std::string::npos) << w->options.url;
    EXPECT_EQ(h.call("get_pending_export", Json::object()).value(), Json((dir / "rec.mp4").string()));

    // Without the cursor flag and the offset: no cursor drawn, offset 0.
    ASSERT_TRUE(h.call("stop_and_export_zoom", {{"videoPath", (dir / "rec.mp4").string()}, {"mouseLogPath", ""}}));
    pending = pending_zoom();
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->composite_cursor);
    EXPECT_EQ(pending->offset_ms, 0);

    auto none = h.call("open_highlight_studio", Json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No file selected");
    fs::remove_all(dir);
}

TEST(ExportBurnIn, CaptionsAreBurnedIntoTheFrames) {
    ExportHarness h;
    auto dir = fresh_dir("burnin");
    auto video = flat_recording(dir, "black", "sine=frequency=500:sample_rate=48000:duration=3");
    Json text = {{"start", 1.0}, {"end", 3.0}, {"text", "HELLO"}, {"font_size", 90}, {"color", "#ff0000"},
                 {"pos_x", 0.5}, {"pos_y", 0.5}, {"anim_style", "none"}};
    auto film = h.export_film(video, {{"aspect", "16:9"}, {"userTexts", Json::array({text})}});
    ASSERT_TRUE(film);
    auto red_pixels = [&](double t) {
        auto f = decoded_frame_at(*film, t, 320, 180);
        int n = 0;
        for (std::size_t i = 0; i + 2 < f.size(); i += 3) n += f[i] > 150 && f[i + 1] < 80 && f[i + 2] < 80;
        return n;
    };
    EXPECT_EQ(red_pixels(0.5), 0) << "before the caption's window";
    EXPECT_GT(red_pixels(2.0), 100) << "inside it";

    auto bad = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"userTexts", Json::array({Json::object()})}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid args `userTexts` for command `zoom_export_selected`: missing field `start`");
    fs::remove_all(dir);
}

TEST(ExportOverlay, ElementsAreDrawnInTheirWindow) {
    ExportHarness h;
    auto dir = fresh_dir("overlay");
    auto video = flat_recording(dir, "black", "sine=frequency=500:sample_rate=48000:duration=3");
    Json redact = {{"sticker_type", "redact"}, {"tracking", "fixed"}, {"pos_x", 0.25}, {"pos_y", 0.5}, {"scale", 0.3},
                   {"color", "#0000ff"}, {"start", 1.0}, {"end", 3.0}, {"anim_style", "none"}};
    Json arrow = {{"sticker_type", "arrow"}, {"tracking", "fixed"}, {"pos_x", 0.6}, {"pos_y", 0.5}, {"scale", 0.1},
                  {"color", "#00ff00"}, {"start", 1.0}, {"end", 3.0}, {"anim_style", "none"}, {"vec_x", 0.3}, {"stroke", 0.02}};
    Json escape = {{"sticker_type", "../../etc/x"}, {"tracking", "fixed"}, {"pos_x", 0.5}, {"pos_y", 0.5}, {"scale", 0.3},
                   {"color", "#ffffff"}, {"start", 0}, {"end", 3}, {"anim_style", "none"}};
    auto film = h.export_film(video, {{"aspect", "16:9"}, {"userStickers", Json::array({redact, arrow, escape})}});
    ASSERT_TRUE(film);
    auto count = [&](double t, int channel) {
        auto f = decoded_frame_at(*film, t, 320, 180);
        int n = 0;
        for (std::size_t i = 0; i + 2 < f.size(); i += 3) n += f[i + channel] > 150 && f[i + (channel + 1) % 3] < 80;
        return n;
    };
    EXPECT_EQ(count(0.5, 2), 0);
    EXPECT_GT(count(2.0, 2), 500) << "the solid redaction";
    EXPECT_GT(count(2.0, 1), 100) << "the arrow";
    EXPECT_FALSE(find_sticker_image("../../etc/x", {dir}));
    fs::remove_all(dir);
}

TEST(ExportOverlay, ScreenSpotlightDimsItsWindow) {
    ExportHarness h;
    auto dir = fresh_dir("spot");
    auto video = flat_recording(dir, "white", "sine=frequency=500:sample_rate=48000:duration=3");
    Json seg = {{"start", 1.0}, {"end", 2.5}, {"mode", "screen"}, {"dim", 0.8}};
    auto film = h.export_film(video, {{"aspect", "16:9"}, {"spotlightSegs", Json::array({seg})}});
    ASSERT_TRUE(film);
    auto mean = [&](double t) {
        auto f = decoded_frame_at(*film, t, 320, 180);
        double sum = 0;
        for (auto v : f) sum += v;
        return sum / std::max<std::size_t>(f.size(), 1);
    };
    EXPECT_GT(mean(0.5), 200);
    EXPECT_LT(mean(1.75), 120) << "dimmed while the spotlight runs";
    auto bad = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"spotlightSegs", Json::object()}});
    EXPECT_FALSE(bad);
    fs::remove_all(dir);
}

TEST(ExportAudio, ClickSoundsAreMixedAtTheClicks) {
    ExportHarness h;
    auto dir = fresh_dir("clicks");
    auto video = flat_recording(dir, "black", "anullsrc=r=48000:cl=stereo", {"-t", "3"});
    write_log(dir / "rec_mouse.json", R"([{"t":0,"x":10,"y":10,"type":"move"},{"t":1500,"x":10,"y":10,"type":"mousedown"},
        {"t":1580,"x":10,"y":10,"type":"mouseup"},{"t":2900,"x":10,"y":10,"type":"move"}])");
    auto film = h.export_film(video, {{"aspect", "16:9"}, {"clickSound", 1}, {"clickSoundVolume", 1.0}});
    ASSERT_TRUE(film);
    EXPECT_NEAR(sound_onset(*film, 500), 1.5, 0.05);
    for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string().find("clickmix"), std::string::npos);
    fs::remove_all(dir);
}

TEST(ExportFallback, CropRenderKeepsTheTrimWindowAndAudioOnlyStandIn) {
    auto dir = fresh_dir("fallback");
    auto video = make_beep_recording(dir, 320, 180, 4.0);
    std::vector<compositing::CameraFrame> path(60, compositing::CameraFrame{200, 90, 2.0, 0, 0});
    auto out = (dir / "fb.mp4").string();
    auto r = render_fallback_crop(ffmpeg(), video.string(), path, 320, 180, 320, 180, 1.0, 2.5, out);
    ASSERT_TRUE(r) << r.error().message;
    auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg(), out));
    ASSERT_TRUE(dur);
    EXPECT_NEAR(*dur, 1.5, 0.1) << "only the segment's window";

    auto still = (dir / "still.mp4").string();
    ASSERT_TRUE(export_audio_only(ffmpeg(), still, 1920, 1080, std::nullopt, std::nullopt, 2000, 30));
    auto info = video_info(media_io::media_facts(ffmpeg(), still));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 640u);
    EXPECT_EQ(info->height, 360u);
    fs::remove_all(dir);
}

// A flat colour recording in the recorder's two layouts: BT.601 limited range tagged so
// (its default), or BT.709 full range (its full-colour option).
fs::path make_flat_recording(const fs::path& dir, const std::string& name, const std::string& rgb, bool full_range) {
    auto out = dir / name;
    const std::vector<std::string> layout =
        full_range ? std::vector<std::string>{"-vf", "scale=in_range=full:out_range=full:out_color_matrix=bt709,format=yuv420p",
                                              "-color_range", "pc", "-colorspace", "bt709"}
                   : std::vector<std::string>{"-vf", "scale=out_range=tv:out_color_matrix=bt601,format=yuv420p",
                                              "-color_range", "tv", "-colorspace", "smpte170m"};
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     fmt::format("color=c=0x{}:s=320x180:r=30:d=3,format=rgb24", rgb), "-f", "lavfi", "-i",
                                     "anullsrc=r=48000:cl=mono"};
    args.insert(args.end(), layout.begin(), layout.end());
    args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", "libx264", "-preset", "ultrafast",
                             "-qp", "0", "-c:a", "aac", "-t", "3", out.string()});
    run(args);
    return out;
}

std::array<int, 3> centre_pixel(const fs::path& video, double t, int w, int h) {
    auto f = decoded_frame_at(video, t, w, h);
    if (f.size() < static_cast<std::size_t>(w) * h * 3) return {-1, -1, -1};
    const std::size_t i = (static_cast<std::size_t>(h / 2) * w + w / 2) * 3;
    return {f[i], f[i + 1], f[i + 2]};
}

int farthest(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a[k] - b[k]));
    return d;
}

// The fallback crop shows a recording's colours as they were recorded, whichever layout
// the recorder chose (a green of 254 stays near 254), and as the normal export does.
TEST(ExportFallback, CropKeepsTheRecordingsColours) {
    auto dir = fresh_dir("fallback-colour");
    struct Case {
        const char* rgb;
        bool full_range;
    };
    const Case cases[] = {{"00FE00", false}, {"00FE00", true}, {"E02040", false}, {"2040E0", true}, {"F0F0F0", false}};
    std::vector<compositing::CameraFrame> path(60, compositing::CameraFrame{160, 90, 1.5, 0, 0});
    for (const auto& c : cases) {
        const std::string label = fmt::format("{} {}", c.rgb, c.full_range ? "full range BT.709" : "limited BT.601");
        auto video = make_flat_recording(dir, fmt::format("{}_{}.mp4", c.rgb, c.full_range), c.rgb, c.full_range);
        auto source = centre_pixel(video, 1.5, 320, 180);
        auto out = (dir / "fb.mp4").string();
        auto r = render_fallback_crop(ffmpeg(), video.string(), path, 320, 180, 320, 180, 0.5, 2.5, out);
        ASSERT_TRUE(r) << label << ": " << r.error().message;
        auto got = centre_pixel(out, 0.5, 320, 180);
        EXPECT_LE(farthest(got, source), 3) << label << ": the source shows " << source[0] << "," << source[1] << ","
                                            << source[2] << ", the fallback " << got[0] << "," << got[1] << "," << got[2];
    }

    // Beside the normal export of the same recording, under a camera that moves (its
    // crop then comes from a filter script).
    ExportHarness h;
    auto video = make_flat_recording(dir, "rec.mp4", "00FE00", false);
    for (std::size_t i = 0; i < path.size(); ++i) path[i].cx = 100.0 + 2.0 * static_cast<double>(i);
    auto film = h.export_film(video, {{"aspect", "16:9"}});
    ASSERT_TRUE(film);
    auto normal = centre_pixel(*film, 1.5, 320, 180);
    auto out = (dir / "fb.mp4").string();
    ASSERT_TRUE(render_fallback_crop(ffmpeg(), video.string(), path, 320, 180, 320, 180, 0.5, 2.5, out));
    auto got = centre_pixel(out, 1.0, 320, 180);
    EXPECT_LE(farthest(got, normal), 3) << "the normal export shows " << normal[0] << "," << normal[1] << "," << normal[2]
                                        << ", the fallback " << got[0] << "," << got[1] << "," << got[2];
    fs::remove_all(dir);
}

// The vertical preset of a 1920x1080 recording: a film of exactly 1080x1920 whose camera
// follows the clicks inside a 9:16 view of the screen (the picture filling the frame,
// zoomed where the work is), and a caption whose words stay inside the frame.
TEST(ExportVertical, TheVerticalPresetWritesItsSizeWithTheCameraOnTheWork) {
    ExportHarness h;
    auto dir = fresh_dir("vertical");
    auto video = make_beep_recording(dir, 1920, 1080, 4.0);
    write_log(dir / "rec_mouse.json", R"([
 {"t":0,"x":960,"y":540,"type":"move"},
 {"t":900,"x":1600,"y":300,"type":"move"},
 {"t":1000,"x":1600,"y":300,"type":"click"},
 {"t":1500,"x":1610,"y":310,"type":"click"},
 {"t":2000,"x":1620,"y":300,"type":"click"},
 {"t":2600,"x":1605,"y":295,"type":"click"},
 {"t":3200,"x":1600,"y":300,"type":"click"},
 {"t":3900,"x":1600,"y":305,"type":"move"}
])");
    Json caption = {{"start", 0.5}, {"end", 3.5}, {"text", "Welcome to this tutorial on the new panel"}, {"font_size", 64},
                    {"color", "#ff0000"}, {"pos_x", 0.5}, {"pos_y", 0.85}, {"anim_style", "none"}};
    // A wide title card after the film, contained (the editor's default fit).
    const fs::path card = dir / "card.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2080ff:s=1280x720", "-frames:v", "1", card.string()});
    Json insert = {{"image_path", card.string()}, {"time", 4.0}, {"duration", 1.0}, {"fit", "contain"}, {"at_end", true}};
    auto film = h.export_film(video, {{"aspect", "9:16"}, {"maxHeight", 1920}, {"smartZoom", true}, {"fps", 30},
                                      {"userTexts", Json::array({caption})}, {"inserts", Json::array({insert})}},
                              240s);
    ASSERT_TRUE(film);
    const fs::path out = *film;
    auto info = video_info(media_io::media_facts(ffmpeg(), out.string()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1080u);
    EXPECT_EQ(info->height, 1920u);

    // At 2.5 s the camera is on the clicks: the frame's picture is the source around
    // (1600, 300) magnified, as the export's geometry places it, not the whole screen.
    auto events = input::load_input_log((dir / "rec_mouse.json").string());
    ASSERT_TRUE(events);
    SmartZoomOptions o;
    o.intensity = 0.7 * 2.2 + 1;
    auto path = compute_smart_zoom_path(*events, 1920, 1080, 1080, 1920, 60, 4000, o);
    HighlightTrack track = build_highlight_track(path.size(), 60, 0, true, {});
    GeometryContext g;
    g.path = &path;
    g.track = &track;
    g.path_fps = 60;
    g.out_fps = 30;
    g.src_w = 1920;
    g.src_h = 1080;
    g.out_w = 1080;
    g.out_h = 1920;
    g.smart_zoom = true;
    auto geo = compute_frame_geometry(g, 75);
    EXPECT_GT(geo.zoom, 1.3) << "the camera zooms in on the clicks";
    EXPECT_GT(geo.params.crop.x + geo.params.crop.width, 1600) << "the view holds the clicks";
    EXPECT_LT(geo.params.crop.x, 1600);
    EXPECT_GT(geo.params.panel_w, 900u) << "the picture spans the frame's width";
    auto out_frame = decoded_frame_at(out, 2.5 + 0.001, 1080, 1920);
    auto src_frame = decoded_frame_at(video, 2.5 + 0.001, 1920, 1080);
    ASSERT_EQ(out_frame.size(), 1080u * 1920 * 3);
    const double zoomed = card_diff(out_frame, 1080, src_frame, 1920, geo.params, geo.params.crop);
    const double whole = card_diff(out_frame, 1080, src_frame, 1920, geo.params, {0, 0, 1920, 1080});
    // Scaled up 2.5 times and encoded twice, the test picture's sharp edges differ a little.
    EXPECT_LT(zoomed, 40.0) << "whole screen: " << whole;
    EXPECT_LT(zoomed * 2, whole);

    // The caption: red words, none touching the frame's left or right edge.
    auto cap_frame = decoded_frame_at(out, 2.0, 1080, 1920);
    int red = 0, at_edges = 0;
    for (int y = 0; y < 1920; ++y)
        for (int x = 0; x < 1080; ++x) {
            const std::uint8_t* p = &cap_frame[(static_cast<std::size_t>(y) * 1080 + x) * 3];
            if (p[0] > 170 && p[1] < 80 && p[2] < 80) {
                ++red;
                at_edges += x < 8 || x >= 1072;
            }
        }
    EXPECT_GT(red, 500);
    EXPECT_EQ(at_edges, 0) << "the caption runs off the frame";

    // The card: its whole picture across the width, over a blurred copy of it, no black
    // bars above and below.
    auto card_frame = decoded_frame_at(out, 4.5, 1080, 1920);
    ASSERT_EQ(card_frame.size(), 1080u * 1920 * 3);
    auto pixel = [&](int x, int y) { return &card_frame[(static_cast<std::size_t>(y) * 1080 + x) * 3]; };
    EXPECT_NEAR(pixel(540, 960)[2], 255, 12) << "the card in the middle";
    EXPECT_NEAR(pixel(20, 960)[2], 255, 12) << "the card spans the width";
    for (int y : {100, 1800}) EXPECT_GT(pixel(540, y)[2], 100) << "a blurred fill, not black, at row " << y;
    std::error_code ec;
    if (!std::getenv("VELKARO_KEEP")) fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkaro::exporting
