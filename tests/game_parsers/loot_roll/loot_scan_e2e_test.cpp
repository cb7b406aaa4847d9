// Loot rolls read from FFmpeg-made raid recordings whose chat column shows the game's
// loot messages (Noto CJK), through the scan, its cache and the fact lines.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/loot_roll/frame_scan.h"
#include "game_parsers/loot_roll/loot_commands.h"
#include "game_parsers/loot_roll/loot_facts.h"
#include "support/drawn_films.h"
#include "support/files.h"
#include "util/json.h"

namespace velkaro::loot_roll {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kCjkFont;

struct Message {
    double from;  // seconds: shown from then to the end
    int row;      // chat row, top first
    std::string text;
};

// A 1280x720 recording of `seconds` at 5 fps: a dark scene with the chat column at the
// lower left showing `messages`.
bool make_raid_video(const std::string& ffmpeg, const fs::path& out, double seconds, const std::vector<Message>& messages) {
    std::string filter = "noise=alls=6:allf=t";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const fs::path text = out.parent_path() / fmt::format("m{}.txt", i);
        test::write(text, messages[i].text);
        filter += fmt::format(",drawtext=fontfile={}:textfile={}:fontsize=24:fontcolor=0xe8d070:x=24:y={}:enable='gte(t,{})'",
                              kCjkFont, text.string(), 430 + 30 * messages[i].row, messages[i].from);
    }
    return test::draw_film(ffmpeg, fmt::format("color=c=0x18202a:s=1280x720:r=5:d={}", seconds), filter, out);
}

class LootScan : public test::DrawnFilmTest {
protected:
    LootScan() : DrawnFilmTest("loot_scan", true) {}
};

const LootItem* find_item(const std::vector<LootItem>& items, std::string_view name) {
    for (const auto& i : items) {
        if (i.item == name) return &i;
    }
    return nullptr;
}

TEST_F(LootScan, RaidChatAfterTwoBossesThroughTheCache) {
    // Boss A ends at 10 s, boss B at 30 s. An item won before A's kill stays on screen;
    // A's rolls appear after it; B's item is won after B's end.
    const std::vector<Message> messages = {
        {0, 0, "[战利品]：阿强赢得了：[王者之盾]"},
        {11, 1, "[战利品]：你选择了需求取向：[风暴之锤]"},
        {11, 2, "[战利品]：小明选择了贪婪取向：[风暴之锤]"},
        {12, 3, "[战利品]：阿强放弃了：[风暴之锤]"},
        {13, 4, "[战利品]：（需求）88点：[风暴之锤]（你）"},
        {13, 5, "[战利品]：（贪婪）57点：[风暴之锤]（小明）"},
        {15, 6, "[战利品]：你赢得了：[风暴之锤]"},
        {33, 7, "[战利品]：阿强赢得了：[月光项链]"},
    };
    const fs::path video = dir / "raid.mp4";
    ASSERT_TRUE(make_raid_video(ffmpeg, video, 40, messages));

    const Json payload = {{"videoPath", video.string()},
                          {"bosses", Json::array({Json{{"name", " 熔火之心 "}, {"end", 10}}, Json{{"name", "B"}, {"end", 30}}})},
                          {"playerName", "张三丰"},
                          {"duration", 40}};
    auto first = find_loot_log(Json{{"payload", payload}});
    ASSERT_TRUE(first) << first.error().message;
    auto items = read_loot_items(*first);
    ASSERT_TRUE(items);
    std::string all;
    for (const auto& i : *items) all += write_loot_items({i}) + "\n";
    SCOPED_TRACE(all);

    const LootItem* ash = find_item(*items, "风暴之锤");
    ASSERT_NE(ash, nullptr);
    EXPECT_EQ(ash->boss, "熔火之心");
    EXPECT_EQ(ash->mine, "need");
    EXPECT_EQ(ash->winner, "me");
    EXPECT_EQ(ash->need, 1u);
    EXPECT_EQ(ash->greed, 1u);
    EXPECT_EQ(ash->pass, 1u);
    EXPECT_EQ(ash->points, (std::vector<RollPoint>{{88, true, true}, {57, false, false}}));
    EXPECT_GE(ash->tFirst, 11);
    EXPECT_LE(ash->tFirst, 13);
    ASSERT_TRUE(ash->tWin);
    EXPECT_GE(*ash->tWin, 15);
    const LootItem* fury = find_item(*items, "月光项链");
    ASSERT_NE(fury, nullptr);
    EXPECT_EQ(fury->boss, "B");
    EXPECT_EQ(fury->winner, "mate");
    // Won before A's kill: left out everywhere; B's item is not A's.
    EXPECT_EQ(find_item(*items, "王者之盾"), nullptr);
    for (const auto& i : *items) {
        if (i.boss == "熔火之心") EXPECT_LT(i.tFirst, 30);
    }

    // A clean scan is cached beside the video and answers the next request.
    const fs::path cache = dir / "raid_loot_rolls.json";
    ASSERT_TRUE(fs::is_regular_file(cache));
    auto cached = read_loot_cache(test::slurp(cache));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->key, "张三丰|10.0,30.0");
    EXPECT_EQ(cached->items, *items);
    LootCache marked = *cached;
    marked.items.front().item = "来自缓存";
    test::write(cache, write_loot_cache(marked));
    auto again = find_loot_log(payload);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0]["item"], "来自缓存");
    // Another key (another end order) rescans and rewrites the file.
    Json other = payload;
    other["bosses"][0]["end"] = 10.04;  // the same key after rounding: still the cache
    EXPECT_EQ((*find_loot_log(other))[0]["item"], "来自缓存");
    // The video replaced under the same name: its identity no longer matches.
    const auto mtime = fs::last_write_time(video);
    fs::last_write_time(video, mtime + 5s);
    auto rescanned = find_loot_log(payload);
    ASSERT_TRUE(rescanned);
    EXPECT_EQ(*read_loot_items(*rescanned), *items);
    EXPECT_EQ(read_loot_cache(test::slurp(cache))->items, *items);

    // The director's texts of these items.
    const Json facts = loot_facts_reply(*items);
    EXPECT_TRUE(facts["summary"].get<std::string>().find("到你手里 1 件:风暴之锤。") != std::string::npos)
        << facts.dump();
    bool ash_fact = false;
    for (const auto& e : facts["events"]) {
        ash_fact = ash_fact || e["desc"] == "分装备(熔火之心 的掉落):「风暴之锤」—— 2 人掷骰:需求 1 人、贪婪 1 人;1 人放弃;"
                                           "你选的是需求(想要);有人需求,需求优先;你掷出 88 点;归你了";
    }
    EXPECT_TRUE(ash_fact) << facts.dump();
}

