#include "director/rules/uncovered_events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

using test::J;
using test::seg;

MajorEvent major_event(double t, std::string desc, std::string kind, double dur = 0) { return {t, std::move(desc), std::move(kind), dur}; }

struct KeywordCase {
    const char* kind;
    const char* desc;
    bool english;
    std::vector<std::string> expected;  // empty: dropped
    const char* label;                  // nullptr: a fixed kind label
};

class Keywords : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(Keywords, FromKindAndDesc) {
    const auto& c = GetParam();
    auto k = event_keywords(major_event(1, c.desc, c.kind), c.english);
    if (c.expected.empty()) {
        EXPECT_FALSE(k.has_value()) << c.desc;
        return;
    }
    ASSERT_TRUE(k.has_value()) << c.desc;
    EXPECT_EQ(k->keywords, c.expected) << c.desc;
    if (c.label) EXPECT_EQ(k->label, c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keywords,
    ::testing::Values(
        KeywordCase{"flag", "x", false, {"旗", "flag"}, nullptr},
        KeywordCase{"typed", "gg", false, {}, nullptr},
        KeywordCase{"typed", "gg wp", false, {"ggwp"}, nullptr},
        KeywordCase{"typed", "Hello!", false, {"Hell", "ello"}, nullptr},
        KeywordCase{"written", "Victory", false, {" victory "}, nullptr},
        KeywordCase{"written", "you have been slain", true, {" you have ", " have been ", " been slain "}, nullptr},
        KeywordCase{"written", "胜利了", true, {}, nullptr},
        KeywordCase{"written", "胜利了", false, {"胜利了"}, nullptr},
        KeywordCase{"written", "战场胜利了", false, {"战场胜利", "场胜利了"}, nullptr},
        KeywordCase{"written", "x", false, {}, nullptr},
        KeywordCase{"pointer", "法师·Name", false, {"法师", "mage"}, nullptr},
        KeywordCase{"pointer", "法师·Name", true, {"法师", "mage"}, nullptr},
        KeywordCase{"pointer", "某人·Name", true, {}, nullptr},
        KeywordCase{"pointer", "Bob·x", true, {"bob"}, nullptr},
        KeywordCase{"boss", "Boss: Onyx Lord (25)", false, {"onyx lord"}, "Onyx Lord"},
        KeywordCase{"boss", "Boss: 奥妮克希亚 (25)", true, {}, nullptr},
        KeywordCase{"Kill", "Boss: Ragnar", false, {"ragnar"}, "Ragnar"},
        KeywordCase{"boss", "雷霆之王", false, {"雷霆之王"}, "雷霆之王"},
        KeywordCase{"boss", "熔火之心", false, {"熔火之心"}, "熔火之心"},
        KeywordCase{"boss", "黑龙公主", false, {"黑龙公主", "公主"}, "黑龙公主"},
        KeywordCase{"npc", "Boss法师", false, {"boss法师", "法师"}, "Boss法师"},
        KeywordCase{"npc", "Boss法师A", false, {"boss法师a"}, "Boss法师A"},
        KeywordCase{"npc", "法师Boss", false, {"法师boss"}, "法师Boss"},
        KeywordCase{"npc", "A【tag】", false, {}, nullptr}));

TEST(Keywords, ClassNamesAndFixedLists) {
    EXPECT_EQ(english_class_name("死亡骑士"), "death knight");
    EXPECT_EQ(english_class_name("唤魔师"), "evoker");
    EXPECT_EQ(english_class_name("死亡骑士 "), "");
    auto kill = event_keywords(major_event(1, "x", "kill"), false);
    auto assist = event_keywords(major_event(1, "y", "assist"), false);
    ASSERT_TRUE(kill && assist);
    EXPECT_EQ(kill->keywords.size(), 33u);
    EXPECT_EQ(kill->label, assist->label);
    EXPECT_EQ(event_keywords(major_event(1, "x", "duel"), false)->keywords.size(), 15u);
    EXPECT_EQ(event_keywords(major_event(1, "x", "duel"), false)->keywords[5], "1 血");
    EXPECT_EQ(event_keywords(major_event(1, "x", "heal"), false)->keywords.size(), 6u);
    std::vector<std::string> labels;
    for (const char* k : {"flag", "kill", "duel", "heal", "death", "typed", "written", "pointer"})
        labels.push_back(event_keywords(major_event(1, "法师·abcd", k), false)->label);
    labels.push_back(event_keywords(major_event(1, "words", "written"), false)->label);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(std::unique(labels.begin(), labels.end()), labels.end()) << "nine distinct kind labels";
}

TEST(UncoveredEvents, DeathsCoveredOnlyByADeathWord) {
    const std::vector<MajorEvent> death{major_event(100, "me", "death")};
    for (const char* covered : {"我又死了，好惨。", "And I died right there.", "He went DOWN hard."})
        EXPECT_TRUE(find_uncovered_events({seg(99, 106, covered)}, death).empty()) << covered;
    auto open = find_uncovered_events({seg(99, 106, "我们继续往前走吧。")}, death);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].idx, 0u);
    EXPECT_EQ(open[0].kind, "death");
}

