// The pure rules of stitching: target size and rate, encoder table, probe parsing, the
// manifest reader, concat list lines and the merged log's event mapping.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "media/clip_probe.h"
#include "media/stitch.h"
#include "media/stitch_log.h"
#include "media/stitch_rules.h"

namespace velkaro::media {
namespace {

ClipInfo clip_info(std::uint32_t w, std::uint32_t h, double fps) {
    ClipInfo c;
    c.width = w;
    c.height = h;
    c.fps = fps;
    return c;
}

struct TargetCase {
    const char* mode;
    std::vector<ClipInfo> clips;
    std::uint32_t w, h;
    double fps;
};

TEST(StitchRules, TargetSizeAndRate) {
    const TargetCase table[] = {
        {"source", {clip_info(2560, 1440, 30), clip_info(2560, 1440, 30)}, 2560, 1440, 30},
        {"source", {clip_info(5120, 2880, 30), clip_info(5120, 2880, 30)}, 3840, 2160, 30},
        {"source", {clip_info(1920, 1080, 30), clip_info(1080, 1920, 30)}, 1920, 1080, 30},
        {"source", {clip_info(1080, 1920, 30), clip_info(1080, 1920, 30), clip_info(1920, 1080, 30)}, 1080, 1920, 30},
        {"source", {clip_info(1920, 1080, 29.97), clip_info(1920, 1080, 30)}, 1920, 1080, 30},
        {"source", {clip_info(1920, 1080, 23.976), clip_info(1920, 1080, 25)}, 1920, 1080, 30},
        {"source", {clip_info(1920, 1080, 59.94), clip_info(1920, 1080, 59.94)}, 1920, 1080, 59.94},
        {"source", {clip_info(1280, 720, 24), clip_info(1280, 720, 24.5)}, 1280, 720, 24},
        {"9:16", {clip_info(1920, 1080, 25), clip_info(1920, 1080, 50)}, 1080, 1920, 30},
        {"9:16", {clip_info(1920, 1080, 50), clip_info(1920, 1080, 50)}, 1080, 1920, 50},
        {"16:9", {clip_info(1280, 720, 30), clip_info(1920, 1080, 25), clip_info(640, 480, 24), clip_info(720, 1280, 50)}, 1920, 1080, 30},
        {"source", {clip_info(1001, 601, 30), clip_info(1001, 601, 30)}, 1000, 600, 30},
    };
    for (const auto& c : table) {
        auto [w, h] = stitch_target_size(c.mode, c.clips);
        EXPECT_EQ(w, c.w) << c.mode << " " << c.clips.front().width;
        EXPECT_EQ(h, c.h) << c.mode << " " << c.clips.front().width;
        EXPECT_DOUBLE_EQ(stitch_target_fps(c.mode, c.clips), c.fps) << c.mode << " " << c.clips.front().fps;
    }
}

TEST(StitchRules, EncoderTable) {
    struct Case {
        const char* detected;
        std::uint32_t w, h;
        const char* encoder;
        std::vector<std::string> args;
    } table[] = {
        {"hevc_nvenc", 1920, 1080, "h264_nvenc", {"-preset", "p4", "-cq", "23", "-b:v", "0"}},
        {"h264_amf", 3840, 2160, "h264_amf", {"-b:v", "48M"}},
        {"h264_amf", 1280, 720, "h264_amf", {"-b:v", "12M"}},
        {"h264_mf", 7680, 4320, "h264_mf", {"-b:v", "60M"}},
        {"h264_qsv", 1920, 1080, "h264_qsv", {"-global_quality", "23"}},
        {"libx264", 1920, 1080, "libx264", {"-preset", "veryfast", "-crf", "20"}},
        {"something", 1920, 1080, "libx264", {"-preset", "veryfast", "-crf", "20"}},
    };
    for (const auto& c : table) {
        auto e = stitch_encoder_for(c.detected, c.w, c.h);
        EXPECT_EQ(e.encoder, c.encoder);
        EXPECT_EQ(e.args, c.args) << c.detected;
    }
}

TEST(StitchRules, VideoFilterAndMapping) {
    EXPECT_EQ(stitch_video_filter("", 1920, 1080, 29.97),
              "scale=1920:1080:force_original_aspect_ratio=decrease:in_color_matrix=auto:out_color_matrix=bt709,"
              "pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,fps=29.97,setsar=1,format=yuv420p");
    ClipInfo silent = clip_info(640, 480, 24);
    silent.duration = 3;
    silent.stream_duration = 2.5;
    std::vector<std::string> a;
    append_clip_mapping(a, silent, "F", std::nullopt);
    EXPECT_EQ(a, (std::vector<std::string>{"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-vf", "F", "-af",
                                           "apad,atrim=end=2.500000", "-map", "0:v:0", "-map", "1:a:0", "-t", "2.500000"}));
    ClipInfo voiced = silent;
    voiced.hasAudio = true;
    a.clear();
    append_clip_mapping(a, voiced, "F", std::string("/m/a_mic.m4a"));
    ASSERT_GE(a.size(), 4u);
    EXPECT_EQ(a[3], "[0:v]F[v];[0:a][1:a]amix=inputs=2:duration=first:normalize=0,apad,atrim=end=2.500000[a]");
}

TEST(ClipProbe, ParsesFfprobeOutput) {
    const char* json = R"({"streams":[{"codec_type":"audio","codec_name":"aac","sample_rate":"48000","channels":2},
        {"codec_type":"video","codec_name":"h264","width":1280,"height":720,"avg_frame_rate":"30000/1001",
         "duration":"4.5","color_transfer":"smpte2084","pix_fmt":"yuv420p"}],
        "format":{"duration":"5.000000","tags":{"AIGC":"made by Velkaro"}}})";
    auto c = clip_info_from_probe("/nowhere/Day 1.mp4", json);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->name, "Day 1");
    EXPECT_EQ(c->width, 1280u);
    EXPECT_NEAR(c->fps, 29.97, 0.001);
    EXPECT_DOUBLE_EQ(c->duration, 5.0);
    EXPECT_DOUBLE_EQ(c->stream_duration, 4.5);
    EXPECT_TRUE(c->hasAudio);
    EXPECT_TRUE(c->isHdr);
    EXPECT_TRUE(c->baked);
    auto j = c->to_json();
    EXPECT_FALSE(j.contains("replaced"));
    EXPECT_EQ(j.items().begin().key(), "path");
    EXPECT_EQ((--j.end()).key(), "baked");

    struct Bad {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"3"}})", "no video stream: x.mp4"},
        {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"N/A"}})", "no length could be read: x.mp4"},
        {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"0.000000"}})", "no length could be read: x.mp4"},
        {R"({"streams":[{"codec_type":"video"}]})", "no length could be read: x.mp4"},
        {R"({})", "no video stream: x.mp4"},
    };
    for (const auto& b : bad) {
        auto r = clip_info_from_probe("x.mp4", b.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, b.error);
    }
    EXPECT_FALSE(clip_info_from_probe("x.mp4", "not json"));

    // The clip's rate: its nominal rate unless the average is far from it.
    struct Rate {
        const char* r_rate;
        const char* avg_rate;
        double fps;
    } rates[] = {
        {"30/1", "15009/500", 30},          // a film a hair off whole frames
        {"30000/1001", "30000/1001", 29.97}, {"90000/1", "30/1", 30},  // a time base, not a rate
        {"60/1", "30/1", 30},               // half its frames repeated away: the average
        {"30/1", "0/0", 30},
    };
    for (const auto& r : rates) {
        const std::string probe = fmt::format(
            R"({{"streams":[{{"codec_type":"video","width":64,"height":64,"r_frame_rate":"{}","avg_frame_rate":"{}"}}],"format":{{"duration":"2"}}}})",
            r.r_rate, r.avg_rate);
        auto c = clip_info_from_probe("x.mp4", probe);
        ASSERT_TRUE(c) << c.error().message;
        EXPECT_NEAR(c->fps, r.fps, 0.001) << r.r_rate << " " << r.avg_rate;
    }
    EXPECT_DOUBLE_EQ(parse_frame_rate("0/0"), 0);
    EXPECT_DOUBLE_EQ(parse_frame_rate("24/1"), 24);
    EXPECT_DOUBLE_EQ(parse_frame_rate("60"), 60);
    EXPECT_DOUBLE_EQ(parse_frame_rate("x/1"), 0);
}

