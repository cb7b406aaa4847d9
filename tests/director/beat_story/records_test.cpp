#include "director/beat_story/records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

Json parse(const char* text) { return Json::parse(text); }

Json minimal_sheet() { return parse(R"({"outDur": 90, "beats": [], "stretches": [], "visible": []})"); }

std::string sheet_error(const Json& sheet) {
    auto r = read_sheet(sheet);
    return r ? std::string("ok") : r.error().message;
}

TEST(BeatRecords, SheetPayloadErrors) {
    struct Case {
        Json payload;
        std::string want;
    } cases[] = {
        {parse(R"({"other": 1})"), "sheet: invalid type: null, expected struct Sheet"},
        {parse("[1, 2]"), "sheet: invalid type: null, expected struct Sheet"},
        {parse(R"({"sheet": "x"})"), "sheet: invalid type: string \"x\", expected struct Sheet"},
        {parse(R"({"sheet": {"outDur": 1, "beats": [], "stretches": []}})"), "sheet: missing field `visible`"},
        {parse(R"({"sheet": {"outDur": 1, "stretches": []}})"), "sheet: missing field `beats`"},
        {parse(R"({"sheet": [1, [], []]})"), "sheet: invalid length 3, expected struct Sheet with 16 elements"},
    };
    for (const auto& c : cases) {
        auto r = parse_sheet_payload(c.payload);
        ASSERT_FALSE(r) << c.payload.dump();
        EXPECT_EQ(r.error().message, c.want) << c.payload.dump();
    }
    auto ok = parse_sheet_payload({{"sheet", minimal_sheet()}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->out_dur, 90.0);
}

TEST(BeatRecords, MinimalSheetTakesDefaults) {
    auto r = read_sheet(minimal_sheet());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out_dur, 90.0);
    EXPECT_TRUE(r->skill_name.empty());
    EXPECT_TRUE(r->why.empty());
    EXPECT_TRUE(r->skill.empty() && r->catches.empty() && r->achievements.empty() && r->moving.empty() &&
                r->visual_notes.empty());
    EXPECT_FALSE(r->activity);
    EXPECT_FALSE(r->ride_from);
    EXPECT_EQ(r->ride_max, 0u);
    EXPECT_FALSE(r->fishing);
    EXPECT_FALSE(r->applicable);
}

TEST(BeatRecords, FieldValueErrors) {
    // Each row: one key set on the minimal sheet, and what the read says.
    struct Case {
        const char* key;
        const char* value;
        std::string want;  // "ok", an exact text, or a prefix ending in "…"
    } cases[] = {
        {"activity", "null", "ok"},
        {"rideFrom", "null", "ok"},
        {"skillName", "null", "invalid type: null, expected a string"},
        {"rideMax", "null", "invalid type: null, expected u64"},
        {"fishing", "null", "invalid type: null, expected a boolean"},
        {"unknownKey", "{\"deep\": [1, 2]}", "ok"},
        {"beats", "[{\"id\": 3.0, \"t\": 1, \"kinds\": [], \"facts\": []}]", "invalid type: floating point `3`, expected u64"},
        {"beats", "[{\"id\": -1, \"t\": 1, \"kinds\": [], \"facts\": []}]", "invalid value: integer `-1`, expected u64"},
        {"beats", "[[0, 1.5, [\"open\"], []]]", "ok"},
        {"beats", "[[0, 1.5, [\"open\"]]]", "invalid length 3, expected struct Beat with 6 elements"},
        {"beats", "[[0, 1.5, [\"open\"], [], [], [], 7]]", "invalid length 7, expected fewer elements in array"},
        {"beats", "[[0, 1.5, [], [], [4294967295]]]", "ok"},
        {"beats", "[[0, 1.5, [], [], [4294967296]]]", "invalid value: integer `4294967296`, expected u32"},
        {"beats", "[{\"id\": 0, \"t\": 1, \"kinds\": [], \"facts\": [], \"x\": null}]", "ok"},
        {"beats", "{}", "invalid type: map, expected a sequence"},
        {"skill", "[[3, 10.5]]", "ok"},
        {"skill", "[[3]]", "invalid length 1, expected a tuple of size 2"},
        {"skill", "[[3, 10.5, 1]]", "invalid length 3, expected fewer elements in array"},
        {"skill", "[[-3, 10.5]]", "invalid value: integer `-3`, expected u32"},
        {"skill", "[5]", "invalid type: integer `5`, expected a tuple of size 2"},
        {"catches", "[[\"鲈鱼\", 61]]", "ok"},
        {"catches", "[[61, \"鲈鱼\"]]", "invalid type: integer `61`, expected a string"},
        {"visualNotes", "[[61, \"鲈鱼\"]]", "ok"},
        {"visualNotes", "[[\"鲈鱼\", 61]]", "invalid type: string \"鲈鱼\", expected f64"},
        {"stretches", "[[0, 0, 5, \"idle\", 1]]", "invalid length 5, expected struct Stretch with 6 elements"},
        {"activity", "{\"spell\": \"钓鱼\", \"first\": 1, \"last\": 2, \"stop\": 3, \"gapMin\": 1}", "missing field `gapMax`"},
        {"activity", "true", "invalid type: boolean `true`, expected struct ActivitySpan"},
    };
    for (const auto& c : cases) {
        Json sheet = minimal_sheet();
        sheet[c.key] = parse(c.value);
        EXPECT_EQ(sheet_error(sheet), c.want) << c.key << " = " << c.value;
    }
}

