// The flag, enemy-cast, duel, keyword, early-mention, race, heal, carrier and own-cast
// rules of the text-rules pass, run as their group runs inside the pass.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director_rules/text_rules.h"
#include "director_rules/text_rules_pass.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

DirSeg seg(double s, double e, std::string text) { return new_dir_seg(s, e, std::move(text)); }

struct Group {
    std::vector<DirSeg> segs;
    TextRulesEvidence ev;
    std::vector<std::string> log;
    std::string style = "game";
    std::optional<analysis::ActivitySpan> activity;

    void run() {
        TextRulesRun r{segs, style, "zh", "", "", "", ev, log, activity};
        run_flag_and_cast_rules(r);
    }
};

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// --- flag anchors and flag counts ---

struct AnchorCase {
    double flag;
    bool anchored;
};
class FlagAnchorWindow : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(FlagAnchorWindow, AnchorsInsideTheWindowAndCutsTheClaimOutside) {
    Group g;
    g.segs = {seg(20, 24, "我们夺下了旗。然后继续推进到了中路。")};
    g.ev.flag_times = std::vector<double>{GetParam().flag};
    g.run();
    if (GetParam().anchored) {
        ASSERT_TRUE(g.segs[0].at.has_value());
        EXPECT_DOUBLE_EQ(*g.segs[0].at, GetParam().flag);
        EXPECT_EQ(g.segs[0].narration, "我们夺下了旗。然后继续推进到了中路。");
        EXPECT_TRUE(g.log.empty());
    } else {
        EXPECT_FALSE(g.segs[0].at.has_value());
        EXPECT_EQ(g.segs[0].narration, "然后继续推进到了中路。");
        ASSERT_EQ(g.log.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, FlagAnchorWindow,
                         ::testing::Values(AnchorCase{10, true}, AnchorCase{27, true}, AnchorCase{9.9, false},
                                           AnchorCase{27.1, false}));

TEST(FlagAnchors, AnEventBacksOneClaimAndOnlyTheFirstEventInTheWindowCounts) {
    Group g;
    g.segs = {seg(10, 14, "我们拿下了旗。"), seg(12, 16, "又一次夺下了旗。")};
    g.ev.flag_times = std::vector<double>{15, 18};
    g.run();
    ASSERT_TRUE(g.segs[0].at.has_value());
    EXPECT_DOUBLE_EQ(*g.segs[0].at, 15);
    EXPECT_FALSE(g.segs[1].at.has_value());
    EXPECT_EQ(g.segs[1].narration, "又一次夺下了旗。");
    EXPECT_TRUE(g.segs[1].keep);
}

TEST(FlagAnchors, AnExistingLaterAtAndAFinitePreBlockTheAnchor) {
    struct Case {
        std::optional<double> at;
        std::optional<Json> pre;
        double expected;
    };
    const Case cases[] = {{16.0, std::nullopt, 16}, {14.0, std::nullopt, 15}, {std::nullopt, Json(0), NAN},
                          {std::nullopt, Json("x"), 15}};
    for (const auto& c : cases) {
        Group g;
        g.segs = {seg(12, 16, "我们夺下了旗。")};
        g.segs[0].at = c.at;
        if (c.pre) g.segs[0].set_extra("pre", *c.pre);
        g.ev.flag_times = std::vector<double>{15};
        g.run();
        if (std::isnan(c.expected)) {
            EXPECT_FALSE(g.segs[0].at.has_value());
        } else {
            ASSERT_TRUE(g.segs[0].at.has_value());
            EXPECT_DOUBLE_EQ(*g.segs[0].at, c.expected);
        }
        EXPECT_EQ(g.segs[0].narration, "我们夺下了旗。");
    }
}

TEST(FlagAnchors, AnExemptClaimStaysWhenUnbacked) {
    Group g;
    g.segs = {seg(20, 24, "也许我们夺下了旗。然后继续推进。")};
    g.ev.flag_times = std::vector<double>{};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "也许我们夺下了旗。然后继续推进。");
    EXPECT_TRUE(g.log.empty());
}

struct CountCase {
    std::vector<double> flags;
    const char* before;
    const char* after;  // nullptr: the segment is dropped
};
class FlagCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(FlagCounts, CorrectsOrRemovesTheClaimedCount) {
    Group g;
    g.segs = {seg(60, 65, GetParam().before)};
    g.ev.flag_times = GetParam().flags;
    g.run();
    if (GetParam().after) {
        EXPECT_TRUE(g.segs[0].keep);
        EXPECT_EQ(g.segs[0].narration, GetParam().after);
    } else {
        EXPECT_FALSE(g.segs[0].keep);
        EXPECT_EQ(g.segs[0].narration, GetParam().before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlagCounts,
    ::testing::Values(
        // one flag so far (30 s; 70 s lies beyond tEnd + 3)
        CountCase{{30, 70}, "我们已经拿了3面旗，继续。", "我们已经拿了一面旗，继续。"},
        CountCase{{30, 70}, "我们拿了第1面旗，继续。", "我们拿了第1面旗，继续。"},
        CountCase{{30, 70}, "我们拿了第2面旗，继续。", "我们拿了第一面旗，继续。"},
        CountCase{{30, 40}, "我们已经拿了3面旗，继续。", "我们已经拿了两面旗，继续。"},
        CountCase{{30, 40}, "我们拿了第三面旗，继续。", "我们拿了第二面旗，继续。"},
        // a plain count at or below the count stays
        CountCase{{30, 40}, "我们拿了1面旗，继续。", "我们拿了1面旗，继续。"},
        // no flag yet: the claim goes, with its sentence
        CountCase{{}, "我们拿了1面旗。接下来守住中路就好。", "接下来守住中路就好。"},
        CountCase{{}, "我们拿了1面旗。", nullptr},
        // more than ten: a claim above the count is removed, not corrected
        CountCase{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "我们拿了12面旗。接下来守住中路就好。", "接下来守住中路就好。"}));

TEST(FlagCounts, TheLogLineShowsSixNotesAndCountsThemAll) {
    Group g;
    for (int i = 0; i < 7; ++i) g.segs.push_back(seg(60, 65, "我们已经拿了3面旗，继续。"));
    g.ev.flag_times = std::vector<double>{30};
    g.run();
    ASSERT_EQ(g.log.size(), 1u);
    EXPECT_NE(g.log[0].find("7"), std::string::npos);
    EXPECT_EQ(count_of(g.log[0], " | "), 5u);
}

TEST(FlagRules, AbsentFlagTimesSkipBothRules) {
    Group g;
    g.segs = {seg(60, 65, "我们已经拿了3面旗，继续。")};
    g.run();
    EXPECT_EQ(g.segs[0].narration, "我们已经拿了3面旗，继续。");
    EXPECT_TRUE(g.log.empty());
}

}  // namespace
}  // namespace velkaro::director
