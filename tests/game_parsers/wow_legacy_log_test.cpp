#include <gtest/gtest.h>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow_combat_log.h"
#include "game_parsers/wow_review.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::string_view kHeaderTail = "  COMBAT_LOG_VERSION,0,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,3.3.5,PROJECT_ID,1";

std::uint64_t utc_ms(int y, int m, int d, int hh = 12, int mm = 0) {
    return *parse_log_datetime(fmt::format("{}/{}/{}", m, d, y), fmt::format("{:02}:{:02}:00.000", hh, mm), 0);
}

TEST(LegacyWowLog, SpecimenLineIsRewritten) {
    const std::uint64_t dst = (std::uint64_t{0xF13} << 52) | (std::uint64_t{18} << 24) | 5;
    const auto text = fmt::format("9/14 21:07:41.123  SPELL_CAST_SUCCESS,0x0000000000000001,A,0x511,0x{:016X},B,0xa48,1,X,0x1\r\n",
                                  dst);
    const auto [out, converted] = convert_legacy_wow_log(text, utc_ms(2024, 9, 20), 0);
    EXPECT_TRUE(converted);
    EXPECT_EQ(out, std::string("9/14/2024 21:07:41.123") + std::string(kHeaderTail) +
                       "\n9/14/2024 21:07:41.123  SPELL_CAST_SUCCESS,Player-0-00000001,A,0x511,0x0,"
                       "Creature-0-0-0-0-18-0000000005,B,0xa48,0x0,1,X,0x1\n");
}

TEST(LegacyWowLog, Recognition) {
    const std::string old_line = "6/25 21:04:14.319  SPELL_CAST_SUCCESS,0x060000000040F817,\"Nomadra\",0x511,"
                                 "0x0000000000000000,nil,0x80000000,48441,\"Rejuvenation\",0x8\n";
    const std::pair<std::string, bool> cases[] = {
        {old_line, true},
        {"\n   \n" + old_line, true},                                          // blank lines are not counted
        {"a\nb\nc\nd\n" + old_line, true},                                     // fifth non-blank line
        {"a\nb\nc\nd\ne\n" + old_line, false},                                 // sixth
        {"6/25/2025 21:04:14.319  SPELL_CAST_SUCCESS,0x060000000040F817,x", false},  // year: current format
        {"6/30 21:46:57.014  SPELL_CAST_SUCCESS,Player-970-0001,x", false},   // current ids without a year
        {"6/x 21:46:57.014  SPELL_CAST_SUCCESS,0x060000000040F817,x", false},
        {"6/25 21:04:14.319  SPELL_CAST_SUCCESS,0x060000000040F81,x", false},  // 15 digits
        {"", false},
    };
    for (const auto& [text, legacy] : cases) EXPECT_EQ(is_legacy_wow_log(text), legacy) << text;
    // A current log is answered as it came.
    const std::string current = "4/21/2025 19:32:05.000  SPELL_CAST_SUCCESS,Player-1-0000000A,\"Me\",0x511,0x0\r\n";
    const auto [out, converted] = convert_legacy_wow_log(current, utc_ms(2025, 4, 21), 0);
    EXPECT_FALSE(converted);
    EXPECT_EQ(out, current);
}

