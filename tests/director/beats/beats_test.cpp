// Beats: segment cutting, measures and scores as tables; the scans and caches on
// FFmpeg-made recordings.
#include "director/beats/beats.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "director/scan/scan_media.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/mouse_events.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;

MouseEvent mouse_ev(const char* type, std::uint64_t t, int x = 0, int y = 0) { return test::mouse_event(t, x, y, type); }
MouseEvent with(MouseEvent e, std::optional<std::string> uir, std::optional<std::string> uin = {},
                std::optional<std::string> win = {}) {
    e.uir = std::move(uir);
    e.uin = std::move(uin);
    e.win = std::move(win);
    return e;
}

bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

std::string segs_text(const std::vector<BeatSegment>& segs) {
    std::string s;
    for (const auto& g : segs)
        s += fmt::format("{}[{:.2f},{:.2f}] ", g.idle ? "idle" : g.prep ? "prep" : "active", g.start, g.end);
    return s;
}

TEST(BeatSegments, FromInputsTable) {
    struct Case {
        const char* name;
        double duration;
        std::vector<MouseEvent> events;
        std::vector<SceneSample> scenes;
        std::vector<TimePair> voice;
        std::string want;
    };
    const Case cases[] = {
        {"no log, no scene change", 10, {}, {}, {}, "active[0.50,10.00] "},
        {"single click", 20, {mouse_ev("click", 5000)}, {}, {}, "idle[0.00,3.40] prep[3.40,4.60] active[4.60,5.90] idle[5.90,20.00] "},
        {"clicks 1.5 s apart are one burst", 20, {mouse_ev("click", 5000), mouse_ev("click", 6500)}, {}, {},
         "idle[0.00,3.40] prep[3.40,4.60] active[4.60,7.40] idle[7.40,20.00] "},
        {"moves only", 10, {mouse_ev("move", 1000), mouse_ev("move", 2000)}, {}, {}, "idle[0.00,10.00] "},
        {"moves only with voice", 10, {mouse_ev("move", 1000)}, {}, {{0, 2}, {5, 10}},
         "active[0.00,2.00] idle[2.00,3.80] prep[3.80,5.00] active[5.00,10.00] "},
        {"gap of 1.5 s is one prep", 10, {mouse_ev("click", 1900)}, {}, {}, "prep[0.00,1.50] active[1.50,2.80] idle[2.80,10.00] "},
        {"gap of 2.5 s is idle plus prep", 10, {mouse_ev("click", 2900)}, {}, {},
         "idle[0.00,1.30] prep[1.30,2.50] active[2.50,3.80] idle[3.80,10.00] "},
        // spans [0.6,1.9] and [4.8,6.1]: 2.9 s apart merge
        {"spans 2.9 s apart merge", 10, {mouse_ev("click", 1000), mouse_ev("click", 5200)}, {}, {}, "active[0.60,6.10] idle[6.10,10.00] "},
        {"spans 3.1 s apart stay apart", 12, {mouse_ev("click", 1000), mouse_ev("click", 5400)}, {}, {},
         "active[0.60,1.90] idle[1.90,3.80] prep[3.80,5.00] active[5.00,6.30] idle[6.30,12.00] "},
    };
    for (const auto& c : cases) {
        BeatInputs in;
        in.duration = c.duration;
        in.events = c.events;
        in.scenes = c.scenes;
        in.voice = c.voice;
        EXPECT_EQ(segs_text(beat_segments(in)), c.want) << c.name;
    }
}