TEST(BeatRecords, LinesAndIssuesKeepOnlyGivenKeys) {
    struct Case {
        const char* in;
        const char* out;  // written back, or the failure text
    } lines[] = {
        {R"({"text": "嗯"})", R"({"text":"嗯"})"},
        {R"({"beat": null, "stretch": 2, "text": "嗯"})", R"({"stretch":2,"text":"嗯"})"},
        {R"({"text": "嗯", "stretch": 1, "beat": 0})", R"({"beat":0,"stretch":1,"text":"嗯"})"},
        {R"([null, null, "嗯"])", R"({"text":"嗯"})"},
        {R"([null, null])", "invalid length 2, expected struct Line with 3 elements"},
        {R"([1])", "invalid length 1, expected struct Line with 3 elements"},
        {R"({"beat": 1})", "missing field `text`"},
        {R"("嗯")", "invalid type: string \"嗯\", expected struct Line"},
    };
    for (const auto& c : lines) {
        auto r = read_line(parse(c.in));
        EXPECT_EQ(r ? write_line(*r).dump() : r.error().message, c.out) << c.in;
    }
    Case issues[] = {
        {R"({"kind": "fact", "msg": "m"})", R"({"kind":"fact","msg":"m"})"},
        {R"({"line": 3, "stretch": null, "kind": "style", "msg": "m"})", R"({"line":3,"kind":"style","msg":"m"})"},
        {R"([null, 1, "coverage", "m"])", R"({"stretch":1,"kind":"coverage","msg":"m"})"},
        {R"([null, 1, "coverage"])", "invalid length 3, expected struct Issue with 4 elements"},
        {R"({"line": 3, "kind": "fact"})", "missing field `msg`"},
    };
    for (const auto& c : issues) {
        auto r = read_issue(parse(c.in));
        EXPECT_EQ(r ? write_issue(*r).dump() : r.error().message, c.out) << c.in;
    }
    auto list = read_line_list(parse(R"([{"text": "a"}, {"text": 1}])"));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "invalid type: integer `1`, expected a string");
}

TEST(BeatRecords, WritersKeepDeclarationOrderAndRoundTrip) {
    Sheet s;
    s.out_dur = 95.5;
    s.beats = {{0, 0, {"open"}, {"开场"}, {}, {}}, {1, 12.3, {"catch", "first"}, {"钓到鲈鱼"}, {12}, {"鲈鱼"}}};
    s.stretches = {{0, 0, 12.3, "idle", 1, 2}, {1, 12.3, 95.5, "active", 2, 4}};
    s.visible = {"画面:暴风城"};
    s.skill_name = "钓鱼";
    s.skill = {{12, 12.3}};
    s.catches = {{"鲈鱼", 12.3}};
    s.achievements = {{"渔夫", 40}};
    s.activity = ActivitySpan{"钓鱼", 1, 90, 92, 5, 11.5, 0};
    s.moving = {{3, 8}};
    s.ride_from = 4.5;
    s.ride_max = 3;
    s.fishing = true;
    s.applicable = true;
    s.why = "w";
    s.visual_notes = {{7, "湖边"}};
    const Json j = write_sheet(s);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"outDur", "beats", "stretches", "visible", "skillName", "skill", "catches",
                                              "achievements", "activity", "moving", "rideFrom", "rideMax", "fishing",
                                              "applicable", "why", "visualNotes"}));
    EXPECT_EQ(j["beats"][1].dump(), R"({"id":1,"t":12.3,"kinds":["catch","first"],"facts":["钓到鲈鱼"],"numbers":[12],"items":["鲈鱼"]})");
    EXPECT_EQ(j["activity"].dump(), R"({"spell":"钓鱼","first":1.0,"last":90.0,"stop":92.0,"gapMin":5.0,"gapMax":11.5})");
    auto back = read_sheet(Json::parse(j.dump()));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(*back == s);

    // Absent optionals are null in the sheet; a non-finite rideFrom is null and reads back absent.
    Sheet bare;
    bare.ride_from = std::numeric_limits<double>::infinity();
    const Json jb = write_sheet(bare);
    EXPECT_TRUE(jb["activity"].is_null());
    EXPECT_TRUE(jb["rideFrom"].is_null());
    auto bare_back = read_sheet(jb);
    ASSERT_TRUE(bare_back);
    EXPECT_FALSE(bare_back->ride_from);
    // A non-finite required time is written as null and then refused.
    bare.out_dur = std::nan("");
    auto refused = read_sheet(write_sheet(bare));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid type: null, expected f64");

    const PlacedLine p{4, 1.25, 3.5, "嗯", std::nullopt, 2, false, true};
    EXPECT_EQ(write_placed_line(p).dump(), R"({"idx":4,"t0":1.25,"t1":3.5,"text":"嗯","stretch":2,"dropped":false,"opener":true})");
    PlacedLine q = p;
    q.beat = 1;
    EXPECT_EQ(write_placed_line(q).size(), 8u);
}

}  // namespace
}  // namespace velkaro::director