TEST(UncoveredEvents, RepeatAndMentionWindows) {
    std::vector<DirSeg> plan{seg(99, 110, "我们继续往前走吧。")};
    auto r = find_uncovered_events(plan, {major_event(100, "a", "kill"), major_event(102, "b", "assist"), major_event(103, "c", "assist")});
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].also.size(), 1u);  // the assist at 102 repeats the kill's label; 103 is 3 s away
    EXPECT_EQ(r[0].also[0].t, 103);

    // mentioned from a segment starting at t - 4, in any letter case; 95.9 is too early
    EXPECT_TRUE(find_uncovered_events({seg(96, 99, "He got KILLED."), seg(99, 110, "go on")}, {major_event(100, "a", "kill")}).empty());
    EXPECT_EQ(find_uncovered_events({seg(95.9, 99, "killed"), seg(99, 110, "go on")}, {major_event(100, "a", "kill")}).size(), 1u);
    // the next major event closes the window
    auto horizon = find_uncovered_events({seg(99, 105.5, "go on"), seg(105.5, 112, "killed")},
                                         {major_event(100, "a", "kill"), major_event(105, "b", "death")});
    ASSERT_FALSE(horizon.empty());
    EXPECT_EQ(horizon[0].kind, "kill");
}

TEST(UncoveredEvents, FirstAndSecondChoiceOfSegment) {
    const std::vector<MajorEvent> e{major_event(100, "a", "kill")};
    auto both = find_uncovered_events({seg(99, 104, "走吧"), seg(103, 108, "继续")}, e);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].idx, 1u);
    auto only_a = find_uncovered_events({seg(99, 104, "走吧"), seg(103, 108, "继续", false)}, e);
    ASSERT_EQ(only_a.size(), 1u);
    EXPECT_EQ(only_a[0].idx, 0u);
    EXPECT_TRUE(find_uncovered_events({seg(99, 102, "走吧")}, e).empty());  // 102 - 100.8 < 1.5

    // a keyWord segment takes nothing by the window path, and its anchor passes later candidates by
    DirSeg key = seg(101, 104, "走吧");
    key.set_extra("keyWord", Json("x"));
    key.at = 101.5;
    EXPECT_TRUE(find_uncovered_events({key, seg(103, 108, "继续")}, e).empty());
    DirSeg flagged = seg(101, 108, "走吧");
    flagged.set_extra(hold_key(), Json(true));
    EXPECT_TRUE(find_uncovered_events({flagged}, e).empty());
    DirSeg pre = seg(101, 108, "走吧");
    pre.set_extra("pre", Json(1.0));
    EXPECT_TRUE(find_uncovered_events({pre}, e).empty());
}

