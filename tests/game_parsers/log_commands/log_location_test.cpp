#include "game_parsers/log_commands/log_location.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "game_parsers/log_commands/wow_log_fixture.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

constexpr std::uint64_t kT = 1745263925000;

// A Wine prefix whose drives C and D map to two folders, and application-data folders.
class DefaultPlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::fresh_dir("defaultlogs");
        root = fs::canonical(root);
        c = root / "c";
        d = root / "d";
        fs::create_directories(root / "prefix" / "dosdevices");
        fs::create_directories(c);
        fs::create_directories(d);
        fs::create_symlink(c, root / "prefix" / "dosdevices" / "c:");
        fs::create_symlink(d, root / "prefix" / "dosdevices" / "d:");
        setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
        setenv("APPDATA", (root / "roaming").c_str(), 1);
        setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WINEPREFIX");
        unsetenv("APPDATA");
        unsetenv("LOCALAPPDATA");
        fs::remove_all(root);
    }
    fs::path root, c, d;
};

TEST_F(DefaultPlacesTest, DrivesInOrderAndPerGameTests) {
    // An old log on C beats a newer one on D; an empty client folder is passed over.
    fs::create_directories(c / "Program Files (x86)" / "World of Warcraft");
    test::write_log(c / "World of Warcraft" / "_retail_" / "Logs" / "WoWCombatLog.txt", {"x"}, kT);
    test::write_log(d / "World of Warcraft" / "_retail_" / "Logs" / "WoWCombatLog.txt", {"x"}, kT + 3600000);
    for (const char* game : {"wow", "WoW", "WOW"}) {
        EXPECT_EQ(detect_default_game_log_path(game),
                  (c / "World of Warcraft" / "_retail_" / "Logs" / "WoWCombatLog.txt").string());
    }
    for (const char* game : {"World of Warcraft", "cs", ""}) EXPECT_FALSE(detect_default_game_log_path(game));
    // A folder named console.log counts as found.
    const auto cs2 = d / "SteamLibrary/steamapps/common/Counter-Strike Global Offensive/game/csgo/console.log";
    fs::create_directories(cs2);
    EXPECT_EQ(detect_default_game_log_path("cs2"), cs2.string());
    test::write_log(d / "Steam/steamapps/common/PUBG/TslGame/Binaries/Win64/TslGame.exe", {"x"}, kT);
    EXPECT_EQ(detect_default_game_log_path("pubg"), (d / "Steam/steamapps/common/PUBG/TslGame/Binaries/Win64/TslGame.exe").string());
    EXPECT_FALSE(detect_default_game_log_path("r6s"));
    // LoL: depth 3 below GameLogs.
    test::write_log(c / "Riot Games/League of Legends/Logs/GameLogs/2025-04-21/a/b/x_r3dlog.log", {"x"}, kT);
    EXPECT_FALSE(detect_default_game_log_path("lol"));
    test::write_log(c / "Riot Games/League of Legends/Logs/GameLogs/2025-04-21/y_r3dlog.log", {"x"}, kT);
    EXPECT_EQ(detect_default_game_log_path("lol"),
              (c / "Riot Games/League of Legends/Logs/GameLogs/2025-04-21/y_r3dlog.log").string());
}

TEST_F(DefaultPlacesTest, ApplicationDataPlaces) {
    const auto acts = root / "roaming" / "Advanced Combat Tracker" / "FFXIVLogs";
    test::write_log(acts / "Network_01.txt", {"x"}, kT);
    EXPECT_FALSE(detect_default_game_log_path("ffxiv"));
    test::write_log(acts / "deeper" / "still" / "Network_02.log", {"x"}, kT);
    EXPECT_FALSE(detect_default_game_log_path("ffxiv"));
    test::write_log(acts / "sub" / "Network_01.log", {"x"}, kT);
    EXPECT_EQ(detect_default_game_log_path("ffxiv"), (acts / "sub" / "Network_01.log").string());

    test::write_log(root / "roaming" / ".minecraft" / "logs" / "latest.log", {"x"}, kT);
    EXPECT_EQ(detect_default_game_log_path("minecraft"), (root / "roaming" / ".minecraft" / "logs" / "latest.log").string());

    // Hearthstone: the drives only when the local application-data log is missing.
    test::write_log(d / "Hearthstone" / "Logs" / "Power.log", {"x"}, kT);
    EXPECT_EQ(detect_default_game_log_path("hearthstone"), (d / "Hearthstone" / "Logs" / "Power.log").string());
    test::write_log(root / "local" / "Blizzard" / "Hearthstone" / "Logs" / "Power.log", {"x"}, kT);
    EXPECT_EQ(detect_default_game_log_path("hearthstone"),
              (root / "local" / "Blizzard" / "Hearthstone" / "Logs" / "Power.log").string());
}

