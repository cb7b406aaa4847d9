#include "game_parsers/wow_review.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::game_parsers {
namespace {

TEST(WowReview, ClientListFileLines) {
    const auto dir = test::fresh_dir("wowclients");
    test::write(dir / "wow_clients.txt", "  C:/Games/WoW/_retail_ \r\n\n\t\nD:/x\n");
    const auto dirs = read_wow_client_dirs_from(dir / "wow_clients.txt");
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], fs::path("C:/Games/WoW/_retail_"));
    EXPECT_EQ(dirs[1], fs::path("D:/x"));
    EXPECT_TRUE(read_wow_client_dirs_from(dir / "missing.txt").empty());
    fs::remove_all(dir);
}

TEST(WowReview, RunningClientsFromAProcessFolder) {
    const auto root = test::fresh_dir("wowproc");
    const auto prefix = root / "prefix";
    const auto game = root / "games";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(game / "World of Warcraft" / "_retail_");
    fs::create_symlink(game, prefix / "dosdevices" / "d:");
    const auto proc = root / "proc";
    // 12: a Wine client with its Windows command line; 7: a native one; 30: something else.
    fs::create_directories(proc / "12");
    test::write(proc / "12" / "cmdline", std::string("D:\\World of Warcraft\\_retail_\\Wow.exe") + std::string(1, '\0') + "-launch" + std::string(1, '\0'));
    fs::create_symlink("/usr/bin/wine64-preloader", proc / "12" / "exe");
    fs::create_directories(proc / "7");
    fs::create_symlink(game / "World of Warcraft" / "_retail_" / "WowClassic.exe", proc / "7" / "exe");
    fs::create_directories(proc / "30");
    test::write(proc / "30" / "cmdline", std::string("/usr/bin/bash") + std::string(1, '\0'));
    fs::create_directories(proc / "self");
    // Boot at 1,000,000 s; the stat files' field 22 is the start in clock ticks.
    test::write(proc / "stat", "cpu  1 2 3\nbtime 1000000\n");
    const long hz = sysconf(_SC_CLK_TCK);
    auto stat = [&](const char* pid, long ticks) {
        std::string s = std::string(pid) + " (Wow ) x) S";
        for (int f = 4; f <= 21; ++f) s += " 0";
        test::write(proc / pid / "stat", s + " " + std::to_string(ticks) + " 0 0\n");
    };
    stat("12", 5 * hz);
    stat("7", 2 * hz);

    setenv("WINEPREFIX", prefix.c_str(), 1);
    const auto found = find_running_exe_paths_in(proc);
    unsetenv("WINEPREFIX");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].exe_path, game / "World of Warcraft" / "_retail_" / "WowClassic.exe");
    EXPECT_EQ(found[0].pid, 7u);
    EXPECT_EQ(found[0].start_ms, 1'000'002'000u);
    EXPECT_EQ(found[1].exe_path, fs::canonical(game) / "World of Warcraft" / "_retail_" / "Wow.exe");
    EXPECT_EQ(found[1].start_ms, 1'000'005'000u);

    // Without a start time a client is left out.
    fs::remove(proc / "7" / "stat");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    const auto fewer = find_running_exe_paths_in(proc);
    unsetenv("WINEPREFIX");
    ASSERT_EQ(fewer.size(), 1u);
    EXPECT_EQ(fewer[0].pid, 12u);
    fs::remove_all(root);
}

TEST(WowReview, CoachFileIsTheNewestUnderTheClientFolder) {
    const auto root = test::fresh_dir("wowcoach");
    const auto client = root / "_retail_";
    fs::create_directories(client / "Logs");
    const auto log = client / "Logs" / "WoWCombatLog.txt";
    test::write(log, "");
    EXPECT_FALSE(find_pvp_coach_file(log));
    for (const char* account : {"A", "B"}) {
        fs::create_directories(client / "WTF" / "Account" / account / "SavedVariables");
        test::write(client / "WTF" / "Account" / account / "SavedVariables" / "VelkaroPvPCoach.lua", "x");
    }
    const auto newer = client / "WTF" / "Account" / "B" / "SavedVariables" / "VelkaroPvPCoach.lua";
    fs::last_write_time(newer, fs::last_write_time(newer) + std::chrono::hours(1));
    EXPECT_EQ(find_pvp_coach_file(log), newer);
    fs::remove_all(root);
}

TEST(WowReview, OwnCastsAndOutcomes) {
    auto cast = [](std::uint64_t t, const char* d, std::optional<bool> opp) {
        auto e = make_game_event(t, "spell_cast", d, 50);
        e.is_opponent = opp;
        return e;
    };
    std::vector<GameHighlightEvent> events = {
        cast(100, "施放: 寒冰箭(冷却)", false), cast(200, "开启大招: 冰冷血脉【爆发】", false),
        cast(300, "施放: 火球术", true),       cast(400, "施放: 奥术飞弹", std::nullopt),
        make_game_event(900, "death", "d", 0),  make_game_event(500, "death", "d", 0),
        make_game_event(700, "assist", "a", 0), make_game_event(600, "kill", "k", 0),
    };
    const auto casts = collect_own_casts(events);
    ASSERT_EQ(casts.size(), 2u);
    EXPECT_EQ(casts[0], (std::pair<std::uint64_t, std::string>{100, "寒冰箭"}));
    EXPECT_EQ(casts[1], (std::pair<std::uint64_t, std::string>{200, "冰冷血脉"}));
    const auto outcomes = collect_outcome_times(events);
    EXPECT_EQ(outcomes.deaths, (std::vector<std::uint64_t>{500, 900}));
    ASSERT_EQ(outcomes.kills.size(), 2u);
    EXPECT_EQ(outcomes.kills[0].first, 600u);
    EXPECT_TRUE(outcomes.any);
}

}  // namespace
}  // namespace velkaro::game_parsers