TEST(BeatSegments, SceneCutsSplitBusySpans) {
    BeatInputs in;
    // A burst [2.6, 9.9]: a cut 0.9 s after its start does not split it, one 1.1 s after does.
    in.duration = 12;
    for (std::uint64_t t = 3000; t <= 9000; t += 1000) in.events.push_back(mouse_ev("click", t));
    in.scenes = {{3.7, 0.9}};
    const auto busy = collect_busy_spans(in);
    ASSERT_EQ(busy.spans.size(), 2u);
    EXPECT_TRUE(near(busy.spans[0].first, 2.6) && near(busy.spans[0].second, 3.7));
    EXPECT_TRUE(near(busy.spans[1].first, 3.7) && near(busy.spans[1].second, 9.9));
    in.scenes = {{3.5, 0.9}};
    EXPECT_EQ(collect_busy_spans(in).spans.size(), 1u);
    // A cut less than 1 s before the end does not split either.
    in.scenes = {{9.0, 0.9}};
    EXPECT_EQ(collect_busy_spans(in).spans.size(), 1u);
    // Picture only: consecutive cuts, then the tail.
    BeatInputs pic;
    pic.duration = 10;
    pic.scenes = {{3.0, 0.5}, {3.5, 0.9}, {6.0, 0.36}, {9.8, 0.9}};
    const auto spans = collect_busy_spans(pic).spans;
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_TRUE(near(spans[0].first, 0.5) && near(spans[0].second, 3.0));
    EXPECT_TRUE(near(spans[1].first, 3.0) && near(spans[1].second, 6.0));
    EXPECT_TRUE(near(spans[2].first, 6.0) && near(spans[2].second, 10.0));
}

TEST(BeatSegments, AnchorBeatStopsMerging) {
    EXPECT_EQ(merge_busy_spans({{0, 2}, {4.9, 6}}, {}).size(), 1u);
    EXPECT_EQ(merge_busy_spans({{0, 2}, {4.9, 6}}, {4.93}).size(), 2u);
    EXPECT_EQ(merge_busy_spans({{0, 2}, {5.1, 6}}, {}).size(), 2u);
    EXPECT_EQ(merge_busy_spans({{4.9, 6}, {0, 2}, {1, 1.5}}, {}).size(), 1u);
}

TEST(BeatSegments, PickSceneCutsTable) {
    std::vector<SceneSample> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back({2.0 + 1.25 * i, 0.9});
    const auto cuts = pick_scene_cuts(thirty, 60);
    ASSERT_EQ(cuts.size(), 14u);
    EXPECT_EQ(cuts[0], 0.5);
    struct Case {
        std::vector<SceneSample> samples;
        double duration;
        std::vector<double> want;
    };
    const Case cases[] = {
        {{}, 10, {0.5}},
        {{{0.6, 0.9}, {0.61, 0.9}, {9.71, 0.9}, {9.69, 0.9}}, 10, {0.5, 9.69}},
        {{{3, 0.35}, {4, 0.351}}, 10, {0.5, 4}},
        {{{2.0, 0.9}, {2.5, 0.9}, {3.2, 0.9}, {1.0, 0.9}}, 10, {0.5, 2.0, 3.2}},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_scene_cuts(c.samples, c.duration), c.want);
}

TEST(BeatSegments, AgentStepsGiveAnchors) {
    BeatInputs in;
    in.duration = 60;
    in.events = {mouse_ev("click", 1000), mouse_ev("click", 2000)};
    FocusItem mark;  // a mark step [10 s, 20 s] ending at its mark
    mark.mark_t = 20000, mark.start_ms = 10000, mark.end_ms = 20000;
    FocusItem look;  // a looking step [30 s, 38 s] starting at its mark
    look.mark_t = 30000, look.start_ms = 30000, look.end_ms = 38000;
    in.steps = {mark, look};
    const auto busy = collect_busy_spans(in);
    ASSERT_EQ(busy.anchors.size(), 2u);
    EXPECT_TRUE(near(busy.anchors[0], 9.6));  // c = min(t 20, max(anchor 10, prev 2 + 1.3)) = 10
    EXPECT_TRUE(near(busy.anchors[1], 29.6));
    // No action point at all (a log of moves with a mark-less track): no busy span, no crash.
    BeatInputs quiet;
    quiet.duration = 5;
    quiet.events = {mouse_ev("move", 100)};
    EXPECT_TRUE(collect_busy_spans(quiet).spans.empty());
}

