#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "camera/agent_focus.h"
#include "camera/camera.h"
#include "camera/content_probe.h"
#include "camera/export_inputs.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/mouse_events.h"

namespace fs = std::filesystem;
using namespace velkaro;

namespace {

fs::path fresh_dir() { return test::fresh_dir("agentfocus_test"); }
// A span's kind and times: "swap 3000-19000 landed 9000", or "stream 0-8000" when it never landed.
std::string span_times(const FocusSpan& s) {
    return s.kind + " " + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms) +
           (s.landed_ms ? " landed " + std::to_string(*s.landed_ms) : "");
}
MouseEvent agent_event(std::uint64_t t, int x, int y, const char* type) { return test::mouse_event(t, x, y, type); }
MouseEvent mark(std::uint64_t t, const char* label) {
    MouseEvent e = agent_event(t, 0, 0, "mark");
    e.label = label;
    return e;
}
ChangeMask box_mask(int c0, int r0, int c1, int r1) {
    ChangeMask m(kFocusCells, 0);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) m[r * kFocusCols + c] = 1;
    return m;
}
FocusSpan focus_span(const char* kind, std::uint64_t s, std::uint64_t e, bool cut = false) {
    FocusSpan f;
    f.kind = kind; f.start_ms = s; f.end_ms = e; f.rect = {100, 100, 50, 50}; f.cut_after = cut;
    return f;
}

TEST(FocusSpans, GridRulesTable) {
    EXPECT_EQ(scale_span_rect(10, 5, 19, 9, 1920, 1080), (Rect4{150, 75, 120, 70}));
    EXPECT_EQ(scale_span_rect(0, 0, 191, 107, 1920, 1080), (Rect4{960, 540, 1920, 1080}));

    ChangeMask m8294(kFocusCells, 0), m8295(kFocusCells, 0);
    for (int i = 0; i < 8294; ++i) m8294[i] = 1;
    m8295 = m8294;
    m8295[8294] = 1;
    EXPECT_EQ(flag_big_changes({m8294, m8295}), (std::vector<bool>{false, true}));

    std::vector<std::uint32_t> counts(kFocusCells, 0);
    counts[7] = 54;
    EXPECT_TRUE(find_hot_cells(counts, 59).empty());
    EXPECT_EQ(find_hot_cells(counts, 60), (std::vector<std::uint32_t>{7}));

    // Changed cells two apart join one blob; the box covers only changed cells.
    ChangeMask two(kFocusCells, 0);
    two[10 * kFocusCols + 10] = 1;
    two[10 * kFocusCols + 12] = 1;
    two[50 * kFocusCols + 50] = 1;
    auto blobs = find_change_blobs(two);
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(blobs[0].cell_count, 2u);
    EXPECT_EQ(blobs[0].min_col, 10);
    EXPECT_EQ(blobs[0].max_col, 12);

    // Nothing changed: no span, every still digit "f".
    auto [none, still] = analyse_change_masks({ChangeMask(kFocusCells, 0)}, 1920, 1080);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(pack_still_cells(still), std::string(5184, 'f'));
}

