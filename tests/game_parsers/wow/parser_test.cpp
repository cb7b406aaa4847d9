#include "game_parsers/wow_combat_log.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/log_commands/wow_log_fixture.h"
#include "game_parsers/wow/log_builder.h"
#include "game_parsers/wow/wow_facts.h"
#include "game_parsers/common/game_event.h"
#include "game_parsers/wow/context.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_review.h"
#include "platform/process.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace velkaro::game_parsers {
namespace {

const fs::path kLogs = "/work/shared/testdata/wow-combat-log";

// ---- Kills, deaths and multi-kills --------------------------------------------------------

TEST(WowParser, MultiKillsSlideOverEightSeconds) {
    const struct {
        std::vector<std::uint64_t> kills;
        std::vector<std::uint32_t> scores;
    } cases[] = {
        {{0, 8000}, {80, 90}},
        {{0, 8001}, {80, 80}},
        {{0, 2000, 4000, 6000, 7900, 9000}, {80, 90, 95, 98, 100, 100}},
        {{0, 7000, 14000, 21000}, {80, 90, 90, 90}},
    };
    for (const auto& c : cases) {
        Log log;
        for (std::size_t i = 0; i < c.kills.size(); ++i) {
            log.at(1000 + c.kills[i], party_kill(kMeUnit, unit(fmt::format("Creature-0-1-2-3-4-{}", i), "Rat", "0xa48")));
        }
        const auto kills = of_type(log.parse(), "kill");
        ASSERT_EQ(kills.size(), c.scores.size());
        for (std::size_t i = 0; i < kills.size(); ++i) {
            EXPECT_EQ(kills[i].score, c.scores[i]) << i;
            EXPECT_EQ(kills[i].t_ms, 1000 + c.kills[i]);
            EXPECT_EQ(kills[i].source_name, "Me-RealmA");
            EXPECT_EQ(kills[i].is_opponent, false);
        }
        EXPECT_EQ(kills[0].description, "击杀: Rat");
    }
}

TEST(WowParser, AssistTexts) {
    const std::string rat = unit("Creature-0-1-2-3-4-5", "Rat", "0xa48");
    const std::string foe = unit(kFoe, "Foe-RealmB", "0x548");
    const std::string pet = unit("Pet-0-1-2-3-4-6", "Wolf", "0x1111");
    const std::string stranger = unit("Creature-0-1-2-3-4-7", "Ogre", "0xa48");
    const struct {
        std::vector<std::string> lines;
        std::vector<std::string> assists;
    } cases[] = {
        {{damage(kMeUnit, foe), died(foe)}, {"对手 [Foe-RealmB] 被击杀了(你打过他,最后一击是队友 —— 他已经死了)"}},
        {{damage(kMeUnit, rat), damage(pet, rat), died(rat)}, {"你打过的 Rat 倒了(最后一击是你的宠物或队友)"}},
        {{damage(kMeUnit, rat), damage(stranger, rat), died(rat)}, {"你打过的 Rat 倒了(最后一击不是你)"}},
        {{"ENCOUNTER_START,1,\"Boss\",1,5,33", "ENCOUNTER_END,1,\"Boss\",1,5,1,900", damage(kMeUnit, rat), died(rat)},
         {"你和队友一起打的 Rat 倒了"}},
        // Only dotted: no assist; killed by the player: a kill and no assist.
        {{damage(kMeUnit, rat, "SPELL_PERIODIC_DAMAGE"), died(rat)}, {}},
        {{damage(kMeUnit, rat), party_kill(kMeUnit, rat), died(rat)}, {}},
    };
    for (const auto& c : cases) {
        Log log;
        std::uint64_t t = 100;
        for (const auto& l : c.lines) log.at(t += 100, l);
        const auto events = log.parse();
        EXPECT_EQ(descriptions(of_type(events, "assist")), c.assists) << c.lines.back();
        for (const auto& e : of_type(events, "assist")) EXPECT_EQ(e.score, 40u);
    }
}

TEST(WowParser, PlayerDeathsAndNamesakesFromOtherRealms) {
    Log log;
    const std::string namesake = unit("Player-9-0000000Z", "Me-RealmB", "0x548");
    log.at(100, damage(kMeUnit, unit(kFoe, "Foe", "0x548")));  // learns the player's GUID
    log.at(200, died(namesake));                              // a namesake dies: not the player
    log.at(300, party_kill(namesake, unit("Creature-0-1-2-3-4-5", "Rat", "0xa48")));
    log.at(400, died(unit("Pet-0-1-2-3-4-6", "Me", "0x1111")));  // a pet named like the player
    log.at(500, died(kMeUnit));
    const auto events = log.parse();
    const auto deaths = of_type(events, "death");
    ASSERT_EQ(deaths.size(), 1u);
    EXPECT_EQ(deaths[0].t_ms, 500u);
    EXPECT_EQ(deaths[0].description, "玩家死亡");
    EXPECT_EQ(deaths[0].source_name, "Me-RealmA");
    EXPECT_TRUE(of_type(events, "kill").empty());
}

TEST(WowParser, DeathPlaceAndNearestTeamMate) {
    Log log;
    // Warsong Gulch map 0..1000 on both axes; the player at the middle.
    log.at(0, "MAP_CHANGE,1339,\"Warsong Gulch\",1000.0,0.0,1000.0,0.0");
    const auto at = [&](std::uint64_t t, const std::string& src, double x, double y) {
        const std::string guid = src.substr(0, src.find(','));
        log.at(t, fmt::format("SPELL_DAMAGE,{},{},133,\"Fireball\",0x4,{},0000000000000000,100,100,0,0,0,0,0,-1,0,0,0,"
                              "{:.2f},{:.2f},1339,0.5,70,10,10,-1,4,0,0,0,nil,nil,nil",
                              src, unit("Creature-0-1-2-3-4-5", "Rat", "0xa48"), guid, x, y));
    };
    at(1000, kMeUnit, 500.0, 500.0);
    at(2000, unit(kMate, "Mate", "0x512"), 520.0, 512.6);  // 23.6 yards away
    log.at(4000, died(kMeUnit));
    EXPECT_EQ(descriptions(of_type(log.parse(), "death")),
              std::vector<std::string>{"玩家死亡(倒下于中场一带;最近的队友约 24 码外)"});
    // Own position 16 s old: the plain line.
    Log old = log;
    old.at(17001, died(kMeUnit));
    EXPECT_EQ(descriptions(of_type(old.parse(), "death")).back(), "玩家死亡");
}

TEST(WowParser, AlteracBossesAreCreaturesOnly) {
    Log log;
    const std::string drek = unit("Creature-0-1-30-1-11946-1", "Drek'Thar", "0xa48");
    const std::string vann = unit("Creature-0-1-30-1-11948-1", "范达尔·雷矛", "0xa48");
    log.at(100, damage(kMeUnit, drek));
    log.at(200, died(drek));
    log.at(300, died(vann));
    log.at(400, died(unit("Player-3-00000001", "雷矛卫士", "0x548")));           // a player with the family name
    log.at(500, died(unit("Creature-0-1-30-1-13358-1", "雷矛弓箭手", "0xa48")));  // a guard
    const auto kills = of_type(log.parse(), "kill");
    EXPECT_EQ(descriptions(kills), (std::vector<std::string>{"亲自击杀/参与首领: Drek'Thar", "战场首领被击杀: 范达尔·雷矛"}));
    ASSERT_EQ(kills.size(), 2u);
    EXPECT_EQ(kills[0].score, 100u);
    EXPECT_EQ(kills[1].score, 90u);
}

TEST(WowParser, NamesWithCommasKeepLaterFieldsInPlace) {
    Log log;
    log.at(100, party_kill(kMeUnit, unit("Creature-0-1-2-3-4-5", "Doe, the Bold", "0xa48")));
    const auto kills = of_type(log.parse(), "kill");
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].description, "击杀: Doe, the Bold");
}

