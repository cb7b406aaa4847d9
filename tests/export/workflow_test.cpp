// The edit workflow's planning pieces: seams and handles, the join graph, card plans and
// fits, seam dips, times moved past cards, output names and the length check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "export/cards/insert_cards.h"
#include "export/cards/join.h"
#include "export/finishing/finishing.h"
#include "export/workflow/workflow.h"
#include "global_mux/global_mux.h"
#include "media_io/media_facts.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

namespace fs = std::filesystem;
using export_options::TransitionExportConfig;

TEST(SeamPlanner, SortsSegmentsAndPlansDissolveHandles) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> trims;
        std::vector<TransitionExportConfig> transitions;
        std::vector<double> starts;
        std::vector<std::optional<double>> seams;
        std::vector<double> lead, tail;
    } cases[] = {
        {"no trims: one open segment", {}, {}, {0}, {}, {0}, {0}},
        {"out of order, equal starts keep order", {{12, 20}, {0, 10}, {0, 5}}, {}, {0, 0, 12}, {std::nullopt, std::nullopt}, {0, 0, 0}, {0, 0, 0}},
        {"dissolve 1 s at 10 s", {{0, 10}, {12, 20}}, {{10, "dissolve", 1}}, {0, 12}, {1.0}, {0, 0.5}, {0.5, 0}},
        {"0.05 s away still matches", {{0, 10}, {12, 20}}, {{10.05, "dissolve", 1}}, {0, 12}, {1.0}, {0, 0.5}, {0.5, 0}},
        {"0.06 s away does not", {{0, 10}, {12, 20}}, {{10.06, "dissolve", 1}}, {0, 12}, {std::nullopt}, {0, 0}, {0, 0}},
        {"gap too small", {{0, 10}, {10.08, 20}}, {{10, "dissolve", 1}}, {0, 10.08}, {std::nullopt}, {0, 0}, {0, 0}},
        {"long duration limited by the gap", {{0, 10}, {11, 20}}, {{10, "dissolve", 3}}, {0, 11}, {0.95}, {0, 0.475}, {0.475, 0}},
        {"a dip is not a dissolve", {{0, 10}, {12, 20}}, {{10, "black", 1}}, {0, 12}, {std::nullopt}, {0, 0}, {0, 0}},
        {"second seam on the film clock", {{0, 4}, {5, 8}, {9, 12}}, {{7, "dissolve", 0.5}}, {0, 5, 9}, {std::nullopt, 0.5}, {0, 0, 0.25}, {0, 0.25, 0}},
    };
    for (const auto& c : cases) {
        auto p = plan_segments(c.trims, c.transitions);
        ASSERT_TRUE(p) << c.name;
        ASSERT_EQ(p->segments.size(), c.starts.size()) << c.name;
        for (std::size_t i = 0; i < c.starts.size(); ++i) EXPECT_DOUBLE_EQ(p->segments[i].start, c.starts[i]) << c.name;
        ASSERT_EQ(p->seams.size(), c.seams.size()) << c.name;
        for (std::size_t i = 0; i < c.seams.size(); ++i) {
            ASSERT_EQ(p->seams[i].has_value(), c.seams[i].has_value()) << c.name;
            if (c.seams[i]) {
                EXPECT_NEAR(*p->seams[i], *c.seams[i], 1e-9) << c.name;
            }
        }
        for (std::size_t i = 0; i < c.lead.size(); ++i) {
            EXPECT_NEAR(p->lead[i], c.lead[i], 1e-9) << c.name;
            EXPECT_NEAR(p->tail[i], c.tail[i], 1e-9) << c.name;
        }
    }
    EXPECT_FALSE(plan_segments({{0, 10}, {12}}, {}));
    auto open = plan_segments({}, {});
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->segments[0].end);
}