TEST(FocusSpans, StreamSwapAndCut) {
    // A box moving along for 6 s, then resting: one span at its place that starts as a
    // stream and becomes a swap when the box lands (the masks after it are quiet).
    std::vector<ChangeMask> masks;
    for (int i = 0; i < 3; ++i) masks.push_back(ChangeMask(kFocusCells, 0));
    for (int i = 0; i < 6; ++i) masks.push_back(box_mask(20 + i * 4, 30, 50 + i * 4, 50));
    for (int i = 0; i < 8; ++i) masks.push_back(ChangeMask(kFocusCells, 0));
    auto [spans, still] = analyse_change_masks(masks, 1920, 1080);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(span_times(spans[0]), "swap 3000-19000 landed 9000");
    // The box covers the whole path of the box (union while it moved).
    EXPECT_EQ(spans[0].rect, scale_span_rect(20, 30, 66, 50, 1920, 1080));

    // Change that keeps flickering in one place until a cut stays a stream, ends at the
    // cut and is marked with it.
    std::vector<ChangeMask> flicker;
    for (int i = 0; i < 8; ++i) flicker.push_back(box_mask(20 + (i % 2) * 4, 30, 50 + (i % 2) * 4, 50));
    flicker.push_back(box_mask(0, 0, 191, 107));
    auto [fs_, fst] = analyse_change_masks(flicker, 1920, 1080);
    ASSERT_EQ(fs_.size(), 1u);
    EXPECT_EQ(span_times(fs_[0]), "stream 0-8000");
    EXPECT_TRUE(fs_[0].cut_after);

    // Content replaced once in one place that then rests: a "swap" landing at T(i).
    std::vector<ChangeMask> swap(12, ChangeMask(kFocusCells, 0));
    swap[2] = box_mask(100, 40, 140, 80);
    auto [s2, st2] = analyse_change_masks(swap, 1920, 1080);
    ASSERT_EQ(s2.size(), 1u);
    EXPECT_EQ(span_times(s2[0]), "swap 2000-13000 landed 3000");

    // A full-screen change right after the swap ends it and marks the cut.
    swap[5] = box_mask(0, 0, 191, 107);
    auto [s3, st3] = analyse_change_masks(swap, 1920, 1080);
    ASSERT_GE(s3.size(), 1u);
    EXPECT_EQ(s3[0].end_ms, 5000u);
    EXPECT_TRUE(s3[0].cut_after);
}

TEST(FocusItems, MilestoneWindowsPiecesAndInjection) {
    // Window before a mark reaches back to just after the previous interaction.
    const std::vector<FocusSpan> spans = {focus_span("swap", 0, 30000)};
    auto items = build_mark_items({agent_event(1000, 5, 5, "click"), mark(6000, "done")}, spans);
    ASSERT_FALSE(items.empty());
    const auto ms = std::find_if(items.begin(), items.end(), [](const FocusItem& i) { return i.mark_t.has_value(); });
    EXPECT_EQ(ms->start_ms, 1001u);
    EXPECT_EQ(ms->end_ms, 6000u);
    ASSERT_TRUE(ms->rect);
    // A label starting (after spaces) with the magnifying glass looks after the mark.
    auto look = build_mark_items({mark(40000, " \xE3\x80\x80\xF0\x9F\x94\x8E search")}, {});
    EXPECT_EQ(look[0].start_ms, 40000u);
    EXPECT_EQ(look[0].end_ms, 48000u);
    auto before = build_mark_items({mark(40000, "search \xF0\x9F\x94\x8E")}, {});
    EXPECT_EQ(before[0].start_ms, 20000u);
    // A label of white space alone (an ideographic space too) is no milestone.
    EXPECT_TRUE(build_mark_items({mark(40000, " \xE3\x80\x80 ")}, {}).empty());

    // A click in the middle of a 30 s span splits it with a 16 s gap.
    auto pieces = build_focus_items({mark(20000, "m")}, {focus_span("stream", 0, 30000, true)}, {15000});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].end_ms, 7000u);
    EXPECT_EQ(pieces[1].start_ms, 23000u);
    EXPECT_FALSE(pieces[0].cut_after);
    EXPECT_TRUE(pieces[1].cut_after);
    // Spans far from every milestone give nothing.
    EXPECT_TRUE(build_focus_items({mark(200000, "m")}, {focus_span("swap", 0, 109999)}, {}).empty());
    EXPECT_EQ(build_focus_items({mark(200000, "m")}, {focus_span("swap", 0, 110000)}, {}).size(), 1u);

    // Injection: start event carries the rect, end event the label; cursor fields kept.
    std::vector<MouseEvent> log = {agent_event(0, 7, 8, "move"), mark(20000, "m")};
    log[0].cursor = "text";
    FocusItem fi;
    fi.kind = "swap"; fi.start_ms = 2000; fi.end_ms = 9000; fi.rect = Rect4{10, 20, 30, 40}; fi.cut_after = true;
    FocusItem mi;
    mi.mark_t = 20000; mi.start_ms = 0; mi.end_ms = 20000;
    inject_agent_focus_events_with(log, {mi, fi});
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].type, "agent_focus");
    EXPECT_EQ(log[1].fx, 10);
    EXPECT_EQ(log[1].fh, 40);
    EXPECT_EQ(log[1].label, "swap");
    EXPECT_EQ(log[1].x, 7);
    EXPECT_EQ(log[1].cursor, "text");
    EXPECT_FALSE(log[2].fx);
    EXPECT_EQ(log[2].label, "cut");
    // A log without labelled marks is left alone.
    std::vector<MouseEvent> plain = {agent_event(0, 1, 1, "move"), mark(10, "   ")};
    inject_agent_focus_events(plain, "/nonexistent.mp4");
    EXPECT_EQ(plain.size(), 2u);
}

