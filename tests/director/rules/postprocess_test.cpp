#include "director/rules/postprocess.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

using test::J;
using test::seg;

std::string spans(const std::vector<DirSeg>& segs) {
    std::string out;
    for (const auto& s : segs) out += fmt::format("[{:g},{:g}{}]", s.t_start, s.t_end, s.narration.empty() ? " _" : "");
    return out;
}

struct HoleCase {
    const char* name;
    std::vector<DirSeg> segs;
    std::vector<double> dialogs;
    double min_slot;
    const char* want_spans;
    std::vector<std::pair<std::size_t, double>> want_fills;
    std::vector<double> want_unsplittable;
};

class HoleSplitting : public ::testing::TestWithParam<HoleCase> {};

TEST_P(HoleSplitting, SplitsOrListsEachHole) {
    const auto& c = GetParam();
    PassState st;
    st.segs = c.segs;
    st.req.quest_dialog_times = c.dialogs;
    st.req.min_slot = c.min_slot;
    auto r = put_back_and_split_holes(st);
    EXPECT_EQ(spans(r.segments), c.want_spans);
    std::vector<std::pair<std::size_t, double>> fills;
    for (const auto& f : r.fills) fills.emplace_back(f.idx, f.t);
    EXPECT_EQ(fills, c.want_fills);
    EXPECT_EQ(r.unsplittable, c.want_unsplittable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HoleSplitting,
    ::testing::Values(
        HoleCase{"covered_at_window_end", {seg(10, 23.5, ""), seg(23.5, 30)}, {20}, 1.5, "[10,23.5 _][23.5,30]", {}, {}},
        HoleCase{"just_past_window", {seg(18, 23.6, ""), seg(23.6, 30)}, {20}, 1.5, "[18,20.8 _][20.8,23.6 _][23.6,30]",
                 {{1, 20}}, {}},
        HoleCase{"muted_start_does_not_cover", {seg(18, 23.5, ""), seg(23.5, 30, "x", false)}, {20}, 1.5,
                 "[18,20.8 _][20.8,23.5 _][23.5,30]", {{1, 20}}, {}},
        HoleCase{"blank_start_does_not_cover", {seg(18, 23.5), seg(23.5, 30, " \u3000")}, {20}, 1.5,
                 "[18,20.8][20.8,23.5 _][23.5,30]", {{1, 20}}, {}},
        HoleCase{"split_in_place", {seg(18, 30)}, {20}, 1.5, "[18,20.8][20.8,30 _]", {{1, 20}}, {}},
        HoleCase{"too_close_to_start", {seg(19.5, 30), seg(20, 40, "")}, {20}, 1.5, "[19.5,30][20,40 _]", {}, {20}},
        HoleCase{"rounds_half_away_from_zero", {seg(0, 60)}, {20.05}, 0.5, "[0,20.9][20.9,60 _]", {{1, 20.05}}, {}},
        HoleCase{"rounds_down", {seg(0, 60)}, {20.04}, 0.5, "[0,20.8][20.8,60 _]", {{1, 20.04}}, {}},
        HoleCase{"end_is_open", {seg(10, 20.8), seg(20.8, 40)}, {20}, 0.5, "[10,20.8][20.8,40]", {}, {}},
        HoleCase{"in_a_gap", {seg(10, 20), seg(21, 40, "")}, {20}, 0.5, "[10,20][21,40 _]", {}, {20}},
        HoleCase{"twice_listed", {seg(10, 40)}, {20, 20}, 0.5, "[10,20.8][20.8,40 _]", {{1, 20}}, {20}},
        HoleCase{"no_segments", {}, {5}, 0.5, "", {}, {5}},
        // an insertion in front of an earlier fill moves that fill's index with its segment
        HoleCase{"unsorted_dialogs", {seg(0, 10), seg(10, 40)}, {20, 2}, 0.5, "[0,2.8][2.8,10 _][10,20.8][20.8,40 _]",
                 {{3, 20}, {1, 2}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HoleSplitting, NanDialogTimeIsUnsplittable) {
    PassState st;
    st.segs = {seg(0, 10)};
    st.req.quest_dialog_times = {std::numeric_limits<double>::quiet_NaN()};
    auto r = put_back_and_split_holes(st);
    ASSERT_EQ(r.unsplittable.size(), 1u);
    EXPECT_TRUE(write_text_rules_result(r)["unsplittable"][0].is_null());
}

TEST(HeldSegments, LeaveThePassUneditedAndReturnByTime) {
    std::vector<DirSeg> segs = {seg(5, 6, "a"), seg(1, 2, "held1"), seg(3, 4, "b"), seg(3, 3.5, "held2")};
    segs[1].set_extra(hold_key(), true);
    segs[3].set_extra(hold_key(), true);
    auto held = take_held_segments(segs);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].former_position, 1u);
    EXPECT_EQ(held[1].former_position, 3u);
    EXPECT_EQ(spans(segs), "[5,6][3,4]");
    restore_held_segments(segs, std::move(held), std::nullopt);
    // each goes before the first segment that starts later, in list order: the list
    // stays as unsorted as it came
    EXPECT_EQ(segs[0].narration, "held1");
    EXPECT_EQ(spans(segs), "[1,2][3,3.5][5,6][3,4]");
}

TEST(HeldSegments, ByPositionModeRestoresFormerPlaces) {
    std::vector<DirSeg> segs = {seg(5, 6, "a"), seg(1, 2, "h"), seg(3, 4, "b")};
    segs[1].set_extra(hold_key(), true);
    segs[2].set_extra(hold_key(), "yes");  // only JSON true holds a segment
    auto held = take_held_segments(segs);
    ASSERT_EQ(held.size(), 1u);
    restore_held_segments(segs, std::move(held), segs.size());
    EXPECT_EQ(segs[1].narration, "h");
}

TEST(DirectorPostprocess, BadPayloadRunsNothing) {
    auto r = director_postprocess(J(R"({"segments":[]})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "director_postprocess: bad payload: missing field `minSlot`");
}

TEST(DirectorPostprocess, ReplyHasFiveKeysAndKeepsExtraFields) {
    Json payload = J(
        R"({"segments":[{"tStart":0,"tEnd":30,"narration":"开场","mood":{"x":1},"keep":true},
                        {"tStart":2,"tEnd":3,"narration":"hook"}],
            "minSlot":1,"questDialogTimes":[10],"title":"T","style":"Game_fun"})");
    payload["segments"][1][std::string(hold_key())] = true;
    auto r = director_postprocess(payload);
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> keys;
    for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"segments", "fills", "unsplittable", "log", "title"}));
    EXPECT_EQ((*r)["segments"][0].dump(), R"({"tStart":0.0,"tEnd":10.8,"narration":"开场","keep":true,"mood":{"x":1}})");
    EXPECT_EQ((*r)["fills"].dump(), R"([{"idx":1,"t":10.0}])");
    // the held segment comes back after every segment starting no later than it
    EXPECT_EQ((*r)["segments"][2]["narration"], "hook");
    EXPECT_EQ((*r)["title"], "T");
}

TEST(DirectorPostprocess, ObjectAndArrayFormsAnswerAlikeAndCallsRunApart) {
    const Json object = J(R"({"segments":[{"tStart":0,"tEnd":30,"narration":"x"}],"minSlot":1,"questDialogTimes":[5]})");
    Json array = Json::array({object["segments"], 1, Json::array(), Json::array(), Json::array(), Json::array({5})});
    auto a = std::async(std::launch::async, [&] { return director_postprocess(object); });
    auto b = std::async(std::launch::async, [&] { return director_postprocess(array); });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->dump(), rb->dump());
    EXPECT_EQ((*ra)["fills"].dump(), R"([{"idx":1,"t":5.0}])");
}

}  // namespace
}  // namespace velkaro::director
