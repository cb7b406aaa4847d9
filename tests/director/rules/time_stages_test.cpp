#include "director/rules/time_stages.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

DirSeg stage_seg(double s, double e, std::string narration = "line") { return new_dir_seg(s, e, std::move(narration)); }

TEST(EvidenceMarkKey, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"typed Hello World @ Chat Window", "helloworld"},
        {"  typed Hello World", "helloworld"},
        {"Typed Hello", "typedhello"},
        {"Ragnaros → Majordomo Executus → Lucifron", "lucifron"},
        {"a → b @ c → d", "b"},
        {"Ｂｏｓｓ\u3000Ｋｉｌｌ", "ｂｏｓｓｋｉｌｌ"},
        {"typed", "typed"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(evidence_mark_key(in), want) << in;
}

TEST(CollectEvidenceMarkKeys, DropsShortKeysAndNonFiniteTimes) {
    auto keys = collect_evidence_mark_keys(
        {{1, "x"}, {2, "xy"}, {NAN, "long label"}, {INFINITY, "other"}, {3, "  "}, {4, "杀"}, {5, "击杀"}});
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key, "xy");
    EXPECT_EQ(keys[1].key, "击杀");
}

struct AlignCase {
    const char* name;
    DirSeg seg;
    std::vector<EvMark> marks;
    std::optional<double> want_at;
};

DirSeg with(DirSeg s, std::optional<std::string> ev, std::optional<double> at = std::nullopt) {
    s.ev = std::move(ev);
    s.at = at;
    return s;
}

class AlignAt : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignAt, MovesAtOnlyLaterToTheClosestMatchingMark) {
    std::vector<DirSeg> segs = {GetParam().seg};
    std::vector<std::string> log;
    align_at_to_evidence_marks(segs, GetParam().marks, log);
    EXPECT_EQ(segs[0].at, GetParam().want_at);
    EXPECT_EQ(log.size(), segs[0].at != GetParam().seg.at ? 1u : 0u);
}

