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
    // A building hit by the player is no engaged enemy: only the bombardment line names it.
    Log log;
    const std::string gate = unit("GameObject-0-1-2-3-4-5", "Gate of the Green Emerald", "0x4228");
    log.at(1000, damage(kMeUnit, gate, "SPELL_BUILDING_DAMAGE"));
    const auto events = log.parse();
    std::vector<std::string> naming;
    for (const auto& e : events) {
        if (e.description.find("Gate of the Green Emerald") != std::string::npos) naming.push_back(e.description);
    }
    EXPECT_EQ(naming, std::vector<std::string>{"「Gate of the Green Emerald」开始挨我方攻城器械轰击(随后 90 秒内 1 次)"});
}

const std::string kMyEngine = unit("Vehicle-0-1-2-3-27894-0001", "Demolisher", "0x1101");
const std::string kMyCannon = unit("Vehicle-0-1-2-3-27895-0009", "Cannon", "0x1101");
const std::string kTheirEngine = unit("Vehicle-0-1-2-3-28094-0002", "Siege Engine", "0xa48");

std::string engine_cast(const std::string& v, std::string_view spell = "Hurl Boulder") {
    return fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,50652,\"{}\",0x1", v, spell);
}
std::string own_swing(std::string_view label) {
    return fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,1,\"{}\",0x1", kMeUnit, label);
}

TEST(VehicleRides, RideAndLeavingLines) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        std::vector<std::pair<std::uint64_t, std::string>> out;  // rides and leavings, by time
    };
    const std::string ride12 = "你登上「Demolisher」,接下来 12 秒一直坐在上面操控:Hurl Boulder 2 发,命中敌方载具(攻城车等)1 次"
                               "。这 12 秒里主角一直坐在载具里(没有任何步行动作),不是步行作战,也没有潜行 / 绕后;下车另有一条事件";
    const Case cases[] = {
        {"ride_then_first_action_30s_later",
         {{10000, engine_cast(kMyEngine)}, {15000, damage(kMyEngine, kTheirEngine)}, {22000, engine_cast(kMyEngine)},
          {52000, own_swing("Frostbolt")}},
         {{10000, ride12}, {52000, "你离开了「Demolisher」(刚才在上面坐了 12 秒),从这一刻起是步行;下来后的第一个动作是「Frostbolt」"}}},
        {"first_action_30001ms_later",
         {{10000, engine_cast(kMyEngine)}, {15000, damage(kMyEngine, kTheirEngine)}, {22000, engine_cast(kMyEngine)},
          {52001, own_swing("Frostbolt")}},
         {{10000, ride12}, {22000, "你离开了「Demolisher」(刚才在上面坐了 12 秒),从这一刻起是步行"}}},
        {"destroyed_under_me",
         {{10000, engine_cast(kMyEngine)}, {15000, damage(kMyEngine, kTheirEngine)}, {22000, engine_cast(kMyEngine)},
          {27000, died(kMeUnit)}},
         {{10000, ride12}, {27000, "「Demolisher」被打爆,你在上面阵亡(刚才坐了 12 秒)"}}},
        {"single_record_no_leaving",
         {{10000, engine_cast(kMyCannon, "Fire Cannon")}},
         {{10000, "你登上「Cannon」,接下来 0 秒一直坐在上面操控:Fire Cannon 1 发。这 0 秒里主角一直坐在载具里(没有任何步行动作),"
                  "不是步行作战,也没有潜行 / 绕后;下车另有一条事件"}}},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& [t, line] : c.lines) log.at(t, line);
        std::vector<std::pair<std::uint64_t, std::string>> got;
        for (const auto& e : of_type(log.parse(), "situation")) {
            if (e.description.starts_with("你登上") || e.description.starts_with("你离开了") ||
                e.description.find("被打爆") != std::string::npos) {
                got.emplace_back(e.t_ms, e.description);
            }
        }
        EXPECT_EQ(got, c.out) << c.name;
    }
}

