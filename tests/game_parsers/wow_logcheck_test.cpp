#include "game_parsers/wow_logcheck.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/file_times.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;

namespace velkaro::game_parsers {
namespace {

constexpr const char* kLegacyHead =
    "6/25 21:04:14.319  SPELL_CAST_SUCCESS,0x060000000040F817,\"Nomadra\",0x511,0x0000000000000000,nil,0x80000000,1,\"x\",0x1\n";
constexpr const char* kAdvancedHead =
    "9/15/2025 21:30:21.462-4  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.2.0,PROJECT_ID,1\n";

// The later of a file's birth and last-write times, as the check reads them.
std::uint64_t file_ms(const fs::path& p) {
    const auto t = analysis::read_file_times(p);
    std::int64_t ns = t->modified_ns;
    if (t->created_ns) ns = std::max(ns, *t->created_ns);
    return static_cast<std::uint64_t>(ns / 1000000);
}

TEST(WowLogcheck, ExecutableNames) {
    for (const char* yes : {"Wow.exe", "WOW.EXE", "  WowClassic.exe\t", "wowt.exe", "WowB.exe", "Wow-64.exe",
                            "WowClassicT.exe", "wowclassicb.exe"}) {
        EXPECT_TRUE(is_wow_exe_name(yes)) << yes;
    }
    for (const char* no : {"Wow", "Wow.exe.bak", "Wowx.exe", "MyWow.exe", "Wow-64-x.exe", "", "Battle.net.exe"}) {
        EXPECT_FALSE(is_wow_exe_name(no)) << no;
    }
}

// One client folder per case; the start time is placed against the log's own time.
TEST(WowLogcheck, StateOfOneClient) {
    struct Case {
        const char* what;
        const char* folder;       // client folder under the case's root
        const char* log;          // file name in Logs; nullptr: no Logs folder
        std::string head;         // the log's text
        std::int64_t start_after; // client start = log time + this (ms)
        const char* state;
        Json client, advanced;
    };
    const Case cases[] = {
        {"no Logs folder", "World of Warcraft/_retail_", nullptr, "", 0, "off", "正式服", nullptr},
        {"1.5 s before start", "World of Warcraft/_retail_", "WoWCombatLog.txt", kAdvancedHead, 1500, "on", "正式服", true},
        {"exactly 2 s", "WoW/_classic_", "WoWCombatLog.txt", kAdvancedHead, 2000, "on", "怀旧服", true},
        {"2.5 s before start", "WoW/_classic_era_", "WoWCombatLog.txt", "ADVANCED_LOG_ENABLED,0,x", 2500, "off", "60 怀旧服", false},
        {"older 3.3.5 log", "wow335", "WoWCombatLog.txt", kLegacyHead, 2500, "unknown", nullptr, nullptr},
        {"marker at the very end", "w/_classic_titan_", "WOWCOMBATLOG.TXT", "x ADVANCED_LOG_ENABLED,", 0, "on", "泰坦怀旧服", nullptr},
        {"dated name", "w/_forever_", "WoWCombatLog-121825_080000.txt", "no marker", 0, "on", "无限服", nullptr},
        {"not a candidate: extra suffix", "w/_retail_", "WoWCombatLog.txt.bak", kAdvancedHead, 0, "off", "正式服", nullptr},
        {"not a candidate: no stem", "w/_retail_", "CombatLog.txt", kAdvancedHead, 0, "off", "正式服", nullptr},
    };
    for (const auto& c : cases) {
        const auto root = test::fresh_dir("wowstate");
        const fs::path folder = root / c.folder;
        fs::create_directories(folder);
        std::uint64_t t = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        if (c.log) {
            fs::create_directories(folder / "Logs");
            test::write(folder / "Logs" / c.log, c.head);
            t = file_ms(folder / "Logs" / c.log);
        }
        CombatLogProbe probe;
        probe.clients = {{folder / "Wow.exe", t + c.start_after, 4242}};
        probe.foreground_pid = 4242;
        const Json got = check_wow_combatlog_status(probe);
        const Json want = {{"state", c.state}, {"foreground", true}, {"client", c.client}, {"advanced", c.advanced}};
        EXPECT_EQ(got.dump(), want.dump()) << c.what;
        fs::remove_all(root);
    }
}

TEST(WowLogcheck, SeveralClientsAndNone) {
    const auto root = test::fresh_dir("wowmulti");
    for (const char* f : {"a/_retail_", "b/_classic_"}) {
        fs::create_directories(root / f / "Logs");
        test::write(root / f / "Logs" / "WoWCombatLog.txt", kAdvancedHead);
    }
    const std::uint64_t ta = file_ms(root / "a/_retail_/Logs/WoWCombatLog.txt");
    const std::uint64_t tb = file_ms(root / "b/_classic_/Logs/WoWCombatLog.txt");
    CombatLogProbe probe;
    probe.foreground_pid = 2;
    // First off, second on: the second's object.
    probe.clients = {{root / "a/_retail_/Wow.exe", ta + 60000, 1}, {root / "b/_classic_/WowClassic.exe", tb, 2}};
    EXPECT_EQ(check_wow_combatlog_status(probe).dump(),
              R"({"state":"on","foreground":true,"client":"怀旧服","advanced":true})");
    // Neither on: the first's object.
    probe.clients[1].start_ms = tb + 60000;
    EXPECT_EQ(check_wow_combatlog_status(probe).dump(),
              R"({"state":"off","foreground":false,"client":"正式服","advanced":true})");
    // A client without a folder builds nothing.
    probe.clients = {{fs::path("Wow.exe"), 0, 1}};
    EXPECT_EQ(check_wow_combatlog_status(probe).dump(), R"({"state":"none"})");
    // No client: "none", and the folder list is neither read nor written.
    probe.clients.clear();
    probe.clients_file = root / "wow_clients.txt";
    EXPECT_EQ(check_wow_combatlog_status(probe).dump(), R"({"state":"none"})");
    EXPECT_FALSE(fs::exists(root / "wow_clients.txt"));
    fs::remove_all(root);
}

TEST(WowLogcheck, RememberedFolders) {
    const auto root = test::fresh_dir("wowremember");
    const auto file = root / "Velkaro" / "wow_clients.txt";
    test::LogCapture logs("wow_logcheck");  // the target "app_lib::wow_logcheck"

    // The folder holding the list is not created: a warning, no file.
    remember_client_dirs({{root / "G/_retail_/Wow.exe", 0, 1}}, file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(logs.contains("[WowLog] the client folder could not be noted: "));

    fs::create_directories(file.parent_path());
    // A damaged line costs only itself; "\r\n", blank and indented lines are read trimmed.
    test::write(file, "  /games/A \r\n\n\xff\xfe bad\n\t/games/B\r\n");
    EXPECT_EQ(read_wow_client_dirs_from(file), (std::vector<fs::path>{"/games/A", "/games/B"}));

    // A folder that differs only in letter case: nothing appended, the file untouched.
    remember_client_dirs({{"/GAMES/a/Wow.exe", 0, 1}}, file);
    EXPECT_EQ(test::slurp(file), "  /games/A \r\n\n\xff\xfe bad\n\t/games/B\r\n");

    remember_client_dirs({{"/games/C/Wow.exe", 0, 1}, {"/games/a/WowT.exe", 0, 2}}, file);
    EXPECT_EQ(test::slurp(file), "/games/A\n/games/B\n/games/C");
    EXPECT_TRUE(logs.contains(R"([WowLog] WoW client folder noted: ["/games/A", "/games/B", "/games/C"])"));

    // Concurrent checks keep each other's folders.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            remember_client_dirs({{fs::path("/games/t" + std::to_string(i)) / "Wow.exe", 0, 1}}, file);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_wow_client_dirs_from(file).size(), 11u);
    fs::remove_all(root);
}

TEST(WowLogcheck, LogHead) {
    const auto root = test::fresh_dir("wowhead");
    test::write(root / "long.txt", std::string(511, 'a') + "\xc3\xa9" + "tail");
    const auto head = read_log_head(root / "long.txt");
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, std::string(511, 'a') + "\xef\xbf\xbd");  // the cut character replaced
    test::write(root / "empty.txt", "");
    EXPECT_EQ(read_log_head(root / "empty.txt"), std::string());
    EXPECT_FALSE(read_log_head(root / "missing.txt"));
    // A FIFO in place of a log answers nothing instead of blocking.
    ASSERT_EQ(::mkfifo((root / "fifo.txt").c_str(), 0600), 0);
    EXPECT_FALSE(read_log_head(root / "fifo.txt"));
    fs::remove_all(root);
}

TEST(WowLogcheck, StatusLinesOnlyOnChange) {
    test::LogCapture logs("wow_logcheck");  // the target "app_lib::wow_logcheck"
    const Json off = {{"state", "off"}, {"foreground", false}, {"client", "正式服"}, {"advanced", nullptr}};
    Json front = off;
    front["foreground"] = true;
    note_combatlog_status(off);
    note_combatlog_status(off);
    note_combatlog_status(front);
    note_combatlog_status(Json{{"state", "none"}});
    EXPECT_EQ(logs.count("[WowLog] combat log: off|false (client \"正式服\", advanced combat logging null)"), 1);
    EXPECT_EQ(logs.count("[WowLog] combat log: off|true"), 1);
    EXPECT_EQ(logs.count("[WowLog] combat log: none|false (client null, advanced combat logging null)"), 1);
}

}  // namespace
}  // namespace velkaro::game_parsers
