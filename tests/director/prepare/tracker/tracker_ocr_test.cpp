// End to end from real OCR: a game-like recording whose quest tracker counts up at known
// times, scanned in game mode, its tracker texts passed to the preparation as the pages
// pass them; the counter readings follow the drawn counts.
#include <gtest/gtest.h>

#include "director/prepare/commands.h"
#include "director/scan/scan.h"
#include "scan_media.h"

namespace velkaro::director {
namespace {

TEST(TrackerFromOcr, TicksFollowTheDrawnCounts) {
    const test::ScopedDir scoped_dir("tracker_ocr");
    const auto video = scoped_dir.path / "quest.mp4";
    const std::vector<test::DrawnText> texts{
        {0, 99, 1500, 160, 30, "Elwynn Forest"},
        {0, 7, 1500, 200, 30, "Wolf Pelts: 2/8"},
        {7, 14, 1500, 200, 30, "Wolf Pelts: 3/8"},
        {14, 99, 1500, 200, 30, "Wolf Pelts: 5/8"},
        {0, 99, 20, 960, 28, "[Amy] 说: 来打本吗"},
    };
    ASSERT_TRUE(test::make_screen_video(video, 20, 1920, 1080, {}, texts, 10, ""));
    auto scan = ai_director_run_with(test::scan_ffmpeg(), {video.string(), false, false, std::nullopt, true}, nullptr);
    ASSERT_TRUE(scan) << scan.error().message;
    Json samples = Json::array();
    for (const auto& t : (*scan)["trackers"]) samples.push_back({{"t", t["t"]}, {"text", t["text"]}, {"src", "tracker"}});
    ASSERT_FALSE(samples.empty()) << scan->dump();

    auto reply = director_prepare(Json{{"trackerSamples", samples}, {"beatSec", 4}, {"outDuration", 20}});
    ASSERT_TRUE(reply) << reply.error().message;
    const Json& ticks = (*reply)["counterTicks"];
    ASSERT_EQ(ticks.size(), 3u) << ticks.dump() << "\n" << samples.dump();
    const std::uint32_t want_cur[] = {2, 3, 5};
    const double change_at[] = {0, 7, 14};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ticks[i]["key"], "T8#0");
        EXPECT_EQ(ticks[i]["cur"], want_cur[i]);
        EXPECT_EQ(ticks[i]["total"], 8);
        // the heading above may run into the label as OCR joins the lines: its last 16 characters
        EXPECT_TRUE(ticks[i]["label"].get<std::string>().ends_with("Wolf Pelts")) << ticks[i].dump();
        EXPECT_TRUE(ticks[i]["fromTracker"].get<bool>());
        // read at the first tracker sample after the change
        EXPECT_GE(ticks[i]["t"].get<double>(), change_at[i] - 0.05);
        EXPECT_LE(ticks[i]["t"].get<double>(), change_at[i] + 4.0);
    }
    EXPECT_EQ((*reply)["progressEvents"], 3);
    EXPECT_NE((*reply)["counters"].get<std::string>().find("Wolf Pelts 5/8 @"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
