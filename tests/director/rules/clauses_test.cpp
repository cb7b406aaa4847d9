#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/building_blocks.h"
#include "director/rules/text_forms.h"
#include "director/rules/utf8_step.h"
#include <cmath>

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
                      DropCase{"dangling_goes_too", "甲，但是，丙。丁。", {false, false, true, false}, "丁。"},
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

#include "director/rules/clauses.h"
#include "director/rules/evidence_shift.h"
#include "director/rules/scene_evidence.h"
#include "util/regex.h"

namespace velkaro::director {
namespace {

using Views = std::vector<std::string_view>;

TEST(SplitClauses, EdgeCases) {
    EXPECT_EQ(split_clauses("你好，世界。再见"), (Views{"你好，", "世界。", "再见"}));
    EXPECT_EQ(split_clauses("Wait—no. Go"), (Views{"Wait—", "no.", " Go"}));
    EXPECT_EQ(split_clauses("Yes。——then"), (Views{"Yes。——", "then"}));
    EXPECT_EQ(split_clauses("a!!b"), (Views{"a!", "!", "b"}));
    EXPECT_EQ(split_clauses("3.5…好"), (Views{"3.", "5…好"}));
    // Broken bytes read as themselves, one at a time: a cut-off mark is no mark, and a
    // whole mark after broken bytes still cuts.
    EXPECT_EQ(split_clauses("a\xE3\x80" "b\xE3\x80\x82" "c"), (Views{"a\xE3\x80" "b\xE3\x80\x82", "c"}));
    EXPECT_EQ(split_clauses("x\xEF\xBC"), (Views{"x\xEF\xBC"}));
    EXPECT_EQ(split_clauses("\x80\xEF\xBC\x8Cy\xE2\x80\x94\xE2\x80\x94z"),
              (Views{"\x80\xEF\xBC\x8C", "y\xE2\x80\x94\xE2\x80\x94", "z"}));
}

TEST(DropFlaggedClauses, DanglingRemnantAndOpenLastSentence) {
    EXPECT_EQ(drop_flagged_clauses({"A，", "B，", "C。", "D。"}, {false, true, false, false}), (Views{"A，", "D。"}));
    EXPECT_EQ(drop_flagged_clauses({"打完了所以，", "B，", "C。", "D。"}, {false, true, false, false}), (Views{"D。"}));
    // No closing mark: everything from the flagged clause to the end goes, and the remnant
    // is tested too.
    EXPECT_EQ(drop_flagged_clauses({"D。", "然后，", "X，", "Y"}, {false, false, true, false}), (Views{"D。"}));
    EXPECT_EQ(drop_flagged_clauses({"D。", "好，", "X，", "Y"}, {false, false, true, false}), (Views{"D。", "好，"}));
    // Pairs only as far as the shorter list.
    EXPECT_EQ(drop_flagged_clauses({"A。", "B。"}, {false}), (Views{"A。"}));
    EXPECT_EQ(keep_unflagged_clauses({"A，", "B，", "C。"}, {false, true, false}), (Views{"A，", "C。"}));
}

TEST(Trims, ExactSets) {
    EXPECT_EQ(trim_end_punct("好。 "), "好。 ");
    EXPECT_EQ(trim_end_punct("好。"), "好");
    EXPECT_EQ(trim_trailing_punctuation("over… —"), "over");
    EXPECT_EQ(trim_trailing_punctuation("结束。"), "结束。");
    EXPECT_EQ(strip_trailing_clause_punct("对吗？！—"), "对吗");
    EXPECT_EQ(trim_end_punct("对吗？！—"), "对吗？！—");
    EXPECT_EQ(trim_clause_marks("…，好的。 "), "好的");
    EXPECT_EQ(trim_start_punct("，, then"), " then");
    EXPECT_EQ(trim_end_clause_marks("好…· "), "好");
    EXPECT_TRUE(ends_sentence("好。"));
    EXPECT_FALSE(ends_sentence("好。 "));
    EXPECT_FALSE(ends_sentence(""));
    EXPECT_TRUE(closes_sentence("好。\u3000"));
    EXPECT_FALSE(closes_sentence("  "));
    EXPECT_EQ(split_sentences("一。二；三"), (Views{"一。", "二；", "三"}));
    EXPECT_EQ(split_sentences("Hi!!"), (Views{"Hi!", "!"}));
    std::vector<std::string> out;
    collect_trimmed_clauses_except({"好。 ", "甲，", "乙。"}, 0, 3, {1}, out);
    EXPECT_EQ(out, (std::vector<std::string>{"好。", "乙"}));
}

// Blank: every character white, a broken byte standing for its own value (so a stray 0x85
// or 0xA0 is white, a stray ideograph lead byte is not).
TEST(UnicodeBlank, OpeningCharactersOfEveryKind) {
    const struct {
        std::string_view text;
        bool blank;
    } cases[] = {{"", true},           {" \t\n\r\v\f", true}, {"\u3000\u00A0\u2028 ", true}, {"\x85", true},
                 {"\xA0 ", true},       {" 好", false},           {"好", false},                  {"\xE4", false},
                 {"\xE4 ", false},      {"\xE9\x80", false},     {"!", false},                   {"~ ", false},
                 {"\x1F", false},       {"\u4E00", false},        {"\u9FFF", false},              {"\u2000\u205F", true},
                 {"\u3000好", false},    {"\x7F", false},          {"\xEA\xB0\x80", false}};
    for (const auto& c : cases) EXPECT_EQ(is_unicode_blank(c.text), c.blank) << c.text;
}

TEST(ClausePatterns, OpenClauseContinues) {
    auto a = Regex::compile("^必须");
    auto b = Regex::compile("^如果");
    auto c = Regex::compile("^就");
    ASSERT_TRUE(a && b && c);
    const Views clauses = {"如果输了，", "…就重来。", "如果赢了。", "就走"};
    EXPECT_TRUE(clause_matches_patterns(clauses, *a, *b, *c, 0));
    EXPECT_FALSE(clause_matches_patterns(clauses, *a, *b, *c, 2));  // closes its sentence
    EXPECT_FALSE(open_clause_continues_with(clauses, *c, 3));      // the last clause
    EXPECT_TRUE(clause_matches_patterns({"，必须走"}, *a, *b, *c, 0));
}

TEST(DanglingAfterComma, NineLetterLimit) {
    EXPECT_FALSE(is_dangling_after_comma({"甲，"}, 0, "abc"));
    EXPECT_TRUE(is_dangling_after_comma({"甲，", "乙"}, 1, "abcdefgh"));
    EXPECT_FALSE(is_dangling_after_comma({"甲，", "乙"}, 1, "abcdefghi"));
    EXPECT_FALSE(is_dangling_after_comma({"甲。", "乙"}, 1, "ab"));
}

TEST(NoteExcerpt, SingleSpacesFirst18Chars) {
    EXPECT_EQ(note_excerpt("a\n b  c"), "a b c");
    EXPECT_EQ(note_excerpt("一二三四五六七八九十一二三四五六七八九十一二"), "一二三四五六七八九十一二三四五六七八");
}

TEST(ClauseRuleB, CutOffWindowAndNotes) {
    std::vector<DirSeg> segs = {new_dir_seg(10, 12, "我们冲上去了，击败了首领。"),
                                new_dir_seg(50, 55, "击败了首领！"),
                                new_dir_seg(90, 95, "首领战马上开始。"),
                                new_dir_seg(100, 105, "击败了首领。"),
                                new_dir_seg(12.34, 22, "首领战一路推进到高地。")};
    const auto notes = apply_clause_rule_b(segs, 100, false);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], "「我们冲上去了，击败了首领。」@10.0s");
    EXPECT_EQ(segs[0].narration, "我们冲上去了。");
    EXPECT_FALSE(segs[1].keep);                  // nothing left
    EXPECT_EQ(segs[1].narration, "击败了首领！");  // the narration stays as it was
    EXPECT_FALSE(segs[2].keep);                  // near the cut-off the second list flags too
    EXPECT_EQ(notes[2], "「首领战马上开始。」@90.0s");
    EXPECT_EQ(segs[3].narration, "击败了首领。");  // at the cut-off: untouched
    EXPECT_TRUE(segs[4].keep);                   // far from the cut-off: the second list is no matter
    // In the post-processing pass nothing is near.
    std::vector<DirSeg> post = {new_dir_seg(90, 95, "首领战马上开始。")};
    EXPECT_TRUE(apply_clause_rule_b(post, 100, true).empty());
    // The key word exempts its clause.
    std::vector<DirSeg> kw = {new_dir_seg(10, 12, "击败了首领。")};
    kw[0].set_extra("keyWord", Json("首领"));
    EXPECT_TRUE(apply_clause_rule_b(kw, 100, false).empty());
}

