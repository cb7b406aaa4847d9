#include "director/rules/repeat_rules.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"

namespace velkaro::director {
namespace {

std::vector<DirSeg> plan(const std::vector<std::string>& narrations, double step = 10) {
    return test::spaced_segs(narrations, step, 5);
}

TEST(RepeatedPhrase, ThirdSegmentLosesTheClause) {
    auto segs = plan({"这波操作真的太秀了。", "队友说这波操作真的太秀了！", "开局还行，这波操作真的太秀了。后面稳住了局面。",
                      "这波操作真的太秀了，这波操作真的太秀了。"});
    const auto notes = apply_repeated_phrase_rule(segs);
    EXPECT_EQ(test::narrations(segs),
              (std::vector<std::string>{"这波操作真的太秀了。", "队友说这波操作真的太秀了！", "开局还行，后面稳住了局面。",
                                        "这波操作真的太秀了，这波操作真的太秀了。"}));
    EXPECT_FALSE(segs[3].keep);
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].substr(0, 6), notes[1].substr(0, 6));  // trimmed and dropped notes differ
}

TEST(RepeatedPhrase, OneSegmentKeyWordLatinAndMuted) {
    auto once = plan({"一模一样的话一模一样的话一模一样的话。"});
    EXPECT_TRUE(apply_repeated_phrase_rule(once).empty());
    EXPECT_TRUE(collect_phrase_windows("three words only", 6).empty());
    EXPECT_EQ(collect_phrase_windows("Let's GO now, team!", 6), collect_phrase_windows("let's go now team", 6));
    EXPECT_EQ(collect_phrase_windows("Let's GO now, team!", 6), (ShingleSet{" let's go now team "}));
    auto segs = plan({"Let's go now team.", "let's GO now, team!", "  ", "Well let's go now team.", "OK let's go now team."});
    segs[2].keep = false;
    segs[3].set_extra("keyWord", Json("Well"));
    const auto notes = apply_repeated_phrase_rule(segs);
    EXPECT_EQ(segs[3].narration, "Well let's go now team.");  // the key word spares the clause
    EXPECT_FALSE(segs[4].keep);                                // running counts still grew at 3
    EXPECT_EQ(notes.size(), 1u);
}

TEST(CrossSegmentRepeat, LongShortAndMoments) {
    const double inf = std::numeric_limits<double>::infinity();
    // Nine units said word for word minutes apart: removed.
    auto far = plan({"we pushed the gate and broke into the keep.", "Then we pushed the gate and broke into the keep. Go on."},
                    300);
    far[0].at = 1;
    far[1].at = 301;
    apply_cross_segment_repeat_rule(far, inf);
    EXPECT_EQ(far[1].narration, "Go on.");
    // Six units: removed only when a moment is missing or the moments are close.
    for (double at : {2.0, 4.0, 20.0}) {
        auto segs = plan({"我们冲进了城门。", "我们冲进了城门。接着推高地吧。"});
        segs[0].at = 1;
        segs[1].at = at;
        apply_cross_segment_repeat_rule(segs, inf);
        EXPECT_EQ(segs[1].narration == "接着推高地吧。", at <= 4.0) << at;
    }
    // Four units never repeat.
    auto short_one = plan({"冲进城门。", "冲进城门。接着推。"});
    apply_cross_segment_repeat_rule(short_one, inf);
    EXPECT_EQ(short_one[1].narration, "冲进城门。接着推。");
}

TEST(CrossSegmentRepeat, LookBackLimit) {
    for (double gap : {120.0, 121.0}) {
        std::vector<DirSeg> segs = {new_dir_seg(0, 5, "we pushed the gate and broke into the keep."),
                                    new_dir_seg(gap, gap + 5, "we pushed the gate and broke into the keep. Next.")};
        apply_cross_segment_repeat_rule(segs, 120);
        EXPECT_EQ(segs[1].narration == "Next.", gap == 120.0) << gap;
    }
    EXPECT_EQ(repeat_rules_lookback("game_epic"), 120.0);
    EXPECT_EQ(repeat_rules_lookback("game_musing"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(repeat_rules_lookback("tutorial"), std::nullopt);
}

TEST(CrossSegmentRepeat, CutAloneOrWithTheSentence) {
    const double inf = std::numeric_limits<double>::infinity();
    auto segs = plan({"我们冲进了城门。", "开局很顺，冲进了城门，一路推到了高地。", "开局很顺，我们冲进了城门。最后赢了。",
                      "开局很顺，我们冲进了城门，然后一路推到了高地。最后赢了。", "我们冲进了城门，一路推到了高地顶上。"});
    const auto notes = apply_cross_segment_repeat_rule(segs, inf);
    EXPECT_EQ(segs[1].narration, "开局很顺，一路推到了高地。");  // cut alone
    EXPECT_EQ(segs[2].narration, "开局很顺，最后赢了。");        // closes its sentence: dropped the usual way
    EXPECT_EQ(segs[3].narration, "开局很顺，最后赢了。");        // an opener follows: the sentence rest goes
    EXPECT_FALSE(segs[4].keep);                                  // the first clause takes its sentence along
    EXPECT_EQ(notes.size(), 4u);
    // Containment both ways, and what survives is remembered.
    auto both = plan({"城门口我们冲进了城门守住", "我们冲进了城门。", "大家一起守住了这座城门啊。", "守住了这座城门。"});
    apply_cross_segment_repeat_rule(both, inf);
    EXPECT_FALSE(both[1].keep);
    EXPECT_FALSE(both[3].keep);
}

TEST(CrossSegmentRepeat, KeyWordIsNeverARepeatButIsRemembered) {
    auto segs = plan({"我们冲进了城门。", "我们冲进了城门。", "我们冲进了城门。"});
    segs[1].set_extra("keyWord", Json("城门"));
    apply_cross_segment_repeat_rule(segs, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(segs[1].keep);
    EXPECT_FALSE(segs[2].keep);
}

}  // namespace
}  // namespace velkaro::director
