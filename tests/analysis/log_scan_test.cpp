#include "analysis/log_scan.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

const auto kTen = fs::file_time_type::clock::now() - std::chrono::hours(5);

void file_at(const fs::path& p, fs::file_time_type t) {
    fs::create_directories(p.parent_path());
    test::write(p, "x");
    fs::last_write_time(p, t);
}

TEST(LogScan, NameRules) {
    const LogNameRule console{LogNameKind::ExactName, "console.log"};
    const std::tuple<LogNameRule, const char*, bool> cases[] = {
        {console, "console.log", true},          {console, "console.log.bak", false},
        {{LogNameKind::R3dLog, ""}, "2024-r3dlog.log", true}, {{LogNameKind::R3dLog, ""}, "r3dlog_old.txt", false},
        {{LogNameKind::NetworkLog, ""}, "network.log", true},
        {{LogNameKind::NetworkLog, ""}, "legacynetworkcapture.log", true},
        {{LogNameKind::NetworkLog, ""}, "network_01.txt", false}, {{LogNameKind::AnyLog, ""}, "plugins.log", true},
    };
    for (const auto& [rule, name, want] : cases) EXPECT_EQ(log_name_matches(rule, name), want) << name;
}

TEST(LogScan, NewestFileByDepthAndTies) {
    const auto root = test::fresh_dir("logscan");
    const LogNameRule console{LogNameKind::ExactName, "console.log"};
    file_at(root / "Console.LOG", kTen);
    EXPECT_FALSE(find_newest_log_file(root, console, 0));
    EXPECT_EQ(find_newest_log_file(root, console, 1), root / "Console.LOG");
    // Same time one level down: the folder's own file wins; one tick newer wins.
    file_at(root / "sub" / "console.log", kTen);
    EXPECT_EQ(find_newest_log_file(root, console, 2), root / "Console.LOG");
    fs::last_write_time(root / "sub" / "console.log", kTen + std::chrono::nanoseconds(1000));
    EXPECT_EQ(find_newest_log_file(root, console, 2), root / "sub" / "console.log");
    // Depth: three levels below needs depth 4.
    const auto deep = test::fresh_dir("logscan_deep");
    file_at(deep / "a" / "b" / "c" / "console.log", kTen);
    EXPECT_EQ(find_newest_log_file(deep, console, 4), deep / "a" / "b" / "c" / "console.log");
    EXPECT_FALSE(find_newest_log_file(deep, console, 3));
    EXPECT_FALSE(find_newest_log_file(deep / "a" / "b" / "c" / "console.log", console, 4));
    EXPECT_FALSE(find_newest_log_file(deep / "missing", console, 4));
    fs::remove_all(root);
    fs::remove_all(deep);
}

TEST(LogScan, WowClientFolders) {
    const auto root = test::fresh_dir("wowscan");
    const auto client = root / "World of Warcraft";
    file_at(client / "Logs" / "WoWCombatLog.txt", kTen);
    file_at(client / "_classic_" / "Logs" / "WoWCombatLog-121524_203000.txt", kTen + std::chrono::hours(2));
    file_at(client / "_retail_" / "sub" / "Logs" / "WoWCombatLog.txt", kTen + std::chrono::hours(3));
    EXPECT_EQ(find_wow_combat_log(client), client / "_classic_" / "Logs" / "WoWCombatLog-121524_203000.txt");
    // A flavour folder yields its own Logs.
    EXPECT_EQ(find_wow_combat_log(client / "_classic_"),
              client / "_classic_" / "Logs" / "WoWCombatLog-121524_203000.txt");
    // Only a zip and a folder with the log's name: nothing.
    const auto other = root / "Other";
    file_at(other / "Logs" / "WoWCombatLog.zip", kTen);
    fs::create_directories(other / "Logs" / "WoWCombatLog.txt");
    EXPECT_FALSE(find_wow_combat_log(other));
    EXPECT_FALSE(find_wow_combat_log(client / "Logs" / "WoWCombatLog.txt"));
    // Over several folders the newest wins; an equal time goes to the earlier folder.
    const auto twin = root / "Twin";
    file_at(twin / "Logs" / "WoWCombatLog.txt", kTen + std::chrono::hours(2));
    EXPECT_EQ(newest_wow_combat_log({other, client, twin}),
              client / "_classic_" / "Logs" / "WoWCombatLog-121524_203000.txt");
    EXPECT_EQ(newest_wow_combat_log({twin, client}), twin / "Logs" / "WoWCombatLog.txt");
    EXPECT_FALSE(newest_wow_combat_log({}));
    fs::remove_all(root);
}

}  // namespace
}  // namespace velkaro::analysis