DirSeg held(double t, bool hold) {
    DirSeg s = new_dir_seg(t, t + 1, "x");
    if (hold) s.set_extra(hold_key(), Json(true));
    return s;
}

TEST(HeldSegments, ByPositionOrByTime) {
    std::vector<DirSeg> segs = {held(0, false), held(1, true), held(2, false), held(3, true), held(4, false)};
    segs.push_back(new_dir_seg(5, 6, "x"));
    segs.back().set_extra(hold_key(), Json("true"));  // a string does not hold
    auto h = take_held_segments(segs);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].former_position, 1u);
    EXPECT_EQ(h[1].former_position, 3u);
    ASSERT_EQ(segs.size(), 4u);
    auto by_pos = segs;
    restore_held_segments(by_pos, h, 4);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(by_pos[i].t_start, static_cast<double>(i));
    segs.erase(segs.begin() + 1);  // the pass removed t=2
    restore_held_segments(segs, h, 4);
    std::vector<double> starts;
    for (auto& s : segs) starts.push_back(s.t_start);
    EXPECT_EQ(starts, (std::vector<double>{0, 1, 3, 4, 5}));
    std::vector<DirSeg> empty;
    restore_held_segments(empty, {{7, held(9, true)}}, 0);  // beyond the length: at the end
    EXPECT_EQ(empty.size(), 1u);
}

TEST(Bookkeeping, IndicesTextsAndEmptyStrings) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "a"), new_dir_seg(1, 2, "  "), new_dir_seg(2, 3, "b")};
    segs[2].keep = false;
    EXPECT_EQ(kept_segment_indices(segs, 0, 3), (std::vector<std::size_t>{0}));
    EXPECT_EQ(snapshot_narrations(segs), (std::vector<std::string>{"a", "  ", "b"}));
    const std::vector<VisibleScene> scenes = {{std::nan(""), "A"}, {1, std::nullopt}, {2, ""}, {3, "  "}, {4, "\u0130\u212A"}};
    const auto low = lowercased_scene_texts(scenes);
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[0].text, "  ");
    EXPECT_EQ(low[1].text, "i\u0307k");
    EXPECT_EQ(collect_present_texts(scenes).size(), 4u);
    std::vector<std::string> texts = {"", "x", ""};
    drop_empty_strings(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace velkaro::director
