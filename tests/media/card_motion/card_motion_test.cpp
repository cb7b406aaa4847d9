#include "media/card_motion/card_motion.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "platform/process.h"
#include "support/files.h"

namespace velkaro::card_motion {
namespace {

namespace fs = std::filesystem;

std::string run_tool(const std::string& program, std::vector<std::string> args) {
    platform::Command cmd(program, std::move(args));
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(cmd, std::chrono::seconds(60), "test");
    EXPECT_TRUE(out);
    if (!out) return {};
    EXPECT_EQ(out->exit_code, 0u) << out->stderr_text();
    return out->stdout_text();
}

std::string ffmpeg() { return media_io::find_ffmpeg().value(); }
std::string ffprobe() { return media_io::ffprobe_path_for(ffmpeg()); }

std::string body_of(const std::string& head, const std::string& frames) {
    std::string body(4, '\0');
    const auto n = static_cast<std::uint32_t>(head.size());
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return body + head + frames;
}

// The mean of one colour channel of a frame grabbed at `t`.
double mean_at(const fs::path& clip, double t, int channel, const fs::path& dir) {
    const auto png = dir / "grab.png";
    fs::remove(png);
    run_tool(ffmpeg(), {"-v", "error", "-y", "-ss", std::to_string(t), "-i", clip.string(), "-frames:v", "1", png.string()});
    const std::string bytes = test::slurp(png);
    auto img = media_io::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(img) << "grab at " << t << ", " << bytes.size() << " bytes";
    if (!img) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < img->image.pixels.size(); i += 4) sum += img->image.pixels[i + channel];
    return sum / (img->image.pixels.size() / 4);
}

TEST(CardFilterGraph, ClampedTimesAndRiseExpressions) {
    EXPECT_EQ(card_filter_graph({{"bg"}}, 30, 0.5), "[0:v]format=rgba,fps=30[base];[base]fade=t=out:st=0.250:d=0.25,format=yuv420p[vout]");
    CardLayer rising{"o", 0.5, 0.35, 40};
    CardLayer still{"s", -1, 0, 40};
    CardLayer tiny{"t", 0, 0.35, 0.005};
    EXPECT_EQ(card_filter_graph({{"bg"}, rising, still, tiny}, 30, 3),
              "[0:v]format=rgba,fps=30[base];"
              "[1:v]format=rgba,fps=30,fade=t=in:st=0.500:d=0.350:alpha=1[l1];"
              "[base][l1]overlay=x=0:y='if(lt(t,0.850), 40.0*(1-max(0,(t-0.500))/0.350), 0)':format=auto[v1];"
              "[2:v]format=rgba,fps=30[l2];[v1][l2]overlay=x=0:y=0:format=auto[v2];"
              "[3:v]format=rgba,fps=30,fade=t=in:st=0.000:d=0.350:alpha=1[l3];[v2][l3]overlay=x=0:y=0:format=auto[v3];"
              "[v3]fade=t=out:st=2.750:d=0.25,format=yuv420p[vout]");
}

TEST(CardLayerReader, ObjectAndArrayForms) {
    auto a = read_card_layer(Json::parse(R"(["a.png", 0.5])"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->delay, 0.5);
    EXPECT_EQ(a->fade, 0.35);
    auto o = read_card_layer(Json::parse(R"({"path":"b.png","rise":40,"x":1})"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->rise, 40);
    EXPECT_EQ(o->fade, 0.35);
    EXPECT_EQ(read_card_layer(Json::parse(R"({"delay":1})")).error().message, "missing field `path`");
}

TEST(ComposeCardClip, OverlayFadesInWhileRisingThenCardFadesOut) {
    auto dir = test::fresh_dir("card_compose");
    const auto bg = dir / "bg.png", overlay = dir / "over.png", out = dir / "sub" / "card.mp4";
    run_tool(ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=320x240", "-frames:v", "1", bg.string()});
    // A red band over the lower half, transparent above.
    run_tool(ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red@1:s=320x240,format=rgba,geq=r=255:g=0:b=0:a='if(gt(Y,120),255,0)'",
                        "-frames:v", "1", overlay.string()});
    ComposeRequest req{{{bg.string()}, {overlay.string(), 0.5, 0.5, 40}}, out.string(), 2.0, std::nullopt, false};
    auto r = compose_card_clip(req);
    ASSERT_TRUE(r) << r.error().message;
    const std::string probe = run_tool(ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=codec_name,width,height,avg_frame_rate:format=duration", "-of",
                                                   "default=nw=1", out.string()});
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("avg_frame_rate=30/1"), std::string::npos) << probe;
    EXPECT_LT(mean_at(out, 0.2, 0, dir), 20);   // before the delay: no red
    EXPECT_GT(mean_at(out, 1.2, 0, dir), 100);  // faded in
    EXPECT_LT(mean_at(out, 1.95, 2, dir), 60);  // fading out to black
    // Half-way through the fade the band still sits lower than its place: its top rows are blue.
    const double mid_red = mean_at(out, 0.75, 0, dir);
    EXPECT_GT(mid_red, 10);
    EXPECT_LT(mid_red, 100);
    EXPECT_TRUE(fs::exists(bg));  // cleanup not asked

    req.layers = {{(dir / "missing.png").string()}};
    EXPECT_EQ(compose_card_clip(req).error().message, "compose_card_clip: no such layer file: " + (dir / "missing.png").string());
    req.layers.clear();
    EXPECT_EQ(compose_card_clip(req).error().message, "compose_card_clip: no layers");
    fs::remove_all(dir);
}

TEST(ComposeCardClip, CleanupRemovesOnlyTheProgramsOwnLayers) {
    EXPECT_FALSE(is_own_card_layer("/etc/passwd"));
    EXPECT_FALSE(is_own_card_layer((fs::temp_directory_path() / "photo.png").string()));
    EXPECT_TRUE(is_own_card_layer((fs::temp_directory_path() / "velkaro_card_1.png").string()));
    EXPECT_FALSE(is_own_card_layer((fs::temp_directory_path() / ".." / "velkaro_card_1.png").string()));
}

// Without an outPath the clip goes to the program's own card area, named by its content,
// so a card baked twice is found again and nothing lands beside the recording.
TEST(BakeMotionCard, WithoutAnOutPathTheClipGoesToTheDataFolderKeyedByContent) {
    auto dir = test::fresh_dir("card_bake_cache");
    const auto rec = dir / "rec";
    fs::create_directories(rec);
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const auto jpegs = dir / "frames.mjpeg";
    run_tool(ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.5", "-c:v", "mjpeg",
                        "-q:v", "5", "-f", "image2pipe", jpegs.string()});
    const std::string frames = test::slurp(jpegs);
    const std::string head = Json{{"fps", 30}, {"frames", 15}}.dump();
    auto first = bake_motion_card(body_of(head, frames));
    auto again = bake_motion_card(body_of(head, frames));
    auto other = bake_motion_card(body_of(Json{{"fps", 30}, {"frames", 10}}.dump(), frames));
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(again && other);
    const fs::path clip = *first;
    EXPECT_EQ(clip.parent_path(), dir / "data" / "Velkaro" / "cards");
    EXPECT_EQ(clip.extension(), ".mp4");
    EXPECT_TRUE(fs::is_regular_file(clip));
    EXPECT_EQ(*again, *first);
    EXPECT_NE(*other, *first);
    EXPECT_TRUE(fs::is_empty(rec));
}