TEST(SeamPlanner, TimesMovePastCardSpans) {
    struct Case { double t; std::vector<std::pair<double, double>> spans; double expected; } cases[] = {
        {15, {{10, 13}}, 18},
        {9, {{10, 13}}, 9},
        {10, {{10, 13}}, 13},
        {20, {{12, 13}, {2, 4}}, 23},
        {1, {{2, 4}, {12, 13}}, 1},
        {5, {}, 5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(output_to_source_time(c.t, c.spans), c.expected) << c.t;
    auto clipped = clip_speed_ranges({{1, 5, 2}, {6, 6.05, 2}, {9, 30, 0.5}}, 4, 10);
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_EQ(clipped[0], (SpeedRange{4, 5, 2}));
    EXPECT_EQ(clipped[1], (SpeedRange{9, 10, 0.5}));
}

TEST(JoinGraph, CrossFadesAndPlainJoins) {
    auto two = build_join_graph({10.5, 8.5}, {1.0}, true, std::nullopt);
    EXPECT_EQ(two.graph,
              "[0:v]setsar=1,settb=AVTB[n0];[1:v]setsar=1,settb=AVTB[n1];"
              "[n0][n1]xfade=transition=fade:duration=1.000:offset=9.500[vx1];[0:a][1:a]acrossfade=d=1.000[ax1]");
    EXPECT_EQ(two.video_label, "[vx1]");
    EXPECT_EQ(two.audio_label, "[ax1]");
    auto three = build_join_graph({4, 6, 5}, {0.5, std::nullopt}, false, std::pair{1920u, 1080u});
    EXPECT_NE(three.graph.find("scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1"),
              std::string::npos);
    EXPECT_NE(three.graph.find("[n0][n1]xfade=transition=fade:duration=0.500:offset=3.500[vx1];[vx1][n2]concat=n=2:v=1:a=0[vx2]"),
              std::string::npos);
    EXPECT_EQ(three.graph.find("acrossfade"), std::string::npos);
    auto early = build_join_graph({0.4, 3}, {1.0}, false, std::nullopt);
    EXPECT_NE(early.graph.find("offset=0.000"), std::string::npos);

    EXPECT_EQ(reference_size({{1920, 1080}, {1920, 1080}, {1280, 720}}), (std::pair{1920u, 1080u}));
    EXPECT_EQ(reference_size({{1920, 1080}, {1280, 720}}), (std::pair{1280u, 720u}));
    EXPECT_EQ(reference_size({{1921, 1081}, {1921, 1081}}), (std::pair{1920u, 1080u}));
}

TEST(JoinGraph, ConcatListLinesEscapeQuotesAndRefuseControlCharacters) {
    EXPECT_EQ(*concat_list_line("/r/a.mp4_part0.mp4"), "file '/r/a.mp4_part0.mp4'\n");
    EXPECT_EQ(*concat_list_line("/r/it's.mp4"), "file '/r/it'\\''s.mp4'\n");
    EXPECT_FALSE(concat_list_line("/r/a\nfile '/etc/passwd'.mp4"));
    EXPECT_FALSE(concat_list_line(std::string("/r/a\x01.mp4")));
}

TEST(InsertCardPlan, PiecesFadesAndFits) {
    InsertCard a;
    a.time = 4;
    a.duration = 3;
    auto plan = plan_card_pieces({a}, 10, 30);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_FALSE(plan[0].is_card);
    EXPECT_DOUBLE_EQ(plan[0].end, 4);
    EXPECT_TRUE(plan[1].is_card);
    EXPECT_DOUBLE_EQ(plan[2].start, 4);
    EXPECT_DOUBLE_EQ(plan[2].end, 10);
    InsertCard at0 = a, last = a;
    at0.time = 0;
    last.time = 9.96;  // within 1.5 frames of the end: no main piece after it
    auto edge = plan_card_pieces({at0, last}, 10, 30);
    ASSERT_EQ(edge.size(), 3u);
    EXPECT_TRUE(edge[0].is_card);
    EXPECT_FALSE(edge[1].is_card);
    EXPECT_TRUE(edge[2].is_card);

    struct Fit { double zoom, ox, oy; bool contain; const char* expected; } fits[] = {
        {1, 0.5, 0.5, false, "scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,"},
        {0.5, 0.5, 0.5, false,
         "crop=w='min(iw,ih*1.777778)':h='min(ih,iw/1.777778)':x='(iw-ow)*0.5000':y='(ih-oh)*0.5000',scale=960:540,"
         "pad=1920:1080:x='(1920-iw)*0.5000':y='(1080-ih)*0.5000':color=black,"},
        {2, 0, 1, false,
         "crop=w='min(iw,ih*1.777778)/2.0000':h='min(ih,iw/1.777778)/2.0000':x='(iw-ow)*0.0000':y='(ih-oh)*1.0000',scale=1920:1080,"},
        {3, 0.5, 0.5, true, "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:x=(ow-iw)/2:y=(oh-ih)/2:color=black,"},
        {0.001, 0.5, 0.5, true,
         "scale=w=192:h=108:force_original_aspect_ratio=decrease,pad=1920:1080:x='(1920-iw)*0.5000':y='(1080-ih)*0.5000':color=black,"},
    };
    for (const auto& f : fits) {
        InsertCard c;
        c.zoom = f.zoom;
        c.ofs_x = f.ox;
        c.ofs_y = f.oy;
        c.contain = f.contain;
        EXPECT_EQ(card_fit_filter(c, 1920, 1080), f.expected);
    }
    export_options::InsertExportConfig cfg;
    cfg.duration = 0.05;
    cfg.in_offset = -2;
    cfg.fit = "Contain";
    cfg.badges = {{0.5, 0.5, 1, "#fff", std::nullopt}};
    auto card = to_insert_card(cfg);
    EXPECT_DOUBLE_EQ(card.duration, 0.1);
    EXPECT_DOUBLE_EQ(card.in_offset, 0);
    EXPECT_FALSE(card.contain);
    EXPECT_FALSE(card.guide);
    EXPECT_TRUE(is_video_card("/a/clip.MOV"));
    EXPECT_FALSE(is_video_card("/a/.mp4"));
    EXPECT_FALSE(is_video_card("/a/pic.png"));
}

TEST(Finishing, SeamDipsAndTheirGraph) {
    auto kept = collect_seam_transitions({{5, "white", 0.6}, {7, "dissolve", 1}, {12, "black", 4}, {14, "x", 0}});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_DOUBLE_EQ(kept[1].duration, 2.0);
    EXPECT_DOUBLE_EQ(kept[2].duration, 0.1);
    std::string last;
    auto g = seam_transition_graph({kept[0], kept[1]}, {0, 0}, 1920, 1080, last);
    EXPECT_EQ(last, "[v1]");
    EXPECT_NE(g.find("color=white:s=1920x1080:d=0.600[c0];[c0]format=yuva420p,fade=t=in:st=0:d=0.300:alpha=1,"
                     "fade=t=out:st=0.300:d=0.300:alpha=1,setpts=PTS+4.700/TB[ov0];[0:v][ov0]overlay=eof_action=pass[v0]"),
              std::string::npos);
    EXPECT_NE(g.find("color=black:s=1920x1080:d=2.000[c1]"), std::string::npos);
    EXPECT_NE(g.find("setpts=PTS+11.000/TB[ov1];[v0][ov1]"), std::string::npos);
    auto early = seam_transition_graph({{0.2, "black", 1.0}}, {0}, 64, 64, last);
    EXPECT_NE(early.find("d=1.000[c0]"), std::string::npos);
    EXPECT_NE(early.find("setpts=PTS+0.000/TB"), std::string::npos);
    auto still = seam_transition_graph({{3, "dissolve", 0.5}}, {1}, 64, 48, last);
    EXPECT_EQ(still, "[1:v]scale=64:48:force_original_aspect_ratio=increase,crop=64:48,setsar=1,format=yuva420p,"
                     "fade=t=out:st=0:d=0.500:alpha=1,setpts=PTS+3.000/TB[ov0];[0:v][ov0]overlay=eof_action=pass[v0]");
}

TEST(Finishing, LengthCheckAndLabel) {
    EXPECT_FALSE(av_length_warning(60.0, 60.05));
    EXPECT_FALSE(av_length_warning(60.0, 60.1));
    EXPECT_EQ(*av_length_warning(60.0, 59.70),
              "the audio track ends 0.30s before the picture (59.70s vs 60.00s) — the last words of the narration may be cut off");
    EXPECT_EQ(*av_length_warning(60.0, 60.25), "the audio track runs 0.25s past the picture (60.25s vs 60.00s)");
    auto label = Json::parse(aigc_label_json("VLKR-1"));
    std::vector<std::string> keys;
    for (auto it = label.begin(); it != label.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(label.size(), 7u);
    EXPECT_EQ(label["Label"], "1");
    EXPECT_EQ(label["ProduceID"], "VLKR-1");
    EXPECT_NE(aigc_label_json("x").find(R"({"Label":"1","ContentProducer":)"), std::string::npos);
}

// A film whose sound stops short of its picture (an outro without sound) or runs past
// it is mended by the finishing steps: the sound padded with silence or cut to the
// picture, the picture as it was. The export then ends with both the same length.
TEST(Finishing, TheSoundIsMadeAsLongAsThePicture) {
    struct Case {
        const char* what;
        double sound;
    } cases[] = {{"sound 1 s short", 2.0}, {"sound 1 s over", 4.0}, {"sound within a frame: kept", 2.967}};
    auto dir = testing::fresh_dir("avfit");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto film = dir / "film.mp4";
        testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=3", "-f", "lavfi", "-i",
                           fmt::format("sine=frequency=440:sample_rate=48000:duration={}", c.sound), "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", film.string()},
                          std::chrono::seconds(60));
        FinishInputs in;
        in.ffmpeg = testing::ffmpeg();
        in.film = film.string();
        ASSERT_TRUE(finish_export(in, {}));
        const auto V = media_io::stream_duration(media_io::media_facts(in.ffmpeg, in.film), "v:0");
        const auto A = media_io::stream_duration(media_io::media_facts(in.ffmpeg, in.film), "a:0");
        ASSERT_TRUE(V && A);
        EXPECT_NEAR(*V, 3.0, 1e-3) << "the picture is kept";
        EXPECT_NEAR(*A, *V, 1.0 / 30);
    }
    fs::remove_all(dir);
}

