#include "director/rules/opener.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "director/rules/rules_fixture.h"

namespace velkaro::director {
namespace {

using test::seg;

std::string spans(const std::vector<DirSeg>& segs) {
    std::string out;
    for (const auto& s : segs)
        out += fmt::format("[{:.1f},{:.1f}{}{}]", s.t_start, s.t_end, s.keep ? "" : " muted",
                           s.narration.empty() ? "" : " " + s.narration);
    return out;
}

TEST(OpenerSpeechNeed, Table) {
    struct Case {
        std::string text, lang;
        double need;
    };
    const std::vector<Case> cases = {
        {"Here we go again today", "en", 5 / 2.6 + 0.4},
        {"Here we go again today", "zh-CN", 18 / 4.2 + 0.4},
        {"abcdefghij klmnopqrstu", "zh", 21 / 4.2 + 0.4},
        {"我们今天来打一个副本，走吧，", "", 12 / 4.2 + 0.4},
        {"「今天」……", "en", 2 / 4.2 + 0.4},
        {"", "en", 0.4},
    };
    for (const auto& c : cases) EXPECT_NEAR(opener_speech_need(c.text, c.lang), c.need, 1e-9) << c.text;
}

struct SlotCase {
    const char* name;
    std::vector<DirSeg> segs;
    std::string opener;
    const char* want;
    bool logs;
};

DirSeg pre(DirSeg s, Json v) {
    s.set_extra("pre", std::move(v));
    return s;
}

class FitOpenerSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(FitOpenerSlot, ClosesTheSilenceAfterTheOpener) {
    auto segs = GetParam().segs;
    std::vector<std::string> log;
    fit_opener_slot(segs, 0, GetParam().opener, "en", log);
    EXPECT_EQ(spans(segs), GetParam().want);
    EXPECT_EQ(log.size(), GetParam().logs ? 1u : 0u);
}

// "a b c d" takes 4 / 2.6 + 0.4 = 1.938 s; from 0.2 it ends at 2.138.
INSTANTIATE_TEST_SUITE_P(
    Table, FitOpenerSlot,
    ::testing::Values(
        SlotCase{"gap_too_small", {seg(0.2, 4, "a b c d"), seg(4.6, 9)}, "a b c d", "[0.2,4.0 a b c d][4.6,9.0 line]", false},
        SlotCase{"next_moves_up",
                 {seg(0.2, 9, "a b c d"), seg(5, 6, " "), seg(6, 7, "old", false), seg(9, 12)},
                 "a b c d",
                 "[0.2,2.1 a b c d][6.0,7.0 muted old][2.3,12.0 line]",
                 true},
        SlotCase{"anchored_by_pre",
                 {seg(0.2, 9, "a b c d"), pre(seg(9, 12), 3)},
                 "a b c d",
                 "[0.2,2.1 a b c d][2.1,9.0 muted][9.0,12.0 line]",
                 true},
        SlotCase{"text_pre_does_not_anchor",
                 {seg(0.2, 9, "a b c d"), pre(seg(9, 12), "3")},
                 "a b c d",
                 "[0.2,2.1 a b c d][2.3,12.0 line]",
                 true},
        SlotCase{"no_next_voiced", {seg(0.2, 9, "a b c d"), seg(9, 12, "x", false)}, "a b c d",
                 "[0.2,9.0 a b c d][9.0,12.0 muted x]", false},
        // the next voiced segment may stand before the opener in the list
        SlotCase{"next_found_by_time_not_list", {seg(0.2, 9, "a b c d"), seg(20, 30, "late"), seg(9, 12, "soon")},
                 "a b c d", "[0.2,2.1 a b c d][20.0,30.0 late][2.3,12.0 soon]", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlaceCase {
    const char* name;
    std::vector<DirSeg> segs;
    std::string style, opener, kind;
    const char* want;
};

class PlaceOpener : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceOpener, PutsTheOpenerFirst) {
    PostprocessReq req;
    req.style = GetParam().style;
    req.opener = GetParam().opener;
    req.opener_kind = GetParam().kind == "HOLD" ? std::string(hold_key()) : GetParam().kind;
    req.lang = "en";
    auto segs = GetParam().segs;
    std::vector<std::string> log;
    place_opener(req, segs, log);
    EXPECT_EQ(spans(segs), GetParam().want);
    std::size_t openers = 0;
    for (const auto& s : segs)
        if (s.narration == std::string(GetParam().opener.empty() ? "\x01" : "Hi there")) ++openers;
    EXPECT_LE(openers, 1u) << "the opener is spoken once";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceOpener,
    ::testing::Values(
        PlaceCase{"user_no_kept_segment", {seg(0, 5, "x", false)}, "", "  Hi there ", "user",
                  "[0.2,4.0 Hi there][0.0,5.0 muted x]"},
        PlaceCase{"reuse_at_0_8", {seg(0.8, 3)}, "", "Hi there", "HOLD", "[0.2,3.0 Hi there]"},
        PlaceCase{"reuse_at_1_0", {seg(1.0, 3)}, "", "Hi there", "HOLD", "[0.2,3.0 Hi there]"},
        // a new segment lasts at least until 1.5 s
        PlaceCase{"insert_at_1_2", {seg(1.2, 3)}, "", "Hi there", "HOLD", "[0.2,1.5 Hi there][1.2,3.0 line]"},
        PlaceCase{"insert_at_3", {seg(3, 5)}, "", "Hi there", "HOLD", "[0.2,3.0 Hi there][3.0,5.0 line]"},
        PlaceCase{"muted_never_chosen", {seg(0, 1, "m", false), seg(0.5, 3, " ")}, "", "Hi there", "HOLD",
                  "[0.0,1.0 muted m][0.2,3.0 Hi there]"},
        PlaceCase{"unknown_kind", {seg(0.5, 3)}, "", "Hi there", "USER", "[0.5,3.0 line]"},
        PlaceCase{"blank_opener", {seg(0.5, 3)}, "game_musing", " ", "user", "[0.5,3.0 line]"},
        PlaceCase{"musing", {seg(4, 6, "b"), seg(2, 3, "a")}, "game_musing", "Hi there", "",
                  "[4.0,6.0 b][2.0,3.0 Hi there]"},
        // musing and a kind together: the musing opener's segment is reused, not doubled
        PlaceCase{"musing_and_kind", {seg(2, 3, "a"), seg(4, 6, "b")}, "game_musing", "Hi there", "HOLD",
                  "[2.0,3.0 Hi there][4.0,6.0 b]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceOpener, MarksTheOpenerAndRecordsTheHook) {
    PostprocessReq req;
    req.opener = "Hi";
    req.opener_kind = std::string(hold_key());
    req.hook_at = 12.5;
    std::vector<DirSeg> segs = {seg(0.5, 3)};
    segs[0].at = 1;
    segs[0].ev = "x";
    std::vector<std::string> log;
    place_opener(req, segs, log);
    EXPECT_FALSE(segs[0].at || segs[0].ev);
    ASSERT_NE(segs[0].extra_value("hookAt"), nullptr);
    EXPECT_EQ(*segs[0].extra_value("hookAt"), 12.5);
    EXPECT_EQ(*segs[0].extra_value("opener"), true);
    EXPECT_EQ(*segs[0].extra_value(hold_key()), true);
    EXPECT_EQ(log.size(), 1u);

    req.hook_at.reset();
    segs = {seg(0.5, 3, "Hi")};
    log.clear();
    place_opener(req, segs, log);
    EXPECT_EQ(segs[0].extra_value("hookAt"), nullptr);
    EXPECT_TRUE(log.empty()) << "same text: nothing to report";
}

}  // namespace
}  // namespace velkaro::director