DirSeg muted_seg(DirSeg s) {
    s.keep = false;
    return s;
}
DirSeg with_extra(DirSeg s, const char* key, Json v) {
    s.set_extra(key, std::move(v));
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlignAt,
    ::testing::Values(
        AlignCase{"typed_ev", with(stage_seg(10, 20), "typed Hello World"), {{12, "typed Hello World @ Chat"}}, 12.0},
        AlignCase{"window_end_inclusive", with(stage_seg(10, 20), "Boss Kill"), {{30, "boss kill"}}, 30.0},
        AlignCase{"window_end_exclusive", with(stage_seg(10, 20), "Boss Kill", 29.9), {{30.01, "boss kill"}}, 29.9},
        AlignCase{"contains_either_way", with(stage_seg(10, 20), "Onyxia"), {{14, "Onyxia Deep Breath"}}, 14.0},
        AlignCase{"closest_to_at", with(stage_seg(10, 20), "kill", 15), {{12, "kill"}, {17, "kill"}, {25, "kill"}}, 17.0},
        AlignCase{"equal_distance_first_wins", with(stage_seg(10, 20), "kill", 15), {{17, "kill"}, {13, "kill"}}, 17.0},
        AlignCase{"never_earlier", with(stage_seg(10, 20), "kill", 15), {{14, "kill"}}, 15.0},
        AlignCase{"within_half_second", with(stage_seg(10, 20), "kill"), {{10.5, "kill"}}, std::nullopt},
        AlignCase{"one_char_key", with(stage_seg(10, 20), "k"), {{12, "k"}}, std::nullopt},
        AlignCase{"no_ev", with(stage_seg(10, 20), std::nullopt), {{12, "kill"}}, std::nullopt},
        AlignCase{"muted", muted_seg(with(stage_seg(10, 20), "kill")), {{12, "kill"}}, std::nullopt},
        AlignCase{"numeric_pre", with_extra(with(stage_seg(10, 20), "kill"), "pre", 0), {{12, "kill"}}, std::nullopt},
        AlignCase{"thought", with_extra(with(stage_seg(10, 20), "kill"), "thought", true), {{12, "kill"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DropPreFields, KeptOnlyForMusing) {
    std::vector<DirSeg> segs = {with_extra(with_extra(stage_seg(0, 1), "pre", 0), "z", 1)};
    drop_pre_fields(segs, "game_musing");
    EXPECT_NE(segs[0].extra_value("pre"), nullptr);
    drop_pre_fields(segs, "game_fun");
    EXPECT_EQ(segs[0].extra_value("pre"), nullptr);
    EXPECT_EQ(segs[0].extra[0].first, "z");
}

struct ClickCase {
    const char* name;
    std::vector<DirSeg> segs;
    std::vector<double> clicks;
    double min_slot;
    std::vector<std::pair<double, double>> want;
};

class ResultClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ResultClicks, StartsAfterTheResult) {
    auto segs = GetParam().segs;
    std::vector<std::string> log;
    shift_starts_after_result_clicks(segs, GetParam().clicks, GetParam().min_slot, log);
    std::vector<std::pair<double, double>> got;
    for (const auto& s : segs) got.emplace_back(std::round(s.t_start * 1000) / 1000, std::round(s.t_end * 1000) / 1000);
    EXPECT_EQ(got, GetParam().want);
    const bool moved = got != [&] {
        std::vector<std::pair<double, double>> before;
        for (const auto& s : GetParam().segs) before.emplace_back(s.t_start, s.t_end);
        return before;
    }();
    EXPECT_EQ(log.size(), moved ? 1u : 0u);
}

DirSeg at_time(DirSeg s, double a) {
    s.at = a;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResultClicks,
    ::testing::Values(
        ClickCase{"first_qualifying_click", {stage_seg(0, 10), stage_seg(10, 20)}, {12, 11, NAN}, 2.0, {{0, 12.8}, {12.8, 20}}},
        ClickCase{"click_at_end_minus_slot", {stage_seg(10, 20)}, {18}, 2.0, {{10, 20}}},
        ClickCase{"click_capped_by_slot", {stage_seg(10, 20)}, {17.5}, 2.0, {{18, 20}}},
        ClickCase{"at_capped_by_slot", {at_time(stage_seg(10, 20), 19)}, {}, 2.0, {{18, 20}}},
        ClickCase{"at_start", {at_time(stage_seg(10, 20), 10)}, {}, 2.0, {{10.8, 20}}},
        ClickCase{"at_before_start", {at_time(stage_seg(10, 20), 9.6)}, {}, 2.0, {{10.4, 20}}},
        ClickCase{"at_too_early", {at_time(stage_seg(10, 20), 9.5)}, {}, 2.0, {{10, 20}}},
        ClickCase{"no_room", {at_time(stage_seg(10, 12.2), 11)}, {}, 2.0, {{10, 12.2}}},
        ClickCase{"at_after_end", {at_time(stage_seg(10, 20), 20)}, {}, 2.0, {{10, 20}}},
        ClickCase{"numeric_pre_protects", {with_extra(at_time(stage_seg(10, 20), 12), "pre", 1)}, {}, 2.0, {{10, 20}}},
        ClickCase{"text_pre_does_not", {with_extra(at_time(stage_seg(10, 20), 12), "pre", "x")}, {}, 2.0, {{12.8, 20}}},
        ClickCase{"thought_protects", {with_extra(at_time(stage_seg(10, 20), 12), "thought", true)}, {}, 2.0, {{10, 20}}},
        // an unsorted plan: the list neighbour starts later, so it is not stretched
        ClickCase{"unsorted_neighbour_left_alone", {stage_seg(30, 40), at_time(stage_seg(10, 20), 12)}, {}, 2.0,
                  {{30, 40}, {12.8, 20}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultClicks, LogListsTheSixLargestFarMoves) {
    std::vector<DirSeg> segs;
    for (int i = 0; i < 8; ++i) segs.push_back(at_time(stage_seg(i * 100.0, i * 100.0 + 50, i == 7 ? "" : "Hello " + std::to_string(i)), i * 100.0 + 3 + i * 0.5));
    segs.push_back(at_time(stage_seg(1000, 1050, "short"), 1002.0));  // 2.8 s: not far
    std::vector<std::string> log;
    shift_starts_after_result_clicks(segs, {}, 2.0, log);
    ASSERT_EQ(log.size(), 1u);
    const auto& line = log[0];
    EXPECT_NE(line.find("9"), std::string::npos);
    auto [far, details] = describe_start_shifts(segs, [] {
        std::vector<double> snap;
        for (int i = 0; i < 8; ++i) snap.push_back(i * 100.0);
        snap.push_back(1000);
        return snap;
    }());
    EXPECT_EQ(far, 8u);  // the empty narration counts but is not listed
    EXPECT_EQ(details,
              " | +6.8s→606.8s「Hello 6」 , +6.3s→506.3s「Hello 5」 , +5.8s→405.8s「Hello 4」 , "
              "+5.3s→305.3s「Hello 3」 , +4.8s→204.8s「Hello 2」 , +4.3s→104.3s「Hello 1」");
    EXPECT_TRUE(line.ends_with(details));
}


struct PreCase {
    const char* name;
    std::vector<DirSeg> segs;
    std::string want;
    std::size_t lines;
};

std::string spans_of(const std::vector<DirSeg>& segs) {
    std::string out;
    for (const auto& s : segs)
        out += fmt::format("[{:g},{:g}{}{}]", s.t_start, s.t_end, s.keep ? "" : " muted", s.extra_value("pre") ? " pre" : "");
    return out;
}

class PreTimes : public ::testing::TestWithParam<PreCase> {};

TEST_P(PreTimes, EndsAtPre) {
    auto segs = GetParam().segs;
    std::vector<std::string> log;
    end_segments_at_pre_times("game_musing", 1.5, segs, log);
    EXPECT_EQ(spans_of(segs), GetParam().want);
    EXPECT_EQ(log.size(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreTimes,
    ::testing::Values(
        PreCase{"too_close_removed", {with_extra(stage_seg(10, 20), "pre", 10.75)}, "[10,20]", 1},
        PreCase{"short_first_starts_earlier", {with_extra(stage_seg(10, 20), "pre", 10.8)}, "[9.3,10.8 pre]", 1},
        PreCase{"gap_segment", {with_extra(stage_seg(10, 20), "pre", 14), stage_seg(20, 25)}, "[10,14 pre][14,20 muted][20,25]", 1},
        PreCase{"tiny_gap_none", {with_extra(stage_seg(10, 20), "pre", 14), stage_seg(14.04, 25)}, "[10,14 pre][14.04,25]", 1},
        PreCase{"next_pushed", {with_extra(stage_seg(10, 20), "pre", 14), stage_seg(12, 18)}, "[10,14 pre][14,18]", 1},
        PreCase{"next_overlaps", {with_extra(stage_seg(10, 20), "pre", 14), stage_seg(12, 15)}, "[10,14 pre][12,15]", 1},
        PreCase{"muted_loses_pre", {muted_seg(with_extra(stage_seg(10, 20), "pre", 14))}, "[10,20 muted]", 1},
        PreCase{"text_pre_ignored", {with_extra(stage_seg(10, 20), "pre", "14")}, "[10,20 pre]", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreTimes, OnlyForMusing) {
    std::vector<DirSeg> segs = {with_extra(stage_seg(10, 20), "pre", 14)};
    std::vector<std::string> log;
    end_segments_at_pre_times("game_fun", 1.5, segs, log);
    EXPECT_EQ(segs[0].t_end, 20);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace velkaro::director