TEST(BeatMeasures, SegmentMeasuresTable) {
    BeatInputs in;
    in.duration = 20;
    in.events = {
        with(mouse_ev("click", 1000, 0, 0), "Button", "Save", "A"),
        with(mouse_ev("click", 1100, 30, 40), "push button", "Save", "A"),
        with(mouse_ev("rclick", 1200, 30, 40), "BUTTON", "Open", "B"),
        with(mouse_ev("click", 1300, 30, 40), std::nullopt, "   ", "A"),
        mouse_ev("keydown", 1400, 30, 40),
        mouse_ev("keydown", 1500, 30, 40),
        with(mouse_ev("mousedown", 1600, 30, 40), "菜单项"),
    };
    MouseEvent typed = mouse_ev("typed", 1700);
    typed.text = std::string(100, 'x');
    in.events.push_back(typed);
    in.voice = {{0, 0.8}};
    const auto result = beats_result(in, {{0.5, 2.5, false, false}, {2.5, 20, true, false}}, 42);
    const auto& b = result["beats"][0];
    EXPECT_EQ(b["clicks"], 6);  // 4 clicks + mousedown + typed
    EXPECT_EQ(b["uiaClicks"], 4);
    EXPECT_EQ(b["actionClicks"], 4);
    EXPECT_EQ(b["actionRatio"], 1.0);
    EXPECT_EQ(b["keys"], 2);
    EXPECT_EQ(b["windows"], Json::array({"A", "B", "A"}));
    EXPECT_EQ(b["winSwitch"], true);
    EXPECT_EQ(b["uiNames"], Json::array({"✎ " + std::string(40, 'x'), "Save", "Open"}));
    EXPECT_EQ(b["cursorPath"], 50.0);
    EXPECT_EQ(b["bboxDiag"], 50.0);
    EXPECT_EQ(b["concentration"], 1.0);
    EXPECT_EQ(b["voicedRatio"], 0.15);
    EXPECT_EQ(result["source"], "telemetry");
    EXPECT_EQ(result["srcMtime"], 42);
    EXPECT_EQ(result["algo"], 505);
    // Idle with 15 % voice scores 0.
    EXPECT_EQ(result["beats"][1]["score"], 0.0);
    // Key order and number kinds of an entry.
    std::vector<std::string> keys;
    for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"start", "end", "dur", "idle", "prep", "clicks", "keys", "cursorPath", "bboxDiag",
                                              "concentration", "spread", "transition", "travelPerClick", "voicedRatio",
                                              "actionClicks", "uiaClicks", "actionRatio", "winSwitch", "windows", "uiNames",
                                              "changeMean", "changeMax", "score"}));
    const auto text = beats_side_file_text(result);
    EXPECT_NE(text.find("\"changeMean\": 0.0,"), std::string::npos);
    EXPECT_NE(text.find("\n  \"beats\": [\n    {\n      \"start\": 0.5,"), std::string::npos) << text.substr(0, 300);
}

TEST(BeatMeasures, LabelsAndRoles) {
    BeatInputs in;
    in.duration = 20;
    for (int i = 0; i < 13; ++i) in.events.push_back(with(mouse_ev("click", 1000 + i * 10), "menu item", "n" + std::to_string(i)));
    MouseEvent mark = mouse_ev("mark", 1500);
    mark.label = " step ";
    in.events.push_back(mark);
    auto r = beats_result(in, {{0, 5, false, false}}, 1);
    const auto& names = r["beats"][0]["uiNames"];
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[0], "n0");
    EXPECT_EQ(names[11], "n11");
    EXPECT_EQ(r["beats"][0]["actionClicks"], 13);
    // A mousedown counts in actionClicks and clicks but not in uiaClicks.
    BeatInputs md;
    md.duration = 5;
    md.events = {with(mouse_ev("mousedown", 100), "Menu Item")};
    auto m = beats_result(md, {{0, 5, false, false}}, 1)["beats"][0];
    EXPECT_EQ(m["actionClicks"], 1);
    EXPECT_EQ(m["clicks"], 1);
    EXPECT_EQ(m["uiaClicks"], 0);
    EXPECT_EQ(m["actionRatio"], 0.0);
}

