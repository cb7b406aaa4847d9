#include "analysis/wow_flavor.h"

#include <gtest/gtest.h>

namespace velkaro::analysis {
namespace {

TEST(WowFlavor, LabelsByFlavourFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"D:/Games/World of Warcraft/_Classic_Era_/Logs/WoWCombatLog.txt", "60 怀旧服"},
        {"C:\\WoW\\_retail_\\Logs\\WoWCombatLog.txt", "正式服"},
        {"/home/u/.wine/drive_c/WoW/_classic_titan_/Logs/x.txt", "泰坦怀旧服"},
        {"C:\\WoW\\_classic_\\Logs\\x.txt", "怀旧服"},
        {"C:\\WoW\\_forever_\\Logs\\x.txt", "无限服"},
        {"C:\\WoW\\_CN_BETA_\\Logs\\x.txt", "无限服"},
        {"C:/WoW/_retail_/_classic_/Logs/x.txt", "正式服"},
        {"C:/WoW/_classic_/_retail_/Logs/x.txt", "正式服"},
        {"D:\\Games\\World of Warcraft\\_retail_", nullptr},
        {"C:/WoW/Logs/WoWCombatLog.txt", nullptr},
        {"C:/WoW/_ptr_/Logs/WoWCombatLog.txt", nullptr},
    };
    for (const auto& [path, label] : cases) {
        const auto got = detect_wow_client_flavor(path);
        if (label) EXPECT_EQ(got, std::optional<std::string>(label)) << path;
        else EXPECT_FALSE(got) << path;
    }
}

}  // namespace
}  // namespace velkaro::analysis