TEST(FocusQueries, RectAtAndSampleTimes) {
    FocusItem a, b, m;
    a.kind = "stream"; a.start_ms = 1000; a.end_ms = 5000; a.rect = Rect4{1, 1, 1, 1};
    b.kind = "swap"; b.start_ms = 3000; b.end_ms = 6000; b.rect = Rect4{2, 2, 2, 2}; b.cut_after = true;
    m.mark_t = 7000; m.start_ms = 0; m.end_ms = 200000; m.rect = Rect4{3, 3, 3, 3};
    const std::vector<FocusItem> items = {a, b, m};
    EXPECT_EQ(focus_rect_at(items, 4000), (Rect4{2, 2, 2, 2}));   // the later-starting item
    EXPECT_EQ(focus_rect_at(items, 7000), (Rect4{3, 3, 3, 3}));   // b ended in a cut: milestone
    b.cut_after = false;
    EXPECT_EQ(focus_rect_at({a, b, m}, 126000), (Rect4{2, 2, 2, 2}));
    EXPECT_EQ(focus_rect_at({a, b, m}, 126001), (Rect4{3, 3, 3, 3}));
    EXPECT_FALSE(focus_rect_at({a}, 200000));

    FocusItem s;
    s.start_ms = 0; s.end_ms = 5000;
    EXPECT_EQ(sample_span_times({s}, 2000), (std::vector<std::uint64_t>{0, 2000, 4000, 5000}));
    EXPECT_EQ(sample_span_times({s}, 50).size(), 51u);
    FocusItem inv;
    inv.start_ms = 9000; inv.end_ms = 9000;
    EXPECT_EQ(sample_span_times({inv}, 2000), (std::vector<std::uint64_t>{9000}));
}

TEST(FocusCacheFile, WrittenFormReadsBack) {
    FocusCache c{5, 1700000000, {focus_span("swap", 0, 4000), focus_span("stream", 5000, 9000)}, std::string(5184, 'f')};
    c.spans[0].landed_ms = 1000;
    const std::string text = focus_cache_to_json(c).dump();
    EXPECT_EQ(text.rfind(R"({"v":5,"src_mtime":1700000000,"spans":[{"start_ms":0,"end_ms":4000,"rect":[)", 0), 0u);
    EXPECT_NE(text.find(R"("cut_after":false,"landed_ms":null})"), std::string::npos);
    auto back = read_focus_cache(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->spans, c.spans);
    EXPECT_EQ(back->src_mtime, 1700000000u);
    auto empty = read_focus_cache(focus_cache_to_json(FocusCache{5, 1, {}, ""}).dump());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->spans.empty());
}