// An outro that cannot be appended (a file that is no video, one that is not there, a logo
// that is no picture) is said to the person as the coded warning, and the film is
// delivered as it was, with no side file left.
TEST(Finishing, AnOutroThatCannotBeAddedIsSaidAndTheFilmKept) {
    auto dir = testing::fresh_dir("outro_fail");
    std::ofstream(dir / "broken.mp4") << "not a video at all";
    std::ofstream(dir / "logo.png") << "not a picture";
    struct Case {
        const char* kind;
        fs::path data;
        const char* said;
    } cases[] = {{"video", dir / "broken.mp4", "no picture was found"},
                 {"video", dir / "gone.mp4", "is not there"},
                 {"graphic_star", dir / "logo.png", "logo clip could not be made"}};
    const auto film = dir / "film.mp4";
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=2", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                       "-c:a", "aac", "-shortest", film.string()},
                      std::chrono::seconds(60));
    const auto before = testing::picture_packet_hashes(film);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.string());
        FinishInputs in;
        in.ffmpeg = testing::ffmpeg();
        in.film = film.string();
        in.outro_type = c.kind;
        in.outro_data = c.data.string();
        std::vector<std::string> warnings;
        ASSERT_TRUE(finish_export(in, [&](const std::string& w) { warnings.push_back(w); }));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("NO_OUTRO: ")) << warnings[0];
        EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
        EXPECT_EQ(testing::picture_packet_hashes(film), before) << "the film as it was";
        EXPECT_EQ(testing::file_names_in(dir), (std::set<std::string>{"broken.mp4", "film.mp4", "logo.png"})) << "no side file left";
    }
    fs::remove_all(dir);
}

