#include "director/rules/evidence_shift.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

PostprocessReq req_with_scenes(std::vector<std::pair<double, std::string>> scenes) {
    PostprocessReq r;
    r.min_slot = 2.0;
    for (auto& [t, s] : scenes) r.scenes_raw.push_back({t, std::move(s)});
    return r;
}

TEST(StripEnglishStopwords, DistinctLongWordsWithoutListedOnes) {
    EXPECT_EQ(extract_keywords("Thrall casts Chain Lightning about inventory Quest Thrall thrall"),
              (std::vector<std::string>{"Thrall", "casts", "Chain", "Lightning", "thrall"}));
    const std::string longword(30, 'a');
    EXPECT_EQ(extract_keywords(longword), (std::vector<std::string>{std::string(24, 'a'), "aaaaaa"}));
    EXPECT_EQ(extract_keywords("一二三 abc 9lives"), (std::vector<std::string>{"lives"}));
}

struct EvTimeCase {
    const char* name;
    std::vector<std::pair<double, std::string>> scenes;
    double t_start;
    std::string narration;
    double want_t;  // < 0: none
    std::string want_text;
};

class EvidenceTimeOf : public ::testing::TestWithParam<EvTimeCase> {};

TEST_P(EvidenceTimeOf, LatestFirstAppearanceAfterTheStart) {
    const auto& c = GetParam();
    auto req = req_with_scenes(c.scenes);
    std::vector<DirSeg> segs{new_dir_seg(c.t_start, c.t_start + 20, c.narration)};
    EvidenceTimeline tl(req, segs);
    auto ev = tl.evidence_time(segs[0]);
    if (c.want_t < 0) {
        EXPECT_FALSE(ev) << ev->text;
    } else {
        ASSERT_TRUE(ev);
        EXPECT_DOUBLE_EQ(ev->t, c.want_t);
        EXPECT_EQ(ev->text, c.want_text);
    }
}