TEST(UncoveredEvents, CapsKeepTheWeightiestAndRehomeWrittenTexts) {
    // a 6 s segment keeps two of its four events; the displaced written text moves to the
    // free segment that overlaps it, the displaced heal is lost
    std::vector<DirSeg> plan{seg(95, 102, "嗯。"), seg(99.8, 105.8, "我们走。")};
    auto r = find_uncovered_events(plan, {major_event(100, "a", "kill"), major_event(100.5, "b", "heal"), major_event(101, "c", "death"),
                                          major_event(101.5, "大门打开", "written", 1)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].idx, 0u);
    EXPECT_EQ(r[0].kind, "written");
    EXPECT_EQ(r[1].idx, 1u);
    EXPECT_EQ(r[1].kind, "kill");
    ASSERT_EQ(r[1].also.size(), 1u);
    EXPECT_EQ(r[1].also[0].kind, "death");  // weight 5 beats the heal's 2
    // an 8 s segment keeps three
    plan[1].t_end = 107.8;
    auto wide = find_uncovered_events(plan, {major_event(100, "a", "kill"), major_event(100.5, "b", "heal"), major_event(101, "c", "death")});
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].also.size(), 2u);
}

TEST(UncoveredEvents, PointerGoesToTheLargestOverlapLaterOnTies) {
    std::vector<DirSeg> plan{seg(0, 12, "Go there now."), seg(10, 11, "Okay then."), seg(11, 12, "Fine, then.")};
    auto r = find_uncovered_events(plan, {major_event(10, "法师·Bob", "pointer", 2)});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].idx, 0u);
    EXPECT_EQ(r[0].role, "mage");  // English narration gives the class as role
    auto tie = find_uncovered_events({seg(9, 11, "Go on."), seg(11, 13, "Go on, yes.")}, {major_event(10, "Bob", "pointer", 2)});
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0].idx, 1u);
    EXPECT_TRUE(tie[0].role.empty());
    EXPECT_TRUE(find_uncovered_events({seg(9, 13, "bob is there")}, {major_event(10, "Bob", "pointer", 2)}).empty());
}

TEST(UncoveredEvents, ReplyOrderedBySegment) {
    std::vector<DirSeg> plan{seg(0, 5, "走"), seg(5, 30, "走"), seg(40, 60, "走")};
    auto r = find_uncovered_events(plan, {major_event(45, "a", "kill"), major_event(6, "大门打开了", "written", 1)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].idx, 1u);
    EXPECT_EQ(r[1].idx, 2u);
}

struct CommandCase {
    const char* payload;
    const char* result;  // the reply, or the error text
};
class UncoveredCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(UncoveredCommand, RepliesOrFails) {
    auto r = director_uncovered_events(J(GetParam().payload));
    EXPECT_EQ(r ? r->dump() : r.error().message, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UncoveredCommand,
    ::testing::Values(
        CommandCase{R"({"segments":[]})", "director_uncovered_events events: invalid type: null, expected a sequence"},
        CommandCase{R"({"events":3})", "director_uncovered_events segments: invalid type: null, expected a sequence"},
        CommandCase{R"({"payload":{"payload":{"segments":[],"events":[]}}})",
                    "director_uncovered_events segments: invalid type: null, expected a sequence"},
        CommandCase{R"({"segments":[],"events":[[12]]})",
                    "director_uncovered_events events: invalid length 1, expected struct MajorEvent with 4 elements"},
        CommandCase{R"({"segments":[],"events":[[12,"x","kill",1,2]]})",
                    "director_uncovered_events events: invalid length 5, expected fewer elements in array"},
        CommandCase{R"({"segments":[],"events":[{"kind":"x"}]})", "director_uncovered_events events: missing field `t`"},
        CommandCase{R"({"segments":[],"events":[{"t":1,"desc":"x","dur":null}]})",
                    "director_uncovered_events events: invalid type: null, expected f64"},
        CommandCase{R"({"segments":[],"events":["x"]})",
                    R"(director_uncovered_events events: invalid type: string "x", expected struct MajorEvent)"},
        CommandCase{R"({"segments":[],"events":[[12,"x"],{"t":1,"desc":"d","more":[1]}]})", "[]"},
        CommandCase{R"({"segments":[{"tStart":99,"tEnd":106,"narration":"走"}],"events":[[100,"Boss: Ragnar","npc"]]})",
                    R"([{"t":100.0,"desc":"Boss: Ragnar","idx":0,"name":"Ragnar","kind":"npc"}])"}));

}  // namespace
}  // namespace velkaro::director
