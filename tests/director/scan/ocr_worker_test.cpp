#include "director/scan/ocr_worker.h"

#include <mutex>

#include <gtest/gtest.h>

#include "scan_media.h"

namespace velkaro::director {
namespace {

TEST(ClickLabel, BlockAroundTheNearestWordLine) {
    // a two-line button 40 px apart, a third line 70 px lower, a number line nearby
    const std::vector<OcrLineCentre> lines = {
        {"Export", 500, 300}, {"Settings", 505, 340}, {"Advanced", 500, 410}, {"42", 650, 320}, {"Far away", 1500, 900}};
    auto [label, context] = pick_click_label(lines, 500, 310);
    EXPECT_EQ(label, "ExportSettings");
    EXPECT_EQ(context, "ExportSettings Advanced 42 Far away");

    auto [none, ctx] = pick_click_label({{"12:30", 10, 10}, {"99", 100, 10}, {" ", 0, 0}}, 90, 10);
    EXPECT_FALSE(none);
    EXPECT_EQ(ctx, "99 12:30");

    // the block grows upward and downward in steps under 60 px, inside the 120 px column
    auto [tall, _] = pick_click_label({{"one", 0, 0}, {"two", 100, 50}, {"three", 0, 100}, {"side", 130, 50}}, 0, 100);
    EXPECT_EQ(tall, "onetwothree");
}

TEST(StillText, DropsLinesOnStillCells) {
    std::vector<std::uint8_t> mask(20736, 1);
    // cell (10, 5) changes; a line centred on (11, 5) keeps it through its left neighbour
    mask[5 * 192 + 10] = 0;
    const double fw = 1920, fh = 1080;
    auto cell_centre = [&](int gx, int gy) { return std::pair{(gx + 0.5) * fw / 192, (gy + 0.5) * fh / 108}; };
    auto [ax, ay] = cell_centre(11, 5);
    auto [bx, by] = cell_centre(40, 40);
    auto [cx, cy] = cell_centre(12, 5);
    const std::vector<OcrLineCentre> lines = {{"kept", ax, ay}, {"still", bx, by}, {"also still", cx, cy}, {" ", ax, ay},
                                              {"off the edge", -50, 5000}};
    EXPECT_EQ(filter_still_text(lines, mask, fw, fh), "kept");
    mask.pop_back();
    EXPECT_EQ(filter_still_text(lines, mask, fw, fh), "kept still also still   off the edge");
}

TEST(OwnWindowRects, TheLeftOutHudHidesNoScreenText) {
    // The home window shows in the picture and hides its text; the HUD is left out of the
    // picture, so the desktop's text at its place stays.
    const std::vector<input::OwnWindowSpan> spans = {
        {{"main", 0, 0, 800, 600}, 0.0, 20.0},
        {{input::kRecordHudLabel, 1660, 10, 260, 40}, 0.0, 30.0},
    };
    const auto rects = own_window_rects(spans, 10.0, 2.0);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_TRUE(rects[0].holds(1599, 1199));
    EXPECT_FALSE(rects[0].holds(1600, 10));
}

TEST(ClickJobKind, Numbers) {
    EXPECT_EQ(click_job_index("click:+3"), 3u);
    EXPECT_EQ(click_job_index("click:12"), 12u);
    EXPECT_FALSE(click_job_index("click:"));
    EXPECT_FALSE(click_job_index("click:3a"));
    EXPECT_FALSE(click_job_index("click:-1"));
    EXPECT_FALSE(click_job_index("result:1"));
}

TEST(OcrWorkers, EveryJobOnceWithProgressEveryEight) {
    // jobs whose images are missing: every reader fails at once and the slots stay empty
    std::vector<ScanFrame> frames;
    for (int i = 0; i < 17; ++i) frames.push_back({i % 2 ? "scene" : "click:0", double(i), "/nonexistent/x.png"});
    std::vector<std::pair<double, double>> clicks{{1, 1}};
    std::vector<OcrSlot> slots(frames.size());
    std::mutex m;
    std::vector<std::uint64_t> reported;
    OcrJobs jobs;
    jobs.frames = &frames;
    jobs.click_positions = &clicks;
    jobs.slots = &slots;
    jobs.progress = [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(phase, "ocr");
        EXPECT_EQ(total, 17u);
        std::lock_guard lk(m);
        reported.push_back(done);
    };
    run_ocr_workers(jobs, 6);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{8, 16, 17}));
    for (auto& s : slots) {
        EXPECT_EQ(s.result.text, "");
        EXPECT_FALSE(s.label);
    }
}

TEST(OcrWorkers, AFailingWorkerReachesTheCaller) {
    std::vector<ScanFrame> frames(200, ScanFrame{"scene", 0, "/nonexistent/x.png"});
    std::vector<std::pair<double, double>> clicks;
    std::vector<OcrSlot> slots(frames.size());
    OcrJobs jobs;
    jobs.frames = &frames;
    jobs.click_positions = &clicks;
    jobs.slots = &slots;
    jobs.progress = [](std::string_view, std::uint64_t done, std::uint64_t) {
        if (done == 16) throw std::runtime_error("worker broke");
    };
    EXPECT_THROW(run_ocr_workers(jobs, 4), std::runtime_error);
}

TEST(OcrWorkers, ClickJobGetsLabelAndContext) {
    const test::ScopedDir scoped_dir("ocr_worker");
    const auto& dir = scoped_dir.path;
    ASSERT_TRUE(test::make_text_image(dir / "crop.png", 1000, 560,
                                      {{0, 0, 400, 250, 40, "Open Project"}, {0, 0, 60, 60, 30, "Recent Files"}}));
    std::vector<ScanFrame> frames{{"click:0", 1, (dir / "crop.png").string()}, {"click:1", 1, (dir / "crop.png").string()}};
    std::vector<std::pair<double, double>> clicks{{500, 280}};
    std::vector<OcrSlot> slots(frames.size());
    OcrJobs jobs;
    jobs.frames = &frames;
    jobs.click_positions = &clicks;
    jobs.slots = &slots;
    run_ocr_workers(jobs, 2);
    ASSERT_TRUE(slots[0].label);
    EXPECT_EQ(*slots[0].label, "Open Project");
    EXPECT_TRUE(slots[0].result.text.starts_with("Open Project")) << slots[0].result.text;
    EXPECT_NE(slots[0].result.text.find("Recent Files"), std::string::npos);
    // "click:1" has no position: it is read like any other frame, without a label
    EXPECT_FALSE(slots[1].label);
    EXPECT_NE(slots[1].result.text.find("Open Project"), std::string::npos) << slots[1].result.text;
    EXPECT_GT(slots[1].result.text_amount, 15u);
}

}  // namespace
}  // namespace velkaro::director
