// Quest panels found in an FFmpeg-made recording with an accept dialog and a hand-in
// dialog (Noto CJK) and an input log of clicks beside it.
#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/quest_zoom/quest_scan.h"
#include "support/drawn_films.h"
#include "support/files.h"

namespace velkaro::quest_zoom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kCjkFont;

std::string text_at(const fs::path& dir, int& n, const std::string& text, int size, int x, int y, const char* color,
                    double from, double to) {
    const fs::path file = dir / fmt::format("t{}.txt", n++);
    test::write(file, text);
    return fmt::format(",drawtext=fontfile={}:textfile={}:fontsize={}:fontcolor=0x{}:x={}:y={}:enable='between(t,{},{})'",
                       kCjkFont, file.string(), size, color, x, y, from, to);
}

// One dialog from `from` to `to` s: a parchment box at (500, 150) with its title, text,
// objectives, rewards and a button label at (540, 520).
std::string dialog(const fs::path& dir, int& n, double from, double to, const std::string& title, const std::string& button) {
    std::string f = fmt::format(",drawbox=x=500:y=150:w=330:h=420:color=0xe8dcc0:t=fill:enable='between(t,{},{})'", from, to);
    f += text_at(dir, n, title, 26, 520, 170, "202020", from, to);
    f += text_at(dir, n, "商队在东边的山谷里失踪了。", 18, 520, 220, "202020", from, to);
    f += text_at(dir, n, "任务目标", 22, 520, 300, "202020", from, to);
    f += text_at(dir, n, "找到失踪的商队。", 18, 520, 336, "202020", from, to);
    f += text_at(dir, n, "奖励", 22, 520, 390, "202020", from, to);
    f += text_at(dir, n, "经验值 1450", 18, 520, 426, "202020", from, to);
    f += text_at(dir, n, button, 24, 540, 520, "6a1808", from, to);
    return f;
}

class QuestScan : public test::DrawnFilmTest {
protected:
    QuestScan() : DrawnFilmTest("quest_scan") {}
    bool make_video(const fs::path& out) {
        int n = 0;
        std::string filter = "null" + dialog(dir, n, 1, 4, "寻找商队", "接受") + dialog(dir, n, 7, 10, "商队下落", "完成任务");
        return test::draw_film(ffmpeg, "color=c=0x506070:s=1280x720:r=5:d=12", filter, out);
    }
};

std::string click(std::uint64_t t, int x, int y, const char* type = "click") {
    return fmt::format(R"({{"t":{},"x":{},"y":{},"type":"{}"}})", t, x, y, type);
}

TEST_F(QuestScan, BothPanelsAtTheirClicksThroughTheCache) {
    const fs::path video = dir / "quest.mp4";
    ASSERT_TRUE(make_video(video));
    // Clicks on the accept button at 3.0 s and on the hand-in button at 9.0 s (the log
    // runs 500 ms behind the video), one on the dialog's text, a right click, a move.
    const std::string log = "[" + click(2500, 560, 535) + "," + click(2700, 560, 535, "rclick") + "," + click(3500, 600, 240) +
                            "," + click(8500, 580, 535) + "," + click(8600, 100, 100, "move") + "]";
    test::write(dir / "quest_mouse.json", log);

    auto reply = find_quest_panels(video.string(), {}, 500);
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(reply->size(), 2u) << reply->dump();
    const Json& accept = (*reply)[0];
    const Json& turnin = (*reply)[1];
    EXPECT_EQ(accept["kind"], "accept");
    EXPECT_DOUBLE_EQ(accept["tClick"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(accept["tFreeze"].get<double>(), 2.65);
    EXPECT_EQ(accept["title"], "寻找商队");
    EXPECT_EQ(accept["quest"], "寻找商队");
    EXPECT_EQ(turnin["kind"], "turnin");
    EXPECT_DOUBLE_EQ(turnin["tClick"].get<double>(), 9.0);
    EXPECT_EQ(turnin["quest"], "商队下落");
    const auto lines = accept["lines"].get<std::vector<std::string>>();
    EXPECT_EQ(lines.front(), "寻找商队");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "任务目标"), lines.end()) << accept.dump();
    EXPECT_EQ(lines.back(), "接受");
    // Framed: the dialog's text (x 520..~760, y 170..550 px) inside the rectangle.
    for (const Json* p : {&accept, &turnin}) {
        EXPECT_LT((*p)["x0"].get<double>(), 520.0 / 1280);
        EXPECT_GT((*p)["x1"].get<double>(), 700.0 / 1280);
        EXPECT_LT((*p)["y0"].get<double>(), 170.0 / 720);
        EXPECT_GT((*p)["y1"].get<double>(), 545.0 / 720);
        EXPECT_GT((*p)["x0"].get<double>(), 300.0 / 1280);
        EXPECT_LT((*p)["y1"].get<double>(), 1.0);
    }

    // Cached beside the video while the input log keeps its size.
    ASSERT_TRUE(fs::exists(dir / "quest_quest_panels.json"));
    EXPECT_EQ(*quest_panels_cached(video.string(), 500, std::nullopt), *reply);
    EXPECT_EQ(*find_quest_panels(video.string(), {}, 500), *reply);
    EXPECT_EQ(*quest_panels_cached(std::nullopt, std::nullopt, Json{{"videoPath", video.string()}}), Json(nullptr));
    test::write(dir / "quest_mouse.json", log + " ");
    EXPECT_EQ(*quest_panels_cached(video.string(), 500, std::nullopt), Json(nullptr));

    // Keep ranges: only the clicks whose frame lies inside; the cache is neither read nor written.
    test::write(dir / "quest_mouse.json", log);
    const auto before = fs::last_write_time(dir / "quest_quest_panels.json");
    auto kept = find_quest_panels(video.string(), {{8, 12}}, 500);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0]["kind"], "turnin");
    EXPECT_EQ(fs::last_write_time(dir / "quest_quest_panels.json"), before);
}