TEST(SweepCardClips, OnlyOldClipsAndPartsGo) {
    auto dir = test::fresh_dir("card_sweep");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
    struct Case {
        const char* name;
        bool old;
        bool stays;
    } cases[] = {{"aa.mp4", true, false}, {"bb.mp4.part", true, false}, {"cc.mp4", false, true},
                 {"notes.txt", true, true}};
    for (const auto& c : cases) {
        test::write(dir / c.name, "x");
        if (c.old) fs::last_write_time(dir / c.name, old_time);
    }
    EXPECT_EQ(sweep_card_clips(dir, std::chrono::hours(24 * 30)), 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
    EXPECT_EQ(sweep_card_clips(dir / "missing", std::chrono::hours(1)), 0u);
}

TEST(BakeMotionCard, FortyFiveJpegFramesBecomeAFastStartClip) {
    auto dir = test::fresh_dir("card_bake");
    const auto jpegs = dir / "frames.mjpeg";
    run_tool(ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1.5", "-c:v", "mjpeg",
                        "-q:v", "5", "-f", "image2pipe", jpegs.string()});
    const std::string frames = test::slurp(jpegs);
    const auto out = dir / "out" / "card.MP4";
    const std::string head = Json{{"outPath", out.string()}, {"fps", 30}, {"frames", 45}}.dump();
    auto r = bake_motion_card(body_of(head, frames + frames));  // extra frames are ignored
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
    const std::string probe = run_tool(ffprobe(), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                                   "stream=codec_name,width,height,avg_frame_rate,nb_read_frames", "-of",
                                                   "default=nw=1", out.string()});
    for (const char* want : {"codec_name=h264", "width=320", "height=180", "avg_frame_rate=30/1", "nb_read_frames=45"})
        EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;
    const std::string bytes = test::slurp(out);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));  // index at the front

    struct Bad {
        std::string body;
        const char* error;
    } bad[] = {{"abc", "bake_motion_card: body too short"},
               {body_of(head, ""), "bake_motion_card: no frames"},
               {body_of("{bad", ""), "bake_motion_card: no frames"},
               {body_of(Json{{"outPath", (dir / "x.mov").string()}, {"fps", 30}, {"frames", 1}}.dump(), frames),
                "bake_motion_card: outPath must be an .mp4"},
               {body_of(R"({"outPath":"a.mp4","fps":30})", frames), "bake_motion_card head: missing field `frames`"}};
    for (const auto& b : bad) EXPECT_EQ(bake_motion_card(b.body).error().message, b.error);
    std::string too_long = body_of(head, "x");
    too_long[0] = '\x7f';
    EXPECT_EQ(bake_motion_card(too_long).error().message, "bake_motion_card: no frames");

    const auto png_out = dir / "png.mp4";
    const std::string png_head = Json{{"outPath", png_out.string()}, {"fps", 30}, {"frames", 3}}.dump();
    auto not_jpeg = bake_motion_card(body_of(png_head, std::string(2000, 'z')));
    ASSERT_FALSE(not_jpeg);
    EXPECT_TRUE(not_jpeg.error().message.starts_with("bake_motion_card: ")) << not_jpeg.error().message;
    EXPECT_FALSE(fs::exists(png_out));
    EXPECT_FALSE(fs::exists(png_out.string() + ".part"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::card_motion
