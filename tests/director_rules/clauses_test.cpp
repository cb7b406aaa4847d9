#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director_rules/building_blocks.h"

namespace velkaro::director {
namespace {

TEST(SplitClauses, CutsAfterMarksAndDashRuns) {
    EXPECT_EQ(split_clauses("先冲，再打。然后——跑!rest"),
              (std::vector<std::string_view>{"先冲，", "再打。", "然后——", "跑!", "rest"}));
    EXPECT_TRUE(split_clauses("").empty());
}

struct DropCase {
    const char* name;
    std::string text;
    std::vector<bool> flags;
    std::string want;
};

class DropAndRejoin : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropAndRejoin, FlaggedClauseTakesTheRestOfItsSentence) {
    const auto& c = GetParam();
    EXPECT_EQ(rejoin_clauses(drop_flagged_clauses(split_clauses(c.text), c.flags)), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DropAndRejoin,
    ::testing::Values(DropCase{"rest_of_sentence", "甲，乙，丙。丁。", {false, true, false, false}, "甲，丁。"},
                      DropCase{"connective_goes_too", "甲，但是，丙。丁。", {false, false, true, false}, "丁。"},
                      DropCase{"english_full_stop", "We push, they fall", {false, true}, "We push."},
                      DropCase{"nothing_flagged", "We push; they fall!", {false, false}, "We push; they fall!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NarrationStillMeaningful, LettersFillersExclamationAndKeyWord) {
    DirSeg s = new_dir_seg(0, 1, "");
    EXPECT_TRUE(narration_still_meaningful(s, "Thrall wins big."));
    EXPECT_FALSE(narration_still_meaningful(s, "嗯，就这样吧"));
    EXPECT_TRUE(narration_still_meaningful(s, "就这样吧"));
    EXPECT_FALSE(narration_still_meaningful(s, "赢"));
    EXPECT_TRUE(narration_still_meaningful(s, "赢了！"));
    EXPECT_FALSE(narration_still_meaningful(s, "赢了。"));
    s.set_extra("keyWord", Json("赢了"));
    EXPECT_TRUE(narration_still_meaningful(s, "赢了。"));
}

}  // namespace
}  // namespace velkaro::director

namespace velkaro::director {
namespace {

TEST(RejoinClauses, EndMarksOfTheScript) {
    EXPECT_EQ(rejoin_clauses({"我们赢了，"}), "我们赢了。");
    EXPECT_EQ(rejoin_clauses({"we won,"}), "we won.");
    EXPECT_EQ(rejoin_clauses({"Done!"}), "Done!");
    EXPECT_EQ(rejoin_clauses({"ok, ,"}), "ok, .");
    EXPECT_EQ(rejoin_clauses({"Latin ", "カ"}), "Latin カ。");
    EXPECT_EQ(rejoin_clauses({}), "");
}

TEST(NarrationStillMeaningful, EmptyKeyWordIsInEveryText) {
    DirSeg s = new_dir_seg(0, 1, "");
    s.set_extra("keyWord", Json(""));
    EXPECT_TRUE(narration_still_meaningful(s, "Run"));
    s.set_extra("keyWord", Json(3));
    EXPECT_FALSE(narration_still_meaningful(s, "Run"));
}

}  // namespace
}  // namespace velkaro::director