TEST(FocusCacheFile, ReaderCases) {
    const std::string sp = R"({"start_ms":1,"end_ms":2,"rect":[1,2,3,4],"kind":"swap","cut_after":true})";
    auto doc = [&](const std::string& spans, const std::string& extra = "") {
        return R"({"v":5,"src_mtime":7,"spans":[)" + spans + R"(],"still":"0f")" + extra + "}";
    };
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {doc(sp), ""},
        {doc(sp) + "\n\r\n  ", ""},
        {doc(sp, R"(,"future":{"a":[1,2]})"), ""},
        {R"([5,7,[[1,2,[1,2,3,4],"stream",false]],"ab"])", ""},
        {R"([5,7,[[1,2,[1,2,3,4],"stream",false,null]],"ab"])", ""},
        {doc(sp, R"(,"spans":[])"), "duplicate field `spans`"},
        {R"({"src_mtime":7,"spans":[],"still":""})", "missing field `v`"},
        {R"({"v":5,"spans":[],"still":""})", "missing field `src_mtime`"},
        {R"({"v":5,"src_mtime":7,"still":""})", "missing field `spans`"},
        {doc(R"({"start_ms":1,"rect":[1,2,3,4],"kind":"swap","cut_after":true})"), "missing field `end_ms`"},
        {doc(R"({"start_ms":1,"end_ms":2,"rect":[1,2,3,4],"kind":"swap"})"), "missing field `cut_after`"},
        {R"([5,7,[]])", "invalid length 3, expected struct FocusCache with 4 elements"},
        {R"([5,7,[[1,2,[1,2,3,4],"stream"]],""])", "invalid length 4, expected struct FocusSpan with 6 elements"},
        {doc(R"({"start_ms":1,"end_ms":2,"rect":[1,2,3],"kind":"swap","cut_after":true})"), "invalid length 3, expected an array of length 4"},
        {doc(R"({"start_ms":1,"end_ms":2,"rect":[1,2,3,4.5],"kind":"swap","cut_after":true})"), "x"},
        {doc(R"({"start_ms":1,"end_ms":2,"rect":[1,2,3,2147483648],"kind":"swap","cut_after":true})"), "x"},
        {doc(R"({"start_ms":-1,"end_ms":2,"rect":[1,2,3,4],"kind":"swap","cut_after":true})"), "x"},
        {doc(R"({"start_ms":1,"end_ms":2,"rect":[1,2,3,4],"kind":null,"cut_after":true})"), "x"},
        {doc(R"({"start_ms":1,"end_ms":2,"rect":[1,2,3,4],"kind":"swap","cut_after":1})"), "x"},
        {doc(R"({"start_ms":1,"end_ms":2,"rect":[1,2,3,4],"kind":"swap","cut_after":true,"landed_ms":1.5})"), "x"},
        {R"({"v":5.0,"src_mtime":7,"spans":[],"still":""})", "x"},
        {R"({"v":4294967296,"src_mtime":7,"spans":[],"still":""})", "x"},
        {R"({"v":5,"src_mtime":7,"spans":null,"still":""})", "x"},
        {doc(sp) + " {}", "x"},
        {doc(sp) + "x", "x"},
        {"42", "x"},
    };
    for (const auto& c : cases) {
        auto r = read_focus_cache(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.text;
            if (c.error != "x") {
                EXPECT_EQ(r.error().message, c.error) << c.text;
            }
        }
    }
    auto plain = read_focus_cache(doc(sp));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->spans[0].landed_ms);
    EXPECT_EQ(plain->spans[0].rect, (Rect4{1, 2, 3, 4}));
}

