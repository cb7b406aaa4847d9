#include "game_parsers/loot_roll/frame_scan.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "support/files.h"

namespace velkaro::loot_roll {
namespace {

TEST(LootFrameScan, CropFilter) {
    EXPECT_EQ(loot_crop_filter(1920, 1080), "crop=1920:594:0:486,format=gray,negate");
    EXPECT_EQ(loot_crop_filter(1280, 721), "crop=1280:396:0:324,format=gray,negate");
}

std::vector<double> times(const std::vector<FrameJob>& jobs, std::size_t boss, bool baseline) {
    std::vector<double> out;
    for (const auto& j : jobs) {
        if (j.boss == boss && j.baseline == baseline) out.push_back(j.t);
    }
    return out;
}

TEST(LootFrameScan, FramePlan) {
    const auto two = plan_frame_jobs({{"A", 100}, {"B", 109}}, INFINITY);
    EXPECT_EQ(two.size(), 25u);
    EXPECT_EQ(times(two, 0, true), (std::vector<double>{98.5}));
    EXPECT_EQ(times(two, 0, false), (std::vector<double>{101, 103, 105, 107, 109}));
    const auto b = times(two, 1, false);
    ASSERT_EQ(b.size(), 18u);
    EXPECT_EQ(b.front(), 110);
    EXPECT_EQ(b.back(), 144);
    // Baseline jobs come first within a boss.
    EXPECT_TRUE(two[0].baseline);
    EXPECT_TRUE(two[6].baseline);
    EXPECT_EQ(times(plan_frame_jobs({{"A", 90}}, 100), 0, false), (std::vector<double>{91, 93, 95, 97, 99}));
    EXPECT_EQ(times(plan_frame_jobs({{"A", 0.8}}, INFINITY), 0, true), (std::vector<double>{0}));
    // A next boss less than 1 s later, or earlier in time: the baseline frame only.
    EXPECT_EQ(plan_frame_jobs({{"A", 100}, {"B", 100.5}}, INFINITY).size(), 1u + 1u + 18u);
    EXPECT_EQ(times(plan_frame_jobs({{"A", 100}, {"B", 50}}, INFINITY), 0, false).size(), 0u);
    // Ends that are not a finite number from 0 up to the limit get no frames; a huge end
    // does not hang the plan.
    EXPECT_TRUE(plan_frame_jobs({{"A", NAN}, {"B", -1}, {"C", INFINITY}, {"D", 200}}, 150).empty());
    EXPECT_EQ(plan_frame_jobs({{"A", 1e300}}, INFINITY).size(), 19u);
    EXPECT_EQ(plan_frame_jobs({{"A", 9007199254740993.0}}, INFINITY).size(), 19u);
}

TEST(LootFrameScan, WorkersCountFailedFrames) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    const auto dir = test::fresh_dir("loot_workers");
    EXPECT_EQ(read_roll_frames({}, *ffmpeg, "/nonexistent.mp4", "null", dir, 100).failures, 0u);
    std::vector<FrameJob> jobs;
    for (int i = 0; i < 7; ++i) jobs.push_back({0, double(i), false});
    const auto r = read_roll_frames(jobs, *ffmpeg, (dir / "missing.mp4").string(), "null", dir, 100);
    EXPECT_EQ(r.failures, 7u);
    EXPECT_TRUE(r.frames.empty());
    std::filesystem::remove_all(dir);
}

TEST(LootFrameScan, RefusesWhatIsNoVideo) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const auto dir = test::fresh_dir("loot_novideo");
    test::write(dir / "x.mp4", "not a video");
    for (const auto& p : {dir / "x.mp4", dir / "missing.mp4", dir}) {
        auto r = scan_loot_rolls(p.string(), {{"A", 1}}, "", INFINITY);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "video size unknown");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::loot_roll
