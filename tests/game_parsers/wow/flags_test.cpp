#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/wow/log_builder.h"

namespace velkaro::game_parsers {
namespace {

const std::string kFoe2Unit = unit("Player-2-0000000D", "Other-RealmB", "0x548");

std::string flag_aura(const char* event, const std::string& carrier, std::string_view name = "Alliance Flag") {
    return fmt::format("{},{},{},23335,\"{}\",0x1,BUFF", event, carrier, carrier, name);
}
std::string took(const std::string& carrier, std::string_view name = "Alliance Flag") {
    return flag_aura("SPELL_AURA_APPLIED", carrier, name);
}
std::string lost(const std::string& carrier, std::string_view name = "Alliance Flag") {
    return flag_aura("SPELL_AURA_REMOVED", carrier, name);
}
std::string player_died(const std::string& u) {
    return fmt::format("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,{},0", u);
}
std::string cast_line(const char* event, const std::string& src, std::string_view spell, const std::string& dst = "") {
    return fmt::format("{},{},{},21651,\"{}\",0x1", event, src,
                       dst.empty() ? "0000000000000000,nil,0x80000000,0x80000000" : dst, spell);
}

struct FlagCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    std::vector<std::pair<std::string, std::uint32_t>> flags;  // "flag" descriptions and scores in order
};

class FlagLines : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagLines, DescriptionsAndScores) {
    Log log;
    for (const auto& [t, line] : GetParam().lines) log.at(t, line);
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& e : of_type(log.parse(), "flag")) got.emplace_back(e.description, e.score);
    EXPECT_EQ(got, GetParam().flags);
}

const std::string kOtherGone =
    "对手 [Foe-RealmB] 手里的旗没了(没人杀他、也没人接旗):可能已达阵得分,也可能旗掉在地上没人捡、自动回营了"
    "(两者日志同形)。旁白要说人话:「对面把旗送回家了」「可能让他们拿了一分」或中性带过,**不许说「状态解除」"
    "「携旗状态」这种系统词**;以画面比分为准,丢分就诚实讲";
const std::string kMiddleGone =
    "对手 [Foe-RealmB] 手里的中间旗没了(没人杀他、也没人接旗):可能已在他们占的塔下得分,也可能掉在地上回到了中间"
    "(两者日志同形)。旁白说人话:「让他们把旗送进塔了」「旗回中间了」或中性带过,**不许说「状态解除」"
    "「携旗状态」这种系统词**;以画面比分为准";
const std::string kEnemyTook = "对手 [Foe-RealmB] 拔起了我方战旗！旗在他手上 (Alliance Flag)";

