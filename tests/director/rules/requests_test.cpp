#include "director/rules/requests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

using ::velkaro::test::J;
using BadCase = ::velkaro::test::PayloadCase;

std::string read_error(std::string_view payload) {
    auto r = read_postprocess_req_seq(J(payload));
    return r ? std::string("(read)") : r.error().message;
}

class PostprocessReqErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(PostprocessReqErrors, FailsWithItsText) {
    EXPECT_EQ(read_error(GetParam().payload), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostprocessReqErrors,
    ::testing::Values(
        BadCase{R"({})", "missing field `segments`"},
        BadCase{R"({"Segments":[],"minSlot":1})", "missing field `segments`"},
        BadCase{R"({"minSlot":1})", "missing field `segments`"},
        BadCase{R"({"segments":[]})", "missing field `minSlot`"},
        BadCase{R"({"segments":[],"minSlot":"2"})", R"(invalid type: string "2", expected f64)"},
        BadCase{R"({"segments":[],"minSlot":null})", "invalid type: null, expected f64"},
        BadCase{R"({"segments":[],"minSlot":1,"cutscenes":null})", "invalid type: null, expected a sequence"},
        BadCase{R"({"segments":[],"minSlot":1,"evIndex":null})", "invalid type: null, expected a sequence"},
        BadCase{R"({"segments":[],"minSlot":1,"title":null})", "invalid type: null, expected a string"},
        // conversion errors come in member order, before the missing-field checks
        BadCase{R"({"style":3})", "invalid type: integer `3`, expected a string"},
        BadCase{R"({"segments":[],"minSlot":1,"noRedNames":0})", "invalid type: integer `0`, expected a boolean"},
        BadCase{R"({"segments":[],"minSlot":1,"ownCasts":[[3.5]]})", "invalid length 1, expected a tuple of size 2"},
        BadCase{R"({"segments":[],"minSlot":1,"ownCasts":[[3.5,"a",1]]})",
                "invalid length 3, expected fewer elements in array"},
        BadCase{R"({"segments":[],"minSlot":1,"ownCasts":[[3.5,7]]})", "invalid type: integer `7`, expected a string"},
        BadCase{R"({"segments":[],"minSlot":1,"ownCasts":[3.5]})",
                "invalid type: floating point `3.5`, expected a tuple of size 2"},
        BadCase{R"({"segments":[],"minSlot":1,"cutscenes":[[1,2,3]]})",
                "invalid length 3, expected fewer elements in array"},
        BadCase{R"({"segments":[],"minSlot":1,"evIndex":[{"label":"x"}]})", "missing field `t`"},
        BadCase{R"({"segments":[],"minSlot":1,"evIndex":[{"t":3}]})", "missing field `label`"},
        BadCase{R"({"segments":[],"minSlot":1,"evIndex":[[3]]})",
                "invalid length 1, expected struct EvMark with 2 elements"},
        BadCase{R"({"segments":[],"minSlot":1,"evIndex":[[3,"x",1]]})",
                "invalid length 3, expected fewer elements in array"},
        BadCase{R"({"segments":[],"minSlot":1,"evIndex":["x"]})", R"(invalid type: string "x", expected struct EvMark)"},
        BadCase{R"({"segments":[1],"minSlot":1})", "invalid type: integer `1`, expected struct DirSeg"},
        BadCase{R"({"segments":[{"tStart":1}],"minSlot":1})", "missing field `tEnd`"},
        BadCase{R"({"segments":[],"minSlot":1,"scenesRaw":[{"t":"x"}]})", R"(invalid type: string "x", expected f64)"},
        BadCase{R"(null)", "invalid type: null, expected struct PostprocessReq"},
        BadCase{R"("x")", R"(invalid type: string "x", expected struct PostprocessReq)"},
        BadCase{R"([])", "invalid length 0, expected struct PostprocessReq with 44 elements"},
        BadCase{R"([[]])", "invalid length 1, expected struct PostprocessReq with 44 elements"},
        BadCase{R"([[], null])", "invalid type: null, expected f64"}));

TEST(PostprocessReq, ObjectWithOnlyRequiredFieldsTakesTheDefaults) {
    auto r = read_postprocess_req_seq(J(R"({"segments":[],"minSlot":1,"other":{"a":1}})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->segments.empty());
    EXPECT_EQ(r->min_slot, 1.0);
    EXPECT_EQ(r->tol_sec, 2.0);
    EXPECT_EQ(r->proof_win, 3.5);
    EXPECT_EQ(r->hole_win, 3.5);
    EXPECT_TRUE(r->scenes_raw.empty() && r->cutscenes.empty() && r->ev_index.empty());
    EXPECT_TRUE(r->style.empty() && r->title.empty() && r->opener_kind.empty());
    EXPECT_FALSE(r->hook_at.has_value());
    EXPECT_FALSE(r->kill_times.has_value());
    EXPECT_FALSE(r->no_red_names.has_value());
    EXPECT_FALSE(r->daypart.has_value());
}

TEST(PostprocessReq, OptionalFieldsKeepThreeStates) {
    auto absent = read_postprocess_req_seq(J(R"({"segments":[],"minSlot":2,"killTimes":null,"hookAt":null})"));
    auto empty = read_postprocess_req_seq(J(R"({"segments":[],"minSlot":2.0,"killTimes":[],"hookAt":0})"));
    auto full = read_postprocess_req_seq(
        J(R"({"segments":[],"minSlot":2,"killTimes":[1,2.5],"duelFoes":[[12,["a","b"]]],"noRedNames":false})"));
    ASSERT_TRUE(absent && empty && full);
    EXPECT_FALSE(absent->kill_times.has_value());
    EXPECT_FALSE(absent->hook_at.has_value());
    ASSERT_TRUE(empty->kill_times.has_value());
    EXPECT_TRUE(empty->kill_times->empty());
    EXPECT_EQ(empty->hook_at, 0.0);
    EXPECT_EQ(absent->min_slot, empty->min_slot);
    EXPECT_EQ(*full->kill_times, (std::vector<double>{1.0, 2.5}));
    ASSERT_EQ(full->duel_foes->size(), 1u);
    EXPECT_EQ((*full->duel_foes)[0].first, 12.0);
    EXPECT_EQ((*full->duel_foes)[0].second, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full->no_red_names, false);
}

TEST(PostprocessReq, ArrayFormReadsByPosition) {
    auto two = read_postprocess_req_seq(J(R"([[], 1.5])"));
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(two->min_slot, 1.5);
    EXPECT_EQ(two->hole_win, 3.5);

    // 44 elements: the object and array forms read alike.
    Json arr = Json::array();
    arr.push_back(J(R"([{"tStart":1,"tEnd":2,"narration":"x"}])"));
    arr.push_back(1.0);
    arr.push_back(J(R"([{"t":1,"text":"Boss"}])"));
    for (int i = 3; i < 44; ++i) arr.push_back(nullptr);
    arr[4] = Json::array();
    arr[5] = J("[20]");
    arr[6] = J(R"([[3,"kill"]])");
    arr[7] = 2.0;
    arr[8] = 3.5;
    arr[9] = 3.5;
    for (int i : {10, 11, 12, 37, 38, 39, 41, 42, 43}) arr[i] = "";
    arr[3] = Json::array();
    arr[13] = Json::array();
    arr[10] = "game_epic";
    arr[40] = 4.0;
    auto a = read_postprocess_req_seq(arr);
    ASSERT_TRUE(a) << a.error().message;
    auto o = read_postprocess_req_seq(J(
        R"({"segments":[{"tStart":1,"tEnd":2,"narration":"x"}],"minSlot":1,"scenesRaw":[{"t":1,"text":"Boss"}],
            "questDialogTimes":[20],"evIndex":[{"t":3,"label":"kill"}],"style":"game_epic","hookAt":4})"));
    ASSERT_TRUE(o);
    EXPECT_EQ(a->style, o->style);
    EXPECT_EQ(a->hook_at, o->hook_at);
    EXPECT_EQ(a->quest_dialog_times, o->quest_dialog_times);
    ASSERT_EQ(a->ev_index.size(), 1u);
    EXPECT_EQ(a->ev_index[0].label, o->ev_index[0].label);
    EXPECT_EQ(a->ev_index[0].t, 3.0);
    EXPECT_EQ(a->scenes_raw[0].text, o->scenes_raw[0].text);

    arr.push_back(1);
    auto long_one = read_postprocess_req_seq(arr);
    ASSERT_FALSE(long_one);
    EXPECT_EQ(long_one.error().message, "invalid length 45, expected fewer elements in array");
    // a bad element among the first 44 is reported instead of the length
    arr[10] = 3;
    EXPECT_EQ(read_postprocess_req_seq(arr).error().message, "invalid type: integer `3`, expected a string");
}

TEST(DirSeg, ExtraFieldsComeBackInOrderAfterTheNamedKeys) {
    auto s = read_dir_seg(J(R"({"zeta":1,"narration":"a","tEnd":2,"at":1.5,"opener":true,"tStart":1,"c":"x"})"));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(s->keep);
    EXPECT_EQ(write_dir_seg(*s).dump(),
              R"({"tStart":1.0,"tEnd":2.0,"narration":"a","keep":true,"c":"x","at":1.5,"zeta":1,"opener":true})");
    s->set_extra("pre", 3);
    EXPECT_TRUE(s->remove_extra("zeta"));  // the last one takes the removed one's place
    EXPECT_EQ(write_dir_seg(*s).dump(),
              R"({"tStart":1.0,"tEnd":2.0,"narration":"a","keep":true,"c":"x","at":1.5,"pre":3,"opener":true})");
    s->t_end = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(write_dir_seg(*s)["tEnd"].is_null());
}

TEST(SplitPhrases, CutsAfterEachMarkAndKeepsIt) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"没有标点", {"没有标点"}},
        {"先打，再跑。", {"先打，", "再跑。"}},
        {"Go, go! Now?", {"Go,", " go!", " Now?"}},
        {"一；二;三：四", {"一；", "二;", "三：四"}},
        {"。。", {"。", "。"}},
        {"wait...ok", {"wait.", ".", ".", "ok"}},
    };
    for (const auto& c : cases) {
        auto got = split_phrases(c.text);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces) << c.text;
    }
}

TEST(FormatFirstItems, QuotesTheFirstN) {
    EXPECT_EQ(format_first_items({"a", "b", "c"}, 2), (std::vector<std::string>{"「a」", "「b」"}));
    EXPECT_EQ(format_first_items({"a"}, 5), (std::vector<std::string>{"「a」"}));
    EXPECT_TRUE(format_first_items({}, 3).empty());
}


TEST(JsonValueList, KeepsEachValueAndRefusesAnObject) {
    const auto list = read_json_values(Json::parse(R"([1, 2.5, "x", null, {"a": [1]}])"));
    ASSERT_TRUE(list);
    EXPECT_EQ(Json(*list).dump(), R"([1,2.5,"x",null,{"a":[1]}])");
    const auto bad = read_json_values(Json::object());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("expected a sequence"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
