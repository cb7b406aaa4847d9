#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/wow/log_builder.h"

namespace velkaro::game_parsers {
namespace {

constexpr const char* kRival = "Player-1-0000000E";
const std::string kRivalFriendly = unit(kRival, "Rival-RealmA", "0x514");
const std::string kRivalHostile = unit(kRival, "Rival-RealmA", "0x548");

std::string seen(const std::string& who) {
    return fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,1,\"x\",0x1", who);
}

struct DuelCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    std::vector<std::string> lines_out;  // prefixes of the "决斗" lines
};

class Duels : public ::testing::TestWithParam<DuelCase> {};

TEST_P(Duels, StartEndAndOpponentLines) {
    Log log;
    for (const auto& [t, line] : GetParam().lines) log.at(t, line);
    std::vector<std::string> got;
    for (const auto& e : of_type(log.parse(), "situation")) {
        if (e.description.starts_with("决斗")) got.push_back(e.description.substr(0, e.description.find("[")));
    }
    // The reply is ordered by time, and an opponent line sits at the duel's start.
    auto want = GetParam().lines_out;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

const std::string kStart = "决斗开始:对手 ";
const std::string kWon = "决斗结束:你赢了 —— 把 ";
const std::string kLost = "决斗结束:你输了 —— 被 ";
const std::string kUndecided = "决斗结束:和 ";
const std::string kOpponent = "决斗对手:";

INSTANTIATE_TEST_SUITE_P(
    OpenWorld, Duels,
    ::testing::Values(
        DuelCase{"start_within_2s", {{10000, seen(kRivalFriendly)}, {12000, seen(kRivalHostile)}}, {kStart}},
        DuelCase{"start_2001ms_late_end_still_found",
                 {{10000, seen(kRivalFriendly)}, {12001, seen(kRivalHostile)}, {13000, seen(kRivalFriendly)}},
                 {kUndecided, kOpponent}},
        DuelCase{"end_at_120000", {{20000, seen(kRivalHostile)}, {140000, seen(kRivalFriendly)}}, {kOpponent}},
        DuelCase{"no_end_at_120001", {{20000, seen(kRivalHostile)}, {140001, seen(kRivalFriendly)}}, {}},
        DuelCase{"won_by_last_blow_600ms",
                 {{20000, seen(kRivalHostile)}, {29400, damage(kMeUnit, kRivalHostile)}, {30000, seen(kRivalFriendly)}},
                 {kWon, kOpponent}},
        DuelCase{"blow_601ms_undecided",
                 {{20000, seen(kRivalHostile)}, {29399, damage(kMeUnit, kRivalHostile)}, {30000, seen(kRivalFriendly)}},
                 {kUndecided, kOpponent}},
        DuelCase{"undecided_and_stale_no_line",
                 {{20000, seen(kRivalHostile)}, {25000, seen(kRivalFriendly)}},
                 {kOpponent}},
        DuelCase{"lost", {{20000, seen(kRivalHostile)}, {29800, damage(kRivalHostile, kMeUnit)}, {30000, seen(kRivalFriendly)}},
                 {kLost, kOpponent}},
        DuelCase{"mind_controlled_89s_before",
                 {{1000, fmt::format("SPELL_AURA_APPLIED,{},{},605,\"Mind Control\",0x20,DEBUFF", kMeUnit, kRivalFriendly)},
                  {89000, seen(kRivalHostile)},
                  {90000, seen(kRivalFriendly)}},
                 {}},
        DuelCase{"mind_controlled_90s_before",
                 {{1000, fmt::format("SPELL_AURA_APPLIED,{},{},605,\"Mind Control\",0x20,DEBUFF", kMeUnit, kRivalFriendly)},
                  {90000, seen(kRivalHostile)},
                  {91000, seen(kRivalFriendly)}},
                 {kUndecided, kOpponent}},
        DuelCase{"two_duels",
                 {{1000, seen(kRivalHostile)}, {2000, seen(kRivalFriendly)}, {50000, seen(kRivalHostile)},
                  {51000, seen(kRivalFriendly)}},
                 {kUndecided, kUndecided, kOpponent, kOpponent}},
        DuelCase{"not_in_battlegrounds",
                 {{0, "ZONE_CHANGE,489,\"Warsong Gulch\",0"}, {20000, seen(kRivalHostile)}, {21000, seen(kRivalFriendly)}},
                 {}},
        DuelCase{"not_in_dungeons",
                 {{0, "ZONE_CHANGE,36,\"Deadmines\",1"}, {20000, seen(kRivalHostile)}, {21000, seen(kRivalFriendly)}},
                 {}},
        DuelCase{"creatures_never_duel",
                 {{20000, seen(unit("Creature-0-1-2-3-4-5", "Rival", "0xa48"))},
                  {21000, seen(unit("Creature-0-1-2-3-4-5", "Rival", "0xa18"))}},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Duels, BackgroundLineCountsDuelsAndNamesNoHostiles) {
    Log log;
    log.at(1000, seen(kRivalHostile));
    log.at(2000, seen(kRivalFriendly));
    log.at(50000, seen(kRivalHostile));
    log.at(51000, seen(kRivalFriendly));
    auto lines = descriptions(log.parse(), "录像类型:野外 1v1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("这段录像里有 2 场决斗"), std::string::npos);
    EXPECT_NE(lines[0].find(";这段录像里周围也没有敌对阵营的玩家(没有红名)"), std::string::npos);

    log.at(60000, seen(unit("Player-3-0000000F", "Red-RealmC", "0x548")));
    lines = descriptions(log.parse(), "录像类型:野外 1v1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("没有红名"), std::string::npos);

    Log none;
    none.at(1000, seen(kRivalHostile));
    EXPECT_TRUE(descriptions(none.parse(), "录像类型:").empty());
}

TEST(Duels, OpponentLineAtTheFirstHostileSighting) {
    Log log;
    log.at(10000, seen(kRivalHostile));
    log.at(15000, seen(kRivalHostile));
    log.at(16000, damage(kMeUnit, kRivalHostile));
    log.at(16500, seen(kRivalFriendly));
    const auto events = log.parse();
    for (const auto& e : of_type(events, "situation")) {
        if (e.description.starts_with(kOpponent)) {
            EXPECT_EQ(e.t_ms, 10000u);
            EXPECT_EQ(e.score, 85u);
        }
        if (e.description.starts_with(kWon)) {
            EXPECT_EQ(e.t_ms, 16500u);
            EXPECT_EQ(e.score, 95u);
            EXPECT_EQ(e.description, "决斗结束:你赢了 —— 把 [Rival-RealmA] 打到 1 血(决斗不会真死;不是击杀)");
        }
    }
    EXPECT_EQ(descriptions(events, kWon).size(), 1u);
}

TEST(BuildingHits, BuildingDamageReachesNoFactPart) {
    // A building hit by the player would otherwise count as an engaged enemy.
    Log log;
    const std::string gate = unit("GameObject-0-1-2-3-4-5", "Gate of the Green Emerald", "0x4228");
    log.at(1000, damage(kMeUnit, gate, "SPELL_BUILDING_DAMAGE"));
    const auto events = log.parse();
    EXPECT_TRUE(of_type(events, "engagement").empty());
    for (const auto& e : events) EXPECT_EQ(e.description.find("Gate of the Green Emerald"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::game_parsers

namespace velkaro::game_parsers {
namespace {

TEST(CastCadence, FirstAndLastCastLines) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> cast_ms;
        std::uint64_t duration_ms;
        std::vector<std::pair<std::uint64_t, std::string>> lines;
    };
    const Case cases[] = {
        {"quiet_before_and_after", {30000, 35000, 41000, 46000}, 120000,
         {{30000, "第一次施放「Frostbolt」(在这之前没施放过;之后每 5\u20136 秒一次)"},
          {46000, "最后一次施放「Frostbolt」(此前每 5\u20136 秒一次);之后到片尾都没再施放"}}},
        {"busy_throughout", {3000, 8000, 13000, 18000}, 20000, {}},
        {"three_times_only", {30000, 35000, 41000}, 120000, {}},
        {"gaps_round_half_away", {20000, 24500, 32000, 36500}, 120000,
         {{20000, "第一次施放「Frostbolt」(在这之前没施放过;之后每 5\u20138 秒一次)"},
          {36500, "最后一次施放「Frostbolt」(此前每 5\u20138 秒一次);之后到片尾都没再施放"}}},
        {"first_at_exactly_gap_max", {5000, 10000, 15000, 20000}, 120000,
         {{20000, "最后一次施放「Frostbolt」(此前每 5\u20135 秒一次);之后到片尾都没再施放"}}},
    };
    for (const auto& c : cases) {
        Log log;
        for (auto t : c.cast_ms) {
            log.at(t, fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,116,\"Frostbolt\",0x10",
                                  kMeUnit));
        }
        std::vector<std::pair<std::uint64_t, std::string>> got;
        for (const auto& e : of_type(log.parse(c.duration_ms), "situation")) {
            if (e.description.find("施放「") == std::string::npos) continue;
            got.emplace_back(e.t_ms, e.description);
            EXPECT_EQ(e.score, 60u);
            EXPECT_FALSE(e.source_name.has_value());
        }
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

}  // namespace
}  // namespace velkaro::game_parsers
