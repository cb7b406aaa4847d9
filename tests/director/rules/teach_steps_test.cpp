#include "director/rules/teach_steps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

using test::J;
using test::reply;
using Case = test::PayloadCase;

class TeachCommand : public ::testing::TestWithParam<Case> {};
TEST_P(TeachCommand, RepliesOrFails) { EXPECT_EQ(reply(director_teach_steps(J(GetParam().payload))), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Table, TeachCommand,
    ::testing::Values(
        Case{R"({})", "director_teach_steps: bad payload: missing field `gameEvents`"},
        Case{R"({"gameEvents":[]})", "[]"}, Case{R"({"gameEvents":[],"maxN":3,"other":{"x":1}})", "[]"},
        Case{R"({"gameEvents":null})", "director_teach_steps: bad payload: invalid type: null, expected a sequence"},
        Case{R"({"gameEvents":[],"events":null})", "director_teach_steps: bad payload: invalid type: null, expected a sequence"},
        Case{R"([[]])", "[]"},
        Case{R"([])", "director_teach_steps: bad payload: invalid length 0, expected struct TeachStepsReq with 5 elements"},
        Case{R"([[],[],[],15,12,0])", "director_teach_steps: bad payload: invalid length 6, expected fewer elements in array"},
        Case{R"({"gameEvents":[],"maxN":2.5})", "director_teach_steps: bad payload: invalid type: floating point `2.5`, expected u64"},
        Case{R"({"gameEvents":[],"maxN":-1})", "director_teach_steps: bad payload: invalid value: integer `-1`, expected u64"},
        Case{R"("x")", R"(director_teach_steps: bad payload: invalid type: string "x", expected struct TeachStepsReq)"},
        Case{R"({"payload":{"gameEvents":[]}})", "director_teach_steps: bad payload: missing field `gameEvents`"},
        Case{R"({"gameEvents":[{"type":"quest_dialog","t":65,"desc":"x"}],"segments":[{"tStart":64,"tEnd":70,"narration":"Go see “Old Tom” now"}]})",
             R"([{"t":65.0,"label":"Old Tom","from":"narration"}])"}));

TEST(TeachSteps, RequestDefaults) {
    auto r = read_teach_steps_req_seq(J(R"({"gameEvents":[],"minGap":20})"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->min_gap, 20.0);
    EXPECT_EQ(r->max_n, 12u);
    auto a = read_teach_steps_req_seq(J(R"([[]])"));
    EXPECT_EQ(a->min_gap, 15.0);
}

struct TextCase {
    const char* narration;
    const char* quest;
    const char* label;
    bool strong;
};
class TeachText_ : public ::testing::TestWithParam<TextCase> {};
TEST_P(TeachText_, Extracts) {
    auto t = extract_teach_text(GetParam().narration, GetParam().quest);
    EXPECT_EQ(t.label, GetParam().label) << GetParam().narration;
    EXPECT_EQ(t.strong, GetParam().strong) << GetParam().narration;
}
INSTANTIATE_TEST_SUITE_P(
    Table, TeachText_,
    ::testing::Values(
        TextCase{"Talk to “Farmer Hollis” first", "", "Farmer Hollis", true},
        TextCase{"「好」，Then visit Oak Harbor", "", "Oak Harbor", true},
        TextCase{"Head to Greenfield and find the Miller's Rest Inn", "", "Head to Greenfield", true},
        TextCase{"Head to Greenfield and find the Miller's Rest Inn", "head north", "Head to", true},
        TextCase{"Amber Vale Stone Abbey is next", "Amber Vale", "Amber Vale", true},
        TextCase{"Amber Vale Stone Abbey is next", "The Abbey", "Amber Vale Stone Abbey", true},
        TextCase{"Amber Vale Stone Abbey is next", "", "Amber Vale Stone Abbey", true},
        TextCase{"Meet John of Eastmarch", "", "Meet John of Eastmarch", true},
        TextCase{"the Raiders", "", "the Raiders", false},
        TextCase{"ok, we head north now. then we rest", "", "we head north now", false},
        TextCase{"然后去拿任务，我们去找铁匠吧", "", "我们去找铁匠吧", false},
        TextCase{"abcdefghijklmnopqrstuvwxyz0123", "", "abcdefghijklmnopqrstuvwx", false},
        TextCase{"", "", "", false}));

struct LabelCase {
    const char* text;
    const char* rest;  // nullptr: no label
};
class StepLabels : public ::testing::TestWithParam<LabelCase> {};
TEST_P(StepLabels, Strip) {
    auto r = strip_step_label(GetParam().text);
    if (!GetParam().rest) EXPECT_FALSE(r.has_value()) << GetParam().text;
    else EXPECT_EQ(r.value_or("(none)"), GetParam().rest) << GetParam().text;
}
INSTANTIATE_TEST_SUITE_P(
    Table, StepLabels,
    ::testing::Values(LabelCase{"第3步 打开地图", "打开地图"}, LabelCase{"第十二节：上马", "上马"},
                      LabelCase{"第一二三四步 x", nullptr}, LabelCase{"第一步", ""}, LabelCase{"Step 2: open map", "open map"},
                      LabelCase{"步骤三 —打开背包", "—打开背包"}, LabelCase{"1. Go north", "Go north"},
                      LabelCase{"12）走", "走"}, LabelCase{"123. abc", nullptr}, LabelCase{"Go north", nullptr}));

TEST(TeachSteps, TypedItems) {
    auto item = [](const char* text) {
        auto r = read_typed_item(Json{{"type", "typed"}, {"t", 1}, {"text", text}});
        return r ? r->text : std::string("(none)");
    };
    for (const char* none : {"http://x.y", "a@b.cn", "/help", "12345", "ok", "Where now?", "Done.", "第一步", "!!??"})
        EXPECT_EQ(item(none), "(none)") << none;
    EXPECT_EQ(item("第3步 打开地图"), "打开地图");
    EXPECT_EQ(item("1. Open the gate."), "Open the gate.");
    EXPECT_EQ(item("123. abc"), "123. abc");
    EXPECT_EQ(item("  open map  "), "open map");
    EXPECT_FALSE(read_typed_item(Json{{"type", "typed"}, {"text", "open map"}}).has_value());
    EXPECT_FALSE(read_quest_dialog_item(Json{{"type", "quest_dialog"}, {"t", "1"}}).has_value());
    EXPECT_EQ(read_quest_dialog_item(Json{{"type", "quest_dialog"}, {"t", 1}, {"desc", "Captain: The Lost Cart"}})->desc,
              " The Lost Cart");
}

Json quest(double t, const char* desc = "NPC: x") { return Json{{"type", "quest_dialog"}, {"t", t}, {"desc", desc}}; }
Json typed(double t, const char* text) { return Json{{"type", "typed"}, {"t", t}, {"text", text}}; }

TEST(TeachSteps, CandidatesAndFallback) {
    std::vector<DirSeg> segs{new_dir_seg(97.9, 98, "Go to “Far Away”"), new_dir_seg(112.1, 113, "Go to “Far Bay”"),
                             new_dir_seg(90, 105, "Visit “Deep Mine”")};
    auto steps = pick_teach_steps({quest(100)}, {}, segs, 15, 12);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].label, "Deep Mine");
    segs[2].t_end = 100;
    EXPECT_TRUE(pick_teach_steps({quest(100)}, {}, segs, 15, 12).empty());
    segs[2].t_end = 105;
    segs[2].keep = false;
    EXPECT_TRUE(pick_teach_steps({quest(100)}, {}, segs, 15, 12).empty());
}

