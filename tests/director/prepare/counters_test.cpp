#include "director/prepare/counters.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

struct CandidateCase {
    const char* text;
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> want;
};

class CounterCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CounterCandidates, FromOneText) {
    const auto& c = GetParam();
    const auto got = read_counter_candidates(c.text);
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].label, std::get<0>(c.want[i])) << c.text;
        EXPECT_EQ(got[i].cur, std::get<1>(c.want[i])) << c.text;
        EXPECT_EQ(got[i].total, std::get<2>(c.want[i])) << c.text;
        EXPECT_FALSE(got[i].checklist);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CounterCandidates,
    ::testing::Values(CandidateCase{"Wolf Pelts: 3/8", {{"Wolf Pelts", 3, 8}}},
                      CandidateCase{"- 3/8 Wolf Pelts collected", {{"Wolf Pelts", 3, 8}}},
                      CandidateCase{"Kill 1O/12 boars", {{"Kill", 10, 12}}},
                      CandidateCase{"Kill 1O/l2 boars", {}},
                      CandidateCase{"I/O", {}},
                      CandidateCase{"Boars 0/0", {}},
                      CandidateCase{"Boars 5/21", {}},
                      CandidateCase{"Boars 5/3", {}},
                      CandidateCase{"12/05/2024", {}},
                      CandidateCase{"HP 30/30 / MP 12/20", {}},
                      CandidateCase{"Boars 2/4 Wolves 3/5", {{"Boars", 2, 4}}},
                      CandidateCase{"Wolf Pelts\n3/8", {{"Wolf Pelts", 3, 8}}},
                      CandidateCase{"Wolf Pelts\n\n3/8", {}},
                      CandidateCase{"Durability 8/10", {}},
                      CandidateCase{"Abilities 2/5", {}},
                      CandidateCase{"装备耐久 8/10", {}},
                      CandidateCase{"A - 一 3/5", {}},
                      CandidateCase{"击败野猪：3／8", {}},
                      CandidateCase{"击败野猪：3/8", {{"击败野猪", 3, 8}}},
                      // Unicode white space around the slash and before the count
                      CandidateCase{"Wolf Pelts\u3000 3\u00a0/\u30008", {{"Wolf Pelts", 3, 8}}},
                      CandidateCase{"野猪 O \u3000/ 2", {{"野猪", 0, 2}}},
                      CandidateCase{"Slay the ancient forest wolves: 3/8", {{"nt forest wolves", 3, 8}}}));

TEST(CounterHelpers, RunsDropoutsAndKeys) {
    EXPECT_EQ(longest_common_run("wolfpelts", "pelt"), 4u);
    EXPECT_EQ(longest_common_run("", "abc"), 0u);
    EXPECT_EQ(longest_common_run("野猪皮", "野猪"), 2u);
    EXPECT_TRUE(is_digit_dropout(1, 12));
    EXPECT_TRUE(is_digit_dropout(2, 12));
    EXPECT_TRUE(is_digit_dropout(1, 10));
    EXPECT_FALSE(is_digit_dropout(3, 12));
    EXPECT_FALSE(is_digit_dropout(12, 12));
    EXPECT_EQ(letter_key("Wolf Pelts: 3"), "wolfpelts");
    EXPECT_EQ(letter_key("ÄBC 野猪"), "bc野猪");
    EXPECT_EQ(split_words("a\u3000 b\t c").size(), 3u);
}

Scene sample(double t, std::string text, bool tracker = true) {
    return Scene{t, std::move(text), tracker ? std::optional<std::string>("tracker") : std::nullopt};
}

std::vector<std::string> summary(const std::vector<CounterTick>& ticks) {
    std::vector<std::string> out;
    for (const auto& t : ticks)
        out.push_back(t.key + " " + t.label + " " + std::to_string(t.cur) + "/" + std::to_string(t.total) + " @" +
                      std::to_string(static_cast<int>(t.t * 10)));
    return out;
}

TEST(TrackerCounters, ReadingsKeysAndGenerations) {
    struct Case {
        const char* name;
        std::vector<Scene> samples;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"one reading rounded", {sample(12.34, "Wolf Pelts: 3/8")}, {"T8#0 Wolf Pelts 3/8 @123"}},
        {"unchanged then up",
         {sample(1, "Wolf Pelts: 3/8"), sample(2, "Wolf Pelts: 3/8"), sample(3, "Wolf Pelts: 4/8")},
         {"T8#0 Wolf Pelts 3/8 @10", "T8#0 Wolf Pelts 4/8 @30"}},
        {"flicker is noise", {sample(10, "Wolf Pelts: 3/8"), sample(11, "Wolf Pelts: 2/8")}, {"T8#0 Wolf Pelts 3/8 @100"}},
        {"later drop starts a generation",
         {sample(10, "Wolf Pelts: 3/8"), sample(14, "Wolf Pelts: 2/8"), sample(15, "Wolf Pelts: 3/8")},
         {"T8#0 Wolf Pelts 3/8 @100", "T8#1 Wolf Pelts 2/8 @140", "T8#1 Wolf Pelts 3/8 @150"}},
        {"lost digit", {sample(10, "Boars 10/12"), sample(20, "Boars 1/12")}, {"T12#0 Boars 10/12 @100"}},
        {"not a lost digit", {sample(10, "Boars 10/12"), sample(20, "Boars 9/12")},
         {"T12#0 Boars 10/12 @100", "T12#1 Boars 9/12 @200"}},
        {"seen only complete, not from the tracker", {sample(1, "Wolf Pelts: 8/8", false)}, {}},
        {"seen only complete, from the tracker", {sample(1, "Wolf Pelts: 8/8", true)}, {"T8#0 Wolf Pelts 8/8 @10"}},
        {"unusable samples", {Scene{std::nan(""), "Wolf 1/8", {}}, Scene{1, "", {}}, Scene{2, std::nullopt, {}}}, {}},
        {"best label of the key", {sample(1, "Pelts 1/8"), sample(2, "Wolf Pelts 2/8")},
         {"T8#0 Wolf Pelts 1/8 @10", "T8#0 Wolf Pelts 2/8 @20"}},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(read_tracker_counters(c.samples)), c.want) << c.name;
}

TEST(TrackerCounters, ChecklistBecomesOneCounter) {
    const char* zero = "Find the map 0/1\nFind the key 0/1\nFind the door 0/1";
    const char* one = "Find the map 1/1\nFind the key 0/1\nFind the door 0/1";
    const char* two = "Find the map 1/1\nFind the key 1/1\nFind the door 0/1";
    const std::vector<Scene> samples = {sample(1, zero), sample(2, one), sample(3, one), sample(4, two),
                                        sample(5, one)};
    const auto ticks = read_tracker_counters(samples);
    ASSERT_EQ(ticks.size(), 3u) << ::testing::PrintToString(summary(ticks));
    for (const auto& t : ticks) {
        EXPECT_EQ(t.total, 3u);
        EXPECT_EQ(t.key, "T3#0");
    }
    EXPECT_EQ(ticks[0].cur, 0u);
    EXPECT_EQ(ticks[1].cur, 1u);
    EXPECT_EQ(ticks[2].cur, 2u);  // the later 1 of 3 is not read: a checklist never counts down
}

}  // namespace
}  // namespace velkaro::director
