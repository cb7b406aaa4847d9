#include "director/prompt/helpers.h"

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"

namespace velkaro::director {
namespace {

using test::seg;

TEST(PromptHelpers, ScriptLinesNumberOverTheWholeList) {
    const std::vector<DirSeg> segs = {seg(0, 4.25, " Hello "), seg(4.25, 6, "dropped", false), seg(9, 12, "World"),
                                      seg(12, 13, " \u3000 "), seg(59.5, 62, "从这里"), seg(59.4, 62, "早了")};
    EXPECT_EQ(collect_script_lines(segs),
              (std::vector<std::string>{"#0 [0.0–4.3s] Hello", "#2 [9.0–12.0s] World", "#4 [59.5–62.0s] 从这里",
                                        "#5 [59.4–62.0s] 早了"}));
    EXPECT_EQ(collect_script_lines_from(segs, 60), (std::vector<std::string>{"#4 [59.5s] 从这里"}));
}

TEST(PromptHelpers, PlainOneDecimalKeepsTheStoredValuesRounding) {
    // 2.25 is stored exactly and ties to even; 12.35 is stored a little below.
    EXPECT_EQ(format_one_decimal(2.25), "2.2");
    EXPECT_EQ(format_one_decimal(12.35), "12.3");
    EXPECT_EQ(format_one_decimal(9.0), "9.0");
}

TEST(PromptHelpers, EventNotesSkipOnlyTheIntegerOwnCast) {
    const Json events = Json::array({
        {{"t", 1}, {"type", "spell_cast"}, {"self", 1}, {"desc", "own"}},
        {{"t", 2}, {"type", "spell_cast"}, {"self", true}, {"desc", "self true"}},
        {{"t", 3}, {"type", "spell_cast"}, {"self", 1.0}, {"desc", "self 1.0"}},
        {{"t", "4"}, {"desc", "t as text"}},
        {{"t", 5}, {"desc", 5}},
        {{"t", 6}, {"desc", std::string(70, 'x')}},
        "bare",
    });
    const auto notes = collect_event_notes(events);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].text, "self true");
    EXPECT_EQ(notes[1].text, "self 1.0");
    EXPECT_EQ(notes[2].text.size(), 60u);

    const std::vector<EventNote> many = {{9.0, "a"}, {10, "b"}, {12, "c"}, {15, "d"}, {19.9, "e"}, {20.0, "f"}};
    EXPECT_EQ(format_window_event_notes(many, 10, 20, 4),
              (std::vector<std::string>{"9.0s a", "10.0s b", "12.0s c", "15.0s d"}));
    EXPECT_EQ(format_window_event_notes(many, 10, 20, 9).back(), "19.9s e");
}

TEST(PromptHelpers, SceneNotesLookAtTheFirstEntriesOnly) {
    Json scenes = Json::array();
    scenes.push_back({{"t", 1.25}, {"text", "   "}});
    scenes.push_back({{"t", 2.05}, {"text", " 地图 "}});
    for (int i = 0; i < 38; ++i) scenes.push_back({{"t", 10 + i}, {"text", "s"}});
    const Json out = compact_scene_notes(scenes, 30);
    ASSERT_EQ(out.size(), 29u);
    EXPECT_EQ(out[0]["text"], " 地图 ");
    EXPECT_DOUBLE_EQ(out[0]["t"].get<double>(), 2.1);
    EXPECT_EQ(out.back()["t"], 37.0);
}

TEST(PromptHelpers, WindowViewClipsRangesAndKeepsEntriesInside) {
    const Json timeline = {
        {"events", {{{"t", 10}}, {{"t", 19.99}}, {{"t", 20}}, {{"t", 9.9}}}},
        {"compressed", {{5, 12}, {19.9, 25}, {12.5, 30}, {"x", 11}}},
        {"video", {{"duration", 99}}},
    };
    const Json view = window_view(timeline, 10, 20);
    EXPECT_EQ(view["events"].size(), 2u);
    EXPECT_EQ(view["compressed"].dump(), "[[10,12],[12.5,20],[10,11]]");
    EXPECT_EQ(view["video"], timeline["video"]);
    EXPECT_EQ(window_view(Json(3), 0, 1), Json(3));
    // A key that does not hold a list is copied as it is, not emptied.
    const Json odd = {{"scenes", "none"}, {"gameEvents", nullptr}, {"cutscenes", {{"a", 1}}}, {"events", Json::array()}};
    const Json odd_view = window_view(odd, 10, 20);
    EXPECT_EQ(odd_view["scenes"], "none");
    EXPECT_TRUE(odd_view["gameEvents"].is_null());
    EXPECT_EQ(odd_view["cutscenes"], odd["cutscenes"]);
    EXPECT_EQ(odd_view["events"], Json::array());
}

TEST(PromptHelpers, InputEventsMomentsAndOpenerTypes) {
    const Json input = Json::array({{{"type", "typed"}}, {{"type", "click"}, {"underCursor", " OK "}},
                                    {{"type", "click"}, {"underCursor", "  "}}, {{"type", "click"}}, {{"type", "key"}}});
    EXPECT_EQ(collect_input_events(input).size(), 2u);
    EXPECT_FALSE(moment_fits_style("game_teach", "near"));
    EXPECT_TRUE(moment_fits_style("game_teach", "boss"));
    EXPECT_TRUE(moment_fits_style("game_teach_x", "near"));
    EXPECT_TRUE(moment_fits_style("game", "hanging"));
    const Json events = Json::array({{{"type", "kill"}}, {{"type", "loot"}}, {{"type", "situation"}}, 3});
    EXPECT_EQ(keep_opener_event_types(events).size(), 2u);
    EXPECT_EQ(collect_number_pairs(Json::array({{1, 2, 3}, {1}, {"a", 2}, {4, 3.5}})),
              (std::vector<std::pair<double, double>>{{1, 2}, {4, 3.5}}));
}


TEST(PromptHelpers, ReviewNotesNeedTheMarkerInTheSecondItem) {
    const std::string marker(review_note_marker());
    const Json notes = Json::array({
        {"a", marker + " 结尾没有回到开头"},
        {"b", 3},
        {"only one"},
        marker + " bare",
        {"c", "no marker here"},
        {"d", "later " + marker, "extra"},
    });
    EXPECT_EQ(collect_review_notes(notes),
              (std::vector<std::string>{marker + " 结尾没有回到开头", "later " + marker}));
    EXPECT_TRUE(collect_review_notes(Json::object()).empty());
}

TEST(PromptHelpers, EndingLandsOnDigitFreeAnchorsOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> anchors;
        bool want;
    };
    const std::vector<Case> cases = {
        {"又回到了第3关的那座桥", {"第3关", "那座桥"}, true},
        {"又回到了第3关", {"第3关"}, false},
        {"The Bridge", {"the bridge"}, false},
        {"anything", {""}, false},
        {"anything", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ending_lands(c.text, c.anchors), c.want) << c.text;
}

}  // namespace
}  // namespace velkaro::director