INSTANTIATE_TEST_SUITE_P(
    Battlegrounds, FlagLines,
    ::testing::Values(
        FlagCase{"handed_to_mate",
                 {{1000, took(kMeUnit)}, {5000, lost(kMeUnit)}, {6000, took(kMateUnit)}},
                 {{"拔起战旗！旗在你手上 (Alliance Flag)", 95}, {"把旗交给了队友 [Mate-RealmA]——换旗手配合", 70}}},
        FlagCase{"killed_carrying",
                 {{1000, took(kMeUnit)}, {3000, player_died(kMeUnit)}, {5000, lost(kMeUnit)}},
                 {{"拔起战旗！旗在你手上 (Alliance Flag)", 95}, {"被击杀,战旗掉落", 35}}},
        FlagCase{"own_drop_unexplained", {{1000, lost(kMeUnit)}}, {{"丢掉了战旗 (Alliance Flag)", 30}}},
        FlagCase{"enemy_killed_late_taker",
                 {{1000, took(kFoeUnit)}, {5000, lost(kFoeUnit)}, {7500, player_died(kFoeUnit)}, {12000, took(kFoe2Unit)}},
                 {{kEnemyTook, 78},
                  {"对手 [Foe-RealmB] 被击杀掉旗！——夺回的机会", 78},
                  {"对手 [Other-RealmB] 拔起了我方战旗！旗在他手上 (Alliance Flag)", 78}}},
        FlagCase{"enemy_killed_and_taken",
                 {{5000, lost(kFoeUnit)}, {6000, player_died(kFoeUnit)}, {9000, took(kFoe2Unit)}},
                 {{"对手 [Foe-RealmB] 被击杀掉旗,但 [Other-RealmB] 立刻接住——敌方换旗手,盯住新旗手", 76},
                  {"对手 [Other-RealmB] 拔起了我方战旗！旗在他手上 (Alliance Flag)", 78}}},
        FlagCase{"enemy_handed_over",
                 {{5000, lost(kFoeUnit)}, {11000, took(kFoe2Unit)}},
                 {{"对手 [Foe-RealmB] 掉旗,[Other-RealmB] 接住——敌方换旗手", 76},
                  {"对手 [Other-RealmB] 拔起了我方战旗！旗在他手上 (Alliance Flag)", 78}}},
        FlagCase{"match_end_both_carrying",
                 {{5000, lost(kFoeUnit)}, {6500, lost(kMeUnit, "Horde Flag")}},
                 {{"比赛结束(时间到):双方旗手都还扛着旗 —— 对手 [Foe-RealmB] 与我方旗手 [Me]。这一刻**不是**任何一方得分;"
                   "胜负只看画面上的结算(计分板 / 「部落获胜」「联盟获胜」字样),日志给不出比分。别说「送回家」「拿了分」",
                   85},
                  {"比赛结束(时间到),旗还在你手上 —— 不是掉旗;胜负看画面结算", 60}}},
        FlagCase{"enemy_flag_gone", {{5000, lost(kFoeUnit)}}, {{kOtherGone, 74}}},
        FlagCase{"enemy_middle_flag_gone", {{5000, lost(kFoeUnit, "Netherstorm Flag")}}, {{kMiddleGone, 74}}},
        FlagCase{"middle_flag_on_me",
                 {{1000, took(kMeUnit, "Netherstorm Flag")}},
                 {{"抢到了中间的旗！旗在你手上 (Netherstorm Flag) —— 中立旗,送到你方占着的塔才得分", 95}}},
        FlagCase{"dropped_and_recently_ignored",
                 {{1000, took(kMeUnit, "Alliance Flag Dropped")}, {2000, took(kFoeUnit, "Recently Dropped Flag")}},
                 {}},
        FlagCase{"orbs",
                 {{1000, took(kMeUnit, "Orb of Power")}, {9000, lost(kMeUnit, "Orb of Power")}},
                 {{"拾取能量球！持有中 (Orb of Power)", 95}, {"丢落/失去了能量球 (Orb of Power)", 80}}},
        FlagCase{"own_casts",
                 {{1000, cast_line("SPELL_CAST_START", kMeUnit, "Opening")},
                  {2000, cast_line("SPELL_CAST_SUCCESS", kMeUnit, "Opening")},
                  {3000, cast_line("SPELL_CAST_SUCCESS", kMeUnit, "Capture Flag")}},
                 {{"正在开旗/突袭哨塔墓地或资源点 (Opening)", 95},
                  {"成功开旗/占领资源点或哨塔墓地 (Opening)", 98},
                  {"成功夺回/运回战旗！(Capture Flag)", 100}}},
        FlagCase{"opening_interrupted",
                 {{1000, cast_line("SPELL_CAST_START", kFoeUnit, "Opening")},
                  {2200, damage(kMeUnit, kFoeUnit)},
                  {2300, cast_line("SPELL_CAST_FAILED", kFoeUnit, "Opening")}},
                 {{"你打断了对手 [Foe-RealmB] 开旗(Opening)", 92}}},
        FlagCase{"opening_went_through",
                 {{1000, cast_line("SPELL_CAST_START", kFoeUnit, "Opening")},
                  {3000, damage(kMeUnit, kFoeUnit)},
                  {6000, cast_line("SPELL_CAST_SUCCESS", kFoeUnit, "Opening")}},
                 {}},
        FlagCase{"two_attempts_one_hit",
                 {{1000, cast_line("SPELL_CAST_START", kFoeUnit, "Opening")},
                  {1500, cast_line("SPELL_CAST_START", kFoeUnit, "Opening")},
                  {2200, damage(kMeUnit, kFoeUnit)}},
                 {{"你打断了对手 [Foe-RealmB] 开旗(Opening)", 92}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlagLines, InterruptedOpeningHasTheHitTime) {
    Log log;
    log.at(1000, cast_line("SPELL_CAST_START", kFoeUnit, "Opening"));
    log.at(2200, damage(kMeUnit, kFoeUnit));
    log.at(2300, cast_line("SPELL_CAST_FAILED", kFoeUnit, "Opening"));
    const auto flags = of_type(log.parse(), "flag");
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0].t_ms, 2200u);
    EXPECT_EQ(flags[0].source_name, std::optional<std::string>("me"));
    EXPECT_FALSE(flags[0].spell_id.has_value());
}

TEST(FlagLines, FlagsCarriedAtTheStart) {
    struct Case {
        const char* name;
        bool zone_change_before;
        std::size_t lines;
    };
    for (const Case c : {Case{"kept", false, 1}, Case{"zone_change_clears", true, 0}}) {
        Log log;
        log.before(20000, took(kMateUnit));
        if (c.zone_change_before) log.before(10000, "ZONE_CHANGE,489,\"Warsong Gulch\",0");
        log.at(5000, damage(kMeUnit, kFoeUnit));
        const auto lines = descriptions(of_type(log.parse(), "flag"), "队友 [");
        ASSERT_EQ(lines.size(), c.lines) << c.name;
        if (c.lines) EXPECT_EQ(lines[0], "队友 [Mate-RealmA] 开录时已扛着对方的战旗(录制开始前拔起的) (Alliance Flag)");
    }
}

TEST(FlagLines, FactionVotesFromFlagSides) {
    struct Case {
        const char* name;
        std::string line;
        const char* side;  // "" when no faction line
    };
    const Case cases[] = {
        {"i_carry_alliance_flag", took(kMeUnit), "你的阵营:部落"},
        {"i_carry_horde_flag", took(kMeUnit, "Horde Flag"), "你的阵营:联盟"},
        {"enemy_carries_alliance_flag", took(kFoeUnit), "你的阵营:联盟"},
        {"mate_carries_horde_flag", took(kMateUnit, "Horde Flag"), "你的阵营:联盟"},
        {"middle_flag_no_vote", took(kMeUnit, "Netherstorm Flag"), ""},
    };
    for (const auto& c : cases) {
        Log log;
        log.at(1000, c.line);
        const auto lines = descriptions(log.parse(), "你的阵营:");
        if (!*c.side) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_TRUE(lines[0].starts_with(c.side)) << c.name << ": " << lines[0];
    }
}

}  // namespace
}  // namespace velkaro::game_parsers