TEST(FocusCacheFile, StillMaskUnpacks) {
    const auto full = unpack_still_cells(std::string(5184, 'A'));
    ASSERT_EQ(full.size(), std::size_t(kFocusCells));
    EXPECT_EQ(unpack_still_cells(std::string(5184, 'a')), full);
    EXPECT_EQ(std::vector<std::uint8_t>(full.begin(), full.begin() + 4), (std::vector<std::uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(unpack_still_cells("1-8"), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(unpack_still_cells(std::string(6000, 'f')).size(), std::size_t(kFocusCells));
}

TEST(FocusCacheFile, LoadNeedsVersionAndTheVideoTime) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "focus_load";
    std::filesystem::create_directories(dir);
    const auto video = (dir / "rec.mp4").string();
    { std::ofstream(video) << "x"; }
    const auto mtime = read_file_mtime(video);
    ASSERT_GT(mtime, 0u);
    auto put = [&](std::uint32_t v, std::uint64_t m) {
        std::ofstream(make_focus_cache_path(video)) << focus_cache_to_json(FocusCache{v, m, {}, "0"}).dump() << "\n";
    };
    put(5, mtime);
    EXPECT_TRUE(load_focus_cache(video));
    put(4, mtime);
    EXPECT_FALSE(load_focus_cache(video));
    put(5, mtime - 1);
    EXPECT_FALSE(load_focus_cache(video));
    // An unreadable video time (0) never matches, not even a cache made with time 0.
    const auto missing = (dir / "missing.mp4").string();
    std::ofstream(make_focus_cache_path(missing)) << focus_cache_to_json(FocusCache{5, 0, {}, "0"}).dump();
    EXPECT_FALSE(load_focus_cache(missing));
    write_focus_cache(video, {focus_span("swap", 0, 4000)}, "ff");
    auto written = load_focus_cache(video);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->spans.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(make_focus_cache_path(video) + ".tmp"));
}

TEST(Orderings, StepsByStartThenEndStable) {
    std::vector<FocusItem> steps(4);
    steps[0].start_ms = 5, steps[0].end_ms = 9, steps[0].kind = "a";
    steps[1].start_ms = 5, steps[1].end_ms = 7, steps[1].kind = "b";
    steps[2].start_ms = 1, steps[2].end_ms = 9, steps[2].kind = "c";
    steps[3].start_ms = 5, steps[3].end_ms = 7, steps[3].kind = "d";
    sort_steps_by_start_end(steps);
    std::string order;
    for (const auto& s : steps) order += s.kind;
    EXPECT_EQ(order, "cbda");
}

TEST(Orderings, ActivityEventTimes) {
    auto ev = [](const char* type, std::uint64_t t) {
        MouseEvent e;
        e.type = type;
        e.t = t;
        return e;
    };
    EXPECT_TRUE(activity_event_times({ev("move", 1), ev("jump", 2), ev("mark", 3), ev("typed", 4)}).empty());
    EXPECT_EQ(activity_event_times({ev("click", 100), ev("move", 150), ev("keydown", 200)}), (std::vector<std::uint64_t>{100, 200}));
    EXPECT_EQ(activity_event_times({ev("scroll", 9), ev("mclick", 9), ev("Click", 5), ev("ctrl_scroll", 1), ev("rclick", 2),
                                    ev("mousedown", 3)}),
              (std::vector<std::uint64_t>{9, 9, 1, 2, 3}));
}

TEST(MediaProbe, ParsesProbeOutput) {
    struct Case { const char* out; std::optional<double> fps; };
    const Case cases[] = {
        {"1920,1080,30000/1001\n", 30000.0 / 1001}, {"1920,1080,0/0", 30.0}, {"1920,1080,25", 25.0},
        {"1920,1080,x/2", 15.0}, {"1920,1080", std::nullopt}, {"-1,1080,25", std::nullopt}, {"1920,1080,25,extra", 25.0},
    };
    for (const auto& c : cases) {
        auto v = parse_video_info(c.out);
        EXPECT_EQ(v.has_value(), c.fps.has_value()) << c.out;
        if (v && c.fps) {
            EXPECT_DOUBLE_EQ(v->fps, *c.fps) << c.out;
        }
    }
}

TEST(MediaProbe, ActiveSchemeLookupAndPendingZoom) {
    auto dir = fresh_dir();
    const auto local = dir / "local", roaming = dir / "roaming";
    fs::create_directories(local);
    fs::create_directories(roaming / "cursors" / "scheme_1");
    std::ofstream(local / "settings.json") << R"({"activeSchemeId":""})";
    std::ofstream(roaming / "settings.json") << R"({"activeSchemeId":"scheme_1"})";
    EXPECT_EQ(find_active_scheme_dir_in({local, roaming}), roaming / "cursors" / "scheme_1");
    std::ofstream(local / "settings.json") << R"({"activeSchemeId":"scheme_9"})";
    EXPECT_FALSE(find_active_scheme_dir_in({local, roaming}));
    std::ofstream(local / "settings.json") << R"({"activeSchemeId":"../../etc"})";
    EXPECT_FALSE(find_active_scheme_dir_in({local, roaming}));

    EXPECT_EQ(*get_pending_zoom_command(Json::object()), Json(nullptr));
    set_pending_zoom(PendingZoom{"/v.mp4", "/v_mouse.json", true, -250});
    EXPECT_EQ(*get_pending_zoom_command(Json::object()), Json::parse(R"(["/v.mp4","/v_mouse.json",true,-250])"));
    set_pending_zoom(std::nullopt);
    fs::remove_all(dir);
}

TEST(ContentProbe, MeasuresTextColumnsOnAFrame) {
    // 960 x 120 frame: "text" (alternating stripes) in columns 300..599, blank elsewhere.
    std::string frame(960 * 120, char(200));
    for (int r = 20; r < 100; ++r)
        for (int c = 300; c < 600; ++c) frame[r * 960 + c] = (c % 4 < 2) ? char(20) : char(220);
    // Source 1920 wide: B = 0.5. A seed box in the middle of the text grows to its edges.
    auto range = content_x_range_from_frame(frame, 1920, ActivityBox{800, 60, 1000, 120});
    ASSERT_TRUE(range);
    EXPECT_NEAR(range->first, 600 - 10, 4);
    EXPECT_NEAR(range->second, 1198 + 10, 4);
    EXPECT_FALSE(content_x_range_from_frame(std::string(960 * 120, char(128)), 1920, ActivityBox{800, 60, 1000, 120}));
    EXPECT_FALSE(content_x_range_from_frame(frame, 1920, ActivityBox{1000, 60, 1000, 120}));
    EXPECT_FALSE(content_x_range_from_frame(frame.substr(0, 960 * 10), 1920, ActivityBox{800, 0, 1000, 10}));
}

// A real decode: a box moves across a still background between 5 s and 11 s.
TEST(AgentFocusVideo, FindsTheMovingBoxAndCachesIt) {
    auto dir = fresh_dir();
    const auto video = (dir / "agent.mp4").string();
    auto made = platform::run_to_completion(
        platform::Command("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x180:d=16:r=10", "-f", "lavfi", "-i",
                                     "color=c=white:s=40x40:d=16:r=10", "-filter_complex",
                                     "[0][1]overlay=x='if(between(t,5,11),20+(t-5)*40,if(gt(t,11),260,20))':y=60", "-g", "10",
                                     "-pix_fmt", "yuv420p", video}),
        {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_bytes : made.error().message);

    auto spans = build_agent_focus_spans(video);
    ASSERT_TRUE(spans);
    ASSERT_FALSE(spans->first.empty());
    // One span: the box streams across from 5 s and lands at 11 s.
    ASSERT_EQ(spans->first.size(), 1u);
    const auto& s = spans->first.front();
    EXPECT_EQ(s.kind, "swap");
    EXPECT_EQ(s.start_ms, 5000u);
    EXPECT_EQ(s.landed_ms, std::optional<std::uint64_t>(11000));
    EXPECT_GE(s.end_ms, 11000u);
    EXPECT_GT(s.rect[0], 40);    // the box's centre travels from x 40 to x 280
    EXPECT_LT(s.rect[0], 280);
    EXPECT_GE(s.rect[2], 180);
    EXPECT_NEAR(s.rect[1], 80, 12);
    EXPECT_NE(spans->second.find('0'), std::string::npos);  // the box's path is not still
    ASSERT_TRUE(fs::exists(dir / "agent_focus.json"));
    auto cached = load_focus_cache(video);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->spans, spans->first);

    // The query command reads the input log beside the video and answers the rect.
    std::ofstream(dir / "agent_mouse.json") << R"([{"t":0,"x":5,"y":5,"type":"move"},{"t":12000,"x":0,"y":0,"type":"mark","label":"moved the box"}])";
    auto reply = agent_focus_at_command(Json{{"videoPath", video}, {"t", 8.0}});
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->is_object()) << reply->dump();
    EXPECT_EQ((*reply)["srcW"], 320);
    EXPECT_EQ((*reply)["cx"], s.rect[0]);
    EXPECT_EQ(*agent_focus_at_command(Json{{"videoPath", (dir / "missing.mp4").string()}, {"t", 8.0}}), Json(nullptr));
    fs::remove_all(dir);
}

}  // namespace