// The edit points a person sets between frames move onto the recording's frames (written
// to the millisecond at or before the frame, which the decoder's seek keeps), and a
// part's length to its whole frames, never past what its picture holds.
TEST(EditPoints, OnWholeFrames) {
    struct Case {
        double t, fps, want;
    } frames[] = {
        {7.013, 30, 7.0},   {8.261, 30, 8.266}, {12.527, 30, 12.533}, {7.0, 30, 7.0},  {0.01, 30, 0.0},
        {1.005, 60, 1.0},   {2.0, 30000.0 / 1001, 2.002}, {99999, 30, 99999}, {5.013, 0, 5.013}, {5.013, 90000, 5.013},
    };
    for (const auto& c : frames) EXPECT_DOUBLE_EQ(on_frame(c.t, c.fps), c.want) << c.t << " at " << c.fps;
    struct Length {
        double length, fps;
        std::optional<double> picture;
        double want;
    } lengths[] = {
        {7.013, 30, std::nullopt, 7.0},  {14.334, 30, 14.3333, 430 / 30.0}, {14.4, 30, 14.3333, 430 / 30.0},
        {0.01, 30, std::nullopt, 1 / 30.0}, {7.013, 0, std::nullopt, 7.013},
    };
    for (const auto& c : lengths) EXPECT_DOUBLE_EQ(whole_frame_length(c.length, c.fps, c.picture), c.want) << c.length;
    ExportJob job;
    job.trim_segments = {{0, 7.013}, {8.261, 99999}};
    job.base.speed_ranges = {{12.527, 15.343, 2}};
    snap_edit_points(job, 30);
    EXPECT_EQ(job.trim_segments, (std::vector<std::vector<double>>{{0, 7.0}, {8.266, 99999}}));
    EXPECT_EQ(job.base.speed_ranges, (std::vector<SpeedRange>{{12.533, 15.333, 2}}));
}

