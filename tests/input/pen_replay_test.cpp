#include <gtest/gtest.h>

#include "input/pen_replay.h"

using namespace velkaro;
using namespace velkaro::input;

namespace {

const PenPointMap kIdentity = [](double x, double y) { return std::pair{x, y}; };

Json replay(const char* ops, double frame0 = 10'000, double scale = 1.0) {
    Json log = Json::parse(std::string(R"({"version":1,"frame0_epoch_ms":)") + std::to_string(static_cast<long long>(frame0)) +
                           R"(,"pen_captured":true,"exclude_failed":null,"ops":)" + ops + "}");
    auto r = replay_pen_log(log, kIdentity, scale);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Json());
}

}  // namespace

TEST(PenReplay, StrokesStartAtTheirFirstPointAndHideWithoutVisible) {
    Json r = replay(R"([{"t":1000,"dpr":2,"org":[10,0],"visible":["s"],
        "items":[{"id":"s","kind":"pen","t0":10200,"size":3,"color":"red","pts":[[1,2,0],[3,4,50],["x",1],[5,6]]}]},
        {"t":1500}])");
    ASSERT_EQ(r["items"].size(), 1u);
    EXPECT_EQ(r["items"][0].dump(),
              R"({"id":"s#0","src":"s","kind":"pen","color":"red","start":200,"end":1500,"w":6,"pts":[[22,4,200],[26,8,250],[30,12,200]]})");
    EXPECT_EQ(r["last"], 1500);
    EXPECT_EQ(r["captured"], true);
}

TEST(PenReplay, ReshownItemsAndEditedTexts) {
    Json r = replay(R"([
        {"t":100,"visible":["a"],"items":[{"id":"a","kind":"line","from":[0,0],"to":[10,0],"t0":10050,"t1":10080}]},
        {"t":200,"visible":[]},
        {"t":300,"visible":["a"]},
        {"t":1000,"visible":["x"],"items":[{"id":"x","kind":"text","at":[1,1],"text":"h","t0":11000}]},
        {"t":1100,"visible":["x"],"items":[{"id":"x","kind":"text","at":[1,1],"text":"he"}]},
        {"t":1250,"visible":["x"],"items":[{"id":"x","kind":"text","at":[1,1],"text":"hel"}]},
        {"t":1400,"visible":["x"],"items":[{"id":"x","kind":"text","at":[1,1],"text":"hell"}]}])");
    const Json& items = r["items"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["id"], "a#0");
    EXPECT_EQ(items[0]["start"], 50);
    EXPECT_EQ(items[0]["t1"], 80);
    EXPECT_EQ(items[1]["id"], "a#1");
    EXPECT_EQ(items[1]["start"], 300);
    EXPECT_EQ(items[1]["t0"], 300 - 1'000'000);  // shown again: fully drawn at once
    EXPECT_EQ(items[2]["src"], "x");
    EXPECT_EQ(items[2]["text"], "hel");  // edits within 300 ms replace in place
    EXPECT_EQ(items[2]["end"], 1400);
    EXPECT_EQ(items[3]["src"], "x~1");
    EXPECT_EQ(items[3]["start"], 1400);
    EXPECT_EQ(items[3]["text"], "hell");
    EXPECT_EQ(items[3]["end"], nullptr);
}

TEST(PenReplay, ErasersMaskTheItemsBeneathAndBoardsKeepTheirFirstColour) {
    Json r = replay(R"([
        {"t":0,"visible":["p","q"],"items":[{"id":"p","kind":"pen","pts":[[0,0]]},{"id":"q","kind":"badge","at":[5,5],"size":6}]},
        {"t":100,"visible":["p","q","e"],"on":true,"board":"#000","items":[{"id":"e","kind":"erase","size":2,"pts":[[1,1,0],[2,2,30]]}]},
        {"t":200,"visible":["p","q","e","later"],"on":true,"board":"#fff","items":[{"id":"later","kind":"pen","pts":[]}]},
        {"t":300,"visible":[],"on":false,"board":"#fff"},
        {"t":400,"on":false,"board":"#abc"},
        {"t":500,"visible":[],"items":[{"id":"bad","kind":"line","from":[0,0],"to":[1]}]}])", 0, 2.0);
    const Json& items = r["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["mask"].dump(), "[[1,1,20,100,300],[2,2,20,130,300]]");
    EXPECT_EQ(items[1]["mask"].dump(), "[[1,1,20,100,300],[2,2,20,130,300]]");
    EXPECT_EQ(items[1]["r"], 36);
    EXPECT_EQ(items[1]["num"], 1);
    EXPECT_FALSE(items[2].contains("mask"));
    EXPECT_EQ(r["boards"].dump(), R"([{"start":100,"end":300,"color":"#000"}])");
}

TEST(PenReplay, RejectsWhatIsNotAPenLog) {
    EXPECT_FALSE(replay_pen_log(Json::parse("[1]"), kIdentity, 1).has_value());
    EXPECT_FALSE(replay_pen_log(Json::parse(R"({"version":1})"), kIdentity, 1).has_value());
    EXPECT_FALSE(load_pen_log("/nonexistent/x_pen.json", kIdentity, 1).has_value());
    auto empty = replay_pen_log(Json::parse(R"({"ops":[]})"), kIdentity, 1);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->dump(), R"({"captured":null,"exclude_failed":null,"items":[],"boards":[],"last":0})");
}