TEST(StitchManifest, StrictReader) {
    const char* good = R"({"version":1,"tw":1920,"th":1080,"tfps":30,"note":"x",
        "parts":[{"src":"/a.mp4","name":"a","part":"/c/norm_1.mp4","dur":10.0}]})";
    auto m = parse_stitch_manifest(good);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->parts.size(), 1u);
    EXPECT_EQ(m->to_json().dump(), R"({"version":1,"tw":1920,"th":1080,"tfps":30.0,"parts":[{"src":"/a.mp4","name":"a","part":"/c/norm_1.mp4","dur":10.0}]})");
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {R"({"version":1,"tw":1920,"th":1080,"parts":[]})", "missing field `tfps`"},
        {R"({"version":1,"tw":1920,"tw":1,"th":1080,"tfps":30,"parts":[]})", "duplicate field `tw`"},
        {R"({"version":1,"tw":1920,"th":1080,"tfps":30,"parts":[{"src":"a","name":"a","part":"p"}]})", "missing field `dur`"},
    };
    for (const auto& b : bad) {
        auto r = parse_stitch_manifest(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().message, b.error);
    }
    EXPECT_EQ(manifest_path_for("/f/X.mp4").string(), "/f/X.mp4.manifest.json");
}

TEST(ConcatList, QuotesAndRefusesLineBreaks) {
    EXPECT_EQ(concat_list_line("C:\\clips\\Bob's day.mp4").value(), "file 'C:/clips/Bob'\\''s day.mp4'\n");
    for (std::string bad : {std::string("/a\nfile '/etc/passwd'"), std::string("/a\rb"), std::string("/a\0b", 4)})
        EXPECT_FALSE(concat_list_line(bad)) << bad;
}

