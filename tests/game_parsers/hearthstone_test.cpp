#include "game_parsers/hearthstone.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::game_parsers {
namespace {

std::string data_file(const char* name) {
    const auto p = std::filesystem::path("/work/shared/testdata/hearthstone-power-log") / name;
    return test::slurp(p);
}

TEST(Hearthstone, RealLogsGiveTheGameEnd) {
    // 186852: Kaibu#11431 won against Eyeronic#11298 (conceded, then lost).
    const std::string text = data_file("186852_hearthstone_access_eoe.power.log");
    ASSERT_FALSE(text.empty());
    struct Case {
        const char* player;
        const char* description;
        std::uint32_t score;
    };
    const Case cases[] = {
        {"Kaibu", "对局结束: 完美的胜利！(未测试)", 100},
        {"eyeronic", "对局结束: 败北 (未测试)", 20},
    };
    for (const auto& c : cases) {
        auto events = parse_hearthstone_log(text, 0, 600000, c.player, 0);
        ASSERT_EQ(events.size(), 1u) << c.player;
        EXPECT_EQ(events[0].event_type, "flag");
        EXPECT_EQ(events[0].description, c.description);
        EXPECT_EQ(events[0].score, c.score);
        // The line's clock (16:59:00) lies outside this recording: the default time.
        EXPECT_EQ(events[0].t_ms, 599000u);
    }
    EXPECT_TRUE(parse_hearthstone_log(text, 0, 600000, "Nobody", 0).empty());
    EXPECT_TRUE(parse_hearthstone_log(data_file("empty_raw_log_file_test.power.log"), 0, 600000, "", 0).empty());
}

TEST(Hearthstone, ClockOfTheLinePlacesTheEvent) {
    const std::string line =
        "D 10:57:34.2983404 GameState.DebugPrintPower() - TAG_CHANGE Entity=ImaSugu#1183 tag=PLAYSTATE value=WON\r\n";
    // The recording started at 10:50:00 on the log's clock (UTC+8 local, base in UTC).
    const std::uint64_t base = 1714521600000 + 2 * 3600000 + 50 * 60000;  // 02:50:00 UTC
    auto events = parse_hearthstone_log(line, base, 600000, "imasugu", -480);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].t_ms, 454298u);
}

TEST(Hearthstone, FirstMatchingLineOnlyAndEntityForms) {
    const std::string text =
        "TAG_CHANGE Entity=[name=Bob id=3 cardId=y] tag=PLAYSTATE value=CONCEDED\n"
        "TAG_CHANGE Entity=Bob tag=PLAYSTATE value=WON\n";
    auto events = parse_hearthstone_log(text, 0, 500, "bob", 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].score, 20u);
    EXPECT_EQ(events[0].t_ms, 0u);  // shorter than 1 s: at 0
    EXPECT_TRUE(parse_hearthstone_log("TAG_CHANGE Entity=[id=3] tag=PLAYSTATE value=WON\n", 0, 5000, "", 0).empty());
}

}  // namespace
}  // namespace velkaro::game_parsers
