#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_parsers/wow/context.h"
#include "game_parsers/wow/log_builder.h"

namespace velkaro::game_parsers {
namespace {

using namespace wow;

constexpr std::uint64_t kBase = 1'000'000'000;

TEST(CooldownLedger, FormatSeconds) {
    const std::pair<float, const char*> cases[] = {
        {120.0f, "120"}, {120.02f, "120"}, {20.0f, "20"}, {22.5f, "约 22"}, {23.5f, "约 24"}, {12.5f, "12.5"}, {3.96f, "4"},
    };
    for (auto [x, want] : cases) EXPECT_EQ(format_seconds(x), want) << x;
}

TEST(CooldownLedger, LinesForOneUnit) {
    const CooldownUse trinket{"G", "PvP饰品", 0, 120, 120};
    const CooldownUse wings{"G", "复仇之怒", 0, 180, 120};
    const auto use = [](CooldownUse u, std::uint64_t time) {
        u.time = time;
        return u;
    };
    const std::uint64_t at = kBase + 600'000;
    struct Case {
        const char* name;
        std::vector<CooldownUse> uses;
        std::vector<CcBreakUse> breaks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {"PvP饰品日志里没见用过"}},
        {"trinket_30s_ago", {use(trinket, at - 30000)}, {}, {"PvP饰品 30 秒前用过(冷却 120 秒,还要 90 秒)"}},
        {"trinket_ready", {use(trinket, at - 200000)}, {}, {"PvP饰品 200 秒前用过(冷却 120 秒,已经转好)"}},
        {"trinket_ready_before_recording", {use(trinket, kBase - 1000)}, {}, {}},
        {"talent_range_maybe_ready", {use(wings, at - 150000)}, {},
         {"复仇之怒 150 秒前用过(冷却 120\u2013180 秒,看天赋可能已经转好,最迟还要 30 秒)", "PvP饰品日志里没见用过"}},
        {"talent_range_both", {use(wings, at - 60000)}, {},
         {"复仇之怒 60 秒前用过(冷却 120\u2013180 秒,还要 60\u2013120 秒)", "PvP饰品日志里没见用过"}},
        {"latest_use_counts_later_ignored",
         {use(trinket, at - 100000), use(trinket, at - 30000), use(trinket, at + 1000)},
         {},
         {"PvP饰品 30 秒前用过(冷却 120 秒,还要 90 秒)"}},
        {"other_unit", {CooldownUse{"H", "PvP饰品", at - 30000, 120, 120}}, {}, {"PvP饰品日志里没见用过"}},
        // The built-in table has no row for the Shard of the Flame: its casts give no line.
        {"shard_without_table_row",
         {use(trinket, at - 30000)},
         {CcBreakUse{"G", 590000, 1270376, "x"}, CcBreakUse{"H", 590000, 1270376, "y"},
          CcBreakUse{"G", 700000, 1270376, "x"}},
         {"PvP饰品 30 秒前用过(冷却 120 秒,还要 90 秒)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cooldown_ledger_lines("G", at, c.uses, c.breaks, kBase), c.lines) << c.name;
    }
}

std::string trinket_cast(const std::string& who) {
    return fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,42292,\"PvP Trinket\",0x1", who);
}
std::string stun_on_me(std::uint32_t id = 853) {
    return fmt::format("SPELL_AURA_APPLIED,{},{},{},\"Hammer of Justice\",0x2,DEBUFF", kFoeUnit, kMeUnit, id);
}

TEST(CooldownLedger, LineAtThePlayersDeath) {
    Log log;
    log.at(1000, damage(kMeUnit, kFoeUnit));  // the player's GUID and the enemy
    log.at(5000, trinket_cast(kFoeUnit));
    log.at(9000, damage(kFoeUnit, kMeUnit));
    log.at(15000, died(kMeUnit));
    const auto lines = descriptions(log.parse(), "冷却账(");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "冷却账(你倒下这一刻,只算日志里见过的):你 —— PvP饰品日志里没见用过;对手 [Foe-RealmB] —— PvP饰品 10 秒前用过"
              "(冷却 120 秒,还要 110 秒)");
}

TEST(CooldownLedger, NoLedgerWithoutThePlayersGuid) {
    Log log;
    // The player's death on a line that carries no player GUID.
    log.at(15000, died(unit("0000000000000000", "Me-RealmA", "0x514")));
    const auto events = log.parse();
    EXPECT_EQ(of_type(events, "death").size(), 1u);
    EXPECT_TRUE(descriptions(events, "冷却账(").empty());
}

TEST(TrinketNotes, TrinketStateAtEachControlOnThePlayer) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> trinket_at;
        std::uint64_t stun_at;
        const char* text;
    };
    const Case cases[] = {
        {"never", std::nullopt, 5000, "你的 PvP 饰品:日志里没见用过"},
        {"119_6s", 1000, 120600, "你的 PvP 饰品:120 秒前用过,还要 0 秒"},
        {"exactly_120s", 1000, 121000, "你的 PvP 饰品:120 秒前用过,已经转好"},
        {"after_only", 9000, 5000, "你的 PvP 饰品:日志里没见用过"},
    };
    for (const auto& c : cases) {
        Log log;
        log.at(500, damage(kMeUnit, kFoeUnit));
        if (c.trinket_at) log.at(*c.trinket_at, trinket_cast(kMeUnit));
        log.at(c.stun_at, stun_on_me());
        auto events = log.parse(600000);
        const auto notes = of_type(events, "note");
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0].description, std::string("cc_on_me\x1F") + c.text) << c.name;
        EXPECT_EQ(notes[0].t_ms, c.stun_at);
        EXPECT_EQ(notes[0].spell_id, std::optional<std::uint32_t>(853));
    }
}