TEST(PathKey, FoldsOnlyWindowsStylePaths) {
    EXPECT_EQ(path_key("d:/REC/a.mp4"), path_key("D:\\rec\\a.mp4"));
    EXPECT_EQ(path_key("\\\\?\\C:\\A.mp4"), "c:\\a.mp4");
    EXPECT_NE(path_key("/home/u/A.mp4"), path_key("/home/u/a.mp4"));
    EXPECT_EQ(path_key("/home/u/./a.mp4"), path_key("/home/u/a.mp4"));
}

TEST(MergedLog, RemapsEvents) {
    // A 1080x1920 portrait clip in a 1920x1080 film.
    auto p = log_placement(1080, 1920, 1920, 1080, 1.0, 0, 0);
    EXPECT_DOUBLE_EQ(p.scale, 0.5625);
    EXPECT_DOUBLE_EQ(p.offset_x, 656.25);
    auto click = remap_log_event(Json{{"t", 100}, {"type", "click"}, {"x", 0}, {"y", 0}}, 10000, 5250, p);
    ASSERT_TRUE(click);
    EXPECT_EQ((*click)["x"], 657);
    EXPECT_EQ((*click)["t"], 10100);
    // The last instant of the part stays, one after it goes.
    EXPECT_TRUE(remap_log_event(Json{{"t", 5250}}, 0, 5250, p));
    EXPECT_FALSE(remap_log_event(Json{{"t", 5251}}, 0, 5250, p));
    EXPECT_FALSE(remap_log_event(Json{{"t", -1}}, 0, 5250, p));
    // A right click in the margin is dropped; a move there is clamped into the picture.
    auto land = log_placement(1080, 1920, 1920, 1080, 1.0, 0, 0);
    EXPECT_FALSE(remap_log_event(Json{{"t", 1}, {"type", "rclick"}, {"x", -500}, {"y", 10}}, 0, 5000, land));
    auto move = remap_log_event(Json{{"t", 1}, {"type", "move"}, {"x", -500}, {"y", 10}}, 0, 5000, land);
    ASSERT_TRUE(move);
    EXPECT_EQ((*move)["x"], 657);
    auto away = remap_log_event(Json{{"t", 9000}, {"type", "away"}, {"d", 5000}}, 0, 10000, land);
    EXPECT_EQ((*away)["d"], 1000);
    auto boxes = remap_log_event(Json{{"t", 0}, {"ub", {100, 200, "x", 400}}, {"fw", 1}}, 0, 10, land);
    EXPECT_EQ((*boxes)["ub"], (Json{56, 113, 0, 225}));
    EXPECT_EQ((*boxes)["fw"], 1);
}

}  // namespace
}  // namespace velkaro::media
