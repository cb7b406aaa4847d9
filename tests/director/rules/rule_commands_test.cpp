#include "director/rules/rule_commands.h"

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

class Unsplit : public ::testing::TestWithParam<Case> {};
TEST_P(Unsplit, JoinsOrFails) { EXPECT_EQ(reply(director_unsplit(J(GetParam().payload))), GetParam().expected); }

constexpr const char* kFour =
    R"([{"tStart":0,"tEnd":5,"narration":"a"},{"tStart":5,"tEnd":9,"narration":"b","keep":false,"k":1},)"
    R"({"tStart":9,"tEnd":12,"narration":"c","z":2},{"tStart":12,"tEnd":20,"narration":"d"}])";

std::string with_idx(const char* idx) { return std::string(R"({"segments":)") + kFour + R"(,"idx":)" + idx + "}"; }

const std::string kJoined2 = with_idx("2");
const std::string kIdx0 = with_idx("0");
const std::string kIdx4 = with_idx("4");
const std::string kIdxFloat = with_idx("2.0");
const std::string kIdxExp = with_idx("2e0");
const std::string kIdxText = with_idx(R"("2")");
const std::string kIdxNeg = with_idx("-1");
const std::string kIdxNull = with_idx("null");
const std::string kNoIdx = std::string(R"({"segments":)") + kFour + "}";

INSTANTIATE_TEST_SUITE_P(
    Table, Unsplit,
    ::testing::Values(
        Case{kJoined2.c_str(),
             R"([{"tStart":0.0,"tEnd":5.0,"narration":"a","keep":true},{"tStart":5.0,"tEnd":12.0,"narration":"b","keep":false,"k":1},)"
             R"({"tStart":12.0,"tEnd":20.0,"narration":"d","keep":true}])"},
        Case{R"({"segments":[{"tStart":0,"tEnd":1},{"tStart":1,"tEnd":3}],"idx":1})",
             R"([{"tStart":0.0,"tEnd":3.0,"narration":"","keep":true}])"},
        Case{R"({"segments":[{"tStart":0,"tEnd":1}],"idx":0})", R"([{"tStart":0.0,"tEnd":1.0,"narration":"","keep":true}])"},
        Case{R"({"segments":[{"tStart":0,"tEnd":1}],"idx":1})", R"([{"tStart":0.0,"tEnd":1.0,"narration":"","keep":true}])"},
        Case{kIdxFloat.c_str(), "director_unsplit: idx"}, Case{kIdxExp.c_str(), "director_unsplit: idx"},
        Case{kIdxText.c_str(), "director_unsplit: idx"}, Case{kIdxNeg.c_str(), "director_unsplit: idx"},
        Case{kIdxNull.c_str(), "director_unsplit: idx"}, Case{kNoIdx.c_str(), "director_unsplit: idx"},
        Case{R"({"idx":1})", "director_unsplit: invalid type: null, expected a sequence"},
        Case{R"({"payload":{"segments":[],"idx":1}})", "director_unsplit: invalid type: null, expected a sequence"},
        Case{R"({"segments":[1],"idx":"x"})", "director_unsplit: invalid type: integer `1`, expected struct DirSeg"}));

TEST(Unsplit, OutOfRangeIndexLeavesThePlan) {
    const Json before = J(reply(director_unsplit(J(kIdx0))));
    EXPECT_EQ(before.size(), 4u);
    EXPECT_EQ(J(reply(director_unsplit(J(kIdx4)))), before);
}

