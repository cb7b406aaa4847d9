#include "game_parsers/common/log_time.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::game_parsers {
namespace {

using Opt = std::optional<std::uint64_t>;

TEST(LogTime, ClockTexts) {
    const std::vector<std::pair<std::string, Opt>> cases = {
        {"12:34:56.789", 45296789},  {"1:2:3.5", 3723500},         {"1:2:3.05", 3723050},
        {" 7 : 05 : 09 ", 25509000}, {"12:75:00", 47700000},       {"12:34:56.12345", 45296123},
        {"12:34:56.x", 45296000},    {"+1:00:00", 3600000},        {"\u30007:05:09", 25509000},
        {"12:34", std::nullopt},     {"12:34:56:78", std::nullopt}, {"12:34:", std::nullopt},
        {"-1:00:00", std::nullopt},  {"a:00:00", std::nullopt},    {"", std::nullopt},
        // WoW 11.x time tokens carry the zone offset after the fraction.
        {"14:36:49.528-4", 52609528},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_clock_ms(text), want) << text;
}

TEST(LogTime, DatesAndOffsets) {
    struct Case {
        std::string date, time;
        std::int32_t tz;
        Opt want;
    };
    const std::vector<Case> cases = {
        {"2024-01-02", "00:00:00", 0, 1704153600000},
        {"2024/01/02", "00:00:00", 0, 1704153600000},
        {"2024.1.2", "00:00:00", 0, 1704153600000},
        {"1/2/2024", "00:00:00", 0, 1704153600000},
        {"01/02/24", "00:00:00", 0, 1704153600000},
        {"2024-01-02", "00:00:00", -480, 1704124800000},
        // Month first when the first piece is not four bytes: month 24 of 2002.
        {"24-01-02", "00:00:00", 0, 1070496000000},
        {"2024-13-01", "00:00:00", 0, 1735689600000},  // 1 January 2025
        {"2024-02-30", "00:00:00", 0, 1709251200000},  // 1 March 2024
        {"1970-01-01", "00:00:00", -1, std::nullopt},
        {"2024-01-02-03", "00:00:00", 0, std::nullopt},
        {"2024 01 02", "00:00:00", 0, std::nullopt},
        {"4/21", "19:32:05.123", 0, std::nullopt},
        {"2024//05", "00:00:00", 0, std::nullopt},
        {"7/28/2024", "14:36:49.528-4", 0, 1722177409528},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_log_datetime(c.date, c.time, c.tz), c.want) << c.date << " " << c.time;
    EXPECT_EQ(split_on_date_separators("2024//05").size(), 3u);
}

TEST(LogTime, LineForms) {
    // 2024-05-01 13:00:00 UTC, local 21:00:00 at UTC+8.
    const std::uint64_t base = 1714568400000;
    const std::vector<std::pair<std::string, Opt>> cases = {
        {"[2024-05-01 21:07:33.250] x", 453250},
        {"2024-05-01T21:07:33.250Z x", 453250},
        {"[21:07:33] x", 453000},
        {"21:20:00 x", std::nullopt},
        {"[12.5] x", 12500},
        {"[ 12.5] x", std::nullopt},
        {"The end 21:07:33", 453000},
        {"[2024-05-01 20:59:59] x", std::nullopt},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(find_line_time_ms(line, base, 600000, -480), want) << line;
}

TEST(LogTime, ClockRuleTakesTheNearestDay) {
    const std::int64_t base_clock = 23 * 3600000LL + 59 * 60000LL;  // 23:59:00
    EXPECT_EQ(clock_to_video_ms(60000, base_clock, 600000), Opt(120000));
    EXPECT_EQ(clock_to_video_ms(base_clock - 60000, base_clock, 600000), std::nullopt);
    EXPECT_EQ(clock_to_video_ms(base_clock + 600000, base_clock, 600000), Opt(600000));
}

TEST(LogTime, Trims) {
    EXPECT_EQ(trim_time_brackets("[-21:07:33-]"), "21:07:33");
    EXPECT_EQ(trim_quote_punct("「你好」。"), "你好");
    EXPECT_EQ(trim_quote_punct("\t\"x\""), "\t\"x");
    EXPECT_EQ(trim_quote_punct("“好”，"), "好");
}

}  // namespace
}  // namespace velkaro::game_parsers
