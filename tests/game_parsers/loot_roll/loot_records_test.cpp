#include "game_parsers/loot_roll/loot_records.h"

#include <gtest/gtest.h>

namespace velkaro::loot_roll {
namespace {

const char* kItem =
    R"({"item":"灰烬使者","boss":"拉格纳罗斯","tFirst":12.5,"tWin":20.0,"need":2,"greed":1,"pass":0,"mine":"need",)"
    R"("points":[{"pts":88,"mine":true,"need":true}],"winner":"me"})";

Result<std::vector<LootItem>> read_text(const std::string& text) { return read_loot_items(Json::parse(text)); }

TEST(LootRecords, WriteReadRoundTrip) {
    auto items = read_text(std::string("[") + kItem + "]");
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].points, (std::vector<RollPoint>{{88, true, true}}));
    EXPECT_EQ(write_loot_items(*items), std::string("[") + kItem + "]");
    // Integers as times read as floats and are written back with ".0"; tWin absent or
    // null both mean no winning time; a non-finite time is written as null.
    LootItem it = (*items)[0];
    auto from = read_text(R"([{"item":"a\"b\n","boss":"","tFirst":12,"need":0,"greed":0,"pass":1,"mine":"",)"
                          R"("points":[],"winner":""}])");
    ASSERT_TRUE(from) << from.error().message;
    EXPECT_EQ(write_loot_items(*from),
              R"([{"item":"a\"b\n","boss":"","tFirst":12.0,"tWin":null,"need":0,"greed":0,"pass":1,"mine":"",)"
              R"("points":[],"winner":""}])");
    it.tFirst = INFINITY;
    const std::string bad = write_loot_items({it});
    EXPECT_NE(bad.find(R"("tFirst":null)"), std::string::npos);
    auto back = read_text(bad);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
}

TEST(LootRecords, ReadingErrors) {
    const std::string base = kItem;
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = base;
        s.replace(s.find(from), from.size(), to);
        return "[" + s + "]";
    };
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    } cases[] = {
        {with(R"("need":2)", R"("need":-1)"), "invalid value: integer `-1`, expected u64"},
        {with(R"("need":2)", R"("need":2.5)"), "invalid type: floating point `2.5`, expected u64"},
        {with(R"("need":2)", R"("need":2.0)"), "invalid type: floating point `2`, expected u64"},
        {with(R"("item")", R"("Item")"), "missing field `item`"},
        {with(R"("need":2,)", "").replace(0, 0, ""), "missing field `need`"},
        {with(R"("points":[{"pts":88,"mine":true,"need":true}],)", ""), "missing field `points`"},
        {with(R"("pts":88)", R"("pts":0)"), ""},
        {with(R"("pts":88)", R"("pts":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {with(R"("mine":true)", R"("mine":1)"), "invalid type: integer `1`, expected a boolean"},
        {with(R"("boss":"拉格纳罗斯")", R"("boss":null)"), "invalid type: null, expected a string"},
        {with(R"("tWin":20.0)", R"("tWin":null,"extra":{"a":[1]})"), ""},
        {R"({"a":1})", "invalid type: map, expected a sequence"},
        {R"([["x","b",1.0,null,0,0,0,"",[],""]])", ""},
        {R"([["x","b",1.0,null,0,0,0,"",[]]])", "invalid length 9, expected struct LootItem with 10 elements"},
        {R"([["x","b",1.0,null,0,0,0,"",[],"",1]])", "invalid length 11, expected fewer elements in array"},
        {R"([["x","b",1.0,null,0,0,0,"",[[1,true]],""]])", "invalid length 2, expected struct RollPoint with 3 elements"},
        {R"([5])", "invalid type: integer `5`, expected struct LootItem"},
    };
    for (const auto& c : cases) {
        auto r = read_text(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().message);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.error) << c.text;
        }
    }
    // A record lacking both need and mine names need only.
    std::string no_need_mine = with(R"("need":2,)", "");
    no_need_mine.replace(no_need_mine.find(R"("mine":"need",)"), std::string(R"("mine":"need",)").size(), "");
    EXPECT_EQ(read_text(no_need_mine).error().message, "missing field `need`");
}

TEST(LootRecords, ScanRequestAndCache) {
    auto req = read_scan_req(Json::parse(R"({"videoPath":"/v.mp4","bosses":[{"name":"A","end":83},{"end":125.44}]})"));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->bosses.size(), 2u);
    EXPECT_EQ(req->bosses[1].name, "");
    EXPECT_EQ(req->duration, 0);
    auto arr = read_scan_req(Json::parse(R"(["/v.mp4",[["A",1]],"me",12])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->playerName, "me");
    EXPECT_EQ(arr->duration, 12);
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"bosses":[]})", "missing field `videoPath`"},
        {R"({"videoPath":"v","bosses":[{"name":"A"}]})", "missing field `end`"},
        {R"({"videoPath":"v","duration":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"videoPath":"v","bosses":{}})", "invalid type: map, expected a sequence"},
        {R"(["v",[],"",1,2])", "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = read_scan_req(Json::parse(c.text));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error);
    }

    LootCache cache{3, "me|83.0", {}, 10, 20};
    auto back = read_loot_cache(write_loot_cache(cache));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, "me|83.0");
    EXPECT_EQ(back->videoSize, 10u);
    EXPECT_FALSE(read_loot_cache(write_loot_cache(cache) + "x"));
    EXPECT_FALSE(read_loot_cache(R"({"version":3,"key":"a","key":"a","items":[]})"));
    EXPECT_EQ(read_loot_cache(R"({"version":3,"items":[]})").error().message, "missing field `key`");
    EXPECT_TRUE(read_loot_cache(" [3,\"k\",[]] \n"));
}

}  // namespace
}  // namespace velkaro::loot_roll
