#include "game_parsers/quest_zoom/panel_cache.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::quest_zoom {
namespace {

namespace fs = std::filesystem;

QuestPanel panel(double t) {
    return {t, t - 0.35, "accept", 0.1, 0.2, 0.5, 0.8, "任务", "寻找商队", {"寻找商队", "去东边找到商队。"}};
}

class PanelCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_dir("quest_cache");
        video = dir / "clip.final.mp4";
        test::write(video, "v");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir, video;
};

// A panel text that is not UTF-8 cannot be encoded: no cache is written (and an earlier one
// for the video stays as it was), as the reader would refuse such a file anyway.
TEST_F(PanelCacheTest, APanelThatIsNotUtf8WritesNoCache) {
    test::write(dir / "clip.final_mouse.json", "[]");
    save_panel_cache(video, 0, {panel(5)});
    const std::string before = test::slurp(dir / "clip.final_quest_panels.json");
    QuestPanel bad = panel(12.5);
    bad.lines.push_back("\xff\xfe broken");
    save_panel_cache(video, 0, {bad});
    EXPECT_EQ(test::slurp(dir / "clip.final_quest_panels.json"), before);
    EXPECT_EQ(load_panel_cache(video, 0), std::vector<QuestPanel>{panel(5)});
}

TEST_F(PanelCacheTest, ValidWhileTheInputLogKeepsItsSize) {
    const std::vector<QuestPanel> panels = {panel(12.5), panel(40)};
    // No input log: nothing written, nothing read.
    save_panel_cache(video, 0, panels);
    EXPECT_FALSE(fs::exists(dir / "clip.final_quest_panels.json"));
    EXPECT_FALSE(load_panel_cache(video, 0));

    for (const char* log : {"clip.final_mouse.json", "clip.final.velkaro_log.json"}) {
        SCOPED_TRACE(log);
        fs::remove(dir / "clip.final_mouse.json");
        fs::remove(dir / "clip.final.velkaro_log.json");
        test::write(dir / log, "[]");
        save_panel_cache(video, 1500, panels);
        ASSERT_TRUE(fs::exists(dir / "clip.final_quest_panels.json"));
        EXPECT_EQ(load_panel_cache(video, 1500), panels);
        EXPECT_FALSE(load_panel_cache(video, 1501));  // another offset
        test::write(dir / log, "[ ]");                // one byte more
        EXPECT_FALSE(load_panel_cache(video, 1500));
        test::write(dir / log, "[]");
        EXPECT_EQ(load_panel_cache(video, 1500), panels);
    }
    const std::string text = test::slurp(dir / "clip.final_quest_panels.json");
    EXPECT_TRUE(text.starts_with(R"({"version":1,"offsetMs":1500,"mouseLen":2,"panels":[{"tClick":12.5,"tFreeze":12.15,"kind":"accept",)"))
        << text;

    // An empty list is a valid cache; another version or a duplicated key is not.
    save_panel_cache(video, 0, {});
    EXPECT_EQ(load_panel_cache(video, 0), std::vector<QuestPanel>{});
    test::write(dir / "clip.final_quest_panels.json", R"({"version":2,"offsetMs":0,"mouseLen":2,"panels":[]})");
    EXPECT_FALSE(load_panel_cache(video, 0));
    test::write(dir / "clip.final_quest_panels.json", R"({"version":1,"offsetMs":0,"offsetMs":0,"mouseLen":2,"panels":[]})");
    EXPECT_FALSE(load_panel_cache(video, 0));
    test::write(dir / "clip.final_quest_panels.json", R"({"version":1,"offsetMs":0,"mouseLen":2,"panels":[]} x)");
    EXPECT_FALSE(load_panel_cache(video, 0));
    // A non-finite value is written as null and then does not read back.
    QuestPanel bad = panel(1);
    bad.x0 = NAN;
    save_panel_cache(video, 0, {bad});
    EXPECT_NE(test::slurp(dir / "clip.final_quest_panels.json").find(R"("x0":null)"), std::string::npos);
    EXPECT_FALSE(load_panel_cache(video, 0));
}

TEST_F(PanelCacheTest, CachedCommand) {
    test::write(dir / "clip.final_mouse.json", "[]");
    save_panel_cache(video, 0, {panel(3)});
    EXPECT_EQ(quest_panels_cached(std::nullopt, std::nullopt, std::nullopt).error().message, "videoPath missing");
    EXPECT_EQ(quest_panels_cached(std::nullopt, std::nullopt, Json{{"videoPath", 1}}).error().message, "videoPath missing");
    auto hit = quest_panels_cached(video.string(), std::nullopt, Json{{"videoPath", "/elsewhere.mp4"}});
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->size(), 1u);
    EXPECT_EQ((*hit)[0]["quest"], "寻找商队");
    // Only the payload: its path, and a fractional offset counts as absent (0).
    EXPECT_EQ(quest_panels_cached(std::nullopt, std::nullopt, Json{{"videoPath", video.string()}, {"offsetMs", 1500.5}}), *hit);
    EXPECT_EQ(*quest_panels_cached(video.string(), 500, std::nullopt), Json(nullptr));
    EXPECT_EQ(quest_panel_cache_path("/r/.mp4"), fs::path("/r/.mp4_quest_panels.json"));
}

}  // namespace
}  // namespace velkaro::quest_zoom