TEST(TeachSteps, GapsWeakLabelsAndRepeats) {
    std::vector<DirSeg> segs{new_dir_seg(10, 12, "See “Old Mill”"), new_dir_seg(20, 22, "See “Red Barn”"),
                             new_dir_seg(25, 27, "See “Red Barn”"), new_dir_seg(26, 28, "See “Blue Gate”")};
    EXPECT_EQ(pick_teach_steps({quest(10), quest(20)}, {}, segs, 15, 12).size(), 1u);
    auto two = pick_teach_steps({quest(10), quest(26)}, {}, segs, 15, 12);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].label, "Red Barn");
    // a repeated label in another case is not taken again
    std::vector<DirSeg> rep{new_dir_seg(10, 12, "See “Old Mill”"), new_dir_seg(40, 42, "see “OLD MILL” again")};
    EXPECT_EQ(pick_teach_steps({quest(10), quest(40)}, {}, rep, 15, 12).size(), 1u);
    // a desc holding an earlier label of four or more characters
    std::vector<DirSeg> other{new_dir_seg(10, 12, "See “Old Mill”"), new_dir_seg(40, 42, "See “New Barn”")};
    EXPECT_EQ(pick_teach_steps({quest(10), quest(40, "NPC: back to old mill")}, {}, other, 15, 12).size(), 1u);
    // weak labels need 120 s after the last step
    std::vector<DirSeg> weak{new_dir_seg(10, 12, "See “Old Mill”"), new_dir_seg(110, 112, "we go on to the next place"),
                             new_dir_seg(130, 132, "we ride up the long hill")};
    auto w = pick_teach_steps({quest(10), quest(110), quest(130)}, {}, weak, 15, 12);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].t, 130);
    EXPECT_FALSE(w[1].label.empty());
}

TEST(TeachSteps, TypedStepsReplaceOrJoinAndTimesRound) {
    std::vector<DirSeg> segs{new_dir_seg(12, 14, "See “Old Mill”")};
    auto r = pick_teach_steps({quest(12.34)}, {typed(27.34, "步骤2 打开地图")}, segs, 15, 12);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].t, 12.3);
    EXPECT_EQ(r[0].label, "打开地图");  // the step prefix is gone
    EXPECT_EQ(r[0].from, "typed");

    auto joined = pick_teach_steps({quest(12.34)}, {typed(7.25 + 30, "open map"), typed(40, "Open Map"), typed(41, "go on"), typed(42, "open map")},
                                   segs, 30, 12);
    // 37.25 is more than 20 s after 12.3: the narration step (25 s away, minGap 30) goes
    ASSERT_EQ(joined.size(), 1u) << joined.size();
    EXPECT_EQ(joined[0].t, 37.3);
    EXPECT_EQ(joined[0].label, "open map");  // the later typed texts all land on it
    EXPECT_EQ(pick_teach_steps({}, {typed(5, "go on"), typed(50, "open map"), typed(100, "take boat")}, {}, 15, 1).size(), 1u);
    EXPECT_TRUE(pick_teach_steps({}, {typed(5, "go on")}, {}, 15, 0).empty());
}

TEST(TeachSteps, TieGoesToTheStepNearerTheFront) {
    std::vector<DirSeg> segs{new_dir_seg(10, 12, "See “Old Mill”"), new_dir_seg(30, 32, "See “Red Barn”")};
    auto r = pick_teach_steps({quest(10), quest(30)}, {typed(20, "open map")}, segs, 15, 12);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].label, "open map");
    EXPECT_EQ(r[1].label, "Red Barn");
}

}  // namespace
}  // namespace velkaro::director
