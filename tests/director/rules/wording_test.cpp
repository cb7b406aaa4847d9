#include "director/rules/wording.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/word_set.h"
#include "util/regex.h"

namespace velkaro::director {
namespace {

TEST(TimeFrame, MarkersAfterTheWord) {
    EXPECT_EQ(flag_mentions_missing_time_frame({"开团的时候小心，", "开团之前喝药。", "开团后冲。", "马上开团", "每次开团都输。", "没事。"}),
              (std::vector<bool>{false, false, true, true, false, false}));
    EXPECT_EQ(flag_mentions_missing_time_frame({"After THE PULL we ran"}), (std::vector<bool>{true}));
}

TEST(SecondPerson, GuardsAndClassWords) {
    auto re = Regex::compile("快点|赶紧");
    ASSERT_TRUE(re);
    EXPECT_EQ(flag_second_person_clauses({"赶紧跑", "赶紧你先跑", "变熊赶紧跑", "赶紧跑变熊", "告诉他赶紧", "你们赶紧", "没有"},
                                         *re, druid_class_words()),
              (std::vector<bool>{true, false, false, true, false, false, false}));
}

TEST(OverUsed, PhrasesAndTerms) {
    EXPECT_EQ(flag_repeated_clauses({"Over  there!"}, true, {"over there"}), (std::vector<bool>{true}));
    EXPECT_EQ(flag_repeated_clauses({"Over  there!"}, false, {"over there"}), (std::vector<bool>{false}));
    EXPECT_EQ(flag_repeated_clauses({"Over  there!"}, false, {"Overthere"}), (std::vector<bool>{true}));
    EXPECT_EQ(flag_clauses_listed_lower({"Let's GO now", "going", "go-go time", "gogo"}, {"go", "go-go"}),
              (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(flag_clauses_listed_lower({"Let's GO now"}, {"Go"}), (std::vector<bool>{false}));
}

TEST(ReferenceText, FirstUseSurvivesLaterIsFlagged) {
    ShingleSet reference;
    insert_char_windows(U"天下武功唯快不破", 6, reference);
    ShingleSet used;
    const std::vector<std::string_view> first = {"真是天下武功唯快不破"};
    EXPECT_EQ(flag_clauses_reusing_reference_text(first, 6, reference, used), (std::vector<bool>{false}));
    ShingleSet windows;
    insert_char_windows(U"真是天下武功唯快不破", 6, windows);
    record_reused_reference_windows(std::move(windows), reference, used);
    EXPECT_EQ(flag_clauses_reusing_reference_text({"又是天下武功唯快", "武功唯快不"}, 6, reference, used),
              (std::vector<bool>{true, false}));
}

TEST(RewriteAndPairs, Table) {
    auto re = Regex::compile("大家|各位");
    ASSERT_TRUE(re);
    EXPECT_EQ(rewrite_clauses_by_pattern({"大家看这里，", "随便。"}, *re), (std::vector<std::string>{"我看这里，", "随便。"}));
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "a  b"), new_dir_seg(1, 2, "second line")};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(7, {0, 1});
    const auto out = format_collapsed_narrations(pairs, segs, 6);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], "#1「second line」≈#0");
    EXPECT_EQ(format_collapsed_narrations_b({{1, 0}}, segs, 6)[0], "#0「a b」⊂#1");
}


// Only a 你 right after the words addresses someone named in the clause; a space between
// them makes the words an order to the viewer again.
TEST(SecondPerson, NiOnlyRightAfterTheMatch) {
    auto re = Regex::compile("赶紧");
    ASSERT_TRUE(re);
    EXPECT_EQ(flag_second_person_clauses({"赶紧你先跑", "赶紧 你先跑", "赶紧　你先跑", "赶紧跑"}, *re, {}),
              (std::vector<bool>{false, true, true, true}));
}

}  // namespace
}  // namespace velkaro::director