TEST(VehicleRides, AnOwnActionBetweenRecordsSplitsTheRide) {
    for (const auto& [action_at, rides] : {std::pair<std::uint64_t, std::size_t>{15000, 2}, {20000, 1}}) {
        Log log;
        log.at(10000, engine_cast(kMyEngine));
        log.at(action_at, own_swing("Frostbolt"));
        log.at(20000, engine_cast(kMyEngine));
        EXPECT_EQ(descriptions(log.parse(), "你登上").size(), rides) << action_at;
    }
}

std::string emote(std::string_view text) {
    return fmt::format("EMOTE,Creature-0-1-2-3-4-5,\"Announcer\",0000000000000000,nil,\"{}\"", text);
}
std::string building_hit(const std::string& src, std::string_view building) {
    return damage(src, unit("GameObject-0-1-2-3-4-5", std::string(building), "0x4228"), "SPELL_BUILDING_DAMAGE");
}

TEST(SiegeLines, AnnouncementsWithRoundAndSide) {
    const std::string foe_engine = unit("Vehicle-0-1-2-3-28094-0007", "Siege Engine", "0xa48");
    Log log;
    log.at(1000, emote("准备"));
    log.at(5000, emote("战斗开始了"));
    log.at(6000, building_hit(kMyEngine, "蓝色大门"));
    log.at(7000, emote("蓝色大门遭到攻击"));
    log.at(8000, emote("蓝色大门被摧毁了"));
    log.at(9000, emote("第一回合结束"));
    log.at(10000, emote("战斗开始了"));
    log.at(11000, building_hit(foe_engine, "绿色大门"));
    log.at(12000, emote("绿色大门遭到攻击"));
    log.at(13000, emote("黄色大门遭到了攻击"));
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& e : of_type(log.parse(), "situation")) {
        if (e.description.starts_with("系统播报")) got.emplace_back(e.description, e.score);
    }
    const std::vector<std::pair<std::string, std::uint32_t>> want = {
        {"系统播报「准备」", 50},
        {"系统播报「战斗开始了」—— 第1回合开始;你方是攻方:开攻城车一道道砸门,最后夺宝库里的圣物", 70},
        {"系统播报「蓝色大门遭到攻击」——本回合你方是攻方,你方的车在砸它,还没破", 55},
        {"系统播报「蓝色大门被摧毁了」——本回合你方是攻方,你方推进了一步(好消息)", 80},
        {"系统播报「第一回合结束」", 85},
        {"系统播报「战斗开始了」—— 第2回合开始;你方是守方:用炮台和人拦住敌方攻城车,门每多撑一会儿都算数", 70},
        {"系统播报「绿色大门遭到攻击」——本回合你方是守方,敌方的车在砸你方的门,还没破", 55},
        {"系统播报「黄色大门遭到了攻击」——本回合你方是守方,敌方的车在砸你方的门,还没破", 55},
    };
    EXPECT_EQ(got, want);
    // A shout about buildings: no bombardment lines.
    EXPECT_TRUE(descriptions(log.parse(), "「蓝色大门」开始挨").empty());
}

TEST(SiegeLines, UndecidedRoundAndBombardmentEpisodes) {
    Log log;
    log.at(1000, emote("北门遭到攻击"));
    std::vector<std::string> got;
    for (const auto& e : of_type(log.parse(), "situation")) got.push_back(e.description);
    EXPECT_NE(std::find(got.begin(), got.end(), "系统播报「北门遭到攻击」——还没破"), got.end());

    struct Case {
        std::vector<std::uint64_t> hits;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{0, 60000, 150000}, {"「Gate」开始挨你驾驶的载具攻城器械轰击(随后 90 秒内 2 次)"}},
        {{0, 90001},
         {"「Gate」开始挨你驾驶的载具攻城器械轰击(随后 90 秒内 1 次)", "「Gate」开始挨你驾驶的载具攻城器械轰击(随后 90 秒内 1 次)"}},
    };
    for (const auto& c : cases) {
        Log bomb;
        for (auto t : c.hits) bomb.at(t, building_hit(kMyEngine, "Gate"));
        EXPECT_EQ(descriptions(bomb.parse(), "「Gate」"), c.lines);
    }
}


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