// The export's working folder: private, in the film's folder; where that folder takes
// none, in the data folder's work area; gone with its owner.
TEST(ExportWorkFolder, MadeInTheFilmsFolderElseInTheDataFoldersWorkArea) {
    const auto dir = testing::fresh_dir("workfolder");
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::string before = was ? was : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::create_directories(dir / "films");
    std::ofstream(dir / "a file") << "not a folder";
    struct Case {
        fs::path film_folder;
        fs::path expected_parent;
    } cases[] = {
        {dir / "films", dir / "films"},
        {dir / "a file" / "films", dir / "data" / "Velkaro" / "export-work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.film_folder.string());
        fs::path made_at;
        {
            auto work = make_export_work_folder(c.film_folder);
            ASSERT_TRUE(work) << work.error().message;
            made_at = work->path();
            EXPECT_EQ(made_at.parent_path(), c.expected_parent);
            EXPECT_TRUE(made_at.filename().string().starts_with(kExportWorkPrefix)) << made_at;
            EXPECT_EQ(fs::status(made_at).permissions() & fs::perms::all, fs::perms::owner_all);
            std::ofstream(work->file("rec.mp4_part0.mp4")) << "part";
        }
        EXPECT_FALSE(fs::exists(made_at));
    }
    if (was) ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

// A speed range plays for whole frames of the film: its picture and its sound are then
// equally long, and the picture after it stays on the film's frames. Its ends go onto the
// film's frames (from the segment's start) when the film has one for every few of the
// recording's; its speed becomes the nearest that fills whole frames.
TEST(EditPoints, SpeedRangesPlayForWholeFramesOfTheFilm) {
    struct Case {
        const char* what;
        SpeedRange range;
        double segment_start, source_fps, film_fps;
        SpeedRange want;
    } cases[] = {
        // 105 frames at 2x would be 52.5: 53 frames, a touch slower.
        {"2x over an odd count", {4.0, 7.5, 2}, 0, 30, 30, {4.0, 7.5, 3.5 * 30 / 53}},
        {"2x over an even count", {4.0, 7.0, 2}, 0, 30, 30, {4.0, 7.0, 2}},
        {"half speed", {13.033, 14.5, 0.5}, 10.5, 30, 30, {13.033, 14.5, 1.467 * 30 / 88}},
        // A 60 fps recording in a 30 fps film: the ends on the film's frames from 10.5 s.
        // A 60 fps recording in a 30 fps film (its points at the millisecond before a frame).
        {"the film's frames are every other", {4.016, 7.533, 2}, 0, 60, 30, {4.0, 7.5333, 2}},
        {"the film's frames from the segment's start", {13.0, 14.1, 1.5}, 10.483, 60, 30, {13.0163, 14.1163, 1.5}},
        {"finer film frames leave the ends", {4.0167, 7.5333, 2}, 0, 60, 120, {4.0167, 7.5333, 0}},
        {"about normal speed", {4.013, 7.493, 1.005}, 0, 30, 30, {4.013, 7.493, 1.005}},
        {"no rate", {4.013, 7.493, 2}, 0, 0, 30, {4.013, 7.493, 2}},
        {"a speed past the clamp", {4.0, 4.5, 40}, 0, 30, 30, {4.0, 4.5, 7.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = whole_frame_ranges({c.range}, c.segment_start, c.source_fps, c.film_fps);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].start, c.want.start, 1e-3);
        EXPECT_NEAR(got[0].end, c.want.end, 1e-3);
        const double asked = std::clamp(c.range.speed, 0.25, 10.0);
        if (c.source_fps > 0 && std::abs(asked - 1) > 0.01) {
            const double frames = (got[0].end - got[0].start) / got[0].speed * c.film_fps;
            EXPECT_NEAR(frames, std::round(frames), 1e-9) << "whole frames of the film";
            const double length = got[0].end - got[0].start;
            EXPECT_LE(std::abs(length / got[0].speed - length / asked), 0.5 / c.film_fps + 1e-9) << "within half a frame of the speed asked";
        }
        if (c.want.speed > 0) EXPECT_NEAR(got[0].speed, c.want.speed, 1e-9);
    }
}

TEST(OutputNames, PlainNamesInsideTheFolderNeverOverwritten) {
    auto dir = testing::fresh_dir("names");
    struct Case { std::optional<std::string> name; const char* expected; } cases[] = {
        {"clip.mp4", "clip.mp4"},
        {"clip.mp4", "clip_1.mp4"},
        {"clip", "clip_2.mp4"},
        {std::nullopt, "a_edit_16x9.mp4"},
        {"", "a_edit_16x9_1.mp4"},
        {"x.mp4.mp4", "x.mp4.mp4"},
    };
    for (const auto& c : cases) {
        auto p = reserve_output_path(dir.string(), c.name, "/rec/a.mp4", "16:9");
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_EQ(fs::path(*p).filename(), c.expected);
        // Claimed by its hidden marker: nothing under the film's own name until it is whole.
        EXPECT_TRUE(fs::exists(film_claim_marker(*p)));
        EXPECT_FALSE(fs::exists(*p));
    }
    // A file that comes under the name while the film is made keeps it: the film takes the next.
    const auto taken = reserve_output_path(dir.string(), "late.mp4", "/rec/a.mp4", "16:9");
    ASSERT_TRUE(taken);
    std::ofstream(*taken) << "someone else's";
    std::ofstream(dir / ".working.mp4") << "the film";
    const auto named = take_film_name((dir / ".working.mp4").string(), *taken);
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(fs::path(*named).filename(), "late_1.mp4");
    std::ifstream kept(*taken);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
    EXPECT_FALSE(fs::exists(dir / ".working.mp4"));
    for (const char* bad : {"../x.mp4", "sub/x.mp4", "..", ".", "a\nb.mp4", "c:\\x.mp4"})
        EXPECT_FALSE(reserve_output_path(dir.string(), std::string(bad), "/rec/a.mp4", "16:9")) << bad;
    EXPECT_FALSE(reserve_output_path((dir / "missing").string(), std::nullopt, "/rec/a.mp4", "16:9"));
    EXPECT_EQ(beside_film("/a/x.mp4/film.mp4", "_insert_in.mp4"), "/a/x.mp4/film_insert_in.mp4");
    EXPECT_EQ(beside_film("/a/film.mov", "_cover.png"), "/a/film_cover.png");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting

#include "export/cards/card_layers.h"
#include "media_io/image_codec.h"

namespace velkaro::exporting {
namespace {

TEST(CardLayers, GuideLayoutColoursAndTexts) {
    struct Case { std::uint32_t W, H; double aspect; bool steps; GuideLayout expected; } cases[] = {
        {1080, 1920, 4.0 / 3.0, false, {154, 422, 534, 688, 810, 1498, 0}},
        {1080, 1920, 4.0 / 3.0, true, {154, 422, 278, 432, 810, 1242, 256}},
        {1200, 1600, 4.0 / 3.0, false, {0, 0, 700, 700, 900, 1600, 0}},
    };
    for (const auto& c : cases) {
        auto g = guide_layout(c.W, c.H, c.aspect, c.steps);
        EXPECT_EQ(std::vector<std::uint32_t>({g.top, g.bottom, g.panel, g.band_top, g.band, g.band_bottom, g.below}),
                  std::vector<std::uint32_t>({c.expected.top, c.expected.bottom, c.expected.panel, c.expected.band_top,
                                              c.expected.band, c.expected.band_bottom, c.expected.below}))
            << c.W << "x" << c.H << " steps=" << c.steps;
    }
    struct Colour { const char* text; const char* expected; } colours[] = {
        {"#1a2B3c", "0x1a2B3c"}, {"##1a2b3c", "0x1a2b3c"}, {"#abc", "black"}, {"red", "black"}, {"", "black"}, {"#1a2b3c4d", "0x1a2b3c"},
    };
    for (const auto& c : colours) EXPECT_EQ(guide_panel_colour(c.text), c.expected) << c.text;

    InsertCard card;
    card.guide = std::pair{std::string("#102030"), std::vector<export_options::CardBadge>{}};
    EXPECT_FALSE(guide_fit_filter(card, 1080, 1080, 1, false)) << "a square output has no guide layout";
    EXPECT_FALSE(guide_fit_filter(card, 1080, 1920, 0, false)) << "no guide mode";
    auto fit = guide_fit_filter(card, 1080, 1920, 1, false);
    ASSERT_TRUE(fit);
    EXPECT_NE(fit->find("scale=1080:810,pad=1080:1920:x=0:y=688:color=0x102030,"), std::string::npos) << *fit;

    auto text = [](double a, double b) {
        export_options::TextExportConfig t;
        t.start = a;
        t.end = b;
        return t;
    };
    auto kept = clip_card_texts({text(2, 9), text(4.99, 6), text(-1, 3)}, 5);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_DOUBLE_EQ(kept[0].end, 5);
    EXPECT_DOUBLE_EQ(kept[1].start, 0);
    EXPECT_DOUBLE_EQ(kept[1].end, 3);

    CardOverlay plain{"a.png", 0, 0, 3, 0, 10, 20, 1, false}, faded{"b.png", 0, 1, 3, 0.5, 10, 20, 0.5f, true};
    EXPECT_EQ(card_overlay_chains(0, {&plain}, {4}, false),
              "[4:v]format=rgba,scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[cp0_0];"
              "[cvb0][cp0_0]overlay=x=10:y=20:eof_action=pass:enable='between(t,0.000,3.000)',format=yuv420p[cv0];");
    auto two = card_overlay_chains(2, {&plain, &faded}, {5, 6}, true);
    EXPECT_NE(two.find("[cvo2_0]"), std::string::npos);
    EXPECT_NE(two.find("colorchannelmixer=aa=0.500,fade=t=in:st=1.000:d=0.500:alpha=1,fade=t=out:st=2.500:d=0.500:alpha=1"),
              std::string::npos);
    EXPECT_NE(two.find("y='20+if(lt(t-1.000,0.2),50*(1-(t-1.000)/0.2),0)'"), std::string::npos);
    EXPECT_NE(two.find("out_range=pc"), std::string::npos);
    EXPECT_TRUE(two.ends_with("[cv2];"));
}

// A card's step badge is a disc of its colour with a thin contrast ring, the number written
// in the contrast grey inside it; number 0 leaves the disc without digits.
TEST(CardLayers, StepBadgeIsAFilledDiscWithItsDigits) {
    struct Case { std::uint32_t num; bool digits; } cases[] = {{3, true}, {12, true}, {0, false}};
    for (const auto& c : cases) {
        auto dir = testing::fresh_dir("card_badge");
        const auto video = dir / "film.mp4";
        InsertCard card;
        card.duration = 2;
        // H 360 with stroke 0.02: disc radius 21.6 px, ring 1 px, centred at (320, 180).
        card.guide = std::pair{std::string("#000000"), std::vector<export_options::CardBadge>{{0.5, 0.5, c.num, "#2060ff", 0.02}}};
        auto layers = card_overlays(testing::ffmpeg(), video.string(), 640, 360, {card}, std::nullopt);
        ASSERT_EQ(layers.size(), 1u) << c.num;
        EXPECT_DOUBLE_EQ(layers[0].end, 2);
        auto bytes = media_io::read_file_bytes(layers[0].path);
        ASSERT_TRUE(bytes) << layers[0].path;
        auto png = media_io::decode_png(*bytes);
        ASSERT_TRUE(png);
        const auto& img = png->image;
        ASSERT_EQ(img.width, 640u);
        ASSERT_EQ(img.height, 360u);
        int disc = 0, digit = 0, inside = 0, outside_drawn = 0;
        for (std::uint32_t y = 0; y < 360; ++y)
            for (std::uint32_t x = 0; x < 640; ++x) {
                const auto* p = &img.pixels[(static_cast<std::size_t>(y) * 640 + x) * 4];
                const double d = std::hypot(x + 0.5 - 320, y + 0.5 - 180);
                if (d > 21.6 + 1 + 1.5) {
                    if (p[3] > 0) ++outside_drawn;
                    continue;
                }
                if (d > 20) continue;
                ++inside;
                if (p[3] < 250) continue;
                if (std::abs(p[0] - 0x20) < 8 && std::abs(p[1] - 0x60) < 8 && std::abs(p[2] - 0xff) < 8) ++disc;
                if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++digit;
            }
        EXPECT_EQ(outside_drawn, 0) << "num " << c.num << ": nothing is drawn away from the badge";
        if (c.digits) {
            EXPECT_GT(disc, inside / 2) << "num " << c.num << ": the disc is filled with the badge colour";
            EXPECT_GT(digit, 20) << "num " << c.num << ": the number is written in white inside the disc";
        } else {
            EXPECT_GT(disc, inside * 9 / 10) << "num 0: a plain disc";
            EXPECT_EQ(digit, 0) << "num 0: no digits";
        }
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace velkaro::exporting