TEST(BeatMeasures, ScoresCalibrationAndVoice) {
    // An idle segment with 50 % voice is scored; with 20 % it scores 0.
    BeatInputs in;
    in.duration = 20;
    in.voice = {{0, 5}, {10, 12}};
    auto r = beats_result(in, {{0, 10, true, false}, {10, 20, true, false}}, 1);
    EXPECT_GT(r["beats"][0]["score"].get<double>(), 0.0);
    EXPECT_EQ(r["beats"][1]["score"], 0.0);
    EXPECT_EQ(r["source"], "scene");

    // With three busy segments the defaults apply: 2 actions in 2 s →
    // 0.3*0.5 + 0.15*(1/1.5) + 0.1*(2/12) = 0.2667.
    test::LogCapture log("ai_director");
    BeatInputs few;
    few.duration = 10;
    few.events = {mouse_ev("click", 100), mouse_ev("click", 200)};
    auto f = beats_result(few, {{0, 2, false, false}, {2, 4, false, false}, {4, 6, false, false}}, 1);
    EXPECT_EQ(f["beats"][0]["score"], 0.267);
    EXPECT_FALSE(log.contains("self-calibrated p90"));
    (void)beats_result(few, {{0, 2, false, false}, {2, 4, false, false}, {4, 6, false, false}, {6, 8, false, false}}, 1);
    EXPECT_TRUE(log.contains("self-calibrated p90"));
}