class ReviewReadErrors : public ::testing::TestWithParam<Case> {};
TEST_P(ReviewReadErrors, FailsWithItsText) {
    EXPECT_EQ(reply(director_apply_review(J(GetParam().payload))), std::string("director_apply_review: ") + GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ReviewReadErrors,
    ::testing::Values(Case{R"({"edits":[]})", "missing field `segments`"},
                      Case{R"({"payload":null,"segments":[],"edits":[]})", "invalid type: null, expected struct ApplyReviewReq"},
                      Case{R"([])", "invalid length 0, expected struct ApplyReviewReq with 3 elements"},
                      Case{R"([[],[],1,2])", "invalid length 4, expected fewer elements in array"},
                      Case{R"({"segments":[],"edits":[{"problem":"x"}]})", "missing field `i`"},
                      Case{R"({"segments":[],"edits":[[]]})", "invalid length 0, expected struct ReviewEdit with 3 elements"},
                      Case{R"({"segments":[],"edits":[[1,"a","b",4]]})", "invalid length 4, expected fewer elements in array"},
                      Case{R"({"segments":[],"edits":[{"i":-1}]})", "invalid value: integer `-1`, expected u64"},
                      Case{R"({"segments":[],"edits":[{"i":1.5}]})", "invalid type: floating point `1.5`, expected u64"},
                      Case{R"({"segments":[],"edits":[{"i":1,"text":null}]})", "invalid type: null, expected a string"},
                      Case{R"({"segments":[],"maxEdits":-2})", "invalid value: integer `-2`, expected u64"},
                      Case{R"({"segments":null})", "invalid type: null, expected a sequence"}));

std::vector<DirSeg> plan(const std::vector<std::string>& lines) { return test::spaced_segs(lines, 3, 3); }

struct EditCase {
    const char* name;
    std::vector<ReviewEdit> edits;
    std::vector<std::string> expected;  // narration of every segment afterwards ("-" prefix: dropped)
    std::size_t applied;
};

class ReviewEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(ReviewEdits, AppliesOnlySafeEdits) {
    auto segs = plan({"Opening line here.", "He died to the boss twice.", "We loot the chest now.", "Then we ride north fast.",
                      "Last words of the run."});
    segs[3].set_extra("opener", Json("true"));  // a string is no opener flag
    auto log = apply_review_edits(segs, GetParam().edits, 18);
    std::vector<std::string> got;
    for (const auto& s : segs) got.push_back((s.keep ? "" : "-") + s.narration);
    EXPECT_EQ(got, GetParam().expected) << GetParam().name;
    EXPECT_EQ(log.size(), GetParam().applied) << GetParam().name;
}

const std::vector<std::string> kUnchanged = {"Opening line here.", "He died to the boss twice.", "We loot the chest now.",
                                             "Then we ride north fast.", "Last words of the run."};
std::vector<std::string> changed(std::size_t i, std::string text) {
    auto v = kUnchanged;
    v[i] = std::move(text);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReviewEdits,
    ::testing::Values(
        EditCase{"replace", {{1, "「died to the boss」 wrong", "He beat the boss on the second try."}},
                 changed(1, "He beat the boss on the second try."), 1},
        EditCase{"segment 0 never", {{0, "", "A new opening line."}}, kUnchanged, 0},
        EditCase{"quote found in 0", {{1, "「Opening line」", "A new opening line."}}, kUnchanged, 0},
        EditCase{"quote moves 0 to 1", {{0, "「died to the boss」", "He beat the boss at last."}},
                 changed(1, "He beat the boss at last."), 1},
        EditCase{"index past the end, found at -1", {{5, "「words of the run」", "Final words of this run."}},
                 changed(4, "Final words of this run."), 1},
        EditCase{"i+1 before i-1", {{3, "「the」 x 「loot the chest」「the run」", "We open the big chest."}},
                 changed(4, "We open the big chest."), 1},
        EditCase{"short quote does not steer", {{2, "「OK」", "We take the loot now."}}, changed(2, "We take the loot now."), 1},
        EditCase{"letter case matters", {{3, "「LOOT THE CHEST」", "We ride north, quickly."}},
                 changed(3, "We ride north, quickly."), 1},
        EditCase{"second edit of a segment", {{2, "", "We grab the loot now."}, {2, "", "We take the loot now."}},
                 changed(2, "We grab the loot now."), 1},
        EditCase{"white space only change", {{2, "", "  We loot the chest now.  "}}, kUnchanged, 0},
        EditCase{"too short", {{1, "", "Boss."}}, kUnchanged, 0},
        EditCase{"too long", {{2, "", "We loot the chest now and then talk about the whole dungeon run."}}, kUnchanged, 0},
        EditCase{"duplicate of another kept line", {{2, "", "Last words, of the run!"}}, kUnchanged, 0},
        EditCase{"drop needs a reason", {{2, "   ", ""}}, kUnchanged, 0},
        EditCase{"drop", {{2, "no chest", ""}}, changed(2, "-We loot the chest now."), 1}));

TEST(ReviewEdits, FlagsOpenersLimitsAndLogs) {
    auto segs = plan({"a", "He died to the boss twice", "b c d", "e f g"});
    segs[2].set_extra(hold_key(), Json(true));
    segs[3].set_extra("opener", Json(true));
    std::vector<ReviewEdit> edits{{2, "", "x y z w"}, {3, "", "x y z w v"}, {2, "「e f g」", "x y z"},
                                  {1, "「died to the boss」 contradicts the log", "He beat the boss on the second try"}};
    auto log = apply_review_edits(segs, edits, 18);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "#1「He died to the」→「He beat the bo」(「died to the boss」 contradicts the log)");

    auto many = plan({"zero line", "one line one", "two line two", "three line three"});
    std::vector<ReviewEdit> drops{{0, "x", ""}, {1, "a", ""}, {2, "b", ""}, {3, "c", ""}};
    EXPECT_EQ(apply_review_edits(many, drops, 1).size(), 1u);  // passed-over edits do not count
    EXPECT_FALSE(many[1].keep);
    EXPECT_TRUE(many[2].keep);
    auto dropped = apply_review_edits(many, {{1, "again", ""}, {2, "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三", ""}}, 18);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], "#2「two line two」删(一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十)");
}

TEST(ReviewEdits, IndicesAtTheTopOfTheRangeDoNotWrap) {
    auto segs = plan({"zero line", "one line one", "two line two"});
    const std::uint64_t top = UINT64_MAX;
    // wrapped, top + 2 would be segment 1 and top - 1 + 2 segment 0
    EXPECT_TRUE(apply_review_edits(segs, {{top, "「one line one」", "one new line"}, {top - 1, "「one line one」", "one new line"}}, 18).empty());
    EXPECT_EQ(segs[1].narration, "one line one");
}

TEST(ReviewCommand, ReplyMembersInOrderAndDefaultLimit) {
    std::string segs = "[";
    for (int i = 0; i < 25; ++i) segs += std::string(i ? "," : "") + R"({"tStart":)" + std::to_string(i) + R"(,"tEnd":)" +
                                         std::to_string(i + 1) + R"(,"narration":"line number )" + std::to_string(i) + R"("})";
    segs += "]";
    std::string edits = "[";
    for (int i = 1; i < 25; ++i) edits += std::string(i > 1 ? "," : "") + "[" + std::to_string(i) + R"(,"bad"])";
    edits += "]";
    const Json r = J(reply(director_apply_review(J(R"({"payload":{"segments":)" + segs + R"(,"edits":)" + edits + "}}"))));
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r.begin().key(), "segments");
    EXPECT_EQ(r["applied"], 18);
    EXPECT_EQ(r["log"].size(), 18u);
    const Json none = J(reply(director_apply_review(J(R"({"segments":[{"tStart":0,"tEnd":1,"narration":"x"}]})"))));
    EXPECT_EQ(none.dump(), R"({"segments":[{"tStart":0.0,"tEnd":1.0,"narration":"x","keep":true}],"applied":0,"log":[]})");
}

}  // namespace
}  // namespace velkaro::director
