// Export records, output sizes and rates, command lines and timing pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "export/records/export_records.h"
#include "export/render/frame_pipeline.h"
#include "export/render/pipeline_args.h"
#include "export/render/timing.h"
#include "export/segment/segment.h"
#include "util/temp_name.h"

namespace velkaro::exporting {
namespace {

TEST(ExportRecords, ProgressPayloadKeepsKeyOrderAndWholeNumbers) {
    EXPECT_EQ(export_progress_text({"x", 7}), R"({"stepInfo":"x","percent":7.0})");
    EXPECT_EQ(export_progress_text({"a\"b", 42.5}), R"({"stepInfo":"a\"b","percent":42.5})");
    EXPECT_EQ(export_progress_text({"n", std::nan("")}), R"({"stepInfo":"n","percent":null})");
}

TEST(ExportRecords, TimeInLoopSwitch) {
    struct Case { const char* value; bool expected; } cases[] = {{" 0 ", false}, {"0", false}, {"00", true}, {"false", true}, {nullptr, true}};
    for (auto& c : cases) {
        if (c.value) setenv("VELKARO_TIME_IN_LOOP", c.value, 1);
        else unsetenv("VELKARO_TIME_IN_LOOP");
        EXPECT_EQ(time_in_loop_enabled(), c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv("VELKARO_TIME_IN_LOOP");
}

TEST(ExportRecords, PlainUnsignedNumbers) {
    EXPECT_EQ(parse_plain_unsigned("+3"), 3u);
    EXPECT_EQ(parse_plain_unsigned("12"), 12u);
    for (const char* bad : {"-3", "3 ", "", "x", "+", "99999999999999999999999"}) EXPECT_FALSE(parse_plain_unsigned(bad)) << bad;
}

TEST(PipelineArgs, OutputRate) {
    struct Case { std::uint32_t s; std::optional<std::uint32_t> t; std::uint32_t fps, k; bool dec; } cases[] = {
        {30, std::nullopt, 60, 2, false}, {15, std::nullopt, 60, 4, false}, {20, std::nullopt, 24, 1, false},
        {200, std::nullopt, 144, 1, false}, {60, 30, 30, 1, true}, {40, 30, 30, 1, false}, {30, 60, 60, 2, false},
        {30, 30, 30, 1, false}};
    for (auto& c : cases) {
        auto r = choose_output_rate(c.s, c.t);
        EXPECT_EQ(r.out_fps, c.fps) << c.s;
        EXPECT_EQ(r.frames_per_src, c.k) << c.s;
        EXPECT_EQ(r.decimate, c.dec) << c.s;
    }
}

TEST(PipelineArgs, BitrateCapAndCommandLines) {
    EXPECT_EQ(bitrate_cap_kbps(1920, 1080), 12000u);
    EXPECT_EQ(bitrate_cap_kbps(1280, 720), 5333u);
    EXPECT_EQ(bitrate_cap_kbps(640, 360), 4000u);
    EXPECT_EQ(bitrate_cap_kbps(7680, 4320), 40000u);
    auto d = decoder_args("file:/a.mp4", 1.5, std::nullopt, false, 60, true);
    auto ss = std::find(d.begin(), d.end(), "-ss");
    ASSERT_NE(ss, d.end());
    EXPECT_EQ(*(ss + 1), "1.500");
    EXPECT_EQ(std::find(d.begin(), d.end(), "-to"), d.end());
    auto e = encoder_args("libx264", 641, 360, 60, "file:/o.mp4");
    auto pix = std::find(e.begin(), e.end(), "-pix_fmt");
    EXPECT_EQ(*(pix + 1), "rgb24");
    EXPECT_EQ(std::find(e.begin(), e.end(), "-color_range"), e.end());
    EXPECT_EQ(e.back(), "file:/o.mp4");
}

TEST(SegmentInputs, OutputSizes) {
    struct Case { std::uint32_t w, h; const char* aspect; std::uint32_t max_h, ow, oh; } cases[] = {
        {2560, 1440, "9:16", 0, 810, 1440}, {2560, 1440, "9:16", 1280, 720, 1280}, {1280, 1024, "16:9", 0, 1280, 720},
        {1921, 1081, "original", 0, 1920, 1080}, {1920, 1080, "16:9", 720, 1280, 720},
        {1920, 1080, "9:16", 1920, 1080, 1920}, {1280, 720, "16:9", 1080, 1920, 1080}};
    for (auto& c : cases) {
        auto [ow, oh] = segment_output_size(c.w, c.h, c.aspect, c.max_h);
        EXPECT_EQ(ow, c.ow) << c.aspect << " " << c.w;
        EXPECT_EQ(oh, c.oh) << c.aspect << " " << c.w;
    }
}

TEST(SegmentInputs, LogOffsetClampsAtZero) {
    std::vector<MouseEvent> ev(2);
    ev[0].t = 3000;
    ev[1].t = 9000;
    apply_log_offset(ev, -5000);
    EXPECT_EQ(ev[0].t, 0u);
    EXPECT_EQ(ev[1].t, 4000u);
}

TEST(SegmentInputs, OutputNamesNeverCollide) {
    auto dir = std::filesystem::temp_directory_path() / temp_file_name("export_names");
    std::filesystem::create_directories(dir);
    auto a = claim_output_name(dir.string(), "rec_zoom_100");
    auto b = claim_output_name(dir.string(), "rec_zoom_100");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(std::filesystem::exists(*a));
    EXPECT_TRUE(std::filesystem::exists(*b));
    std::filesystem::remove_all(dir);
    EXPECT_EQ(effects_path_for_log("/r/a.velkaro_log.json"), "/r/a.velkaro_log.effects.json");
}

TEST(Timing, SpeedRangesAndPieces) {
    auto r = segment_speed_ranges({{2.0, 2.05, 0.5}, {3.0, 8.0, 1.005}, {3.0, 8.0, 20}}, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0].speed, 10.0);

    UserHighlights h;
    h.times_ms = {2000, 2500, 500};
    h.anchor_start = {0, 0, 1};
    auto plan = build_timing_plan(0, std::nullopt, h, {});
    ASSERT_EQ(plan.pieces.size(), 2u);  // the two slow stretches merge
    EXPECT_DOUBLE_EQ(plan.pieces[0].start, 1.5);
    EXPECT_DOUBLE_EQ(plan.pieces[0].end, 3.0);
    EXPECT_TRUE(plan.pieces[1].is_freeze);

    // A highlight more than 1 s before the segment start leaves together with its attributes.
    UserHighlights h2;
    h2.times_ms = {1000, 9000};
    h2.zooms = {3.0, 1.5};
    auto rel = segment_relative_times(h2, 5.0);
    ASSERT_EQ(rel.times.size(), 1u);
    EXPECT_DOUBLE_EQ(rel.lists.zoom_at(0), 1.5);
}

TEST(Timing, SourcePositionsInTheLoop) {
    std::vector<std::uint64_t> pos;
    std::uint64_t next = 0;
    source_positions_for(5, 2, false, {}, 60, next, pos);
    EXPECT_EQ(pos, (std::vector<std::uint64_t>{10, 11}));

    // Speed 2 over everything: every second decoded frame yields nothing.
    std::vector<TimingPiece> fast = {{0, 100, 0.5, 0.5, 2.0, 0, 100, false}};
    next = 0;
    int empty = 0;
    for (std::uint64_t d = 0; d < 10; ++d) {
        source_positions_for(d, 1, true, fast, 30, next, pos);
        empty += pos.empty();
    }
    EXPECT_EQ(empty, 5);

    // A freeze of 1 s at 2.0 s at 30 fps: 30 output frames show position 60.
    std::vector<TimingPiece> freeze = {{2.0, 2.0, 0.5, 0.5, 1.0, 1.0, 1.0, true}};
    int at60 = 0;
    for (std::uint64_t n = 0; n < 120; ++n) at60 += source_position_for_output(freeze, n, 30) == 60;
    EXPECT_GE(at60, 30);
    EXPECT_NEAR(output_time_for_source(freeze, 3.0), 4.0, 1e-9);
}


}  // namespace
}  // namespace velkaro::exporting