TEST_F(QuestScan, Refusals) {
    const fs::path video = dir / "quest.mp4";
    ASSERT_TRUE(make_video(video));
    std::string many = "[";
    for (int i = 0; i < 1501; ++i) many += (i ? "," : "") + click(1000 + i, 10, 10);
    test::write(dir / "quest_mouse.json", many + "]");
    EXPECT_EQ(find_quest_panels(video.string(), {}, 0).error().message, "too many clicks (1501) — not a quest recording");
    test::write(dir / "not.mp4", "text");
    EXPECT_EQ(find_quest_panels((dir / "not.mp4").string(), {}, 0).error().message, "video size unknown");
    EXPECT_EQ(quest_panels_cached(std::nullopt, std::nullopt, std::nullopt).error().message, "videoPath missing");
    // Every grab failing is an error, not an empty finding: a frame FFmpeg cannot crop.
    test::write(dir / "quest_mouse.json", "[" + click(2500, 560, 535) + "," + click(3500, 600, 240) + "]");
    const auto all_failed = find_quest_panels((dir / "quest.mp4").string(), {{100, 200}}, 0);
    EXPECT_TRUE(all_failed) << "no click inside the keep range: nothing grabbed, no error";
    // A file whose header (written first) still probes but whose frames are cut off.
    ASSERT_TRUE(test::cut_off_film(ffmpeg, "color=c=0x506070:s=1280x720:r=5:d=12", dir / "broken.mp4"));
    test::write(dir / "broken_mouse.json", "[" + click(2500, 560, 535) + "," + click(3500, 600, 240) + "]");
    const auto broken = find_quest_panels((dir / "broken.mp4").string(), {}, 0);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "every frame grab or text reading failed (2 of 2)");
    EXPECT_FALSE(fs::exists(dir / "broken_quest_panels.json"));
    // Without an input log: the reader's error.
    fs::remove(dir / "quest_mouse.json");
    EXPECT_TRUE(find_quest_panels(video.string(), {}, 0).error().message.starts_with("Metadata: "));
}

TEST(QuestClicks, TimesKeepRangesAndCrops) {
    MouseLog log(5);
    log[0].type = "click", log[0].t = 350;
    log[1].type = "click", log[1].t = 360;
    log[2].type = "click", log[2].t = 10350;
    log[3].type = "click", log[3].t = 10300;
    log[4].type = "rclick", log[4].t = 10350;
    EXPECT_EQ(collect_quest_clicks(log, {}, 0).size(), 3u);
    EXPECT_EQ(collect_quest_clicks(log, {{10, 20}}, 0).size(), 1u);
    EXPECT_EQ(collect_quest_clicks(log, {}, -2000).size(), 2u);
    EXPECT_EQ(collect_quest_clicks(log, {{20, 10}}, 0).size(), 0u);
    EXPECT_EQ(first_pass_crop({1, 1000, 600}, 1920, 1080).filter, "crop=900:420:550:390,scale=iw*2:ih*2:flags=lanczos");
    EXPECT_EQ(second_pass_crop({1, 1000, 600}, 1920, 1080).filter, "crop=864:798:568:0,scale=iw*2:ih*2:flags=lanczos");
    // A frame smaller than the first-pass crop: the crop is cut to the frame.
    EXPECT_EQ(first_pass_crop({1, 100, 100}, 640, 360).filter, "crop=640:360:0:0,scale=iw*2:ih*2:flags=lanczos");
    const auto merged = merge_hits({{6.6, 0, 0}, {5.0, 0, 0}, {5.4, 0, 0}});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].t, 5.0);
    EXPECT_EQ(merged[1].t, 6.6);
}

}  // namespace
}  // namespace velkaro::quest_zoom
