#include "director_rules/wording.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director_rules/word_set.h"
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

TEST(BodyClauseDrop, PiecesMarksAndDrops) {
    const BodyClauseRule gg = [](std::string_view c, std::optional<std::string_view>) { return c == "gg"; };
    struct Row {
        std::string in, out;
        bool keep;
    };
    const std::vector<Row> rows = {{"打得好，gg。下一把", "打得好，下一把", true}, {"打得好，gg。", "打得好。", true},
                                   {"打得好，gg", "打得好。", true},           {"打得好 gg", "打得好 gg", true},
                                   {"gg！", "gg！", false},                     {"……gg", "……gg", false}};
    std::vector<DirSeg> segs;
    for (const auto& r : rows) segs.push_back(new_dir_seg(0, 1, r.in));
    segs.push_back(new_dir_seg(0, 1, "gg"));
    segs.back().keep = false;
    segs.push_back(new_dir_seg(0, 1, "gg"));
    segs.back().set_extra("opener", Json(true));
    const auto result = drop_flagged_body_clauses(segs, gg);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(segs[i].narration, rows[i].out) << i;
        EXPECT_EQ(segs[i].keep, rows[i].keep) << i;
    }
    EXPECT_EQ(result.dropped, 2u);
    EXPECT_EQ(result.excerpts, (std::vector<std::string>{"打得好，gg。下一把", "打得好，gg。", "打得好，gg", "gg！", "……gg"}));
    EXPECT_EQ(segs[7].narration, "gg");
    // The rule sees the previous clause of the same sentence only.
    std::vector<std::string> seen;
    std::vector<DirSeg> ctx = {new_dir_seg(0, 1, "如果你来，那就打。好")};
    drop_flagged_body_clauses(ctx, [&](std::string_view c, std::optional<std::string_view> p) {
        seen.push_back(std::string(c) + "|" + std::string(p.value_or("-")));
        return false;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"如果你来|-", "那就打|如果你来", "好|-"}));
}

TEST(BodyClauseDrop, NeededWordsAndSharedPieces) {
    const WordSet needs(std::vector<std::string_view>{"必", "W"});
    std::vector<std::string> seen;
    const BodyClauseRule rule = [&](std::string_view c, std::optional<std::string_view> p) {
        seen.push_back(std::string(c) + "|" + std::string(p.value_or("-")));
        return c.find("必") != std::string_view::npos && !(p && p->starts_with("如果"));
    };
    struct Row {
        std::string in, out;
        std::vector<std::string> seen;  // the pieces the rule is asked about, with their context
    };
    const std::vector<Row> rows = {
        // a piece without a needed word is not asked, but is still the next piece's context
        {"如果 A 来，必胜。好", "如果 A 来，必胜。好", {"必胜|如果 a 来"}},
        {"我们，必胜！再来", "我们，再来", {"必胜|我们"}},
        // normalized: marks go, case is lowered; the raw piece held the needed "W"
        {"Win 必赢，好", "好", {"win 必赢|-"}},
        {"没有，什么", "没有，什么", {}},
    };
    for (const auto& r : rows) {
        std::vector<DirSeg> segs = {new_dir_seg(0, 1, r.in)};
        seen.clear();
        drop_flagged_body_clauses(segs, rule, nullptr, &needs);
        EXPECT_EQ(segs[0].narration, r.out) << r.in;
        EXPECT_EQ(seen, r.seen) << r.in;
    }
    // The pieces kept for the next rule belong to the narration they were cut from: one
    // changed in between, even to the same length, is cut and normalized anew.
    BodyPieceMemo memo;
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "好的，必胜"), new_dir_seg(0, 1, "必胜，好的")};
    const BodyClauseRule none = [](std::string_view, std::optional<std::string_view>) { return false; };
    drop_flagged_body_clauses(segs, none, &memo, &needs);
    segs[0].narration = "必胜，好的";
    segs[1].narration = "好的，必输";
    seen.clear();
    const auto result = drop_flagged_body_clauses(segs, rule, &memo, &needs);
    EXPECT_EQ(segs[0].narration, "好的");
    EXPECT_EQ(segs[1].narration, "好的。");
    EXPECT_EQ(seen, (std::vector<std::string>{"必胜|-", "必输|好的"}));
    EXPECT_EQ(result.excerpts, (std::vector<std::string>{"必胜，好的", "好的，必输"}));
}

}  // namespace
}  // namespace velkaro::director

namespace velkaro::director {
namespace {

TEST(SecondPerson, WhiteSpaceBeforeNi) {
    auto re = Regex::compile("赶紧");
    ASSERT_TRUE(re);
    EXPECT_EQ(flag_second_person_clauses({"赶紧 你先跑"}, *re, {}), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace velkaro::director