#include "export/finishing/finishing.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"

namespace velkaro::exporting {
namespace {

TEST(Finishing, StripShortestFlag) {
    std::vector<std::string> args = {"-i", "a", "-shortest", "b", "-shortest"};
    strip_shortest_flag(args);
    EXPECT_EQ(args, (std::vector<std::string>{"-i", "a", "b"}));
}

TEST(Finishing, FinalScalePassScalesOrPassesThrough) {
    auto ffmpeg = media_io::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    auto dir = std::filesystem::temp_directory_path() / temp_file_name("export_scale");
    std::filesystem::create_directories(dir);
    auto src = (dir / "in.mp4").string();
    platform::WaitOptions o;
    o.timeout = std::chrono::seconds(30);
    auto made = platform::run_to_completion(
        platform::Command(*ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=1",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", src}),
        o);
    ASSERT_TRUE(made && made->status.success());
    auto out = (dir / "out.mp4").string();
    final_scale_pass(*ffmpeg, src, out, true, 181);
    EXPECT_FALSE(std::filesystem::exists(src));
    auto probe = platform::run_to_completion(
        platform::Command(media_io::ffprobe_path_for(*ffmpeg),
                          {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", out}),
        o);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->stdout_text(), "320,180\n");
    // Nothing to do: the file moves unchanged.
    auto out2 = (dir / "out2.mp4").string();
    final_scale_pass(*ffmpeg, out, out2, true, 0);
    EXPECT_TRUE(std::filesystem::exists(out2));
    EXPECT_FALSE(std::filesystem::exists(out));
    auto size_of = [&](const std::string& f) {
        auto p = platform::run_to_completion(
            platform::Command(media_io::ffprobe_path_for(*ffmpeg),
                              {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", f}),
            o);
        return p ? p->stdout_text() : std::string();
    };
    // Onto its own input: scaled in place; a limit above the picture never scales it up.
    final_scale_pass(*ffmpeg, out2, out2, true, 91);
    EXPECT_EQ(size_of(out2), "160,90\n");
    final_scale_pass(*ffmpeg, out2, out2, true, 720);
    EXPECT_EQ(size_of(out2), "160,90\n");
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u) << "no working file left";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting

#include "export/render/burn_in_plan.h"

namespace velkaro::exporting {
namespace {

TEST(BurnInDecision, BlockersAndSwitch) {
    export_options::TextExportConfig caption;
    caption.text = "hi";
    BurnInInputs base;
    base.texts = std::vector{caption};
    unsetenv("VELKARO_BURN_IN_LOOP");
    EXPECT_TRUE(decide_burn_in(base));
    EXPECT_FALSE(decide_burn_in(BurnInInputs{})) << "nothing to burn";

    auto with = [&](auto change) {
        BurnInInputs in = base;
        change(in);
        return decide_burn_in(in) != nullptr;
    };
    EXPECT_FALSE(with([](BurnInInputs& in) { in.avatars = true; }));
    EXPECT_FALSE(with([](BurnInInputs& in) { in.audio_only = true; }));
    export_options::TextBgExport grad;
    grad.colors = {"#ff0000", "#00ff00"};
    grad.alphas = {1.0, 0.5};
    EXPECT_FALSE(with([&](BurnInInputs& in) { (*in.texts)[0].grad = grad; })) << "translucent gradient text";
    grad.alphas = {1.0, 1.0};
    EXPECT_TRUE(with([&](BurnInInputs& in) { (*in.texts)[0].grad = grad; }));
    EXPECT_TRUE(with([&](BurnInInputs& in) {
        (*in.texts)[0].grad = grad;
        (*in.texts)[0].grad->alphas = {0.2, 0.2};
        (*in.texts)[0].keycap = true;
    })) << "a key cap never blocks";
    setenv("VELKARO_BURN_IN_LOOP", " 0 ", 1);
    EXPECT_FALSE(decide_burn_in(base));
    unsetenv("VELKARO_BURN_IN_LOOP");

    auto t = export_options::read_text_export_config(Json::parse(R"([0, 2, "x", null, 36, "#fff", 0.5, 0.5, "fade"])"));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_FALSE(t->keycap);
    auto short_t = export_options::read_text_export_config(Json::parse(R"([0, 2, "x", null, 36, "#fff", 0.5, 0.5])"));
    ASSERT_FALSE(short_t);
    EXPECT_EQ(short_t.error().message, "invalid length 8, expected struct TextExportConfig with 13 elements");
    auto bg = export_options::read_text_bg_export(Json::parse(R"({"colors":["#000000"],"alphas":[1],"radius":0.1,"w":10,"h":10})"));
    ASSERT_TRUE(bg);
    EXPECT_DOUBLE_EQ(bg->angle, 90);
}

}  // namespace
}  // namespace velkaro::exporting
