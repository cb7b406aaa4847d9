#include "game_parsers/dota2.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::game_parsers {
namespace {

// 2024-05-01 00:00:10 UTC: the recording starts at 00:00:10 on the log's clock (tz 0).
constexpr std::uint64_t kBase = 1714521610000;

std::vector<std::uint32_t> scores(const std::vector<GameHighlightEvent>& events) {
    std::vector<std::uint32_t> out;
    for (const auto& e : events) out.push_back(e.score);
    return out;
}

std::string kills_at(const std::vector<double>& seconds) {
    std::string text;
    for (double s : seconds) text += "[" + std::to_string(s) + "] npc_dota_hero_lina killed npc_dota_hero_axe\n";
    return text;
}

TEST(Dota2, StreaksCountBackFiveSecondsFromEachKill) {
    struct Case {
        const char* name;
        std::vector<double> seconds;
        std::vector<std::uint32_t> want;
    };
    const std::vector<Case> cases = {
        {"one second apart", {1, 2, 3, 4, 5}, {80, 90, 95, 98, 100}},
        {"four seconds apart", {1, 5, 9, 13, 17}, {80, 90, 90, 90, 90}},
        {"5001 ms starts over", {1, 6.001}, {80, 80}},
        {"exactly 5000 ms still counts", {1, 6}, {80, 90}},
        {"six in a row stay at rampage", {1, 1.5, 2, 2.5, 3, 3.5}, {80, 90, 95, 98, 100, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scores(parse_dota2_log(kills_at(c.seconds), kBase, 600000, "Lina", 0)), c.want) << c.name;
    }
}

TEST(Dota2, LinesKillsAndDeaths) {
    const std::string text =
        "[00:12:34] npc_dota_hero_axe is killed by npc_dota_hero_lina\r\n"
        "  [00:12:35] npc_dota_hero_anti_mage killed npc_dota_hero_lina  \n"
        "[00:12:36] npc_dota_hero_lina killed npc_dota_hero_axe\n"
        "[754.5] npc_dota_hero_lina killed npc_dota_hero_pudge\n"
        "[00:12:37] npc_dota_hero_axe killed npc_dota_hero_pudge\n"
        "[00:12:38 npc_dota_hero_lina killed npc_dota_hero_axe\n"
        "[junk] npc_dota_hero_lina killed npc_dota_hero_axe\n"
        "[00:12:39] npc_dota_hero_lina killed npc_dota_hero_axe killed twice\n";
    const auto events = parse_dota2_log(text, kBase, 3600000, "LINA", 0);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event_type, "kill");
    EXPECT_EQ(events[0].description, "击杀: axe");
    EXPECT_EQ(events[0].t_ms, 754000u - 10000u);
    EXPECT_EQ(events[1].event_type, "death");
    EXPECT_EQ(events[1].description, "被 anti mage 击杀");
    EXPECT_EQ(events[1].score, 0u);
    // The death cleared the streak.
    EXPECT_EQ(events[2].description, "击杀: axe");
    EXPECT_EQ(events[2].score, 80u);
    EXPECT_EQ(events[3].t_ms, 754500u);
    EXPECT_EQ(events[3].description, "击杀: pudge");  // 8.5 s after the last kill
    for (const auto& e : events) {
        EXPECT_FALSE(e.source_name || e.is_opponent || e.spell_id || e.dur_ms);
    }
}

TEST(Dota2, ClockAcrossMidnightAndEmptyPlayer) {
    const std::uint64_t base_2359 = 1714521600000 - 10000;  // 23:59:50
    EXPECT_TRUE(parse_dota2_log("[23:59:50] a killed b\n", kBase, 600000, "a", 0).empty());  // -20 s
    auto next_day = parse_dota2_log("[00:00:20] a killed b\n", base_2359, 600000, "a", 0);
    ASSERT_EQ(next_day.size(), 1u);
    EXPECT_EQ(next_day[0].t_ms, 30000u);
    // UTC+8: the log's local clock 08:00:10 is the base.
    auto local = parse_dota2_log("[08:00:20] a killed b\n", kBase, 600000, "a", -480);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].t_ms, 10000u);
    // Seconds beyond the recording are skipped.
    EXPECT_TRUE(parse_dota2_log("[601] a killed b\n", kBase, 600000, "a", 0).empty());
    // With no player name every kill is the player's and no death is made.
    auto all = parse_dota2_log("[1] a killed b\n[2] b is killed by c\n", kBase, 600000, "", 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].event_type, "kill");
    EXPECT_EQ(all[1].description, "连杀 Double Kill! b");
}

}  // namespace
}  // namespace velkaro::game_parsers