TEST(BeatMeasures, Percentile90) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(percentile90({}), 0);
    EXPECT_EQ(percentile90({0, -1, nan}), 0);
    EXPECT_EQ(percentile90({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 9);  // index round(8.1) = 8
    EXPECT_EQ(percentile90({5, 1}), 5);                             // index round(0.9) = 1
}

TEST(BeatMeasures, AgentCoresFromFocusWindows) {
    BeatInputs in;
    in.duration = 60;
    MouseEvent mark = mouse_ev("mark", 20000);
    mark.label = "done";
    in.events = {mouse_ev("click", 1000), mark};
    FocusItem step;
    step.mark_t = 20000, step.start_ms = 10000, step.end_ms = 20000, step.rect = Rect4{1, 2, 3, 4};
    FocusItem swap;
    swap.kind = "swap", swap.start_ms = 30000, swap.end_ms = 36000, swap.landed_ms = 31000;
    in.steps = {step, swap};
    auto r = beats_result(in, {{0, 2, false, false}, {12, 25, false, false}, {29, 40, false, false}, {40, 60, true, false}}, 1);
    const auto& beats = r["beats"];
    EXPECT_FALSE(beats[0].contains("agent"));  // a click inside
    ASSERT_TRUE(beats[1].contains("agent"));
    EXPECT_EQ(beats[1]["agentCores"], Json::parse("[[16.0,20.0]]"));
    ASSERT_TRUE(beats[2].contains("agent"));
    EXPECT_EQ(beats[2]["agentCores"], Json::parse("[[29.0,35.0]]"));
    EXPECT_EQ(beats[2]["clicks"], 2);  // one landing counts twice
    EXPECT_FALSE(beats[3].contains("agent"));
}

TEST(BeatsSideFile, PathStem) {
    const std::pair<const char*, const char*> cases[] = {{"/a/b/rec.mp4", "/a/b/rec_beats.json"},
                                                         {"/a/b/rec.x.mp4", "/a/b/rec.x_beats.json"},
                                                         {"/a/b/.hidden", "/a/b/.hidden_beats.json"},
                                                         {"/a/b/", "/a/b/clip_beats.json"},
                                                         {"/a/b/\xff.mp4", "/a/b/clip_beats.json"}};
    for (const auto& [video, want] : cases) EXPECT_EQ(beats_side_file_path(video), want) << video;
}

TEST(SceneScan, ParsesFfmpegOutputs) {
    const auto samples = parse_scene_scores(
        "lavfi.scene_score=0.9\nframe:0    pts:0       pts_time:0\nlavfi.scene_score=0.000000\r\n"
        "frame:1    pts:512     pts_time:1.5\nlavfi.scene_score=0.5\nlavfi.scene_score=0.25\nframe:2 pts_time:x\n"
        "lavfi.scene_score=0.7\n");
    EXPECT_EQ(samples, (std::vector<SceneSample>{{0, 0}, {1.5, 0.5}, {1.5, 0.25}}));
    const auto silences = parse_silences(
        "[silencedetect @ 0x1] silence_start: 2.0\n[silencedetect @ 0x1] silence_end: 5 | silence_duration: 3\n"
        "[silencedetect @ 0x1] silence_end: 6 | silence_duration: 1\n[silencedetect @ 0x1] silence_start: 8.5\r\n",
        10);
    EXPECT_EQ(silences, (std::vector<TimePair>{{2, 5}, {8.5, 10}}));
    EXPECT_EQ(voice_between_silences({{2, 5}}, 10), (std::vector<TimePair>{{0, 2}, {5, 10}}));
    EXPECT_EQ(voice_between_silences({{0, 5}, {5.2, 9.8}}, 10), (std::vector<TimePair>{}));
    EXPECT_EQ(scene_filter_chain(false, true), "fps=1,scale=320:-2,select=gte(scene\\,0),metadata=print:file=-");
    EXPECT_EQ(scene_filter_chain(true, false),
              "scale_cuda=320:-2,hwdownload,format=nv12,fps=4,select=gte(scene\\,0),metadata=print:file=-");
}

// --- on FFmpeg-made recordings ------------------------------------------------------------

std::string ffmpeg_program() { return media_io::find_ffmpeg().value_or("ffmpeg"); }

using test::run_ffmpeg;

// Colour cards of `secs` seconds each, hard cuts between them, key frame every `gop` frames at 10 fps.
bool make_cut_video(const fs::path& out, const std::vector<std::string>& colours, double secs, int gop) {
    std::vector<std::string> args = {"-v", "error", "-y"};
    for (const auto& c : colours)
        args.insert(args.end(), {"-f", "lavfi", "-i", fmt::format("color=c={}:s=320x240:r=10:d={}", c, secs)});
    std::string chain;
    for (std::size_t i = 0; i < colours.size(); ++i) chain += fmt::format("[{}:v]", i);
    chain += fmt::format("concat=n={}:v=1:a=0[v]", colours.size());
    args.insert(args.end(), {"-filter_complex", chain, "-map", "[v]", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
                             std::to_string(gop), out.string()});
    return run_ffmpeg(args);
}

TEST(BeatExtract, SceneOnlyRecordingUsesKeyFramesAndCaches) {
    const auto dir = test::fresh_dir("beats_scene");
    const auto video = dir / "cuts.mp4";
    ASSERT_TRUE(make_cut_video(video, {"red", "blue", "green", "white"}, 3, 5));
    EXPECT_LE(media_io::largest_key_frame_gap(ffmpeg_program(), video.string()), 1.0);
    clear_beats_memory();
    test::LogCapture log("ai_director");
    auto r = load_or_extract_beats(video.string());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["source"], "scene");
    EXPECT_TRUE(log.contains("software decoding, key frames only"));  // the CUDA attempt failed fast here
    // Independent computation from the same scan.
    BeatInputs in;
    in.duration = (*r)["video"]["duration"].get<double>();
    in.scenes = scan_scene_scores(ffmpeg_program(), video.string(), false, true);
    ASSERT_FALSE(in.scenes.empty());
    const auto cuts = pick_scene_cuts(in.scenes, in.duration);
    EXPECT_EQ(cuts.size(), 4u);  // 0.5, 3, 6, 9
    const Json want = beats_result(in, beat_segments(in), read_file_mtime(video.string()));
    EXPECT_EQ(*r, want);
    const auto side = dir / "cuts_beats.json";
    ASSERT_TRUE(fs::exists(side));
    EXPECT_EQ(test::slurp(side), beats_side_file_text(want));

    // The second call answers from memory.
    auto again = load_or_extract_beats(video.string());
    EXPECT_TRUE(log.contains("cached: no decoding needed"));
    EXPECT_EQ(*again, *r);
    // A fresh process (memory forgotten): from the side file.
    clear_beats_memory();
    auto from_side = load_or_extract_beats(video.string());
    EXPECT_TRUE(log.contains("side file cache"));
    EXPECT_EQ(*from_side, *r);
    // A damaged side file is recomputed; so is one with a fractional srcMtime or algo 504.
    for (const std::string& bad : {std::string("{\"srcMtime\":"), fmt::format("{{\"srcMtime\":{}.5,\"algo\":505,\"beats\":[]}}",
                                                                                  read_file_mtime(video.string())),
                                   fmt::format("{{\"srcMtime\":{},\"algo\":504,\"beats\":[]}}", read_file_mtime(video.string()))}) {
        clear_beats_memory();
        test::write(side, bad);
        auto re = load_or_extract_beats(video.string());
        ASSERT_TRUE(re);
        EXPECT_EQ(*re, *r);
        EXPECT_EQ(test::slurp(side), beats_side_file_text(want));
    }
    // A changed video is extracted again.
    const auto later = fs::last_write_time(video) + std::chrono::seconds(5);
    fs::last_write_time(video, later);
    auto changed = load_or_extract_beats(video.string());
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["srcMtime"], read_file_mtime(video.string()));
    EXPECT_NE((*changed)["srcMtime"], (*r)["srcMtime"]);
    fs::remove_all(dir);
}

