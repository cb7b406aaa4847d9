// A game recording: a chat box with system lines, a chat line typed and sent, a quest
// tracker that disappears for a while and a moving picture in the middle.
#include <gtest/gtest.h>

#include "director/scan/scan.h"
#include "scan_media.h"

namespace velkaro::director {
namespace {

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(GameScan, ChatBoxTrackerCutsceneAndMotion) {
    const test::ScopedDir scoped_dir("game_scan");
    const auto& dir = scoped_dir.path;
    const auto video = dir / "raid.mp4";
    const std::vector<test::DrawnText> texts{
        {0, 9, 20, 700, 28, "[1. 综合] [Bob]: 有人组队吗"},
        {5, 99, 20, 740, 28, "你获得了物品：[亚麻布]"},
        {10, 99, 20, 780, 28, "你的钓鱼技能提高到了 75"},
        {6, 99, 20, 820, 28, "[Thrall] has earned the achievement [Level 10]!"},
        {12, 99, 20, 860, 28, "[Amy] 说: 来打本吗"},
        {14, 16, 20, 960, 28, "说：大家好呀"},
        {0, 8, 1500, 200, 30, "Defeat the Murlocs 3/8"},
        {16, 99, 1500, 200, 30, "Return to Goldshire"},
    };
    // a dark square jumping about the middle of the picture every half second from 2 s to 14 s
    std::string moving;
    for (int k = 4; k < 28; ++k)
        moving += fmt::format("{}drawbox=x={}:y={}:w=300:h=150:color=0x303030:t=fill:enable='gte(t,{})*lt(t,{})'",
                              moving.empty() ? "" : ",", 400 + (k % 3) * 350, 150 + (k % 2) * 150, k / 2.0, (k + 1) / 2.0);
    ASSERT_TRUE(test::make_screen_video(video, 20, 1920, 1080, {}, texts, 10, moving));
    test::write(dir / "raid_mouse.json", R"([
        {"t":13000,"type":"keydown","key":28},
        {"t":13500,"type":"keydown","key":30},
        {"t":14200,"type":"keydown","key":31},
        {"t":15500,"type":"keydown","key":28}
    ])");

    auto reply = ai_director_run_with(test::scan_ffmpeg(), {video.string(), false, false, std::nullopt, true}, nullptr);
    ASSERT_TRUE(reply) << reply.error().message;
    const Json& r = *reply;
    std::string scenes;
    for (const auto& s : r["scenes"]) scenes += s["text"].get<std::string>() + "\n";
    EXPECT_EQ(count_of(scenes, "【系统】获得物品:[亚麻布]"), 1u) << scenes;
    EXPECT_EQ(count_of(scenes, "【系统】钓鱼技能提高到了 75"), 1u) << scenes;
    EXPECT_EQ(count_of(scenes, "【系统】获得成就:[Level 10]"), 1u) << scenes;
    EXPECT_EQ(scenes.find("有人组队吗"), std::string::npos) << scenes;  // chat lines leave the screen text
    EXPECT_NE(scenes.find("Defeat the Murlocs"), std::string::npos) << scenes;

    ASSERT_EQ(r["events"].size(), 1u) << r["events"].dump();
    const auto& sent = r["events"][0];
    EXPECT_EQ(sent["type"], "typed");
    EXPECT_EQ(sent["t"], 15.5);
    EXPECT_EQ(sent["text"], "大家好呀");
    EXPECT_EQ(sent["target"], "游戏聊天框「大家好呀」—— 主角自己打字发出去的话;此前附近有人说「来打本吗」");

    std::string trackers;
    for (const auto& t : r["trackers"]) trackers += t["text"].get<std::string>() + "\n";
    EXPECT_NE(trackers.find("Return to Goldshire"), std::string::npos) << trackers;
    ASSERT_EQ(r["cutscenes"].size(), 1u) << r["cutscenes"].dump();
    EXPECT_EQ(r["cutscenes"][0], Json::array({8.0, 16.0}));
    ASSERT_EQ(r["motion"].size(), 1u) << r["motion"].dump();
    EXPECT_NEAR(r["motion"][0][0].get<double>(), 2.0, 1.01);
    EXPECT_NEAR(r["motion"][0][1].get<double>(), 14.0, 1.01);
}

}  // namespace
}  // namespace velkaro::director