// ---- Window, zones, encounters --------------------------------------------------------

TEST(WowParser, WindowEndsAreInclusive) {
    const std::string rat = unit("Creature-0-1-2-3-4-5", "Rat", "0xa48");
    const struct {
        std::int64_t rel;
        bool kept;
    } cases[] = {{-1, false}, {0, true}, {60000, true}, {60001, false}};
    for (const auto& c : cases) {
        Log log;
        log.text = test::wow_line(kT0 + c.rel, party_kill(kMeUnit, rat)) + "\n";
        EXPECT_EQ(of_type(log.parse(60000), "kill").size(), c.kept ? 1u : 0u) << c.rel;
    }
}

TEST(WowParser, ZoneEntries) {
    Log log;
    log.before(5000, "ZONE_CHANGE,1,\"Stormwind City\",0");
    log.at(100, "ZONE_CHANGE,489,\"Warsong Gulch\",0");
    log.at(200, "ZONE_CHANGE,489,\"Warsong Gulch\",0");
    log.at(300, "ZONE_CHANGE,1,\"暴风城\",0");
    log.at(700000, "ZONE_CHANGE,1,\"Later\",0");
    const auto e = log.parse();
    EXPECT_EQ(descriptions(e, "进入:"), (std::vector<std::string>{"进入:Warsong Gulch", "进入:暴风城"}));
    for (const auto& z : e) {
        if (z.description.starts_with("进入:")) EXPECT_EQ(z.score, 20u);
    }
}

TEST(WowParser, BossFights) {
    Log log;
    log.at(0, "ZONE_CHANGE,631,\"冰冠堡垒\",4");
    log.before(10000, "ENCOUNTER_START,845,\"Lord Marrowgar\",4,25,631");  // running when the recording starts
    log.at(29500, "ENCOUNTER_END,845,\"Lord Marrowgar\",4,25,1,39500");
    log.at(40000, "ENCOUNTER_START,846,\"Lady Deathwhisper\",4,25,631");
    log.at(100000, "ENCOUNTER_END,846,\"Lady Deathwhisper\",4,25,0,60000");
    log.at(110000, "ENCOUNTER_START,846,\"Lady Deathwhisper\",4,25,631");
    // The recording ends at 200000 with the second attempt still running.
    const auto e = log.parse(200000);
    EXPECT_EQ(descriptions(e, "首领战"),
              (std::vector<std::string>{
                  "首领战开始:Lord Marrowgar(这段录像里的第 1 个首领,冰冠堡垒)",
                  "首领战结束:打赢了 Lord Marrowgar,用时 30 秒",
                  "首领战开始:Lady Deathwhisper(这段录像里的第 2 个首领,冰冠堡垒)",
                  "首领战结束:Lady Deathwhisper 没打过,打了 60 秒",
                  "首领战开始:Lady Deathwhisper(这段录像里的第 2 个首领,第 2 次打,冰冠堡垒)",
                  "首领战录到结束还没打完:Lady Deathwhisper,已打了 90 秒",
              }));
    const auto review = descriptions(e, "日志复盘·副本:");
    ASSERT_EQ(review.size(), 1u);
    EXPECT_EQ(review[0],
              "日志复盘·副本:冰冠堡垒,二十五人团,这段录像里打了 2 个首领,打赢 1 个,有 1 次没打过;从第一个首领开打到最后"
              "一个结束约 3 分钟;打得最久的是 Lady Deathwhisper(90 秒)。组队打副本是全队一起打下来的,首领倒下不分是谁收的尾");
    const auto background = descriptions(e, "录像类型:副本");
    ASSERT_EQ(background.size(), 1u);
    EXPECT_TRUE(background[0].starts_with("录像类型:副本(冰冠堡垒,二十五人团) —— 这段录像在副本里,打了 2 个首领(依次是 Lord "
                                          "Marrowgar、Lady Deathwhisper)"));
}

TEST(WowParser, EngagementSpans) {
    const std::string rat = unit("Creature-0-1-2-3-4-5", "Rat", "0xa48");
    const std::string foe = unit(kFoe, "Foe", "0x548");
    const struct {
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        std::vector<std::string> engages;
        std::vector<std::uint32_t> scores;
    } cases[] = {
        {{{10000, damage(kMeUnit, rat)}, {21900, damage(kMeUnit, rat)}}, {"交战 11 秒(从这一刻起)"}, {35}},
        {{{10000, damage(kMeUnit, rat)}, {22100, damage(kMeUnit, rat)}}, {}, {}},  // two spans of 0 s: dropped
        {{{10000, damage(kMeUnit, rat)}, {13500, damage(kMeUnit, rat)}}, {}, {}},  // 3.5 s, nothing notable
        {{{10000, damage(kMeUnit, rat)}, {14000, damage(kMeUnit, rat)}}, {"交战 4 秒(从这一刻起)"}, {35}},
        {{{20000, damage(kMeUnit, rat)}, {23000, party_kill(kMeUnit, rat)}}, {"交战 10 秒(从这一刻起;击杀×1)"}, {70}},
        {{{20000, damage(kMeUnit, foe)},
          {21000, damage(kMeUnit, rat)},
          {22000, party_kill(kMeUnit, rat)},
          {23000, party_kill(kMeUnit, unit("Creature-0-1-2-3-4-9", "Cat", "0xa48"))},
          {24000, died(foe)}},
         {"交战 10 秒(从这一刻起;击杀×2、助攻×1)"},
         {80}},
        // An assist alone keeps no short span.
        {{{20000, damage(kMeUnit, foe)}, {23000, died(foe)}}, {}, {}},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& [t, l] : c.lines) log.at(t, l);
        const auto engages = of_type(log.parse(), "engage");
        EXPECT_EQ(descriptions(engages), c.engages) << c.lines.back().second;
        std::vector<std::uint32_t> scores;
        for (const auto& e : engages) {
            scores.push_back(e.score);
            ASSERT_TRUE(e.dur_ms);
            EXPECT_EQ(*e.dur_ms / 1000, std::stoull(e.description.substr(std::string("交战 ").size())));
        }
        EXPECT_EQ(scores, c.scores);
    }
    // A span overlapping a won boss fight.
    Log boss;
    boss.at(1000, "ENCOUNTER_START,1,\"Boss\",1,5,33");
    boss.at(2000, damage(kMeUnit, rat));
    boss.at(3000, "ENCOUNTER_END,1,\"Boss\",1,5,1,2000");
    const auto engages = of_type(boss.parse(), "engage");
    ASSERT_EQ(engages.size(), 1u);
    EXPECT_EQ(engages[0].score, 95u);
    EXPECT_EQ(engages[0].description, "交战 2 秒(从这一刻起;首领战:Boss)");
}

