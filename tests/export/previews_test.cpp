// The editor's media queries: preview proxies, waveform peaks and the webcam's start
// offset, on media made by FFmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "camera/export_inputs.h"
#include "media_io/media_facts.h"
#include "export/previews/previews.h"
#include "export/previews/zoom_preview.h"
#include "export_harness.h"
#include "support/log_capture.h"
#include "platform/process.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;
using testing::ExportHarness;

void make(std::vector<std::string> args) { testing::run_tool(std::move(args), 60s); }

// The camera preview's reply, its JSON text read back (the command writes the text itself).
Result<Json> preview(ExportHarness& h, const Json& args) {
    auto r = h.call("preview_auto_zoom", args);
    if (!r || !r->is_binary()) return r;
    const auto& text = r->get_binary();
    return parse_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

TEST(AudioPeaks, BucketsFromTheSamples) {
    struct Case { std::size_t samples; std::uint32_t buckets; std::size_t expected; } cases[] = {
        {10, 2400, 10}, {24001, 2400, 2182}, {0, 2400, 0}, {4800, 200, 200},
    };
    for (const auto& c : cases) {
        std::vector<std::int16_t> s(c.samples, 100);
        auto p = audio_peak_buckets(s, c.buckets);
        EXPECT_EQ(p.rms.size(), c.expected) << c.samples;
        EXPECT_EQ(p.peak.size(), c.expected) << c.samples;
        EXPECT_FLOAT_EQ(p.span, static_cast<float>(c.samples / 8000.0));
    }
    std::vector<std::int16_t> square;
    for (int i = 0; i < 1000; ++i) square.push_back(i % 2 ? 32767 : -32768);
    auto p = audio_peak_buckets(square, 10);
    for (std::size_t i = 0; i < p.rms.size(); ++i) {
        EXPECT_FLOAT_EQ(p.peak[i], 1.0f);
        EXPECT_LE(p.rms[i], 1.0f);
        EXPECT_GT(p.rms[i], 0.99f);
    }
    auto silent = audio_peak_buckets(std::vector<std::int16_t>(800, 0), 4);
    for (float v : silent.rms) EXPECT_EQ(v, 0.0f);
}

TEST(AudioPeaks, CommandFindsTheBeepsAndRefusesBrokenFiles) {
    ExportHarness h;
    auto dir = fresh_dir("peaks");
    auto video = dir / "rec.mp4";
    make({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x90:r=30:d=4", "-f", "lavfi", "-i",
          "aevalsrc='if(between(t,1,1.2)+between(t,3,3.2),0.8*sin(2*PI*1000*t),0)':s=48000:d=4", "-c:v", "libx264", "-preset",
          "ultrafast", "-c:a", "aac", "-shortest", video.string()});
    auto r = h.call("get_audio_peaks", {{"mediaPath", video.string()}, {"buckets", 50}});
    ASSERT_TRUE(r) << r.error().message;
    auto peak = (*r)["peak"].get<std::vector<float>>();
    ASSERT_EQ(peak.size(), 200u);  // 50 is raised to 200; 4 s = 32000 samples of 160
    std::vector<std::size_t> loud;
    for (std::size_t i = 0; i < peak.size(); ++i)
        if (peak[i] > 0.5f && (i == 0 || peak[i - 1] <= 0.5f)) loud.push_back(i);
    ASSERT_EQ(loud.size(), 2u);
    EXPECT_NEAR(loud[0] * 0.02, 1.0, 0.03);
    EXPECT_NEAR(loud[1] * 0.02, 3.0, 0.03);
    EXPECT_NEAR((*r)["span"].get<double>(), 4.0, 0.05);

    auto mute = dir / "mute.mp4";
    make({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x90:r=30:d=1", "-c:v", "libx264", "-preset",
          "ultrafast", mute.string()});
    auto empty = h.call("get_audio_peaks", {{"mediaPath", mute.string()}});
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE((*empty)["rms"].empty());
    EXPECT_EQ((*empty)["span"], 0.0);

    // A file that does not decode: an error, never an empty or partial waveform.
    std::ofstream(dir / "junk.mp4") << std::string(5000, '\x42');
    EXPECT_FALSE(h.call("get_audio_peaks", {{"mediaPath", (dir / "junk.mp4").string()}}));
    auto broken = h.call("get_audio_peaks", {{"mediaPath", (dir / "missing.mp4").string()}});
    EXPECT_FALSE(broken);
    fs::remove_all(dir);
}

TEST(PreviewProxy, MkvGetsA720LineProxyReusedUntilTheRecordingChanges) {
    ExportHarness h;
    auto dir = fresh_dir("preview");
    auto mkv = dir / "clip.mkv";
    make({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1", "-f", "lavfi", "-i", "sine=d=1",
          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", mkv.string()});
    auto r = h.call("prepare_preview", {{"videoPath", mkv.string()}});
    ASSERT_TRUE(r) << r.error().message;
    fs::path proxy = r->get<std::string>();
    EXPECT_EQ(proxy, dir / "clip_preview.mp4");
    auto info = video_info(media_io::media_facts(ffmpeg(), proxy.string()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->height, 720u);
    EXPECT_EQ(info->width, 1280u);
    EXPECT_FALSE(fs::exists(dir / "clip_preview.part.mp4"));
    auto first = fs::last_write_time(proxy);
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(h.call("prepare_preview", {{"videoPath", mkv.string()}}));
    EXPECT_EQ(fs::last_write_time(proxy), first) << "reused";
    // Recorded again under the same name: the proxy is made again.
    fs::last_write_time(mkv, first + 5s);
    ASSERT_TRUE(h.call("prepare_preview", {{"videoPath", mkv.string()}}));
    EXPECT_GT(fs::last_write_time(proxy), first);

    auto mp4 = h.call("prepare_preview", {{"videoPath", (dir / "x.MP4").string()}});
    ASSERT_TRUE(mp4);
    EXPECT_EQ(*mp4, (dir / "x.MP4").string());
    auto missing = h.call("prepare_preview", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "invalid args `videoPath` for command `prepare_preview`: command prepare_preview missing required key videoPath");
    fs::remove_all(dir);
}

TEST(WebcamOffset, StartOffsetUnderEitherLogName) {
    ExportHarness h;
    auto dir = fresh_dir("webcam_offset");
    std::ofstream(dir / "rec_webcam_pos.json") << R"({"initial":{"x":0.1,"y":0.1,"size":0.2},"changes":[],"startedAtMs":1700000001500})";
    for (const char* base : {"rec_mouse.basetime", "rec.velkaro_log.basetime"}) {
        std::ofstream(dir / base) << "1700000000000";
        auto r = h.call("get_webcam_start_offset", {{"videoPath", (dir / "rec.mp4").string()}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_DOUBLE_EQ(r->get<double>(), 1.5) << base;
        fs::remove(dir / base);
    }
    auto none = h.call("get_webcam_start_offset", {{"videoPath", (dir / "rec.mp4").string()}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->get<double>(), 0.0);
    fs::remove_all(dir);
}

TEST(ZoomPreviewCommand, StaticCentredWithoutSmartZoomAndInsideTheSourceWithIt) {
    testing::ExportHarness h;
    auto dir = testing::fresh_dir("zoom_preview");
    auto video = dir / "rec.mp4";
    make({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=4", "-c:v", "libx264", "-preset",
          "ultrafast", video.string()});
    // Input stops at 1.5 s; the camera still covers the whole 4 s recording.
    std::ofstream(dir / "rec_mouse.json") << R"([{"t":0,"x":100,"y":100,"type":"move"},{"t":500,"x":560,"y":300,"type":"click"},
        {"t":900,"x":570,"y":310,"type":"click"},{"t":1200,"x":565,"y":305,"type":"click"},{"t":1500,"x":560,"y":300,"type":"move"}])";
    Json base = {{"inputPath", video.string()}, {"mouseLogPath", ""}, {"outputAspect", "16:9"}};
    std::optional<velkaro::test::LogCapture> log(std::in_place, "auto_zoom::export");
    auto off = preview(h, base);
    ASSERT_TRUE(off) << off.error().message;
    // The log search names each place it looked.
    for (const std::string line : {"[PreviewAutoZoom] Try 1: " + (dir / "rec.velkaro_log.json").string() + " exists=false",
                                   "[PreviewAutoZoom] Try 2: " + (dir / "rec.velkaro_log.json").string() + " exists=false",
                                   "[PreviewAutoZoom] Try 3 (_mouse.json): " + (dir / "rec_mouse.json").string() + " exists=true"})
        EXPECT_EQ(log->count(line), 1) << line;
    log.reset();
    EXPECT_EQ((*off)["src_w"], 640);
    EXPECT_EQ((*off)["src_h"], 360);
    EXPECT_EQ((*off)["fps"], 60.0);
    const auto& frames = (*off)["frames"];
    EXPECT_EQ(frames.size(), 240u);
    for (const auto& f : frames) {
        EXPECT_EQ(f["cx"], 320.0);
        EXPECT_EQ(f["cy"], 180.0);
        EXPECT_EQ(f["zoom"], 1.0);
    }
    Json smart = base;
    smart["smartZoom"] = true;
    auto on = preview(h, smart);
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_GE((*on)["frames"].size(), 240u);
    double max_zoom = 1;
    for (const auto& f : (*on)["frames"]) {
        double z = f["zoom"].get<double>(), cx = f["cx"].get<double>(), cy = f["cy"].get<double>();
        max_zoom = std::max(max_zoom, z);
        EXPECT_GE(z, 1.0 - 1e-9);
        EXPECT_GE(cx - 320.0 / z, -1e-6);
        EXPECT_LE(cx + 320.0 / z, 640 + 1e-6);
        EXPECT_GE(cy - 180.0 / z, -1e-6);
        EXPECT_LE(cy + 180.0 / z, 360 + 1e-6);
    }
    EXPECT_GT(max_zoom, 1.2) << "the clicks draw the camera in";

    // A log written while the dead-zone camera ran (camera centres beside the pointer):
    // the preview follows it at the source rate with the dead-zone view's fixed zoom.
    std::ofstream(dir / "rec_mouse.json", std::ios::trunc)
        << R"([{"t":0,"x":100,"y":100,"type":"move","cam_x":150,"cam_y":120},
        {"t":800,"x":560,"y":300,"type":"move","cam_x":500,"cam_y":280},{"t":1500,"x":560,"y":300,"type":"move","cam_x":520,"cam_y":290}])";
    auto dz = preview(h, base);
    ASSERT_TRUE(dz) << dz.error().message;
    EXPECT_EQ((*dz)["fps"], 30.0);
    ASSERT_FALSE((*dz)["frames"].empty());
    for (const auto& f : (*dz)["frames"]) {
        const double z = f["zoom"].get<double>(), cx = f["cx"].get<double>(), cy = f["cy"].get<double>();
        EXPECT_NEAR(z, 2.5, 1e-9);  // a 256x144 view of the 640x360 source
        EXPECT_GE(cx - 320.0 / z, -1e-6);
        EXPECT_LE(cx + 320.0 / z, 640 + 1e-6);
        EXPECT_GE(cy - 180.0 / z, -1e-6);
        EXPECT_LE(cy + 180.0 / z, 360 + 1e-6);
    }

    // The same events in the recorder's own log name: the static camera, as the export.
    fs::copy_file(dir / "rec_mouse.json", dir / "rec.velkaro_log.json");
    auto own = preview(h, base);
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ((*own)["fps"], 60.0);
    EXPECT_EQ((*own)["frames"].size(), 240u);
    for (const auto& f : (*own)["frames"]) EXPECT_EQ(f["zoom"], 1.0);
    fs::remove(dir / "rec.velkaro_log.json");

    auto missing = preview(h, {{"inputPath", video.string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "invalid args `mouseLogPath` for command `preview_auto_zoom`: command preview_auto_zoom missing required key mouseLogPath");
    Json bad = base;
    bad["userHighlights"] = Json::parse("[1.5]");
    auto refused = preview(h, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "invalid args `userHighlights` for command `preview_auto_zoom`: invalid type: floating point `1.5`, expected u64");
    fs::remove_all(dir);
}

// The editor asks for the plan of one recording again as its project opens (the log then
// found by the search, not named) or as its page loads again: the same inputs are planned
// once, and planned anew when any of them changes or once the editor has closed.
TEST(ZoomPreviewCommand, TheSameInputsArePlannedOnceUntilTheEditorCloses) {
    ExportHarness h;
    auto dir = testing::fresh_dir("zoom_preview_kept");
    auto video = dir / "rec.mp4";
    make({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=3", "-c:v", "libx264", "-preset",
          "ultrafast", video.string()});
    const auto log_path = dir / "rec_mouse.json";
    const std::string events = R"([{"t":0,"x":100,"y":100,"type":"move"},{"t":500,"x":560,"y":300,"type":"click"},
        {"t":900,"x":570,"y":310,"type":"click"},{"t":1500,"x":200,"y":120,"type":"click"}])";
    std::ofstream(log_path) << events;
    const Json base = {{"inputPath", video.string()}, {"mouseLogPath", ""}, {"outputAspect", "16:9"}, {"smartZoom", true}};
    Json named = base;
    named["mouseLogPath"] = log_path.string();
    Json highlighted = base;
    highlighted["userHighlights"] = {1200};
    struct Step {
        const char* what;
        std::function<void()> before;
        Json args;
        bool planned;
    } steps[] = {
        {"the first ask", [] {}, base, true},
        {"the same ask", [] {}, base, false},
        {"the log named instead of found", [] {}, named, false},
        {"a highlight added", [] {}, highlighted, true},
        {"the first ask again", [] {}, base, false},
        {"the log written again, the same size", [&] {
             std::this_thread::sleep_for(20ms);
             std::ofstream(log_path, std::ios::trunc) << events;
         }, base, true},
        {"the editor closed", [] { forget_zoom_previews(); }, base, true},
    };
    Json first;
    for (const auto& step : steps) {
        step.before();
        velkaro::test::LogCapture log("auto_zoom::export");
        auto r = preview(h, step.args);
        ASSERT_TRUE(r) << step.what << ": " << r.error().message;
        EXPECT_EQ(log.count("Generated preview path"), step.planned ? 1 : 0) << step.what;
        ASSERT_GE((*r)["frames"].size(), 180u) << step.what;
        if (first.is_null()) first = *r;
        if (step.args == base) EXPECT_EQ(*r, first) << step.what << ": another plan for the same inputs";
    }
    fs::remove_all(dir);
}

TEST(ReprocessZoom, OpensTheEditorWithTheLogFoundAndAsksBeforeReplacingIt) {
    testing::ExportHarness h;
    auto dir = testing::fresh_dir("reprocess");
    std::ofstream(dir / "rec.mp4") << "x";
    std::ofstream(dir / "rec_mouse.json") << "[]";
    Json args = {{"videoPath", (dir / "rec.mp4").string()}, {"aspect", "16:9"}};
    auto r = h.call("reprocess_zoom", args);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (Json{{"success", true}, {"path", (dir / "rec.mp4").string()}, {"error", nullptr}}));
    auto pending = pending_zoom();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->log_path, (dir / "rec_mouse.json").string());
    EXPECT_FALSE(pending->composite_cursor);
    auto w = h.shell.window("zoom-export");
    ASSERT_TRUE(w);
    EXPECT_NE(w->options.url.find("zoom-export?offset=0"), std::string::npos);
    EXPECT_EQ(w->options.url.find("sync=1"), std::string::npos);

    // The editor is open: the user declines, nothing changes.
    platform::DialogAnswer no;
    no.accepted = false;
    h.shell.push_dialog_answer(no);
    auto declined = h.call("reprocess_zoom", args);
    ASSERT_TRUE(declined);
    EXPECT_EQ((*declined)["error"], "Cancelled");
    EXPECT_TRUE(h.shell.window("zoom-export"));

    // The file dialog offers every container the editor opens; cancelling answers so.
    auto cancelled = h.call("reprocess_zoom", {{"videoPath", ""}, {"aspect", "16:9"}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, (Json{{"success", false}, {"path", nullptr}, {"error", "Cancelled"}}));
    auto shown = h.shell.dialogs_shown();
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown.back().filters.size(), 1u);
    auto exts = shown.back().filters[0].extensions;
    EXPECT_NE(std::find(exts.begin(), exts.end(), "webm"), exts.end());

    auto missing = h.call("reprocess_zoom", {{"videoPath", "x"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "invalid args `aspect` for command `reprocess_zoom`: command reprocess_zoom missing required key aspect");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