TEST(BeatExtract, TelemetryAndMicrophone) {
    const auto dir = test::fresh_dir("beats_tele");
    const auto video = dir / "rec.mp4";
    ASSERT_TRUE(make_cut_video(video, {"gray", "gray"}, 6, 30));  // key frames 3 s apart: full decode
    // Microphone: silence 0-4 s, tone 4-7 s, silence to 12 s.
    ASSERT_TRUE(run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=24000:cl=mono:d=4", "-f", "lavfi", "-i",
                            "sine=f=440:r=24000:d=3", "-f", "lavfi", "-i", "anullsrc=r=24000:cl=mono:d=5", "-filter_complex",
                            "[0:a][1:a][2:a]concat=n=3:v=0:a=1[a]", "-map", "[a]", "-c:a", "aac", (dir / "rec_mic.m4a").string()}));
    const Json log_json = Json::parse(R"([
        {"t":1000,"x":10,"y":10,"type":"click","uin":"Save","uir":"button","win":"Editor"},
        {"t":1200,"x":20,"y":15,"type":"move"},
        {"t":1500,"x":300,"y":200,"type":"keydown"},
        {"t":1700,"x":300,"y":200,"type":"typed","text":"hello"}
    ])");
    test::write(dir / "rec_mouse.json", log_json.dump());
    clear_beats_memory();
    test::LogCapture log("ai_director");
    auto r = load_or_extract_beats(video.string());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(log.contains("software decoding, every frame"));
    EXPECT_TRUE(log.contains("1 voice spans"));
    EXPECT_EQ((*r)["source"], "telemetry");
    const auto& beats = (*r)["beats"];
    ASSERT_GE(beats.size(), 2u);
    // The click burst [0.6, 2.4] and the voice near [4, 7] are more than 3 s apart... not quite:
    // 4 - 2.4 < 3, so they merge into one active span from 0.6.
    bool found = false;
    for (const auto& b : beats)
        if (!b["idle"].get<bool>() && !b["prep"].get<bool>()) {
            EXPECT_NEAR(b["start"].get<double>(), 0.6, 1e-9);
            EXPECT_GT(b["voicedRatio"].get<double>(), 0.3);
            EXPECT_EQ(b["uiNames"], Json::array({"✎ hello", "Save"}));
            found = true;
        }
    EXPECT_TRUE(found);
    fs::remove_all(dir);
}

TEST(BeatExtract, SideFileReplacesASymlinkInsteadOfWritingThroughIt) {
    const auto dir = test::fresh_dir("beats_link");
    const auto video = dir / "v.mp4";
    ASSERT_TRUE(make_cut_video(video, {"red", "blue"}, 2, 5));
    const auto victim = dir / "victim.txt";
    test::write(victim, "keep me");
    fs::create_symlink(victim, dir / "v_beats.json");
    clear_beats_memory();
    ASSERT_TRUE(load_or_extract_beats(video.string()));
    EXPECT_EQ(test::slurp(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir / "v_beats.json"));
    EXPECT_TRUE(fs::is_regular_file(dir / "v_beats.json"));
    fs::remove_all(dir);
}

TEST(BeatExtract, ShortOrUnreadableVideo) {
    const auto dir = test::fresh_dir("beats_short");
    const auto video = dir / "short.mp4";
    ASSERT_TRUE(make_cut_video(video, {"red"}, 0.9, 5));
    clear_beats_memory();
    auto r = load_or_extract_beats(video.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "video too short (or probe failed)");
    test::write(dir / "junk.mp4", "not a video");
    auto j = load_or_extract_beats((dir / "junk.mp4").string());
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().message, "video too short (or probe failed)");
    fs::remove_all(dir);
}

