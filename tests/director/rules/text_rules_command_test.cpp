#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/requests.h"
#include "director/rules/rule_commands.h"
#include "director/rules/rules_fixture.h"
#include "director/rules/scene_evidence.h"
#include "util/json.h"
#include "util/regex.h"

namespace velkaro::director {
namespace {

using test::J;
using BadCase = test::PayloadCase;

class TextRulesReqErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(TextRulesReqErrors, FailsWithItsText) {
    auto r = director_text_rules(J(GetParam().payload));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, std::string("director_text_rules: ") + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextRulesReqErrors,
    ::testing::Values(
        BadCase{R"({})", "missing field `segments`"},
        BadCase{R"({"Segments":[]})", "missing field `segments`"},
        BadCase{R"({"payload":null,"segments":[]})", "invalid type: null, expected struct TextRulesReq"},
        BadCase{R"("text")", R"(invalid type: string "text", expected struct TextRulesReq)"},
        BadCase{R"(null)", "invalid type: null, expected struct TextRulesReq"},
        BadCase{R"([])", "invalid length 0, expected struct TextRulesReq with 31 elements"},
        BadCase{R"({"segments":[],"style":null})", "invalid type: null, expected a string"},
        BadCase{R"({"segments":[],"brief":null})", "invalid type: null, expected a string"},
        BadCase{R"({"segments":[],"scenesRaw":null})", "invalid type: null, expected a sequence"},
        BadCase{R"({"segments":[],"noRedNames":0})", "invalid type: integer `0`, expected a boolean"},
        BadCase{R"({"segments":[],"ownCasts":[[3.5]]})", "invalid length 1, expected a tuple of size 2"},
        BadCase{R"({"segments":[],"ownCasts":[[3.5,"a",1]]})", "invalid length 3, expected fewer elements in array"},
        BadCase{R"({"segments":[],"ownCasts":[[3.5,7]]})", "invalid type: integer `7`, expected a string"},
        BadCase{R"({"segments":[],"ownCasts":[3.5]})", "invalid type: floating point `3.5`, expected a tuple of size 2"},
        BadCase{R"({"segments":[],"scenesRaw":[[]]})", "invalid length 0, expected struct VisibleScene with 2 elements"},
        BadCase{R"({"segments":[{"tStart":0}]})", "missing field `tEnd`"},
        // conversion errors come in member order, the missing-field check last
        BadCase{R"({"killTimes":["x"]})", R"(invalid type: string "x", expected f64)"},
        BadCase{R"({"style":1,"segments":[],"lang":2})", "invalid type: integer `1`, expected a string"}));

TEST(TextRulesReq, ObjectWithOnlySegmentsTakesTheDefaults) {
    auto r = read_text_rules_req_seq(J(R"({"segments":[],"other":{"x":[1]}})"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->segments.empty());
    EXPECT_EQ(r->style + r->lang + r->persona + r->my_class + r->game_ver + r->brief, "");
    EXPECT_TRUE(r->scenes_raw.empty());
    EXPECT_FALSE(r->kill_times || r->own_casts || r->theme_text || r->no_red_names || r->out_dur || r->daypart ||
                 r->duel_foes || r->loot_notes);
}

TEST(TextRulesReq, OptionalFieldsKeepThreeStates) {
    auto missing = read_text_rules_req_seq(J(R"({"segments":[]})"));
    auto null = read_text_rules_req_seq(J(R"({"segments":[],"killTimes":null,"daypart":null,"themeText":null})"));
    auto empty = read_text_rules_req_seq(J(R"({"segments":[],"killTimes":[],"noRedNames":false})"));
    auto full = read_text_rules_req_seq(J(R"({"segments":[],"killTimes":[1,2.5],"duelFoes":[[12,["a","b"]]]})"));
    ASSERT_TRUE(missing && null && empty && full);
    EXPECT_FALSE(missing->kill_times);
    EXPECT_FALSE(null->kill_times || null->daypart || null->theme_text);
    ASSERT_TRUE(empty->kill_times);
    EXPECT_TRUE(empty->kill_times->empty());
    ASSERT_TRUE(empty->no_red_names);
    EXPECT_FALSE(*empty->no_red_names);
    EXPECT_EQ(*full->kill_times, (std::vector<double>{1.0, 2.5}));
    ASSERT_EQ(full->duel_foes->size(), 1u);
    EXPECT_EQ((*full->duel_foes)[0].first, 12.0);
    EXPECT_EQ((*full->duel_foes)[0].second, (std::vector<std::string>{"a", "b"}));
}

TEST(TextRulesReq, ArrayFormReadsByPosition) {
    auto one = read_text_rules_req_seq(J(R"([[]])"));
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(one->segments.empty());
    EXPECT_FALSE(one->kill_times);

    Json arr = Json::array({Json::array(), "s", "en", "p", "mage", "3.3.5", Json::array({4})});
    for (int i = 7; i < 29; ++i) arr.push_back(nullptr);
    arr.push_back("a brief");
    arr.push_back(Json::array({Json::array({1.5, "text"})}));
    ASSERT_EQ(arr.size(), 31u);
    auto r = read_text_rules_req_seq(arr);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->lang, "en");
    EXPECT_EQ(r->my_class, "mage");
    EXPECT_EQ(*r->kill_times, std::vector<double>{4});
    EXPECT_FALSE(r->death_times);
    EXPECT_EQ(r->brief, "a brief");
    ASSERT_EQ(r->scenes_raw.size(), 1u);
    EXPECT_EQ(*r->scenes_raw[0].text, "text");

    arr.push_back("anything");
    auto longer = read_text_rules_req_seq(arr);
    ASSERT_FALSE(longer.has_value());
    EXPECT_EQ(longer.error().message, "invalid length 32, expected fewer elements in array");
    arr[3] = 5;  // a bad element among the first 31 is reported instead of the length
    EXPECT_EQ(read_text_rules_req_seq(arr).error().message, "invalid type: integer `5`, expected a string");
}

TEST(TextRulesCommand, RepliesSegmentsThenLogInEveryForm) {
    const char* seg = R"({"tStart":1,"tEnd":3,"narration":"好。","keep":true,"x":[1]})";
    const std::string object = std::string(R"({"segments":[)") + seg + "]}";
    for (const std::string& payload : {object, std::string(R"({"payload":)") + object + "}",
                                       std::string("[[") + seg + "]]"}) {
        auto r = director_text_rules(J(payload));
        ASSERT_TRUE(r.has_value()) << payload << " " << r.error().message;
        EXPECT_EQ(r->dump().substr(0, 23), R"({"segments":[{"tStart":)") << r->dump();
        EXPECT_TRUE(r->contains("log"));
        EXPECT_EQ(r->begin().key(), "segments");
        EXPECT_EQ((*r)["segments"][0].dump(), R"({"tStart":1.0,"tEnd":3.0,"narration":"好。","keep":true,"x":[1]})");
    }
    auto empty = director_text_rules(J(R"({"payload":{"segments":[]}})"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->dump(), R"({"segments":[],"log":[]})");
}

TEST(TextRulesEvidence, DaypartAndSceneDigests) {
    auto read = [](std::string_view text) {
        auto r = read_text_rules_req_seq(J(text));
        EXPECT_TRUE(r.has_value());
        return build_text_rules_evidence(*r);
    };
    // a given daypart wins even when empty; otherwise the brief decides
    auto given = read(R"({"segments":[],"daypart":"","brief":"night night"})");
    ASSERT_TRUE(given.daypart);
    EXPECT_EQ(*given.daypart, "");
    auto none = read(R"({"segments":[]})");
    EXPECT_FALSE(none.daypart);
    EXPECT_FALSE(none.marker_time);
    EXPECT_TRUE(none.scene_text.empty());
    EXPECT_TRUE(none.text_times.empty());
    EXPECT_TRUE(none.scene_captures.empty());

    auto scenes = read(R"j({"segments":[],"scenesRaw":[[1,"a"],{"t":2,"text":""},{"t":3},[4,"b"]],
                          "ownCasts":[[1,"施放: 寒冰箭 (等级 3)"],[2,"施放:火球术"]]})j");
    EXPECT_EQ(scenes.scene_text, "a\n\nb");
    EXPECT_EQ(scenes.scene_and_cast_words, std::vector<std::string>{"寒冰箭"});
    EXPECT_FALSE(scenes.kill_times);
    auto kills = read(R"({"segments":[],"killTimes":[]})");
    ASSERT_TRUE(kills.kill_times);
    EXPECT_TRUE(kills.kill_times->empty());
}

TEST(CaptureGroups, TextsAndCountsOfTheFirstGroup) {
    auto re = Regex::compile(R"(x(\S+))");
    ASSERT_TRUE(re.has_value());
    EXPECT_TRUE(capture_group_texts(*re, "no match here").empty());
    EXPECT_EQ(capture_group_texts(*re, "xa xb xa"), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(capture_group_counts(*re, "x3 x+3 x两 x十二 x0 x1 x一 x-3 x99999999999 xabc"),
              (std::vector<std::uint32_t>{3, 3, 2, 12}));
    // leftmost-first: the first written alternative wins
    auto alt = Regex::compile(R"((ab|abc)c?)");
    EXPECT_EQ(capture_group_texts(*alt, "abc"), std::vector<std::string>{"ab"});
}

}  // namespace
}  // namespace velkaro::director