TEST(WowParser, RecordingContextLines) {
    const std::string rat = unit("Creature-0-1-2-3-4-5", "Rat", "0xa48");
    const struct {
        std::vector<std::string> before;  // lines before the recording
        std::vector<std::string> inside;
        std::vector<std::string> expected;  // situation and flag lines at 0
    } cases[] = {
        {{"ZONE_CHANGE,1,\"Orgrimmar\",0"}, {},
         {"录制开始时位于:Orgrimmar",
          "你的阵营:部落(依据:录制时段内待过的主城)。结算画面的获胜方若是你的阵营 = 你们赢了;若是对面阵营(联盟)= 你们输了"}},
        {{"ZONE_CHANGE,1,\"Orgrimmar\",0"}, {"ZONE_CHANGE,1,\"暴风城\",0"}, {"录制开始时位于:Orgrimmar"}},
        {{combatant(kMe, 1, 0), "ZONE_CHANGE,1,\"Orgrimmar\",0"},
         {damage(kMeUnit, rat)},
         {"录制开始时位于:Orgrimmar",
          "你的阵营:联盟(依据:战斗日志开局名单里你自己那一行)。结算画面的获胜方若是你的阵营 = 你们赢了;若是对面阵营(部落)= 你们输了"}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& l : c.before) log.before(1000, l);
        for (const auto& l : c.inside) log.at(100, l);
        std::vector<std::string> got;
        for (const auto& e : log.parse()) {
            if (e.t_ms == 0 && (e.event_type == "situation" || e.event_type == "flag") &&
                !e.description.starts_with("开局名单")) {
                got.push_back(e.description);
            }
        }
        EXPECT_EQ(got, c.expected);
    }
    // The advanced-logging hint: 21 combat lines without a position.
    for (const int lines : {20, 21}) {
        for (const bool legacy : {false, true}) {
            Log log;
            if (legacy) log.at(0, "COMBAT_LOG_VERSION,0,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,3.3.5,PROJECT_ID,1");
            for (int i = 0; i < lines; ++i) {
                log.at(10 + i, fmt::format("SWING_DAMAGE,{},{},10,0,1,0,0,0,nil,nil,nil", kMeUnit, rat));
            }
            const auto hints = of_type(log.parse(), "flag");
            ASSERT_EQ(hints.size(), lines == 21 ? 1u : 0u);
            if (!hints.empty()) EXPECT_EQ(hints[0].description.find("3.3.5") != std::string::npos, legacy);
        }
    }
    // One readable position: no hint.
    Log positioned;
    for (int i = 0; i < 21; ++i) positioned.at(10 + i, damage(kMeUnit, rat));
    EXPECT_TRUE(of_type(positioned.parse(), "flag").empty());
}

// A damage line of `src` whose advanced block names `info` at (x, y) on map 1339.
std::string positioned(const std::string& src, const std::string& dst, const std::string& info, double x, double y) {
    return fmt::format("SPELL_DAMAGE,{},{},133,\"Fireball\",0x4,{},0000000000000000,100,100,0,0,0,0,0,-1,0,0,0,"
                       "{:.2f},{:.2f},1339,0.5,70,10,10,-1,4,0,0,0,nil,nil,nil",
                       src, dst, info, x, y);
}

TEST(WowParser, DirectionWords) {
    const std::pair<double, const char*> cases[] = {{0, "北"},     {22.4, "北"},  {22.5, "东北"}, {90, "东"},
                                                    {180, "南"},   {270, "西"},   {337.5, "北"},  {359.9, "北"},
                                                    {-30, "北"},   {std::nan(""), "北"}};
    for (const auto& [deg, word] : cases) EXPECT_EQ(wow::direction_word(deg), word) << deg;
}

TEST(WowParser, MinuteSituation) {
    const std::string foe = unit(kFoe, "Foe", "0x548");
    const struct {
        int samples;
        double my_x;           // the player's position: x, y = 0
        std::uint64_t my_at;   // time of the player's own sample; the minute's midpoint is 30000
        const char* expected;  // empty: no line
    } cases[] = {
        {5, 200.0, 30000, ""},
        {6, 200.0, 30000, "战况(第1分):你在主战场附近(主战场在你南方向,距你约 200 码) [重心 0,0 @图1339]"},
        {6, 200.5, 30000, "战况(第1分):主战场在你南方向,距你约 200 码(你不在主战场) [重心 0,0 @图1339]"},
        {6, -300, 75000, "战况(第1分):主战场在你北方向,距你约 300 码(你不在主战场) [重心 0,0 @图1339]"},
        {6, -300, 75001, "战况(第1分):有交战但你的位置未知 [重心 0,0 @图1339]"},
    };
    for (const auto& c : cases) {
        Log log;
        // The player's own sample from a heal line (not a damage sample).
        std::string heal = positioned(kMeUnit, kMeUnit, kMe, c.my_x, 0);
        heal.replace(0, std::string("SPELL_DAMAGE").size(), "SPELL_HEAL");
        log.at(c.my_at, heal);
        // Hostile players fighting around (0, 0).
        for (int i = 0; i < c.samples; ++i) {
            log.at(1000 + static_cast<std::uint64_t>(i), positioned(foe, unit(kMate, "Mate", "0x512"), kFoe, 0, 0));
        }
        std::vector<std::string> lines;
        for (const auto& e : log.parse(120000)) {
            if (e.description.starts_with("战况(")) {
                lines.push_back(e.description);
                EXPECT_EQ(e.t_ms, 30000u);
            }
        }
        EXPECT_EQ(lines, *c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{}) << c.samples;
    }
    // Inside an arena stay: no line.
    Log arena;
    arena.before(1000, "ZONE_CHANGE,1552,\"Arena\",0");
    for (int i = 0; i < 8; ++i) arena.at(1000 + static_cast<std::uint64_t>(i), positioned(foe, kMeUnit, kFoe, 0, 0));
    for (const auto& e : arena.parse(120000)) EXPECT_FALSE(e.description.starts_with("战况(")) << e.description;
}