TEST(BeatExtract, AgentRecordingWithoutTrackWritesNoSideFile) {
    const auto dir = test::fresh_dir("beats_agent");
    const auto video = dir / "agent.mp4";
    ASSERT_TRUE(make_cut_video(video, {"gray"}, 4, 5));
    test::write(dir / "agent_mouse.json", R"([{"t":2000,"x":1,"y":1,"type":"mark","label":"step one"}])");
    // A focus cache that does not match the video: the track is computed now... make the
    // track unavailable by writing a directory where the cache file would go.
    fs::create_directories(dir / "agent_focus.json");
    clear_beats_memory();
    auto r = load_or_extract_beats(video.string());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(fs::exists(dir / "agent_beats.json"));
    test::LogCapture log("ai_director");
    EXPECT_TRUE(load_or_extract_beats(video.string()));
    EXPECT_TRUE(log.contains("cached: no decoding needed"));
    fs::remove_all(dir);
}

TEST(KeyframeProbe, GapsFromPacketLines) {
    const double none = std::numeric_limits<double>::max();
    struct Case {
        const char* csv;
        double want;
    };
    const Case cases[] = {
        {"0.000000,K__\n0.500000,___\n1.000000,K__\n2.500000,K_\n", 1.5},
        {"0.0,K__\n1.0,__\n", none},
        {"0.0,K__\r\n0.4,K__,side\r\n", 0.4},
        {"0.0,K__\nx,K__\n0.7\n1.0,_K_\n", 1.0},
        {"0.0,__,K\n1.0,K\n2.0,K\n", 1.0},
        {"", none},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(max_keyframe_gap(c.csv), c.want) << c.csv;
    const auto dir = test::fresh_dir("keyframes");
    ASSERT_TRUE(make_cut_video(dir / "half.mp4", {"red", "blue"}, 3, 5));
    EXPECT_NEAR(media_io::largest_key_frame_gap(ffmpeg_program(), (dir / "half.mp4").string()), 0.5, 0.01);
    ASSERT_TRUE(run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x120:r=10:d=6", "-c:v", "libx264",
                            "-g", "1000", "-x264-params", "scenecut=0", (dir / "one.mp4").string()}));
    EXPECT_EQ(media_io::largest_key_frame_gap(ffmpeg_program(), (dir / "one.mp4").string()), none);
    fs::remove_all(dir);
}

TEST(BeatExtract, AgentRecordingWithItsFocusTrack) {
    const auto dir = test::fresh_dir("beats_agent_track");
    const auto video = dir / "agent.mp4";
    // A white box moves across a still grey screen from 5 s and lands at 11 s (the camera
    // model's own fixture); the agent marks its step at 12 s.
    ASSERT_TRUE(run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x180:d=16:r=10", "-f", "lavfi", "-i",
                            "color=c=white:s=40x40:d=16:r=10", "-filter_complex",
                            "[0][1]overlay=x='if(between(t,5,11),20+(t-5)*40,if(gt(t,11),260,20))':y=60", "-g", "10", "-pix_fmt",
                            "yuv420p", video.string()}));
    test::write(dir / "agent_mouse.json", R"([
        {"t":0,"x":5,"y":5,"type":"move"},
        {"t":12000,"x":0,"y":0,"type":"mark","label":"moved the box"}
    ])");
    clear_beats_memory();
    auto r = load_or_extract_beats(video.string());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(fs::exists(dir / "agent_focus.json"));
    EXPECT_TRUE(fs::exists(dir / "agent_beats.json"));  // the track is there: the side file is written
    std::size_t agent = 0, cores = 0;
    for (const auto& b : (*r)["beats"]) {
        if (!b.contains("agent")) continue;
        ++agent;
        EXPECT_EQ(b["agent"], true);
        cores += b["agentCores"].size();
        for (const auto& c : b["agentCores"]) {
            EXPECT_GE(c[0].get<double>(), b["start"].get<double>() - 0.01);
            EXPECT_LE(c[1].get<double>(), b["end"].get<double>() + 0.01);
            EXPECT_GE(c[1].get<double>() - c[0].get<double>(), 0.79);
        }
    }
    EXPECT_GE(agent, 1u) << r->dump(1);
    EXPECT_GE(cores, 1u) << r->dump(1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::director
