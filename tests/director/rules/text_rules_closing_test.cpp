// The closing rules of the text-rules pass: musing fragment repair and keyWord clean-up.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"
#include "director/rules/text_rules.h"

namespace velkaro::director {
namespace {

using test::seg;

struct Ran {
    std::vector<DirSeg> segs;
    std::vector<std::string> log;
};

Ran run(std::vector<DirSeg> segs, std::string_view style = "game_musing") {
    Ran r{std::move(segs), {}};
    run_text_rules(r.segs, style, "zh", "", "", "", TextRulesEvidence{}, r.log);
    return r;
}

const char* kGone = "这一段已经被删掉了，原来讲的是别的事情。";

struct TailCase {
    const char* name;
    double gap;          // tStart of the fragment minus tEnd of the one before
    bool prev_dropped;
    bool dropped;
};
class TextRulesShortTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(TextRulesShortTail, DroppedOnlyRightAfterADroppedSegment) {
    const double start = 10 + GetParam().gap;
    auto r = run({seg(0, 10, kGone, !GetParam().prev_dropped), seg(start, start + 2, "就这样")});
    EXPECT_EQ(r.segs[1].keep, !GetParam().dropped);
    EXPECT_EQ(r.segs[1].narration, "就这样");
    EXPECT_EQ(r.log.size(), GetParam().dropped ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TextRulesShortTail,
                         ::testing::Values(TailCase{"close", 0.8, true, true}, TailCase{"overlapping", -0.5, true, true},
                                           TailCase{"too_far", 1.5, true, false},
                                           TailCase{"previous_kept", 0.8, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextRulesFragments, FirstSegmentAndOtherStylesAreLeftAlone) {
    EXPECT_TRUE(run({seg(0, 2, "就这样")}).segs[0].keep);
    auto other = run({seg(0, 10, kGone, false), seg(10.5, 12, "就这样")}, "game");
    EXPECT_TRUE(other.segs[1].keep);
}

TEST(TextRulesFragments, ATailWithAMomentIsNotAShortTail) {
    DirSeg tail = seg(10.5, 12, "就这样");
    tail.at = 11;
    EXPECT_TRUE(run({seg(0, 10, kGone, false), tail}).segs[1].keep);
}

TEST(TextRulesFragments, ShortTailsInARowAllGo) {
    auto r = run({seg(0, 10, kGone, false), seg(10.5, 11, "就这样"), seg(11.5, 12, "嗯嗯"), seg(12.5, 13, "走吧")});
    EXPECT_FALSE(r.segs[1].keep);
    EXPECT_FALSE(r.segs[2].keep);
    EXPECT_FALSE(r.segs[3].keep);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("3"), std::string::npos);
}

TEST(TextRulesFragments, LeadingConnectiveIsCut) {
    auto cut = run({seg(0, 10, kGone, false), seg(10.5, 13, "所以，我们换了一条更远的路线继续走。")});
    EXPECT_TRUE(cut.segs[1].keep);
    EXPECT_EQ(cut.segs[1].narration, "我们换了一条更远的路线继续走。");
    // fewer than four letters after the connective: the segment goes as it was
    auto too_little = run({seg(0, 10, kGone, false), seg(10.5, 13, "所以，走吧！")});
    EXPECT_FALSE(too_little.segs[1].keep);
    EXPECT_EQ(too_little.segs[1].narration, "所以，走吧！");
}

TEST(TextRulesFragments, ExemptPrefixWinsOverAConnective) {
    auto r = run({seg(0, 10, kGone, false), seg(10.5, 13, "说起来所以我们换了路线继续走。")});
    EXPECT_TRUE(r.segs[1].keep);
    EXPECT_EQ(r.segs[1].narration, "说起来所以我们换了路线继续走。");
}

// The key goes as every extra field is removed: the last one takes its place.
TEST(TextRulesKeyWord, UnsaidKeyWordGoesWithItsMomentAndTheLastKeyTakesItsPlace) {
    DirSeg a = seg(0, 2, "frostbolt hits hard");
    a.set_extra("x", Json(1));
    a.set_extra("keyWord", Json("Frostbolt"));
    a.set_extra("y", Json(2));
    a.set_extra("z", Json(3));
    a.at = 1;
    DirSeg dropped = seg(3, 4, "冰箭", false);
    dropped.set_extra("keyWord", Json("火球"));
    dropped.at = 3.5;
    DirSeg number = seg(5, 6, "冰箭");
    number.set_extra("keyWord", Json(3));
    number.at = 5.5;
    DirSeg said = seg(7, 8, "火球飞出去了");
    said.set_extra("keyWord", Json("火球"));
    said.at = 7.5;
    auto r = run({a, dropped, number, said}, "story");
    ASSERT_EQ(r.segs[0].extra.size(), 3u);
    EXPECT_EQ(r.segs[0].extra[0].first, "x");
    EXPECT_EQ(r.segs[0].extra[1].first, "z");
    EXPECT_EQ(r.segs[0].extra[2].first, "y");
    EXPECT_FALSE(r.segs[0].at);
    EXPECT_FALSE(r.segs[1].at);
    EXPECT_EQ(r.segs[1].extra_value("keyWord"), nullptr);
    EXPECT_TRUE(r.segs[2].at);
    EXPECT_TRUE(r.segs[3].at);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("2"), std::string::npos);
    // nothing to clean: no line
    EXPECT_TRUE(run({said}, "story").log.empty());
}

}  // namespace
}  // namespace velkaro::director