TEST_F(DefaultPlacesTest, ProtonPrefixesServeDriveCAndApplicationData) {
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", (root / "home").c_str(), 1);
    unsetenv("APPDATA");
    const auto pfx = root / "home" / ".steam" / "steam" / "steamapps" / "compatdata" / "1234" / "pfx";
    test::write_log(pfx / "drive_c" / "Program Files (x86)" / "Hearthstone" / "Logs" / "Power.log", {"x"}, kT);
    test::write_log(pfx / "drive_c" / "users" / "steamuser" / "AppData" / "Roaming" / ".minecraft" / "logs" / "latest.log",
                    {"x"}, kT);
    // The Wine prefix's drive C comes first; it has no Hearthstone, so the Proton one answers.
    EXPECT_EQ(detect_default_game_log_path("hearthstone"),
              (pfx / "drive_c" / "Program Files (x86)" / "Hearthstone" / "Logs" / "Power.log").string());
    EXPECT_EQ(detect_default_game_log_path("minecraft"),
              (pfx / "drive_c" / "users" / "steamuser" / "AppData" / "Roaming" / ".minecraft" / "logs" / "latest.log")
                  .string());
    if (old_home) setenv("HOME", saved.c_str(), 1);
}

// The real logs of the test data laid out as each game writes them.
class LocateTest : public ::testing::Test {
protected:
    void SetUp() override { root = test::fresh_dir("locatelogs"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path put(const char* data, const fs::path& rel, std::uint64_t mtime) {
        const fs::path target = root / rel;
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path("/work/shared/testdata") / data, target);
        test::set_mtime_ms(target, mtime);
        return target;
    }
    fs::path root;
};

TEST_F(LocateTest, WowFromLogsFolderClientOrRoot) {
    const auto wow = root / "World of Warcraft";
    put("wow-combat-log/beta.txt", "World of Warcraft/_retail_/Logs/WoWCombatLog-072824_143649.txt", kT);
    const auto classic = put("wow-combat-log/classic_matches.txt",
                             "World of Warcraft/_classic_/Logs/WoWCombatLog-021423_232458.txt", kT + 60000);
    const auto retail = (wow / "_retail_" / "Logs" / "WoWCombatLog-072824_143649.txt").string();
    // From the Logs folder: the grandparent (root) reaches the newer classic log.
    EXPECT_EQ(locate_game_log_from_dir("WoW", (wow / "_retail_" / "Logs").string(), {}), classic.string());
    EXPECT_EQ(locate_game_log_from_dir("wow", (wow / "_retail_" / "Logs" / "WoWCombatLog-072824_143649.txt").string(), {}),
              (wow / "_retail_" / "Logs" / "WoWCombatLog-072824_143649.txt").string());
    EXPECT_EQ(locate_wow_latest_log_from_dir((wow / "_retail_").string()), retail);
    EXPECT_EQ(locate_wow_latest_log_from_dir(wow.string()), classic.string());
    EXPECT_FALSE(locate_wow_latest_log_from_dir((wow / "_retail_" / "Logs").string()));
    // Nothing near the folder: the known client folders.
    const auto elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere / "a" / "b");
    EXPECT_EQ(locate_game_log_from_dir("wow", (elsewhere / "a" / "b").string(), {wow / "_retail_"}), retail);
    EXPECT_FALSE(locate_game_log_from_dir("wow", (elsewhere / "a" / "b").string(), {}));
}

TEST_F(LocateTest, OtherGamesAtTheirDepths) {
    struct Case {
        const char* game;
        const char* data;
        const char* found_at;    // within the search depth
        const char* too_deep;    // one level deeper
    };
    const Case cases[] = {
        {"hearthstone", "hearthstone-power-log/puzzle_player.power.log", "a/b/c/Power.log", "a/b/c/d/Power.log"},
        {"minecraft", "minecraft-log/vanilla-client-1-19-2.log", "a/b/latest.log", "a/b/c/latest.log"},
        {"ffxiv", "ffxiv-act-network-log/CapeWestwind.log", "a/b/Network_24201_20190616.log",
         "a/b/c/Network_24201_20190616.log"},
        {"ffxiv", "ffxiv-act-network-log/CapeWestwind2.log", "a/b/Plugins.log", "a/b/c/Plugins.log"},
    };
    for (const auto& c : cases) {
        const auto base = root / c.game / fs::path(c.found_at).filename();
        fs::remove_all(base);
        const auto deep = put(c.data, fs::path(c.game) / fs::path(c.found_at).filename() / c.too_deep, kT + 60000);
        EXPECT_FALSE(locate_game_log_from_dir(c.game, base.string(), {})) << c.game << " " << c.too_deep;
        const auto hit = put(c.data, fs::path(c.game) / fs::path(c.found_at).filename() / c.found_at, kT);
        EXPECT_EQ(locate_game_log_from_dir(c.game, base.string(), {}), hit.string()) << c.game << " " << c.found_at;
        (void)deep;
    }
    EXPECT_FALSE(locate_game_log_from_dir("valorant", root.string(), {}));
    EXPECT_FALSE(locate_game_log_from_dir("cs2", (root / "missing").string(), {}));
}

}  // namespace
}  // namespace velkaro::analysis