TEST(LegacyWowLog, UnitIds) {
    const std::pair<std::string, std::string> cases[] = {
        {"0x0000000000000000", "0000000000000000"},
        {" 0x000000000000002A ", "Player-0-0000002A"},
        {"0x000FFFFFFFFFFFFF", "Player-0-FFFFFFFFFFFFF"},
        {"0xF110000012000005", "GameObject-0-0-0-0-18-0000000005"},
        {"0xF120000001ABCDEF", "Creature-0-0-0-0-1-0000ABCDEF"},
        {"0xF140000000000001", "Pet-0-0-0-0-0-0000000001"},
        {"0xF150000000000001", "Vehicle-0-0-0-0-0-0000000001"},
        {"0x0600000000000001", "Creature-0-0-0-0-0-0000000001"},  // official-era player ids
        {"0x0x0000000000000001", "Player-0-00000001"},
        {"nil", "nil"},
        {" 0xZZ ", " 0xZZ "},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(convert_legacy_unit_id(in), want) << in;
}

TEST(LegacyWowLog, YearsAroundNewYear) {
    const std::string lines = "12/31 23:59:50.000  X,0x0000000000000001,A,0x511,0x0000000000000000,nil,0x80000000\n"
                              "1/1 00:00:05.000  X,0x0000000000000001,A,0x511,0x0000000000000000,nil,0x80000000\n";
    struct Case {
        std::uint64_t base;
        std::int32_t tz;
        const char* dec;
        const char* jan;
    };
    const Case cases[] = {
        {utc_ms(2026, 1, 1, 0, 0), 0, "12/31/2025", "1/1/2026"},
        {utc_ms(2025, 12, 31, 20, 0), 0, "12/31/2025", "1/1/2026"},  // the last line's month is before December
        // 2025-12-31 20:00 UTC is already 2026-01-01 in UTC+8: still December 2025 / January 2026.
        {utc_ms(2025, 12, 31, 20, 0), -480, "12/31/2025", "1/1/2026"},
        {utc_ms(2026, 7, 1), 0, "12/31/2025", "1/1/2026"},
    };
    for (const auto& c : cases) {
        const auto [out, converted] = convert_legacy_wow_log(lines, c.base, c.tz);
        ASSERT_TRUE(converted);
        EXPECT_NE(out.find(std::string(c.dec) + " 23:59:50.000  X,"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string(c.jan) + " 00:00:05.000  X,"), std::string::npos) << out;
    }
    // Early January and a log line of 12/31: the year before; December and 1/2: the year after.
    const std::string dec = "12/31 10:00:00.000  X,0x0000000000000001,A,0x511,0x0000000000000001,A,0x511\n";
    EXPECT_TRUE(convert_legacy_wow_log(dec, utc_ms(2026, 1, 3), 0).first.starts_with("12/31/2025 10:00:00.000  "));
    const std::string jan = "1/2 10:00:00.000  X,0x0000000000000001,A,0x511,0x0000000000000001,A,0x511\n";
    EXPECT_TRUE(convert_legacy_wow_log(jan, utc_ms(2025, 12, 30), 0).first.starts_with("1/2/2026 10:00:00.000  "));
}

TEST(LegacyWowLog, FieldsQuotesAndOtherLines) {
    const std::string text =
        "garbage line\r\n"
        "5/1 10:00:00.000  SPELL_HEAL,0x0000000000000001,\"Smith, Jr\",0x511,0x0000000000000002,\"B\",0x512,1,\"x,y\",0x2\n"
        "5/1 10:00:01.000  SWING_DAMAGE,0x0000000000000001,A,0x511,0x0000000000000002,B\n"  // six fields
        "5/1 10:00:02.000  SPELL_AURA_APPLIED,0x0000000000000001,A,0x511,nil,B,0x512,1\n"  // destination not an id
        "\n";
    const auto [out, converted] = convert_legacy_wow_log(text, utc_ms(2025, 5, 2), 0);
    ASSERT_TRUE(converted);
    EXPECT_EQ(out, "garbage line\n"
                   "5/1/2025 10:00:00.000" + std::string(kHeaderTail) + "\n"
                   "5/1/2025 10:00:00.000  SPELL_HEAL,Player-0-00000001,\"Smith, Jr\",0x511,0x0,Player-0-00000002,\"B\","
                   "0x512,0x0,1,\"x,y\",0x2\n"
                   "5/1/2025 10:00:01.000  SWING_DAMAGE,0x0000000000000001,A,0x511,0x0000000000000002,B\n"
                   "5/1/2025 10:00:02.000  SPELL_AURA_APPLIED,0x0000000000000001,A,0x511,nil,B,0x512,1\n"
                   "\n");
}

// The same fight written by a 3.3.5 client and by a current one gives the same facts.
TEST(LegacyWowLog, SameFactsAsTheCurrentFormat) {
    const std::uint64_t base = utc_ms(2026, 1, 1, 0, 0) - 20000;  // 2025-12-31 23:59:40 UTC
    const std::string me = "0x000000000000000A", foe = "0x000000000000000C";
    auto legacy_line = [](const char* stamp, const std::string& rest) { return fmt::format("{}  {}\n", stamp, rest); };
    const std::string legacy =
        legacy_line("12/31 23:59:50.000", "SPELL_CAST_SUCCESS," + me + ",\"Me\",0x511," + foe + ",\"Foe\",0x548,118,\"Polymorph\",0x40") +
        legacy_line("12/31 23:59:55.000", "SPELL_DAMAGE," + me + ",\"Me\",0x511," + foe +
                                              ",\"Foe\",0x548,133,\"Fireball\",0x4,5000,1,4,0,0,0,nil,nil,nil") +
        legacy_line("1/1 00:00:02.000", "UNIT_DIED,0x0000000000000000,nil,0x80000000," + foe + ",\"Foe\",0x548");
    const std::string pm = "Player-0-0000000A", pf = "Player-0-0000000C";
    const std::string current =
        "12/31/2025 23:59:50.000  COMBAT_LOG_VERSION,0,ADVANCED_LOG_ENABLED,0,BUILD_VERSION,3.3.5,PROJECT_ID,1\n"
        "12/31/2025 23:59:50.000  SPELL_CAST_SUCCESS," + pm + ",\"Me\",0x511,0x0," + pf + ",\"Foe\",0x548,0x0,118,\"Polymorph\",0x40\n"
        "12/31/2025 23:59:55.000  SPELL_DAMAGE," + pm + ",\"Me\",0x511,0x0," + pf +
        ",\"Foe\",0x548,0x0,133,\"Fireball\",0x4,5000,1,4,0,0,0,nil,nil,nil\n"
        "1/1/2026 00:00:02.000  UNIT_DIED,0000000000000000,nil,0x80000000,0x0," + pf + ",\"Foe\",0x548,0x0\n";
    const auto [converted_text, converted] = convert_legacy_wow_log(legacy, base, 0);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted_text, current);
    const auto from_legacy = parse_wow_combat_log(converted_text, base, 60000, "Me", 0);
    EXPECT_FALSE(from_legacy.empty());
    EXPECT_EQ(from_legacy, parse_wow_combat_log(current, base, 60000, "Me", 0));
}

}  // namespace
}  // namespace velkaro::game_parsers