TEST(WowParser, IdlePeriods) {
    const std::string rat = unit("Creature-0-1-2-3-4-5", "Rat", "0xa48");
    const struct {
        std::vector<std::uint64_t> times;
        std::vector<std::string> lines;
    } cases[] = {
        {{10000, 70000},
         {"脱战 60 秒(从这一刻起未参与任何交战)", "全场统计:累计 1分00秒 未参与任何交战(共 1 段)"}},
        {{30000}, {"脱战 70 秒(从这一刻起未参与任何交战)", "全场统计:累计 1分10秒 未参与任何交战(共 1 段)"}},
        {{10000, 54999, 99998}, {}},
        {{50000}, {"脱战 50 秒(从这一刻起未参与任何交战)", "脱战 50 秒(从这一刻起未参与任何交战)",
                   "全场统计:累计 1分40秒 未参与任何交战(共 2 段)"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Log log;
        for (auto t : c.times) log.at(t, damage(kMeUnit, rat));
        std::vector<std::string> lines;
        for (const auto& e : log.parse(100000)) {
            if (e.event_type == "disengage" || e.description.starts_with("全场统计")) lines.push_back(e.description);
            if (e.description.starts_with("全场统计")) EXPECT_EQ(e.t_ms, 99999u);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// ---- Pressure, crowd control and cast lines ---------------------------------------------

std::string spell_cast(const std::string& src, const std::string& dst, int id, const std::string& name,
                 const char* event = "SPELL_CAST_SUCCESS") {
    return fmt::format("{},{},{},{},\"{}\",0x1", event, src, dst, id, name);
}

const std::string kPressureFoeUnit = unit(kFoe, "X-RealmB", "0x548");
const std::string kPressureMateUnit = unit(kMate, "Ann-Realm", "0x512");

TEST(WowParser, PressedTeamMate) {
    using wow::PressureRecord;
    const struct {
        std::vector<PressureRecord> records;
        std::optional<std::string> mate;
    } cases[] = {
        {{{"A", 6500, false}, {"A", 8000, false}}, "A"},
        {{{"A", 9200, false}}, "A"},
        {{{"A", 8500, false}}, std::nullopt},
        {{{"A", 6100, true}, {"B", 8800, false}}, std::nullopt},
        {{{"A", 4000, true}, {"A", 5500, false}}, std::nullopt},
        {{{"A", 6100, true}}, "A"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wow::pick_pressed_target(c.records, 10000), c.mate);
}

TEST(WowParser, CrowdControlAndCastTables) {
    const struct {
        std::uint32_t id;
        const char* name;
        bool cc;
    } cc[] = {{408, "", true},         {118, "", true},          {355, "嘲讽", false}, {51399, "死亡之握", true},
              {0, "kidney shot", true}, {0, "Kidney Shot", false}, {0, "stunning blow", true},
              {0, "被昏迷了", true},    {0, "", false}};
    for (const auto& c : cc) EXPECT_EQ(wow::is_crowd_control_spell(c.id, c.name), c.cc) << c.name;
    EXPECT_TRUE(wow::is_big_cooldown("blur"));
    EXPECT_FALSE(wow::is_big_cooldown("blurry"));
    EXPECT_TRUE(wow::is_skipped_own_cast("mana potion"));
    EXPECT_TRUE(wow::is_skipped_own_cast("治疗药水"));
    EXPECT_FALSE(wow::is_consumable_cast("治疗药水"));
    EXPECT_TRUE(wow::is_notable_opponent_cast("goblin rocket boots xl"));
    EXPECT_TRUE(wow::is_ignored_cast("auto shot"));
    EXPECT_FALSE(wow::is_ignored_cast("autoshot"));
    EXPECT_TRUE(wow::is_team_help_spell("真言术：障"));
    EXPECT_FALSE(wow::is_team_help_spell("真言术:障"));
}

TEST(WowParser, FocusFireAndSingleAttacker) {
    const auto foe = [](int i) { return unit(fmt::format("Player-2-0000001{}", i), fmt::format("F{}-R", i), "0x548"); };
    const struct {
        std::vector<std::pair<std::uint64_t, int>> hits;  // time, attacker
        std::vector<std::string> alerts;
    } cases[] = {
        {{{0, 1}, {1000, 2}, {3000, 3}}, {"被 3 个人集火(3 秒内 3 个不同的敌人打到你)"}},
        {{{0, 1}, {1000, 2}, {3001, 3}}, {}},
        {{{0, 1}, {1000, 2}, {3000, 3}, {4000, 1}, {11000, 2}, {11500, 3}, {12000, 1}},
         {"被 3 个人集火(3 秒内 3 个不同的敌人打到你)", "被 3 个人集火(3 秒内 3 个不同的敌人打到你)"}},
        {{{0, 1}, {800, 1}, {1600, 1}, {2400, 1}, {3200, 1}, {4000, 1}, {4500, 1}}, {"被 [F1] 一个人咬住了(连续挨他的打)"}},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& [t, who] : c.hits) log.at(1000 + t, damage(foe(who), kMeUnit));
        std::vector<std::string> alerts;
        for (const auto& e : log.parse()) {
            if (e.description.starts_with("被 ")) alerts.push_back(e.description);
        }
        EXPECT_EQ(alerts, c.alerts);
    }
}

TEST(WowParser, OwnCastLinesAndReliefs) {
    const struct {
        std::vector<std::pair<std::uint64_t, std::string>> before;  // lines before the cast at 10000
        std::vector<std::pair<std::uint64_t, std::string>> after;
        std::string cast_line;
        std::string text;
        std::uint32_t score;
    } cases[] = {
        // X hit Ann 0.5 s earlier and has not hit the player for 5 s: a relief line.
        {{{5000, damage(kPressureFoeUnit, kMeUnit)}, {9500, damage(kPressureFoeUnit, kPressureMateUnit)}}, {},
         spell_cast(kMeUnit, kPressureFoeUnit, 2094, "Blind"), "替队友 [Ann] 解围,对手 [X] 吃了: Blind", 70},
        // ... and X hits Ann again 2 s later: withdrawn.
        {{{5000, damage(kPressureFoeUnit, kMeUnit)}, {9500, damage(kPressureFoeUnit, kPressureMateUnit)}}, {{12000, damage(kPressureFoeUnit, kPressureMateUnit)}},
         spell_cast(kMeUnit, kPressureFoeUnit, 2094, "Blind"), "对手 [X] 吃了: Blind(控完他还在打 [Ann],没拆下来)", 45},
        // A hit 2.6 s later leaves it.
        {{{5000, damage(kPressureFoeUnit, kMeUnit)}, {9500, damage(kPressureFoeUnit, kPressureMateUnit)}}, {{12600, damage(kPressureFoeUnit, kPressureMateUnit)}},
         spell_cast(kMeUnit, kPressureFoeUnit, 2094, "Blind"), "替队友 [Ann] 解围,对手 [X] 吃了: Blind", 70},
        // X hit the player 2 s before: no relief.
        {{{8000, damage(kPressureFoeUnit, kMeUnit)}, {9500, damage(kPressureFoeUnit, kPressureMateUnit)}}, {},
         spell_cast(kMeUnit, kPressureFoeUnit, 2094, "Blind"), "开启大招: Blind(对 [X])", 60},
        // Kick with a single hit 1.5 s ago: no relief.
        {{{8500, damage(kPressureFoeUnit, kPressureMateUnit)}}, {}, spell_cast(kMeUnit, kPressureFoeUnit, 1766, "Kick"), "施放: Kick(对 [X])", 15},
        {{}, {}, spell_cast(kMeUnit, kPressureMateUnit, 1022, "Blessing of Protection"), "给队友 [Ann] 套了: Blessing of Protection", 70},
        {{}, {}, spell_cast(kMeUnit, kPressureMateUnit, 10060, "Power Infusion"), "对队友 [Ann] 施放: Power Infusion", 60},
        {{}, {}, spell_cast(kMeUnit, kMeUnit, 2825, "Bloodlust"), "开启大招: Bloodlust", 60},
        {{}, {}, spell_cast(kMeUnit, "0000000000000000,nil,0x80000000,0x80000000", 133, "Fireball"), "施放: Fireball", 15},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& [t, l] : c.before) log.at(t, l);
        log.at(10000, c.cast_line);
        for (const auto& [t, l] : c.after) log.at(t, l);
        const auto casts = of_type(log.parse(), "spell_cast");
        ASSERT_EQ(casts.size(), 1u) << c.text;
        EXPECT_EQ(casts[0].description, c.text);
        EXPECT_EQ(casts[0].score, c.score) << c.text;
        EXPECT_EQ(casts[0].source_name, "Me-RealmA");
        EXPECT_EQ(casts[0].is_opponent, false);
    }
    // No line for ignored and skipped casts.
    Log skipped;
    skipped.at(100, spell_cast(kMeUnit, kMeUnit, 1, "Auto Shot"));
    skipped.at(200, spell_cast(kMeUnit, kMeUnit, 2, "Mana Potion"));
    skipped.at(300, spell_cast(kMeUnit, kMeUnit, 3, "Death and Decay"));
    skipped.at(400, spell_cast(kMeUnit, kMeUnit, 4, "x"));
    EXPECT_TRUE(of_type(skipped.parse(), "spell_cast").empty());
}

TEST(WowParser, TwoIdenticalReliefsRewriteTheirOwnEvents) {
    Log log;
    log.at(9500, damage(kPressureFoeUnit, kPressureMateUnit));
    log.at(10000, spell_cast(kMeUnit, kPressureFoeUnit, 2094, "Blind"));
    log.at(10000, spell_cast(kMeUnit, kPressureFoeUnit, 2094, "Blind"));
    log.at(11000, damage(kPressureFoeUnit, kPressureMateUnit));
    // Both are withdrawn, so the thinning keeps one; a rewrite of the first event twice
    // would leave two different lines.
    const auto casts = of_type(log.parse(), "spell_cast");
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_EQ(casts[0].description, "对手 [X] 吃了: Blind(控完他还在打 [Ann],没拆下来)");
    EXPECT_EQ(casts[0].score, 45u);
}

TEST(WowParser, OpponentAndAllyCasts) {
    const struct {
        bool arena;
        std::vector<std::pair<std::uint64_t, std::string>> lines;  // the last one is looked at
        const char* type;
        const char* text;  // empty: no event of the type
        std::uint32_t score;
    } cases[] = {
        {false, {{1000, spell_cast(kPressureFoeUnit, kMeUnit, 118, "Polymorph")}}, "spell_cast", "对手 [X-RealmB] 对你施放: Polymorph", 60},
        {false, {{1000, spell_cast(kPressureFoeUnit, kPressureMateUnit, 133, "Fireball")}}, "spell_cast",
         "场上敌方 [X-RealmB] 施放: Fireball(未与你交手)", 5},
        {false, {{1000, damage(kMeUnit, kPressureFoeUnit)}, {13000, spell_cast(kPressureFoeUnit, kPressureMateUnit, 133, "Fireball")}}, "spell_cast",
         "对手 [X-RealmB] 施放: Fireball", 10},
        {false, {{1000, damage(kMeUnit, kPressureFoeUnit)}, {13001, spell_cast(kPressureFoeUnit, kPressureMateUnit, 1, "Blink")}}, "spell_cast",
         "场上敌方 [X-RealmB] 施放: Blink(未与你交手)", 25},
        {true, {{1000, spell_cast(kPressureFoeUnit, kPressureMateUnit, 1, "Blink")}}, "spell_cast", "对手 [X-RealmB] 施放: Blink", 55},
        {false, {{1000, spell_cast(kPressureFoeUnit, kPressureMateUnit, 1, "治疗药水")}}, "spell_cast", "场上敌方 [X-RealmB] 施放: 治疗药水(未与你交手)", 5},
        {false, {{1000, spell_cast(kPressureFoeUnit, kPressureMateUnit, 1, "Mana Potion")}}, "spell_cast", "", 0},
        {false,
         {{1000, fmt::format("SPELL_INTERRUPT,{},{},2139,\"Counterspell\",0x40,133,\"Fireball\",4", kPressureFoeUnit, kMeUnit)}},
         "interrupt", "对手 [X-RealmB] 成功打断了 [Me-RealmA] 的 [Fireball]", 90},
        {true, {{1000, spell_cast(kPressureMateUnit, kPressureFoeUnit, 1, "Smite")}}, "ally_cast", "队友 [Ann-Realm] 施放: Smite(对 [X])", 10},
        {true, {{1000, spell_cast(kPressureMateUnit, kMeUnit, 1, "Renew")}}, "ally_cast", "队友 [Ann-Realm] 施放: Renew(对你)", 10},
        {false, {{1000, spell_cast(kPressureMateUnit, kMeUnit, 1, "Renew")}}, "ally_cast", "", 0},
        {true, {{1000, spell_cast(kPressureMateUnit, kMeUnit, 1, "愈")}}, "ally_cast", "", 0},
    };
    for (const auto& c : cases) {
        Log log;
        if (c.arena) log.before(1000, "ZONE_CHANGE,1552,\"Arena\",0");
        for (const auto& [t, l] : c.lines) log.at(t, l);
        const auto events = of_type(log.parse(), c.type);
        if (!*c.text) {
            EXPECT_TRUE(events.empty()) << c.lines.back().second;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.text;
        EXPECT_EQ(events[0].description, c.text);
        EXPECT_EQ(events[0].score, c.score) << c.text;
    }
    // A team-mate repeating a spell every 2 s: one line.
    Log repeats;
    repeats.before(1000, "ZONE_CHANGE,1552,\"Arena\",0");
    for (int i = 0; i < 4; ++i) repeats.at(1000 + 2000 * static_cast<std::uint64_t>(i), spell_cast(kPressureMateUnit, kMeUnit, 1, "Renew"));
    EXPECT_EQ(of_type(repeats.parse(), "ally_cast").size(), 1u);
}

// A heal line with the amount at the fourth field from the end (before a closing "nil").
std::string heal(const std::string& src, const std::string& dst, std::int64_t amount, const char* event = "SPELL_HEAL") {
    return fmt::format("{},{},{},2061,\"Flash Heal\",0x2,{},0000000000000000,100,100,0,0,0,0,0,-1,0,0,0,1.0,2.0,0,0.5,"
                       "70,{},{},0,0,nil",
                       event, src, dst, dst.substr(0, dst.find(',')), amount, amount);
}

TEST(WowParser, HealAmountField) {
    const auto fields = [](int n, bool nil, const char* at) {
        std::vector<std::string> owned;
        for (int i = 0; i < n; ++i) owned.push_back("x");
        if (nil) owned.back() = " nil ";
        owned[static_cast<std::size_t>(n - 4 - (nil ? 1 : 0))] = at;
        return owned;
    };
    const struct {
        int n;
        bool nil;
        const char* value;
        std::int64_t amount;
    } cases[] = {{20, true, "1500", 1500}, {19, false, " +42 ", 42}, {16, false, "-7", -7}, {16, true, "1", 0},
                 {15, false, "1", 0},      {20, false, "1a", 0},     {20, false, "-", 0},  {20, false, "99999999999999999999", 0},
                 {20, false, "+-5", 0},    {20, false, "-+5", 0},    {20, false, "+", 0}};
    for (const auto& c : cases) {
        const auto owned = fields(c.n, c.nil, c.value);
        const std::vector<std::string_view> f(owned.begin(), owned.end());
        EXPECT_EQ(wow::heal_amount_field(f), c.amount) << c.n << " " << c.value;
    }
    wow::TextMap<std::string> names{{"Player-1", "Ann"}};
    EXPECT_EQ(wow::unit_name_by_guid(names, "Player-1"), "Ann");
    EXPECT_EQ(wow::unit_name_by_guid(names, "Player-2"), std::nullopt);
}

TEST(WowParser, HealsReceived) {
    const struct {
        std::vector<std::pair<std::uint64_t, std::int64_t>> heals;
        std::vector<std::string> lines;
    } cases[] = {
        {{{1000, 1500}, {2000, 1500}, {3000, 1500}}, {"队友 [Ann-Realm] 奶了你一口: Flash Heal (+4500)"}},
        {{{1000, 1500}, {2000, 1500}, {3000, 1500}, {8000, 5000}, {16000, 1}},
         {"队友 [Ann-Realm] 奶了你一口: Flash Heal (+4500)"}},
        {{{1000, 1500}, {2000, 1500}, {3000, 1500}, {8000, 5000}, {11000, 1}},
         {"队友 [Ann-Realm] 奶了你一口: Flash Heal (+4500)", "队友 [Ann-Realm] 奶了你一口: Flash Heal (+5000)"}},
        {{{1000, 2000}, {4500, 2000}}, {}},
        {{{1000, 4049}}, {"队友 [Ann-Realm] 奶了你一口: Flash Heal (+4000)"}},
        {{{1000, 4050}}, {"队友 [Ann-Realm] 奶了你一口: Flash Heal (+4100)"}},
        // A line at the recording's very start still holds the healer back for 8 s.
        {{{0, 5000}, {7000, 5000}}, {"队友 [Ann-Realm] 奶了你一口: Flash Heal (+5000)"}},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& [t, amount] : c.heals) log.at(t, heal(kPressureMateUnit, kMeUnit, amount));
        EXPECT_EQ(descriptions(of_type(log.parse(), "heal")), c.lines);
    }
    // A hostile player's periodic heal is not counted.
    Log hostile;
    hostile.at(1000, heal(kPressureFoeUnit, kMeUnit, 9000, "SPELL_PERIODIC_HEAL"));
    EXPECT_TRUE(of_type(hostile.parse(), "heal").empty());
}

TEST(WowParser, DefensivesDispelsInterruptsAndAurasOnThePlayer) {
    const std::string pet = unit("Pet-0-1-2-3-4-6", "Wolf", "0x1111");
    const struct {
        std::string line;
        const char* type;
        const char* text;  // empty: nothing of that type
        std::uint32_t score;
    } cases[] = {
        {spell_cast(kMeUnit, kPressureMateUnit, 47788, "Guardian Spirit"), "heal", "施放神级救人/减伤技能: Guardian Spirit", 95},
        {spell_cast(kMeUnit, kPressureMateUnit, 1, "Greater Guardian Spirit"), "heal", "", 0},
        {fmt::format("SPELL_DISPEL,{},{},4987,\"Cleanse\",0x2,118,\"Polymorph\",64,DEBUFF", kPressureMateUnit, kMeUnit), "heal",
         "队友 [Ann-Realm] 给你解了控: Polymorph", 75},
        {fmt::format("SPELL_DISPEL,{},{},4987,\"Cleanse\",0x2,1,\"Curse\",64,DEBUFF", kPressureMateUnit, kMeUnit), "heal",
         "队友 [Ann-Realm] 给你驱散了: Curse", 30},
        {fmt::format("SPELL_DISPEL,{},{},4987,\"Cleanse\",0x2,118,\"Polymorph\",64,DEBUFF", pet, kMeUnit), "heal", "", 0},
        {fmt::format("SPELL_INTERRUPT,{},{},1766,\"Kick\",0x1,133,\"Fireball\"", kMeUnit, kPressureFoeUnit), "interrupt",
         "成功打断 [X-RealmB] 的 [Fireball]", 95},
        {fmt::format("SPELL_INTERRUPT,{},{},1766,\"Kick\",0x1,133", kMeUnit, kPressureFoeUnit), "interrupt",
         "成功打断 [X-RealmB] 的 []", 95},
        {fmt::format("SPELL_AURA_APPLIED,{},{},408,\"Kidney Shot\",0x1,DEBUFF", kPressureFoeUnit, kMeUnit), "spell_cast",
         "对手 [X-RealmB] 把你控住了: Kidney Shot", 65},
        {fmt::format("SPELL_AURA_APPLIED,{},{},408,\"Kidney Shot\",0x1,BUFF", kPressureFoeUnit, kMeUnit), "spell_cast", "", 0},
        {fmt::format("SPELL_AURA_APPLIED,{},{},408,\"Kidney Shot\",0x1,DEBUFF", unit(kFoe, "X", "0x500"), kMeUnit),
         "spell_cast", "对手 [X] 把你控住了: Kidney Shot", 65},
        {fmt::format("SPELL_AURA_APPLIED,{},{},6940,\"Blessing of Sacrifice\",0x2,BUFF", kPressureMateUnit, kMeUnit), "heal",
         "队友 [Ann-Realm] 给你套了: Blessing of Sacrifice", 80},
        {fmt::format("SPELL_AURA_APPLIED,{},{},6940,\"Blessing of Sacrifice\",0x2,BUFF", kMeUnit, kMeUnit), "heal", "", 0},
        {fmt::format("SPELL_AURA_REMOVED,{},{},408,\"Kidney Shot\",0x1,DEBUFF", kPressureFoeUnit, kMeUnit), "spell_cast", "", 0},
    };
    for (const auto& c : cases) {
        Log log;
        log.at(1000, c.line);
        const auto events = of_type(log.parse(), c.type);
        if (!*c.text) {
            EXPECT_TRUE(events.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.line;
        EXPECT_EQ(events[0].description, c.text);
        EXPECT_EQ(events[0].score, c.score) << c.text;
    }
    // A defensive that is also a big cooldown gives only the heal line.
    Log both;
    both.at(1000, spell_cast(kMeUnit, kPressureMateUnit, 33206, "Pain Suppression"));
    EXPECT_TRUE(of_type(both.parse(), "spell_cast").empty());
}

TEST(WowParser, ClassEvidence) {
    const auto label_after = [](const std::vector<std::string>& spells, std::int64_t heal_to_mate = 0) {
        Log log;
        std::uint64_t t = 100;
        for (const auto& s : spells) log.at(t += 100, spell_cast(kMeUnit, kPressureFoeUnit, 1, s));
        if (heal_to_mate) log.at(t += 100, heal(kMeUnit, kPressureMateUnit, heal_to_mate));
        for (const auto& e : log.parse()) {
            if (e.description.starts_with("你的职业:")) return e.description;
        }
        return std::string();
    };
    const struct {
        std::vector<std::string> spells;
        std::int64_t heal;
        const char* line;
    } cases[] = {
        {{"Moonfire", "Moonfire", "Moonfire", "Starfire"}, 0, ""},                 // one vote only
        {{"Moonfire", "Rejuvenation"}, 0, "你的职业:小德(按你自己的施法判断)"},
        {{"Moonfire", "Rejuvenation", "Moonfire", "Moonfire", "Moonfire", "Moonfire", "Moonfire", "Moonfire", "Moonfire",
          "Moonfire", "Moonfire"},
         0,
         "你的职业:鸟德(按你自己的施法判断)"},
        {{"Rip", "Shred"}, 0, "你的职业:小德(按你自己的施法判断)"},  // 盗贼 1, 德鲁伊 2; feral count 1
        {{"Death Coil"}, 0, ""},
        {{"Searing Totem", "Chain Heal"}, 150000, "你的职业:奶萨(按你自己的施法判断)"},
        {{"Totem of Wrath", "Chain Heal"}, 0, ""},
        {{"Frostbolt", "Blink"}, 0, "你的职业:法师(按你自己的施法判断)"},
    };
    for (const auto& c : cases) EXPECT_EQ(label_after(c.spells, c.heal), c.line) << c.spells.front();
    // A pet's casts give no evidence; opponents get their labels in bracketed names.
    Log log;
    const std::string pet = unit("Pet-0-1-2-3-4-6", "Me", "0x1111");
    log.at(100, spell_cast(pet, kPressureFoeUnit, 1, "Frostbolt"));
    log.at(200, spell_cast(pet, kPressureFoeUnit, 1, "Blink"));
    log.at(300, spell_cast(kPressureFoeUnit, kMeUnit, 1, "Frostbolt"));
    log.at(400, spell_cast(kPressureFoeUnit, kMeUnit, 1, "Polymorph"));
    std::vector<std::string> lines;
    for (const auto& e : log.parse()) lines.push_back(e.description);
    EXPECT_EQ(lines, (std::vector<std::string>{"对手 [X-RealmB·法师] 对你施放: Frostbolt", "对手 [X-RealmB·法师] 对你施放: Polymorph"}));
}

// ---- Rosters, labels, sort and thinning ----------------------------------------------------

TEST(WowParser, RosterBatches) {
    const struct {
        std::vector<std::int64_t> times;
        std::vector<std::uint64_t> handovers;
    } cases[] = {
        {{1000, 2500, 3100}, {1000, 3100}},
        {{1000, 3000}, {1000}},
        {{1000, 3001}, {1000, 3001}},
        {{-9000, -5000}, {0}},           // only before: the latest batch, at 0
        {{-9000, 4000}, {4000}},         // one inside: the one before is not reported
        {{700000}, {}},                  // after the recording
    };
    for (const auto& c : cases) {
        Log log;
        for (auto t : c.times) {
            const std::string line = combatant(kFoe, 1, 264);
            if (t < 0) log.before(static_cast<std::uint64_t>(-t), line);
            else log.at(static_cast<std::uint64_t>(t), line);
        }
        std::vector<std::uint64_t> got;
        for (const auto& e : log.parse()) {
            if (e.description.starts_with("开局名单")) got.push_back(e.t_ms);
        }
        EXPECT_EQ(got, c.handovers) << c.times.front();
    }
}

TEST(WowParser, RosterSidesAndOwnSpec) {
    Log log;
    log.at(100, combatant(kMe, 0, 64));
    log.at(100, combatant(kMate, 0, 264));
    log.at(100, combatant(kFoe, 1, 9999));
    log.at(100, combatant("Player-2-0000000D", 1, 258));
    log.at(200, damage(kMeUnit, unit(kFoe, "Foe-RealmB", "0x548")));
    const auto e = log.parse(1000);
    EXPECT_EQ(descriptions(e, ""),
              (std::vector<std::string>{
                  "你的阵营:部落(依据:战斗日志开局名单里你自己那一行)。结算画面的获胜方若是你的阵营 = 你们赢了;若是对面阵营(联盟)= 你们输了",
                  "对手阵容(2):[Foe·职业未知]、暗牧", "我方阵容(1):奶萨", "你的专精:冰法"}));
}

TEST(WowParser, BracketLabels) {
    wow::WowParseContext ctx;
    ctx.spec_map.emplace("foe", "奶萨");
    ctx.class_map.emplace("druid", "德鲁伊");
    ctx.feral_counts.emplace("druid", 3);
    ctx.emit(0, "situation", "对手 [Foe-RealmB] 和 [Druid] 和 [Foe·x] 和 [Nobody] [open", 1);
    ctx.emit(0, "situation", "no brackets", 1);
    wow::label_bracketed_names(ctx);
    EXPECT_EQ(ctx.events[0].description, "对手 [Foe-RealmB·奶萨] 和 [Druid·猫德] 和 [Foe·x] 和 [Nobody] [open");
    EXPECT_EQ(ctx.events[1].description, "no brackets");
}

TEST(WowParser, ClassVotesAndLabels) {
    using Votes = wow::TextMap<std::vector<std::pair<std::string, std::uint32_t>>>;
    Votes votes;
    votes["a"] = {{"德鲁伊", 1}};
    votes["b"] = {{"德鲁伊", 2}};
    votes["c"] = {{"德鲁伊", 3}, {"萨满", 3}};
    votes["d"] = {{"萨满", 2}, {"牧师", 4}};
    const auto classes = wow::vote_unit_classes(votes);
    EXPECT_FALSE(classes.contains("a"));
    EXPECT_EQ(classes.at("b"), "德鲁伊");
    EXPECT_FALSE(classes.contains("c"));
    EXPECT_EQ(classes.at("d"), "牧师");

    const struct {
        const char* cls;
        std::int64_t heal;
        std::uint32_t feral, balance, shadow;
        const char* label;
    } cases[] = {
        {"圣骑士", 150000, 0, 0, 0, "奶骑"}, {"圣骑士", 149999, 0, 0, 0, "骑士"}, {"牧师", 500000, 0, 0, 2, "暗牧"},
        {"牧师", 500000, 0, 0, 1, "奶牧"},   {"德鲁伊", -1, 2, 9, 0, "小德"},    {"德鲁伊", 900000, 3, 0, 0, "猫德"},
        {"德鲁伊", -1, 0, 10, 0, "鸟德"},    {"战士", 900000, 0, 0, 0, "战士"},  {"死亡骑士", 0, 0, 0, 0, "DK"},
        {"萨满", 150000, 0, 0, 0, "奶萨"},
    };
    for (const auto& c : cases) {
        wow::WowParseContext ctx;
        ctx.class_map.emplace("x", c.cls);
        if (c.heal >= 0) ctx.heal_totals.emplace("x", c.heal);
        if (c.feral) ctx.feral_counts.emplace("x", c.feral);
        if (c.balance) ctx.balance_counts.emplace("x", c.balance);
        if (c.shadow) ctx.shadow_counts.emplace("x", c.shadow);
        EXPECT_EQ(wow::unit_class_label(ctx, "X-Realm"), c.label) << c.cls;
    }
    EXPECT_EQ(wow::spec_nickname(0), "职业未知");
    EXPECT_EQ(wow::spec_nickname(1473), "增辉唤魔师");
}

TEST(WowParser, ThinningOfRepeatedCasts) {
    const struct {
        std::vector<std::pair<std::uint64_t, const char*>> casts;  // time, source
        std::vector<std::uint64_t> kept;
    } cases[] = {
        {{{0, "a"}, {250, "a"}}, {0}},
        {{{0, "a"}, {251, "a"}}, {0, 251}},
        {{{0, "a"}, {200, "a"}, {400, "a"}}, {0, 400}},
        {{{0, "a"}, {0, "b"}}, {0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<GameHighlightEvent> events;
        for (auto it = c.casts.rbegin(); it != c.casts.rend(); ++it) {  // unsorted on purpose
            auto e = make_game_event(it->first, "spell_cast", "施放: 火球术", 60);
            e.source_name = it->second;
            events.push_back(e);
        }
        events.push_back(make_game_event(0, "situation", "施放: 火球术", 60));
        wow::sort_and_thin(events);
        std::vector<std::uint64_t> kept;
        for (const auto& e : events) {
            if (e.event_type == "spell_cast") kept.push_back(e.t_ms);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(events.size(), c.kept.size() + 1);
    }
}

TEST(WowParser, UnitFlags) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"0x00000511", 0x511}, {"0X00000511", 0}, {"0x0x10", 0x10}, {"", 0},          {"  0x548 ", 0x548},
        {"+", 0},              {"-1", 0},         {"+1F", 0x1F},    {"0xFFFFFFFF", 0xFFFFFFFF}, {"0x100000000", 0},
        {"0x000000000010", 0x10}, {"0xzz", 0},
    };
    for (const auto& [text, flags] : cases) EXPECT_EQ(wow::parse_unit_flags(text), flags) << text;
}

TEST(WowParser, HeaderLinesAndRepairedSpellNames) {
    wow::WowParseContext ctx;  // only the public entry is used below; the flag is internal
    Log log;
    log.at(0, "COMBAT_LOG_VERSION,0,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,3.3.5,PROJECT_ID,1");
    log.at(1, "COMBAT_LOG_VERSION");  // one field: skipped
    log.at(2, "");
    log.text += "4/21/2025\n";  // a date without time
    EXPECT_TRUE(log.parse().empty());
    EXPECT_TRUE(parse_wow_combat_log("", kT0, 1000, "me", 0).empty());
}

// ---- The ledger step removes the parser's bookkeeping events ----------------------------

TEST(WowParser, LedgerStepRemovesInternalEvents) {
    std::vector<GameHighlightEvent> events;
    for (const char* t : {"note", "cc_dr", "situation", "cd_gap", "cc_break", "kill"}) {
        events.push_back(make_game_event(0, t, "x", 0));
    }
    build_cc_ledger_facts(events, std::string("titan"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event_type, "situation");
    EXPECT_EQ(events[1].event_type, "kill");
    events.push_back(make_game_event(0, "cc_dr", "x", 0));
    build_cc_ledger_facts(events, std::nullopt);
    EXPECT_EQ(events.size(), 2u);
}

// ---- Real logs --------------------------------------------------------------------------

struct Facts {
    std::map<std::string, std::string> values;
    std::uint64_t num(const std::string& k) const { return std::stoull(values.at(k)); }
};

Facts facts_of(const fs::path& log, int year) {
    Facts f{test::wow_log_facts(log, year)};
    EXPECT_FALSE(f.values.empty()) << log;
    return f;
}

std::size_t count_prefix(const std::vector<GameHighlightEvent>& events, std::string_view prefix) {
    return descriptions(events, prefix).size();
}

struct RealLog {
    const char* file;
    int year;  // completes dates written without a year
};
const RealLog kRealLogs[] = {
    {"3v3_tww_1120_reduced.txt", 2025}, {"beta.txt", 2024},          {"classic_matches.txt", 2023},
    {"double_start.txt", 2025},         {"hunter_priest_match.txt", 2025}, {"no_advanced.txt", 2024},
    {"shuffle_reloads.txt", 2024},      {"test_dedup.txt", 2024},
};

TEST(WowParserRealLogs, FactLinesMatchCountsOfTheRawLines) {
    for (const auto& r : kRealLogs) {
        SCOPED_TRACE(r.file);
        const auto facts = facts_of(kLogs / r.file, r.year);
        ASSERT_TRUE(facts.values.contains("base"));
        const std::string text = test::slurp(kLogs / r.file);
        const std::uint64_t base = facts.num("base"), duration = facts.num("duration");
        const auto events = parse_wow_combat_log(text, base, duration, facts.values.at("player"), 0);

        EXPECT_EQ(of_type(events, "death").size(), facts.num("deaths"));
        std::string kills;
        for (const auto& e : of_type(events, "kill")) kills += (kills.empty() ? "" : " ") + std::to_string(e.score);
        EXPECT_EQ(kills.empty() ? "-" : kills, facts.values.at("kills"));
        EXPECT_EQ(count_prefix(events, "进入:"), facts.num("zones"));
        EXPECT_EQ(count_prefix(events, "首领战开始:"), facts.num("boss_start"));
        EXPECT_EQ(count_prefix(events, "首领战结束:"), facts.num("boss_end"));
        EXPECT_EQ(count_prefix(events, "对手阵容("), facts.num("roster_opp"));
        EXPECT_EQ(count_prefix(events, "我方阵容("), facts.num("roster_mates"));
        EXPECT_EQ(count_prefix(events, "你的专精:"), facts.num("roster_spec"));
        EXPECT_EQ(count_prefix(events, "开局名单("), facts.num("roster_unsorted"));
        EXPECT_EQ(of_type(events, "cc_dr").size(), facts.num("cc_dr"));
        EXPECT_EQ(of_type(events, "cd_gap").size(), facts.num("cd_gap"));
        // One cooldown ledger per death of the player, one trinket note per control on the player.
        EXPECT_EQ(count_prefix(events, "冷却账(你倒下这一刻"), facts.num("deaths"));
        std::size_t controls = 0;
        for (const auto& e : of_type(events, "spell_cast")) controls += e.description.find("把你控住了") != std::string::npos;
        EXPECT_EQ(of_type(events, "note").size(), controls);
        for (const auto& e : events) EXPECT_LE(e.t_ms, duration);

        // The same log with CR LF line ends gives the same events, and a second parse the
        // same reply byte for byte.
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        const auto again = parse_wow_combat_log(crlf, base, duration, facts.values.at("player"), 0);
        EXPECT_EQ(game_highlight_events_to_json(again).dump(), game_highlight_events_to_json(events).dump());
    }
}

TEST(WowParserRealLogs, ParallelLinePreparationGivesTheSameReply) {
    for (const auto& r : kRealLogs) {
        SCOPED_TRACE(r.file);
        const auto facts = facts_of(kLogs / r.file, r.year);
        const std::string text = test::slurp(kLogs / r.file);
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        // Without the last line feed, the last line ends the last chunk.
        const std::string unterminated = text.substr(0, text.find_last_not_of('\n') + 1);
        const std::uint64_t base = facts.num("base"), duration = facts.num("duration");
        for (const std::uint64_t span : {duration, duration * 4 + 3600000}) {
            for (const std::string* log : std::initializer_list<const std::string*>{&text, &crlf, &unterminated}) {
                const std::string one = game_highlight_events_to_json(
                                            parse_wow_combat_log(*log, base, span, facts.values.at("player"), 0, 1))
                                            .dump();
                // Other worker counts cut the text into chunks at other lines.
                for (std::size_t threads : {2u, 3u, 8u}) {
                    EXPECT_EQ(game_highlight_events_to_json(
                                  parse_wow_combat_log(*log, base, span, facts.values.at("player"), 0, threads))
                                  .dump(),
                              one)
                        << threads << " workers, " << log->size() << " bytes";
                }
            }
        }
    }
}

TEST(WowParserRealLogs, LineCountsMatchAnIndependentCount) {
    for (const auto& r : kRealLogs) {
        SCOPED_TRACE(r.file);
        const std::string text = test::slurp(kLogs / r.file);
        // Independent count: a line is accepted when its first two tokens read as date and
        // time and the rest holds at least one comma outside quotes.
        std::uint64_t accepted = 0, skipped = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream tokens(line);
            std::string date, time;
            tokens >> date >> time;
            if (date.empty()) continue;
            std::string rest;
            std::getline(tokens, rest);
            const auto parts = std::count(date.begin(), date.end(), '/');
            bool comma = false, quoted = false;
            for (char c : rest) {
                if (c == '"') quoted = !quoted;
                comma = comma || (c == ',' && !quoted);
            }
            const bool stamped = (parts == 1 || parts == 2) && std::count(time.begin(), time.end(), ':') == 2;
            (stamped && comma ? accepted : skipped) += 1;
        }
        const auto counts = wow::count_log_lines(text, 0, kT0);
        EXPECT_EQ(counts.accepted, accepted);
        EXPECT_EQ(counts.skipped, skipped);
        EXPECT_GT(counts.accepted, 0u);
    }
}

TEST(WowParserRealLogs, ConcurrentParsesAgree) {
    const std::string text = test::slurp(kLogs / "shuffle_reloads.txt");
    const auto facts = facts_of(kLogs / "shuffle_reloads.txt", 2024);
    const auto parse = [&] {
        return game_highlight_events_to_json(
                   parse_wow_combat_log(text, facts.num("base"), facts.num("duration"), facts.values.at("player"), 0))
            .dump();
    };
    const std::string expected = parse();
    std::vector<std::string> got(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = parse(); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

}  // namespace
}  // namespace velkaro::game_parsers
