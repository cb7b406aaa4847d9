#include "game_parsers/other_parsers.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow_review.h"
#include "support/files.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::uint64_t kDay20240115 = 1705276800000;  // 2024-01-15 00:00 UTC
constexpr std::uint64_t kHour = 3600000, kMin = 60000;

struct Ev {
    std::uint64_t t;
    std::string type, desc;
    std::uint32_t score;
};

std::vector<Ev> brief(const std::vector<GameHighlightEvent>& events) {
    std::vector<Ev> out;
    for (const auto& e : events) {
        EXPECT_FALSE(e.source_name || e.is_opponent || e.spell_id || e.dur_ms);
        out.push_back({e.t_ms, e.event_type, e.description, e.score});
    }
    return out;
}

void expect_events(const std::vector<GameHighlightEvent>& got, const std::vector<Ev>& want) {
    const auto b = brief(got);
    ASSERT_EQ(b.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(b[i].t, want[i].t) << i;
        EXPECT_EQ(b[i].type, want[i].type) << i;
        EXPECT_EQ(b[i].desc, want[i].desc) << i;
        EXPECT_EQ(b[i].score, want[i].score) << i;
    }
}

// ---- log time to video time ------------------------------------------------------------

TEST(LogTimeToVideo, ClockStampsAroundTheBase) {
    // Local 20:00:00.000 at UTC+8 (offset -480) is 12:00 UTC.
    const std::uint64_t base = kDay20240115 + 12 * kHour;
    const std::uint64_t dur = 20 * kHour;
    struct Case {
        const char* stamp;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"20:00:05.250", 5250},       {"19:59:59", std::nullopt},   {"03:59:59", 28799000},
        {"08:00:00", std::nullopt},   {"07:59:59.999", 43199999},   {"20:00", std::nullopt},
        {"99999999999999999:00:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(log_time_to_video_ms(c.stamp, base, dur, -480), c.want) << c.stamp;
    EXPECT_EQ(log_time_to_video_ms("20:00:10", base, 10000, -480), 10000u);
    EXPECT_EQ(log_time_to_video_ms("20:00:10.001", base, 10000, -480), std::nullopt);
}

// ---- Counter-Strike 2 ------------------------------------------------------------------

TEST(Cs2, KillAndDeathLines) {
    const std::uint64_t base = kDay20240115 + 20 * kHour + 31 * kMin + 40000;  // 20:31:40
    const std::string line =
        "01/15/2024 - 20:31:45: Alice<2><STEAM_1:0:1><CT> killed Bob<3><STEAM_1:0:2><TERRORIST> with ak47 (headshot)";
    const std::string quoted =
        "01/15/2024 - 20:31:45: \"Alice<2><STEAM_1:0:1><CT>\" killed \"Bob<3><STEAM_1:0:2><TERRORIST>\" with "
        "\"ak47\" (headshot)";
    // A dedicated server's log line with the "L " marker and positions.
    const std::string server =
        "L 01/15/2024 - 20:31:45: \"Alice<12><[U:1:29384012]><CT>\" [-1002 1250 -416] killed "
        "\"Bob<3><[U:1:1234]><TERRORIST>\" [-1100 1200 -400] with \"ak47\" (headshot)";
    for (const auto& l : {line, quoted, server}) {
        expect_events(parse_cs2_log(l, base, 60000, "ALICE", 0), {{5000, "kill", "精确爆头击杀: Bob (ak47)", 100}});
        expect_events(parse_cs2_log(l, base, 60000, "bob", 0), {{5000, "death", "被 Alice 用 ak47 击杀", 0}});
        EXPECT_TRUE(parse_cs2_log(l, base, 60000, "carol", 0).empty());
        EXPECT_TRUE(parse_cs2_log(l, base + 6000, 60000, "alice", 0).empty()) << "before the recording";
        EXPECT_TRUE(parse_cs2_log(l, base, 4999, "alice", 0).empty()) << "after the recording";
    }
    // The clock alone: a console line without a date.
    expect_events(parse_cs2_log("20:31:45 Alice killed Bob with ak47", base, 60000, "alice", 0),
                  {{5000, "kill", "击杀: Bob (ak47)", 80}});
    // Lines that make nothing.
    for (const char* bad : {
             "20:31:45 Alice killed Bob",                              // no " with "
             "20:31:45 Alice killed Bob killed Carl with ak47",       // " killed " twice
             "1:02:03 Alice killed Bob with ak47",                    // single-digit hour
             "X01/15/2024 - 20:31:45: Alice killed Bob with ak47",    // date text that does not parse
             "20:31:45 Alice KILLED Bob with ak47",                   // "killed" is case-sensitive
         }) {
        EXPECT_TRUE(parse_cs2_log(bad, base, 60000, "alice", 0).empty()) << bad;
    }
}

TEST(Cs2, MultiKillWindow) {
    const std::uint64_t base = kDay20240115 + 20 * kHour;  // 20:00:00
    auto at = [](std::uint64_t ms, const char* who) {
        return fmt::format("01/15/2024 - 20:00:{:02}: {} with awp\n", ms / 1000, who);
    };
    struct Case {
        std::vector<std::pair<std::uint64_t, const char*>> lines;
        std::vector<std::uint32_t> scores;
    } cases[] = {
        {{{10000, "Ann killed B"}, {11000, "Ann killed C"}, {12000, "Ann killed D"}, {13000, "Ann killed E"},
          {14000, "Ann killed F"}},
         {80, 90, 95, 98, 100}},
        {{{10000, "Ann killed B"}, {12000, "Ann killed C"}, {14000, "Ann killed D"}, {16000, "Ann killed E"},
          {18000, "Ann killed F"}},
         {80, 90, 95, 95, 95}},
        {{{10000, "Ann killed B"}, {15000, "Ann killed C"}}, {80, 90}},
        {{{10000, "Ann killed B"}, {16000, "Ann killed C"}}, {80, 80}},
        // A death between two kills ends the streak; other players' kills change nothing.
        {{{10000, "Ann killed B"}, {10500, "Z killed Ann"}, {11000, "Ann killed C"}}, {80, 0, 80}},
        {{{10000, "Ann killed B"}, {10500, "Y killed Z"}, {11000, "Ann killed C"}}, {80, 90}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const auto& [ms, who] : c.lines) text += at(ms, who);
        std::vector<std::uint32_t> scores;
        for (const auto& e : parse_cs2_log(text, base, 60000, "ann", 0)) scores.push_back(e.score);
        EXPECT_EQ(scores, c.scores) << text;
    }
    const auto ace = parse_cs2_log(at(10000, "Ann killed B") + at(11000, "Ann killed C") + at(12000, "Ann killed D") +
                                       at(13000, "Ann killed E") + at(14000, "Ann killed F"),
                                   base, 60000, "ann", 0);
    ASSERT_EQ(ace.size(), 5u);
    EXPECT_EQ(ace[1].description, "连杀 Double Kill! C (awp)");
    EXPECT_EQ(ace[2].description, "三杀 Triple Kill! D (awp)");
    EXPECT_EQ(ace[3].description, "四杀 Quad Kill! E (awp)");
    EXPECT_EQ(ace[4].description, "ACE! 五杀以上! F (awp)");
}

// ---- Minecraft -------------------------------------------------------------------------

// Local 14:00:00 at UTC+8 is video time 0; ten minutes.
constexpr std::uint64_t kMcBase = kDay20240115 + 6 * kHour;
constexpr std::uint64_t kMcDur = 10 * kMin;

TEST(Minecraft, MessagesOfThePlayer) {
    struct Case {
        const char* line;
        const char* player;
        std::vector<Ev> want;
    } cases[] = {
        {"[14:01:02] [Render thread/INFO]: [CHAT] Steve has completed the challenge [Arbalistic]", "Steve",
         {{62000, "advancement", "达成里程碑成就: [Arbalistic]", 90}}},
        {"[14:01:02] [Render thread/INFO]: [CHAT] Steve has completed the challenge [Arbalistic]", "Alex", {}},
        {"[14:01:02] [Server thread/INFO]: Steve completed the challenge", "Steve",
         {{62000, "advancement", "达成里程碑成就: 成就", 90}}},
        {"[14:01:02] [Server thread/INFO]: Steve achieved the advancement [Hot Stuff]", "steve",
         {{62000, "advancement", "达成里程碑成就: [Hot Stuff]", 90}}},
        // What the game really writes, with the 1.19+ "[System] [CHAT]" prefix.
        {"[14:01:03] [Render thread/INFO]: [System] [CHAT] Steve has made the advancement [Stone Age]", "Steve",
         {{63000, "advancement", "达成里程碑成就: [Stone Age]", 90}}},
        {"[14:01:03] [Render thread/INFO]: [System] [CHAT] Steve has reached the goal [Sky's the Limit]", "Steve",
         {{63000, "advancement", "达成里程碑成就: [Sky's the Limit]", 90}}},
        {"[14:01:04] [Render thread/INFO]: [System] [CHAT] Steve was slain by Zombie", "Steve",
         {{64000, "death", "被 Zombie 击杀 (slain)", 0}}},
        {"[14:02:00] [Server thread/INFO]: Zombie was slain by Steve using Diamond Sword", "Steve",
         {{120000, "kill", "完美击杀: Zombie", 100}}},
        {"[14:02:00] [Server thread/INFO]: \"Zombie\" was slain by \"Steve\" USING [Sword]", "steve",
         {{120000, "kill", "完美击杀: Zombie", 100}}},
        {"[14:02:00] [Server thread/INFO]: Steve was shot by Skeleton", "Steve",
         {{120000, "death", "被 Skeleton 击杀 (shot)", 0}}},
        {"[14:02:00] [Server thread/INFO]: Steve was roasted in dragon breath by Ender Dragon", "Steve",
         {{120000, "death", "被 Ender Dragon 击杀 (roasted in dragon breath)", 0}}},
        {"[14:03:00] [Server thread/INFO]: Steve fell from a high place", "Steve",
         {{180000, "death", "意外身亡: Steve fell from a high place", 0}}},
        {"[14:03:00] [Server thread/INFO]: Alex fell from a high place", "Steve", {}},
        {"[14:04:00] [Server thread/INFO]: Alex was slain by Zombie", "Steve", {}},
        {"[13:59:59] [Server thread/INFO]: Steve drowned", "Steve", {}},
        {"[14:10:01] [Server thread/INFO]: Steve drowned", "Steve", {}},
        {"[14:10:00] [Server thread/INFO]: Steve drowned", "Steve",
         {{600000, "death", "意外身亡: Steve drowned", 0}}},
        // An empty name is in every text: every milestone and accident is the player's.
        {"[14:03:00] [Server thread/INFO]: Alex fell from a high place", "",
         {{180000, "death", "意外身亡: Alex fell from a high place", 0}}},
        {"[14:01:02] [Server thread/INFO]: Steve has] completed the challenge [x", "Steve",
         {{62000, "advancement", "达成里程碑成就: 成就", 90}}},
        {"[14:03]", "Steve", {}},
        {"[14:03:00] [Server thread/INFO] Steve drowned", "Steve", {}},
        {"[ab:cd:ef] [Server thread/INFO]: Steve drowned", "Steve", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        expect_events(parse_minecraft_log(c.line, kMcBase, kMcDur, c.player, -480), c.want);
    }
}

TEST(Minecraft, RealClientLogContinuedWithChat) {
    // A real 1.19.2 client session (12:45:54 ...), then chat lines as that client writes them.
    std::string text = test::slurp("/work/shared/testdata/minecraft-log/vanilla-client-1-19-2.log");
    ASSERT_FALSE(text.empty());
    if (text.back() != '\n') text += '\n';
    text +=
        "[12:50:10] [Render thread/INFO]: [System] [CHAT] Matthias has made the advancement [Getting Wood]\n"
        "[12:51:00] [Render thread/INFO]: [System] [CHAT] Zombie was slain by Matthias\n"
        "[12:52:30] [Render thread/INFO]: [System] [CHAT] Matthias was blown up by Creeper\n"
        "[12:53:00] [Render thread/INFO]: [System] [CHAT] Matthias hit the ground too hard\n"
        "[12:53:05] [Render thread/INFO]: [System] [CHAT] Alex has made the advancement [Getting Wood]\n";
    // The session started at 12:45:54 local (UTC+1 in winter: offset -60).
    const std::uint64_t base = kDay20240115 + 11 * kHour + 45 * kMin + 54000;
    expect_events(parse_minecraft_log(text, base, 10 * kMin, "Matthias", -60),
                  {{256000, "advancement", "达成里程碑成就: [Getting Wood]", 90},
                   {306000, "kill", "完美击杀: Zombie", 100},
                   {396000, "death", "被 Creeper 击杀 (blown up)", 0},
                   {426000, "death", "意外身亡: Matthias hit the ground too hard", 0}});
}

// ---- Path of Exile ---------------------------------------------------------------------

TEST(PathOfExile, Lines) {
    const std::uint64_t base = kDay20240115 + 21 * kHour;  // 2024/01/15 21:00:00 local UTC
    const auto L = [](const char* time, const char* msg) {
        return fmt::format("2024/01/15 {} 181924187 23ef79e1 [INFO Client 30776] : {}", time, msg);
    };
    struct Case {
        std::string line;
        const char* player;
        std::vector<Ev> want;
    } cases[] = {
        {L("21:07:33", "Kaelin has been slain."), "Kaelin", {{453000, "death", "玩家死亡: 被击杀", 0}}},
        {L("21:07:33", "Kaelin has been slain."), "Mira",
         {{453000, "death", "怪物/队友死亡: Kaelin has been slain.", 40}}},
        {L("21:07:33", "You have been slain."), "Mira", {{453000, "death", "玩家死亡: 被击杀", 0}}},
        {L("21:07:33", "Kaelin has been slain."), "", {{453000, "death", "玩家死亡: 被击杀", 0}}},
        {L("21:07:33", "Mira (Witch) is now level 12"), "mira",
         {{453000, "advancement", "角色升级！升至 12 级", 90}}},
        {L("21:07:33", "Mira (Witch) is now level 12"), "Kaelin", {}},
        {L("21:07:33", "Mira (Witch) IS NOW LEVEL 12"), "", {{453000, "advancement", "角色升级！升至 Mira (Witch) IS NOW LEVEL 12 级", 90}}},
        {L("21:07:33", "You have entered The Shaper's Realm."), "x",
         {{453000, "flag", "进入首领区域: The Shaper's Realm", 75}}},
        {L("21:07:33", "You have entered Lioneye's Watch."), "x",
         {{453000, "flag", "进入新地图: Lioneye's Watch", 50}}},
        {"2024/1/15 21:07:33 1 2 [INFO Client 1] : You have been slain.", "x", {}},
        {"2024/01/15 21:07:33.5 1 2 [INFO Client 1] : You have been slain.", "x", {}},
        {L("20:59:59", "You have been slain."), "x", {}},
        {L("22:00:00", "You have been slain."), "x", {{3600000, "death", "玩家死亡: 被击杀", 0}}},
        {L("22:00:01", "You have been slain."), "x", {}},
        {"2024/01/15 21:07:33 1 2 [INFO Client 1] You have been slain.", "x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        expect_events(parse_poe_log(c.line, base, kHour, c.player, 0), c.want);
    }
}

// ---- Final Fantasy XIV -----------------------------------------------------------------

TEST(Ffxiv, RealActLog) {
    const std::string text = test::slurp("/work/shared/testdata/ffxiv-act-network-log/CapeWestwind.log");
    ASSERT_FALSE(text.empty());
    // 2019-06-14 18:45:00 at UTC-7 (offset +420): 01:45 UTC the next day.
    const std::uint64_t base = 1560563100000;
    expect_events(parse_ffxiv_act_log(text, base, 15 * kMin, "Potato Chippy", 420),
                  {{68690, "death", "目标已倒地: 7th Cohort Optio (未测试)", 50},
                   {72421, "death", "目标已倒地: 7th Cohort Optio (未测试)", 50},
                   {262934, "death", "目标已倒地: Rhitahtyn sas Arvina (未测试)", 50}});
    // The recording ends before the third.
    EXPECT_EQ(parse_ffxiv_act_log(text, base, 262933, "Potato Chippy", 420).size(), 2u);
}

TEST(Ffxiv, LineForms) {
    const std::uint64_t base = 1560563100000;
    const std::string tomahawk =
        "21|2019-06-14T18:46:23.6140000-07:00|10686258|Potato Chippy|2E|{}|4000EE16|Rhitahtyn sas Arvina|710003|0";
    struct Case {
        std::string line;
        const char* player;
        std::vector<Ev> want;
    } cases[] = {
        {fmt::format(fmt::runtime(tomahawk), "Tomahawk"), "potato chippy", {}},
        {fmt::format(fmt::runtime(tomahawk), "Final LIMIT BREAK"), "potato chippy",
         {{83614, "spell_cast", "释放极限爆发: Final LIMIT BREAK (未测试)", 95}}},
        {fmt::format(fmt::runtime(tomahawk), "近战极限爆发"), "Potato",
         {{83614, "spell_cast", "释放极限爆发: 近战极限爆发 (未测试)", 95}}},
        {fmt::format(fmt::runtime(tomahawk), "Limit Break"), "Other", {}},
        {fmt::format(fmt::runtime(tomahawk), "Limit Break"), "", {{83614, "spell_cast", "释放极限爆发: Limit Break (未测试)", 95}}},
        {"25|2019-06-14T18:46:08.6900000-07:00|10686258|\"Potato Chippy\"|x", "Potato Chippy",
         {{68690, "death", "玩家倒地 (未测试)", 0}}},
        {"25|2019-06-14T18:46:08.6900000-07:00|x", "Potato Chippy",
         {{68690, "death", "目标已倒地:  (未测试)", 50}}},
        {"25|2019-06-14T18:46:08.6900000-07:00|x", "", {{68690, "death", "玩家倒地 (未测试)", 0}}},
        // A "+" zone is cut as well; the offset input decides.
        {"25|2019-06-15T01:46:08.690+00:00|1|Boss", "x", {{68690, "death", "目标已倒地: Boss (未测试)", 50}}},
        {"25|2019-06-14 18:46:08|1|Boss", "x", {}},
        {"25|2019-06-14T18:46:08", "x", {}},
        {"25|2019-06-14T18:44:59.000-07:00|1|Boss", "x", {}},
        {"21|2019-06-14T18:46:23.6140000-07:00|1|Potato Chippy|2E", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::int32_t tz = c.line.find("+00:00") != std::string::npos ? 0 : 420;
        expect_events(parse_ffxiv_act_log(c.line, base, 15 * kMin, c.player, tz), c.want);
    }
}

// ---- League of Legends -----------------------------------------------------------------

TEST(LeagueOfLegends, FirstResultLine) {
    struct Case {
        const char* text;
        std::uint64_t dur;
        std::vector<Ev> want;
    } cases[] = {
        {"loading\nDEFEAT\nVictory\n", 60000, {{58500, "flag", "对局结束 (未测试)", 30}}},
        {"Game Over: Victory", 60000, {{58500, "flag", "对局胜利！(未测试)", 100}}},
        {"game over", 1500, {{0, "flag", "对局结束 (未测试)", 30}}},
        {"victory", 1499, {{0, "flag", "对局胜利！(未测试)", 100}}},
        {"nothing here\n", 60000, {}},
        {"", 60000, {}},
    };
    for (const auto& c : cases) {
        expect_events(parse_lol_log(c.text, 123, c.dur, "anyone"), c.want);
        expect_events(parse_lol_log(c.text, 0, c.dur, ""), c.want);
    }
}

// ---- Generic keywords ------------------------------------------------------------------

TEST(Generic, KillsDeathsAndResults) {
    const std::uint64_t base = kDay20240115 + 12 * kHour;  // 12:00:00
    struct Case {
        const char* text;
        const char* player;
        std::vector<Ev> want;
    } cases[] = {
        {"12:00:01 Ash killed Brock", "Ash", {{1000, "kill", "⚔️ 击杀目标 (通用检测)", 64}}},
        {"12:00:03 Brock was killed by Ash", "Ash", {{3000, "kill", "⚔️ 击杀目标 (通用检测)", 64}}},
        {"12:00:05 Ash was killed by Brock", "Ash", {{5000, "death", "💀 玩家死亡 (通用检测)", 0}}},
        {"12:00:05 Brock killed Ash", "Ash", {}},
        {"12:00:05 Brock killed Ash and Ash died", "Ash", {{5000, "death", "💀 玩家死亡 (通用检测)", 0}}},
        {"12:00:05 Brock killed Misty", "Ash", {}},
        {"12:00:05 A killed B", "A", {}},
        {"12:00:06 VICTORY — game over", "", {{6000, "flag", "🏆 对局胜利！(通用检测)", 80}}},
        {"12:00:06 Game Over", "", {{6000, "flag", "对局结束 (通用检测)", 24}}},
        {"12:00:07 Achievement unlocked: reached level 10", "",
         {{7000, "advancement", "🎖️ 达成成就 (通用检测)", 72}, {7000, "advancement", "⬆️ 角色升级 (通用检测)", 72}}},
        {"12:00:07 玩家 小明 击杀了 敌人", "小明", {{7000, "kill", "⚔️ 击杀目标 (通用检测)", 64}}},
        {"12:00:01 Ash killed Brock\n12:00:06 Ash killed Misty", "Ash",
         {{1000, "kill", "⚔️ 击杀目标 (通用检测)", 64}, {6000, "kill", "⚔️ 双杀 Double Kill! (通用检测)", 72}}},
        {"12:00:01 Ash killed Brock\n12:00:06.001 Ash killed Misty", "Ash",
         {{1000, "kill", "⚔️ 击杀目标 (通用检测)", 64}, {6001, "kill", "⚔️ 击杀目标 (通用检测)", 64}}},
        {"12:00:01 Ash killed a\n12:00:02 Ash killed b\n12:00:03 Ash killed c\n12:00:04 Ash killed d\n"
         "12:00:05 Ash killed e",
         "Ash",
         {{1000, "kill", "⚔️ 击杀目标 (通用检测)", 64},
          {2000, "kill", "⚔️ 双杀 Double Kill! (通用检测)", 72},
          {3000, "kill", "⚔️ 三杀 Triple Kill! (通用检测)", 76},
          {4000, "kill", "⚔️ 连杀 Multi Kill! (通用检测)", 80},
          {5000, "kill", "⚔️ 连杀 Multi Kill! (通用检测)", 80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_events(parse_generic_game_log(c.text, base, 100000, c.player, 0), c.want);
    }
}

TEST(Generic, EstimatedTimesAndShortLines) {
    // Ten lines without time text over 100 s: line 3 lies at 30 s; short lines still count.
    const std::string text = "a\nbb\nAsh killed Brock\nx\nx\nx\nx\nx\nx\nGame over\n";
    expect_events(parse_generic_game_log(text, 0, 100000, "ash", 0),
                  {{30000, "kill", "⚔️ 击杀目标 (通用检测)", 64}, {100000, "flag", "对局结束 (通用检测)", 24}});
}

TEST(Generic, FormatNoticesAndStrictMode) {
    const std::string wow_notice =
        "⚠️ 检测到魔兽世界战斗日志格式！请切换到「魔兽世界」专属解析器以获得完整的击杀/战旗/首领/治疗事件检测。(WoW "
        "combat log detected — switch to WoW parser for full support)";
    struct Case {
        std::string text;
        std::vector<Ev> want;
    } cases[] = {
        // One combat-log word: a notice, then the ordinary keyword scan.
        {"UNIT_DIED,0,\"Brock\"\nAsh killed Brock\n",
         {{0, "flag", wow_notice, 0}, {200000, "kill", "⚔️ 击杀目标 (通用检测)", 64}}},
        // Two: strict mode reads only the kill and death event names with a quoted player.
        {"SPELL_DAMAGE,\"x\"\nPARTY_KILL,\"Ash-Realm\",\"Brock\"\nUNIT_DIED,\"Misty\",\"Ash-Realm\"\n"
         "Ash killed Brock\nUNIT_DIED,\"Ash\nBOSS_KILL,\"Onyxia\"\n",
         {{0, "flag", wow_notice, 0},
          {66666, "kill", "⚔️ 击杀目标 (通用检测)", 64},
          {100000, "death", "💀 玩家死亡 (通用检测)", 0}}},
        {"{\"name\": \"x\"} csgo\n", {{0, "flag", "⚠️ 检测到 CS2 日志格式！请切换到「反恐精英 2」专属解析器。(CS2 log detected — switch to CS2 parser)", 0}}},
        {"{\"name\": \"x\"}\n[Client thread/INFO]: [CHAT] hello\n",
         {{0, "flag", "⚠️ 检测到 Minecraft 日志格式！请切换到「我的世界」专属解析器。(Minecraft log detected — switch to MC parser)", 0}}},
        {"npc_dota_hero_axe\n", {{0, "flag", "⚠️ 检测到 Dota 2 日志格式！请切换到「Dota 2」专属解析器。(Dota 2 log detected — switch to Dota2 parser)", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_events(parse_generic_game_log(c.text, 0, 200000, "ash", 0), c.want);
    }
}

TEST(Generic, RealLogsOfOtherGames) {
    const std::string wow = test::slurp("/work/shared/testdata/wow-combat-log/hunter_priest_match.txt");
    ASSERT_FALSE(wow.empty());
    const auto events = parse_generic_game_log(wow, 0, 600000, "nobody-here", 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].t_ms, 0u);
    EXPECT_TRUE(events[0].description.starts_with("⚠️ 检测到魔兽世界战斗日志格式"));
    // Strict mode: no keyword event for a player who is in no quoted field.
    EXPECT_EQ(events.size(), 1u);
    const std::string hs =
        test::slurp("/work/shared/testdata/hearthstone-power-log/186852_hearthstone_access_eoe.power.log");
    // The Power.log's clocks lie outside this recording: times by line position. Its first
    // line naming the player with a kill word is line 3030 of 3664, a tag that the player
    // stands before ("Entity=Kaibu#11431 tag=NUM_MINIONS_PLAYER_KILLED_THIS_TURN").
    const auto hs_events = parse_generic_game_log(hs, 0, 600000, "Kaibu", 0);
    ASSERT_FALSE(hs_events.empty());
    std::size_t kills = 0;
    for (const auto& e : hs_events) {
        EXPECT_LE(e.t_ms, 600000u);
        EXPECT_TRUE(e.description.ends_with("(通用检测)")) << e.description;
        kills += e.event_type == "kill";
    }
    EXPECT_GT(kills, 0u);
    const auto first_kill = std::find_if(hs_events.begin(), hs_events.end(),
                                         [](const auto& e) { return e.event_type == "kill"; });
    EXPECT_EQ(first_kill->t_ms, 3030u * 600000 / 3664);
}

}  // namespace
}  // namespace velkaro::game_parsers