namespace {

// The probe on a real FFmpeg frame grab: a still video whose middle columns hold text-like
// stripes. Another box is measured anew; the same box on the unchanged video is answered
// from the cache (no FFmpeg needed); a changed video is measured anew.
TEST(ContentProbe, GrabsTheFrameWithFfmpeg) {
    auto dir = fresh_dir();
    std::string frame(960 * 120, char(200));
    for (int r = 20; r < 100; ++r)
        for (int c = 300; c < 600; ++c) frame[r * 960 + c] = (c % 4 < 2) ? char(20) : char(220);
    const auto raw = dir / "frame.gray";
    std::ofstream(raw, std::ios::binary) << frame;
    const auto video = (dir / "text.mkv").string();
    auto made = platform::run_to_completion(
        platform::Command("ffmpeg", {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s", "960x120", "-r", "1", "-i", raw.string(),
                                     "-c:v", "ffv1", video}),
        {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(made && made->status.success());
    const ActivityBox box{400, 40, 500, 80};
    auto a = probe_content_x_range("ffmpeg", video, 0, 960, box);
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->first, 300 - 10, 3);
    EXPECT_NEAR(a->second, 599 + 10, 3);
    EXPECT_FALSE(probe_content_x_range("ffmpeg", video, 0, 960, ActivityBox{700, 40, 800, 80}));  // blank area
    EXPECT_EQ(probe_content_x_range("/nonexistent/ffmpeg", video, 0, 960, box), a);  // cached
    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(3));
    EXPECT_FALSE(probe_content_x_range("/nonexistent/ffmpeg", video, 0, 960, box));  // changed: grabbed again
    EXPECT_FALSE(probe_content_x_range("ffmpeg", "concat:" + video, 0, 960, box));  // not a local file
    fs::remove_all(dir);
}

// Two callers asking for one uncached video at once get one analysis and equal answers.
TEST(AgentFocusVideo, ConcurrentCallersShareOneAnalysis) {
    auto dir = fresh_dir();
    const auto video = (dir / "two.mp4").string();
    auto made = platform::run_to_completion(
        platform::Command("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=192x108:d=8:r=5", "-f", "lavfi", "-i",
                                     "color=c=white:s=60x40:d=8:r=5", "-filter_complex", "[0][1]overlay=x=50:y=30:enable='gte(t,3)'",
                                     "-pix_fmt", "yuv420p", video}),
        {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(made && made->status.success());
    std::optional<std::pair<std::vector<FocusSpan>, std::string>> r1, r2;
    std::thread t1([&] { r1 = build_agent_focus_spans(video); });
    std::thread t2([&] { r2 = build_agent_focus_spans(video); });
    t1.join();
    t2.join();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->first, r2->first);
    ASSERT_EQ(r1->first.size(), 1u);
    EXPECT_EQ(r1->first[0].kind, "swap");  // content appeared once and stayed
    EXPECT_EQ(r1->first[0].start_ms, 2000u);
    // A stale cache (the video changed) is not used.
    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(5));
    EXPECT_FALSE(load_focus_cache(video));
    fs::remove_all(dir);
}

}  // namespace