std::vector<std::pair<double, std::string>> eight_with(int holding, const std::string& word) {
    std::vector<std::pair<double, std::string>> out;
    for (int k = 0; k < 8; ++k) out.push_back({20.0 + k, k < holding ? word + " appears" : "nothing here"});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EvidenceTimeOf,
    ::testing::Values(
        EvTimeCase{"word_at_start_is_in_time", {{10.0, "Ragnaros awakens"}}, 10.0, "Ragnaros rises", -1, ""},
        EvTimeCase{"word_just_after", {{10.01, "Ragnaros awakens"}}, 10.0, "Ragnaros rises", 10.01, "Ragnaros"},
        EvTimeCase{"scene_lower_cased", {{12.0, "RAGNAROS AWAKENS"}}, 10.0, "ragnaros rises", 12.0, "ragnaros"},
        EvTimeCase{"equal_times_first_word_wins",
                   {{12.0, "thrall and jaina"}},
                   10.0,
                   "Jaina meets Thrall",
                   12.0,
                   "Jaina"},
        EvTimeCase{"rare_enough_with_eight", eight_with(2, "murlocs"), 10.0, "Murlocs", 20.0, "Murlocs"},
        EvTimeCase{"too_common_with_eight", eight_with(3, "murloc"), 10.0, "Murloc", -1, ""},
        EvTimeCase{"chinese_phrase", {{15.0, "获得成就：熔火之心的征服者"}}, 10.0, "他拿下了熔火之心的征服者", 15.0,
                   "熔火之心的征服者"},
        EvTimeCase{"four_ideographs_too_short", {{15.0, "熔火之心"}}, 10.0, "熔火之心", -1, ""},
        EvTimeCase{"marker_within_25s", {{35.0, "首领遭遇战开始"}}, 10.0, "首领来了", 35.0, "首领"},
        EvTimeCase{"marker_too_far", {{35.5, "首领遭遇战开始"}}, 10.0, "首领来了", -1, ""},
        // the narration points at the marker scene by a name for the boss or by its start
        EvTimeCase{"marker_cue_headman", {{30.0, "首领遭遇战开始"}}, 10.0, "头目要来了", 30.0, "首领"},
        EvTimeCase{"marker_cue_traditional", {{30.0, "首领遭遇战开始"}}, 10.0, "準備好，領主現身", 30.0, "首领"},
        EvTimeCase{"marker_cue_pull", {{30.0, "首领遭遇战开始"}}, 10.0, "大家准备拉怪", 30.0, "首领"},
        EvTimeCase{"marker_cue_english", {{30.0, "boss fight: Onyxia"}}, 10.0, "the dragon arrives", 30.0, "首领"},
        EvTimeCase{"marker_no_cue", {{30.0, "首领遭遇战开始"}}, 10.0, "继续赶路", -1, ""},
        EvTimeCase{"encounter_alone_is_no_marker", {{30.0, "random encounter nearby"}}, 10.0, "something shows up", -1,
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EvidenceTimeline, EvidenceTextsHideWordsAndPhrases) {
    auto req = req_with_scenes({{15.0, "ragnaros awakens in 熔火之心的深处"}});
    req.brief = "We fight Ragnaros";
    req.ev_index.push_back({40.0, "熔火之心的深处"});
    std::vector<DirSeg> segs{new_dir_seg(10, 30, "Ragnaros 在熔火之心的深处醒来")};
    EvidenceTimeline tl(req, segs);
    // the brief (time 0) shows the word in time; the mark shares four characters with the phrase
    EXPECT_FALSE(tl.evidence_time(segs[0]));
}

// A shopping list typed into an editor at 50-55 s, shown again by a screen text at 70.2 s:
// a line at 55 s that names it names what was typed, not something still to come.
TEST(EvidenceTimeline, TypedTextIsEvidenceFromTheMomentItIsTyped) {
    struct Row {
        const char* name;
        std::string narration, typed, screen;
        double typed_at;
        double want_t;  // < 0: no evidence after the line's start
    };
    const std::vector<Row> rows = {
        {"typed before the line", "Two apples, fresh bread, green tea and a bag of rice.", "green tea and a bag of rice",
         "Two apples, fresh bread, green tea and a bag of rice.", 54.5, -1},
        {"typed after the line", "Two apples, fresh bread, green tea and a bag of rice.", "green tea and a bag of rice",
         "Two apples, fresh bread, green tea and a bag of rice.", 60.0, 60.0},
        {"chinese typed before", "我们写下绿茶和一袋大米", "绿茶和一袋大米", "两个苹果，新鲜面包，绿茶和一袋大米", 54.5, -1},
        {"chinese typed after", "我们写下绿茶和一袋大米", "绿茶和一袋大米", "两个苹果，新鲜面包，绿茶和一袋大米", 60.0, 60.0},
    };
    for (const auto& row : rows) {
        auto req = req_with_scenes({{48.0, "notes.txt - editor"}, {70.2, row.screen}});
        req.typed_at = std::vector<TimedText>{{50.1, "Two apples, fresh bread,"}, {row.typed_at, row.typed}};
        std::vector<DirSeg> segs{new_dir_seg(55.0, 62.0, row.narration)};
        EvidenceTimeline tl(req, segs);
        const auto ev = tl.evidence_time(segs[0]);
        if (row.want_t < 0) {
            EXPECT_FALSE(ev) << row.name << ": " << ev->text << " at " << ev->t;
        } else {
            ASSERT_TRUE(ev) << row.name;
            EXPECT_DOUBLE_EQ(ev->t, row.want_t) << row.name;
        }
    }
}

TEST(EvidenceTimeline, NoSceneTextSkipsTheStage) {
    auto req = req_with_scenes({});
    req.scenes_raw.push_back({5.0, std::nullopt});
    req.dense_evid.push_back({20.0, std::string("Ragnaros")});
    std::vector<DirSeg> segs{new_dir_seg(10, 30, "Ragnaros rises")};
    auto out = shift_starts_to_evidence(req, segs);
    EXPECT_EQ(out.shifts, 0u);
    EXPECT_TRUE(out.lags.empty());
    EXPECT_EQ(segs[0].t_start, 10);
}

TEST(EvidenceTimeline, RarityIsTheShareOfScenes) {
    std::vector<std::pair<double, std::string>> scenes;
    for (int k = 0; k < 12; ++k) scenes.push_back({double(k), k < 3 ? "onyxia breathes" : "other text"});
    auto req = req_with_scenes(scenes);
    std::vector<DirSeg> segs{new_dir_seg(0, 5, "Onyxia"), new_dir_seg(5, 9, "Deathwing")};
    segs[1].keep = false;
    EvidenceTimeline tl(req, segs);
    EXPECT_DOUBLE_EQ(tl.rarity("onyxia").value(), 0.25);
    EXPECT_FALSE(tl.rarity("deathwing"));
}

struct MoveCase {
    const char* name;
    std::vector<DirSeg> segs;
    double evidence_t;
    std::vector<std::pair<double, double>> want_times;
    std::size_t shifts;
    double lag_shortfall;  // < 0: no lag
};

DirSeg evidence_seg(double s, double e, const char* text, bool keep = true) {
    DirSeg d = new_dir_seg(s, e, text);
    d.keep = keep;
    return d;
}

class MoveStartToEvidence : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveStartToEvidence, ShiftsBorrowsRelocatesOrLags) {
    const auto& c = GetParam();
    auto segs = c.segs;
    EvidenceShiftOutcome out;
    move_start_to_evidence(segs, 1, {c.evidence_t, "Ragnaros"}, 2.0, out);
    std::vector<std::pair<double, double>> got;
    for (const auto& s : segs) got.push_back({s.t_start, s.t_end});
    EXPECT_EQ(got, c.want_times);
    EXPECT_EQ(out.shifts, c.shifts);
    if (c.lag_shortfall < 0) {
        EXPECT_TRUE(out.lags.empty());
    } else {
        ASSERT_EQ(out.lags.size(), 1u);
        EXPECT_DOUBLE_EQ(out.lags[0].shortfall, c.lag_shortfall);
        EXPECT_EQ(out.lags[0].seg_index, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MoveStartToEvidence,
    ::testing::Values(
        MoveCase{"in_place", {evidence_seg(0, 10, "a"), evidence_seg(10, 20, "b")}, 12, {{0, 12.5}, {12.5, 20}}, 1, -1},
        MoveCase{"borrow", {evidence_seg(0, 10, "a"), evidence_seg(10, 13, "b"), evidence_seg(13, 20, "c")}, 11,
                 {{0, 11.5}, {11.5, 13.5}, {13.5, 20}}, 1, -1},
        MoveCase{"relocate_to_blank_slot",
                 {evidence_seg(0, 10, "a"), evidence_seg(10, 13, "b"), evidence_seg(13, 14.2, "c"), evidence_seg(14, 30, " ")},
                 11,
                 {{0, 10}, {10, 13}, {13, 14.2}, {14, 30}},
                 1,
                 -1},
        // the slot starts at S; the segment listed before it starts later and keeps its end
        MoveCase{"slot_before_s_starts_at_s",
                 {evidence_seg(0, 10, "a"), evidence_seg(10, 13, "b"), evidence_seg(13, 13.2, "c"), evidence_seg(11, 30, "muted", false)},
                 11,
                 {{0, 10}, {10, 13}, {13, 13.2}, {11.5, 30}},
                 1,
                 -1},
        MoveCase{"last_segment_lags", {evidence_seg(0, 10, "a"), evidence_seg(10, 13, "b")}, 11.75, {{0, 10}, {10, 13}}, 0, 1.3},
        MoveCase{"voiced_slots_never_free",
                 {evidence_seg(0, 10, "a"), evidence_seg(10, 13, "b"), evidence_seg(13, 14.2, "c"), evidence_seg(14.2, 30, "d")},
                 11,
                 {{0, 10}, {10, 13}, {13, 14.2}, {14.2, 30}},
                 0,
                 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoveStartToEvidence, RelocatedSegmentTakesEverythingAndLeavesAnEmptySlot) {
    std::vector<DirSeg> segs{evidence_seg(0, 10, "a"), evidence_seg(10, 13, "Ragnaros rises"), evidence_seg(13, 14.2, "c"),
                             evidence_seg(14, 30, "old words", false)};
    segs[1].ev = "ragnaros";
    segs[1].c = "cam";
    segs[1].set_extra("mood", Json("hype"));
    EvidenceShiftOutcome out;
    move_start_to_evidence(segs, 1, {11, "Ragnaros"}, 2.0, out);
    EXPECT_EQ(segs[3].narration, "Ragnaros rises");
    EXPECT_EQ(segs[3].ev, "ragnaros");
    EXPECT_EQ(segs[3].at, 11);
    ASSERT_NE(segs[3].extra_value("mood"), nullptr);
    EXPECT_TRUE(segs[3].keep);
    EXPECT_EQ(segs[1].narration, "");
    EXPECT_FALSE(segs[1].keep);
    EXPECT_FALSE(segs[1].ev);
    EXPECT_EQ(segs[1].c, "cam");
    EXPECT_TRUE(segs[1].extra.empty());
}

TEST(EvidenceDigest, CountsVoicedNotesAndWordsThenShiftAndMarkerLines) {
    PostprocessReq req;
    req.style = "game_fun";
    std::vector<DirSeg> segs{evidence_seg(0, 1, "a"), evidence_seg(1, 2, "b"), evidence_seg(2, 3, "c"), evidence_seg(3, 4, "d", false),
                             evidence_seg(4, 5, " \u3000")};
    segs[0].ev = "kill by Thrall";  // a specific word
    segs[1].ev = "quest about";     // listed words only
    segs[3].ev = "Thrall";          // muted: not counted
    std::vector<std::string> log;
    write_evidence_digest(req, segs, 2, log);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("1/3"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("note: 2"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("2"), std::string::npos);
    EXPECT_NE(log[2].find(": 0 "), std::string::npos) << log[2];  // no marker among 0 scenes

    for (const char* style : {"gam", "Game_fun", "fun"}) {
        req.style = style;
        log.clear();
        write_evidence_digest(req, segs, 0, log);
        EXPECT_EQ(log.size(), 1u) << style;
    }
    req.style = "game";
    req.scenes_raw = {{30.0, std::string("[队伍] 某人: 首领快来")}, {42.0, std::string("首领遭遇战开始")}};
    log.clear();
    write_evidence_digest(req, segs, 0, log);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("42.0"), std::string::npos) << log[1];
}

struct LagCase {
    const char* name;
    std::string narration;
    double t_start;
    double shortfall;
    std::string want;  // "MUTED" = keep false
    const char* counts;
};

class SettleEvidenceLags : public ::testing::TestWithParam<LagCase> {};

TEST_P(SettleEvidenceLags, ToleratesExemptsCutsOrMutes) {
    const auto& c = GetParam();
    PostprocessReq req;
    req.quest_dialog_times = {10.0};
    std::vector<DirSeg> segs{new_dir_seg(c.t_start, c.t_start + 3, c.narration)};
    std::vector<std::string> log;
    settle_evidence_lags(req, {{"Ragnaros", 0, c.t_start + 2, c.t_start, c.shortfall}}, segs, log);
    EXPECT_EQ(segs[0].keep ? segs[0].narration : "MUTED", c.want);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("无"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find(c.counts), std::string::npos) << log[1];
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettleEvidenceLags,
    ::testing::Values(
        LagCase{"within_tolerance", "Ragnaros rises.", 20, 2.0, "Ragnaros rises.", "tolerated 1 "},
        LagCase{"past_tolerance_single_clause", "Ragnaros rises.", 20, 2.1, "MUTED", "muted 1 "},
        LagCase{"proof_window_end", "Ragnaros rises.", 13.5, 3, "Ragnaros rises.", "windows 1 "},
        LagCase{"after_proof_window", "Ragnaros rises.", 13.6, 3, "MUTED", "muted 1 "},
        LagCase{"middle_sentence_cut", "The raid gathers. Then RAGNAROS rises! Everyone runs for cover.", 20, 3,
                "The raid gathers. Everyone runs for cover.", "from 1 "},
        LagCase{"leftover_too_short", "Go. Ragnaros rises.", 20, 3, "MUTED", "muted 1 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettleEvidenceLags, EightSummariesOfTenAndASecondRecordSeesTheFirstEdit) {
    PostprocessReq req;
    std::vector<DirSeg> segs{new_dir_seg(0, 3, "Onyxia lands, Ragnaros rises. The raid runs far away.")};
    std::vector<EvidenceLag> lags(10, EvidenceLag{"Deathwing", 0, 2, 0, 3});
    lags[0] = {"ragnaros", 0, 2, 0, 3};
    lags[1] = {"Onyxia", 0, 2, 0, 3};
    std::vector<std::string> log;
    settle_evidence_lags(req, lags, segs, log);
    ASSERT_EQ(log.size(), 2u);
    std::size_t bars = 0;
    for (std::size_t p = 0; (p = log[0].find(" | ", p)) != std::string::npos; ++p) ++bars;
    EXPECT_EQ(bars, 7u);
    EXPECT_NE(log[1].find("of 10 "), std::string::npos) << log[1];
    // the first record cut the first sentence; Onyxia is gone with it, Deathwing is in no clause
    EXPECT_FALSE(segs[0].keep);
}

}  // namespace
}  // namespace velkaro::director