TEST_F(LootScan, RequestsThatScanNothing) {
    EXPECT_EQ(*find_loot_log(Json{{"videoPath", ""}, {"bosses", Json::array({Json{{"end", 1}}})}}), Json::array());
    EXPECT_EQ(*find_loot_log(Json{{"videoPath", (dir / "v.mp4").string()}, {"bosses", Json::array()}}), Json::array());
    EXPECT_FALSE(fs::exists(dir / "v_loot_rolls.json"));
    EXPECT_EQ(find_loot_log(Json{{"bosses", Json::array()}}).error().message, "find_loot_log: missing field `videoPath`");
    EXPECT_EQ(find_loot_log(Json{{"videoPath", "x"}, {"bosses", Json::array({Json{{"name", "a"}}})}}).error().message,
              "find_loot_log: missing field `end`");
    // Too many bosses: refused before any frame is grabbed.
    const fs::path video = dir / "short.mp4";
    ASSERT_TRUE(make_raid_video(ffmpeg, video, 2, {}));
    Json many = Json::array();
    for (int i = 0; i < 101; ++i) many.push_back(Json{{"end", i}});
    EXPECT_EQ(find_loot_log(Json{{"videoPath", video.string()}, {"bosses", many}}).error().message, "too many bosses (101)");
    // Every grab failing is an error, not an empty finding: a file whose header (written
    // first) still probes but whose frames are cut off.
    ASSERT_TRUE(test::cut_off_film(ffmpeg, "color=c=0x18202a:s=640x360:r=5:d=6", dir / "cut.mp4"));
    auto cut = find_loot_log(Json{{"videoPath", (dir / "cut.mp4").string()}, {"bosses", Json::array({Json{{"end", 1}}})},
                                  {"duration", 6}});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "every frame grab or text reading failed (3 of 3)");
    EXPECT_FALSE(fs::exists(dir / "cut_loot_rolls.json"));
    // A clean scan that found nothing is cached with no items.
    auto none = find_loot_log(
        Json{{"videoPath", video.string()}, {"bosses", Json::array({Json{{"end", 0.5}}})}, {"duration", 2}});
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, Json::array());
    auto empty_cache = read_loot_cache(test::slurp(dir / "short_loot_rolls.json"));
    ASSERT_TRUE(empty_cache);
    EXPECT_TRUE(empty_cache->items.empty());
}

TEST(LootCachePath, StemRules) {
    EXPECT_EQ(loot_cache_path("/r/clip.part1.mp4", "_loot_rolls.json"), fs::path("/r/clip.part1_loot_rolls.json"));
    EXPECT_EQ(loot_cache_path("/r/.mp4", "_loot_rolls.json"), fs::path("/r/.mp4_loot_rolls.json"));
    EXPECT_EQ(loot_cache_path("/r/raid", "_x"), fs::path("/r/raid_x"));
    ScanReq req;
    req.playerName = " PlayerOne\u3000";
    req.bosses = {{"a", 83}, {"b", 125.44}};
    EXPECT_EQ(loot_cache_key(req), "PlayerOne|83.0,125.4");
}

}  // namespace
}  // namespace velkaro::loot_roll
