#include "game_parsers/log_commands/player_name.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

TEST(PlayerName, WowRules) {
    const std::string pet = "4/21 19:32:05.000  SPELL_DAMAGE,Creature-0-1-2-3,\"Wolf\",0xa48,0x0\n";
    const std::string other =
        "4/21 19:32:05.000  SPELL_DAMAGE,Player-1-0A,\"Other-Realm\",0x548,0x0,Player-2,\"Me\",0x511\n";
    const std::string own = "4/21 19:32:06.000  SPELL_CAST_SUCCESS,Player-2-0B,\"Mine-Realm\",0x511,0x0\n";
    const std::string upper = "4/21 19:32:06.000  SPELL_CAST_SUCCESS,Player-3-0C,\"Caps\",0X511,0x0\n";
    const std::string unknown = "4/21 19:32:06.000  SPELL_CAST_SUCCESS,Player-4-0D,\"Unknown\",0x548,0x0\n";
    EXPECT_EQ(player_name_from_text(other + other + other + own, "WoW"), "Mine");
    EXPECT_EQ(player_name_from_text(pet + pet + other + upper + upper, "wow"), "Caps");
    EXPECT_EQ(player_name_from_text(unknown + unknown + other, "wow"), "Other");
    EXPECT_EQ(player_name_from_text(pet, "wow"), std::nullopt);
    // Equal counts: the first seen.
    EXPECT_EQ(player_name_from_text(upper + other + other + upper, "wow"), "Caps");
}

TEST(PlayerName, OtherGames) {
    const std::pair<std::pair<const char*, const char*>, std::optional<std::string>> cases[] = {
        {{"\"NAME\" = \"unnamed\"\n  \"name\" = \"Zeus\"\n", "CS2"}, "Zeus"},
        {{"x npc_dota_hero_-bad\n[1] npc_dota_hero_anti_mage2 y\n", "dota2"}, "npc_dota_hero_anti_mage2"},
        {{"[Client thread/INFO]: [CHAT] <> hi\n[Client thread/INFO]: [CHAT] <Steve> hi\n", "minecraft"}, "Steve"},
        {{"anything", "poe"}, std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(player_name_from_text(in.first, in.second), want) << in.first;
}

TEST(PlayerName, RealWowLogsAgreeWithARawScan) {
    const fs::path dir = "/work/shared/testdata/wow-combat-log";
    for (const char* file : {"hunter_priest_match.txt", "beta.txt", "shuffle_reloads.txt", "no_advanced.txt"}) {
        auto name = extract_player_name_from_log((dir / file).string(), "wow");
        ASSERT_TRUE(name) << file;
        // Independent scan: the first source GUID "Player-..." with flag bit 1.
        std::ifstream in(dir / file);
        std::string line, want;
        while (want.empty() && std::getline(in, line)) {
            const auto c = line.find(',');
            if (c == std::string::npos) continue;
            std::vector<std::string> f;
            std::string cur;
            for (char ch : line.substr(c + 1)) {
                if (ch == ',') f.push_back(cur), cur.clear();
                else cur.push_back(ch);
            }
            f.push_back(cur);
            if (f.size() < 3 || f[0].rfind("Player-", 0) != 0 || f[1].size() < 3 || f[1].front() != '"') continue;
            std::string n = f[1].substr(1, f[1].size() - 2);
            if (n == "Unknown" || f[2].rfind("0x", 0) != 0) continue;
            if (std::stoul(f[2].substr(2), nullptr, 16) & 1) want = n.substr(0, n.find('-'));
        }
        ASSERT_FALSE(want.empty()) << file;
        EXPECT_EQ(*name, want) << file;
    }
    EXPECT_EQ(extract_player_name_from_log((dir / "missing.txt").string(), "poe").error().message,
              "Failed to read game log: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velkaro::analysis