TEST(CcBreaks, WhatABreakCastBroke) {
    const auto poly_removed = [](std::uint64_t) {
        return fmt::format("SPELL_AURA_REMOVED,{},{},118,\"Polymorph\",0x40,DEBUFF", kFoeUnit, kMeUnit);
    };
    const auto poly_applied = fmt::format("SPELL_AURA_APPLIED,{},{},118,\"Polymorph\",0x40,DEBUFF", kFoeUnit, kMeUnit);
    const auto shield = [](const char* event) {
        return fmt::format("{},{},{},642,\"Divine Shield\",0x2,BUFF", event, kMeUnit, kMeUnit);
    };
    const auto shield_cast =
        fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,642,\"Divine Shield\",0x2", kMeUnit);
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        std::vector<std::string> breaks;
    };
    const Case cases[] = {
        {"removed_200ms_after", {{1000, poly_applied}, {5000, shield_cast}, {5200, poly_removed(0)}},
         {"Polymorph#4200#0#1"}},
        {"removed_201ms_after", {{1000, poly_applied}, {5000, shield_cast}, {5201, poly_removed(0)}}, {}},
        {"same_name_once",
         {{1000, poly_applied}, {5000, shield_cast}, {5050, poly_removed(0)}, {5100, poly_removed(0)}},
         {"Polymorph#4050#0#1"}},
        {"late_break",
         {{1000, poly_applied},
          {2000, poly_removed(0)},
          {5000, shield_cast},
          {5000, shield("SPELL_AURA_APPLIED")},
          {6000, shield("SPELL_AURA_REMOVED")}},
         {"!late#Polymorph#1000#3000#0"}},
        {"late_break_3001ms",
         {{1000, poly_applied},
          {1999, poly_removed(0)},
          {5000, shield_cast},
          {5000, shield("SPELL_AURA_APPLIED")},
          {6000, shield("SPELL_AURA_REMOVED")}},
         {}},
        {"late_break_aura_1001ms",
         {{1000, poly_applied},
          {2000, poly_removed(0)},
          {5000, shield_cast},
          {5000, shield("SPELL_AURA_APPLIED")},
          {6001, shield("SPELL_AURA_REMOVED")}},
         {}},
    };
    for (const auto& c : cases) {
        Log log;
        for (const auto& [t, line] : c.lines) log.at(t, line);
        const auto breaks = of_type(log.parse(), "cc_break");
        EXPECT_EQ(descriptions(breaks), c.breaks) << c.name;
        for (const auto& b : breaks) {
            EXPECT_EQ(b.t_ms, 5000u);
            EXPECT_EQ(b.spell_id, std::optional<std::uint32_t>(642));
            EXPECT_EQ(b.source_name, std::optional<std::string>("Me-RealmA"));
        }
    }
}

TEST(CcBreaks, RemovalGoesToTheEarlierOfTwoEquallyNearCasts) {
    const auto shield_cast =
        fmt::format("SPELL_CAST_SUCCESS,{},0000000000000000,nil,0x80000000,0x80000000,642,\"Divine Shield\",0x2", kMeUnit);
    Log log;
    log.at(1000, fmt::format("SPELL_AURA_APPLIED,{},{},118,\"Polymorph\",0x40,DEBUFF", kFoeUnit, kMeUnit));
    log.at(4900, shield_cast);
    log.at(5000, fmt::format("SPELL_AURA_REMOVED,{},{},118,\"Polymorph\",0x40,DEBUFF", kFoeUnit, kMeUnit));
    log.at(5100, shield_cast);
    const auto breaks = of_type(log.parse(), "cc_break");
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_EQ(breaks[0].t_ms, 4900u);
}

}  // namespace
}  // namespace velkaro::game_parsers
